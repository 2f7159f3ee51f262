// The peer application-priority table and the peer port status: mutators (counts and
// notifications), the single child, destruction, reflection and the descriptors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Dcbx.h"
#include "tests/dcbx_dump.h"
#include "tests/error_of.h"
#include "tests/generic_recorder.h"
#include "tests/listen.h"
#include "tests/root_type.h"
#include "tests/value_forms.h"

namespace {

using dcbstate::testing::builtin;
using dcbstate::testing::list;
using Dcbx::ApplicationPriorityConfigInfo;
using Dcbx::ApplicationPriorityEntry;
using Dcbx::PeerPortStatus;
using dcbxtest::tableOf;
using Key = ApplicationPriorityEntry::Key;
using Op = Qoz::GenericIf::AttributeOp;
using Pfcci = Dcbx::PriorityFlowControlConfigInfo;
using dcbstate::testing::errorOf;
using dcbstate::testing::listen;
using Qoz::AttributeId;
using Qoz::GenericIf;
using Qoz::Ptr;

// The checking constructors run here, so a selector must be named and a priority at most 7;
// anything else throws before the table is reached.
ApplicationPriorityEntry entry(Dcbx::ApplicationPrioritySel sel, uint16_t protocol,
                               unsigned priority) {
  return {Key(sel, protocol), priority};
}

// The selector is written as its number, so udp with 4791 gives "3,4791". The callbacks record
// keys in this form.
std::string keyText(Key const& k) {
  return std::to_string(k.sel()) + "," + std::to_string(k.protocolId());
}

// The second flag stays false because no test here varies it. The arguments that remain are enough
// to make a record that differs from the default.
Pfcci pfcci(bool willing, uint32_t capability, uint8_t enable) {
  return Pfcci::PriorityFlowControlConfigInfoIs(willing, false, Dcbx::TrafficClasses(capability),
                                                enable);
}

// Wraps a value for use as an index or argument of a reflection operation. The cast picks the
// overload that takes a value pointer, and the wrapper is made non-const.
template <class V>
Ptr<GenericIf> valueOf(V const& v) {
  return V::_fwkType()->genericIf(static_cast<void const*>(&v), false);
}
// A wrapped name is the one argument that the list constructor of a table, and the set operation
// for the child, ask for.
Ptr<GenericIf> name(char const* n) { return builtin(Qoz::Name(n)); }

// ---- the peer application-priority table

class TableEvents : public ApplicationPriorityConfigInfo::Notifiee {
 public:
  // Holds one key per callback in the order of arrival. Setting and deleting arrive through the
  // same callback, so an item here tells which key changed but not how.
  std::vector<std::string> seen;
  std::vector<AttributeId> exceptions;
  // The key is recorded before the throw, so a throwing reactor still shows what it was told.
  bool throwing = false;
  void onApplicationPriorityEntry(Key const& k) override {
    seen.push_back(keyText(k));
    if (throwing) throw Qoz::RangeException("refused");
  }
  // Receives the id of the attribute whose callback threw; the exception itself does not reach the
  // caller of the setter.
  void onNotificationException(AttributeId id) override { exceptions.push_back(id); }
};

TEST(ApplicationPriorityConfigInfo, RecordsStayInKeyOrderWithCountsAndNotifications) {
  Ptr<ApplicationPriorityConfigInfo> e = Dcbx::applicationPriorityConfigInfoFactory("peer");
  // The factory makes an entity that stands alone; a table gets a parent only when a peer port
  // status creates it as its child.
  EXPECT_FALSE(e->parent());
  EXPECT_EQ(e->applicationPriorityEntryMembers(), 0u);
  auto events = listen<TableEvents>(e);
  // Writes are counted as a difference from here, so the test does not depend on what creation and
  // listening may have counted.
  uint32_t const writes = e->qozWriteCount();
  // The records go in with selectors 4, 1 and 0, the reverse of key order, so the sorted listing
  // below cannot come from the order of insertion.
  e->applicationPriorityEntryIs(entry(Dcbx::tcpSctpUdp, 1, 1));
  e->applicationPriorityEntryIs(entry(Dcbx::ether, 0x8906, 3));
  e->applicationPriorityEntryIs(entry(Dcbx::reserved0, 65535, 0));
  // Each item reads selector, protocol and priority. The protocol 0x8906 is 35078 in decimal.
  EXPECT_EQ(tableOf(*e), (std::vector<std::string>{"0,65535:0", "1,35078:3", "4,1:1"}));
  // An equal record is no change; a different one is overwritten in place and told.
  e->applicationPriorityEntryIs(entry(Dcbx::ether, 0x8906, 3));
  // Taken when the three keys are already in place. Overwriting the record of an existing key must
  // leave this number alone, although it does count as a write.
  uint32_t const version = e->applicationPriorityEntryVersion();
  e->applicationPriorityEntryIs(entry(Dcbx::ether, 0x8906, 6));
  EXPECT_EQ(e->applicationPriorityEntryVersion(), version);
  // Three insertions and one overwrite make four; setting the equal record added nothing.
  EXPECT_EQ(e->qozWriteCount() - writes, 4u);
  // Notifications follow the order of the calls, not the order of the keys, and the equal record
  // has left no trace.
  EXPECT_EQ(events->seen, (std::vector<std::string>{"4,1", "1,35078", "0,65535", "1,35078"}));
  // An absent key answers the default record and changes nothing.
  events->seen.clear();
  // The record returned carries the default key, not the key asked for, so comparing keys tells a
  // caller that nothing was found, except when the default key itself is looked up.
  EXPECT_EQ(e->applicationPriorityEntry(Key(Dcbx::udp, 9)), ApplicationPriorityEntry());
  EXPECT_EQ(e->applicationPriorityEntryDel(Key(Dcbx::udp, 9)), ApplicationPriorityEntry());
  EXPECT_TRUE(events->seen.empty());
  // Deletion hands back the record that was removed, here with the overwritten priority 6, and
  // tells the reactor its key.
  EXPECT_EQ(e->applicationPriorityEntryDel(Key(Dcbx::ether, 0x8906)).priority(), 6u);
  EXPECT_EQ(events->seen, std::vector<std::string>{"1,35078"});
  // A throwing reactor is told with the collection's id; the change stays made.
  events->throwing = true;
  e->applicationPriorityEntryIs(entry(Dcbx::udp, 4791, 5));
  EXPECT_EQ(events->exceptions, std::vector<AttributeId>{258});
  EXPECT_EQ(e->applicationPriorityEntry(Key(Dcbx::udp, 4791)).priority(), 5u);
  events->throwing = false;
  events->seen.clear();
  // Three records are left at this point, and each is announced separately, in key order rather
  // than in order of insertion.
  e->applicationPriorityEntryDelAll();
  EXPECT_EQ(events->seen, (std::vector<std::string>{"0,65535", "3,4791", "4,1"}));
  EXPECT_EQ(e->attributeString(258).str(), "applicationPriorityEntry");
  // Any id that the table does not know itself is passed on to the base class.
  EXPECT_EQ(e->attributeString(259), e->Qoz::Entity::attributeString(259));
}

TEST(ApplicationPriorityConfigInfo, TheDestructorTellsNobody) {
  Ptr<ApplicationPriorityConfigInfo> e = Dcbx::applicationPriorityConfigInfoFactory("peer");
  // The record is added before anyone listens, so whatever the reactor hears later can come only
  // from the destruction.
  e->applicationPriorityEntryIs(entry(Dcbx::udp, 1, 1));
  auto events = listen<TableEvents>(e);
  // The reactor must not keep the entity alive, or clearing the pointer below would not run the
  // destructor.
  events->isWeakReferenceIs(true);
  e = nullptr;
  // Destruction detaches the reactor, so it is not left pointing at a dead entity.
  EXPECT_FALSE(events->notifier());
  // One record was still in the table, yet its loss was not announced.
  EXPECT_TRUE(events->seen.empty());
}

TEST(ApplicationPriorityConfigInfo, DescriptorReflectionAndListConstructor) {
  dcbstate::testing::expectMakesRootsByName<ApplicationPriorityConfigInfo>(
      "ApplicationPriorityConfigInfo");
  Qoz::QozType const* t = ApplicationPriorityConfigInfo::_fwkType();
  Ptr<Qoz::NboAttrLog::Out> out(new Qoz::NboAttrLog::Out);
  // The creation record of a table consists of nothing but its name.
  out << Qoz::String8("Et2");
  Ptr<Qoz::NboAttrLog::In> in(new Qoz::NboAttrLog::In(out->data(), out->size()));
  Ptr<Qoz::Entity> made = t->newEntity(in, 0, 0, nullptr);
  // An ASSERT, because the next line dereferences the entity.
  ASSERT_TRUE(Qoz::ptr_cast<ApplicationPriorityConfigInfo>(made));
  EXPECT_EQ(made->name().str(), "Et2");

  Ptr<ApplicationPriorityConfigInfo> e = Dcbx::applicationPriorityConfigInfoFactory("peer");
  // The wrapper refers to the live entity and holds no copy, so operations through it show up in
  // e, which is checked directly.
  Ptr<GenericIf> w = t->genericIf_(e.ptr(), false);
  Ptr<GenericIf> key = valueOf(Key(Dcbx::udp, 7));
  EXPECT_EQ(w->attributeId(Qoz::String8("applicationPriorityEntry")), 258);
  // The key is part of the record, so a set takes the record as its value and no index. It answers
  // null.
  EXPECT_EQ(w->attributeOp(Op(258, Op::opSet), nullptr, valueOf(entry(Dcbx::udp, 7, 2))), nullptr);
  EXPECT_EQ(e->applicationPriorityEntry(Key(Dcbx::udp, 7)).priority(), 2u);
  EXPECT_EQ(w->attributeOp(Op(258, Op::opCount), nullptr, nullptr)->strRep().str(), "1");
  EXPECT_EQ(w->attributeOp(Op(258, Op::opExists), key, nullptr)->strRep().str(), "True");
  EXPECT_EQ(w->attributeOp(Op(258, Op::opGet), key, nullptr)->strRep().str(),
            Dcbx::valueToStrep(entry(Dcbx::udp, 7, 2)).str());
  // Reading and deleting need the key as index, while a set refuses one even if it agrees with the
  // record. The errors name whichever argument is absent or unwanted.
  struct Bad {
    Op op;
    Ptr<GenericIf> index, value;
    char const* error;
  } const bad[] = {
      {Op(258, Op::opGet), nullptr, nullptr, "bad or missing key"},
      {Op(258, Op::opSet), key, valueOf(entry(Dcbx::udp, 7, 2)),
       "applicationPriorityEntry takes no index"},
      {Op(258, Op::opSet), nullptr, nullptr, "bad or missing applicationPriorityEntry"},
      {Op(258, Op::opDel), nullptr, nullptr, "bad or missing key"},
  };
  for (Bad const& b : bad)
    EXPECT_EQ(errorOf([&] { w->attributeOp(b.op, b.index, b.value); }), b.error);
  // Deleting through reflection answers the removed record, just as the direct call does.
  EXPECT_EQ(w->attributeOp(Op(258, Op::opDel), key, nullptr)->strRep().str(),
            Dcbx::valueToStrep(entry(Dcbx::udp, 7, 2)).str());
  EXPECT_EQ(e->applicationPriorityEntryMembers(), 0u);
  Ptr<GenericIf> constant = t->genericIf_(e.ptr(), true);
  // The record passed is valid, so the const flag is the only reason left for the refusal.
  EXPECT_EQ(errorOf([&] {
              constant->attributeOp(Op(258, Op::opSet), nullptr, valueOf(entry(Dcbx::udp, 1, 1)));
            }),
            "attempting to modify a const instance");

  // The local pointer keeps the list alive while the constructor reads it through a raw pointer.
  auto construct = [&](std::vector<Ptr<GenericIf const>> items) {
    Ptr<GenericIf> args = list(std::move(items));
    return t->genericIf(static_cast<GenericIf const*>(args.ptr()), true);
  };
  Ptr<GenericIf> listed = construct({name("listed")});
  // The list was passed with the const flag set, yet the wrapper of the newly made entity can be
  // written through.
  EXPECT_FALSE(listed->isConst());
  EXPECT_EQ(listed->strRep().str(), "ApplicationPriorityConfigInfo('listed')");
  // An entity cannot do without its name, so an empty list is refused here, whereas for the key
  // and entry values it makes a default.
  EXPECT_EQ(errorOf([&] { construct({}); }), "bad or missing name");
  EXPECT_EQ(errorOf([&] {
              construct({name("a"), name("b")});
            }),
            "too many arguments for ApplicationPriorityConfigInfo");
  // A wrapper of no entity refuses every operation.
  for (Ptr<GenericIf> none :
       {t->genericIf_(nullptr, false),
        t->genericIf_(Ptr<PeerPortStatus>(new PeerPortStatus("x")).ptr(), false)}) {
    // Wrapping an entity of another type has the same effect as wrapping null. Counting needs
    // neither index nor value, so no missing argument can be the cause of this error.
    EXPECT_EQ(errorOf([&] { none->attributeOp(Op(258, Op::opCount), nullptr, nullptr); }),
              "ApplicationPriorityConfigInfo wrapper holds no entity");
  }
}

// ---- the peer port status

class PeerEvents : public PeerPortStatus::Notifiee {
 public:
  // Holds one note per callback: the attribute's id as text, except for update and the child,
  // which have notes of their own.
  std::vector<std::string> seen;
  std::vector<AttributeId> exceptions;
  bool throwing = false;
  bool inspect = true;  // off while the entity is being destroyed
  // The note is stored before the throw, so a throwing reactor still records the call.
  void note(std::string what) {
    seen.push_back(std::move(what));
    if (throwing) throw Qoz::RangeException("refused");
  }
  void onUpdate() override { note("update"); }
  void onPriorityFlowControlConfigTlvReceived() override { note("259"); }
  void onPriorityFlowControlConfigTlvMalformed() override { note("260"); }
  void onPriorityFlowControlConfigInfo() override { note("261"); }
  void onApplicationPriorityConfigTlvReceived() override { note("262"); }
  void onApplicationPriorityConfigTlvMalformed() override { note("263"); }
  // The child is read back from the notifier during the callback. This shows the state at the
  // moment of telling: a new child is already attached, and after a deletion there is none,
  // written as "-".
  void onApplicationPriorityConfigInfo() override {
    // During destruction the entity must not be read any more, so a bare note is left.
    if (!inspect) return note("child");
    auto child = notifier()->applicationPriorityConfigInfo();
    note("child(" + (child ? child->name().str() : std::string("-")) + ")");
  }
  void onCeeBaselineTlvReceived() override { note("265"); }
  void onCeeBaselineTlvMalformed() override { note("266"); }
  void onCeePriorityFlowControlConfigTlvReceived() override { note("267"); }
  void onCeePriorityFlowControlConfigTlvMalformed() override { note("268"); }
  void onCeeApplicationPriorityConfigTlvReceived() override { note("269"); }
  void onCeeApplicationPriorityConfigTlvMalformed() override { note("270"); }
  void onCeeETSTlvReceived() override { note("271"); }
  void onCeeETSTlvMalformed() override { note("272"); }
  void onCeeControlTlvInfo() override { note("273"); }
  // Called with the id of the attribute whose callback threw.
  void onNotificationException(AttributeId id) override { exceptions.push_back(id); }
};

// The fifteen attributes other than the child: each one's setter with a new value, its
// callback's note, its reader and its name.
struct Scalar {
  // The id has to agree with the note of the matching callback in PeerEvents, since the tests turn
  // it into text and compare the two.
  AttributeId id;
  char const* name;
  // Must store something other than the default, and the same value each time: the tests call it
  // once to cause a change and again to see that nothing happens.
  std::function<void(PeerPortStatus&)> set;
  // Must read the attribute exactly once, because a test checks that a single call adds one to the
  // read count.
  std::function<bool(PeerPortStatus const&)> isDefault;
};

std::vector<Scalar> scalars() {
  // These three attributes have types of their own and are written out; the counters share one
  // signature and are added from a table below.
  std::vector<Scalar> rows = {
      {258, "update", [](PeerPortStatus& e) { e.updateIs(12.5); },
       [](PeerPortStatus const& e) { return e.update() == 0.0; }},
      {261, "priorityFlowControlConfigInfo",
       [](PeerPortStatus& e) { e.priorityFlowControlConfigInfoIs(pfcci(true, 8, 0x81)); },
       [](PeerPortStatus const& e) { return e.priorityFlowControlConfigInfo() == Pfcci(); }},
      {273, "ceeControlTlvInfo",
       [](PeerPortStatus& e) {
         e.ceeControlTlvInfoIs(Dcbx::CeeControlTlvInfo::CeeControlTlvInfoIs(3, 4));
       },
       [](PeerPortStatus const& e) { return e.ceeControlTlvInfo() == Dcbx::CeeControlTlvInfo(); }},
  };
  using Set = void (PeerPortStatus::*)(unsigned int);
  using Get = unsigned int (PeerPortStatus::*)() const;
  // Pointers to the setter and the getter stand beside the id and the name, so a setter that
  // stores into or notifies for the wrong counter is caught by its row.
  struct Counter {
    AttributeId id;
    char const* name;
    Set set;
    Get get;
  } const counters[] = {
      {259, "priorityFlowControlConfigTlvReceived",
       &PeerPortStatus::priorityFlowControlConfigTlvReceivedIs,
       &PeerPortStatus::priorityFlowControlConfigTlvReceived},
      {260, "priorityFlowControlConfigTlvMalformed",
       &PeerPortStatus::priorityFlowControlConfigTlvMalformedIs,
       &PeerPortStatus::priorityFlowControlConfigTlvMalformed},
      {262, "applicationPriorityConfigTlvReceived",
       &PeerPortStatus::applicationPriorityConfigTlvReceivedIs,
       &PeerPortStatus::applicationPriorityConfigTlvReceived},
      {263, "applicationPriorityConfigTlvMalformed",
       &PeerPortStatus::applicationPriorityConfigTlvMalformedIs,
       &PeerPortStatus::applicationPriorityConfigTlvMalformed},
      {265, "ceeBaselineTlvReceived", &PeerPortStatus::ceeBaselineTlvReceivedIs,
       &PeerPortStatus::ceeBaselineTlvReceived},
      {266, "ceeBaselineTlvMalformed", &PeerPortStatus::ceeBaselineTlvMalformedIs,
       &PeerPortStatus::ceeBaselineTlvMalformed},
      {267, "ceePriorityFlowControlConfigTlvReceived",
       &PeerPortStatus::ceePriorityFlowControlConfigTlvReceivedIs,
       &PeerPortStatus::ceePriorityFlowControlConfigTlvReceived},
      {268, "ceePriorityFlowControlConfigTlvMalformed",
       &PeerPortStatus::ceePriorityFlowControlConfigTlvMalformedIs,
       &PeerPortStatus::ceePriorityFlowControlConfigTlvMalformed},
      {269, "ceeApplicationPriorityConfigTlvReceived",
       &PeerPortStatus::ceeApplicationPriorityConfigTlvReceivedIs,
       &PeerPortStatus::ceeApplicationPriorityConfigTlvReceived},
      {270, "ceeApplicationPriorityConfigTlvMalformed",
       &PeerPortStatus::ceeApplicationPriorityConfigTlvMalformedIs,
       &PeerPortStatus::ceeApplicationPriorityConfigTlvMalformed},
      {271, "ceeETSTlvReceived", &PeerPortStatus::ceeETSTlvReceivedIs,
       &PeerPortStatus::ceeETSTlvReceived},
      {272, "ceeETSTlvMalformed", &PeerPortStatus::ceeETSTlvMalformedIs,
       &PeerPortStatus::ceeETSTlvMalformed},
  };
  for (Counter const& c : counters) {
    // The row is captured by copy, because the counter table is local and is gone by the time the
    // functions are called. The value is the largest a 32-bit counter can hold.
    rows.push_back({c.id, c.name, [c](PeerPortStatus& e) { (e.*c.set)(4294967295u); },
                    [c](PeerPortStatus const& e) { return (e.*c.get)() == 0; }});
  }
  return rows;
}

TEST(PeerPortStatus, EachSetterCountsAndNotifiesOnlyOnAChange) {
  for (Scalar const& s : scalars()) {
    SCOPED_TRACE(s.name);
    // A fresh entity for each row lets the write count below be compared with plain 1.
    Ptr<PeerPortStatus> e = new PeerPortStatus("Ethernet1");
    uint32_t const reads = e->qozReadCount();
    EXPECT_TRUE(s.isDefault(*e));
    // Reading is counted as well: the one getter call inside isDefault adds one.
    EXPECT_EQ(e->qozReadCount() - reads, 1u);
    auto events = listen<PeerEvents>(e);
    s.set(*e);
    EXPECT_FALSE(s.isDefault(*e));
    EXPECT_EQ(e->qozWriteCount(), 1u);
    ASSERT_EQ(events->seen.size(), 1u);
    // The callback for id 258 leaves the word "update"; all other rows leave their number.
    std::string const expected = s.id == 258 ? "update" : std::to_string(s.id);
    EXPECT_EQ(events->seen[0], expected);
    s.set(*e);  // the same value again: nothing
    EXPECT_EQ(e->qozWriteCount(), 1u);
    EXPECT_EQ(events->seen.size(), 1u);
    EXPECT_EQ(e->attributeString(s.id).str(), s.name);
    // A throwing reactor is told with the attribute's id, the next still hears.
    auto second = listen<PeerEvents>(e);
    events->throwing = true;
    // A new entity is needed because e already holds the value, and setting it again would tell
    // nobody.
    Ptr<PeerPortStatus> fresh = new PeerPortStatus("Ethernet2");
    auto a = listen<PeerEvents>(fresh);
    auto b = listen<PeerEvents>(fresh);
    a->throwing = true;
    // The reactor a was registered first and throws, so b hears of the change only if the
    // exception is caught between the two.
    s.set(*fresh);
    EXPECT_EQ(a->exceptions, std::vector<AttributeId>{s.id});
    EXPECT_EQ(b->seen, std::vector<std::string>{expected});
    // The exception does not undo the change: the new value is in place.
    EXPECT_FALSE(s.isDefault(*fresh));
  }
}

TEST(PeerPortStatus, UpdateComparesAsADouble) {
  Ptr<PeerPortStatus> e = new PeerPortStatus("Et1");
  auto events = listen<PeerEvents>(e);
  e->updateIs(-0.0);  // equal to 0.0: nothing, and +0.0 stays
  EXPECT_EQ(e->qozWriteCount(), 0u);
  // The sign has to be examined directly, because 0.0 and -0.0 compare equal and an ordinary
  // comparison would not reveal that the zero had been replaced.
  EXPECT_FALSE(std::signbit(e->update()));
  double const nan = std::numeric_limits<double>::quiet_NaN();
  e->updateIs(nan);
  e->updateIs(nan);  // NaN never equals: stored and told each time
  // Two from the NaN calls alone; setting -0.0 did not count.
  EXPECT_EQ(e->qozWriteCount(), 2u);
  EXPECT_EQ(events->seen, (std::vector<std::string>{"update", "update"}));
  // A record differing in one field is a change.
  events->seen.clear();
  // Just the last field differs from the default, and that is enough for a change. The identical
  // call after it is not announced.
  e->priorityFlowControlConfigInfoIs(pfcci(false, 0, 1));
  e->priorityFlowControlConfigInfoIs(pfcci(false, 0, 1));
  EXPECT_EQ(events->seen, std::vector<std::string>{"261"});
}

TEST(PeerPortStatus, TheSingleChildIsKeptByNameAndReplacedByAnother) {
  Ptr<PeerPortStatus> e = new PeerPortStatus("Et1");
  EXPECT_FALSE(e->applicationPriorityConfigInfo());
  auto events = listen<PeerEvents>(e);
  Ptr<ApplicationPriorityConfigInfo> a = e->applicationPriorityConfigInfoIs("a");
  // Attaching fills in both sides: the parent reaches the child, and the child knows its parent
  // and the id 264 under which it hangs.
  EXPECT_EQ(a->parent(), e.ptr());
  EXPECT_EQ(a->parentAttrId(), 264);
  EXPECT_EQ(e->qozWriteCount(), 1u);
  EXPECT_EQ(e->applicationPriorityConfigInfoIs("a").ptr(), a.ptr());  // kept: +1, told nobody
  EXPECT_EQ(e->qozWriteCount(), 2u);
  EXPECT_EQ(events->seen, std::vector<std::string>{"child(a)"});
  // A record is put into the first child so that its table can be examined after the child has
  // been replaced.
  a->applicationPriorityEntryIs(entry(Dcbx::udp, 1, 1));
  // A different name means a different entity: the first child is detached and a new one made. The
  // old one lives on because the test holds a pointer to it.
  Ptr<ApplicationPriorityConfigInfo> b = e->applicationPriorityConfigInfoIs("b");
  EXPECT_EQ(e->qozWriteCount(), 4u);  // detached and attached
  EXPECT_FALSE(a->parent());
  EXPECT_EQ(a->applicationPriorityEntryMembers(), 1u) << "the old child keeps its table";
  EXPECT_EQ(b->parentAttrId(), 264);
  // The replacement costs two writes but is told once, when the new child is already in place.
  EXPECT_EQ(events->seen, (std::vector<std::string>{"child(a)", "child(b)"}));
  EXPECT_EQ(e->attributeString(264).str(), "applicationPriorityConfigInfo");
  // Deleting answers the child that was removed, now without a parent.
  EXPECT_EQ(e->applicationPriorityConfigInfoDel().ptr(), b.ptr());
  EXPECT_FALSE(b->parent());
  EXPECT_EQ(events->seen.back(), "child(-)");
  // With no child left, the call answers null and tells nobody, so the number of notes stays at
  // three.
  EXPECT_FALSE(e->applicationPriorityConfigInfoDel());
  EXPECT_EQ(events->seen.size(), 3u);
}

TEST(PeerPortStatus, TheDestructorTellsOnlyOfTheChild) {
  Ptr<PeerPortStatus> e = new PeerPortStatus("Et1");
  // The test keeps its own pointer, so the child outlives its parent and can be examined at the
  // end.
  Ptr<ApplicationPriorityConfigInfo> child = e->applicationPriorityConfigInfoIs("peer");
  // Gives a counter a value other than its default, so its absence from the notes shows that
  // destruction does not announce such attributes.
  e->ceeETSTlvReceivedIs(3);
  auto events = listen<PeerEvents>(e);
  // The child's callback runs while the entity is being destroyed, and it must not read the child
  // through the notifier then.
  events->inspect = false;
  // Without this the reactor would hold the entity, and clearing the pointer below would not
  // destroy it.
  events->isWeakReferenceIs(true);
  e = nullptr;
  EXPECT_FALSE(events->notifier());
  EXPECT_EQ(events->seen, std::vector<std::string>{"child"});
  // The surviving child no longer points at the destroyed parent.
  EXPECT_FALSE(child->parent());
}

TEST(PeerPortStatusType, NamesTheCreationRecordAndAnnouncesTheChildThroughItsParent) {
  Qoz::QozType const* t = PeerPortStatus::_fwkType();
  EXPECT_EQ(t->name().str(), "PeerPortStatus");
  EXPECT_EQ(t->base(), Qoz::Entity::_fwkType());
  // Made from a creation record only: not by name, nor by a list.
  Ptr<Qoz::NboAttrLog::Out> out(new Qoz::NboAttrLog::Out);
  // The name alone makes up the creation record; the entity that results has no parent and its
  // counters are zero.
  out << Qoz::String8("Ethernet7");
  Ptr<Qoz::NboAttrLog::In> in(new Qoz::NboAttrLog::In(out->data(), out->size()));
  Ptr<Qoz::Entity> made = t->newEntity(in, 0, 0, nullptr);
  auto peer = Qoz::ptr_cast<PeerPortStatus>(made);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->name().str(), "Ethernet7");
  EXPECT_FALSE(peer->parent());
  EXPECT_EQ(peer->ceeETSTlvMalformed(), 0u);
  // The overload that takes a name is present but refuses, so this type can be made through its
  // descriptor only by reading a record.
  EXPECT_THROW(t->newEntity(Qoz::Name("x"), nullptr), Qoz::Exception);

  // The child operation: quiet for a child whose parent has no adapter on the output, or
  // that has no parent; announced through the parent's adapter otherwise.
  out->clear();
  Ptr<Qoz::QozAttr const> childAttr = t->attr(Qoz::Name("applicationPriorityConfigInfo"));
  ASSERT_TRUE(childAttr);
  Ptr<ApplicationPriorityConfigInfo> child = peer->applicationPriorityConfigInfoIs("app");
  // The child has a parent, but nothing has been registered for that parent on this output yet, so
  // there is no adapter to announce it through.
  EXPECT_FALSE(t->childAttrLogIs(childAttr, child, out));
  EXPECT_FALSE(t->childAttrLogIs(childAttr, Dcbx::applicationPriorityConfigInfoFactory("o"), out));
  // Neither of the two quiet calls may have written a byte.
  EXPECT_EQ(out->size(), 0u);
  // Registers the parent on the output, which is what the call for the same child lacked above.
  Ptr<Qoz::Entity::QozNboAttrLogSa> sa = peer->qozNboAttrLogSaIs(0, 1, out, nullptr);
  // Drops whatever the registration wrote, so that the final size check measures the announcement
  // of the child alone.
  out->clear();
  Ptr<Qoz::Entity::QozNboAttrLogSa> csa = t->childAttrLogIs(childAttr, child, out);
  ASSERT_TRUE(csa);
  // The adapter returned is the one that the child is now registered with on this output.
  EXPECT_EQ(child->qozNboAttrLogSa(out).ptr(), csa.ptr());
  EXPECT_GT(out->size(), 0u);
}

// ---- peer port status reflection

TEST(PeerPortStatusReflection, EveryAttributeReadsAndWrites) {
  Ptr<PeerPortStatus> e = new PeerPortStatus("Et1");
  Ptr<GenericIf> w = PeerPortStatus::_fwkType()->genericIf_(e.ptr(), false);
  for (Scalar const& s : scalars()) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(w->attributeId(Qoz::String8(s.name)), s.id);
    // Read before the set below, so the last check of the loop can show that the text really
    // changed.
    Ptr<GenericIf> before = w->attributeOp(Op(s.id, Op::opGet), nullptr, nullptr);
    // The new value is made by setting it on a second entity and reading it back as a wrapper.
    // This gives an argument of the right type for each row without a table of its own.
    Ptr<PeerPortStatus> other = new PeerPortStatus("Et2");
    s.set(*other);
    Ptr<GenericIf> changed = PeerPortStatus::_fwkType()
                                 ->genericIf_(other.ptr(), true)
                                 ->attributeOp(Op(s.id, Op::opGet), nullptr, nullptr);
    EXPECT_TRUE(changed->isConst());
    // The value comes from a const wrapper and is still accepted: what counts for a set is whether
    // the target is const. The answer is null.
    EXPECT_EQ(w->attributeOp(Op(s.id, Op::opSet), nullptr, changed), nullptr);
    EXPECT_FALSE(s.isDefault(*e));
    EXPECT_EQ(w->attributeOp(Op(s.id, Op::opGet), nullptr, nullptr)->strRep(), changed->strRep());
    // A missing value is refused with the attribute's name in the error.
    EXPECT_EQ(errorOf([&] { w->attributeOp(Op(s.id, Op::opSet), nullptr, nullptr); }),
              std::string("bad or missing ") + s.name);
    EXPECT_NE(before->strRep(), changed->strRep());
  }
  // The child: a list holding its name makes or keeps it; get and del answer wrappers.
  EXPECT_EQ(w->attributeId(Qoz::String8("applicationPriorityConfigInfo")), 264);
  Ptr<GenericIf> made = w->attributeOp(Op(264, Op::opSet), nullptr, list({name("app")}));
  // An ASSERT, because the next line reads the child's name.
  ASSERT_TRUE(e->applicationPriorityConfigInfo());
  EXPECT_EQ(e->applicationPriorityConfigInfo()->name().str(), "app");
  EXPECT_EQ(w->attributeOp(Op(264, Op::opGet), nullptr, nullptr)->strRep().str(),
            "ApplicationPriorityConfigInfo('app')");
  // The name is required even though a child already exists; a set with an empty list does not
  // fall back on keeping it.
  EXPECT_EQ(errorOf([&] { w->attributeOp(Op(264, Op::opSet), nullptr, list({})); }),
            "bad or missing name");
  w->attributeOp(Op(264, Op::opDel), nullptr, nullptr);
  EXPECT_FALSE(e->applicationPriorityConfigInfo());
  // A const wrapper writes nothing; a wrapper of no entity does nothing at all.
  Ptr<GenericIf> constant = PeerPortStatus::_fwkType()->genericIf_(e.ptr(), true);
  // The number is a fitting value for counter 259, so the const flag alone explains the refusal.
  EXPECT_EQ(errorOf([&] { constant->attributeOp(Op(259, Op::opSet), nullptr, builtin(1u)); }),
            "attempting to modify a const instance");
  // One wrapper is made from null and the other from an entity of a different type; both count as
  // holding nothing.
  for (Ptr<GenericIf> none : {PeerPortStatus::_fwkType()->genericIf_(nullptr, false),
                              PeerPortStatus::_fwkType()->genericIf_(
                                  Dcbx::applicationPriorityConfigInfoFactory("x").ptr(), false)}) {
    // Reads, sets and a delete are mixed over plain attributes and the child. A plain number is no
    // proper value for 273, yet the error is the one about the entity, so that check comes before
    // the value is looked at.
    for (Op op : {Op(258, Op::opGet), Op(259, Op::opSet), Op(264, Op::opGet), Op(264, Op::opDel),
                  Op(273, Op::opSet)}) {
      // Attribute and operation are both numbers here, so a set of 259 shows as 259/128.
      SCOPED_TRACE(std::to_string(op.attribute) + "/" + std::to_string(op.op));
      EXPECT_EQ(errorOf([&] { none->attributeOp(op, nullptr, builtin(1u)); }),
                "PeerPortStatus wrapper holds no entity");
    }
  }
}

// The fixture below takes its factory as a template argument, so this has to be a named function
// with exactly that signature.
Ptr<PeerPortStatus> newPeer(Qoz::Name name) { return new PeerPortStatus(name); }

class PeerNotify : public dcbstate::testing::GenericNotifyTest<PeerPortStatus, &newPeer> {};

TEST_F(PeerNotify, ChangesAndTheirDeferredReplay) {
  // The first three changes are logged at once, one id each and in the order of the calls.
  e_->updateIs(1.0);
  e_->ceeETSTlvMalformedIs(2);
  e_->applicationPriorityConfigInfoIs("app");
  EXPECT_EQ(log_, (std::vector<std::string>{"258", "272", "264"}));
  Qoz::NotificationDeferral::deferIs(true);
  // The two values differ, so both calls are real changes. The single 273 in the replay therefore
  // comes from merging repeated changes of one attribute while notifications are deferred, not
  // from the check for equal values.
  e_->ceeControlTlvInfoIs(Dcbx::CeeControlTlvInfo::CeeControlTlvInfoIs(1, 1));
  e_->ceeControlTlvInfoIs(Dcbx::CeeControlTlvInfo::CeeControlTlvInfoIs(2, 2));
  EXPECT_EQ(replay(), std::vector<std::string>{"273"});
}

}  // namespace
