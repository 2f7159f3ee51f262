// Dcbx::Config on the attribute log: the records of each change (the ordered records, the
// single child, the per-port maps), flows over them, and a replica that applies, sweeps,
// keeps or replaces its child and echoes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Dcbx.h"
#include "tests/dcbx_dump.h"
#include "tests/error_of.h"
#include "tests/listen.h"
#include "tests/local_pair.h"
#include "tests/records_in.h"

namespace {

using Dcbx::ApplicationPriorityEntry;
using Dcbx::CeeETSConfigInfo;
using Dcbx::Config;
using Key = ApplicationPriorityEntry::Key;
using Qoz::AttributeId;
using Qoz::NboAttrLog;
using Qoz::Ptr;
using Qoz::StreamAdapter;
using OutPtr = Ptr<NboAttrLog::Out>;
using Sa = Config::QozNboAttrLogSa;
using Flow = Sa::FlowOut;
using Endpoint = Qoz::Connection::Endpoint;
using dcbstate::testing::hexString;
using dcbstate::testing::listen;
using dcbstate::testing::recordsIn;
using Header = NboAttrLog::MsgHeader;
using Body = std::function<void(OutPtr const&)>;
using u16 = unsigned short;

// Writes down what a Config's reactors are told.
class Events : public Config::Notifiee {
 public:
  std::vector<std::string> seen;
  using Config::Notifiee::onApplicationPriorityEntry;
  using Config::Notifiee::onPortDcbxEnabled;
  using Config::Notifiee::onPortEnabled;
  void onApplicationPriorityEntry(Key const& k) override {
    seen.push_back("app " + std::to_string(k.sel()) + "/" + std::to_string(k.protocolId()));
  }
  void onCeeETSConfigInfo() override { seen.push_back("child"); }
  void onPortEnabled(Qoz::String8 p) override { seen.push_back("mode " + p.str()); }
  void onPortDcbxEnabled(Qoz::String8 p) override { seen.push_back("dcbx " + p.str()); }
};

class Replica : public ::testing::Test {
 protected:
  void SetUp() override {
    std::tie(a_, b_) = Endpoint::localPairIs();
    p_ = Dcbx::configFactory("dcbx");
    for (int i = 0; i < 20; ++i)
      p_->applicationPriorityEntryIs({Key(Dcbx::tcpSctp, static_cast<uint16_t>(i)), 3});
    p_->portEnabledIs("Ethernet0", Dcbx::modeIeee);
    p_->portDcbxEnabledIs("Ethernet0", true);
    p_->ceeETSConfigInfoIs("ets")->enableIs(true);
    a_->mount(p_, StreamAdapter::weakAdapter);
    pump();
    ASSERT_TRUE(b_->dir()->entry("dcbx"));
    r_ = Qoz::ptr_cast<Config>(b_->dir()->entry("dcbx")->entity());
    ASSERT_TRUE(r_);
  }
  void pump() { dcbstate::testing::pumpUntilQuiet(*a_, *b_); }

  Ptr<Qoz::Entity::QozNboAttrLogSa> rsa() const { return r_->qozNboAttrLogSa(b_->out()); }
  Ptr<Qoz::Entity::QozNboAttrLogSa> childSa() const {
    Ptr<CeeETSConfigInfo> const child = r_->ceeETSConfigInfo();
    return child ? child->qozNboAttrLogSa(b_->out()) : nullptr;
  }
  // Hands the replica one record of its root, as if the publisher had sent it.
  void inject(Header h, Body const& body) {
    if (!h.entityId) h.entityId = rsa()->entityId();
    dcbstate::testing::injectRecord(*b_, h, body);
  }
  // What the replica wrote back, which leaves its output.
  std::vector<std::string> sentBack() { return recordsIn(b_->out()); }

  Ptr<Endpoint> a_, b_;
  Ptr<Config> p_, r_;
};

constexpr Header kChildAdded{{}, 273, 1, 0, Qoz::childRefCode, 0};
Header envelope(AttributeId id = Qoz::envelopeAttrId) { return {{}, id, 1, 0, 0, 0}; }

TEST_F(Replica, ArrivesWholeAndFollowsEachChange) {
  EXPECT_EQ(a_->demuxer()->flowsOut(), 0u);
  EXPECT_EQ(r_->applicationPriorityEntryMembers(), 20u);
  EXPECT_EQ(r_->portEnabled("Ethernet0"), Dcbx::modeIeee);
  EXPECT_TRUE(r_->portDcbxEnabled("Ethernet0"));
  ASSERT_TRUE(r_->ceeETSConfigInfo());
  EXPECT_EQ(r_->ceeETSConfigInfo()->name().str(), "ets");
  EXPECT_TRUE(r_->ceeETSConfigInfo()->enable());
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

// Each change is one record: the whole record for a set, the key alone for a removal, the
// child's name and adapter id for the child, an empty body for its removal.
TEST_F(Replica, EachChangeIsOneRecord) {
  OutPtr const out = a_->out();
  out->clear();
  p_->applicationPriorityEntryIs({Key(Dcbx::ether, 0x8906), 5});
  p_->applicationPriorityEntryDel(Key(Dcbx::ether, 0x8906));
  p_->portEnabledIs("Ethernet0", Dcbx::modeCee);
  p_->portDcbxEnabledDel("Ethernet0");
  p_->ceeETSConfigInfoDel();
  std::vector<std::string> const records = recordsIn(out);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0], "272 1 0 | 00000001890600000005");
  EXPECT_EQ(records[1], "-272 1 0 | 000000018906");
  EXPECT_EQ(records[2].substr(0, 9), "274 1 0 |");
  EXPECT_EQ(records[2].substr(records[2].size() - 8), "00000002");
  EXPECT_EQ(records[3].substr(0, 10), "-275 1 0 |");
  EXPECT_EQ(records[4], "-273 0 0 | ");
}

// A replaced child: the replica gets the new one, and the old child's adapter leaves the
// connection on both sides.
TEST_F(Replica, AReplacedChildsAdapterLeavesTheConnection) {
  Ptr<CeeETSConfigInfo> const old = p_->ceeETSConfigInfo();
  Ptr<Qoz::Entity::QozNboAttrLogSa> const oldSa = old->qozNboAttrLogSa(a_->out());
  ASSERT_TRUE(oldSa);
  Qoz::EntityId const oldId = oldSa->entityId();
  ASSERT_TRUE(a_->demuxer()->adapter(oldId));
  Ptr<CeeETSConfigInfo> const replicaOld = r_->ceeETSConfigInfo();
  p_->ceeETSConfigInfoIs("etsNext")->enableIs(true);
  pump();
  EXPECT_FALSE(a_->demuxer()->adapter(oldId)) << "nothing of the old adapter is left";
  ASSERT_TRUE(r_->ceeETSConfigInfo());
  EXPECT_EQ(r_->ceeETSConfigInfo()->name().str(), "etsNext");
  EXPECT_TRUE(r_->ceeETSConfigInfo()->enable());
  EXPECT_FALSE(replicaOld->parent());
  // The old child changes nothing on the replica any more.
  old->enableIs(false);
  pump();
  EXPECT_TRUE(r_->ceeETSConfigInfo()->enable());
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

// A transaction on the single child marks its adapter stale at the begin and removes
// nothing at the end; other collections are swept.
TEST_F(Replica, TheChildIsMarkedStaleAtTheBeginAndLeftAtTheEnd) {
  Ptr<Qoz::Entity::QozNboAttrLogSa> rsa = r_->qozNboAttrLogSa(b_->out());
  ASSERT_TRUE(rsa);
  Ptr<CeeETSConfigInfo> const child = r_->ceeETSConfigInfo();
  Ptr<Qoz::Entity::QozNboAttrLogSa> csa = child->qozNboAttrLogSa(b_->out());
  ASSERT_TRUE(csa);
  rsa->handleAttrTransaction(273, StreamAdapter::transactionBegin, 0);
  EXPECT_TRUE(csa->flags() & StreamAdapter::staleMark);
  rsa->handleAttrTransaction(273, StreamAdapter::transactionEnd, 0);
  EXPECT_EQ(r_->ceeETSConfigInfo(), child);
  EXPECT_TRUE(csa->flags() & StreamAdapter::staleMark);
  rsa->handleAttrTransaction(272, StreamAdapter::transactionBegin, 0);
  rsa->handleAttrTransaction(272, StreamAdapter::transactionEnd, 0);
  EXPECT_EQ(r_->applicationPriorityEntryMembers(), 0u) << "none announced: all swept";
  b_->out()->clear();
  // Announced again: kept, the same child, no longer stale.
  p_->ceeETSConfigInfoIs("ets");
  Ptr<Qoz::Entity::QozNboAttrLogSa> psa = p_->qozNboAttrLogSa(a_->out());
  psa->qozInstantiateSerialize();
  pump();
  EXPECT_EQ(r_->ceeETSConfigInfo(), child);
  EXPECT_FALSE(csa->flags() & StreamAdapter::staleMark);
}

// A mode number without a name is stored as sent and counted.
TEST_F(Replica, AnUnnamedModeIsKeptAndCounted) {
  Ptr<Qoz::Entity::QozNboAttrLogSa> rsa = r_->qozNboAttrLogSa(b_->out());
  uint32_t const before = b_->demuxer()->unknownEnums();
  OutPtr o(new NboAttrLog::Out);
  Qoz::RecordWriter record(o, {rsa->entityId(), 274, 1, 0, 0, 0});
  o << Qoz::String8("Ethernet9") << 7u;
  record.end();
  b_->in()->bytesAppend(o->data(), o->size());
  b_->receive();
  EXPECT_EQ(static_cast<int>(r_->portEnabled("Ethernet9")), 7);
  EXPECT_EQ(b_->demuxer()->unknownEnums() - before, 1u);
}

// Each record of the publisher applied through the replica's mutators: its reactors told
// of each change (a member set as it is tells nothing), nothing sent back.
TEST_F(Replica, EachIncomingRecordIsAppliedThroughTheMutators) {
  Ptr<Events> events = listen<Events>(r_);
  struct Case {
    char const* name;
    Header header;
    Body body;
    std::vector<std::string> seen;
    std::function<bool(Config const&)> holds;
  } const cases[] = {
      {"a new record",
       {{}, 272, 1, 0, 0, 0},
       [](OutPtr const& o) { o << 4 << u16{0x1234} << 6u; },
       {"app 4/4660"},
       [](Config const& c) {
         return c.applicationPriorityEntry(Key(Dcbx::tcpSctpUdp, 0x1234)).priority() == 6;
       }},
      {"a record as it is",
       {{}, 272, 1, 0, 0, 0},
       [](OutPtr const& o) { o << 4 << u16{0x1234} << 6u; },
       {},
       [](Config const& c) { return c.applicationPriorityEntryMembers() == 21; }},
      {"a priority above 7 is kept",
       {{}, 272, 1, 0, 0, 0},
       [](OutPtr const& o) { o << 4 << u16{0x1234} << 9u; },
       {"app 4/4660"},
       [](Config const& c) {
         return c.applicationPriorityEntry(Key(Dcbx::tcpSctpUdp, 0x1234)).priority() == 9;
       }},
      {"a record removed",
       {{}, -272, 1, 0, 0, 0},
       [](OutPtr const& o) { o << 4 << u16{0x1234}; },
       {"app 4/4660"},
       [](Config const& c) { return c.applicationPriorityEntryMembers() == 20; }},
      {"an absent record removed",
       {{}, -272, 1, 0, 0, 0},
       [](OutPtr const& o) { o << 4 << u16{0x1234}; },
       {},
       [](Config const& c) { return c.applicationPriorityEntryMembers() == 20; }},
      {"a port's mode",
       {{}, 274, 1, 0, 0, 0},
       [](OutPtr const& o) { o << Qoz::String8("Et5") << 2u; },
       {"mode Et5"},
       [](Config const& c) { return c.portEnabled("Et5") == Dcbx::modeCee; }},
      {"an absent port's mode removed",
       {{}, -274, 1, 0, 0, 0},
       [](OutPtr const& o) { o << Qoz::String8("Et6"); },
       {},
       [](Config const& c) { return c.portEnabledMembers() == 2; }},
      {"a port's flag",
       {{}, 275, 1, 0, 0, 0},
       [](OutPtr const& o) { o << Qoz::String8("Et5") << true; },
       {"dcbx Et5"},
       [](Config const& c) { return c.portDcbxEnabled("Et5"); }},
      {"a port's flag removed",
       {{}, -275, 1, 0, 0, 0},
       [](OutPtr const& o) { o << Qoz::String8("Ethernet0"); },
       {"dcbx Ethernet0"},
       [](Config const& c) { return c.portDcbxEnabledMembers() == 1; }},
      {"the child removed",
       {{}, -273, 0, 0, 0, 0},
       [](OutPtr const&) {},
       {"child"},
       [](Config const& c) { return !c.ceeETSConfigInfo(); }},
      {"no child removed",
       {{}, -273, 0, 0, 0, 0},
       [](OutPtr const&) {},
       {},
       [](Config const& c) { return !c.ceeETSConfigInfo(); }},
  };
  b_->out()->clear();
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    events->seen.clear();
    inject(c.header, c.body);
    EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
    EXPECT_EQ(events->seen, c.seen);
    EXPECT_TRUE(c.holds(*r_));
    EXPECT_EQ(sentBack(), std::vector<std::string>{});
  }
  // A selector without a name is refused whole.
  std::string const before = dcbxtest::dump(*r_);
  inject({{}, 272, 1, 0, 0, 0}, [](OutPtr const& o) { o << 9 << u16{1} << 1u; });
  EXPECT_EQ(b_->recordsRefused(), 1u);
  EXPECT_NE(b_->lastRefusal().view().find("ApplicationPrioritySel"), std::string::npos)
      << b_->lastRefusal();
  EXPECT_EQ(dcbxtest::dump(*r_), before);
}

// In echo mode a record changes nothing: the adapter answers with what it holds of that
// member -- its record, or its removal when it has none -- or of its child.
TEST_F(Replica, AnEchoAnswersWithTheReplicasOwnState) {
  r_->applicationPriorityEntryIs({Key(Dcbx::tcpSctp, 0), 7});
  pump();
  Ptr<Qoz::Entity::QozNboAttrLogSa> const sa = rsa();
  std::string const child = "273 1 0 | " + hexString("ets") +
                            dcbstate::testing::hex32(childSa()->entityId().word0) +
                            dcbstate::testing::hex32(childSa()->entityId().word1);
  struct Case {
    char const* name;
    AttributeId id;
    Body body;
    std::vector<std::string> answer;
  } const cases[] = {
      {"a record it holds",
       272,
       [](OutPtr const& o) { o << 2 << u16{0} << 1u; },
       {"272 1 0 | 00000002000000000007"}},
      {"a record it does not hold",
       272,
       [](OutPtr const& o) { o << 5 << u16{9} << 1u; },
       {"-272 1 0 | 000000050009"}},
      {"a removal of a record it holds",
       -272,
       [](OutPtr const& o) { o << 2 << u16{0}; },
       {"272 1 0 | 00000002000000000007"}},
      {"a mode it does not hold",
       274,
       [](OutPtr const& o) { o << Qoz::String8("Et7") << 1u; },
       {"-274 1 0 | " + hexString("Et7")}},
      {"a flag it holds",
       -275,
       [](OutPtr const& o) { o << Qoz::String8("Ethernet0"); },
       {"275 1 0 | " + hexString("Ethernet0") + "01"}},
      {"another child",
       273,
       [](OutPtr const& o) {
         o << Qoz::String8("other") << Qoz::EntityId{0x91, 1};
       },
       {child}},
      {"the child's removal", -273, [](OutPtr const&) {}, {child}},
  };
  std::string const before = dcbxtest::dump(*r_);
  b_->out()->clear();
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    OutPtr const o = dcbstate::testing::recordOf({sa->entityId(), c.id, 1, 0, 0, 0}, c.body);
    Ptr<NboAttrLog::In> in(new NboAttrLog::In(o->data(), o->size()));
    Header h;
    ASSERT_TRUE(in->nextRecord(h));
    sa->handleAttrDeserialization(c.id, 0, 0, in);
    EXPECT_EQ(sentBack(), c.answer);
    EXPECT_EQ(dcbxtest::dump(*r_), before);
  }
  // Without a child, its removal is echoed as a removal.
  r_->ceeETSConfigInfoDel();
  b_->out()->clear();
  OutPtr const o = dcbstate::testing::recordOf({sa->entityId(), 273, 1, 0, Qoz::childRefCode, 0},
                                               [](OutPtr const& w) {
                                                 w << Qoz::String8("ets") << Qoz::EntityId{0x91, 1};
                                               });
  Ptr<NboAttrLog::In> in(new NboAttrLog::In(o->data(), o->size()));
  Header h;
  ASSERT_TRUE(in->nextRecord(h));
  sa->handleAttrDeserialization(273, 0, 0, in);
  EXPECT_EQ(sentBack(), std::vector<std::string>{"-273 0 0 | "});
  EXPECT_FALSE(r_->ceeETSConfigInfo());
}

// A child-added record: a child of another name replaces the present one; the same name
// keeps it, its adapter taking the entity id the record carries and losing its stale mark,
// unless that id still names the adapter of an entity that is gone, when the child is
// removed and made again; without a child, one is made.
TEST_F(Replica, TheSingleChildKeptReplacedOrMade) {
  Ptr<Events> events = listen<Events>(r_);
  Qoz::EntityId const id{0x91, 1}, next{0x93, 1}, ghostId{0x95, 1};
  auto announce = [&](char const* name, Qoz::EntityId eid) {
    events->seen.clear();
    inject(kChildAdded, [&](OutPtr const& o) { o << Qoz::String8(name) << eid; });
    EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
  };
  Qoz::NboAttrLog::Demuxer* const d = b_->demuxer();

  // Kept: no notification, the same child, its adapter under the new id and no longer stale.
  Ptr<CeeETSConfigInfo> const child = r_->ceeETSConfigInfo();
  Qoz::EntityId const oldId = childSa()->entityId();
  rsa()->handleAttrTransaction(273, StreamAdapter::transactionBegin, 0);
  ASSERT_TRUE(childSa()->flags() & StreamAdapter::staleMark);
  announce("ets", id);
  EXPECT_EQ(events->seen, std::vector<std::string>{});
  EXPECT_EQ(r_->ceeETSConfigInfo(), child);
  EXPECT_EQ(childSa()->entityId(), id);
  EXPECT_FALSE(childSa()->flags() & StreamAdapter::staleMark);
  EXPECT_EQ(d->adapter(id).ptr(), childSa().ptr());
  EXPECT_FALSE(d->adapter(oldId));

  // Replaced: one notification, the old child off the tree and its adapter off the connection.
  announce("etsNext", next);
  EXPECT_EQ(events->seen, std::vector<std::string>{"child"});
  ASSERT_TRUE(r_->ceeETSConfigInfo());
  EXPECT_EQ(r_->ceeETSConfigInfo()->name().str(), "etsNext");
  EXPECT_FALSE(child->parent());
  EXPECT_FALSE(child->qozNboAttrLogSa(b_->out()));
  EXPECT_FALSE(d->adapter(id));
  EXPECT_EQ(d->adapter(next).ptr(), childSa().ptr());

  // The same name under an id that names here the adapter of an entity held by nothing
  // else (an ephemeral entity): the child is removed and made again.
  {
    Ptr<CeeETSConfigInfo> ghost = Dcbx::ceeETSConfigInfoFactory("ghost");
    Ptr<Qoz::Entity::QozNboAttrLogSa> gsa = ghost->qozNboAttrLogSaIs(0, 1, b_->out(), nullptr);
    gsa->doEntityIdIs(ghostId, d, true);
    ASSERT_EQ(d->adapter(ghostId).ptr(), gsa.ptr());
  }
  ASSERT_TRUE(d->adapter(ghostId));
  Ptr<CeeETSConfigInfo> const before = r_->ceeETSConfigInfo();
  announce("etsNext", ghostId);
  EXPECT_EQ(events->seen, (std::vector<std::string>{"child", "child"}));
  ASSERT_TRUE(r_->ceeETSConfigInfo());
  EXPECT_NE(r_->ceeETSConfigInfo(), before);
  EXPECT_EQ(r_->ceeETSConfigInfo()->name().str(), "etsNext");
  EXPECT_EQ(d->adapter(ghostId).ptr(), childSa().ptr());
  EXPECT_FALSE(d->adapter(next));

  // Made: no child, a new one.
  r_->ceeETSConfigInfoDel();
  pump();
  announce("etsThird", id);
  EXPECT_EQ(events->seen, std::vector<std::string>{"child"});
  ASSERT_TRUE(r_->ceeETSConfigInfo());
  EXPECT_EQ(r_->ceeETSConfigInfo()->name().str(), "etsThird");
  EXPECT_EQ(d->adapter(id).ptr(), childSa().ptr());
  EXPECT_EQ(sentBack(), std::vector<std::string>{});
}

// Envelopes of the child's records: the wrapped record is applied, a newer sender's extra
// arguments passed over up to the skip offset. Lengths and skips that leave the record, or
// a wrapped record that does not read whole, are refused before anything is applied.
TEST_F(Replica, EnvelopesOfTheChildsRecords) {
  Ptr<CeeETSConfigInfo> const child = r_->ceeETSConfigInfo();
  struct Bad {
    char const* name;
    Header header;
    Body body;
    char const* error;
  } const bad[] = {
      {"length past the fields", envelope(),
       [](OutPtr const& o) { o << u16{400} << u16{0} << 273; }, "envelope length 400"},
      {"length inside its own words", envelope(),
       [](OutPtr const& o) { o << u16{2} << u16{0} << 273; }, "envelope length 2"},
      {"skip past the fields", envelope(),
       [](OutPtr const& o) {
         o << u16{8} << u16{900} << 273 << 0u << Qoz::String8("etsX") << Qoz::EntityId{0x91, 1};
       },
       "envelope skip 900"},
      {"skip inside the name", envelope(),
       [](OutPtr const& o) {
         o << u16{8} << u16{14} << 273 << 0u << Qoz::String8("etsX") << Qoz::EntityId{0x91, 1};
       },
       "inside the"},
      {"prefix cut inside an i32", envelope(),
       [](OutPtr const& o) { o << u16{6} << u16{0} << 273; }, "ends inside an i32"},
      {"a child without its entity id", envelope(),
       [](OutPtr const& o) { o << u16{8} << u16{0} << 273 << 0u << Qoz::String8("etsX"); },
       "truncated"},
      {"a removal with bytes after it", envelope(-Qoz::envelopeAttrId),
       [](OutPtr const& o) { o << u16{8} << u16{0} << -273 << 5u; }, "after the fields"},
      {"a child under an id of this side's own form", envelope(),
       [](OutPtr const& o) {
         o << u16{8} << u16{0} << 273 << 0u << Qoz::String8("etsX") << Qoz::EntityId{3, 2};
       },
       "this side's own ids"},
  };
  std::string const before = dcbxtest::dump(*r_);
  size_t const adapters = b_->demuxer()->adapters();
  uint64_t refused = b_->recordsRefused();
  for (Bad const& c : bad) {
    SCOPED_TRACE(c.name);
    inject(c.header, c.body);
    EXPECT_EQ(b_->recordsRefused(), ++refused);
    EXPECT_NE(b_->lastRefusal().view().find(c.error), std::string::npos) << b_->lastRefusal();
    EXPECT_EQ(dcbxtest::dump(*r_), before);
    EXPECT_EQ(r_->ceeETSConfigInfo(), child);
    EXPECT_EQ(b_->demuxer()->adapters(), adapters);
    EXPECT_TRUE(b_->open());
  }
  // An envelope that wraps no record of the child goes to the framework: nothing applied.
  inject(envelope(), [](OutPtr const& o) { o << u16{8} << u16{0} << 272 << 0u; });
  EXPECT_EQ(dcbxtest::dump(*r_), before);
  // A newer sender's child record, one argument more: passed over up to the skip offset.
  Qoz::EntityId const id{0x91, 1};
  inject(envelope(), [&](OutPtr const& o) {
    o << u16{8} << u16{24} << 273 << 0u << Qoz::String8("etsX") << 0xdeadu << id;
  });
  EXPECT_EQ(b_->recordsRefused(), refused) << b_->lastRefusal();
  ASSERT_TRUE(r_->ceeETSConfigInfo());
  EXPECT_EQ(r_->ceeETSConfigInfo()->name().str(), "etsX");
  EXPECT_EQ(b_->demuxer()->adapter(id).ptr(), childSa().ptr());
  // A wrapped removal.
  inject(envelope(-Qoz::envelopeAttrId), [](OutPtr const& o) { o << u16{8} << u16{0} << -273; });
  EXPECT_EQ(b_->recordsRefused(), refused) << b_->lastRefusal();
  EXPECT_FALSE(r_->ceeETSConfigInfo());
  EXPECT_FALSE(b_->demuxer()->adapter(id));
}

// A full transfer of a value collection leaves exactly the members announced between its
// begin and its end, removed through the mutators (reactors told, nothing sent back); an
// abort between them leaves the marks, so that a later end still removes the rest.
TEST_F(Replica, AFullTransferLeavesWhatItAnnouncedAnAbortKeepsTheMarks) {
  Ptr<Qoz::Entity::QozNboAttrLogSa> const sa = rsa();
  auto marker = [&](AttributeId id, StreamAdapter::AttrTransactionType type) {
    inject({{}, Qoz::transactionMarkerAttrId, 0, 5, 0, 0},
           [&](OutPtr const& o) { o << static_cast<int>(id) << static_cast<unsigned char>(type); });
  };
  r_->portEnabledIs("Ethernet1", Dcbx::modeCee);
  r_->portEnabledIs("Ethernet2", Dcbx::modeCee);
  pump();
  b_->out()->clear();
  Ptr<Events> events = listen<Events>(r_);
  for (bool aborted : {false, true}) {
    SCOPED_TRACE(aborted ? "aborted" : "whole");
    marker(272, StreamAdapter::transactionBegin);
    marker(274, StreamAdapter::transactionBegin);
    // Announced again: one record as it is (unmarked, nothing told), one changed.
    inject({{}, 272, 1, 0, 0, 0}, [](OutPtr const& o) { o << 2 << u16{3} << 3u; });
    inject({{}, 272, 1, 0, 0, 0}, [](OutPtr const& o) { o << 2 << u16{5} << 6u; });
    inject({{}, 274, 1, 0, 0, 0}, [](OutPtr const& o) { o << Qoz::String8("Ethernet1") << 2u; });
    if (aborted) {
      marker(272, StreamAdapter::transactionAbort);
      marker(274, StreamAdapter::transactionAbort);
      EXPECT_EQ(r_->applicationPriorityEntryMembers(), 20u);
      EXPECT_EQ(r_->portEnabledMembers(), 3u);
    }
    events->seen.clear();
    marker(272, StreamAdapter::transactionEnd);
    marker(274, StreamAdapter::transactionEnd);
    EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
    ASSERT_EQ(r_->applicationPriorityEntryMembers(), 2u);
    auto it = r_->applicationPriorityEntryIterConst();
    EXPECT_EQ(it->key(), Key(Dcbx::tcpSctp, 3));
    ++it;
    EXPECT_EQ(it->value().priority(), 6u);
    EXPECT_EQ(r_->portEnabledMembers(), 1u);
    EXPECT_EQ(r_->portEnabled("Ethernet1"), Dcbx::modeCee);
    EXPECT_EQ(events->seen.size(), 20u) << "each of the 18 records and 2 modes removed told";
    EXPECT_EQ(sentBack(), std::vector<std::string>{});
    EXPECT_EQ(sa->flags() & StreamAdapter::entityReactorActive, 0u);
    // Back to the publisher's state for the second round.
    for (int i = 0; i < 20; ++i) {
      if (i != 3 && i != 5)
        r_->applicationPriorityEntryIs({Key(Dcbx::tcpSctp, static_cast<uint16_t>(i)), 3});
    }
    r_->portEnabledIs("Ethernet0", Dcbx::modeIeee);
    r_->portEnabledIs("Ethernet2", Dcbx::modeCee);
    b_->out()->clear();
  }
}

}  // namespace
