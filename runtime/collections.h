// The operations of collections: instantiating collections of child entities, and
// collections of plain values held in counted cells. Written once over the map: a hashed
// map (qoz/hash_map.h) or an ordered one (qoz/rb_tree_map.h), both of which offer find,
// insert (replacing a member of the same key), remove, members and begin.
//
// One member per key, in every collection. new<X> of a child keyed by name refuses a name
// already present (Qoz::NameInUseException, nothing made or changed): two entities of one
// name under one parent would be two incarnations of one path, and a replica could not
// tell them apart. Everywhere else -- value cells, children keyed by their key attribute --
// new<X> on a present key makes the new member take the present one's place (the maps'
// rule). Like any new<X> it counts and notifies nothing; a child replaced leaves as a
// removed one does, detached.
#pragma once

#include "qoz/exception.h"
#include "qoz/hash_map.h"
#include "runtime/notify.h"

namespace dcbstate::internal {

// The member cell of a value collection; Self is the generated cell class, Link the map
// kind's member link.
template <class Self, class Key, class Value, class Link = Qoz::HashMapLink<Self>>
class ValueCell : public Qoz::PtrInterface, public Link {
 public:
  ValueCell(Key key, Value value) : key_(std::move(key)), value_(std::move(value)) {}

  Key const& qozMapKey() const noexcept { return key_; }
  Key const& key() const noexcept { return key_; }
  Value const& value() const noexcept { return value_; }
  void valueIs(Value const& v) { value_ = v; }

 private:
  Key key_;
  Value value_;
};

// Inserts a child made by the caller: parent attribute id first, then the map, then the
// parent link. A child of the same key leaves the map, detached. Counts and notifies
// nothing.
template <class Map, class Child = typename Map::MemberType>
Qoz::Ptr<Child> newChild(Qoz::Entity& parent, Map& map, Qoz::AttributeId id, Child* made) {
  Qoz::Ptr<Child> child(made);
  child->parentAttrIdIs(id);
  if (Qoz::Ptr<Child> replaced = map.insert(child.ptr())) replaced->parentIs(nullptr);
  child->parentIs(&parent);
  return child;
}

// new<X> of a child keyed by name: the child that `make` builds, inserted under `name`, a
// name not present in `map`; a present one raises before anything is made. `attr` names
// the collection in the error.
template <class Map, class Make, class Child = typename Map::MemberType>
Qoz::Ptr<Child> newNamedChild(Qoz::Entity& parent, Map& map, Qoz::AttributeId id, char const* attr,
                              Qoz::Name const& name, Make&& make) {
  if (map.find(name)) {
    throw Qoz::NameInUseException(Qoz::format("%s: %s already holds a child named %s",
                                              parent.fullName().data(), attr, name.data()));
  }
  return newChild(parent, map, id, make());
}

// The child of `key`: an existing one gets `update` (its constructor-argument setters),
// a missing one is made by `create` and announced. Counts one write either way. The child
// is held counted meanwhile: the reactors that `update` runs may take it out of the map.
// An incoming child announcement does the same for a child it found already
// (InChildren::update, runtime/inbound.h).
template <class Map, class Update, class Create, class Child = typename Map::MemberType>
Qoz::ValidPtr<Child> childIs(Qoz::Entity& parent, Map& map, typename Map::KeyType const& key,
                             Qoz::AttributeId id, NotifyFn fn, Update&& update, Create&& create) {
  if (Qoz::Ptr<Child> found = map.find(key)) {
    update(*found);
    parent.qozWriteCountInc_();
    return Qoz::ValidPtr<Child>(found);
  }
  Qoz::Ptr<Child> made = create();
  parent.qozWriteCountInc_();
  notifyPass(parent, id, fn, &key);
  return Qoz::ValidPtr<Child>(made);
}

// Removes `child` (a member of `map`, or null for nothing), detaches it and announces it
// under `key`. The removed child lives on while the caller holds the result.
template <class Map, class Child = typename Map::MemberType>
Qoz::Ptr<Child> childDel(Qoz::Entity& parent, Map& map, Child* child,
                         typename Map::KeyType const& key, Qoz::AttributeId id, NotifyFn fn) {
  if (!child) return nullptr;
  Qoz::Ptr<Child> removed = map.remove(child);
  parent.qozWriteCountInc_();
  removed->parentIs(nullptr);
  notifyPass(parent, id, fn, &key);
  return removed;
}

// Removes the iterator's member and leaves the iterator at the member after it.
template <class Map, class Child = typename Map::MemberType>
Qoz::Ptr<Child> childDelAt(Qoz::Entity& parent, Map& map, typename Map::Iterator& at,
                           Qoz::AttributeId id, NotifyFn fn) {
  Qoz::Ptr<Child> child(at.ptr());
  if (!child) return nullptr;
  if (map.find(child->qozMapKey()) != child.ptr()) {
    ++at;
    return nullptr;
  }  // removed already
  typename Map::KeyType key = child->qozMapKey();
  Qoz::Ptr<Child> removed = childDel(parent, map, child.ptr(), key, id, fn);
  ++at;
  return removed;
}

// Removes every child, also those that reactors add meanwhile (a walk skips a child added
// behind it, or put back under the key just removed): walks until none is left.
template <class Map>
void childDelAll(Qoz::Entity& parent, Map& map, Qoz::AttributeId id, NotifyFn fn) {
  while (map.members()) {
    for (auto at = map.begin(); at;) childDelAt(parent, map, at, id, fn);
  }
}

// Inserts a new cell; a cell of the same key leaves the map.
template <class Map, class Cell = typename Map::MemberType>
Qoz::Ptr<Cell> newCell(Map& map, typename Map::KeyType const& key,
                       typename Map::ValueType const& value) {
  Qoz::Ptr<Cell> cell(new Cell(key, value));
  map.insert(cell.ptr());
  return cell;
}

// Sets the member of `key`, inserting it when absent (a default value is inserted like
// any other). Counts and notifies only an insertion or a change.
template <class Map>
void valueIs(Qoz::Entity& e, Map& map, typename Map::KeyType const& key,
             typename Map::ValueType const& value, Qoz::AttributeId id, NotifyFn fn) {
  if (auto* found = map.find(key)) {
    if (found->value() == value) return;
    found->valueIs(value);
  } else {
    newCell(map, key, value);
  }
  e.qozWriteCountInc_();
  notifyPass(e, id, fn, &key);
}

// Removes `cell` (or nothing for null) and returns the value it held (the default for none).
template <class Map, class Cell = typename Map::MemberType, class Value = typename Map::ValueType>
Value valueDel(Qoz::Entity& e, Map& map, Cell* cell, Qoz::AttributeId id, NotifyFn fn) {
  if (!cell) return Value{};
  Qoz::Ptr<Cell> removed = map.remove(cell);
  e.qozWriteCountInc_();
  notifyPass(e, id, fn, &removed->key());
  return removed->value();
}

template <class Map, class Cell = typename Map::MemberType, class Value = typename Map::ValueType>
Value valueDelAt(Qoz::Entity& e, Map& map, typename Map::Iterator& at, Qoz::AttributeId id,
                 NotifyFn fn) {
  Qoz::Ptr<Cell> cell(at.ptr());
  if (!cell) return Value{};
  if (map.find(cell->key()) != cell.ptr()) {
    ++at;
    return Value{};
  }  // removed already
  Value value = valueDel(e, map, cell.ptr(), id, fn);
  ++at;
  return value;
}

// Removes every member, also those that reactors add meanwhile.
template <class Map>
void valueDelAll(Qoz::Entity& e, Map& map, Qoz::AttributeId id, NotifyFn fn) {
  while (map.members()) {
    for (auto at = map.begin(); at;) valueDelAt(e, map, at, id, fn);
  }
}

// A single child: one counted slot of the parent, null or the child it owns.
//
// Makes a child for the slot: parent attribute id and parent set, nothing stored in the
// parent, nothing counted or notified.
template <class Child>
Qoz::Ptr<Child> newSingleChild(Qoz::Entity& parent, Qoz::AttributeId id, Child* made) {
  Qoz::Ptr<Child> child(made);
  child->parentAttrIdIs(id);
  child->parentIs(&parent);
  return child;
}

// The child of that name in the slot. The same name counts one write and tells nobody;
// another name counts one write for detaching the old child and one for attaching the new
// one made by `create`, with one notification; an empty slot counts one and notifies.
template <class Child, class Create>
Qoz::ValidPtr<Child> singleChildIs(Qoz::Entity& parent, Qoz::Ptr<Child>& slot,
                                   Qoz::Name const& name, Qoz::AttributeId id, NotifyFn fn,
                                   Create&& create) {
  if (Qoz::Ptr<Child> old = slot) {
    parent.qozWriteCountInc_();
    if (old->name() == name) return Qoz::ValidPtr<Child>(old);
    old->parentIs(nullptr);
  }
  Qoz::Ptr<Child> made = create();
  slot = made;  // the parent's hold on the old child goes
  parent.qozWriteCountInc_();
  notifyPass(parent, id, fn);
  return Qoz::ValidPtr<Child>(made);
}

// Empties the slot: the child is detached and announced; null when there was none.
template <class Child>
Qoz::Ptr<Child> singleChildDel(Qoz::Entity& parent, Qoz::Ptr<Child>& slot, Qoz::AttributeId id,
                               NotifyFn fn) {
  if (!slot) return nullptr;
  Qoz::Ptr<Child> removed = std::move(slot);
  slot = nullptr;
  parent.qozWriteCountInc_();
  removed->parentIs(nullptr);
  notifyPass(parent, id, fn);
  return removed;
}

}  // namespace dcbstate::internal
