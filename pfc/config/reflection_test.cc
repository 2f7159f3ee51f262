// Reflection wrappers of Pfc::Config and Pfc::PortConfig: attribute operations and their
// refusals, read and write counts, iterators, notifications with their deferred replay,
// and the wrapper's life cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Pfc.h"
#include "tests/outcome.h"
#include "tests/value_forms.h"

namespace {

using dcbstate::testing::list;
using Pfc::Config;
using Pfc::PortConfig;
using Qoz::AttributeId;
using Qoz::GenericIf;
using Qoz::GenericIfEntity;
using Qoz::Ptr;
using Op = GenericIf::AttributeOp;
using Log = std::vector<std::string>;

// These one-letter builders make the index and value arguments of the operations below. The boxed
// type matters: a wrapper of the wrong type is refused by its own type, so u8(1) offered to
// watchdogTimeout gives "bad or missing U8", while a missing argument is refused by the name of
// the parameter.
Ptr<GenericIf> b(bool v) { return Qoz::GenericIfBuiltin<bool>::GenericIfBuiltinIs(v, false); }
Ptr<GenericIf> u8(unsigned char v) {
  return Qoz::GenericIfBuiltin<unsigned char>::GenericIfBuiltinIs(v, false);
}
Ptr<GenericIf> u32(unsigned v) {
  return Qoz::GenericIfBuiltin<unsigned int>::GenericIfBuiltinIs(v, false);
}
Ptr<GenericIf> d(double v) { return Qoz::GenericIfBuiltin<double>::GenericIfBuiltinIs(v, false); }
// The key form of the child collection. It wraps a Qoz::Name, so nm("3") is refused as an index of
// hwMonitoredPri even though its text is a number.
Ptr<GenericIf> nm(char const* v) {
  return Qoz::GenericIfBuiltin<Qoz::Name>::GenericIfBuiltinIs(Qoz::Name(v), false);
}
// The address handed over is that of the parameter, which ends with this function, so the result
// can be used only if the value is taken out during the call.
Ptr<GenericIf> action(Pfc::WatchdogAction a) {
  return Pfc::_fwkType_WatchdogAction()->genericIf(&a, false);
}

// A default-constructed value, so setting it on a new PortConfig is no change and counts no write.
// The cast to void const* picks the overload for a raw object; the same name is also used with an
// argument list and with a string.
Ptr<GenericIf> timerValue() {
  Pfc::PortTimerConfig v;
  return Pfc::PortTimerConfig::_fwkType()->genericIf(static_cast<void const*>(&v), false);
}

using dcbstate::testing::outcome;

// One attribute operation and what it must give: the result or refusal, and the change of
// the entity's read and write counts.
struct Case {
  AttributeId id;
  // A plain number and not one of the named operations, so that a row can also ask for codes such
  // as 5, 7 or 200.
  uint32_t op;
  Ptr<GenericIf const> index;
  Ptr<GenericIf> value;
  // The result's text, "null" for a null result, or "<kind>: <message>" for a refusal.
  std::string expected;
  // Both counts default to 0, so a row that leaves them out still checks that a refused operation
  // has touched neither.
  int reads = 0;
  int writes = 0;
};

// Every row gets a new entity from `make`, so rows may delete or overwrite members without
// affecting one another and may be put in any order. Callers name E themselves, because it cannot
// be deduced from a lambda or a function passed as a std::function.
template <class E>
void runCases(std::vector<Case> const& cases, std::function<Ptr<E>()> const& make, bool constFlag) {
  for (Case const& c : cases) {
    Ptr<E> e = make();
    Ptr<GenericIf> w = GenericIfEntity::genericIfOf(e, constFlag);
    // Taken after the entity is built and wrapped: sampleConfig makes writes of its own, and only
    // what the operation adds is to be compared.
    uint32_t reads = e->qozReadCount(), writes = e->qozWriteCount();
    std::string got = outcome([&] { return w->attributeOp(Op{c.id, c.op}, c.index, c.value); });
    // A trace covers only the checks after it in the same scope, so it has to come before the
    // first EXPECT to name the failing row.
    SCOPED_TRACE("attribute " + std::to_string(c.id) + " op " + std::to_string(c.op));
    EXPECT_EQ(got, c.expected);
    // The subtraction is unsigned, so the difference is right even if the counter wrapped; the
    // cast only matches the signed field of the row.
    EXPECT_EQ(static_cast<int>(e->qozReadCount() - reads), c.reads);
    EXPECT_EQ(static_cast<int>(e->qozWriteCount() - writes), c.writes);
  }
}

// A Config "c" with child "p1" (enabled) and hwMonitoredPri {3: true}.
Ptr<Config> sampleConfig() {
  Ptr<Config> c = Pfc::configFactory("c");
  // The rows rely on p1 being enabled: setting it to false is then a real change and counts one
  // write. p2 must stay absent, since setting it has to create it.
  c->portConfigIs("p1", true);
  // With 3 as the one member, the count is 1, setting 3 to true again writes nothing, and 4 stands
  // for an absent key.
  c->hwMonitoredPriIs(3, true);
  return c;
}

// The text of a recovery config nobody has set, as a get of attribute 260 gives it on a new
// Config.
constexpr char const* kRecoveryText =
    "Value('Pfc::WatchdogRecoveryConfig', ** {'recoveryTime': 0.0, 'forcedRecovery': False})";

// The index is checked before the value: a set with both u8(1) and d(2.0) is refused for its
// index. Setting -0.0 over 0.0 counts no write because the two compare equal. A count ignores its
// index, so u8(9) still answers 1. Deleting priority 3 answers True and counts a write; deleting
// the absent 4 answers False and counts none.
TEST(PfcReflection, ConfigAttributeOperations) {
  std::string const noIndex = "Range: watchdogTimeout takes no index";
  std::vector<Case> const cases = {
      // Scalars: reads count, writes go through the mutator.
      {259, Op::opGet, nullptr, nullptr, "0.0", 1, 0},
      {259, Op::opGet, u8(1), nullptr, noIndex},
      {259, Op::opSet, u8(1), d(2.0), noIndex},
      {259, Op::opSet, nullptr, d(2.5), "null", 0, 1},
      {259, Op::opSet, nullptr, d(0.0), "null", 0, 0},  // equal: no change
      {259, Op::opSet, nullptr, d(-0.0), "null", 0, 0},
      {259, Op::opSet, nullptr, nullptr, "Type: bad or missing watchdogTimeout"},
      {259, Op::opSet, nullptr, u8(1), "Type: bad or missing U8"},
      {259, Op::opCount, nullptr, nullptr, "Type: operation 1 not supported by watchdogTimeout"},
      {259, Op::opDel, nullptr, nullptr, "Type: operation 129 not supported by watchdogTimeout"},
      {260, Op::opGet, nullptr, nullptr, kRecoveryText, 1, 0},
      {261, Op::opGet, nullptr, nullptr, "'errdisable'", 1, 0},
      {261, Op::opSet, nullptr, action(Pfc::drop), "null", 0, 1},
      {265, Op::opSet, nullptr, u8(7), "null", 0, 1},
      {267, Op::opGet, nullptr, nullptr, "False", 1, 0},
      {268, Op::opSet, nullptr, u32(9), "null", 0, 1},
      // The constant: read without counting, nothing else.
      {262, Op::opGet, nullptr, nullptr, "0.1", 0, 0},
      {262, Op::opGet, u8(0), nullptr, "Range: watchdogMaxAutoPollInterval takes no index"},
      {262, Op::opSet, nullptr, d(1.0),
       "Type: operation 128 not supported by watchdogMaxAutoPollInterval"},
      // The value collection: count, version and exists read the map without counting.
      {266, Op::opCount, u8(9), nullptr, "1", 0, 0},
      {266, Op::opVersion, nullptr, nullptr, "1", 0, 0},
      {266, Op::opExists, u8(3), nullptr, "True", 0, 0},
      {266, Op::opExists, u8(4), nullptr, "False", 0, 0},
      {266, Op::opGet, u8(3), nullptr, "True", 1, 0},
      {266, Op::opGet, u8(4), nullptr, "False", 1, 0},
      {266, Op::opGet, nullptr, nullptr, "Type: bad or missing qoz_index"},
      {266, Op::opSet, nullptr, b(true), "Type: bad or missing qoz_index"},
      {266, Op::opGet, nm("3"), nullptr, "Type: bad or missing Name"},
      {266, Op::opSet, u8(5), b(true), "null", 0, 1},
      {266, Op::opSet, u8(3), b(true), "null", 0, 0},
      {266, Op::opSet, u8(5), nullptr, "Type: bad or missing hwMonitoredPri"},
      {266, Op::opDel, u8(3), nullptr, "True", 0, 1},
      {266, Op::opDel, u8(4), nullptr, "False", 0, 0},
      {266, 5, u8(3), nullptr, "Type: operation 5 not supported by hwMonitoredPri"},
      // The child collection.
      {258, Op::opCount, nullptr, nullptr, "1", 0, 0},
      {258, Op::opExists, nm("p1"), nullptr, "True", 0, 0},
      {258, Op::opGet, nm("p1"), nullptr, "PortConfig('p1')", 1, 0},
      // An absent key answers a wrapper of no entity (its text "None"), not null.
      {258, Op::opGet, nm("zz"), nullptr, "None", 1, 0},
      {258, Op::opGet, nullptr, nullptr, "Type: bad or missing name"},
      {258, Op::opDel, nm("p1"), nullptr, "PortConfig('p1')", 0, 1},
      {258, Op::opDel, nm("zz"), nullptr, "None", 0, 0},
      {258, Op::opSet, nm("p2"), list({nm("p2"), b(true)}), "Range: portConfig takes no index"},
      {258, Op::opSet, nullptr, b(true), "Type: bad or missing Qoz::GenericIf::List_"},
      {258, Op::opSet, nullptr, nullptr, "Type: bad or missing Qoz::GenericIf::List_"},
      {258, Op::opSet, nullptr, list({}), "Type: bad or missing name"},
      {258, Op::opSet, nullptr, list({nm("p2")}), "Type: bad or missing enabled"},
      {258, Op::opSet, nullptr, list({nm("p2"), nullptr}), "Type: bad or missing enabled"},
      {258, Op::opSet, nullptr, list({b(true), b(true)}), "Type: bad or missing bool"},
      {258, Op::opSet, nullptr, list({nm("p2"), b(true), b(false)}),
       "Range: too many arguments for portConfig"},
      {258, Op::opSet, nullptr, list({nm("p2"), b(true)}), "PortConfig('p2')", 0, 1},
      {258, Op::opSet, nullptr, list({nm("p1"), b(false)}), "PortConfig('p1')", 0, 1},
      {258, 7, nullptr, nullptr, "Type: operation 7 not supported by portConfig"},
      // Framework attributes and ids the type does not have.
      {0, Op::opGet, nullptr, nullptr, "'c'", 0, 0},
      {154, Op::opGet, nullptr, nullptr, "True", 0, 0},
      {0, Op::opSet, nullptr, nm("x"), "Type: operation 128 not supported by fwkKey"},
      {0, Op::opGet, u8(1), nullptr, "Range: fwkKey takes no index"},
      {999, Op::opGet, nullptr, nullptr, "UnknownAttr: unknown attribute: Config"},
  };
  runCases<Config>(cases, sampleConfig, false);
}

// The const refusal comes before every other check. Unknown attribute 999, operation 200, the
// constant 262 and a set with no value would each have a refusal of their own on a non-const
// wrapper, yet all give the same message. The last two rows show that reads still work and are
// still counted.
TEST(PfcReflection, ConstWrapperRefusesEveryWriteFirst) {
  std::string const refused = "Type: attempting to modify a const instance";
  std::vector<Case> const cases = {
      {259, Op::opSet, nullptr, d(1.0), refused},
      {259, Op::opSet, u8(1), nullptr, refused},  // before the index is looked at
      {262, Op::opSet, nullptr, d(1.0), refused},
      {266, Op::opDel, u8(3), nullptr, refused},
      {258, Op::opSet, nullptr, list({nm("p2"), b(true)}), refused},
      {0, Op::opSet, nullptr, nm("x"), refused},
      {999, Op::opSet, nullptr, nullptr, refused},
      {259, 200, nullptr, nullptr, refused},
      {259, Op::opGet, nullptr, nullptr, "0.0", 1, 0},
      {266, Op::opGet, u8(3), nullptr, "True", 1, 0},
  };
  runCases<Config>(cases, sampleConfig, true);

  // What a const wrapper hands out is const too; a non-const one's is not.
  for (bool constFlag : {true, false}) {
    // The Config is a temporary, so the wrapper's own reference is all that keeps it alive through
    // the three operations.
    Ptr<GenericIf> w = GenericIfEntity::genericIfOf(sampleConfig(), constFlag);
    EXPECT_EQ(w->attributeOp(Op{259, Op::opGet}, nullptr, nullptr)->isConst(), constFlag);
    EXPECT_EQ(w->attributeOp(Op{258, Op::opGet}, nm("p1"), nullptr)->isConst(), constFlag);
    // A count is a number made for the answer and no part of the entity, but it carries the
    // wrapper's const flag all the same.
    EXPECT_EQ(w->attributeOp(Op{266, Op::opCount}, nullptr, nullptr)->isConst(), constFlag);
  }
}

// Attribute ids belong to a type: 258 is a child collection on Config but the enabled flag here,
// and 264, which Config has, is unknown here. The set of 262 passes its type check but writes
// nothing, as the value equals the one a new port starts with.
TEST(PfcReflection, PortConfigAttributeOperations) {
  std::vector<Case> const cases = {
      {258, Op::opGet, nullptr, nullptr, "True", 1, 0},
      {258, Op::opSet, nullptr, b(false), "null", 0, 1},
      {259, Op::opSet, nullptr, u8(3), "null", 0, 1},
      {259, Op::opGet, u8(0), nullptr, "Range: priorities takes no index"},
      {260, Op::opGet, nullptr, nullptr, "True", 1, 0},
      {261, Op::opGet, nullptr, nullptr, "'invalid'", 1, 0},
      {261, Op::opSet, nullptr, b(true), "Type: bad or missing bool"},
      {262, Op::opSet, nullptr, timerValue(), "null", 0, 0},
      {263, Op::opSet, nullptr, u32(4), "null", 0, 1},
      {263, Op::opCount, nullptr, nullptr,
       "Type: operation 1 not supported by portWatchdogVersion"},
      {264, Op::opGet, nullptr, nullptr, "UnknownAttr: unknown attribute: PortConfig"},
  };
  runCases<PortConfig>(
      cases, [] { return Pfc::portConfigFactory("p", true); }, false);
}

// A set on the child collection takes no index; the name travels in the list with the other
// creation arguments. The name decides what happens: an unused one creates a child, a used one has
// the remaining arguments applied to the child already there.
TEST(PfcReflection, ChildSetCreatesOnceAndUpdatesInPlace) {
  Ptr<Config> c = sampleConfig();
  Ptr<GenericIf> w = GenericIfEntity::genericIfOf(c, false);
  // Held from the start, so that the address compared further down is known to be that of the
  // original child and not of a replacement.
  Ptr<PortConfig> p1 = c->portConfig("p1");

  // A refused list creates nothing.
  EXPECT_THROW(w->attributeOp(Op{258, Op::opSet}, nullptr, list({nm("p2"), b(true), b(true)})),
               Qoz::RangeException);
  // The list has valid leading arguments and one too many. The count staying at 1 shows that the
  // whole list is checked before p2 is made.
  EXPECT_EQ(c->portConfigMembers(), 1u);

  Ptr<GenericIf> again = w->attributeOp(Op{258, Op::opSet}, nullptr, list({nm("p1"), b(false)}));
  EXPECT_EQ(c->portConfigMembers(), 1u);
  EXPECT_EQ(again->valueAs<PortConfig>(PortConfig::_fwkType()).name(), Qoz::Name("p1"));
  // Comparing addresses is what proves the update in place; a new child named p1 would pass the
  // name check above.
  EXPECT_EQ(&again->valueAs<PortConfig>(PortConfig::_fwkType()), p1.ptr());
  EXPECT_FALSE(p1->enabled());

  Ptr<GenericIf> made = w->attributeOp(Op{258, Op::opSet}, nullptr, list({nm("p2"), b(true)}));
  EXPECT_EQ(c->portConfigMembers(), 2u);
  EXPECT_FALSE(made->isConst());
  // The wrapper returned is one of the new PortConfig, so 258 now means its enabled flag and not
  // the collection it was made through.
  EXPECT_EQ(made->attributeOp(Op{258, Op::opGet}, nullptr, nullptr)->strRep(), "True");
}

TEST(PfcReflection, NamesTypesAndUnwrapping) {
  Ptr<Config> c = sampleConfig();
  Ptr<GenericIf> w = GenericIfEntity::genericIfOf(c, false);
  EXPECT_EQ(w->type(), Config::_fwkType());
  EXPECT_EQ(w->attributeId("watchdogTimeout"), 259);
  EXPECT_EQ(w->attributeId("hwMonitoredPri"), 266);
  EXPECT_EQ(w->attributeId("fwkKey"), 0);
  // Framework attributes are found by the same lookup as the type's own.
  EXPECT_EQ(w->attributeId("qozHasAttrLogInterface"), 154);
  EXPECT_THROW(w->attributeId("nothing"), Qoz::UnknownAttrException);

  EXPECT_EQ(w->voidPtrIs(Ptr<Qoz::QozType const>(Config::_fwkType())), c.ptr());
  // A base type is accepted as well as the exact one, and gives the same address.
  EXPECT_EQ(w->voidPtrIs(Ptr<Qoz::QozType const>(Qoz::Entity::_fwkType())), c.ptr());
  // voidPtrIs gives a raw pointer, which `outcome` cannot take, so the lambda returns a null
  // wrapper. If the call did not throw, the result would be "null" and the comparison would fail.
  EXPECT_EQ(outcome([&] {
              w->voidPtrIs(Ptr<Qoz::QozType const>(Pfc::PortTimerConfig::_fwkType()));
              return Ptr<GenericIf>();
            }),
            "Type: bad or missing Config");
  Ptr<GenericIf> p = GenericIfEntity::genericIfOf(c->portConfig("p1"), false);
  // The refusal names the type the wrapper holds, not the type asked for: asking a port's wrapper
  // for a Config says PortConfig.
  EXPECT_EQ(outcome([&] {
              p->voidPtrIs(Ptr<Qoz::QozType const>(Config::_fwkType()));
              return Ptr<GenericIf>();
            }),
            "Type: bad or missing PortConfig");

  // A clone: a new wrapper of the same entity, with the same const flag and its own adapter.
  for (bool constFlag : {false, true}) {
    Ptr<GenericIf> orig = GenericIfEntity::genericIfOf(c, constFlag);
    Ptr<GenericIf> copy = orig->clone();
    // This compares the two wrappers; the entity behind them is compared two lines down and has to
    // be the same one.
    EXPECT_NE(copy, orig);
    EXPECT_EQ(copy->isConst(), constFlag);
    EXPECT_EQ(copy->voidPtrIs(Ptr<Qoz::QozType const>(Config::_fwkType())), c.ptr());
    EXPECT_TRUE(copy->notificationActive());
  }
}

TEST(PfcReflection, DescriptorForms) {
  Qoz::QozType const* config = Config::_fwkType();
  Qoz::QozType const* port = PortConfig::_fwkType();
  // Asks for a const result each time, which the argument checks do not depend on. The cast picks
  // the overload that builds a new entity from a list of arguments.
  auto fromList = [](Qoz::QozType const* t, Ptr<GenericIf> args) {
    return outcome([&] { return t->genericIf(static_cast<GenericIf const*>(args.ptr()), true); });
  };
  EXPECT_EQ(fromList(config, list({nm("n")})), "Config('n')");
  EXPECT_EQ(fromList(config, list({nm("n"), b(true)})), "Range: too many arguments for Config");
  EXPECT_EQ(fromList(config, list({})), "Type: bad or missing name");
  EXPECT_EQ(fromList(config, b(true)), "Type: bad or missing Qoz::GenericIf::List_");
  EXPECT_EQ(fromList(port, list({nm("q"), b(false)})), "PortConfig('q')");
  EXPECT_EQ(fromList(port, list({nm("q")})), "Type: bad or missing enabled");
  EXPECT_EQ(fromList(port, list({nm("q"), b(false), u8(1)})),
            "Range: too many arguments for PortConfig");

  // A new entity's wrapper is never const, whatever the descriptor was asked for.
  Ptr<GenericIf> made =
      port->genericIf(static_cast<GenericIf const*>(list({nm("q"), b(false)}).ptr()), true);
  EXPECT_FALSE(made->isConst());
  EXPECT_EQ(made->attributeOp(Op{258, Op::opGet}, nullptr, nullptr)->strRep(), "False");

  // An entity cannot be made from its text, even when the text looks like a valid name.
  EXPECT_EQ(outcome([&] { return config->genericIf(Qoz::String8("c"), false); }),
            "Type: cannot convert 'c' to Config");

  // genericIf_ takes the const flag as given.
  Ptr<Config> c = sampleConfig();
  EXPECT_TRUE(config->genericIf_(c.ptr(), true)->isConst());
  EXPECT_FALSE(config->genericIf_(c.ptr(), false)->isConst());
}

// Runs once with no object and once with an entity of another type. Both must end as a wrapper
// that holds nothing, so a PortConfig is never treated as a Config.
TEST(PfcReflection, WrapperOfNoEntityRaisesInsteadOfCrashing) {
  Ptr<PortConfig> p = Pfc::portConfigFactory("p", true);
  std::string const none = "Type: Config wrapper holds no entity";
  for (Qoz::PtrInterface* object :
       {static_cast<Qoz::PtrInterface*>(nullptr), static_cast<Qoz::PtrInterface*>(p.ptr())}) {
    Ptr<GenericIf> w = Config::_fwkType()->genericIf_(object, false);
    // The checked accessors belong to the entity wrapper and not to the general interface, hence
    // the downcast.
    auto* e = static_cast<GenericIfEntity*>(w.ptr());
    EXPECT_EQ(e->obj(), nullptr);
    EXPECT_EQ(w->strRep(), "None");
    EXPECT_EQ(outcome([&] { return w->attributeOp(Op{259, Op::opGet}, nullptr, nullptr); }), none);
    EXPECT_EQ(outcome([&] {
                return w->attributeOp(Op{266, Op::opCount}, nullptr, nullptr);
              }),
              none);
    // Even the framework's own key attribute needs an entity to read from, so it is refused like
    // the others.
    EXPECT_EQ(outcome([&] { return w->attributeOp(Op{0, Op::opGet}, nullptr, nullptr); }), none);
    EXPECT_EQ(outcome([&] {
                w->voidPtrIs(Ptr<Qoz::QozType const>(Config::_fwkType()));
                return Ptr<GenericIf>();
              }),
              none);
    EXPECT_EQ(outcome([&] {
                e->attributeIteratorConst(258);
                return Ptr<GenericIf>();
              }),
              none);
    // Cloning is allowed without an entity: the copy is again a wrapper of none and does not
    // throw.
    EXPECT_EQ(outcome([&] { return w->clone(); }), "None");
    EXPECT_EQ(p->qozReactors().count(), 0u);  // attached to nothing
  }
  // A const wrapper of none still refuses a write as const first.
  Ptr<GenericIf> w = Config::_fwkType()->genericIf_(nullptr, true);
  // Fixes the order of two refusals that both apply: const first, then the missing entity.
  EXPECT_EQ(outcome([&] {
              return w->attributeOp(Op{259, Op::opSet}, nullptr, d(1.0));
            }),
            "Type: attempting to modify a const instance");
}

// ---- Iterators -------------------------------------------------------------------------

GenericIfEntity& entityWrapper(Ptr<GenericIf> const& w) {
  // The cast is unchecked, so `w` must wrap an entity and not a plain value. The reference is good
  // only while the wrapper is held.
  return static_cast<GenericIfEntity&>(*w);
}

// Takes the iterator by value, so walking it to the end does not move the caller's.
std::vector<std::string> walk(GenericIf::AttributeIteratorConst it) {
  std::vector<std::string> keys;
  for (; it.nonNull(); ++it) keys.push_back(it.key()->strRep().str());
  return keys;
}

// Reads the order from the Config's own iterator. The tests compare against this and never assume
// that the map keeps its keys in numeric order.
std::vector<std::string> hwOrder(Config const& c) {
  std::vector<std::string> keys;
  // The key is an unsigned char, which to_string takes as a number: 5 becomes "5", the same text
  // as the wrapper's key gives.
  for (auto it = c.hwMonitoredPriIterConst(); it; ++it) keys.push_back(std::to_string(it->key()));
  return keys;
}

TEST(PfcReflection, IteratorsWalkInMapOrderWithoutCountingReads) {
  Ptr<Config> c = Pfc::configFactory("c");
  Ptr<GenericIf> w = GenericIfEntity::genericIfOf(c, false);
  GenericIfEntity& we = entityWrapper(w);

  // Empty: no member, and stepping does nothing.
  for (AttributeId id : {258, 266, 259}) {
    // 259 is a scalar and has no members, so it is given the same empty iterator as the two empty
    // collections and is not refused.
    GenericIf::AttributeIteratorConst it = we.attributeIteratorConst(id);
    EXPECT_FALSE(it.nonNull());
    ++it;
    EXPECT_FALSE(it.nonNull());
    EXPECT_EQ(it.obj(), nullptr);
    EXPECT_EQ(it.key(), nullptr);
  }

  std::vector<std::string> names;
  for (char const* n : {"e1", "e2", "e3", "e4", "e5", "e6"}) c->portConfigIs(n, true);
  // The quotes are added because the text of a Name key carries them: the child e1 is listed as
  // 'e1'.
  for (auto it = c->portConfigIterConst(); it; ++it) names.push_back("'" + it->name().str() + "'");
  // The value follows from the key, true for even ones, so the loop further down can check each
  // member without knowing the order.
  for (unsigned k = 0; k < 12; ++k) c->hwMonitoredPriIs(static_cast<unsigned char>(k), k % 2 == 0);

  // Walking, and asking for keys and members, must leave this unchanged, whereas a get of a single
  // member counts one read.
  uint32_t reads = c->qozReadCount();
  EXPECT_EQ(walk(we.attributeIteratorConst(258)), names);
  EXPECT_EQ(walk(we.attributeIteratorConst(266)), hwOrder(*c));
  GenericIf::AttributeIteratorConst it = we.attributeIteratorConst(266);
  EXPECT_FALSE(it.obj()->isConst());
  EXPECT_TRUE(it.key()->isConst());  // keys are const even from a non-const wrapper
  for (; it.nonNull(); ++it) {
    bool even = std::stoi(it.key()->strRep().str()) % 2 == 0;
    EXPECT_EQ(it.obj()->strRep(), even ? "True" : "False");
  }
  GenericIf::AttributeIteratorConst child = we.attributeIteratorConst(258);
  EXPECT_EQ(child.obj()->strRep(), "PortConfig(" + names[0] + ")");
  EXPECT_EQ(c->qozReadCount(), reads);

  // A copy goes on by itself.
  GenericIf::AttributeIteratorConst copy = child;
  // Moves only `child`; the copy made before it has to stay on the first name.
  ++child;
  EXPECT_EQ(copy.key()->strRep(), names[0]);
  EXPECT_EQ(child.key()->strRep(), names[1]);

  // Keyed: from the member of that key on; none for a key that is no member.
  std::vector<std::string> fromThird(names.begin() + 2, names.end());
  // The names were stored with quotes, so substr(1, 2) takes the two characters between them: 'e3'
  // gives e3. The walk then starts at the third name and includes it.
  EXPECT_EQ(walk(we.attributeIteratorKeyConst(258, nm(names[2].substr(1, 2).c_str()))), fromThird);
  EXPECT_FALSE(we.attributeIteratorKeyConst(258, nm("zz")).nonNull());
  EXPECT_FALSE(we.attributeIteratorKeyConst(266, u8(200)).nonNull());
  // A missing key is refused; it does not mean "from the beginning".
  EXPECT_EQ(outcome([&] {
              we.attributeIteratorKeyConst(258, nullptr);
              return Ptr<GenericIf>();
            }),
            "Type: bad or missing name");
  EXPECT_EQ(outcome([&] {
              we.attributeIteratorKeyConst(266, nullptr);
              return Ptr<GenericIf>();
            }),
            "Type: bad or missing qoz_index");

  // A const wrapper's members are const.
  Ptr<GenericIf> cw = GenericIfEntity::genericIfOf(c, true);
  EXPECT_TRUE(entityWrapper(cw).attributeIteratorConst(258).obj()->isConst());
}

// The iterator has to find its place again by order after each change. With before[1] current and
// deleted, a step gives before[2]; with before[3] then deleted ahead of it, the next step gives
// before[4].
TEST(PfcReflection, IteratorGoesOnAfterTheCollectionChanged) {
  Ptr<Config> c = Pfc::configFactory("c");
  for (unsigned k = 0; k < 16; ++k) c->hwMonitoredPriIs(static_cast<unsigned char>(k), true);
  // The expected positions are all taken from this snapshot, made before anything is deleted.
  std::vector<std::string> const before = hwOrder(*c);
  Ptr<GenericIf> w = GenericIfEntity::genericIfOf(c, false);
  GenericIf::AttributeIteratorConst it = entityWrapper(w).attributeIteratorConst(266);
  auto key = [&] { return it.key()->strRep().str(); };
  auto keyOf = [](std::string const& s) { return static_cast<unsigned char>(std::stoi(s)); };

  ++it;
  ASSERT_EQ(key(), before[1]);
  c->hwMonitoredPriDel(keyOf(before[1]));  // the current member goes
  ++it;
  EXPECT_EQ(key(), before[2]);
  c->hwMonitoredPriDel(keyOf(before[3]));  // the next one goes
  ++it;
  EXPECT_EQ(key(), before[4]);

  // Many insertions (the map grows): the rest of the walk is every member ordered after
  // the current one, each once.
  for (unsigned k = 100; k < 160; ++k) c->hwMonitoredPriIs(static_cast<unsigned char>(k), false);
  // Growth may change the order, so the expected rest is computed again from the new order and not
  // from `before`.
  std::vector<std::string> const after = hwOrder(*c);
  auto at = std::find(after.begin(), after.end(), before[4]);
  // This has to stop the test on failure, since the next line steps one past the position found.
  ASSERT_NE(at, after.end());
  std::vector<std::string> expected(at + 1, after.end());
  ++it;
  std::vector<std::string> rest;
  for (; it.nonNull(); ++it) rest.push_back(key());
  EXPECT_EQ(rest, expected);
  ++it;  // past the end: nothing
  EXPECT_FALSE(it.nonNull());
}

// ---- Notifications ---------------------------------------------------------------------

class Recorder : public Config::GenericIf_ {
 public:
  // The log is borrowed and must outlive the recorder, so tests with a log of their own declare it
  // first.
  Recorder(Ptr<Config> const& c, Log* log, bool constFlag = false)
      : GenericIf_(c, constFlag), log_(log) {}

  // Called for scalars, and also for a collection whose deferred changes are replayed without a
  // key.
  void onAttribute(AttributeId id) override { log_->push_back(std::to_string(id)); }
  void onAttribute(AttributeId id, Ptr<GenericIf const> const& key) override {
    // The suffix makes the key's const flag visible in the log: priority 6 is recorded as "266 6"
    // by a non-const wrapper and as "266 6 const" by a const one.
    log_->push_back(std::to_string(id) + " " + key->strRep().str() +
                    (key->isConst() ? " const" : ""));
  }
  // Only counts the calls, so that a test can check how often a long replay pauses between
  // attributes.
  void redispatch(Qoz::ActivityToken) override { ++redispatches; }

  int redispatches = 0;

 private:
  Log* log_;
};

class PfcReflectionNotify : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = Pfc::configFactory("c");
    // Built directly and not through genericIfOf, because the callbacks are recorded by the
    // subclass.
    w_ = Ptr<Recorder>(new Recorder(c_, &log_));
  }
  void TearDown() override {
    // Deferral is static state shared by all tests. It is switched off and then drained, so
    // nothing left pending reaches the next test.
    Qoz::NotificationDeferral::deferIs(false);
    Qoz::NotificationDeferral::replayPending();
  }
  uint8_t hwPending() const { return w_->qozAdapter()->qozHwMonitoredPriPending_; }
  uint8_t portPending() const { return w_->qozAdapter()->qozPortConfigPending_; }
  // Clears the log first, so the result holds what this replay delivered and nothing earlier.
  // Deferral itself stays on, and a test may go on making deferred changes afterwards.
  Log replay() {
    log_.clear();
    Qoz::NotificationDeferral::replayPending();
    return log_;
  }

  Ptr<Config> c_;
  // Declared before the recorder and so destroyed after it, which keeps the recorder's pointer to
  // it valid.
  Log log_;
  Ptr<Recorder> w_;
};

TEST_F(PfcReflectionNotify, ChangesReachOnAttribute) {
  c_->watchdogTimeoutIs(1.0);
  c_->watchdogTimeoutIs(1.0);  // no change, no callback
  c_->portConfigIs("p1", true);
  c_->hwMonitoredPriIs(5, true);
  c_->hwMonitoredPriDel(5);
  // Five changes are asked for and four are told, the repeated 1.0 being none. A delete is told
  // with its key, just like an insert, so the two entries for priority 5 look the same.
  EXPECT_EQ(log_, (Log{"259", "258 'p1'", "266 5", "266 5"}));

  Log constLog;
  Ptr<Recorder> cw(new Recorder(c_, &constLog, true));
  c_->hwMonitoredPriIs(6, true);
  EXPECT_EQ(constLog, (Log{"266 6 const"}));
}

TEST_F(PfcReflectionNotify, AdapterIsTheOnlyRegisteredReactorAndHoldsNothing) {
  Ptr<Config> c = Pfc::configFactory("x");
  // Gives the list one ordinary reactor beforehand, so that the adapter can be seen to join at the
  // tail.
  Ptr<Config::Notifiee> first(new Config::Notifiee);
  first->isRegisteredNotifieeIs(true);
  first->notifierIs(c);
  uint32_t refs = c->references();
  {
    Ptr<GenericIf> w = GenericIfEntity::genericIfOf(c, false);
    auto* typed = static_cast<Config::GenericIf_*>(w.ptr());
    // The adapter is weak, so the count rises by 1 and not 2. A strong one would hold the Config
    // for as long as the adapter stayed attached.
    EXPECT_EQ(c->references(), refs + 1);  // the wrapper's, not the adapter's
    EXPECT_EQ(c->qozReactors().count(), 2u);
    EXPECT_EQ(c->qozReactors().tail(), typed->qozAdapter());
    EXPECT_TRUE(typed->qozAdapter()->isWeakReference());
    EXPECT_TRUE(typed->qozAdapter()->isRegisteredNotifiee());
    EXPECT_EQ(typed->qozAdapter()->qozReactorAdapter().ptr(), typed);
    // The wrapper is not registered itself; changes reach it through the adapter, which points
    // back at it.
    EXPECT_FALSE(typed->isRegisteredNotifiee());
    EXPECT_TRUE(typed->qoz_bitSet() & Qoz::PtrInterface::NotifieeConst::outputEnabled);
  }
  // Dropping the wrapper takes its adapter out of the list, and both counts return to where they
  // were.
  EXPECT_EQ(c->qozReactors().count(), 1u);
  EXPECT_EQ(c->references(), refs);
}

TEST_F(PfcReflectionNotify, NotificationOffAndZombieSilenceTheWrapper) {
  // Switching off unlinks the adapter altogether. The change to 1.0 is lost and not kept for
  // later: after switching on again, only 2.0 is recorded.
  w_->hasNotificationActiveIs(false);
  EXPECT_FALSE(w_->qozAdapter()->notificationActive());
  EXPECT_EQ(c_->qozReactors().count(), 0u);
  c_->watchdogTimeoutIs(1.0);
  w_->hasNotificationActiveIs(true);
  EXPECT_EQ(c_->qozReactors().count(), 1u);
  c_->watchdogTimeoutIs(2.0);
  EXPECT_EQ(log_, (Log{"259"}));

  // Marking the wrapper marks its adapter too and silences both, but it can be undone. Of the four
  // changes in this test, 1.0 and 3.0 go unheard, and 2.0 and 4.0 give the two entries.
  w_->qozDoZombieReactors(true);
  EXPECT_TRUE(w_->qozMarkedForDeletion());
  EXPECT_TRUE(w_->qozAdapter()->qozMarkedForDeletion());
  EXPECT_FALSE(w_->qozAdapter()->notificationActive());
  c_->watchdogTimeoutIs(3.0);
  w_->qozDoZombieReactors(false);
  EXPECT_FALSE(w_->qozMarkedForDeletion());
  EXPECT_TRUE(w_->qozAdapter()->notificationActive());
  c_->watchdogTimeoutIs(4.0);
  EXPECT_EQ(log_, (Log{"259", "259"}));
}

TEST_F(PfcReflectionNotify, DeferredCollectionReplaysByPendingCount) {
  Qoz::NotificationDeferral::deferIs(true);
  c_->hwMonitoredPriIs(1, true);
  c_->hwMonitoredPriIs(2, true);
  c_->hwMonitoredPriIs(3, true);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(w_->qozPendingAttributeId(), 266);
  EXPECT_EQ(hwPending(), 3);
  EXPECT_EQ(w_->qozAdapter()->qozHwMonitoredPriLastKey_, 3);  // kept while deferred
  // Only the last key is kept, so three pending changes cannot be told one by one. They become a
  // single call without a key, which means that anything in the collection may have changed.
  EXPECT_EQ(replay(), (Log{"266"}));
  EXPECT_EQ(hwPending(), 0);
  EXPECT_EQ(w_->qozPendingAttributeId(), 0);

  c_->hwMonitoredPriIs(7, true);
  c_->portConfigIs("p9", true);  // a second attribute: everything is replayed
  EXPECT_EQ(w_->qozPendingAttributeId(), GenericIfEntity::replayAll);
  // A replay of everything calls every scalar, changed or not, but only those collections with
  // something pending. Each of the two has exactly one change, so its key is still known and is
  // passed on. The constant 262 is left out.
  EXPECT_EQ(replay(),
            (Log{"258 'p9'", "259", "260", "261", "263", "264", "265", "266 7", "267", "268"}));
  EXPECT_EQ(portPending(), 0);

  c_->portConfigIs("p8", true);
  // The earlier replay reset the pending state, so one new change is again replayed alone and with
  // its key.
  EXPECT_EQ(replay(), (Log{"258 'p8'"}));
  EXPECT_EQ(Qoz::NotificationDeferral::pending(), 0u);
}

TEST_F(PfcReflectionNotify, PendingCountSaturates) {
  Qoz::NotificationDeferral::deferIs(true);
  // The value flips each time, so all 300 calls are real changes. An 8-bit count that wrapped
  // would end at 300 - 256 = 44, and after exactly 256 changes it would read as nothing pending.
  for (int i = 0; i < 300; ++i) c_->hwMonitoredPriIs(1, i % 2 == 0);
  EXPECT_EQ(hwPending(), 255);
  EXPECT_EQ(replay(), (Log{"266"}));
}

TEST_F(PfcReflectionNotify, ReplayAllAndOtherPendingIds) {
  // Replay-all with nothing pending: every scalar, no collection.
  Qoz::NotificationDeferral::replayIs(*w_, GenericIfEntity::replayAll);
  EXPECT_EQ(replay(), (Log{"259", "260", "261", "263", "264", "265", "267", "268"}));
  // The ids 258 to 268 without 262 are ten attributes: one call before the first and nine between
  // them make 10. The two collections are included although nothing was pending for them.
  EXPECT_EQ(w_->redispatches, 10);  // once before the attributes, then between them

  // Keyless replay-all: every collection keyless whatever its count, the count reset.
  Qoz::NotificationDeferral::deferIs(true);
  c_->hwMonitoredPriIs(4, true);
  // One pending change would normally be replayed with its key as "266 4". Keyless replay drops
  // the key and also reports 258, which had nothing pending.
  Qoz::NotificationDeferral::replayIs(*w_, GenericIfEntity::replayAllKeyless);
  EXPECT_EQ(replay(), (Log{"258", "259", "260", "261", "263", "264", "265", "266", "267", "268"}));
  EXPECT_EQ(hwPending(), 0);

  // The constant's id and the framework's go to the framework's own handling.
  Qoz::NotificationDeferral::replayIs(*w_, 262);
  // The constant is passed over when everything is replayed, but an explicit request for its id
  // still reaches the callback.
  EXPECT_EQ(replay(), (Log{"262"}));
  log_.clear();
  w_->handleNotification(nullptr);  // nothing pending
  EXPECT_TRUE(log_.empty());
}

TEST_F(PfcReflectionNotify, ReplayGoesOnPastAThrowingCallback) {
  struct Thrower : Recorder {
    using Recorder::Recorder;
    void onAttribute(AttributeId id) override {
      // Recorded before the throw, so the log proves that the callback was reached.
      Recorder::onAttribute(id);
      throw Qoz::RangeException("callback failed");
    }
    void onNotificationException(AttributeId id) override { failed.push_back(id); }
    std::vector<AttributeId> failed;
  };
  Log thrown;
  Ptr<Thrower> t(new Thrower(c_, &thrown));
  Qoz::NotificationDeferral::deferIs(true);
  c_->watchdogTimeoutIs(5.0);
  EXPECT_EQ(Qoz::NotificationDeferral::pending(), 2u);
  // `replay` returns the log of the fixture's own recorder, so this checks that the exception from
  // one wrapper did not cost another its notification.
  EXPECT_EQ(replay(), (Log{"259"}));  // the second wrapper still replayed
  EXPECT_EQ(thrown, (Log{"259"}));
  EXPECT_EQ(t->failed, (std::vector<AttributeId>{259}));
}

// Result wrappers reuse freed blocks: each get must still be a copy of its own, whether
// earlier results are held, dropped here, or dropped on another thread; and a value
// wrapper's get of a nested value, or of a constant, is a copy too.
TEST(PfcReflection, EveryGetIsItsOwnCopyWhileResultsAreHeldAndFreedAnywhere) {
  Ptr<GenericIf> w = Pfc::PortTimerConfig::GenericIf_::GenericIf_Is(Pfc::PortTimerConfig(), false);
  Op const get{3, Op::opGet}, set{3, Op::opSet};
  auto valueOf = [](Ptr<GenericIf> const& r) {
    return r->valueAs<double>(Qoz::Builtin<double>::_fwkType());
  };
  std::vector<Ptr<GenericIf>> held;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 100; ++i) {
      // Each get follows its own set, so held[i] must read i. If results shared storage with the
      // wrapper or with one another, earlier ones would show a later number.
      w->attributeOp(set, nullptr, d(i));
      held.push_back(w->attributeOp(get, nullptr, nullptr));
    }
    for (int i = 0; i < 100; ++i) ASSERT_EQ(valueOf(held[i]), i) << "round " << round;
    // Half dropped here, the rest on another thread, which keeps its blocks to itself.
    held.resize(50);
    // These are copies; shrinking `held` on the next line leaves `moved` with the only references
    // to results 25 to 49, so the thread's clear really frees them.
    std::vector<Ptr<GenericIf>> moved(held.begin() + 25, held.end());
    held.resize(25);
    std::thread([&] {
      moved.clear();
      Ptr<GenericIf> there = w->attributeOp(get, nullptr, nullptr);
      // 99 is the last value set in the round. The thread is joined at once, so the wrapper is
      // never used from two threads at the same time.
      EXPECT_EQ(valueOf(there), 99);
    }).join();
    // The 25 results still held must keep their values after blocks were freed on both threads and
    // a new result was made on the other.
    for (int i = 0; i < 25; ++i) ASSERT_EQ(valueOf(held[i]), i);
    held.clear();
  }
  Ptr<GenericIf> nested = w->attributeOp(Op{4, Op::opGet}, nullptr, nullptr);
  Ptr<GenericIf> constant = w->attributeOp(Op{5, Op::opGet}, nullptr, nullptr);
  // Changes the wrapper after the nested value and the constant were fetched; neither may follow
  // it.
  w->attributeOp(set, nullptr, d(7));
  EXPECT_EQ(nested->strRep(), Pfc::valueToStrep(Pfc::WatchdogRecoveryConfig()));
  EXPECT_EQ(valueOf(constant), 0.1);
  EXPECT_EQ(valueOf(w->attributeOp(get, nullptr, nullptr)), 7);
}

// A thread makes a result again in the object of a result it dropped: nothing a caller did
// to the dropped one (its flags, its bits, its mark) shows on the next, whose const flag is
// that of the wrapper asked.
TEST(PfcReflection, AGetIsFreshWhateverWasDoneToADroppedResult) {
  struct Change {
    char const* what;
    std::function<void(GenericIf&)> apply;
  };
  std::vector<Change> const changes = {
      {"notification off", [](GenericIf& r) { r.hasNotificationActiveIs(false); }},
      {"unregistered", [](GenericIf& r) { r.isRegisteredNotifieeIs(false); }},
      {"bits", [](GenericIf& r) { r.qoz_bitSetIs(0x5); }},
      {"zombie", [](GenericIf& r) { r.qozDoZombieReactors(true); }},
  };
  Op const get{3, Op::opGet};
  for (Change const& change : changes) {
    for (bool constFlag : {false, true}) {
      SCOPED_TRACE(std::string(change.what) + (constFlag ? ", const" : ""));
      Ptr<GenericIf> w =
          Pfc::PortTimerConfig::GenericIf_::GenericIf_Is(Pfc::PortTimerConfig(), constFlag);
      Ptr<GenericIf> r = w->attributeOp(get, nullptr, nullptr);
      change.apply(*r);
      // The old result has to be dropped before the next get. Assigning the new one directly would
      // make it while the old one was still held, and the object could not be reused.
      r = nullptr;
      r = w->attributeOp(get, nullptr, nullptr);
      EXPECT_EQ(r->isConst(), constFlag);
      EXPECT_TRUE(r->notificationActive());
      EXPECT_TRUE(r->isRegisteredNotifiee());
      // Exactly the starting bits are expected, so the 0x5 set by one of the changes must be gone
      // and not merged in.
      EXPECT_EQ(r->qoz_bitSet(), GenericIf::outputEnabled);
      EXPECT_FALSE(r->qozMarkedForDeletion());
      EXPECT_EQ(r->valueAs<double>(Qoz::Builtin<double>::_fwkType()), 0.0);
    }
  }
}

}  // namespace
