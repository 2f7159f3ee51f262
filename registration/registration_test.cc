// The Pfc registration, watched from a recording reactor installed before any Pfc type is
// touched. Registration runs once per process: the whole run happens in the first test,
// the others read what it left.
#include <gtest/gtest.h>

#include <algorithm>

#include "Pfc.h"
#include "qoz/builtin.h"
#include "registration/recording_reactor.h"

namespace {

using dcbstate::testing::RecordingReactor;
using Qoz::QozType;

struct Run {
  std::vector<std::string> calls;
  uint32_t reactorRefsBefore = 0;
  uint32_t reactorRefsAfter = 0;
};

// Touching one accessor registers every Pfc type.
Run const& run() {
  static Run const* r = [] {
    auto* out = new Run;
    Qoz::Ptr<RecordingReactor> reactor = RecordingReactor::installed();
    out->reactorRefsBefore = reactor->references();
    Pfc::PortConfig::_fwkType();
    out->reactorRefsAfter = reactor->references();
    out->calls = reactor->calls;
    Qoz::IntrospectionReactor::globalIs(nullptr);
    return out;
  }();
  return *r;
}

TEST(PfcRegistration, AnnouncesEveryTypeInDeclarationOrder) {
  std::vector<std::string> const expected = {
      "namespace Pfc",
      "type WatchdogAction base -",
      "define WatchdogAction.invalid 0 WatchdogAction key - 0x20001/0x40200400/0x0",
      "define WatchdogAction.errdisable 1 WatchdogAction key - 0x20001/0x40200400/0x0",
      "define WatchdogAction.drop 2 WatchdogAction key - 0x20001/0x40200400/0x0",
      "define WatchdogAction.notifyOnly 3 WatchdogAction key - 0x20001/0x40200400/0x0",
      "exit",
      "type WatchdogRecoveryConfig base -",
      "define WatchdogRecoveryConfig.recoveryTime 2 double key - 0x22010f/0x400/0x2",
      "define WatchdogRecoveryConfig.forcedRecovery 3 bool key - 0x22010f/0x400/0x2",
      "exit",
      "type PortTimerConfig base -",
      "define PortTimerConfig.usePerPortTimerValues 2 bool key - 0x22010f/0x400/0x2",
      "define PortTimerConfig.portWatchdogTimeout 3 double key - 0x22010f/0x400/0x2",
      "define PortTimerConfig.portWatchdogRecoveryCfg 4 WatchdogRecoveryConfig key - "
      "0x22010f/0x400/0x2",
      "define PortTimerConfig.portWatchdogMaxAutoPollInterval 5 double key - "
      "0x220001/0x40000410/0x0",
      "define PortTimerConfig.portWatchdogPollingInterval 6 double key - 0x22010f/0x400/0x2",
      "define PortTimerConfig.portWatchdogOperPollingInterval 7 double key - 0x22010f/0x400/0x2",
      "exit",
      "type PortConfig base Entity",
      "define PortConfig.qozHasAttrLogInterface 154 bool key - 0x22001/0x400/0x8",
      "define PortConfig.enabled 258 bool key - 0x22014b/0x1000400/0x2",
      "define PortConfig.priorities 259 U8 key - 0x220143/0x1000400/0x2",
      "define PortConfig.watchdogEnabled 260 bool key - 0x220143/0x1000400/0x2",
      "define PortConfig.watchdogPortAction 261 WatchdogAction key - 0x220143/0x1000400/0x2",
      "define PortConfig.portTimerConfig 262 PortTimerConfig key - 0x220143/0x1000400/0x2",
      "define PortConfig.portWatchdogVersion 263 U32 key - 0x220143/0x1000400/0x2",
      "define PortConfig.fwkKey 0 Name key - 0x200001/0x400/0x0",
      "exit",
      "type Config base Entity",
      "define Config.qozHasAttrLogInterface 154 bool key - 0x22001/0x400/0x8",
      "attr Config.portConfig 258",
      "attr exit",
      "define Config.watchdogTimeout 259 double key - 0x220143/0x1000400/0x2",
      "define Config.watchdogRecoveryCfg 260 WatchdogRecoveryConfig key - 0x220143/0x1000400/0x2",
      "define Config.watchdogAction 261 WatchdogAction key - 0x220143/0x1000400/0x2",
      "define Config.watchdogMaxAutoPollInterval 262 double key - 0x220001/0x40000410/0x0",
      "define Config.watchdogPollingInterval 263 double key - 0x220143/0x1000400/0x2",
      "define Config.watchdogOperPollingInterval 264 double key - 0x220143/0x1000400/0x2",
      "define Config.watchdogNonDisruptivePriorities 265 U8 key - 0x220143/0x1000400/0x2",
      "define Config.hwMonitoredPri 266 bool key U8 0x1a20143/0x1000400/0x2",
      "define Config.watchdogUseNonTcamDrop 267 bool key - 0x220143/0x1000400/0x2",
      "define Config.watchdogVersion 268 U32 key - 0x220143/0x1000400/0x2",
      "exit",
      // Its one attribute is its base's, copied.
      "type BoundedString44 base String",
      "attr BoundedString44.value 4",
      "attr exit",
      "exit",
      "type WatchdogQueueStuckRecoveryEventInfo base -",
      "define WatchdogQueueStuckRecoveryEventInfo.lastOccurence 2 double key - "
      "0x22010f/0x400/0x2",
      "define WatchdogQueueStuckRecoveryEventInfo.count 3 U32 key - 0x22010f/0x400/0x2",
      "exit",
      "type WatchdogQueueState base -",
      "define WatchdogQueueState.transmitting 0 WatchdogQueueState key - 0x20001/0x40200400/0x0",
      "define WatchdogQueueState.stuck 1 WatchdogQueueState key - 0x20001/0x40200400/0x0",
      "exit",
      "type QueueType base -",
      "define QueueType.ucqueue 0 QueueType key - 0x20001/0x40200400/0x0",
      "define QueueType.mcqueue 1 QueueType key - 0x20001/0x40200400/0x0",
      "exit",
      // No constructor arguments: the fields' flags lack 0x8.
      "type TxQueueId base -",
      "define TxQueueId.value 2 U8 key - 0x220107/0x400/0x2",
      "define TxQueueId.min 3 U8 key - 0x220001/0x40000410/0x0",
      "define TxQueueId.max 4 U8 key - 0x220001/0x40000410/0x0",
      "define TxQueueId.invalid 5 U8 key - 0x220001/0x40000410/0x0",
      "define TxQueueId.hash 6 U8 key - 0x220007/0x400/0x0",
      "exit",
      "type TxQueue base -",
      "define TxQueue.type 2 QueueType key - 0x220107/0x400/0x2",
      "define TxQueue.id 3 TxQueueId key - 0x220107/0x400/0x2",
      "define TxQueue.hash 4 U32 key - 0x20001/0x400/0x8",
      "exit",
      // Keyed by its queue: the key is its constructor argument, and the key type of the
      // collection that holds it.
      "type WatchdogQueueStatus base Entity",
      "define WatchdogQueueStatus.qozHasAttrLogInterface 154 bool key - 0x22001/0x400/0x8",
      "define WatchdogQueueStatus.txQueue 258 TxQueue key - 0x220109/0x40000400/0x2",
      "define WatchdogQueueStatus.currentState 259 WatchdogQueueState key - "
      "0x220143/0x1000400/0x2",
      "define WatchdogQueueStatus.stuckInfo 260 WatchdogQueueStuckRecoveryEventInfo key - "
      "0x220143/0x1000400/0x2",
      "define WatchdogQueueStatus.recoveryInfo 261 WatchdogQueueStuckRecoveryEventInfo key - "
      "0x220143/0x1000400/0x2",
      "define WatchdogQueueStatus.fwkKey 0 TxQueue key - 0x200001/0x400/0x0",
      "exit",
      "type PortWatchdogStatus base Entity",
      "define PortWatchdogStatus.qozHasAttrLogInterface 154 bool key - 0x22001/0x400/0x8",
      "attr PortWatchdogStatus.watchdogQueueStatus 258",
      "attr exit",
      "define PortWatchdogStatus.forcedRecoveryScheduledQueues 259 bool key TxQueue "
      "0x1a20143/0x1000400/0x2",
      // Members of Status's collections, keyed by their names.
      "define PortWatchdogStatus.fwkKey 0 Name key - 0x200001/0x400/0x0",
      "exit",
      "type PortStatus base Entity",
      "define PortStatus.qozHasAttrLogInterface 154 bool key - 0x22001/0x400/0x8",
      "define PortStatus.active 258 bool key - 0x220143/0x1000400/0x2",
      "define PortStatus.note 259 BoundedString44 key - 0x220143/0x1000400/0x2",
      "define PortStatus.fwkKey 0 Name key - 0x200001/0x400/0x0",
      "exit",
      // The root: no member of anything, so no fwkKey.
      "type Status base Entity",
      "define Status.qozHasAttrLogInterface 154 bool key - 0x22001/0x400/0x8",
      "define Status.prioritiesSupported 258 U8 key - 0x220143/0x1000400/0x2",
      "define Status.pfcClassFramesCounterSupported 259 bool key - 0x220143/0x1000400/0x2",
      "attr Status.portStatus 260",
      "attr exit",
      "define Status.dscpBasedPfcSupported 261 bool key - 0x220143/0x1000400/0x2",
      "define Status.watchdogSupported 262 bool key - 0x220143/0x1000400/0x2",
      "define Status.watchdogMaxNonDisruptivePrioritiesSupported 263 U8 key - "
      "0x220143/0x1000400/0x2",
      "attr Status.portWatchdogStatus 264",
      "attr exit",
      "define Status.hardwareMonitorSupported 265 bool key - 0x220143/0x1000400/0x2",
      "define Status.maxTimeout 266 float key - 0x220143/0x1000400/0x2",
      "define Status.watchdogDropSupported 267 bool key - 0x220143/0x1000400/0x2",
      "exit",
      "exit",
  };
  EXPECT_EQ(run().calls, expected);
}

TEST(PfcRegistration, ReleasesTheReactorItHeld) {
  EXPECT_EQ(run().reactorRefsAfter, run().reactorRefsBefore);
}

TEST(PfcRegistration, DescribesEachTypeHeader) {
  using Args = std::vector<std::pair<char const*, char const*>>;
  struct Case {
    QozType const* type;
    unsigned size;
    bool isValue, isEnum, isEntity;
    Args ctorArgs;
  };
  run();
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
    EXPECT_TRUE(c.type->hasGenericIfSupport());
    Args args;
    for (std::size_t i = 0; i < c.type->constructorArgNames().size(); ++i) {
      args.emplace_back(c.type->constructorArgNames()[i].data(),
                        c.type->constructorArgTypes()[i].data());
    }
    ASSERT_EQ(args.size(), c.ctorArgs.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      EXPECT_STREQ(args[i].first, c.ctorArgs[i].first);
      EXPECT_STREQ(args[i].second, c.ctorArgs[i].second);
    }
  }
}

TEST(PfcRegistration, AttributesAreFoundByName) {
  run();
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
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->id(), c.id) << c.name;
    EXPECT_EQ(c.type->attrById(c.id), a.ptr()) << c.name;
  }
}

TEST(PfcRegistration, PortConfigCollectionIsMadeByConfigsTable) {
  run();
  QozType const* config = Pfc::Config::_fwkType();
  Qoz::Ptr<Qoz::QozAttr> a = config->attr(Qoz::Name("portConfig"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->flags().w0, 0x9a20143u);
  EXPECT_EQ(a->flags().w1, 0x11000400u);
  EXPECT_EQ(a->type(), Pfc::PortConfig::_fwkType());
  EXPECT_EQ(a->keyType(), Qoz::Name::_fwkType());
  EXPECT_EQ(a->keyAttr(), nullptr);  // Config's table has no "name" to key by
  EXPECT_EQ(a->keyAttrName(), Qoz::Name("name"));
  EXPECT_EQ(a->childArgNames(), (std::vector<Qoz::Name>{Qoz::Name("name"), Qoz::Name("enabled")}));
  EXPECT_EQ(a->childArgTypes(),
            (std::vector<Qoz::Name>{Qoz::Name("Qoz::Name"), Qoz::Name("bool")}));
  EXPECT_EQ(a->memberOption(), 0u);
  EXPECT_EQ(a->attrKind(), 0x22u);
  // Entered once, in id order between the framework's attribute and the next scalar.
  std::vector<std::string> names;
  for (auto const& attr : config->attributeQ()) names.push_back(attr->name().str());
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "qozHasAttrLogInterface");
  EXPECT_EQ(names[1], "portConfig");
  EXPECT_EQ(names[2], "watchdogTimeout");
}

// The queue children are keyed by their own attribute txQueue, a value type; the lookup
// of that name on the owner's table finds nothing, and the key's name is kept.
TEST(PfcRegistration, QueueCollectionIsKeyedByTheMembersQueue) {
  run();
  QozType const* owner = Pfc::PortWatchdogStatus::_fwkType();
  Qoz::Ptr<Qoz::QozAttr> a = owner->attr(Qoz::Name("watchdogQueueStatus"));
  ASSERT_TRUE(a);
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
  Qoz::Ptr<Qoz::QozAttr> forced = owner->attr(Qoz::Name("forcedRecoveryScheduledQueues"));
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->type(), Qoz::Builtin<bool>::_fwkType());
  EXPECT_EQ(forced->keyType(), Pfc::TxQueue::_fwkType());
  Qoz::Ptr<Qoz::QozAttr> key = Pfc::WatchdogQueueStatus::_fwkType()->attr(Qoz::Name("fwkKey"));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->type(), Pfc::TxQueue::_fwkType());
}

// Status's two collections are registered as every name-keyed collection is, and each
// member type's fwkKey is its name.
TEST(PfcRegistration, StatusCollectionsAreKeyedByName) {
  run();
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
    EXPECT_EQ(c.member->attributeQ().back(), key);
  }
  EXPECT_FALSE(owner->attr(Qoz::Name("fwkKey")));
  EXPECT_EQ(owner->attr(Qoz::Name("maxTimeout"))->type(), Qoz::Builtin<float>::_fwkType());
  EXPECT_EQ(owner->attributeQ().size(), 11u);
}

TEST(PfcRegistration, ValueAttributesAndTheStringBase) {
  run();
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
    EXPECT_EQ(c.type->valAttr(), c.type->attr(Qoz::Name(c.valueAttr)).ptr());
  }
  // The bounded string is a String8: its descriptor's base, which lists it as derived, and
  // whose value attribute it holds a copy of.
  QozType const* string = Qoz::Builtin<Qoz::String8>::_fwkType();
  QozType const* bounded = Pfc::BoundedString44::_fwkType();
  EXPECT_EQ(bounded->base(), string);
  EXPECT_EQ(std::count(string->derivedTypes().begin(), string->derivedTypes().end(), bounded), 1);
  Qoz::Ptr<Qoz::QozAttr> copy = bounded->attr(Qoz::Name("value"));
  Qoz::Ptr<Qoz::QozAttr> original = string->attr(Qoz::Name("value"));
  ASSERT_TRUE(copy && original);
  EXPECT_NE(copy.ptr(), original.ptr());
  EXPECT_EQ(copy->owner(), bounded);
  EXPECT_EQ(copy->id(), original->id());
  EXPECT_EQ(copy->type(), string);
  ASSERT_EQ(bounded->attributeQ().size(), 1u);
}

TEST(PfcRegistration, ValueCollectionKeepsItsKeyType) {
  run();
  Qoz::Ptr<Qoz::QozAttr> a = Pfc::Config::_fwkType()->attr(Qoz::Name("hwMonitoredPri"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->type(), Qoz::Builtin<bool>::_fwkType());
  EXPECT_EQ(a->keyType(), Qoz::Builtin<unsigned char>::_fwkType());
}

}  // namespace
