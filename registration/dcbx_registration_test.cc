// The Dcbx registration, watched from a recording reactor installed before any Dcbx type
// is touched. Registration runs once per process: the whole run happens in the first test,
// the others read what it left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dcbx.h"
#include "qoz/builtin.h"
#include "registration/recording_reactor.h"

namespace {

using dcbstate::testing::RecordingReactor;
using Key = Dcbx::ApplicationPriorityEntry::Key;

// Touching one accessor registers every Dcbx type.
std::vector<std::string> const& calls() {
  static std::vector<std::string> const* c = [] {
    Qoz::Ptr<RecordingReactor> reactor = RecordingReactor::installed();
    Key::_fwkType();
    auto* out = new std::vector<std::string>(reactor->calls);
    Qoz::IntrospectionReactor::globalIs(nullptr);
    return out;
  }();
  return *c;
}

TEST(DcbxRegistration, AnnouncesEveryTypeInOrderWithTheKeyInsideItsRecord) {
  std::vector<std::string> expected = {
      "namespace Dcbx",
      "type TrafficClasses base -",
      "define TrafficClasses.value 2 U32 key - 0x22010f/0x400/0x2",
      "exit",
      "type PriorityFlowControlConfigInfo base -",
      "define PriorityFlowControlConfigInfo.willing 2 bool key - 0x220107/0x400/0x2",
      "define PriorityFlowControlConfigInfo.macSecBypassCapability 3 bool key - "
      "0x220107/0x400/0x2",
      "define PriorityFlowControlConfigInfo.pfcCapability 4 TrafficClasses key - "
      "0x220107/0x400/0x2",
      "define PriorityFlowControlConfigInfo.pfcEnable 5 U8 key - 0x220107/0x400/0x2",
      "exit",
      "type ApplicationPrioritySel base -"};
  int n = 0;
  for (char const* e : {"reserved0", "ether", "tcpSctp", "udp", "tcpSctpUdp", "reserved5",
                        "reserved6", "reserved7"}) {
    expected.push_back(std::string("define ApplicationPrioritySel.") + e + " " +
                       std::to_string(n++) +
                       " ApplicationPrioritySel key - 0x20001/0x40200400/0x0");
  }
  for (char const* line : {
           "exit",
           "type ApplicationPriorityEntry base -",
           // The key, whole, after the record's header and before the record's attributes.
           "type Key base -",
           "define Key.sel 2 ApplicationPrioritySel key - 0x220109/0x40000400/0x2",
           "define Key.protocolId 3 U16 key - 0x220109/0x40000400/0x2",
           "define Key.hash 4 U32 key - 0x20001/0x400/0x8",
           "exit",
           "define ApplicationPriorityEntry.key 2 Key key - 0x220109/0x40000400/0x2",
           "define ApplicationPriorityEntry.sel 3 ApplicationPrioritySel key - "
           "0x220001/0x40000400/0x0",
           "define ApplicationPriorityEntry.protocolId 4 U16 key - 0x220001/0x40000400/0x0",
           "define ApplicationPriorityEntry.priority 5 U32 key - 0x220109/0x40000400/0x2",
           "exit",
           "type ApplicationPriorityConfigInfo base Entity",
           "define ApplicationPriorityConfigInfo.qozHasAttrLogInterface 154 bool key - "
           "0x22001/0x400/0x8",
           "attr ApplicationPriorityConfigInfo.applicationPriorityEntry 258",
           "attr exit",
           "exit",
           "type CeeControlTlvInfo base -",
           "define CeeControlTlvInfo.seqNum 2 U32 key - 0x220107/0x400/0x2",
           "define CeeControlTlvInfo.ackNum 3 U32 key - 0x220107/0x400/0x2",
           "exit",
           "type CeeETSConfigInfo base Entity",
           "define CeeETSConfigInfo.qozHasAttrLogInterface 154 bool key - 0x22001/0x400/0x8",
           "define CeeETSConfigInfo.enable 258 bool key - 0x220143/0x1000400/0x2",
           "define CeeETSConfigInfo.cosToTrafficClass 259 U8 key U8 0x1a20143/0x1000400/0x2",
           "define CeeETSConfigInfo.trafficClassBandwidth 260 U8 key U8 0x1a20143/0x1000400/0x2",
           "exit",
           "type DcbxMode base -",
           "define DcbxMode.modeDisabled 0 DcbxMode key - 0x20001/0x40200400/0x0",
           "define DcbxMode.modeIeee 1 DcbxMode key - 0x20001/0x40200400/0x0",
           "define DcbxMode.modeCee 2 DcbxMode key - 0x20001/0x40200400/0x0",
           "exit",
           // The constants with their own widths, then the record collection and the single
           // child, which their owner's table makes itself.
           "type Config base Entity",
           "define Config.qozHasAttrLogInterface 154 bool key - 0x22001/0x400/0x8",
           "define Config.etsConfigSubtype 258 U32 key - 0x220001/0x40000410/0x0",
           "define Config.etsRecommendationSubtype 259 U32 key - 0x220001/0x40000410/0x0",
           "define Config.pfcConfigSubtype 260 U32 key - 0x220001/0x40000410/0x0",
           "define Config.applicationPriorityConfigSubtype 261 U32 key - 0x220001/0x40000410/0x0",
           "define Config.ceeBaseLineType 262 U8 key - 0x220001/0x40000410/0x0",
           "define Config.ceeBaseLineSubType 263 U8 key - 0x220001/0x40000410/0x0",
           "define Config.ceeOUI 264 U32 key - 0x220001/0x40000410/0x0",
           "define Config.ceeControlType 265 U8 key - 0x220001/0x40000410/0x0",
           "define Config.ceeControlTypeLen 266 U16 key - 0x220001/0x40000410/0x0",
           "define Config.ceeControlTypeVer 267 U8 key - 0x220001/0x40000410/0x0",
           "define Config.ceeControlMaxVer 268 U8 key - 0x220001/0x40000410/0x0",
           "define Config.ceeEtsConfigType 269 U8 key - 0x220001/0x40000410/0x0",
           "define Config.ceePfcConfigType 270 U8 key - 0x220001/0x40000410/0x0",
           "define Config.ceeApplicationPriorityConfigType 271 U8 key - 0x220001/0x40000410/0x0",
           "attr Config.applicationPriorityEntry 272",
           "attr exit",
           "attr Config.ceeETSConfigInfo 273",
           "attr exit",
           "define Config.portEnabled 274 DcbxMode key String 0x1a20143/0x1000400/0x2",
           "define Config.portDcbxEnabled 275 bool key String 0x1a20143/0x1000400/0x2",
           "exit",
           // Twelve counters among the scalars, all with the scalar flags, and the single
           // child in its declaration place.
           "type PeerPortStatus base Entity",
           "define PeerPortStatus.qozHasAttrLogInterface 154 bool key - 0x22001/0x400/0x8",
           "define PeerPortStatus.update 258 double key - 0x220143/0x1000400/0x2",
           "define PeerPortStatus.priorityFlowControlConfigTlvReceived 259 U32 key - "
           "0x220143/0x1000400/0x2",
           "define PeerPortStatus.priorityFlowControlConfigTlvMalformed 260 U32 key - "
           "0x220143/0x1000400/0x2",
           "define PeerPortStatus.priorityFlowControlConfigInfo 261 "
           "PriorityFlowControlConfigInfo key - 0x220143/0x1000400/0x2",
           "define PeerPortStatus.applicationPriorityConfigTlvReceived 262 U32 key - "
           "0x220143/0x1000400/0x2",
           "define PeerPortStatus.applicationPriorityConfigTlvMalformed 263 U32 key - "
           "0x220143/0x1000400/0x2",
           "attr PeerPortStatus.applicationPriorityConfigInfo 264",
           "attr exit",
           "define PeerPortStatus.ceeBaselineTlvReceived 265 U32 key - 0x220143/0x1000400/0x2",
           "define PeerPortStatus.ceeBaselineTlvMalformed 266 U32 key - 0x220143/0x1000400/0x2",
           "define PeerPortStatus.ceePriorityFlowControlConfigTlvReceived 267 U32 key - "
           "0x220143/0x1000400/0x2",
           "define PeerPortStatus.ceePriorityFlowControlConfigTlvMalformed 268 U32 key - "
           "0x220143/0x1000400/0x2",
           "define PeerPortStatus.ceeApplicationPriorityConfigTlvReceived 269 U32 key - "
           "0x220143/0x1000400/0x2",
           "define PeerPortStatus.ceeApplicationPriorityConfigTlvMalformed 270 U32 key - "
           "0x220143/0x1000400/0x2",
           "define PeerPortStatus.ceeETSTlvReceived 271 U32 key - 0x220143/0x1000400/0x2",
           "define PeerPortStatus.ceeETSTlvMalformed 272 U32 key - 0x220143/0x1000400/0x2",
           "define PeerPortStatus.ceeControlTlvInfo 273 CeeControlTlvInfo key - "
           "0x220143/0x1000400/0x2",
           // A member of Status's collection, keyed by its name: fwkKey comes last.
           "define PeerPortStatus.fwkKey 0 Name key - 0x200001/0x400/0x0",
           "exit",
           // The root: no member of anything, so no fwkKey.
           "type Status base Entity",
           "define Status.qozHasAttrLogInterface 154 bool key - 0x22001/0x400/0x8",
           "attr Status.peerPortStatus 258",
           "attr exit",
           "exit",
           "exit",
       }) {
    expected.push_back(line);
  }
  EXPECT_EQ(calls(), expected);
}

TEST(DcbxRegistration, TypeHeadersAndNames) {
  calls();
  using Args = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Qoz::QozType const* type;
    char const* name;
    unsigned size;
    bool isEnum, isEntity;
    Args ctorArgs;
  } const cases[] = {
      {Dcbx::_fwkType_ApplicationPrioritySel(),
       "ApplicationPrioritySel",
       sizeof(Dcbx::ApplicationPrioritySel),
       true,
       false,
       {}},
      {Dcbx::_fwkType_DcbxMode(), "DcbxMode", sizeof(Dcbx::DcbxMode), true, false, {}},
      {Key::_fwkType(),
       "Key",
       sizeof(Key),
       false,
       false,
       {{"sel", "Dcbx::ApplicationPrioritySel"}, {"protocolId", "U16"}}},
      {Dcbx::ApplicationPriorityEntry::_fwkType(),
       "ApplicationPriorityEntry",
       sizeof(Dcbx::ApplicationPriorityEntry),
       false,
       false,
       {{"key", "Dcbx::ApplicationPriorityEntry::Key"}, {"priority", "U32"}}},
      {Dcbx::CeeETSConfigInfo::_fwkType(),
       "CeeETSConfigInfo",
       sizeof(Dcbx::CeeETSConfigInfo),
       false,
       true,
       {{"name", "Qoz::Name"}}},
      {Dcbx::Config::_fwkType(),
       "Config",
       sizeof(Dcbx::Config),
       false,
       true,
       {{"name", "Qoz::Name"}}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.type->name().str(), c.name);
    EXPECT_EQ(c.type->size(), c.size);
    EXPECT_EQ(c.type->isValue(), !c.isEntity);
    EXPECT_EQ(c.type->isEnumType(), c.isEnum);
    EXPECT_EQ(c.type->isEntity(), c.isEntity);
    Args args;
    for (std::size_t i = 0; i < c.type->constructorArgNames().size(); ++i) {
      args.emplace_back(c.type->constructorArgNames()[i].str(),
                        c.type->constructorArgTypes()[i].str());
    }
    EXPECT_EQ(args, c.ctorArgs);
  }
  // The type tree knows the key by its qualified name.
  Dcbx::typeNodesIs();
  EXPECT_EQ(Qoz::QozType::typeNode(Qoz::Name("Dcbx::ApplicationPriorityEntry::Key")),
            Key::_fwkType());
  EXPECT_EQ(Qoz::QozType::typeNode(Qoz::Name("Dcbx::CeeETSConfigInfo")),
            Dcbx::CeeETSConfigInfo::_fwkType());
}

TEST(DcbxRegistration, ReflectionFindsTheRegisteredAttributesByName) {
  calls();
  auto entry = Dcbx::ApplicationPriorityEntry::GenericIf_::GenericIf_Is({}, false);
  auto key = Key::GenericIf_::GenericIf_Is({}, false);
  EXPECT_EQ(entry->attributeId("key"), 2);
  EXPECT_EQ(entry->attributeId("sel"), 3);
  EXPECT_EQ(entry->attributeId("protocolId"), 4);
  EXPECT_EQ(entry->attributeId("priority"), 5);
  EXPECT_EQ(key->attributeId("hash"), 4);
  EXPECT_EQ(Dcbx::DcbxMode_GenericIf_Is(Dcbx::modeCee, false)->attributeId("value"), 1);
  auto ets = Qoz::GenericIfEntity::genericIfOf(Dcbx::ceeETSConfigInfoFactory("e"), false);
  EXPECT_EQ(ets->attributeId("trafficClassBandwidth"), 260);
}

// The record collection is keyed by the record's own field "key", which Config's table
// does not have; the single child has no key at all, only the child's constructor argument.
TEST(DcbxRegistration, ConfigMakesItsRecordCollectionAndSingleChild) {
  calls();
  Qoz::QozType const* config = Dcbx::Config::_fwkType();
  Qoz::Ptr<Qoz::QozAttr> table = config->attr(Qoz::Name("applicationPriorityEntry"));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->id(), 272);
  EXPECT_EQ(table->flags().w0, 0x1a20143u);
  EXPECT_EQ(table->flags().w1, 0x1000400u);
  EXPECT_EQ(table->type(), Dcbx::ApplicationPriorityEntry::_fwkType());
  EXPECT_EQ(table->keyType(), Key::_fwkType());
  EXPECT_EQ(table->keyAttr(), nullptr);
  EXPECT_EQ(table->keyAttrName(), Qoz::Name("key"));
  EXPECT_TRUE(table->childArgNames().empty());
  EXPECT_EQ(table->attrKind(), 0x22u);

  Qoz::Ptr<Qoz::QozAttr> child = config->attr(Qoz::Name("ceeETSConfigInfo"));
  ASSERT_TRUE(child);
  EXPECT_EQ(child->id(), 273);
  EXPECT_EQ(child->flags().w0, 0x8220143u);
  EXPECT_EQ(child->flags().w1, 0x11000400u);
  EXPECT_EQ(child->type(), Dcbx::CeeETSConfigInfo::_fwkType());
  EXPECT_EQ(child->keyType(), nullptr);
  EXPECT_EQ(child->keyAttr(), nullptr);
  EXPECT_EQ(child->childArgNames(), (std::vector<Qoz::Name>{Qoz::Name("name")}));
  EXPECT_EQ(child->childArgTypes(), (std::vector<Qoz::Name>{Qoz::Name("Qoz::Name")}));
  EXPECT_EQ(child->memberOption(), 0u);
  EXPECT_EQ(child->attrKind(), 0x2u);

  Qoz::Ptr<Qoz::QozAttr> modes = config->attr(Qoz::Name("portEnabled"));
  ASSERT_TRUE(modes);
  EXPECT_EQ(modes->type(), Dcbx::_fwkType_DcbxMode());
  EXPECT_EQ(modes->keyType(), Qoz::Builtin<Qoz::String8>::_fwkType());
  // Ids 258 to 275 without a gap, in the queue after the framework's attribute.
  std::vector<Qoz::AttributeId> ids;
  for (auto const& attr : config->attributeQ()) ids.push_back(attr->id());
  ASSERT_EQ(ids.size(), 19u);
  EXPECT_EQ(ids[0], 154);
  for (unsigned i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], Qoz::AttributeId(257 + i));
}

// The root's one collection, keyed by the member's name, as the Pfc status roots' are; its
// member ends with fwkKey, after the single child and the nine attributes behind it.
TEST(DcbxRegistration, StatusCollectionIsKeyedByName) {
  calls();
  Qoz::QozType const* owner = Dcbx::Status::_fwkType();
  Qoz::QozType const* member = Dcbx::PeerPortStatus::_fwkType();
  Qoz::Ptr<Qoz::QozAttr> a = owner->attr(Qoz::Name("peerPortStatus"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id(), 258);
  EXPECT_EQ(a->flags().w0, 0x9a20143u);
  EXPECT_EQ(a->flags().w1, 0x11000400u);
  EXPECT_EQ(a->type(), member);
  EXPECT_EQ(a->keyType(), Qoz::Name::_fwkType());
  EXPECT_EQ(a->keyAttr(), nullptr);
  EXPECT_EQ(a->keyAttrName(), Qoz::Name("name"));
  EXPECT_EQ(a->childArgNames(), (std::vector<Qoz::Name>{Qoz::Name("name")}));
  EXPECT_EQ(a->childArgTypes(), (std::vector<Qoz::Name>{Qoz::Name("Qoz::Name")}));
  EXPECT_EQ(a->memberOption(), 0u);
  EXPECT_EQ(a->attrKind(), 0x22u);
  EXPECT_FALSE(owner->attr(Qoz::Name("fwkKey")));
  EXPECT_EQ(owner->attributeQ().size(), 2u);

  Qoz::Ptr<Qoz::QozAttr> key = member->attr(Qoz::Name("fwkKey"));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->id(), 0);
  EXPECT_EQ(key->type(), Qoz::Name::_fwkType());
  EXPECT_EQ(key->flags().w0, 0x200001u);
  EXPECT_EQ(key->flags().w1, 0x400u);
  EXPECT_EQ(member->attributeQ().back(), key);
  EXPECT_EQ(member->attributeQ().size(), 18u);
  Dcbx::typeNodesIs();
  EXPECT_EQ(Qoz::QozType::typeNode(Qoz::Name("Dcbx::Status")), owner);
  EXPECT_EQ(Qoz::QozType::typeNode(Qoz::Name("Dcbx::PeerPortStatus")), member);
}

}  // namespace
