// Dcbx::Config: the constants, the ordered application-priority records, the single CEE ETS
// child and the per-port maps, each through its mutators (counts and notifications), its
// reflection and its descriptor.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Dcbx.h"
#include "tests/dcbx_dump.h"
#include "tests/error_of.h"
#include "tests/generic_recorder.h"
#include "tests/listen.h"
#include "tests/refused_op.h"
#include "tests/root_type.h"

namespace {

using Dcbx::ApplicationPriorityEntry;
using Dcbx::CeeETSConfigInfo;
using Dcbx::Config;
using dcbxtest::tableOf;
using Key = ApplicationPriorityEntry::Key;
using Op = Qoz::GenericIf::AttributeOp;
using Qoz::AttributeId;
using Qoz::GenericIf;
using Qoz::Ptr;

using dcbstate::testing::errorOf;
using dcbstate::testing::expectRefused;
using dcbstate::testing::listen;
using dcbstate::testing::RefusedOp;

// Records what it is told as short texts in order of arrival, so a test can compare the whole
// sequence at once. An unexpected or missing notification shows up as a difference in the vector.
class Events : public Config::Notifiee {
 public:
  std::vector<std::string> seen;
  std::vector<AttributeId> exceptions;
  // The throw comes after the text is recorded, so a refusing reactor still shows in `seen` that
  // it was called.
  bool throwOnChild = false;
  bool inspect = true;  // off while the entity is being destroyed
  // The text holds the key but not the priority, so an insert, an overwrite and a removal of the
  // same record all read alike, for instance app(3,3260). Tests tell them apart by the write count
  // and the final table.
  void onApplicationPriorityEntry(Key const& k) override {
    seen.push_back("app(" + std::to_string(k.sel()) + "," + std::to_string(k.protocolId()) + ")");
  }
  void onCeeETSConfigInfo() override {
    // The pass runs with the change made: the new child already has its parent.
    if (!inspect) {
      seen.push_back("ets");
    } else {
      // This accessor counts a read on the entity, so a test that measures reads must not change
      // the child between its two samples while an inspecting listener is attached.
      auto child = notifier()->ceeETSConfigInfo();
      // A removal is told after the child is gone, so the lookup finds null and the text becomes
      // ets(-).
      seen.push_back("ets(" + (child ? child->name().str() : std::string("-")) + ")");
    }
    if (throwOnChild) throw Qoz::RangeException("refused");
  }
  void onPortEnabled(Qoz::String8 port) override { seen.push_back("mode(" + port.str() + ")"); }
  void onPortDcbxEnabled(Qoz::String8 port) override { seen.push_back("on(" + port.str() + ")"); }
  // Keeps the attribute id of each failed notification. A throw in the child handler arrives here
  // as 273.
  void onNotificationException(AttributeId id) override { exceptions.push_back(id); }
};

// A value type's text, as its wrapper gives it.
template <class V>
std::string textOf(V const& v) {
  // The text is taken out within the same expression, so a temporary argument such as Key(sel, id)
  // lives long enough for the wrapper to read it.
  return V::_fwkType()->genericIf(static_cast<void const*>(&v), false)->strRep().str();
}

// Builds a whole record from its parts. The selector and protocol form the key that places it in
// the table, and the priority is the payload that can change in place.
ApplicationPriorityEntry entry(Dcbx::ApplicationPrioritySel sel, uint16_t protocol,
                               unsigned priority) {
  return {Key(sel, protocol), priority};
}

// ---- the entity

TEST(Config, AFreshConfigHoldsItsConstantsAndNothingElse) {
  Ptr<Config> e = Dcbx::configFactory("dcbx");
  EXPECT_EQ(e->name().str(), "dcbx");
  EXPECT_FALSE(e->parent());
  // Each constant has its own width.
  static_assert(std::is_same_v<decltype(Config::etsConfigSubtype()), unsigned int>);
  // The widths are checked at compile time because the value checks below cannot see them: an
  // unsigned char 127 is promoted to int and would compare equal whatever its declared width.
  static_assert(std::is_same_v<decltype(Config::ceeBaseLineType()), unsigned char>);
  static_assert(std::is_same_v<decltype(Config::ceeControlTypeLen()), unsigned short>);
  EXPECT_EQ(Config::etsConfigSubtype(), 9u);
  EXPECT_EQ(Config::etsRecommendationSubtype(), 10u);
  EXPECT_EQ(Config::pfcConfigSubtype(), 11u);
  EXPECT_EQ(Config::applicationPriorityConfigSubtype(), 12u);
  EXPECT_EQ(Config::ceeBaseLineType(), 127);
  EXPECT_EQ(Config::ceeBaseLineSubType(), 2);
  EXPECT_EQ(Config::ceeOUI(), 0x1B21u);
  EXPECT_EQ(Config::ceeControlType(), 1);
  EXPECT_EQ(Config::ceeControlTypeLen(), 10);
  EXPECT_EQ(Config::ceeControlTypeVer(), 0);
  EXPECT_EQ(Config::ceeControlMaxVer(), 0);
  EXPECT_EQ(Config::ceeEtsConfigType(), 2);
  EXPECT_EQ(Config::ceePfcConfigType(), 3);
  EXPECT_EQ(Config::ceeApplicationPriorityConfigType(), 4);
  EXPECT_EQ(e->applicationPriorityEntryMembers(), 0u);
  // An empty table starts at version 1. One insertion takes it to 2, as the reflection test
  // further down reads back.
  EXPECT_EQ(e->applicationPriorityEntryVersion(), 1u);
  EXPECT_EQ(e->portEnabledMembers(), 0u);
  EXPECT_EQ(e->portDcbxEnabledMembers(), 0u);
  // Sampled just before four accessor calls that all miss. Each miss still counts one read and
  // gives a default: no child, modeDisabled, false and a default-constructed record.
  uint32_t const reads = e->qozReadCount();
  EXPECT_FALSE(e->ceeETSConfigInfo());
  EXPECT_EQ(e->portEnabled("x"), Dcbx::modeDisabled);
  EXPECT_FALSE(e->portDcbxEnabled("x"));
  EXPECT_TRUE(e->applicationPriorityEntry(Key(Dcbx::udp, 1)) == ApplicationPriorityEntry());
  EXPECT_EQ(e->qozReadCount() - reads, 4u);
  // The ids run without a gap: 258 to 271 are the fourteen constants, 272 the record table, 273
  // the child, and 274 and 275 the per-port maps.
  for (AttributeId id = 258; id <= 275; ++id) EXPECT_FALSE(e->attributeString(id).str().empty());
  EXPECT_EQ(e->attributeString(258).str(), "etsConfigSubtype");
  EXPECT_EQ(e->attributeString(272).str(), "applicationPriorityEntry");
  EXPECT_EQ(e->attributeString(273).str(), "ceeETSConfigInfo");
  EXPECT_EQ(e->attributeString(275).str(), "portDcbxEnabled");
}

TEST(Config, MutatorsCountAndNotifyOnlyOnAChange) {
  Ptr<Config> e = Dcbx::configFactory("dcbx");
  auto events = listen<Events>(e);
  // The steps share one entity and run in order, so many depend on what an earlier one left
  // behind. Moving a step changes the results expected of those after it.
  struct Step {
    char const* what;
    // Mutators without a result of interest use the comma operator to yield an empty string. The
    // map removals give the old value as a number: 2 after modeCee was set, 0 for an absent key.
    std::function<std::string()> run;  // what the mutator returns, where it returns a value
    std::string result;
    // Writes and notifications need not agree. Giving the current child's name again counts one
    // write and tells nobody, while replacing a by b counts two writes and notifies once, with b
    // already in place.
    uint32_t writes;  // added to the write count
    // An empty list requires silence. Setting a new port to modeDisabled or false is not silent,
    // although a lookup would give the same value before it, because the entry itself is new.
    std::vector<std::string> seen;
  } const steps[] = {
      {"insert a record",
       [&] { return e->applicationPriorityEntryIs(entry(Dcbx::udp, 3260, 4)), ""; },
       "",
       1,
       {"app(3,3260)"}},
      {"the identical record",
       [&] { return e->applicationPriorityEntryIs(entry(Dcbx::udp, 3260, 4)), ""; },
       "",
       0,
       {}},
      {"another priority, overwritten in place",
       [&] { return e->applicationPriorityEntryIs(entry(Dcbx::udp, 3260, 5)), ""; },
       "",
       1,
       {"app(3,3260)"}},
      {"remove an absent key",
       [&] { return textOf(e->applicationPriorityEntryDel(Key(Dcbx::ether, 1))); },
       textOf(ApplicationPriorityEntry()),
       0,
       {}},
      {"mode of a new port, disabled",
       [&] { return e->portEnabledIs("Et1", Dcbx::modeDisabled), ""; },
       "",
       1,
       {"mode(Et1)"}},
      {"the same mode", [&] { return e->portEnabledIs("Et1", Dcbx::modeDisabled), ""; }, "", 0, {}},
      {"another mode",
       [&] { return e->portEnabledIs("Et1", Dcbx::modeCee), ""; },
       "",
       1,
       {"mode(Et1)"}},
      {"remove a mode",
       [&] { return std::to_string(e->portEnabledDel("Et1")); },
       "2",
       1,
       {"mode(Et1)"}},
      {"remove an absent mode",
       [&] { return std::to_string(e->portEnabledDel("Et1")); },
       "0",
       0,
       {}},
      {"enable, false, on a new port",
       [&] { return e->portDcbxEnabledIs("Et2", false), ""; },
       "",
       1,
       {"on(Et2)"}},
      {"enable", [&] { return e->portDcbxEnabledIs("Et2", true), ""; }, "", 1, {"on(Et2)"}},
      {"remove an absent flag",
       [&] { return std::to_string(e->portDcbxEnabledDel("Et9")); },
       "0",
       0,
       {}},
      {"the first child",
       [&] { return e->ceeETSConfigInfoIs("a")->name().str(); },
       "a",
       1,
       {"ets(a)"}},
      {"the same name again", [&] { return e->ceeETSConfigInfoIs("a")->name().str(); }, "a", 1, {}},
      {"another name",
       [&] { return e->ceeETSConfigInfoIs("b")->name().str(); },
       "b",
       2,
       {"ets(b)"}},
      {"remove the child",
       [&] { return e->ceeETSConfigInfoDel()->name().str(); },
       "b",
       1,
       {"ets(-)"}},
      {"remove no child",
       [&] { return std::string(e->ceeETSConfigInfoDel() ? "child" : "null"); },
       "null",
       0,
       {}},
  };
  for (auto const& s : steps) {
    SCOPED_TRACE(s.what);
    // Cleared before each step so that the comparison below covers that step alone.
    events->seen.clear();
    // The entity's count is cumulative, so it is sampled before the run and compared as a
    // difference.
    uint32_t const writes = e->qozWriteCount();
    EXPECT_EQ(s.run(), s.result);
    EXPECT_EQ(e->qozWriteCount() - writes, s.writes);
    EXPECT_EQ(events->seen, s.seen);
  }
  // What the steps leave behind: the record with its second priority, 5, no mode for Et1, since it
  // was removed, and the flag of Et2, which ended as true.
  EXPECT_EQ(tableOf(*e), std::vector<std::string>{"3,3260:5"});
  EXPECT_EQ(e->portEnabledMembers(), 0u);
  EXPECT_TRUE(e->portDcbxEnabled("Et2"));
}

TEST(Config, RecordsStayInKeyOrderAndNewReplacesSilently) {
  Ptr<Config> e = Dcbx::configFactory("dcbx");
  // The selector first, compared signed, then the protocol number.
  e->applicationPriorityEntryIs(entry(Dcbx::tcpSctpUdp, 1, 1));
  // Records go in out of order on purpose. 0x8906 is 35078 and 0x88F7 is 35063, so the second
  // ether record has to be placed before the first.
  e->applicationPriorityEntryIs(entry(Dcbx::ether, 0x8906, 3));
  e->applicationPriorityEntryIs(entry(Dcbx::ether, 0x88F7, 2));
  // The largest protocol number with the smallest selector still sorts first, which shows that the
  // protocol matters only between equal selectors.
  e->applicationPriorityEntryIs(entry(Dcbx::reserved0, 65535, 0));
  EXPECT_EQ(tableOf(*e),
            (std::vector<std::string>{"0,65535:0", "1,35063:2", "1,35078:3", "4,1:1"}));
  // The version follows the shape of the table, not its values: going from priority 3 to 7 under
  // an existing key leaves it alone.
  uint32_t const version = e->applicationPriorityEntryVersion();
  e->applicationPriorityEntryIs(entry(Dcbx::ether, 0x8906, 7));  // in place: same version
  EXPECT_EQ(e->applicationPriorityEntryVersion(), version);

  // Listening starts after the table is filled, so the insertions above do not appear in the
  // recorded events.
  auto events = listen<Events>(e);
  uint32_t const writes = e->qozWriteCount(), reads = e->qozReadCount();
  // The key already exists with priority 7. This call replaces that record with priority 1, but
  // unlike the Is mutator it counts no write and notifies nobody, and the table keeps its four
  // members.
  Ptr<Config::QozApplicationPriorityEntry> made =
      e->newApplicationPriorityEntry(entry(Dcbx::ether, 0x8906, 1));
  EXPECT_EQ(made->value().priority(), 1u);
  EXPECT_EQ(e->qozWriteCount(), writes);
  EXPECT_TRUE(events->seen.empty());
  EXPECT_EQ(e->applicationPriorityEntryMembers(), 4u);
  // The accessor answers a copy, counting a read.
  ApplicationPriorityEntry copy = e->applicationPriorityEntry(Key(Dcbx::ether, 0x8906));
  // Reading 1 instead of 7 proves that the record made above is the stored one and not a detached
  // object.
  EXPECT_EQ(copy.priority(), 1u);
  // The difference is 1 although the member count was also asked for since the sample, so asking
  // for the size is not a counted read.
  EXPECT_EQ(e->qozReadCount() - reads, 1u);

  // Remove all: ascending, one write and one notification each.
  e->applicationPriorityEntryDelAll();
  EXPECT_EQ(events->seen,
            (std::vector<std::string>{"app(0,65535)", "app(1,35063)", "app(1,35078)", "app(4,1)"}));
  // Measured from before the silent replacement, so the four writes belong to the four removals
  // alone.
  EXPECT_EQ(e->qozWriteCount() - writes, 4u);
  EXPECT_EQ(e->applicationPriorityEntryMembers(), 0u);
}

TEST(Config, TheOldChildIsDetachedBeforeTheNewOneIsMade) {
  Ptr<Config> e = Dcbx::configFactory("dcbx");
  // The reference held here keeps the first child alive after it is replaced, so its parent link
  // can still be examined.
  Ptr<CeeETSConfigInfo> a = e->ceeETSConfigInfoIs("a");
  EXPECT_EQ(a->parent(), e.ptr());
  EXPECT_EQ(a->parentAttrId(), 273);
  // Compared by address: the same name must give back the same object, not an equal new one.
  EXPECT_EQ(e->ceeETSConfigInfoIs("a").ptr(), a.ptr());  // kept
  Ptr<CeeETSConfigInfo> b = e->ceeETSConfigInfoIs("b");
  // Replacing the child clears the old one's parent, so a holder of the old pointer can tell that
  // it no longer belongs to the config.
  EXPECT_FALSE(a->parent());
  EXPECT_EQ(b->parent(), e.ptr());
  EXPECT_EQ(b->parentAttrId(), 273);
  EXPECT_EQ(e->ceeETSConfigInfo().ptr(), b.ptr());
  // new<X> attaches a child to the parent but stores nothing and counts nothing.
  uint32_t const writes = e->qozWriteCount();
  // The loose child names the config as its parent while the config's own slot still holds b. The
  // parent link alone therefore does not prove that a child is the stored one.
  Ptr<CeeETSConfigInfo> loose = e->newCeeETSConfigInfo("c");
  EXPECT_EQ(loose->parent(), e.ptr());
  EXPECT_EQ(e->ceeETSConfigInfo().ptr(), b.ptr());
  EXPECT_EQ(e->qozWriteCount(), writes);
  // Removal hands back the child it took out, already detached, and leaves the slot empty.
  Ptr<CeeETSConfigInfo> removed = e->ceeETSConfigInfoDel();
  EXPECT_EQ(removed.ptr(), b.ptr());
  EXPECT_FALSE(b->parent());
  EXPECT_FALSE(e->ceeETSConfigInfo());
}

TEST(Config, AThrowingReactorIsToldAndThePassGoesOn) {
  Ptr<Config> e = Dcbx::configFactory("dcbx");
  // Two listeners on one entity: the first refuses, and the second shows whether the pass still
  // reaches the others.
  auto first = listen<Events>(e);
  auto second = listen<Events>(e);
  first->throwOnChild = true;
  // The reactor's exception must not escape from the mutator, or it would end this test here.
  e->ceeETSConfigInfoIs("a");
  // The failure goes back to the reactor that threw, with the id of the attribute being notified.
  EXPECT_EQ(first->exceptions, std::vector<AttributeId>{273});
  EXPECT_EQ(second->seen, std::vector<std::string>{"ets(a)"});
  EXPECT_TRUE(e->ceeETSConfigInfo());  // the change stays made
}

// Destruction: the child's removal is told; the tables and the maps go silently.
TEST(Config, TheDestructorTellsOnlyOfTheChild) {
  Ptr<Config> e = Dcbx::configFactory("dcbx");
  // Holding the child lets it outlive the config, so that its cleared parent can be checked at the
  // end.
  Ptr<CeeETSConfigInfo> child = e->ceeETSConfigInfoIs("ets");
  // One entry goes into each collection before listening starts. Any text from them in the
  // recorded events would then come from the destruction.
  e->applicationPriorityEntryIs(entry(Dcbx::udp, 1, 1));
  e->portEnabledIs("Et1", Dcbx::modeIeee);
  e->portDcbxEnabledIs("Et1", true);
  auto events = listen<Events>(e);
  // With inspection off the handler records plain ets and does not read the child back through its
  // notifier.
  events->inspect = false;
  events->isWeakReferenceIs(true);  // so that the last reference goes
  // Drops the last counted reference and so destroys the config. If the listener still held a
  // strong one, the config would live on and nothing would be told.
  e = nullptr;
  // The listener survives the config, and its notifier must read as null instead of pointing at
  // the destroyed object.
  EXPECT_FALSE(events->notifier());
  EXPECT_EQ(events->seen, std::vector<std::string>{"ets"});
  EXPECT_FALSE(child->parent());
}

// ---- the descriptor

TEST(ConfigType, MakesConfigsByNameAndFromTheCreationRecord) {
  dcbstate::testing::expectMakesRootsByName<Config>("Config");
  Qoz::QozType const* t = Config::_fwkType();
  Ptr<Qoz::Entity> made;
  // The creation record's constructor section holds the name alone.
  Ptr<Qoz::NboAttrLog::Out> out(new Qoz::NboAttrLog::Out);
  out << Qoz::String8("a");
  Ptr<Qoz::NboAttrLog::In> in(new Qoz::NboAttrLog::In(out->data(), out->size()));
  made = t->newEntity(in, 0, 0, nullptr);
  // A fatal check, because the lines after it dereference the result.
  ASSERT_TRUE(Qoz::ptr_cast<Config>(made));
  EXPECT_EQ(made->name().str(), "a");
  // Nothing may be left over: creation must consume exactly what the record holds, or whatever
  // follows in a longer stream would be read from the wrong position.
  EXPECT_EQ(in->remaining(), 0u);
}

// The descriptor's child operation: the single child is announced by its parent's adapter
// on the output (and gets its adapter there); a child without such a parent gets none, and
// any other attribute goes to the base descriptor.
TEST(ConfigType, TheChildsAdapterComesThroughItsParentsAdapter) {
  Ptr<Config> e = Dcbx::configFactory("dcbx");
  Ptr<Qoz::NboAttrLog::Out> out(new Qoz::NboAttrLog::Out);
  Qoz::QozType const* t = Config::_fwkType();
  Ptr<Qoz::QozAttr const> childAttr = t->attr(Qoz::Name("ceeETSConfigInfo"));
  ASSERT_TRUE(childAttr);
  Ptr<CeeETSConfigInfo> child = e->ceeETSConfigInfoIs("ets");
  // The child has a parent, but that parent has no adapter on this output yet. The same call
  // succeeds further down, once the adapter exists.
  EXPECT_FALSE(t->childAttrLogIs(childAttr, child, out)) << "the parent has no adapter there";
  Ptr<CeeETSConfigInfo> orphan = Dcbx::ceeETSConfigInfoFactory("orphan");
  EXPECT_FALSE(t->childAttrLogIs(childAttr, orphan, out));
  // portEnabled is a map of values and not a child, so the request ends in an error that names the
  // attribute, unlike the two null results above.
  EXPECT_EQ(errorOf([&] { t->childAttrLogIs(t->attr(Qoz::Name("portEnabled")), child, out); }),
            "Entity has no child collection portEnabled");

  // Gives the parent its adapter on this output, the one condition that was lacking in the first
  // call.
  Ptr<Qoz::Entity::QozNboAttrLogSa> sa = e->qozNboAttrLogSaIs(0, 1, out, nullptr);
  // Emptied so that the bytes found at the end come from announcing the child and not from setting
  // up the parent.
  out->clear();
  Ptr<Qoz::Entity::QozNboAttrLogSa> csa = t->childAttrLogIs(childAttr, child, out);
  ASSERT_TRUE(csa);
  // The adapter handed back must be the one registered for this child on this output, so a later
  // lookup finds it instead of a second one.
  EXPECT_EQ(child->qozNboAttrLogSa(out).ptr(), csa.ptr());
  EXPECT_GT(out->size(), 0u) << "the child is announced";
}

// ---- reflection

Ptr<GenericIf> recordOf(ApplicationPriorityEntry const& r) {
  return ApplicationPriorityEntry::_fwkType()->genericIf(static_cast<void const*>(&r), false);
}
// Serves as a port index for the maps, and as a deliberately wrong type where a record key or an
// argument list is wanted.
Ptr<GenericIf> str(char const* s) {
  return Qoz::GenericIfBuiltin<Qoz::String8>::GenericIfBuiltinIs(Qoz::String8(s), false);
}
Ptr<GenericIf> flag(bool v) { return Qoz::GenericIfBuiltin<bool>::GenericIfBuiltinIs(v, false); }
Ptr<GenericIf> mode(Dcbx::DcbxMode m) {
  return Dcbx::_fwkType_DcbxMode()->genericIf(static_cast<void const*>(&m), false);
}
// Packs arguments for the operations that construct something: setting the child and making a
// Config both take a list holding exactly one name.
Ptr<GenericIf> nameList(std::vector<Ptr<GenericIf const>> items) {
  return GenericIf::List_::List_Is(std::move(items));
}
// Wraps a Name, which is a different type from the String8 made by str; the constructor lists in
// these tests are built from it.
Ptr<GenericIf> name(char const* n) {
  return Qoz::GenericIfBuiltin<Qoz::Name>::GenericIfBuiltinIs(Qoz::Name(n), false);
}

TEST(ConfigReflection, ConstantsAreReadWithTheirWidths) {
  Ptr<GenericIf> w = Qoz::GenericIfEntity::genericIfOf(Dcbx::configFactory("dcbx"), false);
  struct Case {
    AttributeId id;
    Qoz::QozType const* type;
    // Values are compared in their decimal text form, so 0x1B21 appears as 6945.
    char const* value;
  } const cases[] = {
      {258, Qoz::Builtin<unsigned int>::_fwkType(), "9"},
      {259, Qoz::Builtin<unsigned int>::_fwkType(), "10"},
      {260, Qoz::Builtin<unsigned int>::_fwkType(), "11"},
      {261, Qoz::Builtin<unsigned int>::_fwkType(), "12"},
      {262, Qoz::Builtin<unsigned char>::_fwkType(), "127"},
      {263, Qoz::Builtin<unsigned char>::_fwkType(), "2"},
      {264, Qoz::Builtin<unsigned int>::_fwkType(), "6945"},
      {265, Qoz::Builtin<unsigned char>::_fwkType(), "1"},
      {266, Qoz::Builtin<unsigned short>::_fwkType(), "10"},
      {267, Qoz::Builtin<unsigned char>::_fwkType(), "0"},
      {268, Qoz::Builtin<unsigned char>::_fwkType(), "0"},
      {269, Qoz::Builtin<unsigned char>::_fwkType(), "2"},
      {270, Qoz::Builtin<unsigned char>::_fwkType(), "3"},
      {271, Qoz::Builtin<unsigned char>::_fwkType(), "4"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.id);
    Ptr<GenericIf> v = w->attributeOp({c.id, Op::opGet}, nullptr, nullptr);
    // Compares the descriptors themselves, so a constant given with the right value but another
    // integer width fails here.
    EXPECT_EQ(v->type(), c.type);
    EXPECT_EQ(v->strRep().str(), c.value);
  }
}

TEST(ConfigReflection, OperationsOfEachAttribute) {
  Ptr<Config> e = Dcbx::configFactory("dcbx");
  // Two wrappers over the same entity, this one mutable and the next one const. A change made
  // through the first is visible through the second.
  Ptr<GenericIf> w = Qoz::GenericIfEntity::genericIfOf(e, false);
  Ptr<GenericIf> c = Qoz::GenericIfEntity::genericIfOf(e, true);
  ApplicationPriorityEntry const iscsi = entry(Dcbx::tcpSctp, 3260, 4);
  // The key is kept in a named local so that its address can be passed to the wrapper.
  Key const iscsiKeyValue = iscsi.key();
  Ptr<GenericIf> iscsiKey =
      Key::_fwkType()->genericIf(static_cast<void const*>(&iscsiKeyValue), false);
  // A default record, which is what a lookup or removal of an absent key gives back.
  ApplicationPriorityEntry const none;

  // Reads and writes that succeed: the result's text and the counts they change.
  struct Step {
    // The wrapper is chosen per step so that mutable and const access can be mixed in one
    // sequence. The steps run in order on one entity, and later ones rely on earlier ones.
    GenericIf* wrapper;
    Op op;
    // The record key for 272 and the port name for 274 and 275. It is null for the single child
    // and for whole-collection operations such as count and version.
    Ptr<GenericIf const> index;
    Ptr<GenericIf> value;
    std::string result;  // the text of what is handed back; "null" for none
    // opGet counts a read even when nothing is found, whereas exists, count and version count
    // none. A set with an identical record counts no write, but setting the child to its current
    // name counts one each time.
    uint32_t reads, writes;
  } const steps[] = {
      {w.ptr(), {272, Op::opSet}, nullptr, recordOf(iscsi), "null", 0, 1},
      {w.ptr(), {272, Op::opSet}, nullptr, recordOf(iscsi), "null", 0, 0},
      {w.ptr(), {272, Op::opGet}, iscsiKey, nullptr, textOf(iscsi), 1, 0},
      {w.ptr(), {272, Op::opExists}, iscsiKey, nullptr, "True", 0, 0},
      {w.ptr(), {272, Op::opCount}, nullptr, nullptr, "1", 0, 0},
      {w.ptr(), {272, Op::opVersion}, nullptr, nullptr, "2", 0, 0},
      {w.ptr(), {274, Op::opSet}, str("Et1"), mode(Dcbx::modeIeee), "null", 0, 1},
      {w.ptr(), {274, Op::opGet}, str("Et1"), nullptr, "'modeIeee'", 1, 0},
      {w.ptr(), {274, Op::opGet}, str("Et2"), nullptr, "'modeDisabled'", 1, 0},
      {w.ptr(), {274, Op::opExists}, str("Et2"), nullptr, "False", 0, 0},
      {w.ptr(), {274, Op::opDel}, str("Et1"), nullptr, "'modeIeee'", 0, 1},
      {w.ptr(), {275, Op::opSet}, str("Et1"), flag(true), "null", 0, 1},
      {w.ptr(), {275, Op::opGet}, str("Et1"), nullptr, "True", 1, 0},
      {w.ptr(), {275, Op::opCount}, nullptr, nullptr, "1", 0, 0},
      {w.ptr(), {275, Op::opDel}, str("Et9"), nullptr, "False", 0, 0},
      {w.ptr(), {273, Op::opGet}, nullptr, nullptr, "null", 1, 0},
      {w.ptr(),
       {273, Op::opSet},
       nullptr,
       nameList({name("ets")}),
       "CeeETSConfigInfo('ets')",
       0,
       1},
      {w.ptr(),
       {273, Op::opSet},
       nullptr,
       nameList({name("ets")}),
       "CeeETSConfigInfo('ets')",
       0,
       1},
      {w.ptr(), {273, Op::opGet}, nullptr, nullptr, "CeeETSConfigInfo('ets')", 1, 0},
      {c.ptr(), {273, Op::opGet}, nullptr, nullptr, "CeeETSConfigInfo('ets')", 1, 0},
      {w.ptr(), {273, Op::opDel}, nullptr, nullptr, "CeeETSConfigInfo('ets')", 0, 1},
      {w.ptr(), {273, Op::opDel}, nullptr, nullptr, "null", 0, 0},
      {w.ptr(), {272, Op::opDel}, iscsiKey, nullptr, textOf(iscsi), 0, 1},
      {w.ptr(), {272, Op::opDel}, iscsiKey, nullptr, textOf(none), 0, 0},
      {w.ptr(), {272, Op::opGet}, iscsiKey, nullptr, textOf(none), 1, 0},
  };
  for (auto const& s : steps) {
    SCOPED_TRACE(std::to_string(s.op.attribute) + "/" + std::to_string(s.op.op) + " " + s.result);
    uint32_t const reads = e->qozReadCount(), writes = e->qozWriteCount();
    Ptr<GenericIf> r = s.wrapper->attributeOp(s.op, s.index, s.value);
    EXPECT_EQ(r ? r->strRep().str() : std::string("null"), s.result);
    if (r) {
      // What comes back has the constness of the wrapper that was asked, so a child reached
      // through a const config cannot be changed through the result.
      EXPECT_EQ(r->isConst(), s.wrapper->isConst());
    }
    EXPECT_EQ(e->qozReadCount() - reads, s.reads);
    EXPECT_EQ(e->qozWriteCount() - writes, s.writes);
  }

  // Refusals, each changing nothing.
  e->ceeETSConfigInfoIs("kept");
  // The texts show the operation numbers: 128 is set, 1 is count and 3 is exists. A missing index
  // is called key for the record table and qoz_index for the port maps.
  RefusedOp const cases[] = {
      {c.ptr(),
       {272, Op::opSet},
       nullptr,
       recordOf(iscsi),
       "attempting to modify a const instance"},
      {c.ptr(), {273, Op::opDel}, nullptr, nullptr, "attempting to modify a const instance"},
      {w.ptr(), {258, Op::opGet}, str("x"), nullptr, "etsConfigSubtype takes no index"},
      {w.ptr(),
       {266, Op::opSet},
       nullptr,
       nullptr,
       "operation 128 not supported by ceeControlTypeLen"},
      {w.ptr(),
       {271, Op::opCount},
       nullptr,
       nullptr,
       "operation 1 not supported by ceeApplicationPriorityConfigType"},
      {w.ptr(), {272, Op::opGet}, nullptr, nullptr, "bad or missing key"},
      {w.ptr(), {272, Op::opExists}, nullptr, nullptr, "bad or missing key"},
      {w.ptr(), {272, Op::opDel}, nullptr, nullptr, "bad or missing key"},
      {w.ptr(),
       {272, Op::opSet},
       iscsiKey,
       recordOf(iscsi),
       "applicationPriorityEntry takes no index"},
      {w.ptr(), {272, Op::opSet}, nullptr, nullptr, "bad or missing applicationPriorityEntry"},
      // A key of another type: the key wrapper's own refusal.
      {w.ptr(), {272, Op::opGet}, str("x"), nullptr, "bad or missing String"},
      {w.ptr(), {273, Op::opGet}, str("x"), nullptr, "ceeETSConfigInfo takes no index"},
      {w.ptr(), {273, Op::opDel}, str("x"), nullptr, "ceeETSConfigInfo takes no index"},
      {w.ptr(),
       {273, Op::opCount},
       nullptr,
       nullptr,
       "operation 1 not supported by ceeETSConfigInfo"},
      {w.ptr(),
       {273, Op::opExists},
       nullptr,
       nullptr,
       "operation 3 not supported by ceeETSConfigInfo"},
      {w.ptr(), {273, Op::opSet}, nullptr, nullptr, "bad or missing Qoz::GenericIf::List_"},
      {w.ptr(), {273, Op::opSet}, nullptr, str("x"), "bad or missing Qoz::GenericIf::List_"},
      {w.ptr(), {273, Op::opSet}, nullptr, nameList({}), "bad or missing name"},
      {w.ptr(),
       {273, Op::opSet},
       nullptr,
       nameList({name("a"), name("b")}),
       "too many arguments for ceeETSConfigInfo"},
      {w.ptr(), {274, Op::opGet}, nullptr, nullptr, "bad or missing qoz_index"},
      {w.ptr(), {274, Op::opSet}, nullptr, mode(Dcbx::modeCee), "bad or missing qoz_index"},
      {w.ptr(), {274, Op::opSet}, str("Et1"), nullptr, "bad or missing portEnabled"},
      {w.ptr(), {275, Op::opSet}, str("Et1"), nullptr, "bad or missing portDcbxEnabled"},
      {w.ptr(), {275, Op::opDel}, nullptr, nullptr, "bad or missing qoz_index"},
  };
  // Sampled after the child was stored, since that store is itself a write.
  uint32_t const writes = e->qozWriteCount();
  expectRefused(cases, [&] { EXPECT_EQ(e->qozWriteCount(), writes); });
  EXPECT_EQ(e->ceeETSConfigInfo()->name().str(), "kept");
  // Both collections were emptied by the steps above, so a nonzero size here would mean that a
  // refused set had still stored something.
  EXPECT_EQ(e->applicationPriorityEntryMembers(), 0u);
  EXPECT_EQ(e->portEnabledMembers(), 0u);
}

// A wrapper of no Config -- made for an object of another type, or for none -- refuses
// every operation with a type error.
TEST(ConfigReflection, AWrapperOfNoConfigRefusesEveryOperation) {
  Qoz::QozType const* t = Config::_fwkType();
  Ptr<CeeETSConfigInfo> other = Dcbx::ceeETSConfigInfoFactory("other");
  // Both pointers are cast to the common base so that the braced list has a single element type.
  for (Qoz::PtrInterface* object :
       {static_cast<Qoz::PtrInterface*>(other.ptr()), static_cast<Qoz::PtrInterface*>(nullptr)}) {
    // Making the wrapper succeeds even without a usable object. The refusal comes later, when an
    // operation is tried.
    Ptr<GenericIf> w = t->genericIf_(object, false);
    ASSERT_TRUE(w);
    // Includes reading a constant, whose accessor is static and needs no object, to show that the
    // refusal covers it too.
    for (Op op : {Op{258, Op::opGet}, Op{272, Op::opCount}, Op{273, Op::opGet}, Op{273, Op::opDel},
                  Op{274, Op::opSet}}) {
      SCOPED_TRACE(std::to_string(op.attribute) + "/" + std::to_string(op.op));
      // The same index and value are passed to each operation. The missing entity is reported
      // first: for 258 a proper config would complain that the attribute takes no index.
      EXPECT_EQ(errorOf([&] { w->attributeOp(op, str("Et1"), flag(true)); }),
                "Config wrapper holds no entity");
    }
  }
  // The foreign object must be untouched. Its flag is still false although true was passed as the
  // value.
  EXPECT_EQ(other->enable(), false);
}

TEST(ConfigReflection, ListConstructorAndIterators) {
  auto construct = [](std::vector<Ptr<GenericIf const>> items) {
    Ptr<GenericIf> args = nameList(std::move(items));
    // The cast selects the overload that takes constructor arguments; other calls in these tests
    // pass a void pointer to wrap an existing value.
    return Config::_fwkType()->genericIf(static_cast<GenericIf const*>(args.ptr()), true);
  };
  Ptr<GenericIf> made = construct({name("made")});
  EXPECT_FALSE(made->isConst());
  EXPECT_EQ(made->strRep().str(), "Config('made')");
  EXPECT_EQ(errorOf([&] { construct({}); }), "bad or missing name");
  EXPECT_EQ(errorOf([&] { construct({name("a"), name("b")}); }), "too many arguments for Config");
  // A wrapper without an object still reports the constness it was made with.
  EXPECT_EQ(Config::_fwkType()->genericIf_(nullptr, true)->isConst(), true);
  struct Named {
    char const* name;
    AttributeId id;
  } const names[] = {{"etsConfigSubtype", 258},
                     {"ceeApplicationPriorityConfigType", 271},
                     {"applicationPriorityEntry", 272},
                     {"ceeETSConfigInfo", 273},
                     {"portEnabled", 274},
                     {"portDcbxEnabled", 275}};
  for (auto const& n : names) EXPECT_EQ(made->attributeId(n.name), n.id) << n.name;

  // obj() gives const access, so the const is cast away to reach the mutators. The pointer owns
  // nothing and is valid only while the wrapper keeps its entity.
  auto* e = static_cast<Config*>(
      const_cast<Qoz::Entity*>(static_cast<Qoz::GenericIfEntity&>(*made).obj()));
  e->applicationPriorityEntryIs(entry(Dcbx::udp, 2, 1));
  e->applicationPriorityEntryIs(entry(Dcbx::ether, 9, 2));
  e->applicationPriorityEntryIs(entry(Dcbx::udp, 1, 3));
  auto& we = static_cast<Qoz::GenericIfEntity&>(*made);
  std::vector<std::string> keys;
  // Walks the table in key order and not in insertion order: (ether,9) comes first because its
  // selector is 1 against 3 for udp, then (udp,1) and (udp,2).
  for (auto it = we.attributeIteratorConst(272); it.nonNull(); ++it) {
    EXPECT_TRUE(it.key()->isConst());
    keys.push_back(it.key()->strRep().str());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{textOf(Key(Dcbx::ether, 9)), textOf(Key(Dcbx::udp, 1)),
                                            textOf(Key(Dcbx::udp, 2))}));
  Key const middle(Dcbx::udp, 1);
  // Starts the walk at a given key instead of at the beginning, here the second of the three
  // records.
  auto at = we.attributeIteratorKeyConst(
      272, Key::_fwkType()->genericIf(static_cast<void const*>(&middle), false));
  ASSERT_TRUE(at.nonNull());
  e->applicationPriorityEntryDel(middle);  // the walk goes on from the next greater key
  // The record under the iterator is gone, so the step must work from the remembered key: after
  // (3,1) the next greater one is (3,2).
  ++at;
  ASSERT_TRUE(at.nonNull());
  EXPECT_EQ(at.key()->strRep().str(), textOf(Key(Dcbx::udp, 2)));
  // Starting at a key requires one. A null key is refused with the same wording as the matching
  // attribute operation, which differs between the table and the maps.
  EXPECT_EQ(errorOf([&] { we.attributeIteratorKeyConst(272, nullptr); }), "bad or missing key");
  EXPECT_EQ(errorOf([&] { we.attributeIteratorKeyConst(274, nullptr); }),
            "bad or missing qoz_index");
  e->portEnabledIs("Et1", Dcbx::modeCee);
  auto port = we.attributeIteratorConst(274);
  ASSERT_TRUE(port.nonNull());
  EXPECT_EQ(port.key()->strRep().str(), "'Et1'");
}

// Brings in the entity, its wrapper, the log of generic notifications and the replay helper that
// the test below uses.
class ConfigNotify : public dcbstate::testing::GenericNotifyTest<Config, &Dcbx::configFactory> {};

TEST_F(ConfigNotify, ChangesAndTheirDeferredReplay) {
  std::string const udp1 = textOf(Key(Dcbx::udp, 1));
  e_->applicationPriorityEntryIs(entry(Dcbx::udp, 1, 1));
  e_->ceeETSConfigInfoIs("ets");
  e_->ceeETSConfigInfoIs("ets");  // the same child: no notification
  e_->portEnabledIs("Et1", Dcbx::modeCee);
  e_->portDcbxEnabledIs("Et1", true);
  // Changes of keyed attributes are logged with their key, those of the single child by id alone.
  // Without deferral they arrive at once and in the order made.
  EXPECT_EQ(log_, (std::vector<std::string>{"272 " + udp1, "273", "274 'Et1'", "275 'Et1'"}));

  // From here on changes are held back, and the log receives them when a replay is run.
  Qoz::NotificationDeferral::deferIs(true);
  // Overwrites the priority under an existing key, so the replay must report a change of value and
  // not just an insertion.
  e_->applicationPriorityEntryIs(entry(Dcbx::udp, 1, 2));
  EXPECT_EQ(replay(), std::vector<std::string>{"272 " + udp1});  // exactly one: its key
  e_->portEnabledIs("Et2", Dcbx::modeIeee);
  e_->portEnabledIs("Et3", Dcbx::modeIeee);
  // Two ports changed, so the replay merges them into one entry without a key, and a receiver has
  // to look through the whole map again.
  EXPECT_EQ(replay(), std::vector<std::string>{"274"});  // several: keyless
  e_->ceeETSConfigInfoDel();
  EXPECT_EQ(replay(), std::vector<std::string>{"273"});
  // Replay-all: every attribute but the constants, a collection only with a pending change.
  e_->portDcbxEnabledIs("Et2", true);
  e_->ceeETSConfigInfoIs("x");
  // Pending changes come out by attribute id and not in the order made: the child, 273, precedes
  // the flag of Et2, although the flag was set first.
  EXPECT_EQ(replay(), (std::vector<std::string>{"273", "275 'Et2'"}));
  Qoz::NotificationDeferral::replayIs(*w_, Qoz::GenericIfEntity::replayAllKeyless);
  // The previous replay used up the pending changes, yet all four attributes are reported here,
  // and without keys. This mode therefore does not depend on anything being pending.
  EXPECT_EQ(replay(), (std::vector<std::string>{"272", "273", "274", "275"}));
}

}  // namespace
