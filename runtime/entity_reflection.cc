/*
 * Serves reflective operations, iteration and change notifications on entities from the attribute
 * table in EntityInfo, so that one set of functions does for many entity types. An operation
 * enters at entityAttributeOp, which finds the attribute's row and picks the collection,
 * single-child or scalar handler by its kind; the row's own functions then reach the entity. What
 * the table does not cover goes to the GenericIfEntity base class. A change is either delivered to
 * onAttribute at once or left pending in the wrapper, as an attribute id and, for collections, a
 * count and last key, until entityHandleNotification replays it.
 */
#include "runtime/entity_reflection.h"

#include "qoz/exception.h"

namespace dcbstate::internal {
namespace {

using Qoz::GenericIf;
using Op = GenericIf::AttributeOp;
using Iterator = GenericIf::AttributeIteratorConst;

// The position of an iterator over a collection: a walk of the map, which holds the member
// it stands on counted and the map's version when it last moved, so that it can go on from
// a member that was removed meanwhile. The map's total order makes a bucket index
// unnecessary.
struct CollectionIterState final : Iterator::State {
  explicit CollectionIterState(Walker w) noexcept : walk(std::move(w)) {}
  // A clone has a Walker of its own, so moving one iterator leaves the other's position alone.
  State* clone() const override { return new CollectionIterState(*this); }

  Walker walk;
};

// Gives null both for an unknown id and for an attribute that is no collection. The iterator
// functions take null as the sign to use the base class.
EntityAttrInfo const* collectionOf(EntityInfo const& info, Qoz::AttributeId id) {
  EntityAttrInfo const* a = info.find(id);
  return a && a->collection() ? a : nullptr;
}

// The cast is unchecked. Callers must first confirm with collectionOf that the id is a
// collection's, because iterators for those ids are given a CollectionIterState here. A null state
// stays null, and callers test for it.
CollectionIterState* stateOf(Iterator const& it) {
  return static_cast<CollectionIterState*>(it.state());
}

Qoz::Ptr<GenericIf> wrapCount(uint32_t n, bool constFlag) {
  return wrap<unsigned int>(n, constFlag);
}

// Handles what is neither a collection nor a single child. Constants come here too: they can be
// read, but opSet requires kind scalar, so setting one ends in the exception at the bottom.
Qoz::Ptr<GenericIf> scalarOp(EntityAttrInfo const& a, Qoz::Entity& e, bool constFlag, Op const& op,
                             Qoz::Ptr<GenericIf const> const& index,
                             Qoz::Ptr<GenericIf> const& value) {
  if (index) GenericIf::throwBadIndexAttrException(a.name);
  if (op.op == Op::opGet) return a.get(e, constFlag);
  if (op.op == Op::opSet && a.kind == EntityAttrKind::scalar) {
    if (!value) GenericIf::throwTypeException(a.name);
    a.set(e, *value);
    return nullptr;
  }
  // No return follows, so this call has to throw.
  GenericIf::throwOpNotSupportedException(a.name, op.op, false);
}

Qoz::Ptr<GenericIf> collectionOp(EntityAttrInfo const& a, Qoz::Entity& e, bool constFlag,
                                 Op const& op, Qoz::Ptr<GenericIf const> const& index,
                                 Qoz::Ptr<GenericIf> const& value) {
  switch (op.op) {
    case Op::opCount:
      return wrapCount(a.map(e).members(), constFlag);
    case Op::opVersion:
      return wrapCount(a.map(e).version(), constFlag);
    case Op::opSet:
      // Setting a children collection makes a child from a list of constructor arguments. The key
      // is among those arguments, so a separate index is refused.
      if (a.kind == EntityAttrKind::children) {
        if (index) GenericIf::throwBadIndexAttrException(a.name);
        return a.instantiate(e, a, listItems(value.ptr()), constFlag);
      }
      if (a.kind == EntityAttrKind::records) {  // a whole record brings its key
        if (index) GenericIf::throwBadIndexAttrException(a.name);
        if (!value) GenericIf::throwTypeException(a.name);
        a.set(e, *value);
        return nullptr;
      }
      // The remaining kinds need both parts. A missing index is reported under the index's name
      // and a missing value under the attribute's, which tells the caller which one was absent.
      if (!index) GenericIf::throwTypeException(a.indexName);
      if (!value) GenericIf::throwTypeException(a.name);
      a.setAt(e, *index, *value);
      return nullptr;
    // These three share the index check. An absent key is no error for opExists: find gives null
    // and the result is a wrapped false.
    case Op::opGet:
    case Op::opExists:
    case Op::opDel:
      if (!index) GenericIf::throwTypeException(a.indexName);
      if (op.op == Op::opGet) return a.getAt(e, *index, constFlag);
      if (op.op == Op::opDel) return a.del(e, *index, constFlag);
      return wrap<bool>(a.find(e, *index) != nullptr, constFlag);
    default:
      GenericIf::throwOpNotSupportedException(a.name, op.op, false);
  }
}

// The slot holds at most one child, so an index is refused for every operation. Setting makes a
// new child from an argument list; a null value is refused by listItems.
Qoz::Ptr<GenericIf> singleChildOp(EntityAttrInfo const& a, Qoz::Entity& e, bool constFlag,
                                  Op const& op, Qoz::Ptr<GenericIf const> const& index,
                                  Qoz::Ptr<GenericIf> const& value) {
  if (index) GenericIf::throwBadIndexAttrException(a.name);
  switch (op.op) {
    case Op::opGet:
      return a.get(e, constFlag);
    case Op::opSet:
      return a.instantiate(e, a, listItems(value.ptr()), constFlag);
    case Op::opDel:
      return a.delChild(e, constFlag);
    default:
      GenericIf::throwOpNotSupportedException(a.name, op.op, false);
  }
}

// The collection's pending change replayed: keyed for one, keyless for more (or always
// when `keyless`), nothing for none; the count starts again from 0.
void replayCollection(EntityInfo const& info, EntityAttrInfo const& a, Qoz::GenericIfEntity& w,
                      bool keyless) {
  uint8_t* pending = a.pending(w);
  // The count is cleared before the callback runs, so a change that the callback causes is counted
  // afresh and not wiped afterwards.
  uint8_t count = std::exchange(*pending, 0);
  // Only the last key is kept, so it can speak for a single change. After three changes the count
  // is 3, and one keyless call stands for all of them. A keyless replay is made even for a count
  // of 0.
  if (keyless || count > 1) {
    w.onAttribute(a.id);
  } else if (count == 1) {
    entityOnKey(info, w, a.id, a.lastKey(w));
  }
}

// A scalar has no pending count, so it is dispatched whenever it is replayed, and `keyless` makes
// no difference to it.
void replayAttr(EntityInfo const& info, EntityAttrInfo const& a, Qoz::GenericIfEntity& w,
                bool keyless) {
  if (a.collection()) {
    replayCollection(info, a, w, keyless);
  } else {
    entityOnScalar(w, a.id);
  }
}

}  // namespace

EntityAttrInfo const* EntityInfo::find(Qoz::AttributeId id) const noexcept {
  // Ids are given in declaration order from the first attribute's: try the slot first.
  if (!attrs.empty()) {
    // The subtraction is done in 64 bits and cannot overflow. With a first id of 258, id 260 gives
    // slot 2; id 154 gives -104, which becomes a huge unsigned number and fails the bound.
    auto slot = static_cast<uint64_t>(int64_t{id} - attrs.front().id);
    if (slot < attrs.size() && attrs[slot].id == id) return &attrs[slot];
  }
  // Reached when the ids have gaps or are out of order, so that the slot holds another id, and for
  // ids the table lacks.
  for (EntityAttrInfo const& a : attrs) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

ArgItems listItems(GenericIf const* args) {
  // The dynamic_cast gives null for a null pointer too, so missing arguments raise the same
  // exception as a value of another type.
  if (!dynamic_cast<GenericIf::List_ const*>(args)) {
    GenericIf::throwTypeException("Qoz::GenericIf::List_");
  }
  return args->valueAs<GenericIf::List>(GenericIf::List::_fwkType()).items;
}

Qoz::Ptr<GenericIf> entityAttributeOp(EntityInfo const& info, Qoz::GenericIfEntity& w, Op const& op,
                                      Qoz::Ptr<GenericIf const> const& index,
                                      Qoz::Ptr<GenericIf> const& value) {
  // Checked before the lookup, so that writes to attributes handled by the base class are refused
  // on a const wrapper as well.
  if (op.isWrite() && w.isConst()) {
    GenericIf::throwConstException("attempting to modify a const instance");
  }
  EntityAttrInfo const* a = info.find(op.attribute);
  // The qualified call bypasses virtual dispatch. An unqualified one would recurse without end if
  // the wrapper's override forwards to this function.
  if (!a) return w.GenericIfEntity::attributeOp(op, index, value);
  Qoz::Entity& e = w.entity();
  if (a->collection()) return collectionOp(*a, e, w.isConst(), op, index, value);
  if (a->kind == EntityAttrKind::child) return singleChildOp(*a, e, w.isConst(), op, index, value);
  return scalarOp(*a, e, w.isConst(), op, index, value);
}

Qoz::AttributeId entityAttributeId(EntityInfo const& info, Qoz::GenericIfEntity const& w,
                                   Qoz::String8 const& name) {
  // The descriptor's attributes take precedence; the table is searched for names it does not know,
  // and the base class is asked last.
  if (Qoz::QozAttr const* attr = info.type()->attrNamed(name)) return attr->id();
  for (EntityAttrInfo const& a : info.attrs) {
    if (name.view() == a.name) return a.id;
  }
  return w.GenericIfEntity::attributeId(name);
}

void const* entityVoidPtrIs(EntityInfo const& info, Qoz::GenericIfEntity const& w,
                            Qoz::Ptr<Qoz::QozType const> const& t) {
  // Accepts exactly the entity's own type or the framework's entity type. A null type or any other
  // descriptor raises.
  if (t.ptr() != info.type() && t.ptr() != Qoz::Entity::_fwkType()) {
    GenericIf::throwTypeException(info.shortName);
  }
  return &w.entity();
}

Iterator entityIteratorConst(EntityInfo const& info, Qoz::GenericIfEntity const& w,
                             Qoz::AttributeId id) {
  EntityAttrInfo const* a = collectionOf(info, id);
  if (!a) return w.GenericIfEntity::attributeIteratorConst(id);
  // The iterator is given a counted pointer to the wrapper, not a bare reference.
  return Iterator(Qoz::Ptr<Qoz::GenericIfEntity const>(&w), id,
                  new CollectionIterState(Walker::fromFirst(a->map(w.entity()))));
}

Iterator entityIteratorKeyConst(EntityInfo const& info, Qoz::GenericIfEntity const& w,
                                Qoz::AttributeId id, Qoz::Ptr<GenericIf const> const& key) {
  EntityAttrInfo const* a = collectionOf(info, id);
  if (!a) return w.GenericIfEntity::attributeIteratorKeyConst(id, key);
  Qoz::Entity const& e = w.entity();
  if (!key) GenericIf::throwTypeException(a->indexName);
  // For an absent key find gives null, and the walk starts with no member to stand on.
  return Iterator(Qoz::Ptr<Qoz::GenericIfEntity const>(&w), id,
                  new CollectionIterState(Walker(a->map(e), a->find(e, *key))));
}

Qoz::Ptr<GenericIf> entityIterObj(EntityInfo const& info, Qoz::GenericIfEntity& w,
                                  Iterator const& it) {
  EntityAttrInfo const* a = collectionOf(info, it.attribute());
  if (!a) return w.GenericIfEntity::attributeIterator_iterObj(it);
  CollectionIterState const* s = stateOf(it);
  if (!s || !s->walk.at()) return nullptr;
  // The member's wrapper takes over this wrapper's constness, so a const view does not hand out
  // modifiable members.
  return a->memberObj(s->walk.at(), w.isConst());
}

Qoz::Ptr<GenericIf const> entityIterKey(EntityInfo const& info, Qoz::GenericIfEntity const& w,
                                        Iterator const& it) {
  EntityAttrInfo const* a = collectionOf(info, it.attribute());
  if (!a) return w.GenericIfEntity::attributeIterator_iterKey(it);
  CollectionIterState const* s = stateOf(it);
  if (!s || !s->walk.at()) return nullptr;
  return a->memberKey(s->walk.at());
}

void entityIterInc(EntityInfo const& info, Qoz::GenericIfEntity const& w, Iterator& it) {
  if (!collectionOf(info, it.attribute())) return w.GenericIfEntity::attributeIterator_iterInc(it);
  // An iterator without a state is left as it is.
  if (CollectionIterState* s = stateOf(it)) s->walk.next();
}

bool entityIterNonNull(EntityInfo const& info, Qoz::GenericIfEntity const& w, Iterator const& it) {
  if (!collectionOf(info, it.attribute())) return w.GenericIfEntity::attributeIterator_nonNull(it);
  CollectionIterState const* s = stateOf(it);
  return s && s->walk.at();
}

void entityOnScalar(Qoz::GenericIfEntity& w, Qoz::AttributeId id) {
  // A true result ends the delivery here. No counter is passed, because a scalar has no count of
  // changes to keep.
  if (w.qozOnAttribute(id, nullptr)) return;
  w.actsm();
  w.onAttribute(id);
}

void entityOnKey(EntityInfo const& info, Qoz::GenericIfEntity& w, Qoz::AttributeId id,
                 void const* key) {
  // Dereferenced without a check: `id` must be that of a collection in the table.
  EntityAttrInfo const& a = *collectionOf(info, id);
  // The key is stored before qozOnAttribute is asked, so that a change left pending finds it at
  // replay. The callback below also wraps this stored key and not the caller's pointer.
  a.lastKeyIs(w, key);
  if (w.qozOnAttribute(id, a.pending(w))) return;
  w.actsm();
  w.onAttribute(id, a.wrapKey(a.lastKey(w), w.isConst()));
}

void entityHandleNotification(EntityInfo const& info, Qoz::GenericIfEntity& w,
                              Qoz::ActivityConfig* config) {
  Qoz::AttributeId id = w.qozPendingAttributeId();
  // Cleared before any callback, so that a change arriving during the replay can record an id of
  // its own.
  w.qozPendingAttributeIdIs(0);
  Qoz::ActivityToken token = w.actsm();
  EntityAttrInfo const* a = info.find(id);
  if (a && a->kind != EntityAttrKind::constant) {
    replayAttr(info, *a, w, false);
    return;
  }
  // Put back for the base class, whose handler is to find the id that was cleared above.
  w.qozPendingAttributeIdIs(id);
  w.GenericIfEntity::handleNotification(config);
  if (id != Qoz::GenericIfEntity::replayAll && id != Qoz::GenericIfEntity::replayAllKeyless) return;
  bool keyless = id == Qoz::GenericIfEntity::replayAllKeyless;
  // One redispatch separates the base class's replay from the first attribute here, and one stands
  // between each two attributes after that. With a constant, A and B in the table, the order is
  // redispatch, A, redispatch, B; `first` prevents a doubled one before A.
  w.redispatch(token);
  bool first = true;
  for (EntityAttrInfo const& attr : info.attrs) {
    if (attr.kind == EntityAttrKind::constant) continue;
    if (!first) w.redispatch(token);
    first = false;
    replayAttr(info, attr, w, keyless);
  }
}

// Does not return, which callers such as EntityType::genericIf rely on, having no return statement
// of their own.
void entityFromText(char const* shortName, Qoz::String8 const& text) {
  throw Qoz::TypeException(Qoz::format("cannot convert '%s' to %s", text.data(), shortName));
}

// Switches notification on or off and reports whether anything changed. The wasRegistered bit
// remembers the registration while inactive: a registered adapter switched off is unregistered
// with the bit set, and switching it on registers it again; one that was not registered stays so.
bool adapterNotificationActiveIs(Qoz::Entity::NotifieeConst& adapter, bool active) {
  if (adapter.notificationActive() == active) return false;
  adapter.Qoz::PtrInterface::NotifieeConst::hasNotificationActiveIs(active);
  Qoz::PtrInterface::NotifieeConst::BitSet bits = adapter.qoz_bitSet();
  if (active) {
    if (bits & GenericIf::wasRegistered) adapter.isRegisteredNotifieeIs(true);
  } else {
    // The bit must be written before the adapter is unregistered below; afterwards
    // isRegisteredNotifiee() would no longer tell the earlier state.
    adapter.qoz_bitSetIs(adapter.isRegisteredNotifiee() ? bits | GenericIf::wasRegistered
                                                        : bits & ~GenericIf::wasRegistered);
    adapter.isRegisteredNotifieeIs(false);
  }
  return true;
}

}  // namespace dcbstate::internal
