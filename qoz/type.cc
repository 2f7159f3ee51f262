/*
 * Keeps each descriptor's attribute table and the process-wide maps that lead from qualified names
 * and type ids to descriptors. A table is one queue that owns the attributes plus two hashes of
 * plain pointers into it, by name and by id, so whatever adds or deletes an attribute has to
 * change all three together. Entering a type derives its id from its qualified name and fills both
 * maps. The creation and wrapper methods are defaults that throw, while childAttrLogIs tries the
 * base chain first.
 */
#include "qoz/type.h"

#include <map>

#include "qoz/attr_log.h"
#include "qoz/exception.h"
#include "qoz/generic_if.h"
#include "qoz/introspection.h"
#include "qoz/stream_adapter.h"

namespace Qoz {

QozAttr::QozAttr(QozType* owner, Name name, QozType const* type, QozType const* keyType,
                 AttrFlags flags, QozAttrIntrospectionFlags introspection, AttributeId id)
    : owner_(owner),
      name_(std::move(name)),
      type_(type),
      keyType_(keyType),
      flags_(flags),
      introspection_(introspection),
      id_(id) {}

Ptr<QozAttr> QozAttr::inheritedAttr(Ptr<QozType> const& owner) const {
  Ptr<QozAttr> copy(new QozAttr(*this));
  copy->owner_ = owner.ptr();
  return copy;
}

QozType::QozType(Name shortName, QozType const* scope, QozType const* base, TypeFlags flags)
    : Entity(std::move(shortName)), scope_(scope), base_(base), flags_(flags) {}

// Replacing keeps the queue position but may change the id: if "x" goes from id 260 to 261, byId_
// loses 260 and gains 261.
void QozType::attributeQEnq(Ptr<QozAttr> const& attr) {
  auto [at, fresh] = byName_.emplace(attr->name(), attr.ptr());
  if (!fresh) {
    for (Ptr<QozAttr>& slot : attrs_) {
      if (slot.ptr() == at->second) {
        // The old id has to be read before the slot is overwritten, because the assignment may
        // release the last reference to the old attribute.
        byId_.erase(slot->id());
        slot = attr;
      }
    }
    at->second = attr.ptr();
  } else {
    attrs_.push_back(attr);
  }
  byId_[attr->id()] = attr.ptr();
}

Ptr<QozAttr> QozType::attr(Name const& name) const {
  auto at = byName_.find(name);
  return at == byName_.end() ? nullptr : Ptr<QozAttr>(at->second);
}

// The plain pointer holds no reference, so it is good only until the name is replaced or deleted;
// attr() returns a counted one.
QozAttr const* QozType::attrNamed(String8 const& name) const noexcept {
  auto at = byName_.find(name);
  return at == byName_.end() ? nullptr : at->second;
}

QozAttr const* QozType::attrById(AttributeId id) const noexcept {
  auto at = byId_.find(id);
  return at == byId_.end() ? nullptr : at->second;
}

Ptr<QozAttr> QozType::attrDel(Name const& name) {
  auto at = byName_.find(name);
  if (at == byName_.end()) return nullptr;
  // Takes a reference first, since erasing from attrs_ may drop the table's own and the caller
  // still receives the attribute.
  Ptr<QozAttr> removed(at->second);
  byName_.erase(at);
  auto id = byId_.find(removed->id());
  // A later attribute with the same id may have taken over this entry, which then has to stay.
  if (id != byId_.end() && id->second == removed.ptr()) byId_.erase(id);
  std::erase(attrs_, removed);
  return removed;
}

Ptr<QozAttr> QozType::attrIs(Name const& name, Ptr<QozType const> const& memberType,
                             QozAttr const* keyAttr, void const*, QozAttr::AttrFlags const& flags,
                             AttributeId id) {
  Ptr<QozAttr> attr(new QozAttr(this, name, memberType.ptr(), nullptr, flags, 0, id));
  attr->keyAttrIs(keyAttr);
  attributeQEnq(attr);
  return attr;
}

Ptr<Entity> QozType::newEntity(Name const&, Dir*) const {
  throw TypeException(format("%s cannot be made by name", name().data()));
}

Ptr<Entity> QozType::newEntity(Ptr<NboAttrLog::In> const&, PtrInterface::NotifieeConst::BitSet,
                               unsigned, PtrInterface*) const {
  throw TypeException(format("%s cannot be made from an attribute log", name().data()));
}

Ptr<Entity::QozNboAttrLogSa> QozType::childAttrLogIs(Ptr<QozAttr const> const& attr,
                                                     Ptr<PtrInterface> const& child,
                                                     Ptr<NboAttrLog::Out> const& out) const {
  // The call is virtual, so an override in any base gets its turn; the error is raised by the type
  // that has no base, and names that type.
  if (QozType const* b = base()) return b->childAttrLogIs(attr, child, out);
  throw TypeException(format("%s has no child collection %s", name().data(),
                             attr ? attr->name().data() : "(none)"));
}

Ptr<GenericIf> QozType::genericIf(void const*, bool) const {
  throw TypeException(format("%s has no value wrapper", name().data()));
}

Ptr<GenericIf> QozType::genericIf(GenericIf const*, bool) const {
  throw TypeException(format("%s has no list constructor", name().data()));
}

Ptr<GenericIf> QozType::genericIf(String8 const&, bool) const {
  throw TypeException(format("%s has no text form", name().data()));
}

Ptr<GenericIf> QozType::genericIf_(PtrInterface*, bool) const {
  throw TypeException(format("%s has no entity wrapper", name().data()));
}

namespace {
std::map<Name, QozType const*>& typeTree() {
  static auto* tree = new std::map<Name, QozType const*>;  // lives as long as the descriptors
  return *tree;
}
std::unordered_map<uint64_t, QozType const*>& typeIds() {
  static auto* ids = new std::unordered_map<uint64_t, QozType const*>;
  return *ids;
}
// Widens before shifting so the first word survives in the upper half: words 1 and 2 give
// 0x100000002.
uint64_t key(TypeId const& id) noexcept { return uint64_t{id.word0} << 32 | id.word1; }
}  // namespace

void QozType::typeNodeIs(QozType const* type, Name const& qualifiedName) {
  if (IntrospectionObserver* o = introspectionObserver()) o->onTypeNode(type, qualifiedName);
  // Creation records name types by id: two names sharing one would build the wrong type.
  auto [at, fresh] = typeIds().emplace(key(TypeId::of(qualifiedName.view())), type);
  // An id already held by another descriptor is accepted only when this same name currently leads
  // to that holder, meaning the type is being entered again. Otherwise two names share an id, and
  // the throw comes before either map is changed.
  if (!fresh && at->second != type) {
    auto& tree = typeTree();
    auto same = tree.find(qualifiedName);
    if (same == tree.end() || same->second != at->second) {
      throw InternalException(
          format("type id of %s is taken by %s", qualifiedName.data(), at->second->name().data()));
    }
    at->second = type;
  }
  typeTree()[qualifiedName] = type;
}

QozType const* QozType::typeNode(TypeId const& id) noexcept {
  auto& ids = typeIds();
  auto at = ids.find(key(id));
  return at == ids.end() ? nullptr : at->second;
}

QozType const* QozType::typeNode(Name const& qualifiedName) noexcept {
  auto& tree = typeTree();
  auto at = tree.find(qualifiedName);
  return at == tree.end() ? nullptr : at->second;
}

QozType const* Entity::_fwkType() {
  static QozType const* type = newPermanentType<QozType>("Entity", nullptr, nullptr);
  return type;
}

}  // namespace Qoz
