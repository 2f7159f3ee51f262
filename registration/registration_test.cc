// What the Pfc registration left in the descriptors, read after the library was loaded
// with introspection active (load_active_driver.cc); its call trace is compared with the
// golden one in load_active_test.cc.
#include <gtest/gtest.h>

#include <algorithm>

#include "Pfc.h"
#include "qoz/builtin.h"

namespace {

using Qoz::QozType;

// Walks a table with one row for each of the fifteen Pfc types and compares it with what
// registration left in the descriptor. Sizes are written as sizeof, so a change of class layout
// does not break a row, while a changed flag or constructor argument does. A new type needs its
// own row here, since nothing in this test counts the registered types.
TEST(PfcRegistration, DescribesEachTypeHeader) {
  using Args = std::vector<std::pair<char const*, char const*>>;
  struct Case {
    QozType const* type;
    unsigned size;
    bool isValue, isEnum, isEntity;
    // Name and type name of each constructor argument, in declaration order; empty where the
    // descriptor must list none.
    Args ctorArgs;
  };
  // The three booleans are positional: value, enum, entity. An enum sets the first two, as it
  // counts as a value as well; an entity sets only the last.
  Case const cases[] = {
      {Pfc::_fwkType_WatchdogAction(), sizeof(Pfc::WatchdogAction), true, true, false, {}},
      {Pfc::WatchdogRecoveryConfig::_fwkType(),
       sizeof(Pfc::WatchdogRecoveryConfig),
       true,
       false,
       false,
       {{"recoveryTime", "Qoz::Seconds"}, {"forcedRecovery", "bool"}}},
      {Pfc::PortTimerConfig::_fwkType(),
       sizeof(Pfc::PortTimerConfig),
       true,
       false,
       false,
       {{"usePerPortTimerValues", "bool"},
        {"portWatchdogTimeout", "Qoz::Seconds"},
        {"portWatchdogRecoveryCfg", "Pfc::WatchdogRecoveryConfig"},
        {"portWatchdogPollingInterval", "Qoz::Seconds"},
        {"portWatchdogOperPollingInterval", "Qoz::Seconds"}}},
      {Pfc::PortConfig::_fwkType(),
       sizeof(Pfc::PortConfig),
       false,
       false,
       true,
       {{"name", "Qoz::Name"}, {"enabled", "bool"}}},
      {Pfc::Config::_fwkType(), sizeof(Pfc::Config), false, false, true, {{"name", "Qoz::Name"}}},
      {Pfc::BoundedString44::_fwkType(),
       sizeof(Pfc::BoundedString44),
       true,
       false,
       false,
       {{"value", "Qoz::String"}}},
      {Pfc::WatchdogQueueStuckRecoveryEventInfo::_fwkType(),
       sizeof(Pfc::WatchdogQueueStuckRecoveryEventInfo),
       true,
       false,
       false,
       {{"lastOccurence", "Qoz::Seconds"}, {"count", "U32"}}},
      {Pfc::_fwkType_WatchdogQueueState(), sizeof(Pfc::WatchdogQueueState), true, true, false, {}},
      {Pfc::_fwkType_QueueType(), sizeof(Pfc::QueueType), true, true, false, {}},
      {Pfc::TxQueueId::_fwkType(), sizeof(Pfc::TxQueueId), true, false, false, {}},
      {Pfc::TxQueue::_fwkType(), sizeof(Pfc::TxQueue), true, false, false, {}},
      // Keyed by its queue: the key is the one argument, with no name.
      {Pfc::WatchdogQueueStatus::_fwkType(),
       sizeof(Pfc::WatchdogQueueStatus),
       false,
       false,
       true,
       {{"txQueue", "Pfc::TxQueue"}}},
      {Pfc::PortWatchdogStatus::_fwkType(),
       sizeof(Pfc::PortWatchdogStatus),
       false,
       false,
       true,
       {{"name", "Qoz::Name"}}},
      {Pfc::PortStatus::_fwkType(),
       sizeof(Pfc::PortStatus),
       false,
       false,
       true,
       {{"name", "Qoz::Name"}}},
      {Pfc::Status::_fwkType(), sizeof(Pfc::Status), false, false, true, {{"name", "Qoz::Name"}}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.type->name().str());
    EXPECT_EQ(c.type->size(), c.size);
    EXPECT_EQ(c.type->isValue(), c.isValue);
    EXPECT_EQ(c.type->isEnumType(), c.isEnum);
    EXPECT_EQ(c.type->isEntity(), c.isEntity);
    // Holds for every row, enums included, so it has no column. A descriptor made while
    // introspection is inactive answers false here.
    EXPECT_TRUE(c.type->hasGenericIfSupport());
    Args args;
    // Names and types are parallel lists: entry i of one belongs to entry i of the other.
    // PortConfig yields name with Qoz::Name, then enabled with bool.
    for (std::size_t i = 0; i < c.type->constructorArgNames().size(); ++i) {
      args.emplace_back(c.type->constructorArgNames()[i].data(),
                        c.type->constructorArgTypes()[i].data());
    }
    // The lengths must agree before the loop below indexes both lists. A mismatch ends the whole
    // test, so the rows after it go unchecked.
    ASSERT_EQ(args.size(), c.ctorArgs.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      // Compared as text: == on the pairs would compare the char pointers, which differ even for
      // equal names.
      EXPECT_STREQ(args[i].first, c.ctorArgs[i].first);
      EXPECT_STREQ(args[i].second, c.ctorArgs[i].second);
    }
  }
}

// Looks up a sample of attributes by name and again by id, over entities, value types and enums.
// Both ways must lead to the same attribute object.
TEST(PfcRegistration, AttributesAreFoundByName) {
  struct Case {
    QozType const* type;
    char const* name;
    Qoz::AttributeId id;
  };
  Case const cases[] = {
      {Pfc::Config::_fwkType(), "watchdogTimeout", 259},
      {Pfc::Config::_fwkType(), "portConfig", 258},
      {Pfc::PortTimerConfig::_fwkType(), "portWatchdogMaxAutoPollInterval", 5},
      {Pfc::PortConfig::_fwkType(), "fwkKey", 0},
      {Pfc::_fwkType_WatchdogAction(), "notifyOnly", 3},
      {Pfc::BoundedString44::_fwkType(), "value", Qoz::stringValueAttrId},
      {Pfc::TxQueueId::_fwkType(), "hash", 6},
      {Pfc::TxQueue::_fwkType(), "hash", 4},
      {Pfc::_fwkType_QueueType(), "mcqueue", 1},
  };
  for (Case const& c : cases) {
    Qoz::Ptr<Qoz::QozAttr> a = c.type->attr(Qoz::Name(c.name));
    // Stops before the null pointer would be dereferenced below. The name is streamed into each
    // message because this loop sets no scoped trace.
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->id(), c.id) << c.name;
    // Compares addresses, so an equal but separate attribute in the id index would fail.
    EXPECT_EQ(c.type->attrById(c.id), a.ptr()) << c.name;
  }
}

TEST(PfcRegistration, PortConfigCollectionIsMadeByConfigsTable) {
  QozType const* config = Pfc::Config::_fwkType();
  Qoz::Ptr<Qoz::QozAttr> a = config->attr(Qoz::Name("portConfig"));
  ASSERT_TRUE(a);
  // The two flag words, the member option and the kind are pinned as raw values. The queue and
  // status collections below expect the same four, so a change to how collections are registered
  // shows up in all three tests.
  EXPECT_EQ(a->flags().w0, 0x9a20143u);
  EXPECT_EQ(a->flags().w1, 0x11000400u);
  EXPECT_EQ(a->type(), Pfc::PortConfig::_fwkType());
  EXPECT_EQ(a->keyType(), Qoz::Name::_fwkType());
  EXPECT_EQ(a->keyAttr(), nullptr);  // Config's table has no "name" to key by
  EXPECT_EQ(a->keyAttrName(), Qoz::Name("name"));
  // These repeat PortConfig's own constructor arguments, as listed in the header test, so the two
  // places have to change together.
  EXPECT_EQ(a->childArgNames(), (std::vector<Qoz::Name>{Qoz::Name("name"), Qoz::Name("enabled")}));
  EXPECT_EQ(a->childArgTypes(),
            (std::vector<Qoz::Name>{Qoz::Name("Qoz::Name"), Qoz::Name("bool")}));
  EXPECT_EQ(a->memberOption(), 0u);
  EXPECT_EQ(a->attrKind(), 0x22u);
  // Entered once, in id order between the framework's attribute and the next scalar.
  std::vector<std::string> names;
  for (auto const& attr : config->attributeQ()) names.push_back(attr->name().str());
  // Guards the three indexed reads that follow.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "qozHasAttrLogInterface");
  // portConfig has id 258 and watchdogTimeout 259, hence this order.
  EXPECT_EQ(names[1], "portConfig");
  EXPECT_EQ(names[2], "watchdogTimeout");
}

// The queue children are keyed by their own attribute txQueue, a value type; the lookup
// of that name on the owner's table finds nothing, and the key's name is kept.
TEST(PfcRegistration, QueueCollectionIsKeyedByTheMembersQueue) {
  QozType const* owner = Pfc::PortWatchdogStatus::_fwkType();
  Qoz::Ptr<Qoz::QozAttr> a = owner->attr(Qoz::Name("watchdogQueueStatus"));
  ASSERT_TRUE(a);
  // The same id as Config's portConfig: ids are told apart only within their owner's table.
  EXPECT_EQ(a->id(), 258);
  EXPECT_EQ(a->flags().w0, 0x9a20143u);
  EXPECT_EQ(a->flags().w1, 0x11000400u);
  EXPECT_EQ(a->type(), Pfc::WatchdogQueueStatus::_fwkType());
  EXPECT_EQ(a->keyType(), Pfc::TxQueue::_fwkType());
  EXPECT_EQ(a->keyAttr(), nullptr);
  EXPECT_EQ(a->keyAttrName(), Qoz::Name("txQueue"));
  EXPECT_EQ(a->childArgNames(), (std::vector<Qoz::Name>{Qoz::Name("txQueue")}));
  EXPECT_EQ(a->childArgTypes(), (std::vector<Qoz::Name>{Qoz::Name("Pfc::TxQueue")}));
  EXPECT_EQ(a->memberOption(), 0u);
  EXPECT_EQ(a->attrKind(), 0x22u);
  // A collection of plain values under the same key type: type() is what one entry holds, here
  // bool, and keyType() is what it is looked up by.
  Qoz::Ptr<Qoz::QozAttr> forced = owner->attr(Qoz::Name("forcedRecoveryScheduledQueues"));
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->type(), Qoz::Builtin<bool>::_fwkType());
  EXPECT_EQ(forced->keyType(), Pfc::TxQueue::_fwkType());
  // The member's fwkKey has the type that the collection gives as its keyType, so both sides agree
  // on the key.
  Qoz::Ptr<Qoz::QozAttr> key = Pfc::WatchdogQueueStatus::_fwkType()->attr(Qoz::Name("fwkKey"));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->type(), Pfc::TxQueue::_fwkType());
}

// Status's two collections are registered as every name-keyed collection is, and each
// member type's fwkKey is its name.
TEST(PfcRegistration, StatusCollectionsAreKeyedByName) {
  QozType const* owner = Pfc::Status::_fwkType();
  struct Case {
    char const* name;
    Qoz::AttributeId id;
    QozType const* member;
  } const cases[] = {
      {"portStatus", 260, Pfc::PortStatus::_fwkType()},
      {"portWatchdogStatus", 264, Pfc::PortWatchdogStatus::_fwkType()},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Qoz::Ptr<Qoz::QozAttr> a = owner->attr(Qoz::Name(c.name));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->id(), c.id);
    EXPECT_EQ(a->flags().w0, 0x9a20143u);
    EXPECT_EQ(a->flags().w1, 0x11000400u);
    EXPECT_EQ(a->type(), c.member);
    EXPECT_EQ(a->keyType(), Qoz::Name::_fwkType());
    EXPECT_EQ(a->keyAttr(), nullptr);
    EXPECT_EQ(a->keyAttrName(), Qoz::Name("name"));
    EXPECT_EQ(a->childArgNames(), (std::vector<Qoz::Name>{Qoz::Name("name")}));
    EXPECT_EQ(a->childArgTypes(), (std::vector<Qoz::Name>{Qoz::Name("Qoz::Name")}));
    EXPECT_EQ(a->memberOption(), 0u);
    EXPECT_EQ(a->attrKind(), 0x22u);
    Qoz::Ptr<Qoz::QozAttr> key = c.member->attr(Qoz::Name("fwkKey"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->id(), 0);
    EXPECT_EQ(key->type(), Qoz::Name::_fwkType());
    // fwkKey closes the member's queue, so its id of 0 says nothing about its position there.
    EXPECT_EQ(c.member->attributeQ().back(), key);
  }
  // Status itself carries no fwkKey, unlike the members of its two collections.
  EXPECT_FALSE(owner->attr(Qoz::Name("fwkKey")));
  EXPECT_EQ(owner->attr(Qoz::Name("maxTimeout"))->type(), Qoz::Builtin<float>::_fwkType());
  // Counts everything in Status's table, so adding or removing an attribute means changing this
  // number.
  EXPECT_EQ(owner->attributeQ().size(), 11u);
}

// Checks which types name one attribute as their value, then how the bounded string relates to its
// base type's descriptor.
TEST(PfcRegistration, ValueAttributesAndTheStringBase) {
  struct Case {
    QozType const* type;
    char const* valueAttr;  // null: none
  } const cases[] = {
      {Pfc::TxQueueId::_fwkType(), "value"},
      {Pfc::BoundedString44::_fwkType(), "value"},
      {Pfc::TxQueue::_fwkType(), nullptr},
      {Pfc::WatchdogQueueStuckRecoveryEventInfo::_fwkType(), nullptr},
      {Pfc::PortTimerConfig::_fwkType(), nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.type->name().str());
    if (!c.valueAttr) {
      EXPECT_EQ(c.type->valAttr(), nullptr);
      continue;
    }
    ASSERT_NE(c.type->valAttr(), nullptr);
    // The value attribute is the very object in the type's table, not a second copy.
    EXPECT_EQ(c.type->valAttr(), c.type->attr(Qoz::Name(c.valueAttr)).ptr());
  }
  // The bounded string is a String8: its descriptor's base, which lists it as derived, and
  // whose value attribute it holds a copy of.
  QozType const* string = Qoz::Builtin<Qoz::String8>::_fwkType();
  QozType const* bounded = Pfc::BoundedString44::_fwkType();
  EXPECT_EQ(bounded->base(), string);
  // Exactly one entry: a second registration of the derived type would make it 2.
  EXPECT_EQ(std::count(string->derivedTypes().begin(), string->derivedTypes().end(), bounded), 1);
  Qoz::Ptr<Qoz::QozAttr> copy = bounded->attr(Qoz::Name("value"));
  Qoz::Ptr<Qoz::QozAttr> original = string->attr(Qoz::Name("value"));
  ASSERT_TRUE(copy && original);
  // The copy is a separate object owned by the bounded type, but it keeps the id and the type of
  // the original; its type therefore stays the string's, not the bounded string's.
  EXPECT_NE(copy.ptr(), original.ptr());
  EXPECT_EQ(copy->owner(), bounded);
  EXPECT_EQ(copy->id(), original->id());
  EXPECT_EQ(copy->type(), string);
  // The copied value attribute is the only one; the bounded string adds none of its own.
  ASSERT_EQ(bounded->attributeQ().size(), 1u);
}

// The element type alone reads like that of a plain bool attribute, so the key type is checked
// beside it.
TEST(PfcRegistration, ValueCollectionKeepsItsKeyType) {
  Qoz::Ptr<Qoz::QozAttr> a = Pfc::Config::_fwkType()->attr(Qoz::Name("hwMonitoredPri"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->type(), Qoz::Builtin<bool>::_fwkType());
  EXPECT_EQ(a->keyType(), Qoz::Builtin<unsigned char>::_fwkType());
}

}  // namespace
