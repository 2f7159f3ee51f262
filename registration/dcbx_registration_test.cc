// What the Dcbx registration left in the descriptors, read after the library was loaded
// with introspection active (load_active_driver.cc); its call trace is compared with the
// golden one in load_active_test.cc.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dcbx.h"
#include "qoz/builtin.h"

namespace {

using Key = Dcbx::ApplicationPriorityEntry::Key;

// Checks each descriptor's header against a table. The expected name is the short one, such as
// "Key", while the type tree is asked for the qualified one. Sizes come from sizeof, so a changed
// class layout doesn't need a new number here.
TEST(DcbxRegistration, TypeHeadersAndNames) {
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
    // Value and entity exclude each other, while an enum counts as a value too: DcbxMode expects
    // isValue and isEnumType both true.
    EXPECT_EQ(c.type->isValue(), !c.isEntity);
    EXPECT_EQ(c.type->isEnumType(), c.isEnum);
    EXPECT_EQ(c.type->isEntity(), c.isEntity);
    Args args;
    // Argument names and types sit in two parallel lists, so they are paired by index; the loop
    // runs over the names and relies on a type at each position.
    for (std::size_t i = 0; i < c.type->constructorArgNames().size(); ++i) {
      args.emplace_back(c.type->constructorArgNames()[i].str(),
                        c.type->constructorArgTypes()[i].str());
    }
    EXPECT_EQ(args, c.ctorArgs);
  }
  // The type tree knows the key by its qualified name from the load on.
  EXPECT_EQ(Qoz::QozType::typeNode(Qoz::Name("Dcbx::ApplicationPriorityEntry::Key")),
            Key::_fwkType());
  EXPECT_EQ(Qoz::QozType::typeNode(Qoz::Name("Dcbx::CeeETSConfigInfo")),
            Dcbx::CeeETSConfigInfo::_fwkType());
}

// The entry's numbering runs through its nested key: "key" is 2, the key's fields "sel" and
// "protocolId" are 3 and 4, and "priority" follows at 5. A field added to the key would therefore
// shift the ids behind it in the entry.
TEST(DcbxRegistration, ReflectionFindsTheRegisteredAttributesByName) {
  auto entry = Dcbx::ApplicationPriorityEntry::GenericIf_::GenericIf_Is({}, false);
  auto key = Key::GenericIf_::GenericIf_Is({}, false);
  EXPECT_EQ(entry->attributeId("key"), 2);
  EXPECT_EQ(entry->attributeId("sel"), 3);
  EXPECT_EQ(entry->attributeId("protocolId"), 4);
  EXPECT_EQ(entry->attributeId("priority"), 5);
  EXPECT_EQ(key->attributeId("hash"), 4);
  // The enum wrapper's "value" has id 1, just below firstValueAttrId, where the fields of value
  // types start.
  EXPECT_EQ(Dcbx::DcbxMode_GenericIf_Is(Dcbx::modeCee, false)->attributeId("value"), 1);
  // An entity wrapper needs a live object, so one is made by the factory. Entity ids start at 258,
  // which puts this attribute two places after the first.
  auto ets = Qoz::GenericIfEntity::genericIfOf(Dcbx::ceeETSConfigInfoFactory("e"), false);
  EXPECT_EQ(ets->attributeId("trafficClassBandwidth"), 260);
}

// The record collection is keyed by the record's own field "key", which Config's table
// does not have; the single child has no key at all, only the child's constructor argument.
TEST(DcbxRegistration, ConfigMakesItsRecordCollectionAndSingleChild) {
  Qoz::QozType const* config = Dcbx::Config::_fwkType();
  Qoz::Ptr<Qoz::QozAttr> table = config->attr(Qoz::Name("applicationPriorityEntry"));
  // Stops the test on a missing attribute, as the lines below dereference the pointer.
  ASSERT_TRUE(table);
  EXPECT_EQ(table->id(), 272);
  EXPECT_EQ(table->flags().w0, 0x1a20143u);
  EXPECT_EQ(table->flags().w1, 0x1000400u);
  EXPECT_EQ(table->type(), Dcbx::ApplicationPriorityEntry::_fwkType());
  EXPECT_EQ(table->keyType(), Key::_fwkType());
  // The key is known by name only: keyAttr stays null and keyAttrName carries "key", which has to
  // be resolved in the record's type rather than in Config's.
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
  // The child's constructor argument is recorded as a name and a type name in two lists, one
  // element each; the record collection above leaves its list of argument names empty.
  EXPECT_EQ(child->childArgNames(), (std::vector<Qoz::Name>{Qoz::Name("name")}));
  EXPECT_EQ(child->childArgTypes(), (std::vector<Qoz::Name>{Qoz::Name("Qoz::Name")}));
  EXPECT_EQ(child->memberOption(), 0u);
  EXPECT_EQ(child->attrKind(), 0x2u);

  Qoz::Ptr<Qoz::QozAttr> modes = config->attr(Qoz::Name("portEnabled"));
  ASSERT_TRUE(modes);
  EXPECT_EQ(modes->type(), Dcbx::_fwkType_DcbxMode());
  // The key type is the builtin string's descriptor, unlike the Key record used by
  // applicationPriorityEntry.
  EXPECT_EQ(modes->keyType(), Qoz::Builtin<Qoz::String8>::_fwkType());
  // Ids 258 to 275 without a gap, in the queue after the framework's attribute.
  std::vector<Qoz::AttributeId> ids;
  for (auto const& attr : config->attributeQ()) ids.push_back(attr->id());
  // Ids 258 to 275 make 18, and the framework's attribute in front makes 19. This has to be an
  // assertion, because ids[0] is read next.
  ASSERT_EQ(ids.size(), 19u);
  EXPECT_EQ(ids[0], 154);
  // Position 1 expects 258 and position 18 expects 275, so the collection with id 272 sits at
  // position 15 and the child with id 273 at 16. An attribute registered out of order fails here
  // even if its id is right.
  for (unsigned i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], Qoz::AttributeId(257 + i));
}

// The root's one collection, keyed by the member's name, as the Pfc status roots' are; its
// member ends with fwkKey, after the single child and the nine attributes behind it.
TEST(DcbxRegistration, StatusCollectionIsKeyedByName) {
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
  // Only the member carries fwkKey; the root that holds the collection must not have it.
  EXPECT_FALSE(owner->attr(Qoz::Name("fwkKey")));
  EXPECT_EQ(owner->attributeQ().size(), 2u);

  Qoz::Ptr<Qoz::QozAttr> key = member->attr(Qoz::Name("fwkKey"));
  ASSERT_TRUE(key);
  // This is fwkKeyAttrId, far below firstEntityAttrId, yet the attribute is last in the queue: the
  // queue follows registration order, not id order.
  EXPECT_EQ(key->id(), 0);
  EXPECT_EQ(key->type(), Qoz::Name::_fwkType());
  EXPECT_EQ(key->flags().w0, 0x200001u);
  EXPECT_EQ(key->flags().w1, 0x400u);
  // Compares the descriptors themselves, so the name lookup and the queue must lead to the same
  // object.
  EXPECT_EQ(member->attributeQ().back(), key);
  EXPECT_EQ(member->attributeQ().size(), 18u);
  EXPECT_EQ(Qoz::QozType::typeNode(Qoz::Name("Dcbx::Status")), owner);
  EXPECT_EQ(Qoz::QozType::typeNode(Qoz::Name("Dcbx::PeerPortStatus")), member);
}

}  // namespace
