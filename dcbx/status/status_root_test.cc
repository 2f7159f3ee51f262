// The DCBX peer status root through its public API: its collection of peer port statuses by
// port name, with their counts, notifications and lifetimes; its reflection, iterators and
// deferred replay; its descriptor.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Dcbx.h"
#include "tests/generic_recorder.h"
#include "tests/listen.h"
#include "tests/outcome.h"
#include "tests/value_forms.h"

namespace {

using dcbstate::testing::list;
using Dcbx::PeerPortStatus;
using Dcbx::Status;
using Qoz::AttributeId;
using Qoz::GenericIf;
using Qoz::GenericIfEntity;
using Qoz::Ptr;
using Log = std::vector<std::string>;
using Op = GenericIf::AttributeOp;
using dcbstate::testing::listen;

// Reactor that writes each callback as one line of text into seen, so a test can compare content
// and order in a single equality check.
class StatusLog : public Status::Notifiee {
 public:
  using Status::Notifiee::onPeerPortStatus;
  void onPeerPortStatus(Qoz::Name n) override {
    // Recorded before the throw below, so a refused notification still leaves its entry ahead of
    // the exception entry.
    seen.push_back("peerPortStatus " + n.str());
    if (fail) throw Qoz::RangeException("refused");
  }
  void onZeroReferences() override { seen.push_back("zeroReferences"); }
  void onNotificationException(AttributeId id) override {
    // The id is that of the attribute whose notification threw; for the child collection this
    // gives "exception 258".
    seen.push_back("exception " + std::to_string(id));
  }
  Log seen;
  bool fail = false;
};

// Returns the child names in the iterator's own order, which need not be insertion order. Tests
// that check order build their expectation from this instead of spelling it out.
Log names(Status& s) {
  Log out;
  for (auto it = s.peerPortStatusIter(); it; ++it) out.push_back(it->name().str());
  return out;
}

TEST(DcbxStatus, IsFindsOrMakesOneChildPerNameAndTellsOfANewOneOnly) {
  Ptr<Status> s = Dcbx::statusFactory("dcbx");
  auto log = listen<StatusLog>(s);
  Ptr<PeerPortStatus> first = s->peerPortStatusIs("et1").ptr();
  Ptr<PeerPortStatus> again = s->peerPortStatusIs("et1").ptr();
  EXPECT_EQ(first, again);
  // Both calls count as writes, though the second only found the existing child; the notification
  // below came once.
  EXPECT_EQ(s->qozWriteCount(), 2u);
  EXPECT_EQ(log->seen, Log{"peerPortStatus et1"});
  EXPECT_EQ(first->parent(), s.ptr());
  // 258 is the attribute id of the peerPortStatus collection, used throughout these tests.
  EXPECT_EQ(first->parentAttrId(), 258);
  EXPECT_EQ(first->name().str(), "et1");
  // Any name is a key, the empty one too.
  s->peerPortStatusIs("");
  EXPECT_EQ(s->peerPortStatusMembers(), 2u);
}

TEST(DcbxStatus, LookupAndRemovalOfAnAbsentNameChangeNothingButTheReadCount) {
  Ptr<Status> s = Dcbx::statusFactory("dcbx");
  auto log = listen<StatusLog>(s);
  EXPECT_EQ(s->peerPortStatus("et1"), nullptr);
  // A lookup counts as a read even when it finds nothing, whereas removing an absent name below
  // counts as no write.
  EXPECT_EQ(s->qozReadCount(), 1u);
  EXPECT_EQ(s->peerPortStatusDel("et1"), nullptr);
  EXPECT_EQ(s->qozWriteCount(), 0u);
  EXPECT_TRUE(log->seen.empty());

  Ptr<PeerPortStatus> c = s->peerPortStatusIs("et1").ptr();
  // Drops the insertion's entry, which has the same text as the removal's, so the check below can
  // only be met by the removal.
  log->seen.clear();
  Ptr<PeerPortStatus> gone = s->peerPortStatusDel("et1");
  EXPECT_EQ(gone, c);
  EXPECT_EQ(gone->parent(), nullptr);
  // Removal clears the child's parent but leaves the attribute id it was held under.
  EXPECT_EQ(gone->parentAttrId(), 258);
  // One write for the insertion and one for the removal that found its child; the earlier removal
  // of the absent name added none.
  EXPECT_EQ(s->qozWriteCount(), 2u);
  EXPECT_EQ(log->seen, Log{"peerPortStatus et1"});
}

// new<X> makes silently; on a present name it is refused and the present child stays.
TEST(DcbxStatus, NewMakesSilentlyAndRefusesAPresentName) {
  Ptr<Status> s = Dcbx::statusFactory("dcbx");
  auto log = listen<StatusLog>(s);
  Ptr<PeerPortStatus> c = s->newPeerPortStatus("et1");
  EXPECT_EQ(c->parent(), s.ptr());
  EXPECT_EQ(s->peerPortStatus("et1"), c);
  // Marks this child, so that the lookup after the refused call can show it was neither replaced
  // nor reset.
  c->updateIs(3.5);
  try {
    s->newPeerPortStatus("et1");
    ADD_FAILURE() << "a second child named et1";
  } catch (Qoz::NameInUseException const& e) {
    EXPECT_STREQ(e.what(), "dcbx: peerPortStatus already holds a child named et1");
  }
  EXPECT_EQ(s->peerPortStatus("et1"), c);
  EXPECT_EQ(s->peerPortStatus("et1")->update(), 3.5);
  EXPECT_EQ(s->peerPortStatusMembers(), 1u);
  // Neither the successful creation nor the refused one counts as a write, unlike
  // peerPortStatusIs.
  EXPECT_EQ(s->qozWriteCount(), 0u);
  EXPECT_TRUE(log->seen.empty());
}

TEST(DcbxStatus, DyingTellsOfEachChildInBucketOrderThenDropsItsReactors) {
  Ptr<Status> s = Dcbx::statusFactory("dcbx");
  // These references keep the children alive past their parent, so their cleared parent can be
  // checked at the end.
  std::vector<Ptr<PeerPortStatus>> kids;
  for (char const* n : {"et1", "et2", "et3"}) kids.push_back(s->peerPortStatusIs(n).ptr());
  Log order{"zeroReferences"};  // the last reference goes, then the destructor runs
  // The order has to be read while the status still exists; insertion order would not be a sound
  // expectation here.
  for (std::string const& n : names(*s)) order.push_back("peerPortStatus " + n);
  auto log = listen<StatusLog>(s, true);
  // The expected sequence depends on this being the last reference to the status.
  s = nullptr;
  EXPECT_EQ(log->seen, order);
  for (auto const& k : kids) EXPECT_EQ(k->parent(), nullptr);
}

TEST(DcbxStatus, AThrowingReactorIsToldAndTheOthersStillHear) {
  Ptr<Status> s = Dcbx::statusFactory("dcbx");
  auto first = listen<StatusLog>(s);
  auto second = listen<StatusLog>(s);
  first->fail = true;
  s->peerPortStatusIs("et1");
  // The exception goes back to the reactor that threw; the second one sees just the ordinary
  // notification.
  EXPECT_EQ(first->seen, (Log{"peerPortStatus et1", "exception 258"}));
  EXPECT_EQ(second->seen, Log{"peerPortStatus et1"});
  // Told whether or not the name is a member.
  second->seen.clear();
  s->peerPortStatusNotify("nope");
  EXPECT_EQ(second->seen, Log{"peerPortStatus nope"});
  second->seen.clear();
  // Delivers the zero-references callback directly, while s still holds its reference.
  s->zeroReferencesIs(false);
  EXPECT_EQ(second->seen, Log{"zeroReferences"});
}

TEST(DcbxStatus, NamesDescriptorAndAdapterRefusal) {
  Ptr<Status> s = Dcbx::statusFactory("dcbx");
  EXPECT_EQ(s->attributeString(258).str(), "peerPortStatus");
  // An id just past the collection's gets the base class's answer; the qualified call names that
  // version explicitly.
  EXPECT_EQ(s->attributeString(259), s->Qoz::Entity::attributeString(259));
  EXPECT_TRUE(s->qozHasAttrLogInterface());
  EXPECT_EQ(s->fwkType(), Status::_fwkType());
  EXPECT_EQ(Status::_fwkType()->name().str(), "Status");
  // Creates the entity through the type descriptor, so the result comes back as the base type and
  // must be cast to prove it is a Status.
  Ptr<Qoz::Entity> made = Status::_fwkType()->newEntity(Qoz::Name("made"), nullptr);
  ASSERT_TRUE(Qoz::ptr_cast<Status>(made));
  EXPECT_EQ(made->name().str(), "made");
  EXPECT_EQ(made->parent(), nullptr);
  try {
    s->qozNboAttrLogSaIs(0, 1, nullptr, nullptr);
    ADD_FAILURE() << "an adapter on no output";
  } catch (Qoz::RangeException const& e) {
    EXPECT_STREQ(e.what(), "null ValidPtr");
  }
}

// ---- reflection

using dcbstate::testing::GenericRecorder;
using dcbstate::testing::outcome;

// Wraps a name as a generic value by way of Name's own type descriptor, the form in which
// attributeOp takes indexes and list elements.
Ptr<GenericIf const> nm(char const* n) {
  Qoz::Name const v(n);
  return Qoz::Name::_fwkType()->genericIf(static_cast<void const*>(&v), true);
}
TEST(DcbxStatusReflection, TheCollectionByNameAndNumber) {
  struct Case {
    // A plain integer, so that the table can also hold 77, an operation the collection does not
    // support.
    uint32_t op;
    Ptr<GenericIf const> index;
    Ptr<GenericIf> value;
    std::string expected;
    // Changes caused by the operation alone. Setting the present et1 gives 0 and 1: a write is
    // counted, yet nothing is told and the membership stays at 1.
    int reads, writes;
    uint32_t members;  // afterwards
    Log told;
  } const cases[] = {
      {Op::opGet, nm("et1"), nullptr, "PeerPortStatus('et1')", 1, 0, 1, {}},
      {Op::opGet, nm("zz"), nullptr, "None", 1, 0, 1, {}},
      {Op::opGet, nullptr, nullptr, "Type: bad or missing name", 0, 0, 1, {}},
      {Op::opCount, nullptr, nullptr, "1", 0, 0, 1, {}},
      {Op::opExists, nm("et1"), nullptr, "True", 0, 0, 1, {}},
      {Op::opExists, nm("zz"), nullptr, "False", 0, 0, 1, {}},
      {Op::opSet, nullptr, list({nm("et1")}), "PeerPortStatus('et1')", 0, 1, 1, {}},
      {Op::opSet,
       nullptr,
       list({nm("et2")}),
       "PeerPortStatus('et2')",
       0,
       1,
       2,
       {"peerPortStatus et2"}},
      {Op::opSet,
       nm("et2"),
       list({nm("et2")}),
       "Range: peerPortStatus takes no index",
       0,
       0,
       1,
       {}},
      {Op::opSet, nullptr, list({}), "Type: bad or missing name", 0, 0, 1, {}},
      {Op::opSet, nullptr, nullptr, "Type: bad or missing Qoz::GenericIf::List_", 0, 0, 1, {}},
      {Op::opSet,
       nullptr,
       list({nm("a"), nm("b")}),
       "Range: too many arguments for peerPortStatus",
       0,
       0,
       1,
       {}},
      {Op::opDel, nm("et1"), nullptr, "PeerPortStatus('et1')", 0, 1, 0, {"peerPortStatus et1"}},
      {Op::opDel, nm("zz"), nullptr, "None", 0, 0, 1, {}},
      {Op::opDel, nullptr, nullptr, "Type: bad or missing name", 0, 0, 1, {}},
      {77, nullptr, nullptr, "Type: operation 77 not supported by peerPortStatus", 0, 0, 1, {}},
  };
  // Each case gets a fresh status holding only et1, so a members value of 1 means nothing was
  // added or removed.
  for (Case const& c : cases) {
    SCOPED_TRACE("op " + std::to_string(c.op) + " -> " + c.expected);
    Ptr<Status> s = Dcbx::statusFactory("st");
    s->peerPortStatusIs("et1");
    // Attached after et1 goes in, so the log holds only what the operation itself causes.
    auto log = listen<StatusLog>(s);
    Ptr<GenericIf> w = GenericIfEntity::genericIfOf(s, false);
    EXPECT_EQ(w->attributeId("peerPortStatus"), 258);
    // Baselines for the differences below; the setup insertion has already been counted.
    uint32_t const reads = s->qozReadCount(), writes = s->qozWriteCount();
    // The result or the exception is turned into text, so successes and refusals share one
    // expected column.
    EXPECT_EQ(outcome([&] { return w->attributeOp(Op{258, c.op}, c.index, c.value); }), c.expected);
    EXPECT_EQ(static_cast<int>(s->qozReadCount() - reads), c.reads);
    EXPECT_EQ(static_cast<int>(s->qozWriteCount() - writes), c.writes);
    EXPECT_EQ(s->peerPortStatusMembers(), c.members);
    EXPECT_EQ(log->seen, c.told);
  }
}

// The version changes with every insertion and removal; a const wrapper refuses every
// write before it reads its arguments.
TEST(DcbxStatusReflection, VersionConstWrapperAndListConstructor) {
  Ptr<Status> s = Dcbx::statusFactory("st");
  Ptr<GenericIf> w = GenericIfEntity::genericIfOf(s, false);
  // Versions are compared as text and only for equality; the test assumes no numbering or
  // ordering.
  auto version = [&] { return w->attributeOp(Op{258, Op::opVersion}, nullptr, nullptr)->strRep(); };
  Qoz::String8 const v0 = version();
  s->peerPortStatusIs("et1");
  Qoz::String8 const v1 = version();
  EXPECT_NE(v1, v0);
  s->peerPortStatusIs("et1");
  // Finding a present name leaves the version alone, although it does count as a write.
  EXPECT_EQ(version(), v1);
  s->peerPortStatusDel("et1");
  EXPECT_NE(version(), v1);

  Ptr<GenericIf> c = GenericIfEntity::genericIfOf(s, true);
  // The removal gets no index, which on a writable wrapper would give "Type: bad or missing name";
  // the const message shows that constness is checked first.
  for (uint32_t op : {uint32_t{Op::opSet}, uint32_t{Op::opDel}}) {
    EXPECT_EQ(outcome([&] {
                return c->attributeOp(Op{258, op}, nullptr, list({nm("x")}));
              }),
              "Type: attempting to modify a const instance");
  }
  EXPECT_EQ(s->peerPortStatusMembers(), 0u);
  s->peerPortStatusIs("et1");
  // Constness carries over to the children handed out by the wrapper.
  EXPECT_TRUE(c->attributeOp(Op{258, Op::opGet}, nm("et1"), nullptr)->isConst());

  Ptr<GenericIf> made = Status::GenericIf_::genericIfListConstructor(list({nm("x")}));
  ASSERT_TRUE(made);
  EXPECT_FALSE(made->isConst());
  EXPECT_EQ(made->strRep().str(), "Status('x')");
  EXPECT_EQ(outcome([&] {
              return Status::GenericIf_::genericIfListConstructor(list({nm("x"), nm("y")}));
            }),
            "Range: too many arguments for Status");
  EXPECT_EQ(outcome([&] { return Status::GenericIf_::genericIfListConstructor(list({})); }),
            "Type: bad or missing name");
}

// Collects the keys from the iterator's current place to its end, so it also works for one that
// starts midway.
std::vector<std::string> walk(GenericIf::AttributeIteratorConst it) {
  std::vector<std::string> keys;
  for (; it.nonNull(); ++it) keys.push_back(it.key()->strRep().str());
  return keys;
}

TEST(DcbxStatusReflection, IteratorsWalkInBucketOrderAndFindTheirPlaceAgain) {
  Ptr<Status> s = Dcbx::statusFactory("st");
  Ptr<GenericIf> w = GenericIfEntity::genericIfOf(s, false);
  // The iterator calls are made through GenericIfEntity. This reference owns nothing, so w must
  // outlive it.
  auto& we = static_cast<GenericIfEntity&>(*w);
  EXPECT_FALSE(we.attributeIteratorConst(258).nonNull());
  for (char const* n : {"e1", "e2", "e3", "e4", "e5", "e6"}) s->peerPortStatusIs(n);
  Log order;
  // A key's string form includes single quotes, so the plain names are quoted to match.
  for (std::string const& n : names(*s)) order.push_back("'" + n + "'");
  EXPECT_EQ(walk(we.attributeIteratorConst(258)), order);
  // A keyed iterator starts on the named member itself, so the third entry belongs to the expected
  // walk.
  Log const fromThird(order.begin() + 2, order.end());
  // Strips the quotes: 'e3' becomes e3. The fixed length of 2 holds because every name inserted
  // here has two characters.
  std::string const third = order[2].substr(1, 2);
  EXPECT_EQ(walk(we.attributeIteratorKeyConst(258, nm(third.c_str()))), fromThird);
  EXPECT_FALSE(we.attributeIteratorKeyConst(258, nm("zz")).nonNull());

  // The collection changes under an iterator: it goes on after the member it stood on.
  GenericIf::AttributeIteratorConst it = we.attributeIteratorConst(258);
  ++it;
  EXPECT_EQ(it.key()->strRep().str(), order[1]);
  // Removes the member the iterator stands on and then the one after it, so the next step must
  // pass over both and land on the fourth.
  s->peerPortStatusDel(Qoz::Name(order[1].substr(1, 2)));
  s->peerPortStatusDel(Qoz::Name(order[2].substr(1, 2)));
  ++it;
  EXPECT_EQ(it.key()->strRep().str(), order[3]);
  EXPECT_EQ(it.obj()->strRep().str(), "PeerPortStatus(" + order[3] + ")");
}

TEST(DcbxStatusReflection, ChangesReachTheWrapperAtOnceOrReplayByTheirCount) {
  Log log;
  Ptr<Status> s = Dcbx::statusFactory("st");
  Ptr<GenericRecorder<Status>> w(new GenericRecorder<Status>(s, &log));
  s->peerPortStatusIs("et1");
  EXPECT_EQ(log, Log{"258 'et1'"});
  // The cases share one status and run in order: et1 is removed, then et2 and et3 are added, so
  // the last case finds et2 present and changes nothing.
  struct Case {
    char const* name;
    std::function<void()> changes;
    // A single deferred change is replayed with its key, while two collapse into one entry bearing
    // the attribute id alone.
    Log replayed;
  } const cases[] = {
      {"one", [&] { s->peerPortStatusDel("et1"); }, {"258 'et1'"}},
      {"two",
       [&] {
         s->peerPortStatusIs("et2");
         s->peerPortStatusIs("et3");
       },
       {"258"}},
      {"none", [&] { s->peerPortStatusIs("et2"); }, {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // The switch is static, not tied to this status, so each pass has to turn it off again.
    Qoz::NotificationDeferral::deferIs(true);
    c.changes();
    // Cleared after the changes but before deferral ends, so what remains in the log comes from
    // the replay.
    log.clear();
    Qoz::NotificationDeferral::deferIs(false);
    Qoz::NotificationDeferral::replayPending();
    EXPECT_EQ(log, c.replayed);
  }
}

}  // namespace
