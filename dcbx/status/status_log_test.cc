// The peer port status and its application-priority table on the attribute log: the
// record of each change, flows over them, and a replica that applies, sweeps, keeps or
// replaces its child, refuses what no sender can hold and echoes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Dcbx.h"
#include "tests/dcbx_dump.h"
#include "tests/error_of.h"
#include "tests/local_pair.h"
#include "tests/records_in.h"

namespace {

using Dcbx::ApplicationPriorityConfigInfo;
using Dcbx::ApplicationPriorityEntry;
using Dcbx::PeerPortStatus;
using dcbxtest::tableOf;
using Key = ApplicationPriorityEntry::Key;
using Pfcci = Dcbx::PriorityFlowControlConfigInfo;
using Qoz::AttributeId;
using Qoz::NboAttrLog;
using Qoz::Ptr;
using Qoz::StreamAdapter;
using OutPtr = Ptr<NboAttrLog::Out>;
using Sa = PeerPortStatus::QozNboAttrLogSa;
using Flow = Sa::FlowOut;
using TableSa = ApplicationPriorityConfigInfo::QozNboAttrLogSa;
using Endpoint = Qoz::Connection::Endpoint;
using dcbstate::testing::recordsIn;

Pfcci pfcci(bool willing, uint32_t capability, uint8_t enable) {
  return Pfcci::PriorityFlowControlConfigInfoIs(willing, false, Dcbx::TrafficClasses(capability),
                                                enable);
}

Dcbx::CeeControlTlvInfo cee(uint32_t seq, uint32_t ack) {
  return Dcbx::CeeControlTlvInfo::CeeControlTlvInfoIs(seq, ack);
}

std::vector<uint8_t> idBytes(Qoz::EntityId const& id) {
  OutPtr o(new NboAttrLog::Out);
  o << id;
  return std::vector<uint8_t>(o->data(), o->data() + o->size());
}

// Every attribute but the child: a change, and the record it makes on the output.
struct Change {
  AttributeId id;
  std::function<void(PeerPortStatus&)> make;
  char const* record;
};

std::vector<Change> changes() {
  return {
      {258, [](PeerPortStatus& e) { e.updateIs(12.5); }, "258 1 0 | 4029000000000000"},
      {259, [](PeerPortStatus& e) { e.priorityFlowControlConfigTlvReceivedIs(7); },
       "259 0 4 | 00000007"},
      {260, [](PeerPortStatus& e) { e.priorityFlowControlConfigTlvMalformedIs(4294967295u); },
       "260 0 4 | ffffffff"},
      // willing, macSecBypassCapability, the traffic classes in four bytes, pfcEnable.
      {261, [](PeerPortStatus& e) { e.priorityFlowControlConfigInfoIs(pfcci(true, 15, 0x81)); },
       "261 1 0 | 01000000000f81"},
      {262, [](PeerPortStatus& e) { e.applicationPriorityConfigTlvReceivedIs(1); },
       "262 0 4 | 00000001"},
      {263, [](PeerPortStatus& e) { e.applicationPriorityConfigTlvMalformedIs(2); },
       "263 0 4 | 00000002"},
      {265, [](PeerPortStatus& e) { e.ceeBaselineTlvReceivedIs(3); }, "265 0 4 | 00000003"},
      {266, [](PeerPortStatus& e) { e.ceeBaselineTlvMalformedIs(4); }, "266 0 4 | 00000004"},
      {267, [](PeerPortStatus& e) { e.ceePriorityFlowControlConfigTlvReceivedIs(5); },
       "267 0 4 | 00000005"},
      {268, [](PeerPortStatus& e) { e.ceePriorityFlowControlConfigTlvMalformedIs(6); },
       "268 0 4 | 00000006"},
      {269, [](PeerPortStatus& e) { e.ceeApplicationPriorityConfigTlvReceivedIs(257); },
       "269 0 4 | 00000101"},
      {270, [](PeerPortStatus& e) { e.ceeApplicationPriorityConfigTlvMalformedIs(16); },
       "270 0 4 | 00000010"},
      {271, [](PeerPortStatus& e) { e.ceeETSTlvReceivedIs(15); }, "271 0 4 | 0000000f"},
      {272, [](PeerPortStatus& e) { e.ceeETSTlvMalformedIs(0x01020304); }, "272 0 4 | 01020304"},
      {273, [](PeerPortStatus& e) { e.ceeControlTlvInfoIs(cee(1, 0xfffffffeu)); },
       "273 1 0 | 00000001fffffffe"},
  };
}

// ---- sending

class PeerLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::tie(a_, b_) = Endpoint::localPairIs();
    out_ = a_->out();
    e_ = new PeerPortStatus("Ethernet1");
    Ptr<Qoz::Entity::QozNboAttrLogSa> sa = e_->qozNboAttrLogSaIs(0, 1, out_, nullptr);
    sa->qozOnInit();
    sa_ = static_cast<Sa*>(sa.ptr());
    recordsIn(out_);
  }

  Ptr<Endpoint> a_, b_;
  OutPtr out_;
  Ptr<PeerPortStatus> e_;
  Ptr<Sa> sa_;
};

TEST_F(PeerLog, EachChangeIsOneRecordReadThroughItsAccessor) {
  for (Change const& c : changes()) {
    SCOPED_TRACE(c.id);
    uint32_t const reads = e_->qozReadCount();
    c.make(*e_);
    EXPECT_EQ(e_->qozReadCount() - reads, 1u);
    EXPECT_EQ(recordsIn(out_), std::vector<std::string>{c.record});
    c.make(*e_);  // no change: no record
    EXPECT_TRUE(recordsIn(out_).empty());
  }
  // The child: its name and its own adapter's id; its removal, an empty body.
  Ptr<ApplicationPriorityConfigInfo> child = e_->applicationPriorityConfigInfoIs("ab");
  std::vector<std::string> records = recordsIn(out_);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().substr(0, 22), "264 1 0 | 000000026162");
  Ptr<Qoz::Entity::QozNboAttrLogSa> csa = child->qozNboAttrLogSa(out_);
  ASSERT_TRUE(csa);
  EXPECT_EQ(records.back().substr(records.back().size() - 16),
            dcbstate::testing::hex(idBytes(csa->entityId())));
  // The table's own records go through the child's adapter: the whole record, the key.
  child->applicationPriorityEntryIs({Key(Dcbx::udp, 4791), 5});
  child->applicationPriorityEntryDel(Key(Dcbx::udp, 4791));
  EXPECT_EQ(recordsIn(out_), (std::vector<std::string>{"258 1 0 | 0000000312b700000005",
                                                       "-258 1 0 | 0000000312b7"}));
  e_->applicationPriorityConfigInfoDel();
  EXPECT_EQ(recordsIn(out_), std::vector<std::string>{"-264 0 0 | "});
}

TEST_F(PeerLog, FlowStartWordsAndTurns) {
  struct Case {
    AttributeId start;
    uint32_t word;
    bool dirty;
  } const words[] = {{0, 0x1fffe, true},   {258, 0x1fffe, true}, {264, 0x1ff80, true},
                     {265, 0x1ff00, true}, {273, 0x10000, true}, {Qoz::emptyFlowStart, 0, false}};
  for (Case const& c : words) {
    SCOPED_TRACE(c.start);
    Ptr<Flow> f(new Flow(out_, sa_, {}, false, c.start));
    EXPECT_EQ(f->qozDirtyBitSet0().bits(), c.word);
    EXPECT_EQ(f->hasDirtyAttributes(), c.dirty);
  }
  // Without a flow, a turn writes what it is asked and dereferences nothing.
  ASSERT_FALSE(sa_->flowOut());
  EXPECT_EQ(sa_->handleAttrFlowOut(274), 0);
  EXPECT_EQ(sa_->handleAttrFlowOut(1000), 0);
  EXPECT_TRUE(recordsIn(out_).empty());
  // A scheduled flow from 264 without a child: the child-removed record, then the rest.
  e_->ceeETSTlvReceivedIs(9);
  recordsIn(out_);
  sa_->flowOutMake(264);
  EXPECT_EQ(sa_->handleAttrFlowOut(264), 0);
  std::vector<std::string> records = recordsIn(out_);
  ASSERT_EQ(records.size(), 10u);
  EXPECT_EQ(records[0], "-264 0 0 | ");
  EXPECT_EQ(records[7], "271 0 4 | 00000009");
}

TEST_F(PeerLog, ADeferredChangeGoesToAFlowMadeForIt) {
  out_->flowOnDemandIs(true);
  out_->capacityIs(0);
  e_->ceeBaselineTlvMalformedIs(3);
  Ptr<Flow> f = sa_->flowOut();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->qozDirtyBitSet0().bits(), 0x200u);
  e_->ceeBaselineTlvMalformedIs(4);  // the flow sends what the entity holds when it runs
  out_->capacityIs(64 * 1024);
  EXPECT_EQ(sa_->handleAttrFlowOut(258), 0);
  EXPECT_EQ(recordsIn(out_), std::vector<std::string>{"266 0 4 | 00000004"});
}

// The table's own adapter: a full pass in key order between its markers, resumed at its
// bookmark, and nothing without a flow.
TEST(PeerTableLog, AFullPassInKeyOrderResumesAtItsBookmark) {
  auto [a, b] = Endpoint::localPairIs();
  OutPtr const out = a->out();
  Ptr<ApplicationPriorityConfigInfo> e = Dcbx::applicationPriorityConfigInfoFactory("peer");
  for (uint16_t k : {3, 1, 2}) e->applicationPriorityEntryIs({Key(Dcbx::ether, k), k});
  Ptr<Qoz::Entity::QozNboAttrLogSa> base = e->qozNboAttrLogSaIs(0, 1, out, nullptr);
  base->qozOnInit();
  Ptr<TableSa> sa(static_cast<TableSa*>(base.ptr()));
  recordsIn(out);
  // A turn without a flow dereferences none and writes nothing past the table.
  ASSERT_FALSE(sa->flowOut());
  EXPECT_EQ(sa->handleAttrFlowOut(259), 0);
  EXPECT_TRUE(recordsIn(out).empty());
  // Nor does the table's writer called outside a flow: no member goes without its markers.
  EXPECT_TRUE(sa->qozHandleApplicationPriorityEntrySerializeColl());
  EXPECT_TRUE(recordsIn(out).empty());
  EXPECT_FALSE(sa->flowOut());
  std::vector<std::string> rows;
  for (uint16_t k : {1, 2, 3}) {
    rows.push_back("258 1 0 | 00000001000" + std::to_string(k) + "0000000" + std::to_string(k));
  }
  sa->flowOutMake(258);
  out->capacityIs(1);  // full after every record
  EXPECT_EQ(sa->handleAttrFlowOut(258), 258);
  EXPECT_EQ(recordsIn(out), (std::vector<std::string>{"B258", rows[0]}));
  // Gone before the pass reaches it: its removal is sent, and the pass skips it.
  e->applicationPriorityEntryDel(Key(Dcbx::ether, 2));
  EXPECT_EQ(recordsIn(out), std::vector<std::string>{"-258 1 0 | 000000010002"});
  out->capacityIs(64 * 1024);
  EXPECT_EQ(sa->handleAttrFlowOut(258), 0);
  EXPECT_EQ(recordsIn(out), (std::vector<std::string>{rows[2], "E258"}));
}

// ---- a replica

class PeerReplica : public ::testing::Test {
 protected:
  void SetUp() override {
    std::tie(a_, b_) = Endpoint::localPairIs();
    p_ = new PeerPortStatus("Ethernet1");
    for (Change const& c : changes()) c.make(*p_);
    Ptr<ApplicationPriorityConfigInfo> table = p_->applicationPriorityConfigInfoIs("peer");
    for (uint16_t i = 0; i < 5; ++i) table->applicationPriorityEntryIs({Key(Dcbx::tcpSctp, i), i});
    a_->mount(p_, StreamAdapter::weakAdapter);
    pump();
    ASSERT_TRUE(b_->dir()->entry("Ethernet1"));
    r_ = Qoz::ptr_cast<PeerPortStatus>(b_->dir()->entry("Ethernet1")->entity());
    ASSERT_TRUE(r_);
    rsa_ = r_->qozNboAttrLogSa(b_->out());
    ASSERT_TRUE(rsa_);
    b_->out()->clear();
  }
  void pump() { dcbstate::testing::pumpUntilQuiet(*a_, *b_); }
  void inject(Qoz::Entity::QozNboAttrLogSa& to, AttributeId id, uint8_t variable, uint32_t fixed,
              std::function<void(OutPtr const&)> const& body) {
    dcbstate::testing::injectRecord(*b_, to, id, variable, fixed, body);
  }
  void marker(Qoz::Entity::QozNboAttrLogSa& to, AttributeId id,
              StreamAdapter::AttrTransactionType type) {
    inject(to, Qoz::transactionMarkerAttrId, 0, 5,
           [&](OutPtr const& o) { o << static_cast<int>(id) << static_cast<unsigned char>(type); });
  }
  void expectSame() {
    EXPECT_EQ(r_->update(), p_->update());
    EXPECT_EQ(r_->priorityFlowControlConfigInfo(), p_->priorityFlowControlConfigInfo());
    EXPECT_EQ(r_->ceeControlTlvInfo(), p_->ceeControlTlvInfo());
    EXPECT_EQ(r_->ceeETSTlvMalformed(), p_->ceeETSTlvMalformed());
    EXPECT_EQ(r_->priorityFlowControlConfigTlvMalformed(),
              p_->priorityFlowControlConfigTlvMalformed());
    ASSERT_EQ(!r_->applicationPriorityConfigInfo(), !p_->applicationPriorityConfigInfo());
    if (!p_->applicationPriorityConfigInfo()) return;
    EXPECT_EQ(r_->applicationPriorityConfigInfo()->name(),
              p_->applicationPriorityConfigInfo()->name());
    EXPECT_EQ(tableOf(*r_->applicationPriorityConfigInfo()),
              tableOf(*p_->applicationPriorityConfigInfo()));
  }

  Ptr<Endpoint> a_, b_;
  Ptr<PeerPortStatus> p_, r_;
  Ptr<Qoz::Entity::QozNboAttrLogSa> rsa_;
};

TEST_F(PeerReplica, ArrivesWholeAndFollowsEachChange) {
  EXPECT_EQ(a_->demuxer()->flowsOut(), 0u);
  expectSame();
  EXPECT_EQ(r_->ceeApplicationPriorityConfigTlvReceived(), 257u);
  Ptr<ApplicationPriorityConfigInfo> table = p_->applicationPriorityConfigInfo();
  p_->updateIs(99.0);
  p_->ceeETSTlvMalformedIs(0);
  p_->priorityFlowControlConfigInfoIs(pfcci(false, 3, 1));
  p_->ceeControlTlvInfoIs(cee(8, 9));
  table->applicationPriorityEntryIs({Key(Dcbx::tcpSctp, 2), 7});
  table->applicationPriorityEntryDel(Key(Dcbx::tcpSctp, 0));
  table->applicationPriorityEntryIs({Key(Dcbx::ether, 0x8906), 3});
  pump();
  expectSame();
  EXPECT_TRUE(recordsIn(b_->out()).empty()) << "an applied record is not sent back";
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

// A replaced child: the replica gets the new one with its table, and the old one's adapter
// leaves the connection; a removed child goes on the replica too.
TEST_F(PeerReplica, AReplacedChildArrivesAndTheOldOnesAdapterLeaves) {
  Ptr<ApplicationPriorityConfigInfo> const old = p_->applicationPriorityConfigInfo();
  Qoz::EntityId const oldId = old->qozNboAttrLogSa(a_->out())->entityId();
  Ptr<ApplicationPriorityConfigInfo> const replicaOld = r_->applicationPriorityConfigInfo();
  p_->applicationPriorityConfigInfoIs("next")->applicationPriorityEntryIs({Key(Dcbx::udp, 1), 1});
  pump();
  EXPECT_FALSE(a_->demuxer()->adapter(oldId));
  EXPECT_FALSE(replicaOld->parent());
  expectSame();
  old->applicationPriorityEntryIs({Key(Dcbx::udp, 2), 2});  // detached: goes nowhere
  pump();
  expectSame();
  p_->applicationPriorityConfigInfoDel();
  pump();
  EXPECT_FALSE(r_->applicationPriorityConfigInfo());
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

// A resynchronisation of the table between the source's adapter and the replica's: what is
// announced again between the begin and the end survives, the rest is removed and told.
TEST_F(PeerReplica, AResyncOfTheTableKeepsExactlyWhatIsAnnouncedAgain) {
  struct Case {
    char const* name;
    std::vector<uint16_t> announced;
    std::vector<std::string> left;
  } const cases[] = {
      {"all", {0, 1, 2, 3, 4}, {"2,0:0", "2,1:1", "2,2:2", "2,3:3", "2,4:4"}},
      {"some", {1, 3}, {"2,1:1", "2,3:3"}},
      {"a new one", {9}, {"2,9:1"}},
      {"none", {}, {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Ptr<ApplicationPriorityConfigInfo> table = r_->applicationPriorityConfigInfo();
    table->applicationPriorityEntryDelAll();
    for (uint16_t i = 0; i < 5; ++i) table->applicationPriorityEntryIs({Key(Dcbx::tcpSctp, i), i});
    pump();
    Ptr<Qoz::Entity::QozNboAttrLogSa> tsa = table->qozNboAttrLogSa(b_->out());
    ASSERT_TRUE(tsa);
    b_->out()->clear();
    marker(*tsa, 258, StreamAdapter::transactionBegin);
    for (uint16_t k : c.announced) {
      inject(*tsa, 258, 1, 0, [&](OutPtr const& o) {
        o << ApplicationPriorityEntry(Key(Dcbx::tcpSctp, k), k % 8u);
      });
    }
    marker(*tsa, 258, StreamAdapter::transactionEnd);
    EXPECT_EQ(tableOf(*table), c.left);
    EXPECT_TRUE(recordsIn(b_->out()).empty()) << "the sweep's removals are not sent back";
    EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
  }
}

// A reactor that writes the table while the resync's sweep removes what was not announced
// again makes a change of this side's own: not sent into the pass, it goes to the source
// once the pass is over.
TEST_F(PeerReplica, AReactorsWriteDuringTheSweepReachesTheSource) {
  Key const written(Dcbx::reserved7, 0xfffe);
  struct Writer : ApplicationPriorityConfigInfo::Notifiee {
    using ApplicationPriorityConfigInfo::Notifiee::onApplicationPriorityEntry;
    Key key;
    void onApplicationPriorityEntry(Key const& k) override {
      if (!(k == key)) notifier()->applicationPriorityEntryIs({key, 6});
    }
  };
  Ptr<ApplicationPriorityConfigInfo> table = r_->applicationPriorityConfigInfo();
  Ptr<Writer> w(new Writer);
  w->key = written;
  w->notifierIs(table);
  w->isRegisteredNotifieeIs(true);
  Ptr<Qoz::Entity::QozNboAttrLogSa> tsa = table->qozNboAttrLogSa(b_->out());
  ASSERT_TRUE(tsa);
  marker(*tsa, 258, StreamAdapter::transactionBegin);
  inject(*tsa, 258, 1, 0,
         [&](OutPtr const& o) { o << ApplicationPriorityEntry(Key(Dcbx::tcpSctp, 1), 1); });
  marker(*tsa, 258, StreamAdapter::transactionEnd);
  EXPECT_EQ(tableOf(*table), (std::vector<std::string>{"2,1:1", "7,65534:6"}));
  pump();
  EXPECT_EQ(tableOf(*p_->applicationPriorityConfigInfo()),
            (std::vector<std::string>{"2,0:0", "2,1:1", "2,2:2", "2,3:3", "2,4:4", "7,65534:6"}));
  EXPECT_EQ(b_->recordsRefused() + a_->recordsRefused(), 0u);
  w->notifierIs(nullptr);
}

// The source taken off the connection, changed and mounted again: the replica's resync
// keeps the child object and the table members announced again, and drops the rest.
TEST_F(PeerReplica, ARemountResyncsTheReplicaToTheSource) {
  Ptr<ApplicationPriorityConfigInfo> const replicaTable = r_->applicationPriorityConfigInfo();
  Ptr<ApplicationPriorityConfigInfo> const table = p_->applicationPriorityConfigInfo();
  a_->unmount(p_);
  pump();
  table->applicationPriorityEntryDel(Key(Dcbx::tcpSctp, 1));
  table->applicationPriorityEntryDel(Key(Dcbx::tcpSctp, 3));
  table->applicationPriorityEntryIs({Key(Dcbx::tcpSctp, 4), 7});
  table->applicationPriorityEntryIs({Key(Dcbx::udp, 4791), 5});
  p_->ceeETSTlvMalformedIs(0);
  p_->updateIs(-1.0);
  a_->mount(p_, StreamAdapter::weakAdapter);
  pump();
  expectSame();
  EXPECT_EQ(tableOf(*r_->applicationPriorityConfigInfo()),
            (std::vector<std::string>{"2,0:0", "2,2:2", "2,4:7", "3,4791:5"}));
  EXPECT_EQ(r_->applicationPriorityConfigInfo(), replicaTable) << "the child of that name is kept";
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

// A transaction on the child marks its adapter stale and removes nothing; a scalar keeps
// its value through any transaction.
TEST_F(PeerReplica, ATransactionOnTheChildMarksItStaleAndRemovesNothing) {
  Ptr<ApplicationPriorityConfigInfo> const child = r_->applicationPriorityConfigInfo();
  Ptr<Qoz::Entity::QozNboAttrLogSa> csa = child->qozNboAttrLogSa(b_->out());
  ASSERT_TRUE(csa);
  rsa_->handleAttrTransaction(264, StreamAdapter::transactionBegin, 0);
  EXPECT_TRUE(csa->flags() & StreamAdapter::staleMark);
  rsa_->handleAttrTransaction(264, StreamAdapter::transactionEnd, 0);
  EXPECT_EQ(r_->applicationPriorityConfigInfo(), child);
  EXPECT_EQ(tableOf(*child).size(), 5u);
  rsa_->handleAttrTransaction(259, StreamAdapter::transactionBegin, 0);
  rsa_->handleAttrTransaction(259, StreamAdapter::transactionEnd, 0);
  EXPECT_EQ(r_->priorityFlowControlConfigTlvReceived(), 7u);
  // Announced again under the same name: the same child, no longer stale.
  p_->qozNboAttrLogSa(a_->out())->qozInstantiateSerialize();
  pump();
  EXPECT_EQ(r_->applicationPriorityConfigInfo(), child);
  EXPECT_FALSE(csa->flags() & StreamAdapter::staleMark);
}

// What the replica refuses, it refuses whole: the value held stays, and the next record
// is read and applied.
TEST_F(PeerReplica, ARefusedRecordChangesNothingAndTheNextOneApplies) {
  struct Bad {
    char const* name;
    AttributeId id;
    uint8_t variable;
    uint32_t fixed;
    std::function<void(OutPtr const&)> body;
    char const* refusal;
  } const bad[] = {
      {"traffic classes above 15", 261, 1, 0,
       [](OutPtr const& o) { o << true << false << 16u << static_cast<unsigned char>(1); },
       "TrafficClasses::value > 15 not allowed"},
      {"a short configuration", 261, 1, 0, [](OutPtr const& o) { o << true << false << 1u; },
       nullptr},
      {"an envelope shorter than its prefix", Qoz::envelopeAttrId, 1, 0,
       [](OutPtr const& o) { o << static_cast<uint16_t>(2) << static_cast<uint16_t>(0); },
       "envelope length 2"},
      {"an envelope past its record", Qoz::envelopeAttrId, 1, 0,
       [](OutPtr const& o) { o << static_cast<uint16_t>(64) << static_cast<uint16_t>(0) << 264; },
       "envelope length 64"},
      {"an envelope skip past its record", -Qoz::envelopeAttrId, 1, 0,
       [](OutPtr const& o) { o << static_cast<uint16_t>(8) << static_cast<uint16_t>(200) << -264; },
       "envelope skip 200"},
      {"an envelope ending inside an i32", Qoz::envelopeAttrId, 1, 0,
       [](OutPtr const& o) { o << static_cast<uint16_t>(6) << static_cast<uint16_t>(0) << 7; },
       "envelope prefix ends inside an i32"},
      {"a child's name without its id", 264, 1, 0,
       [](OutPtr const& o) { o << Qoz::String8("other"); }, nullptr},
  };
  Ptr<ApplicationPriorityConfigInfo> const child = r_->applicationPriorityConfigInfo();
  Pfcci const held = r_->priorityFlowControlConfigInfo();
  for (Bad const& b : bad) {
    SCOPED_TRACE(b.name);
    uint64_t const refused = b_->recordsRefused();
    inject(*rsa_, b.id, b.variable, b.fixed, b.body);
    EXPECT_EQ(b_->recordsRefused() - refused, 1u);
    if (b.refusal) {
      EXPECT_NE(b_->lastRefusal().str().find(b.refusal), std::string::npos) << b_->lastRefusal();
    }
    EXPECT_EQ(r_->priorityFlowControlConfigInfo(), held);
    EXPECT_EQ(r_->applicationPriorityConfigInfo(), child);
    uint32_t const next = r_->ceeBaselineTlvReceived() + 1;
    inject(*rsa_, 265, 0, 4, [&](OutPtr const& o) { o << next; });
    EXPECT_EQ(r_->ceeBaselineTlvReceived(), next);
  }
  inject(*rsa_, 261, 1, 0, [](OutPtr const& o) { o << pfcci(false, 15, 2); });
  EXPECT_EQ(r_->priorityFlowControlConfigInfo(), pfcci(false, 15, 2));
}

// Echo mode reads the record and sends the replica's own value instead.
TEST_F(PeerReplica, EchoesSendTheReplicasOwnState) {
  auto echo = [&](AttributeId id, std::function<void(OutPtr const&)> const& body) {
    OutPtr o(new NboAttrLog::Out);
    body(o);
    Ptr<NboAttrLog::In> in(new NboAttrLog::In(o->data(), o->size()));
    b_->out()->clear();
    rsa_->handleAttrDeserialization(id, 0, 0, in);
    return recordsIn(b_->out());
  };
  EXPECT_EQ(echo(259, [](OutPtr const& o) { o << 99u; }),
            std::vector<std::string>{"259 0 4 | 00000007"});
  EXPECT_EQ(r_->priorityFlowControlConfigTlvReceived(), 7u);
  EXPECT_EQ(echo(261, [](OutPtr const& o) { o << Pfcci(); }),
            std::vector<std::string>{"261 1 0 | 01000000000f81"});
  r_->applicationPriorityConfigInfoDel();
  b_->out()->clear();
  EXPECT_EQ(echo(-264, [](OutPtr const&) {}), std::vector<std::string>{"-264 0 0 | "});
}

}  // namespace
