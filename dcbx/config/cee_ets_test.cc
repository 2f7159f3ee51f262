// Dcbx::CeeETSConfigInfo: its mutators with their counts and notifications, its reflection,
// and its attribute log -- the records of each change, flows that pause in and finish their
// last map, and a replica that applies, sweeps and echoes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Dcbx.h"
#include "tests/error_of.h"
#include "tests/generic_recorder.h"
#include "tests/listen.h"
#include "tests/local_pair.h"
#include "tests/records_in.h"
#include "tests/refused_op.h"
#include "tests/root_type.h"

namespace {

using Dcbx::CeeETSConfigInfo;
using Op = Qoz::GenericIf::AttributeOp;
using Qoz::AttributeId;
using Qoz::GenericIf;
using Qoz::NboAttrLog;
using Qoz::Ptr;
using Qoz::StreamAdapter;
using OutPtr = Ptr<NboAttrLog::Out>;
using Sa = CeeETSConfigInfo::QozNboAttrLogSa;
using Flow = Sa::FlowOut;

using dcbstate::testing::errorOf;
using dcbstate::testing::expectRefused;
using dcbstate::testing::listen;
using dcbstate::testing::recordsIn;
using dcbstate::testing::RefusedOp;

// Keeps every callback as text, in arrival order, so a test can compare a whole sequence at once.
// A failure reported back to the listener goes to its own list, by attribute id, and leaves the
// sequence alone.
class Events : public CeeETSConfigInfo::Notifiee {
 public:
  std::vector<std::string> seen;
  std::vector<AttributeId> exceptions;
  // When set, the bandwidth callback throws after it has recorded its key, so the entry is in the
  // list even though the call failed.
  bool throwOnBandwidth = false;
  void onEnable() override { seen.push_back("enable"); }
  void onCosToTrafficClass(unsigned char k) override {
    seen.push_back("cos(" + std::to_string(k) + ")");
  }
  void onTrafficClassBandwidth(unsigned char k) override {
    seen.push_back("bw(" + std::to_string(k) + ")");
    if (throwOnBandwidth) throw Qoz::RangeException("refused");
  }
  void onNotificationException(AttributeId id) override { exceptions.push_back(id); }
};

// Copies into an ordered map so that comparisons do not depend on the order the iterator walks in.
// Keys and values widen to int, which also makes a failed expectation print numbers rather than
// characters.
std::map<int, int> cosOf(CeeETSConfigInfo const& e) {
  std::map<int, int> m;
  for (auto it = e.cosToTrafficClassIterConst(); it; ++it) m[it->key()] = it->value();
  return m;
}
std::map<int, int> bandwidthOf(CeeETSConfigInfo const& e) {
  std::map<int, int> m;
  for (auto it = e.trafficClassBandwidthIterConst(); it; ++it) m[it->key()] = it->value();
  return m;
}

Ptr<GenericIf> u8(unsigned char v) {
  return Qoz::GenericIfBuiltin<unsigned char>::GenericIfBuiltinIs(v, false);
}

// ---- the entity

TEST(CeeETSConfigInfo, MutatorsCountAndNotifyOnlyOnAChange) {
  Ptr<CeeETSConfigInfo> e = Dcbx::ceeETSConfigInfoFactory("ets");
  EXPECT_EQ(e->name().str(), "ets");
  EXPECT_FALSE(e->parent());
  auto events = listen<Events>(e);
  // The steps share one entity and build on each other, so their order matters: "same value"
  // changes nothing because "insert" already stored 5 under key 3, and "remove" gets 255 back
  // because an earlier step stored it.
  struct Step {
    char const* what;
    // Setters are wrapped in a comma expression ending in 0u, so that setters and removals fit one
    // signature and one comparison.
    std::function<unsigned()> run;  // the removed value, where there is one
    unsigned result;
    uint32_t writes;  // added to the write count
    std::vector<std::string> seen;
  } const steps[] = {
      {"enable as it is", [&] { return e->enableIs(false), 0u; }, 0, 0, {}},
      {"enable", [&] { return e->enableIs(true), 0u; }, 0, 1, {"enable"}},
      {"insert", [&] { return e->cosToTrafficClassIs(3, 5), 0u; }, 0, 1, {"cos(3)"}},
      {"same value", [&] { return e->cosToTrafficClassIs(3, 5), 0u; }, 0, 0, {}},
      {"new value", [&] { return e->cosToTrafficClassIs(3, 6), 0u; }, 0, 1, {"cos(3)"}},
      {"remove absent", [&] { return unsigned{e->cosToTrafficClassDel(9)}; }, 0, 0, {}},
      {"largest key and value",
       [&] { return e->trafficClassBandwidthIs(255, 255), 0u; },
       0,
       1,
       {"bw(255)"}},
      {"zero", [&] { return e->trafficClassBandwidthIs(0, 0), 0u; }, 0, 1, {"bw(0)"}},
      // Bandwidths add up to no total: 255 + 200 is kept.
      {"over any total", [&] { return e->trafficClassBandwidthIs(1, 200), 0u; }, 0, 1, {"bw(1)"}},
      {"remove", [&] { return unsigned{e->trafficClassBandwidthDel(255)}; }, 255, 1, {"bw(255)"}},
  };
  for (auto const& s : steps) {
    SCOPED_TRACE(s.what);
    events->seen.clear();
    // Counts are compared as differences, since the counter runs on from step to step.
    uint32_t const writes = e->qozWriteCount();
    EXPECT_EQ(s.run(), s.result);
    EXPECT_EQ(e->qozWriteCount() - writes, s.writes);
    EXPECT_EQ(events->seen, s.seen);
  }
  // Zero is a stored value, not a removal: key 0 with bandwidth 0 is still a member here, while
  // key 255 is gone.
  EXPECT_EQ(cosOf(*e), (std::map<int, int>{{3, 6}}));
  EXPECT_EQ(bandwidthOf(*e), (std::map<int, int>{{0, 0}, {1, 200}}));
  // An absent key reads 0 and still counts a read.
  uint32_t const reads = e->qozReadCount();
  EXPECT_EQ(e->trafficClassBandwidth(7), 0);
  EXPECT_EQ(e->cosToTrafficClass(3), 6);
  EXPECT_EQ(e->qozReadCount() - reads, 2u);
}

// Clearing a map counts and notifies per member, not per call. The bandwidth member under key 4
// stays through it, so that both maps still hold something when the entity is let go at the end.
TEST(CeeETSConfigInfo, RemoveAllRemovesEachMemberAndTheDestructorTellsNobody) {
  Ptr<CeeETSConfigInfo> e = Dcbx::ceeETSConfigInfoFactory("ets");
  for (unsigned char k : {1, 2, 3}) e->cosToTrafficClassIs(k, k);
  e->trafficClassBandwidthIs(4, 40);
  // Attached after the inserts, so what it hears comes from the removals.
  auto events = listen<Events>(e);
  uint32_t const writes = e->qozWriteCount();
  e->cosToTrafficClassDelAll();
  EXPECT_EQ(e->qozWriteCount() - writes, 3u);
  // The order in which the members go is not part of what is tested, so the list is sorted before
  // the comparison.
  std::sort(events->seen.begin(), events->seen.end());
  EXPECT_EQ(events->seen, (std::vector<std::string>{"cos(1)", "cos(2)", "cos(3)"}));
  events->seen.clear();
  // Clearing an empty map is a silent no-op.
  e->cosToTrafficClassDelAll();
  EXPECT_TRUE(events->seen.empty());
  EXPECT_EQ(e->cosToTrafficClassMembers(), 0u);
  for (unsigned char k : {5, 6}) e->cosToTrafficClassIs(k, k);
  // Drops the two insert notifications; otherwise the emptiness check after the entity goes would
  // fail on them.
  events->seen.clear();
  e = nullptr;  // members in both maps go silently
  EXPECT_TRUE(events->seen.empty());
}

// One listener's exception neither undoes the change nor stops delivery: the value stays 10, the
// second listener hears it, and the first is told which attribute its failure belonged to.
TEST(CeeETSConfigInfo, AThrowingReactorIsToldAndTheOthersStillHear) {
  Ptr<CeeETSConfigInfo> e = Dcbx::ceeETSConfigInfoFactory("ets");
  auto first = listen<Events>(e);
  auto second = listen<Events>(e);
  first->throwOnBandwidth = true;
  e->trafficClassBandwidthIs(2, 10);
  EXPECT_EQ(first->exceptions, std::vector<AttributeId>{260});
  EXPECT_EQ(second->seen, std::vector<std::string>{"bw(2)"});
  EXPECT_EQ(e->trafficClassBandwidth(2), 10);
  // These three ids appear bare in the rest of the tests: 258 is the flag, 259 the first map, 260
  // the second. A negated map id in the log stands for a removal.
  EXPECT_EQ(e->attributeString(258).str(), "enable");
  EXPECT_EQ(e->attributeString(259).str(), "cosToTrafficClass");
  EXPECT_EQ(e->attributeString(260).str(), "trafficClassBandwidth");
}

// The second half passes a null output where the log fixture passes its connection's output; the
// adapter is refused with an exception instead of being made.
TEST(CeeETSConfigInfo, DescriptorMakesRootsByNameAndFromTheCreationRecord) {
  dcbstate::testing::expectMakesRootsByName<CeeETSConfigInfo>("CeeETSConfigInfo");
  EXPECT_EQ(errorOf([] {
              Dcbx::ceeETSConfigInfoFactory("x")->qozNboAttrLogSaIs(0, 1, nullptr, nullptr);
            }),
            "null ValidPtr");
}

// ---- reflection

TEST(CeeETSReflection, OperationsOfEachAttribute) {
  Ptr<CeeETSConfigInfo> e = Dcbx::ceeETSConfigInfoFactory("ets");
  e->cosToTrafficClassIs(1, 2);
  // Two handles on the same entity, one writable and one const, so a difference in their answers
  // comes from the handle and not from the state.
  Ptr<GenericIf> w = Qoz::GenericIfEntity::genericIfOf(e, false);
  Ptr<GenericIf> c = Qoz::GenericIfEntity::genericIfOf(e, true);
  auto bool_ = [](bool v) { return Qoz::GenericIfBuiltin<bool>::GenericIfBuiltinIs(v, false); };
  uint32_t reads = e->qozReadCount();
  // Getting an absent key answers 0 and counts as a read. The two existence checks after it leave
  // the count where it was, which is why the same difference of 1 is expected again.
  EXPECT_EQ(w->attributeOp({259, Op::opGet}, u8(4), nullptr)->strRep().str(), "0");
  EXPECT_EQ(e->qozReadCount() - reads, 1u);
  EXPECT_EQ(w->attributeOp({259, Op::opExists}, u8(4), nullptr)->strRep().str(), "False");
  EXPECT_EQ(w->attributeOp({259, Op::opExists}, u8(1), nullptr)->strRep().str(), "True");
  EXPECT_EQ(e->qozReadCount() - reads, 1u);
  EXPECT_EQ(w->attributeOp({259, Op::opCount}, nullptr, nullptr)->strRep().str(), "1");
  // A removal answers the value it removed, or 0 where the key was absent; a set answers null. Key
  // 9 therefore gives 0 first, then 90 once it has been set.
  EXPECT_EQ(w->attributeOp({260, Op::opDel}, u8(9), nullptr)->strRep().str(), "0");
  EXPECT_EQ(w->attributeOp({260, Op::opSet}, u8(9), u8(90)), nullptr);
  EXPECT_EQ(e->trafficClassBandwidth(9), 90);
  EXPECT_EQ(w->attributeOp({260, Op::opDel}, u8(9), nullptr)->strRep().str(), "90");
  EXPECT_EQ(w->attributeOp({258, Op::opSet}, nullptr, bool_(true)), nullptr);
  EXPECT_TRUE(e->enable());
  EXPECT_TRUE(c->attributeOp({258, Op::opGet}, nullptr, nullptr)->isConst());
  // The rows also fix the order of the checks. With both index and value missing, the index is the
  // one named; a const handle refuses a change before it looks at the attribute, so even the id
  // 999 gets the const message.
  RefusedOp const cases[] = {
      {w.ptr(), {259, Op::opSet}, u8(1), nullptr, "bad or missing cosToTrafficClass"},
      {w.ptr(), {259, Op::opSet}, nullptr, nullptr, "bad or missing qoz_index"},
      {w.ptr(), {260, Op::opGet}, nullptr, nullptr, "bad or missing qoz_index"},
      {c.ptr(), {259, Op::opSet}, u8(1), u8(1), "attempting to modify a const instance"},
      {c.ptr(), {999, Op::opDel}, nullptr, nullptr, "attempting to modify a const instance"},
      {w.ptr(), {258, Op::opGet}, u8(1), nullptr, "enable takes no index"},
      {w.ptr(), {258, Op::opCount}, nullptr, nullptr, "operation 1 not supported by enable"},
      {w.ptr(), {258, Op::opSet}, nullptr, nullptr, "bad or missing enable"},
  };
  expectRefused(cases);
  // None of the refused operations left a trace: the map still holds its one original member.
  EXPECT_EQ(cosOf(*e), (std::map<int, int>{{1, 2}}));
}

TEST(CeeETSReflection, AnIteratorSurvivesTheRemovalOfItsMember) {
  Ptr<CeeETSConfigInfo> e = Dcbx::ceeETSConfigInfoFactory("ets");
  // Ten times the key reaches 70 at most, well within an unsigned char.
  for (unsigned char k = 0; k < 8; ++k) e->trafficClassBandwidthIs(k, 10 * k);
  Ptr<GenericIf> w = Qoz::GenericIfEntity::genericIfOf(e, false);
  auto& we = static_cast<Qoz::GenericIfEntity&>(*w);
  std::vector<std::string> keys;
  auto it = we.attributeIteratorConst(260);
  keys.push_back(it.key()->strRep().str());
  // Removes the member the iterator is standing on, behind its back, through the entity itself.
  e->trafficClassBandwidthDel(static_cast<unsigned char>(std::stoi(keys.back())));
  for (++it; it.nonNull(); ++it) keys.push_back(it.key()->strRep().str());
  // One key read before its removal plus the seven still in the map. An iterator that lost its
  // place and ended early would give fewer.
  EXPECT_EQ(keys.size(), 8u);
  // Asking for an iterator at an absent key gives a null one, not the nearest member.
  EXPECT_FALSE(we.attributeIteratorKeyConst(260, u8(200)).nonNull());
}

TEST(CeeETSReflection, ListConstructorTakesTheNameAlone) {
  auto name = Qoz::GenericIfBuiltin<Qoz::Name>::GenericIfBuiltinIs(Qoz::Name("made"), false);
  // Builds an entity through its type descriptor from a list of arguments. An empty list lacks the
  // name and a second item is one too many; both are refused with an exception.
  auto construct = [](std::vector<Ptr<GenericIf const>> items) {
    Ptr<GenericIf> args = GenericIf::List_::List_Is(std::move(items));
    return CeeETSConfigInfo::_fwkType()->genericIf(static_cast<GenericIf const*>(args.ptr()), true);
  };
  Ptr<GenericIf> made = construct({name});
  EXPECT_FALSE(made->isConst());
  EXPECT_EQ(made->strRep().str(), "CeeETSConfigInfo('made')");
  EXPECT_EQ(errorOf([&] { construct({}); }), "bad or missing name");
  EXPECT_EQ(errorOf([&] { construct({name, u8(1)}); }), "too many arguments for CeeETSConfigInfo");
}

// Binds the shared notification fixture to this entity and its factory; e_, w_, log_ and replay()
// come from there. A log entry is the attribute id, followed by the key where one is known.
class CeeETSNotify : public dcbstate::testing::GenericNotifyTest<CeeETSConfigInfo,
                                                                 &Dcbx::ceeETSConfigInfoFactory> {};

TEST_F(CeeETSNotify, ChangesAndTheirDeferredReplay) {
  e_->enableIs(true);
  e_->cosToTrafficClassIs(4, 1);
  e_->trafficClassBandwidthDel(9);  // nothing removed: no notification
  EXPECT_EQ(log_, (std::vector<std::string>{"258", "259 4"}));

  // From here on changes are held back until replay() collects them. Three changed keys collapse
  // into one entry without a key, so a listener then has to look at the whole map.
  Qoz::NotificationDeferral::deferIs(true);
  for (unsigned char k : {1, 2, 3}) e_->cosToTrafficClassIs(k, k);
  EXPECT_EQ(replay(), std::vector<std::string>{"259"});  // several: keyless
  e_->trafficClassBandwidthIs(7, 1);
  EXPECT_EQ(replay(), std::vector<std::string>{"260 7"});  // exactly one: its key
  // Replay-all: every attribute, a map only when it has a pending change.
  e_->trafficClassBandwidthIs(8, 1);
  // The flag was set to true at the start, so this is a real change and not a repeat.
  e_->enableIs(false);
  EXPECT_EQ(replay(), (std::vector<std::string>{"258", "260 8"}));
  // Keyless replay-all: both maps keyless, whatever their counts.
  Qoz::NotificationDeferral::replayIs(*w_, Qoz::GenericIfEntity::replayAllKeyless);
  EXPECT_EQ(replay(), (std::vector<std::string>{"258", "259", "260"}));
}

// ---- the attribute log: sending

class CeeETSLog : public ::testing::Test {
 protected:
  // The adapter is attached to the entity directly rather than by a mount, so its init step is run
  // by hand. Nothing is pumped to the peer: records stay in out_ until a test reads them.
  void SetUp() override {
    std::tie(a_, b_) = Qoz::Connection::Endpoint::localPairIs();
    out_ = a_->out();
    e_ = Dcbx::ceeETSConfigInfoFactory("ets");
    Ptr<Qoz::Entity::QozNboAttrLogSa> sa = e_->qozNboAttrLogSaIs(0, 1, out_, nullptr);
    sa->qozOnInit();
    // The base pointer returned above hides the flow calls of this entity's own adapter, which the
    // tests need.
    sa_ = static_cast<Sa*>(sa.ptr());
  }
  // Makes the adapter's flow begin at the given attribute; what comes before it is not owed.
  Ptr<Flow> flow(AttributeId start) {
    sa_->flowOutMake(start);
    return sa_->flowOut();
  }

  Ptr<Qoz::Connection::Endpoint> a_, b_;
  OutPtr out_;
  Ptr<CeeETSConfigInfo> e_;
  Ptr<Sa> sa_;
};

// A record reads as id, variable size, fixed size, then the body in hex. Setting key 7 to 255
// gives two bytes, 07ff; removing it negates the id and sends the key alone, 07.
TEST_F(CeeETSLog, EachChangeIsOneRecord) {
  uint32_t const reads = e_->qozReadCount();
  e_->enableIs(true);
  EXPECT_EQ(e_->qozReadCount() - reads, 1u);  // the writer reads through the accessor
  e_->cosToTrafficClassIs(2, 1);
  e_->cosToTrafficClassDel(2);
  e_->trafficClassBandwidthIs(7, 255);
  e_->trafficClassBandwidthDel(7);
  EXPECT_EQ(recordsIn(out_),
            (std::vector<std::string>{"258 0 1 | 01", "259 0 2 | 0201", "-259 0 1 | 02",
                                      "260 0 2 | 07ff", "-260 0 1 | 07"}));
}

TEST_F(CeeETSLog, ADeferredChangeGoesToAFlowMadeForIt) {
  out_->flowOnDemandIs(true);
  // With no room left, the change below cannot be written at once and has to wait in a flow.
  out_->capacityIs(0);
  EXPECT_FALSE(sa_->flowOut());
  e_->cosToTrafficClassIs(5, 1);
  Ptr<Flow> f = sa_->flowOut();
  ASSERT_TRUE(f);
  // The flow owes no full pass, just the one key marked dirty.
  EXPECT_EQ(f->start(), Qoz::emptyFlowStart);
  EXPECT_EQ(f->attrId(), 259);
  EXPECT_TRUE(f->qozIsCosToTrafficClassDirty(5));
  // A dirty key stands for "send its present state", not for the change that marked it. The insert
  // is therefore never sent, and the peer gets a single removal.
  e_->cosToTrafficClassDel(5);  // gone before the flow runs: sent as its removal
  out_->capacityIs(64 * 1024);
  EXPECT_EQ(sa_->handleAttrFlowOut(259), 0);
  EXPECT_EQ(recordsIn(out_), std::vector<std::string>{"-259 0 1 | 05"});
}

TEST_F(CeeETSLog, FlowStartWordsAndTurns) {
  struct Case {
    AttributeId start;
    uint32_t word;
  } const words[] = {{258, 0x2}, {259, 0x0}, {260, 0x4}, {Qoz::emptyFlowStart, 0xc}};
  // A set bit means opposite things here. 0x2 marks the flag as still to send, while 0x4 and 0x8
  // mark the first and second map as already synced. Starting at 258 owes everything: flag bit
  // set, map bits clear, 0x2. Starting at 260 skips the flag and the first map, 0x4. An empty
  // start owes nothing, 0xc.
  for (auto const& c : words) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(Ptr<Flow>(new Flow(out_, sa_, {}, false, c.start))->qozDirtyBitSet0().bits(), c.word);
  }
  e_->cosToTrafficClassIs(1, 1);
  e_->trafficClassBandwidthIs(1, 1);
  // Discards the records of the two changes, so that what follows holds the flow's output alone.
  recordsIn(out_);
  // Started at 260: neither enable nor the first map.
  flow(260);
  EXPECT_EQ(sa_->handleAttrFlowOut(260), 0);
  EXPECT_EQ(recordsIn(out_), (std::vector<std::string>{"B260", "260 0 2 | 0101", "E260"}));
}

// The last map's full pass, paused for room, is resumed by the next turn rather than left
// unfinished with the flow ended.
TEST_F(CeeETSLog, APausedLastMapResumesAtItsBookmark) {
  for (unsigned char k : {1, 2, 3}) e_->trafficClassBandwidthIs(k, k);
  std::vector<std::string> order;
  // The pass goes in the map's own order, so the expected records are taken from its iterator
  // instead of assuming ascending keys. Key 2 gives "260 0 2 | 0202"; the padding relies on
  // one-digit keys.
  for (auto it = e_->trafficClassBandwidthIterConst(); it; ++it)
    order.push_back("260 0 2 | 0" + std::to_string(it->key()) + "0" + std::to_string(it->key()));
  recordsIn(out_);
  Ptr<Flow> f = flow(260);
  out_->capacityIs(1);  // full after every record
  // The answer is the id to call with next; the same id means that the map is not finished.
  EXPECT_EQ(sa_->handleAttrFlowOut(260), 260);
  EXPECT_EQ(recordsIn(out_), (std::vector<std::string>{"B260", order[0]}));
  ASSERT_TRUE(f->hasBookmark());
  EXPECT_EQ(sa_->handleAttrFlowOut(260), 260);
  EXPECT_EQ(recordsIn(out_), std::vector<std::string>{order[1]});  // no second begin
  out_->capacityIs(64 * 1024);
  // With room again, the last member and the end marker go in one turn, and 0 says that nothing is
  // left to send.
  EXPECT_EQ(sa_->handleAttrFlowOut(260), 0);
  EXPECT_EQ(recordsIn(out_), (std::vector<std::string>{order[2], "E260"}));
  EXPECT_FALSE(f->hasBookmark());
}

// The answers trace the handover between the maps: 259 while the first still has members to send,
// 260 once it is finished but the output is full, 0 when the second is done too.
TEST_F(CeeETSLog, AFirstMapDoneWithDirtyAttributesLeftGoesOnAtTheSecond) {
  for (unsigned char k : {1, 2}) e_->cosToTrafficClassIs(k, k);
  e_->trafficClassBandwidthIs(1, 1);
  std::vector<std::string> order;
  for (auto it = e_->cosToTrafficClassIterConst(); it; ++it)
    order.push_back("259 0 2 | 0" + std::to_string(it->key()) + "0" + std::to_string(it->key()));
  recordsIn(out_);
  flow(259);
  out_->capacityIs(1);
  // The first record fills the output: the map is not done.
  EXPECT_EQ(sa_->handleAttrFlowOut(259), 259);
  EXPECT_EQ(recordsIn(out_), (std::vector<std::string>{"B259", order[0]}));
  // Done now, with no room and the second map still to send.
  EXPECT_EQ(sa_->handleAttrFlowOut(259), 260);
  EXPECT_EQ(recordsIn(out_), (std::vector<std::string>{order[1], "E259"}));
  out_->capacityIs(64 * 1024);
  EXPECT_EQ(sa_->handleAttrFlowOut(260), 0);
  EXPECT_EQ(recordsIn(out_), (std::vector<std::string>{"B260", "260 0 2 | 0101", "E260"}));
}

// ---- the attribute log: a replica

class CeeETSReplica : public ::testing::Test {
 protected:
  // Sets up an original on one end and its replica on the other, both holding the flag true, keys
  // 1, 2 and 3 mapped to 11, 12 and 13, and bandwidth 50 under key 0. The tests below rely on
  // these values.
  void SetUp() override {
    std::tie(a_, b_) = Qoz::Connection::Endpoint::localPairIs();
    p_ = Dcbx::ceeETSConfigInfoFactory("ets");
    p_->enableIs(true);
    for (unsigned char k : {1, 2, 3}) p_->cosToTrafficClassIs(k, 10 + k);
    p_->trafficClassBandwidthIs(0, 50);
    psa_ = a_->mount(p_, StreamAdapter::weakAdapter);
    pump();
    ASSERT_TRUE(b_->dir()->entry("ets"));
    r_ = Qoz::ptr_cast<CeeETSConfigInfo>(b_->dir()->entry("ets")->entity());
    ASSERT_TRUE(r_);
    rsa_ = r_->qozNboAttrLogSa(b_->out());
    ASSERT_TRUE(rsa_);
    // Empties the replica's own output, so that a record found there later was written during the
    // test.
    b_->out()->clear();
  }
  void pump() { dcbstate::testing::pumpUntilQuiet(*a_, *b_); }
  // Hands the replica's end a record as if its peer had sent it, without touching the original, so
  // the two may differ afterwards. The fixed size has to match the bytes the body writes.
  void inject(AttributeId id, uint32_t fixed, std::function<void(OutPtr const&)> const& body) {
    dcbstate::testing::injectRecord(*b_, *rsa_, id, 0, fixed, body);
  }
  void set(AttributeId id, unsigned char k, unsigned char v) {
    inject(id, 2, [&](OutPtr const& o) { o << k << v; });
  }
  void marker(AttributeId id, StreamAdapter::AttrTransactionType type) {
    // Five bytes: a four-byte attribute id and a one-byte marker type.
    inject(Qoz::transactionMarkerAttrId, 5,
           [&](OutPtr const& o) { o << static_cast<int>(id) << static_cast<unsigned char>(type); });
  }

  Ptr<Qoz::Connection::Endpoint> a_, b_;
  Ptr<CeeETSConfigInfo> p_, r_;
  Ptr<Qoz::Entity::QozNboAttrLogSa> psa_, rsa_;
};

TEST_F(CeeETSReplica, ArrivesWholeAndFollowsEachChange) {
  EXPECT_TRUE(r_->enable());
  EXPECT_EQ(cosOf(*r_), cosOf(*p_));
  EXPECT_EQ(bandwidthOf(*r_), bandwidthOf(*p_));
  // Listening starts after the first transfer, so the list holds the three later changes alone, in
  // the order they were made.
  auto events = listen<Events>(r_);
  p_->cosToTrafficClassIs(2, 255);
  p_->trafficClassBandwidthDel(0);
  p_->enableIs(false);
  pump();
  EXPECT_EQ(events->seen, (std::vector<std::string>{"cos(2)", "bw(0)", "enable"}));
  EXPECT_EQ(cosOf(*r_), cosOf(*p_));
  EXPECT_EQ(bandwidthOf(*r_), bandwidthOf(*p_));
  EXPECT_FALSE(r_->enable());
  EXPECT_TRUE(recordsIn(b_->out()).empty()) << "an applied record is not sent back";
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

TEST_F(CeeETSReplica, AFullTransferRemovesWhatItDidNotSend) {
  auto events = listen<Events>(r_);
  // Keys 1 and 3 are sent again with the values the replica already holds, so they notify nobody.
  // Key 2 is not sent between the markers, and the end marker removes it, which gives the one
  // notification expected.
  marker(259, StreamAdapter::transactionBegin);
  set(259, 1, 11);
  set(259, 3, 13);
  marker(259, StreamAdapter::transactionEnd);
  EXPECT_EQ(cosOf(*r_), (std::map<int, int>{{1, 11}, {3, 13}}));
  EXPECT_EQ(events->seen, std::vector<std::string>{"cos(2)"});
  EXPECT_TRUE(recordsIn(b_->out()).empty()) << "the sweep's removals are not sent back";
  // The sweep leaves the flag as it found it: the replica's own next change is sent.
  r_->trafficClassBandwidthIs(4, 4);
  EXPECT_EQ(recordsIn(b_->out()), std::vector<std::string>{"260 0 2 | 0404"});
}

// A reactor may remove the member an applied record just set; nothing refers to it after.
TEST_F(CeeETSReplica, AMemberRemovedByAReactorDuringTheApplyIsNotTouched) {
  // Removes key 9 from inside the notification of its own arrival, while the record that set it is
  // still being applied.
  struct Remover : Events {
    void onCosToTrafficClass(unsigned char k) override {
      Events::onCosToTrafficClass(k);
      Ptr<CeeETSConfigInfo> e = notifier();
      if (k == 9) e->cosToTrafficClassDel(9);
    }
  };
  auto events = listen<Remover>(r_);
  marker(259, StreamAdapter::transactionBegin);
  set(259, 9, 1);
  set(259, 1, 11);
  marker(259, StreamAdapter::transactionEnd);
  // Three keys are gone for two reasons: 9 was taken out by the listener, 2 and 3 by the sweep at
  // the end marker because the transfer did not bring them.
  EXPECT_EQ(cosOf(*r_), (std::map<int, int>{{1, 11}}));
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

TEST_F(CeeETSReplica, ReceivedNumbersAreKeptAsSentAndEchoesSendOwnState) {
  set(260, 255, 255);
  EXPECT_EQ(r_->trafficClassBandwidth(255), 255);
  // The echo of a member-set record of a key the replica lacks is that key's removal.
  OutPtr echo(new NboAttrLog::Out);
  echo << static_cast<unsigned char>(8) << static_cast<unsigned char>(1);
  Ptr<NboAttrLog::In> in(new NboAttrLog::In(echo->data(), echo->size()));
  b_->out()->clear();
  // Calls the adapter directly with a body saying key 8 has value 1. The value is not applied: the
  // replica answers with its own state, and having no key 8 it sends that key's removal.
  rsa_->handleAttrDeserialization(259, 0, 0, in);
  EXPECT_EQ(recordsIn(b_->out()), std::vector<std::string>{"-259 0 1 | 08"});
  EXPECT_EQ(r_->cosToTrafficClass(8), 0);
}

}  // namespace
