// Type descriptors, attribute descriptors and the type tree.
//
// Every schema type has one descriptor (a QozType), made on first use by its accessor and
// kept for the life of the process. A descriptor carries the type's attribute table: one
// QozAttr per attribute, in registration order, found by name through a hash and by id.
// The tables are filled by the registration routines through the IntrospectionReactor;
// while introspection is inactive, descriptors exist bare, with empty tables.
//
// The type tree maps qualified names ("Pfc::Config") to descriptors, and the type ids of
// those names (Qoz::TypeId, qoz/attr_log.h) to the same descriptors, so that a creation
// record names the type it makes. The library enters every type of its namespaces while it
// is being loaded, under the type's qualified name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "qoz/entity.h"
#include "qoz/nbo.h"
#include "qoz/string.h"
#include "qoz/types.h"

namespace Qoz {

class Dir;
class GenericIf;
class QozType;
struct TypeId;

class QozAttr : public PtrInterface {
 public:
  struct AttrFlags {
    uint32_t w0 = 0;
    uint32_t w1 = 0;
  };
  using QozAttrIntrospectionFlags = uint32_t;

  QozAttr(QozType* owner, Name name, QozType const* type, QozType const* keyType, AttrFlags flags,
          QozAttrIntrospectionFlags introspection, AttributeId id);

  Name const& name() const noexcept { return name_; }
  AttributeId id() const noexcept { return id_; }
  QozType* owner() const noexcept { return owner_; }
  QozType const* type() const noexcept { return type_; }
  QozType const* keyType() const noexcept { return keyType_; }
  AttrFlags flags() const noexcept { return flags_; }
  QozAttrIntrospectionFlags introspectionFlags() const noexcept { return introspection_; }

  // A copy of this attribute for a derived type's table.
  virtual Ptr<QozAttr> inheritedAttr(Ptr<QozType> const& owner) const;

  // Collections and child attributes.
  virtual void keyTypeIs(QozType const* keyType) { keyType_ = keyType; }
  virtual void attrKindIs(uint32_t kind) { attrKind_ = kind; }
  virtual void memberOptionIs(uint32_t option) { memberOption_ = option; }
  virtual void keyAttrNameIs(Name name) { keyAttrName_ = std::move(name); }
  virtual void childArgNameQEnq(Name name) { childArgNames_.push_back(std::move(name)); }
  virtual void childArgTypeQEnq(Name name) { childArgTypes_.push_back(std::move(name)); }
  void keyAttrIs(QozAttr const* keyAttr) noexcept { keyAttr_ = keyAttr; }
  uint32_t attrKind() const noexcept { return attrKind_; }
  uint32_t memberOption() const noexcept { return memberOption_; }
  Name const& keyAttrName() const noexcept { return keyAttrName_; }
  QozAttr const* keyAttr() const noexcept { return keyAttr_; }
  std::vector<Name> const& childArgNames() const noexcept { return childArgNames_; }
  std::vector<Name> const& childArgTypes() const noexcept { return childArgTypes_; }

 private:
  QozType* owner_;  // the owner keeps its attributes alive, not the other way round
  Name name_;
  QozType const* type_;
  QozType const* keyType_;
  AttrFlags flags_;
  QozAttrIntrospectionFlags introspection_;
  AttributeId id_;
  uint32_t attrKind_ = 0;
  uint32_t memberOption_ = 0;
  Name keyAttrName_;
  QozAttr const* keyAttr_ = nullptr;
  std::vector<Name> childArgNames_;
  std::vector<Name> childArgTypes_;
};

struct QozTypeFlags {
  uint32_t w0 = 0;
  uint32_t w1 = 0;
};

class QozType : public Entity {
 public:
  using TypeFlags = QozTypeFlags;

  QozType(Name shortName, QozType const* scope, QozType const* base, TypeFlags flags = {});

  // The base type; counts a read of this descriptor.
  QozType const* base() const noexcept {
    qozReadCountInc_();
    return base_;
  }
  QozType const* scope() const noexcept { return scope_; }
  TypeFlags typeFlags() const noexcept { return flags_; }
  void derivedTypeQEnq(Ptr<QozType const> const& derived) { derived_.push_back(derived.ptr()); }
  std::vector<QozType const*> const& derivedTypes() const noexcept { return derived_; }

  void sizeIs(unsigned size) noexcept { size_ = size; }
  unsigned size() const noexcept { return size_; }
  void isValueIs(bool v) noexcept { isValue_ = v; }
  void isEnumTypeIs(bool v) noexcept { isEnum_ = v; }
  void isEntityIs(bool v) noexcept { isEntity_ = v; }
  void hasGenericIfSupportIs(bool v) noexcept { hasGenericIf_ = v; }
  bool isValue() const noexcept { return isValue_; }
  bool isEnumType() const noexcept { return isEnum_; }
  bool isEntity() const noexcept { return isEntity_; }
  bool hasGenericIfSupport() const noexcept { return hasGenericIf_; }
  void constructorArgNameQEnq(Name name) { ctorArgNames_.push_back(std::move(name)); }
  void constructorArgTypeQEnq(Name name) { ctorArgTypes_.push_back(std::move(name)); }
  std::vector<Name> const& constructorArgNames() const noexcept { return ctorArgNames_; }
  std::vector<Name> const& constructorArgTypes() const noexcept { return ctorArgTypes_; }

  // The attribute table. Enqueueing an attribute whose name is taken replaces it in place.
  void attributeQEnq(Ptr<QozAttr> const& attr);
  Ptr<QozAttr> attr(Name const& name) const;
  // The attribute named `name`, uncounted and found without making a Name of the text:
  // what a lookup of an attribute's id by its name takes.
  QozAttr const* attrNamed(String8 const& name) const noexcept;
  QozAttr const* attrById(AttributeId id) const noexcept;
  Ptr<QozAttr> attrDel(Name const& name);
  Ptr<QozAttr> attrIs(Name const& name, Ptr<QozType const> const& memberType,
                      QozAttr const* keyAttr, void const* reserved, QozAttr::AttrFlags const& flags,
                      AttributeId id);
  std::vector<Ptr<QozAttr>> const& attributeQ() const noexcept { return attrs_; }
  void valAttrIs(QozAttr* attr) const noexcept { valAttr_ = attr; }
  QozAttr* valAttr() const noexcept { return valAttr_; }

  // Creation and reflection. The defaults refuse with Qoz::TypeException.
  virtual Ptr<Entity> newEntity(Name const& name, Dir* dir) const;
  // Reads the constructor arguments of a creation record and makes the entity.
  virtual Ptr<Entity> newEntity(Ptr<NboAttrLog::In> const& in,
                                PtrInterface::NotifieeConst::BitSet bits, unsigned mode,
                                PtrInterface* parent) const;
  // Has the state adapter on `out` of the child's parent announce `child`, a member of the
  // child collection `attr` of this type (matched by name), and returns the child's
  // adapter. A type with child collections overrides it; an attribute it does not own goes
  // to the base type, and past the last base raises Qoz::TypeException.
  virtual Ptr<Entity::QozNboAttrLogSa> childAttrLogIs(Ptr<QozAttr const> const& attr,
                                                      Ptr<PtrInterface> const& child,
                                                      Ptr<NboAttrLog::Out> const& out) const;
  virtual Ptr<GenericIf> genericIf(void const* value, bool constFlag) const;
  virtual Ptr<GenericIf> genericIf(GenericIf const* args, bool constFlag) const;
  virtual Ptr<GenericIf> genericIf(String8 const& text, bool constFlag) const;
  virtual Ptr<GenericIf> genericIf_(PtrInterface* object, bool constFlag) const;

  // The type tree, keyed by qualified name. Entering a name again replaces its descriptor.
  static void typeNodeIs(QozType const* type, Name const& qualifiedName);
  static QozType const* typeNode(Name const& qualifiedName) noexcept;
  // The descriptor entered under the qualified name whose type id is `id`, or null.
  static QozType const* typeNode(TypeId const& id) noexcept;

 private:
  QozType const* scope_;
  QozType const* base_;
  TypeFlags flags_;
  std::vector<QozType const*> derived_;
  unsigned size_ = 0;
  bool isValue_ = false;
  bool isEnum_ = false;
  bool isEntity_ = false;
  bool hasGenericIf_ = false;
  std::vector<Name> ctorArgNames_;
  std::vector<Name> ctorArgTypes_;
  std::vector<Ptr<QozAttr>> attrs_;
  // Looked up by any string (a Name is one) without a copy of it.
  struct NameHash : std::hash<String8> {
    using is_transparent = void;
  };
  std::unordered_map<Name, QozAttr*, NameHash, std::equal_to<>> byName_;
  std::unordered_map<AttributeId, QozAttr*> byId_;
  mutable QozAttr* valAttr_ = nullptr;
};

// Makes a descriptor that lives until the process exits.
template <class T, class... Args>
T* newPermanentType(Args&&... args) {
  T* type = new T(std::forward<Args>(args)...);
  type->newRef();
  return type;
}

}  // namespace Qoz
