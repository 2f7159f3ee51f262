// The PFC status entities through their public API: PortWatchdogStatus with its ordered
// queue children and its value set, WatchdogQueueStatus (keyed by its queue) and
// PortStatus; their counts, notifications, reflection and lifetimes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Pfc.h"
#include "tests/generic_recorder.h"
#include "tests/listen.h"
#include "tests/outcome.h"
#include "tests/value_forms.h"

namespace {

using dcbstate::testing::list;
using Pfc::PortStatus;
using Pfc::PortWatchdogStatus;
using Pfc::QueueType;
using Pfc::TxQueue;
using Pfc::TxQueueId;
using Pfc::WatchdogQueueStatus;
using Qoz::AttributeId;
using Qoz::GenericIf;
using Qoz::GenericIfEntity;
using Qoz::Ptr;
using Log = std::vector<std::string>;
using Op = GenericIf::AttributeOp;
using dcbstate::testing::listen;

TxQueue q(QueueType type, unsigned char n) {
  return TxQueue::TxQueueIs(type, TxQueueId::TxQueueIdIs(n));
}

// Any type but ucqueue prints as "mc", so "uc7" and "mc0" are enough to tell keys apart in the
// expected logs.
std::string text(TxQueue const& k) {
  return std::string(k.type() == Pfc::ucqueue ? "uc" : "mc") + std::to_string(k.id().value());
}

// Records both collections' callbacks with the key they carry. The using lines keep the base's
// other overloads of the two names visible, which the overrides here would hide.
class PortWatchdogLog : public PortWatchdogStatus::Notifiee {
 public:
  using PortWatchdogStatus::Notifiee::onForcedRecoveryScheduledQueues;
  using PortWatchdogStatus::Notifiee::onWatchdogQueueStatus;
  void onWatchdogQueueStatus(TxQueue const& k) override { add("queue " + text(k)); }
  void onForcedRecoveryScheduledQueues(TxQueue const& k) override { add("forced " + text(k)); }
  void onNotificationException(AttributeId id) override { add("exception " + std::to_string(id)); }
  Log seen;
  // Runs inside the notification, after the entry is recorded, so a test can change the port while
  // one of its operations is still under way.
  std::function<void()> onChange;

 private:
  void add(std::string s) {
    seen.push_back(std::move(s));
    if (onChange) onChange();
  }
};

// Collects the keys by walking the iterator, so the result shows the order of iteration and not
// the order of insertion.
std::vector<std::string> keys(PortWatchdogStatus& p) {
  std::vector<std::string> out;
  for (auto it = p.watchdogQueueStatusIter(); it; ++it) out.push_back(text(it->txQueue()));
  return out;
}

class QueueChildren : public ::testing::Test {
 protected:
  void SetUp() override {
    p_ = new PortWatchdogStatus("Et1");
    // The log listens from the start, so adding children fills it too. Tests clear seen, and note
    // the write count, just before the step they measure.
    log_ = listen<PortWatchdogLog>(p_);
  }
  Ptr<PortWatchdogStatus> p_;
  Ptr<PortWatchdogLog> log_;
};

TEST_F(QueueChildren, KeptInQueueOrderAndRemovedAscending) {
  for (TxQueue k : {q(Pfc::mcqueue, 0), q(Pfc::ucqueue, 7), q(Pfc::ucqueue, 2)}) {
    p_->watchdogQueueStatusIs(k);
  }
  // Type is compared first and id second: uc7 comes before mc0 though 7 is greater than 0.
  EXPECT_EQ(keys(*p_), (std::vector<std::string>{"uc2", "uc7", "mc0"}));
  log_->seen.clear();
  uint32_t const writes = p_->qozWriteCount();
  p_->watchdogQueueStatusDelAll();
  EXPECT_EQ(log_->seen, (Log{"queue uc2", "queue uc7", "queue mc0"}));
  // One write for each child removed, not one for the whole call.
  EXPECT_EQ(p_->qozWriteCount() - writes, 3u);
  EXPECT_EQ(p_->watchdogQueueStatusMembers(), 0u);
}

TEST_F(QueueChildren, IsFindsOrMakesOneChildPerKey) {
  // The steps share one port, so their order matters: the second uc3 finds the child the first one
  // made. mc3 has the same id but another type, and so is a key of its own.
  struct Step {
    TxQueue key;
    bool made;
  } const steps[] = {
      {q(Pfc::ucqueue, 3), true},
      {q(Pfc::ucqueue, 3), false},
      {q(Pfc::mcqueue, 3), true},
      {q(Pfc::ucqueue, 16), true},
  };
  for (Step const& s : steps) {
    SCOPED_TRACE(text(s.key));
    Ptr<WatchdogQueueStatus> before = p_->watchdogQueueStatus(s.key);
    log_->seen.clear();
    uint32_t const writes = p_->qozWriteCount();
    Ptr<WatchdogQueueStatus> got = p_->watchdogQueueStatusIs(s.key).ptr();
    // The write is counted whether the child was made or just found; the notification comes only
    // when one was made.
    EXPECT_EQ(p_->qozWriteCount() - writes, 1u);
    EXPECT_EQ(log_->seen, s.made ? Log{"queue " + text(s.key)} : Log{});
    // For a new key before is null, so the comparison has meaning only when the child was already
    // there.
    if (!s.made) {
      EXPECT_EQ(got, before);
    }
    EXPECT_EQ(got->txQueue(), s.key);
    EXPECT_EQ(got->parent(), p_.ptr());
    EXPECT_EQ(got->parentAttrId(), 258);
    EXPECT_EQ(got->name().str(), "");
  }
  EXPECT_EQ(p_->watchdogQueueStatusMembers(), 3u);
}

TEST_F(QueueChildren, ANewChildTakesThePlaceOfThePresentOneWhichLeavesDetached) {
  p_->watchdogQueueStatusIs(q(Pfc::ucqueue, 1));
  Ptr<WatchdogQueueStatus> old = p_->watchdogQueueStatusIs(q(Pfc::ucqueue, 2)).ptr();
  p_->watchdogQueueStatusIs(q(Pfc::ucqueue, 3));
  log_->seen.clear();
  uint32_t const writes = p_->qozWriteCount();
  // Unlike watchdogQueueStatusIs, this makes a new child even when the key is taken. The swap
  // sends no notification and counts no write, so a listener still holding the old child gets no
  // word of it.
  Ptr<WatchdogQueueStatus> made = p_->newWatchdogQueueStatus(q(Pfc::ucqueue, 2));
  EXPECT_NE(made, old);
  EXPECT_EQ(p_->watchdogQueueStatus(q(Pfc::ucqueue, 2)), made);
  EXPECT_EQ(p_->watchdogQueueStatusMembers(), 3u);
  // The new child stands in the old one's position and the neighbours are still reachable, so the
  // swap has not broken the walk.
  EXPECT_EQ(keys(*p_), (std::vector<std::string>{"uc1", "uc2", "uc3"}));
  EXPECT_TRUE(log_->seen.empty());
  EXPECT_EQ(p_->qozWriteCount(), writes);
  EXPECT_EQ(made->parent(), p_.ptr());
  // The displaced child holds nothing of the tree: no parent, no links.
  EXPECT_EQ(old->parent(), nullptr);
  // uc2 lies between uc1 and uc3 so that it may have had links to either. Links left behind would
  // keep former neighbours in reach of a child that is no longer in the tree.
  EXPECT_EQ(old->qozTreeLinks_.parent, nullptr);
  EXPECT_FALSE(old->qozTreeLinks_.left);
  EXPECT_FALSE(old->qozTreeLinks_.right);
  // The log is let go with the port, since a listener that is not weak can keep its notifier
  // alive.
  p_ = nullptr;
  log_ = nullptr;
  EXPECT_EQ(old->parent(), nullptr);  // still sound once the port is gone
  EXPECT_EQ(old->txQueue(), q(Pfc::ucqueue, 2));
}

TEST_F(QueueChildren, DelDetachesAndAnAbsentKeyChangesNothing) {
  Ptr<WatchdogQueueStatus> c = p_->watchdogQueueStatusIs(q(Pfc::mcqueue, 4)).ptr();
  log_->seen.clear();
  uint32_t const writes = p_->qozWriteCount();
  // mc5 is absent while mc4 is present: the call returns null, tells no one and counts nothing,
  // and must not take the nearest key instead.
  EXPECT_EQ(p_->watchdogQueueStatusDel(q(Pfc::mcqueue, 5)), nullptr);
  EXPECT_TRUE(log_->seen.empty());
  EXPECT_EQ(p_->qozWriteCount(), writes);
  // Hands back the removed child, which lives on as long as the caller holds it.
  EXPECT_EQ(p_->watchdogQueueStatusDel(q(Pfc::mcqueue, 4)), c);
  EXPECT_EQ(log_->seen, Log{"queue mc4"});
  EXPECT_EQ(p_->qozWriteCount() - writes, 1u);
  EXPECT_EQ(c->parent(), nullptr);
  // The attribute id outlives the removal, so parent(), not parentAttrId(), tells whether a child
  // is still attached.
  EXPECT_EQ(c->parentAttrId(), 258);
}

TEST_F(QueueChildren, ALookupCountsAReadAndFindsOnlyItsKey) {
  p_->watchdogQueueStatusIs(q(Pfc::ucqueue, 2));
  p_->watchdogQueueStatusIs(q(Pfc::ucqueue, 6));
  uint32_t const reads = p_->qozReadCount();
  // uc4 falls between the two present keys, which would catch a search that returned a neighbour.
  EXPECT_EQ(p_->watchdogQueueStatus(q(Pfc::ucqueue, 4)), nullptr);
  // A miss counts as one read, just as a hit does in the reflection table further down.
  EXPECT_EQ(p_->qozReadCount() - reads, 1u);
  EXPECT_TRUE(p_->watchdogQueueStatus(q(Pfc::ucqueue, 6)));
}

TEST_F(QueueChildren, AnIteratorHeldAcrossRemovalGoesOnAtTheNextGreaterKey) {
  for (unsigned char n : {1, 2, 3, 4}) p_->watchdogQueueStatusIs(q(Pfc::ucqueue, n));
  auto it = p_->watchdogQueueStatusIter();
  ++it;  // at uc2
  // Removes the child the iterator stands on and then the one after it. An iterator that had kept
  // a pointer to its successor would go on to the removed uc3.
  p_->watchdogQueueStatusDel(q(Pfc::ucqueue, 2));
  p_->watchdogQueueStatusDel(q(Pfc::ucqueue, 3));
  // The step goes by key: from uc2, the next greater key still present is uc4.
  ++it;
  ASSERT_TRUE(it);
  EXPECT_EQ(text(it->txQueue()), "uc4");
}

TEST_F(QueueChildren, AReactorMayEmptyTheCollectionWhileDelAllRuns) {
  for (unsigned char n : {1, 2, 3}) p_->watchdogQueueStatusIs(q(Pfc::ucqueue, n));
  log_->onChange = [this] {
    log_->onChange = nullptr;
    p_->watchdogQueueStatusDel(q(Pfc::ucqueue, 2));
    p_->watchdogQueueStatusIs(q(Pfc::ucqueue, 9));
  };
  log_->seen.clear();
  p_->watchdogQueueStatusDelAll();
  EXPECT_EQ(p_->watchdogQueueStatusMembers(), 0u);
  // The first "uc1" is DelAll's own removal. Its callback removes uc2 and adds uc9, which gives
  // the next two entries; DelAll then goes on to uc3 and last to uc9. So uc9 appears twice, once
  // for being added and once for being removed.
  EXPECT_EQ(log_->seen, (Log{"queue uc1", "queue uc2", "queue uc9", "queue uc3", "queue uc9"}));
}

TEST(PortWatchdogStatusLife, DyingNotifiesEachChildAscendingThenDropsItsReactors) {
  Ptr<PortWatchdogStatus> p = new PortWatchdogStatus("Et1");
  for (TxQueue k : {q(Pfc::mcqueue, 1), q(Pfc::ucqueue, 5), q(Pfc::ucqueue, 0)}) {
    p->watchdogQueueStatusIs(k);
  }
  p->forcedRecoveryScheduledQueuesIs(q(Pfc::ucqueue, 5), true);
  // Holding this child lets it outlive the port, so that its parent can be checked afterwards.
  Ptr<WatchdogQueueStatus> kept = p->watchdogQueueStatus(q(Pfc::ucqueue, 5));
  Ptr<PortWatchdogLog> log = listen<PortWatchdogLog>(p);
  // With a strong reference from the log, dropping p would not destroy the port and no entries
  // would come.
  log->isWeakReferenceIs(true);
  log->seen.clear();
  p = nullptr;
  // The children are told in key order, but there is no "forced uc5" entry, though that key is in
  // the set: the value collection goes without a notice.
  EXPECT_EQ(log->seen, (Log{"queue uc0", "queue uc5", "queue mc1"}));
  // A child that outlives its port must have its parent pointer cleared, or it would point at
  // freed memory.
  EXPECT_EQ(kept->parent(), nullptr);
}

TEST_F(QueueChildren, TheForcedRecoverySetCountsAndNotifiesOnlyChanges) {
  TxQueue const k = q(Pfc::mcqueue, 2);
  // The steps build on each other. Storing false is a change the first time, because the key is
  // new, and nothing the second time; turning it to true is a change again. Deleting uc2 finds
  // nothing, as mc2 is the key present.
  struct Step {
    std::function<void()> call;
    Log told;
    uint32_t writes;
  } const steps[] = {
      {[&] { p_->forcedRecoveryScheduledQueuesIs(k, false); }, {"forced mc2"}, 1},
      {[&] { p_->forcedRecoveryScheduledQueuesIs(k, false); }, {}, 0},
      {[&] { p_->forcedRecoveryScheduledQueuesIs(k, true); }, {"forced mc2"}, 1},
      {[&] { EXPECT_FALSE(p_->forcedRecoveryScheduledQueuesDel(q(Pfc::ucqueue, 2))); }, {}, 0},
      {[&] { EXPECT_TRUE(p_->forcedRecoveryScheduledQueuesDel(k)); }, {"forced mc2"}, 1},
  };
  for (Step const& s : steps) {
    log_->seen.clear();
    uint32_t const writes = p_->qozWriteCount();
    s.call();
    EXPECT_EQ(log_->seen, s.told);
    EXPECT_EQ(p_->qozWriteCount() - writes, s.writes);
  }
  p_->forcedRecoveryScheduledQueuesIs(k, false);
  // A key stored with false is still a member: the count goes by keys and not by true values.
  EXPECT_EQ(p_->forcedRecoveryScheduledQueuesMembers(), 1u);
  uint32_t const reads = p_->qozReadCount();
  // This read gives false for a key stored as false, and the table below shows the same for an
  // absent key. To tell the two apart, ask whether the key exists.
  EXPECT_FALSE(p_->qozForcedRecoveryScheduledQueuesRead(k));
  EXPECT_EQ(p_->qozReadCount() - reads, 1u);
}

// ---- reflection

using dcbstate::testing::GenericRecorder;
using dcbstate::testing::outcome;

// Makes the const wrapper that attributeOp takes as an index; b makes the plain one it takes as a
// value.
Ptr<GenericIf const> key(TxQueue const& k) {
  return TxQueue::_fwkType()->genericIf(static_cast<void const*>(&k), true);
}
Ptr<GenericIf> b(bool v) { return Qoz::Builtin<bool>::_fwkType()->genericIf(&v, false); }
// One row for the two table tests. Reads and writes default to 0, so a row that leaves them out
// claims that the operation counts nothing, as the refused ones do. The default of 2 members
// matches the two children made for each row.
struct Case {
  AttributeId id;
  uint32_t op;
  Ptr<GenericIf const> index;
  Ptr<GenericIf> value;
  std::string expected;
  int reads = 0;
  int writes = 0;
  uint32_t members = 2;  // queue children afterwards
};

TEST(PortWatchdogStatusReflection, TheTwoCollections) {
  // uc1 and mc1 are present in every row and uc9 is absent, so each operation can be tried on a
  // hit and on a miss.
  TxQueue const uc1 = q(Pfc::ucqueue, 1), mc1 = q(Pfc::mcqueue, 1), uc9 = q(Pfc::ucqueue, 9);
  std::string const noEntity = "Type: WatchdogQueueStatus wrapper holds no entity";
  // The collections take their keys differently. For the children, 258, a set passes the key in an
  // argument list and refuses an index; with uc1 it finds the present child and the members stay
  // at 2, with uc9 it makes a third. For the value set, 259, a set needs the index and a value.
  Case const cases[] = {
      {258, Op::opGet, key(uc1), nullptr, "WatchdogQueueStatus('')", 1, 0},
      {258, Op::opGet, key(uc9), nullptr, "None", 1, 0},
      {258, Op::opGet, nullptr, nullptr, "Type: bad or missing txQueue"},
      {258, Op::opCount, nullptr, nullptr, "2"},
      {258, Op::opExists, key(mc1), nullptr, "True"},
      {258, Op::opExists, key(uc9), nullptr, "False"},
      {258, Op::opSet, nullptr, list({key(uc9)}), "WatchdogQueueStatus('')", 0, 1, 3},
      {258, Op::opSet, nullptr, list({key(uc1)}), "WatchdogQueueStatus('')", 0, 1},
      {258, Op::opSet, key(uc9), list({key(uc9)}), "Range: watchdogQueueStatus takes no index"},
      {258, Op::opSet, nullptr, list({key(uc9), b(true)}),
       "Range: too many arguments for watchdogQueueStatus"},
      {258, Op::opSet, nullptr, list({}), "Type: bad or missing txQueue"},
      {258, Op::opSet, nullptr, b(true), "Type: bad or missing Qoz::GenericIf::List_"},
      {258, Op::opDel, key(mc1), nullptr, "WatchdogQueueStatus('')", 0, 1, 1},
      {258, Op::opDel, key(uc9), nullptr, "None", 0, 0},
      {258, 7, nullptr, nullptr, "Type: operation 7 not supported by watchdogQueueStatus"},
      {259, Op::opGet, key(uc1), nullptr, "True", 1, 0},
      {259, Op::opGet, key(uc9), nullptr, "False", 1, 0},
      {259, Op::opGet, nullptr, nullptr, "Type: bad or missing qoz_index"},
      {259, Op::opExists, key(uc1), nullptr, "True"},
      {259, Op::opCount, nullptr, nullptr, "1"},
      {259, Op::opSet, key(uc9), b(false), "null", 0, 1},
      {259, Op::opSet, key(uc9), nullptr, "Type: bad or missing forcedRecoveryScheduledQueues"},
      {259, Op::opDel, key(uc1), nullptr, "True", 0, 1},
      {259, Op::opDel, key(uc9), nullptr, "False", 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE("attribute " + std::to_string(c.id) + " op " + std::to_string(c.op) + " -> " +
                 c.expected);
    // A new port for each row, so no row depends on what an earlier one changed.
    Ptr<PortWatchdogStatus> p = new PortWatchdogStatus("Et1");
    p->watchdogQueueStatusIs(uc1);
    p->watchdogQueueStatusIs(mc1);
    p->forcedRecoveryScheduledQueuesIs(uc1, true);
    Ptr<GenericIf> w = GenericIfEntity::genericIfOf(p, false);
    // Taken after the set-up and the wrapping, so the differences below belong to the one
    // operation.
    uint32_t const reads = p->qozReadCount(), writes = p->qozWriteCount();
    // outcome turns a result or an error into text, which lets both kinds share the expected
    // column.
    std::string got = outcome([&] { return w->attributeOp(Op{c.id, c.op}, c.index, c.value); });
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(static_cast<int>(p->qozReadCount() - reads), c.reads);
    EXPECT_EQ(static_cast<int>(p->qozWriteCount() - writes), c.writes);
    EXPECT_EQ(p->watchdogQueueStatusMembers(), c.members);
  }
  // The null child of an absent key is a wrapper of no entity: it refuses everything.
  Ptr<PortWatchdogStatus> p = new PortWatchdogStatus("Et1");
  Ptr<GenericIf> w = GenericIfEntity::genericIfOf(p, false);
  Ptr<GenericIf> none = w->attributeOp(Op{258, Op::opGet}, key(uc9), nullptr);
  // The wrapper itself is not null, though it prints as "None". A caller that tests only the
  // pointer would take an absent child for a present one.
  ASSERT_TRUE(none);
  EXPECT_EQ(outcome([&] {
              return none->attributeOp(Op{259, Op::opGet}, nullptr, nullptr);
            }),
            noEntity);
  EXPECT_EQ(outcome([&] {
              return none->attributeOp(Op{258, Op::opGet}, nullptr, nullptr);
            }),
            noEntity);
}

TEST(PortWatchdogStatusReflection, AConstWrapperRefusesEveryWriteFirst) {
  Ptr<PortWatchdogStatus> p = new PortWatchdogStatus("Et1");
  Ptr<GenericIf> w = GenericIfEntity::genericIfOf(p, true);
  // The calls pass neither index nor value, and one uses id 400, which no other test here uses.
  // That they all get the same message shows that the const check comes before the id and the
  // arguments are looked at.
  for (auto [id, op] : {std::pair{258u, Op::opSet},
                        {258u, Op::opDel},
                        {259u, Op::opSet},
                        {259u, Op::opDel},
                        {400u, Op::opSet}}) {
    EXPECT_EQ(outcome([&] {
                return w->attributeOp(Op{static_cast<AttributeId>(id), op}, nullptr, nullptr);
              }),
              "Type: attempting to modify a const instance")
        << id << " " << op;
  }
  EXPECT_EQ(p->watchdogQueueStatusMembers(), 0u);
}

TEST(PortWatchdogStatusReflection, IteratorsWalkInKeyOrder) {
  Ptr<PortWatchdogStatus> p = new PortWatchdogStatus("Et1");
  for (TxQueue k : {q(Pfc::mcqueue, 0), q(Pfc::ucqueue, 7), q(Pfc::ucqueue, 2)}) {
    p->watchdogQueueStatusIs(k);
  }
  Ptr<GenericIf> wrapper = GenericIfEntity::genericIfOf(p, false);
  // The attribute iterators are called through GenericIfEntity, hence the cast. w is a bare
  // pointer and wrapper is what keeps the object alive.
  auto* w = static_cast<GenericIfEntity*>(wrapper.ptr());
  std::vector<std::string> seen;
  for (auto it = w->attributeIteratorConst(258); it.nonNull(); ++it) {
    seen.push_back(it.key()->strRep().str());
  }
  ASSERT_EQ(seen.size(), 3u);
  // Matches just the part of the text that holds type and id, enough to tell uc2 at the front from
  // mc0 at the end.
  EXPECT_NE(seen[0].find("'ucqueue', 'id': 2"), std::string::npos) << seen[0];
  EXPECT_NE(seen[2].find("'mcqueue', 'id': 0"), std::string::npos) << seen[2];
  // Keyed at an absent key below greater ones: past the end.
  EXPECT_FALSE(w->attributeIteratorKeyConst(258, key(q(Pfc::ucqueue, 5))).nonNull());
  EXPECT_TRUE(w->attributeIteratorKeyConst(258, key(q(Pfc::ucqueue, 7))).nonNull());
  // The nullptr is there to give outcome something to print; the missing key must throw before it
  // is returned.
  EXPECT_EQ(outcome([&] {
              w->attributeIteratorKeyConst(258, nullptr);
              return nullptr;
            }),
            "Type: bad or missing txQueue");
}

// ---- notification of reflection wrappers

class WrapperNotify : public ::testing::Test {
 protected:
  // Deferral is switched by static calls and so shared by all tests in the process. Turning it off
  // and playing out what is pending keeps one test's notifications from reaching the next, even
  // after a failure.
  void TearDown() override {
    Qoz::NotificationDeferral::deferIs(false);
    Qoz::NotificationDeferral::replayPending();
  }
  // Clears the log first, so the result holds the replayed notifications and nothing that was told
  // before them.
  Log replay() {
    log_.clear();
    Qoz::NotificationDeferral::replayPending();
    return log_;
  }
  Log log_;
};

TEST_F(WrapperNotify, QueueKeysReachTheWrapperAndReplayByPendingCount) {
  Ptr<PortWatchdogStatus> p = new PortWatchdogStatus("Et1");
  Ptr<GenericRecorder<PortWatchdogStatus>> w(new GenericRecorder<PortWatchdogStatus>(p, &log_));
  std::string const uc3 = "Value('Pfc::TxQueue', ** {'type': 'ucqueue', 'id': 3})";
  p->watchdogQueueStatusIs(q(Pfc::ucqueue, 3));
  p->forcedRecoveryScheduledQueuesIs(q(Pfc::ucqueue, 3), true);
  // While nothing is deferred, each entry carries the attribute id and the key.
  EXPECT_EQ(log_, (Log{"258 " + uc3, "259 " + uc3}));
  Qoz::NotificationDeferral::deferIs(true);
  p->watchdogQueueStatusDel(q(Pfc::ucqueue, 3));
  // A single change was pending for 258, so its replay can still name the key.
  EXPECT_EQ(replay(), (Log{"258 " + uc3}));
  Qoz::NotificationDeferral::deferIs(true);
  p->forcedRecoveryScheduledQueuesIs(q(Pfc::ucqueue, 4), true);
  p->forcedRecoveryScheduledQueuesIs(q(Pfc::ucqueue, 5), true);
  // Two keys changed in 259 while deferred, and the replay merges them into one entry with the id
  // alone. A listener that gets no key has to look at the whole collection again.
  EXPECT_EQ(replay(), (Log{"259"}));
}

TEST_F(WrapperNotify, AQueuesKeyIsNeverReplayed) {
  Ptr<WatchdogQueueStatus> e = new WatchdogQueueStatus(q(Pfc::ucqueue, 1));
  Ptr<GenericRecorder<WatchdogQueueStatus>> w(new GenericRecorder<WatchdogQueueStatus>(e, &log_));
  // Marks every attribute as pending, so anything missing from the replay was left out by choice.
  w->qozPendingAttributeIdIs(GenericIfEntity::replayAll);
  log_.clear();
  w->handleNotification(nullptr);
  // 258 is the key, which is fixed when the entity is made, so there is no change to replay for
  // it.
  EXPECT_EQ(log_, (Log{"259", "260", "261"}));
}

// ---- WatchdogQueueStatus

class QueueEvents : public WatchdogQueueStatus::Notifiee {
 public:
  void onCurrentState() override { seen.push_back("currentState"); }
  void onStuckInfo() override { seen.push_back("stuckInfo"); }
  void onRecoveryInfo() override { seen.push_back("recoveryInfo"); }
  Log seen;
};

TEST(WatchdogQueueStatusEntity, ANewOneHasItsKeyAnEmptyNameAndDefaults) {
  Ptr<WatchdogQueueStatus> w = new WatchdogQueueStatus(q(Pfc::mcqueue, 3));
  EXPECT_EQ(w->name().str(), "");
  EXPECT_EQ(w->txQueue(), q(Pfc::mcqueue, 3));
  // The new entity starts as transmitting, which is why the tests use stuck when they need a real
  // change.
  EXPECT_EQ(w->currentState(), Pfc::transmitting);
  EXPECT_EQ(w->stuckInfo(), Pfc::WatchdogQueueStuckRecoveryEventInfo());
  EXPECT_EQ(w->recoveryInfo().count(), 0u);
  EXPECT_EQ(w->attributeString(258).str(), "txQueue");
  EXPECT_EQ(w->attributeString(261).str(), "recoveryInfo");
}

TEST(WatchdogQueueStatusEntity, MutatorsCountAndNotifyOnlyChanges) {
  Ptr<WatchdogQueueStatus> w = new WatchdogQueueStatus(q(Pfc::ucqueue, 0));
  Ptr<QueueEvents> r = listen<QueueEvents>(w);
  Pfc::WatchdogQueueStuckRecoveryEventInfo nan;
  // A NaN makes the info unequal even to itself, so storing the same value twice is two changes:
  // the setter compares values with ==, and the repeated row expects a second notice.
  nan.lastOccurenceIs(std::nan(""));
  struct Step {
    std::function<void()> call;
    Log told;
  } const steps[] = {
      {[&] { w->currentStateIs(Pfc::transmitting); }, {}},
      {[&] { w->currentStateIs(Pfc::stuck); }, {"currentState"}},
      {[&] { w->stuckInfoIs(Pfc::WatchdogQueueStuckRecoveryEventInfo()); }, {}},
      {[&] { w->stuckInfoIs(nan); }, {"stuckInfo"}},
      {[&] { w->stuckInfoIs(nan); }, {"stuckInfo"}},  // NaN never equals
      {[&] { w->recoveryInfoIs(nan); }, {"recoveryInfo"}},
  };
  for (Step const& s : steps) {
    r->seen.clear();
    uint32_t const writes = w->qozWriteCount();
    s.call();
    EXPECT_EQ(r->seen, s.told);
    // Each change is one write and one notification, so the length of the expected log serves as
    // the expected write count too.
    EXPECT_EQ(w->qozWriteCount() - writes, s.told.size());
  }
}

TEST(WatchdogQueueStatusEntity, ReflectionReadsTheKeyAndNeverWritesIt) {
  Ptr<WatchdogQueueStatus> e = new WatchdogQueueStatus(q(Pfc::mcqueue, 3));
  Ptr<GenericIf> w = GenericIfEntity::genericIfOf(e, false);
  Ptr<GenericIf> c = GenericIfEntity::genericIfOf(e, true);
  uint32_t const reads = e->qozReadCount();
  // Reading the key through the wrapper is allowed and counts as a read, as the next check shows.
  EXPECT_EQ(outcome([&] {
              return w->attributeOp(Op{258, Op::opGet}, nullptr, nullptr);
            }),
            "Value('Pfc::TxQueue', ** {'type': 'mcqueue', 'id': 3})");
  EXPECT_EQ(e->qozReadCount() - reads, 1u);
  Ptr<GenericIf const> k = key(q(Pfc::ucqueue, 1));
  std::string const refused = outcome([&] {
    // key gives a const wrapper while a value is passed as non-const, hence the cast. The set is
    // refused, so the wrapped key is never written through.
    return w->attributeOp(Op{258, Op::opSet}, nullptr,
                          Ptr<GenericIf>(const_cast<GenericIf*>(k.ptr())));
  });
  // 128 is opSet as a number. The writable wrapper refuses because the key has no such operation,
  // whereas the const one below refuses every write with its own message.
  EXPECT_EQ(refused, "Type: operation 128 not supported by txQueue");
  EXPECT_EQ(outcome([&] {
              return c->attributeOp(Op{258, Op::opSet}, nullptr, nullptr);
            }),
            "Type: attempting to modify a const instance");
  std::string const indexed = outcome([&] {
    return w->attributeOp(Op{258, Op::opGet}, k, nullptr);
  });
  // An index means nothing on an attribute with a single value. The check asks just that the error
  // names the attribute and leaves its wording open.
  EXPECT_NE(indexed.find("txQueue"), std::string::npos) << indexed;
  EXPECT_EQ(e->txQueue(), q(Pfc::mcqueue, 3));
  // A local variable is needed because genericIf takes the value by address.
  Pfc::WatchdogQueueState stuck = Pfc::stuck;
  EXPECT_EQ(outcome([&] {
              return w->attributeOp(Op{259, Op::opSet}, nullptr,
                                    Pfc::_fwkType_WatchdogQueueState()->genericIf(&stuck, false));
            }),
            "null");
  EXPECT_EQ(e->currentState(), Pfc::stuck);
  EXPECT_EQ(w->attributeId("txQueue"), 258);
}

// ---- PortStatus

class PortEvents : public PortStatus::Notifiee {
 public:
  void onActive() override { seen.push_back("active"); }
  void onNote() override {
    // Recorded before the throw, so the log shows the callback that failed and then the report of
    // its failure.
    seen.push_back("note");
    if (fail) throw Qoz::RangeException("refused");
  }
  // Called with the id of the attribute whose callback threw; 259 is the note.
  void onNotificationException(AttributeId id) override {
    seen.push_back("exception " + std::to_string(id));
  }
  Log seen;
  bool fail = false;
};

TEST(PortStatusEntity, MutatorsCountAndNotifyOnlyChangesAndAFailingReactorIsTold) {
  Ptr<PortStatus> p = new PortStatus("Et1");
  EXPECT_FALSE(p->active());
  EXPECT_EQ(p->note().value().str(), "");
  Ptr<PortEvents> first = listen<PortEvents>(p), second = listen<PortEvents>(p);
  // Only the first listener fails, which lets the second show that the others are still told.
  first->fail = true;
  // In the row that sets "up", the first listener logs "note" and then "exception 259", while the
  // second logs a plain "note". The exception must not come out of noteIs, or the call itself
  // would fail the test.
  struct Step {
    std::function<void()> call;
    Log first, second;
    uint32_t writes;
  } const steps[] = {
      {[&] { p->activeIs(false); }, {}, {}, 0},
      {[&] { p->activeIs(true); }, {"active"}, {"active"}, 1},
      {[&] { p->noteIs(Pfc::BoundedString44()); }, {}, {}, 0},
      {[&] { p->noteIs(Pfc::BoundedString44(Qoz::String8("up"))); },
       {"note", "exception 259"},
       {"note"},
       1},
      {[&] { p->noteIs(Pfc::BoundedString44(Qoz::String8("up"))); }, {}, {}, 0},
  };
  for (Step const& s : steps) {
    first->seen.clear();
    second->seen.clear();
    uint32_t const writes = p->qozWriteCount();
    s.call();
    EXPECT_EQ(first->seen, s.first);
    EXPECT_EQ(second->seen, s.second);
    // The failed callback does not undo the change: "up" counts as one write, and setting it again
    // counts none because the value is already there.
    EXPECT_EQ(p->qozWriteCount() - writes, s.writes);
  }
}

TEST(PortStatusEntity, Reflection) {
  Ptr<PortStatus> p = new PortStatus("Et1");
  Ptr<GenericIf> w = GenericIfEntity::genericIfOf(p, false);
  Ptr<GenericIf> c = GenericIfEntity::genericIfOf(p, true);
  // A set gives back no value, which prints as "null"; the effect is checked on the entity itself.
  EXPECT_EQ(outcome([&] { return w->attributeOp(Op{258, Op::opSet}, nullptr, b(true)); }), "null");
  EXPECT_TRUE(p->active());
  EXPECT_EQ(outcome([&] {
              return c->attributeOp(Op{258, Op::opSet}, nullptr, b(false));
            }),
            "Type: attempting to modify a const instance");
  // Counting is for collections, so on the note it must fail with an error that names the
  // attribute.
  std::string const count = outcome([&] {
    return w->attributeOp(Op{259, Op::opCount}, nullptr, nullptr);
  });
  EXPECT_NE(count.find("note"), std::string::npos) << count;
  std::string const indexed = outcome([&] {
    return w->attributeOp(Op{258, Op::opGet}, b(true), nullptr);
  });
  EXPECT_NE(indexed.find("active"), std::string::npos) << indexed;
  // An empty note reads as a quoted empty string, which keeps it apart from the "null" of a set
  // and the "None" of an absent child.
  EXPECT_EQ(outcome([&] { return w->attributeOp(Op{259, Op::opGet}, nullptr, nullptr); }), "''");
}

}  // namespace

namespace {

Ptr<GenericIf const> name(char const* n) {
  Qoz::Name const v(n);
  return Qoz::Name::_fwkType()->genericIf(static_cast<void const*>(&v), true);
}
// Wraps a float and not a double, to match the single-precision attribute 266; 1.5 is exact in
// binary, so no rounding enters.
Ptr<GenericIf> f(float v) { return Qoz::Builtin<float>::_fwkType()->genericIf(&v, false); }

// The root's scalars, its single-precision timeout among them, and its two collections
// keyed by a port's name.
TEST(StatusReflection, ScalarsAndBothCollections) {
  // Case.members (queue children) has no meaning here.
  Case const cases[] = {
      {267, Op::opGet, nullptr, nullptr, "True", 1, 0},
      {266, Op::opGet, nullptr, nullptr, "0.0", 1, 0},
      {266, Op::opSet, nullptr, f(1.5f), "null", 0, 1},
      {266, Op::opSet, nullptr, f(0.0f), "null", 0, 0},
      {260, Op::opGet, name("Et1"), nullptr, "PortStatus('Et1')", 1, 0},
      {260, Op::opGet, nullptr, nullptr, "Type: bad or missing name"},
      {264, Op::opCount, nullptr, nullptr, "1"},
      {264, Op::opSet, nullptr, list({name("Et9")}), "PortWatchdogStatus('Et9')", 0, 1},
      {264, Op::opDel, name("Et1"), nullptr, "PortWatchdogStatus('Et1')", 0, 1},
  };
  // Both sets of 266 print "null", but only 1.5 counts a write, since 0.0 is what a new Status
  // already holds. Setting 264 with "Et9" makes a child from the name in the list, as the queue
  // children do with their key.
  for (Case const& c : cases) {
    SCOPED_TRACE("attribute " + std::to_string(c.id) + " op " + std::to_string(c.op) + " -> " +
                 c.expected);
    // A new root for each row, with "Et1" in both collections, so a row can delete or add without
    // touching the others.
    Ptr<Pfc::Status> s = Pfc::statusFactory("st");
    s->portStatusIs("Et1");
    s->portWatchdogStatusIs("Et1");
    Ptr<GenericIf> w = GenericIfEntity::genericIfOf(s, false);
    uint32_t const reads = s->qozReadCount(), writes = s->qozWriteCount();
    EXPECT_EQ(outcome([&] {
                return w->attributeOp(Op{c.id, c.op}, c.index, c.value);
              }),
              c.expected);
    EXPECT_EQ(static_cast<int>(s->qozReadCount() - reads), c.reads);
    EXPECT_EQ(static_cast<int>(s->qozWriteCount() - writes), c.writes);
  }
}

// The descriptor makes a Status from a name, in the given directory or none.
TEST(StatusDescriptor, MakesARootFromAName) {
  // The null directory means the root is made without being entered anywhere, so e is what keeps
  // it alive.
  Ptr<Qoz::Entity> e = Pfc::Status::_fwkType()->newEntity(Qoz::Name("made"), nullptr);
  // The descriptor returns a plain Entity, so the cast also checks that a Status was really made.
  Ptr<Pfc::Status> s = Qoz::ptr_cast<Pfc::Status>(e);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name(), Qoz::Name("made"));
  EXPECT_TRUE(s->watchdogDropSupported());
  // The object names the same descriptor that made it, so code that starts from an entity finds
  // its way back to the type.
  EXPECT_EQ(s->fwkType(), Pfc::Status::_fwkType());
}

}  // namespace
