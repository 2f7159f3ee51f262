// The registration walker over hand-made tables, apart from any schema: every row kind,
// inheritance, nesting, the guard, and failures.
#include <gtest/gtest.h>

#include "qoz/builtin.h"
#include "registration/recording_reactor.h"
#include "runtime/registration.h"

namespace {

using dcbstate::internal::ArgRow;
using dcbstate::internal::AttrRow;
using dcbstate::internal::AttrRowKind;
using dcbstate::internal::forcePointerAccess;
using dcbstate::internal::NameSpaceRow;
using dcbstate::internal::PreTouchRow;
using dcbstate::internal::registerNameSpace;
using dcbstate::internal::TypeAccessor;
using dcbstate::internal::TypeRow;
using dcbstate::internal::TypeRowKind;
using dcbstate::testing::RecordingReactor;
using Qoz::Name;
using Qoz::Ptr;
using Qoz::QozAttr;
using Qoz::QozType;

// The descriptor has a name but starts without a base type. A base comes later from the row's
// .base, as for Outer, logged as "type Outer base Base".
QozType* make(char const* name) {
  return Qoz::newPermanentType<QozType>(Name(name), nullptr, nullptr);
}

// A base whose two attributes its derived types inherit.
QozType const* base() {
  // Both attributes are added inside the static's initializer, so the first caller already gets
  // the finished descriptor, and later calls return the same one without adding them twice.
  static QozType* t = [] {
    QozType* b = make("Base");
    for (auto [name, id] : {std::pair{"value", 2}, std::pair{"length", 3}}) {
      // The values 1, 2 and 3 differ from the flags the walker logs for attributes made from rows,
      // so an inherited copy is recognisable in the log as 0x1/0x2/0x3.
      b->attributeQEnq(Ptr<QozAttr>(new QozAttr(
          b, Name(name), Qoz::Builtin<Qoz::String8>::_fwkType(), nullptr, {1, 2}, 3, id)));
    }
    return b;
  }();
  return t;
}

// Each accessor makes its descriptor at the first call and returns the same pointer afterwards.
// The constexpr tables can therefore hold the function's address, and the tests can compare
// descriptors by pointer. The descriptors outlive a single test, so a test that must not see
// another's attributes needs types of its own.
#define TEST_TYPE(fn, name)         \
  QozType const* fn() {             \
    static QozType* t = make(name); \
    return t;                       \
  }
TEST_TYPE(outer, "Outer")
TEST_TYPE(inner, "Inner")
TEST_TYPE(holder, "Holder")
TEST_TYPE(member, "Member")
TEST_TYPE(first, "First")
TEST_TYPE(second, "Second")
TEST_TYPE(third, "Third")
TEST_TYPE(solo, "Solo")
#undef TEST_TYPE

constexpr TypeAccessor kBool = &Qoz::Builtin<bool>::_fwkType;
constexpr TypeAccessor kU8 = &Qoz::Builtin<unsigned char>::_fwkType;

// Keeps the queue's order, so a comparison checks the order of registration as well as the set of
// names.
std::vector<std::string> namesOf(QozType const* t) {
  std::vector<std::string> names;
  for (auto const& a : t->attributeQ()) names.push_back(a->name().str());
  return names;
}

// Outer (based on Base, with Inner nested in it) and Holder, an entity using every
// collection kind.
constexpr ArgRow kOuterArgs[] = {{"value", "Qoz::String"}};
// Id 4 follows the inherited ids 2 and 3.
constexpr AttrRow kOuterAttrs[] = {{AttrRowKind::field, 4, "extra", kBool}};
constexpr AttrRow kInnerAttrs[] = {
    {AttrRowKind::scalarHash, 2, "h1", kU8},
    {AttrRowKind::compositeHash, 3, "h2", &Qoz::Builtin<unsigned int>::_fwkType},
};
constexpr ArgRow kHolderArgs[] = {{"name", "Qoz::Name"}, {"key", "U8"}};
constexpr ArgRow kMemberArgs[] = {{"name", "Qoz::Name"}};
// A row gives kind, id, name and type, then, where the kind uses them, the key type, the key
// attribute's name and the child's constructor arguments. The entries row names "key", which
// Holder itself has, so its keyAttr() resolves; members names "name", which is no attribute of
// Holder, so just the name is kept.
constexpr AttrRow kHolderAttrs[] = {
    {AttrRowKind::keyCtorArg, 258, "key", kU8},
    {AttrRowKind::memberKeyedValues, 259, "entries", &outer, &inner, "key"},
    {AttrRowKind::children, 260, "members", &member, &Qoz::Name::_fwkType, "name", kMemberArgs},
    {AttrRowKind::child, 261, "only", &member, nullptr, nullptr, kMemberArgs},
    {AttrRowKind::valueCollection, 262, "flags", kBool, kU8},
    {AttrRowKind::constant, 263, "limit", &Qoz::Builtin<double>::_fwkType},
};
// Nested types directly follow their outer type: nestedTypes = 1 makes the next row, Inner, part
// of Outer, and Holder is the next top-level row. A wrong count would change which rows are taken
// as nested.
constexpr TypeRow kKindTypes[] = {
    {.kind = TypeRowKind::value,
     .type = &outer,
     .size = 8,
     .base = &base,
     .ctorArgs = kOuterArgs,
     .attrs = kOuterAttrs,
     .valueAttr = "value",
     .nestedTypes = 1},
    {.kind = TypeRowKind::value, .type = &inner, .size = 4, .attrs = kInnerAttrs},
    {.kind = TypeRowKind::entity,
     .type = &holder,
     .size = 16,
     .base = &Qoz::Entity::_fwkType,
     .ctorArgs = kHolderArgs,
     .attrs = kHolderAttrs,
     .fwkKeyType = &outer},
};
// The row with a second function accounts for the "pointer access" entries, which the log shows
// before "namespace Test".
constexpr PreTouchRow kKindTouch[] = {
    {&holder}, {&inner}, {&outer}, {&Qoz::Entity::_fwkType, &forcePointerAccess<Qoz::Entity>}};
constexpr NameSpaceRow kKinds{"Test", kKindTouch, kKindTypes};

// Registers the table once and checks the outcome from two sides: the calls the reactor saw, in
// order, and the state left in the descriptors. The reactor is uninstalled before the checks; the
// local Ptr keeps its log readable.
TEST(RegistrationWalker, WalksInheritanceNestingAndEveryKind) {
  Ptr<RecordingReactor> reactor = RecordingReactor::installed();
  unsigned char guard = 0;
  registerNameSpace(kKinds, guard);
  RecordingReactor::uninstalled();

  // Outer shows the order within a type: copies of the base's attributes, then the nested type
  // from start to exit, then its own rows. Its exit line gives the value attribute "value" with id
  // 2, which is the inherited copy. Holder gets two attributes that no attribute row lists:
  // qozHasAttrLogInterface comes first, and fwkKey, with id 0 and the type from .fwkKeyType, comes
  // last.
  std::vector<std::string> const expected = {
      "global",
      "pointer access",
      "pointer access",
      "namespace Test",
      "type Outer base Base",
      "  header sized value generic args value:Qoz::String",
      "attr Outer.value 2 String key - 0x1/0x2/0x3",
      "attr exit",
      "attr Outer.length 3 String key - 0x1/0x2/0x3",
      "attr exit",
      "type Inner base -",
      "  header sized value generic args -",
      "define Inner.h1 2 U8 key - 0x220007/0x400/0x0",
      "define Inner.h2 3 U32 key - 0x20001/0x400/0x8",
      "exit Inner value -",
      "define Outer.extra 4 bool key - 0x220107/0x400/0x2",
      "exit Outer value value 2",
      "type Holder base Entity",
      "  header sized entity generic args name:Qoz::Name key:U8",
      "define Holder.qozHasAttrLogInterface 154 bool key - 0x22001/0x400/0x8",
      "define Holder.key 258 U8 key - 0x220109/0x40000400/0x2",
      "attr Holder.entries 259 Outer key Inner 0x1a20143/0x1000400/0x0 kind 0x22 option 0x0 "
      "keyAttr key keyName key args -",
      "attr exit",
      "attr Holder.members 260 Member key Name 0x9a20143/0x11000400/0x0 kind 0x22 option 0x0 "
      "keyAttr - keyName name args name:Qoz::Name",
      "attr exit",
      "attr Holder.only 261 Member key - 0x8220143/0x11000400/0x0 kind 0x2 option 0x0 keyAttr - "
      "keyName - args name:Qoz::Name",
      "attr exit",
      "define Holder.flags 262 bool key U8 0x1a20143/0x1000400/0x2",
      "define Holder.limit 263 double key - 0x220001/0x40000410/0x0",
      "define Holder.fwkKey 0 Outer key - 0x200001/0x400/0x0",
      "exit Holder value -",
      "exit namespace",
  };
  EXPECT_EQ(reactor->calls, expected);

  // Inherited copies belong to the derived type; its value attribute is the copy.
  EXPECT_EQ(namesOf(outer()), (std::vector<std::string>{"value", "length", "extra"}));
  Ptr<QozAttr> value = outer()->attr(Name("value"));
  EXPECT_EQ(value->owner(), outer());
  EXPECT_EQ(outer()->valAttr(), value.ptr());
  // The base still has its own two, so inheriting copies attributes and does not move them.
  EXPECT_EQ(base()->attributeQ().size(), 2u);
  // The second member of the ArgRow, the type, ends up here; childArgNames() below holds the
  // first, the argument's name.
  EXPECT_EQ(outer()->constructorArgTypes(), (std::vector<Name>{Name("Qoz::String")}));
  // Inner's row sets no .valueAttr, which leaves this null.
  EXPECT_EQ(inner()->valAttr(), nullptr);
  EXPECT_TRUE(holder()->isEntity());
  EXPECT_EQ(holder()->size(), 16u);

  EXPECT_EQ(namesOf(holder()),
            (std::vector<std::string>{"qozHasAttrLogInterface", "key", "entries", "members", "only",
                                      "flags", "limit", "fwkKey"}));
  struct Case {
    char const* name;
    uint32_t w0, w1;
    QozType const* type;
    QozType const* keyType;
    char const* keyAttr;  // the attribute keyAttr() points at
    char const* keyAttrName;
    std::vector<Name> childArgs;
    uint32_t attrKind;
  };
  // The two rows with child arguments, members and only, carry 0x8000000 in w0 and 0x10000000 in
  // w1; entries has neither. The single child, only, has no key type and an empty key attribute
  // name.
  Case const cases[] = {
      {"entries", 0x1a20143, 0x1000400, outer(), inner(), "key", "key", {}, 0x22},
      {"members",
       0x9a20143,
       0x11000400,
       member(),
       Qoz::Name::_fwkType(),
       nullptr,
       "name",
       {Name("name")},
       0x22},
      {"only", 0x8220143, 0x11000400, member(), nullptr, nullptr, "", {Name("name")}, 0x2},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Ptr<QozAttr> a = holder()->attr(Name(c.name));
    // Ends the test on a missing attribute, since the lines below dereference it.
    ASSERT_TRUE(a);
    EXPECT_EQ(a->flags().w0, c.w0);
    EXPECT_EQ(a->flags().w1, c.w1);
    EXPECT_EQ(a->type(), c.type);
    EXPECT_EQ(a->keyType(), c.keyType);
    EXPECT_EQ(a->keyAttr(), c.keyAttr ? holder()->attr(Name(c.keyAttr)).ptr() : nullptr);
    EXPECT_EQ(a->keyAttrName(), Name(c.keyAttrName));
    EXPECT_EQ(a->childArgNames(), c.childArgs);
    EXPECT_EQ(a->attrKind(), c.attrKind);
  }
}

constexpr AttrRow kSoloAttrs[] = {{AttrRowKind::enumerator, 0, "zero", &solo}};
// Solo names a value attribute that it does not have, its one attribute being "zero". Registration
// accepts this and leaves the value attribute unset, logged as "exit Solo value -".
constexpr TypeRow kSoloTypes[] = {{.kind = TypeRowKind::enumeration,
                                   .type = &solo,
                                   .size = 4,
                                   .attrs = kSoloAttrs,
                                   .valueAttr = "value"}};
constexpr PreTouchRow kSoloTouch[] = {{&solo}};
constexpr NameSpaceRow kSolo{"Solo", kSoloTouch, kSoloTypes};

// Three calls share one guard: with an inactive reactor it stays 0, with an active one the table
// is walked and the guard becomes 1, and once set it ends the call at once.
TEST(RegistrationWalker, WaitsWhileInactiveAndRunsOnce) {
  Ptr<RecordingReactor> reactor = RecordingReactor::installed(/*active*/ false);
  // The baseline for checking that a call gives back the references it takes on the reactor.
  uint32_t refs = reactor->references();
  unsigned char guard = 0;

  registerNameSpace(kSolo, guard);
  // The guard has to stay 0 here, or the later call with an active reactor would skip the types.
  EXPECT_EQ(guard, 0);
  EXPECT_EQ(reactor->calls, std::vector<std::string>{"global"});
  EXPECT_EQ(reactor->references(), refs);

  reactor->activeIs(true);
  reactor->calls.clear();
  registerNameSpace(kSolo, guard);
  EXPECT_EQ(guard, 1);
  EXPECT_EQ(reactor->calls, (std::vector<std::string>{
                                "global",
                                "namespace Solo",
                                "type Solo base -",
                                "  header sized value enum generic args -",
                                "define Solo.zero 0 Solo key - 0x20001/0x40200400/0x0",
                                "exit Solo value -",
                                "exit namespace",
                            }));
  EXPECT_EQ(reactor->references(), refs);

  reactor->calls.clear();
  registerNameSpace(kSolo, guard);
  // Not even "global" is logged: a set guard ends the call before the reactor is looked up.
  EXPECT_TRUE(reactor->calls.empty());
  RecordingReactor::uninstalled();
}

// Three types share this table, yet each gets an attribute of its own, logged as First.on and
// Second.on.
constexpr AttrRow kFlagAttrs[] = {{AttrRowKind::ctorArgField, 2, "on", kBool}};
constexpr TypeRow kThreeTypes[] = {
    {.kind = TypeRowKind::value, .type = &first, .size = 1, .attrs = kFlagAttrs},
    {.kind = TypeRowKind::value, .type = &second, .size = 1, .attrs = kFlagAttrs},
    {.kind = TypeRowKind::value, .type = &third, .size = 1, .attrs = kFlagAttrs},
};
constexpr PreTouchRow kThreeTouch[] = {{&first}, {&second}, {&third}};
constexpr NameSpaceRow kThree{"Three", kThreeTouch, kThreeTypes};

TEST(RegistrationWalker, FailureLeavesGuardSetAndNamespaceOpen) {
  Ptr<RecordingReactor> reactor = RecordingReactor::installed();
  // The reactor throws at the third type before logging it, so two types are complete and the log
  // ends at "exit Second value -".
  reactor->throwAtType = 3;
  uint32_t refs = reactor->references();
  unsigned char guard = 0;

  EXPECT_THROW(registerNameSpace(kThree, guard), std::runtime_error);
  EXPECT_EQ(guard, 1);
  // The walker's hold on the reactor is released even when the exception passes through it.
  EXPECT_EQ(reactor->references(), refs);
  std::vector<std::string> const expected = {
      "global",
      "namespace Three",
      "type First base -",
      "  header sized value generic args -",
      "define First.on 2 bool key - 0x22010f/0x400/0x2",
      "exit First value -",
      "type Second base -",
      "  header sized value generic args -",
      "define Second.on 2 bool key - 0x22010f/0x400/0x2",
      "exit Second value -",
  };
  EXPECT_EQ(reactor->calls, expected);
  // No type scope is left current after the failure, in contrast to the namespace below.
  EXPECT_EQ(reactor->currentScope(), nullptr);
  EXPECT_EQ(reactor->currentNameSpace(), Name("Three"));  // the namespace stays open

  reactor->calls.clear();
  // The set guard turns a retry into a no-op: Third is not tried again, so nothing is thrown.
  EXPECT_NO_THROW(registerNameSpace(kThree, guard));
  EXPECT_TRUE(reactor->calls.empty());
  RecordingReactor::uninstalled();
}

}  // namespace
