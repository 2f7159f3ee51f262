// Dcbx::Config's sending side, case by case: the record each change writes (header and
// body), the words a flow starts with, where a flow turn resumes, the full passes of the
// ordered records and of the per-port maps with their bookmarks and dirty keys, the single
// child's announcement, and a turn without a flow.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Dcbx.h"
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
using Tags = std::vector<std::string>;
using dcbstate::testing::hex32;
using dcbstate::testing::hexString;

std::string hexOf(NboAttrLog::In& in, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", in.nextU8());
    s += b;
  }
  return s;
}

std::string hexId(Qoz::EntityId id) { return hex32(id.word0) + hex32(id.word1); }

class ConfigFlow : public ::testing::Test {
 public:  // the cases' lambdas use it too
  void SetUp() override {
    std::tie(a_, b_) = Endpoint::localPairIs();
    out_ = a_->out();
    c_ = Dcbx::configFactory("dcbx");
    for (Key k : keys_) c_->applicationPriorityEntryIs({k, 3});
    for (char const* p : {"Et1", "Et2", "Et3"}) {
      c_->portEnabledIs(p, Dcbx::modeCee);
      c_->portDcbxEnabledIs(p, true);
    }
    ports_.clear();
    for (auto it = c_->portEnabledIterConst(); it; ++it) ports_.push_back(it->key().data());
    c_->ceeETSConfigInfoIs("ets");
    sa_ = attach(c_);
  }
  Ptr<Sa> attach(Ptr<Config> const& c) {
    Ptr<Qoz::Entity::QozNboAttrLogSa> sa = c->qozNboAttrLogSaIs(0, 1, out_, nullptr);
    sa->qozOnInit();
    return static_cast<Sa*>(sa.ptr());
  }
  Ptr<Flow> flowAt(AttributeId start, bool incremental = false) {
    sa_->flowOutMake(start, incremental);
    return sa_->flowOut();
  }
  // "<attr id> <variableSize> <fixedSize> <childRef> | <fields>", every record checked to
  // carry the adapter's own entity id and a zero reserved byte; the output is emptied.
  std::vector<std::string> take() {
    NboAttrLog::In in(out_->data(), out_->size());
    std::vector<std::string> records;
    NboAttrLog::MsgHeader h;
    while (in.nextRecord(h)) {
      EXPECT_EQ(h.entityId, sa_->entityId());
      EXPECT_EQ(h.headerReserved, 0);
      records.push_back(std::to_string(h.attrId) + " " + std::to_string(h.variableSize) + " " +
                        std::to_string(h.fixedSize) + " " + std::to_string(h.childRef) + " | " +
                        hexOf(in, in.remaining()));
    }
    out_->clear();
    return records;
  }
  // The same as short tags: "B272" / "A272" / "E272" for markers, "+273 <name>" and "-273"
  // for the child, "<id> <key>" for a member (the key: "sel/protocolId" or the port).
  Tags tags() {
    NboAttrLog::In in(out_->data(), out_->size());
    Tags t;
    NboAttrLog::MsgHeader h;
    while (in.nextRecord(h)) {
      AttributeId const id = h.attrId;
      if (id == Qoz::transactionMarkerAttrId) {
        AttributeId const of = in.nextI32();
        t.push_back(std::string(1, "BAE"[in.nextU8()]) + std::to_string(of));
      } else if (id == 273) {
        t.push_back("+273 " + std::string(in.nextString().data()));
      } else if (id == -273) {
        t.push_back("-273");
      } else if (id == 272 || id == -272) {
        int32_t const sel = in.nextI32();
        uint16_t const protocol = in.nextU16();
        t.push_back(std::to_string(id) + " " + std::to_string(sel) + "/" +
                    std::to_string(protocol));
      } else {
        t.push_back(std::to_string(id) + " " + std::string(in.nextString().data()));
      }
      in.skip(in.remaining());
    }
    out_->clear();
    return t;
  }
  static std::string tagOf(Key const& k) {
    return std::to_string(static_cast<int>(k.sel())) + "/" + std::to_string(k.protocolId());
  }
  // The whole pass of each collection, in its order.
  Tags pass272() {
    Tags t{"B272"};
    for (Key k : keys_) t.push_back("272 " + tagOf(k));
    t.push_back("E272");
    return t;
  }
  Tags passOf(AttributeId id) {
    Tags t{"B" + std::to_string(id)};
    for (std::string const& p : ports_) t.push_back(std::to_string(id) + " " + p);
    t.push_back("E" + std::to_string(id));
    return t;
  }
  static Tags cat(std::initializer_list<Tags> parts) {
    Tags t;
    for (Tags const& p : parts) t.insert(t.end(), p.begin(), p.end());
    return t;
  }

  // In key order: selector, then protocol number.
  std::vector<Key> const keys_{Key(Dcbx::ether, 0x88cc), Key(Dcbx::ether, 0x8906),
                               Key(Dcbx::tcpSctp, 3260), Key(Dcbx::udp, 4791)};
  std::vector<std::string> ports_;  // in the maps' bucket order
  Ptr<Endpoint> a_, b_;
  OutPtr out_;
  Ptr<Config> c_;
  Ptr<Sa> sa_;
};

// Each change writes one record: the whole record or key and value for a member set, the
// key alone for a removal, the child's name and its adapter's id for a new child, an empty
// body for its removal. Setting what is held writes nothing.
TEST_F(ConfigFlow, TheRecordOfEachChange) {
  take();
  struct Case {
    char const* name;
    std::function<void(Config&)> change;
    std::vector<std::string> records;
  } const cases[] = {
      {"a new record",
       [](Config& c) {
         c.applicationPriorityEntryIs({Key(Dcbx::tcpSctpUdp, 0x1234), 6});
       },
       {"272 1 0 0 | 00000004123400000006"}},
      {"a record of another priority",
       [](Config& c) {
         c.applicationPriorityEntryIs({Key(Dcbx::ether, 0x8906), 7});
       },
       {"272 1 0 0 | 00000001890600000007"}},
      {"a record as it is",
       [](Config& c) {
         c.applicationPriorityEntryIs({Key(Dcbx::ether, 0x8906), 7});
       },
       {}},
      {"a record added and removed",
       [](Config& c) {
         c.applicationPriorityEntryIs({Key(Dcbx::udp, 1), 0});
         c.applicationPriorityEntryDel(Key(Dcbx::udp, 1));
       },
       {"272 1 0 0 | 00000003000100000000", "-272 1 0 0 | 000000030001"}},
      {"a record removed",
       [](Config& c) { c.applicationPriorityEntryDel(Key(Dcbx::tcpSctp, 3260)); },
       {"-272 1 0 0 | 000000020cbc"}},
      {"an absent record removed",
       [](Config& c) { c.applicationPriorityEntryDel(Key(Dcbx::reserved5, 9)); },
       {}},
      {"a new port's mode, disabled",
       [](Config& c) { c.portEnabledIs("Et9", Dcbx::modeDisabled); },
       {"274 1 0 0 | " + hexString("Et9") + "00000000"}},
      {"a port's mode changed",
       [](Config& c) { c.portEnabledIs("Et1", Dcbx::modeIeee); },
       {"274 1 0 0 | " + hexString("Et1") + "00000001"}},
      {"a port's mode as it is", [](Config& c) { c.portEnabledIs("Et2", Dcbx::modeCee); }, {}},
      {"a port's mode removed",
       [](Config& c) { c.portEnabledDel("Et2"); },
       {"-274 1 0 0 | " + hexString("Et2")}},
      {"an absent port's mode removed", [](Config& c) { c.portEnabledDel("Et8"); }, {}},
      {"a port's flag",
       [](Config& c) { c.portDcbxEnabledIs("Et1", false); },
       {"275 1 0 0 | " + hexString("Et1") + "00"}},
      {"a new port's flag",
       [](Config& c) { c.portDcbxEnabledIs("Et7", true); },
       {"275 1 0 0 | " + hexString("Et7") + "01"}},
      {"a port's flag removed",
       [](Config& c) { c.portDcbxEnabledDel("Et3"); },
       {"-275 1 0 0 | " + hexString("Et3")}},
      {"the child kept under its name", [](Config& c) { c.ceeETSConfigInfoIs("ets"); }, {}},
      {"the child removed", [](Config& c) { c.ceeETSConfigInfoDel(); }, {"-273 0 0 0 | "}},
      {"no child removed", [](Config& c) { c.ceeETSConfigInfoDel(); }, {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(*c_);
    EXPECT_EQ(take(), c.records);
  }
  // A child made, and replaced by one of another name: one record each, under the new
  // child's adapter id.
  for (char const* name : {"ets", "etsNext"}) {
    SCOPED_TRACE(name);
    Ptr<CeeETSConfigInfo> child = c_->ceeETSConfigInfoIs(name);
    Ptr<Qoz::Entity::QozNboAttrLogSa> csa = child->qozNboAttrLogSa(out_);
    ASSERT_TRUE(csa);
    EXPECT_EQ(take(), std::vector<std::string>{"273 1 0 151 | " + hexString(name) +
                                               hexId(csa->entityId())});
  }
  EXPECT_FALSE(sa_->flowOut()) << "everything went at once";
}

// A flow owes the attribute it starts at and every later one: a collection's full pass
// (its has-synced bit clear), the child's announcement (its dirty bit set).
TEST_F(ConfigFlow, TheWordAFlowStartsWith) {
  struct Case {
    AttributeId start;
    uint32_t word;
    bool owes;
  } const cases[] = {
      {0, 0x4, true},
      {258, 0x4, true},
      {265, 0x4, true},
      {271, 0x4, true},
      {272, 0x4, true},
      {273, 0x6, true},
      {274, 0x2, true},
      {275, 0xa, true},
      {276, 0x1a, false},
      {-1, 0x1a, false},
      {Qoz::emptyFlowStart, 0x1a, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.start);
    Ptr<Flow> flow(new Flow(out_, sa_, {}, false, c.start));
    EXPECT_EQ(flow->qozDirtyBitSet0().bits(), c.word);
    EXPECT_EQ(flow->hasDirtyAttributes(), c.owes);
  }
}

// A turn answers where the next one resumes: a constant goes to the framework and on at
// the first replicated attribute; each attribute stops there when the output is full, and
// a collection not done keeps the turn at itself.
TEST_F(ConfigFlow, WhereATurnResumes) {
  struct Case {
    char const* name;
    AttributeId start;
    size_t capacity;
    AttributeId call;
    AttributeId resume;
    std::function<Tags(ConfigFlow&)> sent;
  } const cases[] = {
      {"a framework id, no room", 258, 0, 0, 272, [](ConfigFlow&) { return Tags{}; }},
      {"a constant, no room", 260, 0, 260, 272, [](ConfigFlow&) { return Tags{}; }},
      {"the last constant, no room", 271, 0, 271, 272, [](ConfigFlow&) { return Tags{}; }},
      {"a constant, to the end", 260, NboAttrLog::Out::unbounded, 260, 0,
       [](ConfigFlow& t) {
         return cat({t.pass272(), {"+273 ets"}, t.passOf(274), t.passOf(275)});
       }},
      {"the ordered records, full after a record", 272, 1, 272, 272,
       [](ConfigFlow& t) {
         return Tags{"B272", "272 " + tagOf(t.keys_[0])};
       }},
      {"the child, full after it", 273, 1, 273, 274, [](ConfigFlow&) { return Tags{"+273 ets"}; }},
      {"the child, to the end", 273, NboAttrLog::Out::unbounded, 273, 0,
       [](ConfigFlow& t) {
         return cat({{"+273 ets"}, t.passOf(274), t.passOf(275)});
       }},
      {"a map, full after a member", 274, 1, 274, 274,
       [](ConfigFlow& t) {
         return Tags{"B274", "274 " + t.ports_[0]};
       }},
      {"the last map, full after a member", 275, 1, 275, 275,
       [](ConfigFlow& t) {
         return Tags{"B275", "275 " + t.ports_[0]};
       }},
      {"the last map whole", 275, NboAttrLog::Out::unbounded, 275, 0,
       [](ConfigFlow& t) { return t.passOf(275); }},
      {"past the last attribute", 276, NboAttrLog::Out::unbounded, 276, 0,
       [](ConfigFlow&) { return Tags{}; }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Ptr<Flow> flow = flowAt(c.start);
    out_->capacityIs(c.capacity);
    EXPECT_EQ(sa_->handleAttrFlowOut(c.call), c.resume);
    EXPECT_EQ(tags(), c.sent(*this));
  }
}

// The last map's pass goes on where it stopped, turn after turn, and ends the flow.
TEST_F(ConfigFlow, TheLastMapsPassResumesAtItsBookmark) {
  Ptr<Flow> flow = flowAt(275);
  out_->capacityIs(1);
  Tags sent;
  AttributeId at = 275;
  for (int turn = 0; turn < 10 && at; ++turn) {
    at = sa_->handleAttrFlowOut(at);
    Tags const t = tags();
    sent.insert(sent.end(), t.begin(), t.end());
  }
  EXPECT_EQ(at, 0);
  EXPECT_EQ(sent, passOf(275));
  EXPECT_FALSE(flow->hasDirtyAttributes());
}

// A pass that stops because the output is full (in a turn) resumes at the next member; one
// stopped by a blocked flow resumes at the member it was on, which is sent again. Both
// ordered (the key order) and hashed (the bucket order).
TEST_F(ConfigFlow, ABookmarkAfterAFullOutputAndAfterABlockedFlow) {
  struct Case {
    char const* name;
    AttributeId id;
    bool blocked;
  } const cases[] = {
      {"records, output full", 272, false}, {"records, flow blocked", 272, true},
      {"modes, output full", 274, false},   {"modes, flow blocked", 274, true},
      {"flags, output full", 275, false},   {"flags, flow blocked", 275, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    take();
    Ptr<Flow> flow = flowAt(c.id);
    flow->attrIdIs(c.id);
    auto serialize = [&] {
      if (c.id == 272) return sa_->qozHandleApplicationPriorityEntrySerializeColl();
      if (c.id == 274) return sa_->qozHandlePortEnabledSerializeColl();
      return sa_->qozHandlePortDcbxEnabledSerializeColl();
    };
    auto member = [&](size_t i) {
      return std::to_string(c.id) + " " + (c.id == 272 ? tagOf(keys_[i]) : ports_[i]);
    };
    if (c.blocked) {
      flow->qozDataBitsIs(flow->dataBits() | NboAttrLog::FlowOut::flowBlocked);
      EXPECT_FALSE(serialize());
    } else {
      out_->capacityIs(1);
      EXPECT_EQ(sa_->handleAttrFlowOut(c.id), c.id);
    }
    EXPECT_EQ(tags(), (Tags{"B" + std::to_string(c.id), member(0)}));
    ASSERT_TRUE(flow->hasBookmark());
    EXPECT_EQ(flow->bookmarkAttrId(), c.id);
    size_t const next = c.blocked ? 0 : 1;
    if (c.id == 272) {
      EXPECT_EQ(*static_cast<Key const*>(flow->bookmark()), keys_[next]);
    } else {
      EXPECT_EQ(*static_cast<Qoz::String8 const*>(flow->bookmark()), Qoz::String8(ports_[next]));
    }
    // The next call resumes there, without a second begin marker.
    flow->qozDataBitsIs(flow->dataBits() & ~NboAttrLog::FlowOut::flowBlocked);
    out_->capacityIs(NboAttrLog::Out::unbounded);
    EXPECT_TRUE(serialize());
    Tags rest;
    size_t const members = c.id == 272 ? keys_.size() : ports_.size();
    for (size_t i = next; i < members; ++i) rest.push_back(member(i));
    rest.push_back("E" + std::to_string(c.id));
    EXPECT_EQ(tags(), rest);
    EXPECT_FALSE(flow->hasBookmark());
    EXPECT_TRUE(flow->qozDirtyBitSet0().bits() & (c.id == 272 ? 0x2 : c.id == 274 ? 0x8 : 0x10));
  }
}

// A pass stopped after the greatest key sends its end marker in the same turn, and is done
// only once no dirty key is left; a bookmarked key that left resumes at the next greater
// one, and its removal is replayed carrying the key alone.
TEST_F(ConfigFlow, TheOrderedPassAtItsEndAndAfterItsBookmarkLeft) {
  take();
  Ptr<Flow> flow = flowAt(272);
  flow->qozDirtyBitSet0().qozIsCeeETSConfigInfoDirtyIs(false);
  flow->qozDirtyBitSet0().qozPortEnabledHasSyncedIs(true);
  flow->qozDirtyBitSet0().qozPortDcbxEnabledHasSyncedIs(true);
  out_->capacityIs(1);
  EXPECT_EQ(sa_->handleAttrFlowOut(272), 272);
  EXPECT_EQ(tags(), (Tags{"B272", "272 " + tagOf(keys_[0])}));
  // The bookmarked member goes while the output is full: its removal waits as a dirty key.
  b_->windowIs(0);
  out_->capacityIs(0);
  c_->applicationPriorityEntryDel(keys_[1]);
  EXPECT_TRUE(flow->qozIsApplicationPriorityEntryDirty(keys_[1]));
  EXPECT_EQ(tags(), Tags{});
  out_->capacityIs(1);
  EXPECT_EQ(sa_->handleAttrFlowOut(272), 272);
  EXPECT_EQ(tags(), Tags{"272 " + tagOf(keys_[2])});
  // The last member: the end marker in the same turn, not done while a key is dirty.
  EXPECT_EQ(sa_->handleAttrFlowOut(272), 272);
  EXPECT_EQ(tags(), (Tags{"272 " + tagOf(keys_[3]), "E272"}));
  EXPECT_TRUE(flow->qozDirtyBitSet0().test(0x2));
  out_->capacityIs(NboAttrLog::Out::unbounded);
  EXPECT_EQ(sa_->handleAttrFlowOut(272), 0);
  EXPECT_EQ(take(), std::vector<std::string>{"-272 1 0 0 | 000000018906"});
  EXPECT_FALSE(flow->hasDirtyAttributes());
}

// An empty collection on a new flow is a begin marker and an end marker; with
// incrementalOnly each collection gets its end marker alone, then its dirty keys.
TEST_F(ConfigFlow, AnEmptyPassAndAnIncrementalFlow) {
  Ptr<Config> empty = Dcbx::configFactory("empty");
  Ptr<Sa> esa = attach(empty);
  take();
  esa->flowOutMake(272);
  sa_ = esa;
  EXPECT_EQ(esa->handleAttrFlowOut(272), 0);
  EXPECT_EQ(tags(), (Tags{"B272", "E272", "-273", "B274", "E274", "B275", "E275"}));

  SetUp();
  c_->applicationPriorityEntryIs({Key(Dcbx::udp, 53), 2});
  c_->portEnabledIs("Et1", Dcbx::modeIeee);
  take();
  Ptr<Flow> flow = flowAt(272, true);
  flow->qozIsApplicationPriorityEntryDirtyIs(Key(Dcbx::udp, 53), true);
  flow->qozIsPortEnabledDirtyIs("Et1", true);
  EXPECT_EQ(sa_->handleAttrFlowOut(272), 0);
  EXPECT_EQ(tags(), (Tags{"E272", "272 3/53", "+273 ets", "E274", "274 Et1", "E275"}));
  EXPECT_FALSE(flow->hasDirtyAttributes());
}

// The child's announcement waits when its adapter can get no entity id yet: the flow is
// made first and blocked, the turn stops at the child, and the next one announces it.
TEST_F(ConfigFlow, AChildWithoutAnIdBlocksTheFlowAtItself) {
  take();
  a_->demuxer()->idLimitIs(static_cast<uint32_t>(a_->demuxer()->adapters()));
  c_->ceeETSConfigInfoIs("etsNext");
  EXPECT_EQ(tags(), Tags{});
  Ptr<Flow> flow = sa_->flowOut();
  ASSERT_TRUE(flow);
  EXPECT_TRUE(flow->blocked());
  EXPECT_TRUE(flow->qozDirtyBitSet0().test(0x4));
  EXPECT_EQ(sa_->handleAttrFlowOut(273), 273);
  EXPECT_TRUE(flow->blocked());
  a_->demuxer()->idLimitIs(1000);
  EXPECT_EQ(sa_->handleAttrFlowOut(273), 0);
  EXPECT_EQ(tags(), Tags{"+273 etsNext"});
  EXPECT_FALSE(flow->qozDirtyBitSet0().test(0x4));
  EXPECT_FALSE(flow->hasDirtyAttributes());
}

// Without a flow a turn has nothing of the entity's own to send: it answers 0 at every id,
// writes nothing and makes no flow.
TEST_F(ConfigFlow, ATurnWithoutAFlowRunsOnlyTheFrameworksPart) {
  take();
  ASSERT_FALSE(sa_->flowOut());
  for (AttributeId id : {0, 258, 265, 271, 272, 273, 274, 275, 276}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(sa_->handleAttrFlowOut(id), 0);
    EXPECT_EQ(tags(), Tags{});
    EXPECT_FALSE(sa_->flowOut());
  }
}

// The records' writer called outside a flow sends nothing and is done: their members go
// whole only in a flow's pass, between its markers, so that the peer can sweep what the
// pass did not bring.
TEST_F(ConfigFlow, TheRecordsWriterWithoutAFlowSendsNothing) {
  take();
  ASSERT_FALSE(sa_->flowOut());
  EXPECT_TRUE(sa_->qozHandleApplicationPriorityEntrySerializeColl());
  EXPECT_EQ(tags(), Tags{});
  EXPECT_FALSE(sa_->flowOut());
}

// A collection whose writer stops before it is done keeps the turn at itself, whatever room
// the output has: here the peer's own pass over the records is coming in, so the writer
// sends nothing of them. Going on would let the next collection's pass, stopping with the
// output full, take the flow's one bookmark and abandon this one's.
TEST_F(ConfigFlow, ACollectionNotDoneKeepsTheTurnAndItsBookmark) {
  take();
  Ptr<Flow> flow = flowAt(272);
  flow->qozDirtyBitSet0().qozIsCeeETSConfigInfoDirtyIs(false);
  out_->capacityIs(1);
  EXPECT_EQ(sa_->handleAttrFlowOut(272), 272);
  EXPECT_EQ(tags(), (Tags{"B272", "272 " + tagOf(keys_[0])}));
  ASSERT_EQ(flow->bookmarkAttrId(), 272);

  // The peer's pass over 272 arrives meanwhile.
  Qoz::NboAttrLog::Demuxer* d = a_->demuxer();
  Ptr<NboAttrLog::FlowIn> in = d->flowInIs(sa_->entityId());
  in->aidIs(272);
  in->handlingTransactionIs(true);
  // Room for the next collection's begin marker and one member, no more.
  OutPtr scratch(new NboAttrLog::Out);
  Qoz::RecordWriter marker(scratch, {sa_->entityId(), Qoz::transactionMarkerAttrId, 0, 5, 0, 0});
  scratch << 274 << static_cast<unsigned char>(StreamAdapter::transactionBegin);
  marker.end();
  Qoz::RecordWriter member(scratch, {sa_->entityId(), 274, 1, 0, 0, 0});
  scratch << Qoz::String8(ports_[0]) << static_cast<int>(Dcbx::modeCee);
  member.end();
  out_->capacityIs(scratch->size());
  EXPECT_EQ(sa_->handleAttrFlowOut(272), 272);
  EXPECT_EQ(tags(), Tags{});
  ASSERT_EQ(flow->bookmarkAttrId(), 272);
  EXPECT_EQ(*static_cast<Key const*>(flow->bookmark()), keys_[1]);
  EXPECT_TRUE(flow->pendingAborts().empty());

  // Once it is over, the pass goes on at its bookmark, without a second begin marker.
  d->flowInDel(sa_->entityId());
  out_->capacityIs(NboAttrLog::Out::unbounded);
  EXPECT_EQ(sa_->handleAttrFlowOut(272), 0);
  Tags rest;
  for (size_t i = 1; i < keys_.size(); ++i) rest.push_back("272 " + tagOf(keys_[i]));
  EXPECT_EQ(tags(), cat({rest, {"E272"}, passOf(274), passOf(275)}));
}

// Every constant (and every framework id) goes to the framework's part of the turn, which
// has nothing to send; the turn goes on at the ordered records, or stops there when the
// output is full.
TEST_F(ConfigFlow, EveryConstantGoesToTheFrameworkThenOnAtTheRecords) {
  for (AttributeId id = 0; id <= 271; id = id ? id + 1 : 258) {
    SCOPED_TRACE(id);
    SetUp();
    take();
    Ptr<Flow> flow = flowAt(id);
    out_->capacityIs(0);
    EXPECT_EQ(sa_->handleAttrFlowOut(id), 272);
    EXPECT_EQ(tags(), Tags{});
    out_->capacityIs(NboAttrLog::Out::unbounded);
    EXPECT_EQ(sa_->handleAttrFlowOut(id), 0);
    EXPECT_EQ(tags(), cat({pass272(), {"+273 ets"}, passOf(274), passOf(275)}));
  }
}

// The framework's notification of one attribute runs that attribute's writer: a member's
// own state, the child's announcement; the child's removal id, a constant and an unknown id
// write nothing.
TEST_F(ConfigFlow, ANotificationByIdRunsThatAttributesWriter) {
  take();
  Key present = keys_[2], absent(Dcbx::reserved6, 6);
  Qoz::String8 port(ports_[0]), none("Et9");
  struct Case {
    AttributeId id;
    void* key;
    Tags sent;
  } const cases[] = {
      {272, &present, {"272 " + tagOf(present)}},
      {-272, &absent, {"-272 6/6"}},
      {273, nullptr, {"+273 ets"}},
      {-273, nullptr, {}},
      {274, &port, {"274 " + ports_[0]}},
      {-274, &none, {"-274 Et9"}},
      {275, &none, {"-275 Et9"}},
      {-275, &port, {"275 " + ports_[0]}},
      {260, nullptr, {}},
      {300, nullptr, {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.id);
    sa_->doNotification(c.id, c.key);
    EXPECT_EQ(tags(), c.sent);
  }
}

// The single-child writer reads the child through the accessor only when it uses it: to
// announce it, not when the change waits on the flow or a gate stops the writer.
TEST_F(ConfigFlow, TheChildIsReadOnlyWhereItIsUsed) {
  struct Case {
    char const* name;
    std::function<void(ConfigFlow&)> setUp;
    uint32_t reads;
    size_t records;
  } const cases[] = {
      {"announced at once", [](ConfigFlow&) {}, 1, 1},
      {"left to the flow",
       [](ConfigFlow& t) {
         t.b_->windowIs(0);
         t.out_->capacityIs(0);
       },
       0, 0},
      {"stale", [](ConfigFlow& t) { t.sa_->flagsIs(t.sa_->flags() | StreamAdapter::staleMark); }, 0,
       0},
      {"output suppressed",
       [](ConfigFlow& t) { t.sa_->flagsIs(t.sa_->flags() | StreamAdapter::outputSuppressed); }, 0,
       0},
      {"muted",
       [](ConfigFlow& t) { t.sa_->flagsIs(t.sa_->flags() | StreamAdapter::notificationsMuted); }, 0,
       0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    take();
    c.setUp(*this);
    uint32_t const reads = c_->qozReadCount();
    sa_->onCeeETSConfigInfo();
    EXPECT_EQ(c_->qozReadCount() - reads, c.reads);
    EXPECT_EQ(take().size(), c.records);
  }
}

// A child announced through the descriptor takes the parent adapter's own bits (a weak
// adapter, a read-only one), never the framework's, bit 0x400, nor the parent's passing
// states.
TEST_F(ConfigFlow, TheDescriptorsChildAdapterTakesTheParentsBits) {
  Ptr<Config> c = Dcbx::configFactory("bits");
  Ptr<CeeETSConfigInfo> child = c->ceeETSConfigInfoIs("ets");
  StreamAdapter::BitSet const bits = StreamAdapter::weakAdapter | StreamAdapter::readOnlyAdapter |
                                     0x400 | StreamAdapter::staleMark;
  Ptr<Qoz::Entity::QozNboAttrLogSa> psa = c->qozNboAttrLogSaIs(bits, 1, out_, nullptr);
  psa->qozOnInit();
  psa->convertedToWritable(true);
  Qoz::QozType const* type = Config::_fwkType();
  Ptr<Qoz::Entity::QozNboAttrLogSa> csa =
      type->childAttrLogIs(type->attr(Qoz::Name("ceeETSConfigInfo")), child, out_);
  ASSERT_TRUE(csa);
  EXPECT_EQ(child->qozNboAttrLogSa(out_).ptr(), csa.ptr());
  EXPECT_TRUE(csa->flags() & StreamAdapter::weakAdapter);
  EXPECT_TRUE(csa->flags() & StreamAdapter::readOnlyAdapter);
  EXPECT_FALSE(csa->flags() & 0x400);
  EXPECT_FALSE(csa->flags() & StreamAdapter::staleMark);
}

}  // namespace
