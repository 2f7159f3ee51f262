// The entity-wrapper pattern, written once over a per-type table of attributes: reflection
// by attribute id, the attribute iterators, the notification entry points with their
// deferred replay, and the wrapper's and adapter's life cycle.
//
// Each entity type T gets a wrapper T::GenericIf_ (deriving from EntityGenericIf<T>) and
// an adapter T::GenericIf_::GenericIf_Adapter_ (deriving from EntityAdapter). The wrapper
// holds the entity (counted) and the adapter (counted); the adapter is a reactor of the
// entity's own reactor class, registered at the tail of the entity's reactor list, holds
// the entity weakly and points back at the wrapper (raw; cleared when the wrapper goes).
// The wrapper itself is never registered.
//
// The table lists T's own attributes in declaration order (= ascending id). Its entries
// are made by the *Ops templates below from T's accessors and mutators, so that every read
// and write goes through T's public interface and counts as T counts it:
//   scalar      opGet (accessor: read +1), opSet (mutator; an equal value changes nothing)
//   constant    opGet (read count unchanged)
//   values      opCount, opVersion, opExists (the map, read count unchanged), opGet
//               (accessor: read +1), opSet, opDel (mutators)
//   children    as values; opSet takes no index but a List_ of the member's constructor
//               arguments and instantiates (or updates) the child through T's `<x>Is`
//   records     as values, indexed by the record's key ("key" when missing); opSet takes
//               no index but a whole record, which brings its key
//   child       a single child: no index on any op; opGet (accessor: read +1), opSet (a
//               List_ of the child's name: T's `<x>Is`, answering the child), opDel
// Refusals are the texts of Qoz::GenericIf's raisers; nothing changes before a raise.
#pragma once

#include <cstdint>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "qoz/generic_if_entity.h"
#include "runtime/fields.h"
#include "runtime/walk.h"

namespace dcbstate::internal {

enum class EntityAttrKind : uint8_t { scalar, constant, values, children, records, child };

using ArgItems = std::span<Qoz::Ptr<Qoz::GenericIf const> const>;

// One attribute of an entity type. Functions take the entity as Qoz::Entity so that one
// table type serves every entity type; only the members of the attribute's kind are set.
struct EntityAttrInfo {
  char const* name;
  Qoz::AttributeId id;
  EntityAttrKind kind;
  // Collections: what a missing index or iterator key is called ("name", "qoz_index").
  char const* indexName = nullptr;
  // Children: the member's constructor arguments, "name" first.
  std::span<char const* const> childArgs = {};

  // Scalars, constants and single children; records: a whole record set.
  Qoz::Ptr<Qoz::GenericIf> (*get)(Qoz::Entity const& e, bool constFlag) = nullptr;
  void (*set)(Qoz::Entity& e, Qoz::GenericIf const& v) = nullptr;
  // Collections: the map as walks see it (read directly, counting nothing) and a member by
  // key.
  MapWalk (*map)(Qoz::Entity const& e) = nullptr;
  Qoz::PtrInterface* (*find)(Qoz::Entity const& e, Qoz::GenericIf const& key) = nullptr;
  // Collections, through T's accessor and mutators.
  Qoz::Ptr<Qoz::GenericIf> (*getAt)(Qoz::Entity const& e, Qoz::GenericIf const& key,
                                    bool constFlag) = nullptr;
  void (*setAt)(Qoz::Entity& e, Qoz::GenericIf const& key, Qoz::GenericIf const& v) = nullptr;
  Qoz::Ptr<Qoz::GenericIf> (*instantiate)(Qoz::Entity& e, EntityAttrInfo const& attr, ArgItems args,
                                          bool constFlag) = nullptr;
  Qoz::Ptr<Qoz::GenericIf> (*del)(Qoz::Entity& e, Qoz::GenericIf const& key,
                                  bool constFlag) = nullptr;
  // A single child: its removal.
  Qoz::Ptr<Qoz::GenericIf> (*delChild)(Qoz::Entity& e, bool constFlag) = nullptr;
  // Collections: a member (as the map holds it) wrapped, and its key wrapped const.
  Qoz::Ptr<Qoz::GenericIf> (*memberObj)(Qoz::PtrInterface* member, bool constFlag) = nullptr;
  Qoz::Ptr<Qoz::GenericIf const> (*memberKey)(Qoz::PtrInterface const* member) = nullptr;
  // Collections: the adapter's last key and pending count, and a key wrapped.
  void const* (*lastKey)(Qoz::GenericIfEntity& w) = nullptr;
  void (*lastKeyIs)(Qoz::GenericIfEntity& w, void const* key) = nullptr;
  uint8_t* (*pending)(Qoz::GenericIfEntity& w) = nullptr;
  Qoz::Ptr<Qoz::GenericIf> (*wrapKey)(void const* key, bool constFlag) = nullptr;

  bool collection() const noexcept {
    return kind == EntityAttrKind::values || kind == EntityAttrKind::children ||
           kind == EntityAttrKind::records;
  }
};

struct EntityInfo {
  char const* shortName;                  // "Config": the text of a type refusal
  std::span<EntityAttrInfo const> attrs;  // declaration order
  std::span<char const* const> ctorArgs;  // "name" first
  Qoz::QozType const* (*type)();

  EntityAttrInfo const* find(Qoz::AttributeId id) const noexcept;
};

// ---- The generic algorithms -------------------------------------------------------------

Qoz::Ptr<Qoz::GenericIf> entityAttributeOp(EntityInfo const& info, Qoz::GenericIfEntity& w,
                                           Qoz::GenericIf::AttributeOp const& op,
                                           Qoz::Ptr<Qoz::GenericIf const> const& index,
                                           Qoz::Ptr<Qoz::GenericIf> const& value);
// The descriptor's attribute of that name; T's table while introspection left the
// descriptor bare; else the framework's names.
Qoz::AttributeId entityAttributeId(EntityInfo const& info, Qoz::GenericIfEntity const& w,
                                   Qoz::String8 const& name);
// The entity as T, Qoz::Entity; else throwTypeException(<short name>).
void const* entityVoidPtrIs(EntityInfo const& info, Qoz::GenericIfEntity const& w,
                            Qoz::Ptr<Qoz::QozType const> const& t);

// Iterators over the collections of the table; other ids go to the framework. An iterator
// walks the map's order; once the map changed under it, the next step goes on from the
// first member ordered after the one it stood on, present or not.
Qoz::GenericIf::AttributeIteratorConst entityIteratorConst(EntityInfo const& info,
                                                           Qoz::GenericIfEntity const& w,
                                                           Qoz::AttributeId id);
Qoz::GenericIf::AttributeIteratorConst entityIteratorKeyConst(
    EntityInfo const& info, Qoz::GenericIfEntity const& w, Qoz::AttributeId id,
    Qoz::Ptr<Qoz::GenericIf const> const& key);
Qoz::Ptr<Qoz::GenericIf> entityIterObj(EntityInfo const& info, Qoz::GenericIfEntity& w,
                                       Qoz::GenericIf::AttributeIteratorConst const& it);
Qoz::Ptr<Qoz::GenericIf const> entityIterKey(EntityInfo const& info, Qoz::GenericIfEntity const& w,
                                             Qoz::GenericIf::AttributeIteratorConst const& it);
void entityIterInc(EntityInfo const& info, Qoz::GenericIfEntity const& w,
                   Qoz::GenericIf::AttributeIteratorConst& it);
bool entityIterNonNull(EntityInfo const& info, Qoz::GenericIfEntity const& w,
                       Qoz::GenericIf::AttributeIteratorConst const& it);

// The wrapper's callbacks. A scalar: unless deferred, onAttribute(id). A collection member
// under `key` (pointing at a key of the collection's key type): the key becomes the
// adapter's last key (deferred or not), then unless deferred onAttribute(id, key wrapper).
void entityOnScalar(Qoz::GenericIfEntity& w, Qoz::AttributeId id);
void entityOnKey(EntityInfo const& info, Qoz::GenericIfEntity& w, Qoz::AttributeId id,
                 void const* key);
// Replays the wrapper's pending attribute id: a scalar through its callback; a collection
// by its pending count (1: keyed with the last key, more: keyless, 0: nothing), the count
// reset; replayAll / replayAllKeyless: the framework's handleNotification, then every
// attribute but the constants in declaration order with redispatch between them (under
// replayAllKeyless a collection is always keyless); any other id: the framework's.
void entityHandleNotification(EntityInfo const& info, Qoz::GenericIfEntity& w,
                              Qoz::ActivityConfig* config);

// Entities are not named by text here (there is no directory to look one up in): every
// text is refused with Qoz::TypeException "cannot convert '<text>' to <Type>".
[[noreturn]] void entityFromText(char const* shortName, Qoz::String8 const& text);

// Turns the adapter's notification on or off, unregistering it while off (remembering in
// its bit set whether it was registered). False when it was in that state already.
bool adapterNotificationActiveIs(Qoz::Entity::NotifieeConst& adapter, bool active);

// ---- Table entries ----------------------------------------------------------------------

template <class>
struct MemberFnTraits;
template <class C, class R, class... A>
struct MemberFnTraits<R (C::*)(A...)> {
  using Class = C;
  using Result = std::decay_t<R>;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct MemberFnTraits<R (C::*)(A...) const> : MemberFnTraits<R (C::*)(A...)> {};

template <class>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Result = std::decay_t<R>;
  using Args = std::tuple<std::decay_t<A>...>;
};

template <class>
struct MemberDataTraits;
template <class C, class F>
struct MemberDataTraits<F C::*> {
  using Class = C;
  using Type = F;
};

// Picks the overload of a keyed member function that takes exactly `Arg`:
// keyedBy<Qoz::Name>(&Config::portConfigDel).
template <class Arg, class R, class C>
constexpr auto keyedBy(R (C::*f)(Arg)) noexcept {
  return f;
}

// Argument `i` of a list, unwrapped as F; a missing or null one raises
// throwTypeException(what), a wrong-typed one its own voidPtrIs.
template <class F>
F listArg(ArgItems items, std::size_t i, char const* what) {
  if (i >= items.size() || !items[i]) Qoz::GenericIf::throwTypeException(what);
  return unwrap<F>(*items[i]);
}

// Reads a whole argument list, in order, as the tuple `Args`; an element left over raises
// throwUnknownArgException(owner) after every argument was read, before anything is made.
template <class Args>
struct ListReader;
template <class... A>
struct ListReader<std::tuple<A...>> {
  static std::tuple<A...> read(ArgItems items, std::span<char const* const> names,
                               char const* owner) {
    return read(items, names, owner, std::index_sequence_for<A...>{});
  }
  template <std::size_t... I>
  static std::tuple<A...> read(ArgItems items, std::span<char const* const> names,
                               char const* owner, std::index_sequence<I...>) {
    std::tuple<A...> args{listArg<A>(items, I, names[I])...};  // braces: left to right
    if (items.size() > sizeof...(A)) Qoz::GenericIf::throwUnknownArgException(owner);
    return args;
  }
};

// The argument list of a List_ wrapper; anything else (null included) raises
// throwTypeException("Qoz::GenericIf::List_").
ArgItems listItems(Qoz::GenericIf const* args);

// A scalar, enumeration, value-type or counter attribute: accessor `Get`, mutator `Set`.
template <auto Get, auto Set>
struct ScalarAttrOps {
  using T = typename MemberFnTraits<decltype(Get)>::Class;
  using F = typename MemberFnTraits<decltype(Get)>::Result;

  static Qoz::Ptr<Qoz::GenericIf> get(Qoz::Entity const& e, bool c) {
    return wrap<F>((static_cast<T const&>(e).*Get)(), c);
  }
  static void set(Qoz::Entity& e, Qoz::GenericIf const& v) {
    (static_cast<T&>(e).*Set)(unwrap<F>(v));
  }
  static constexpr EntityAttrInfo info(char const* name, Qoz::AttributeId id) {
    return {.name = name, .id = id, .kind = EntityAttrKind::scalar, .get = &get, .set = &set};
  }
};

// A constant: the static accessor `Value`.
template <auto Value>
struct ConstantAttrOps {
  static Qoz::Ptr<Qoz::GenericIf> get(Qoz::Entity const&, bool c) { return wrap(Value(), c); }
  static constexpr EntityAttrInfo info(char const* name, Qoz::AttributeId id) {
    return {.name = name, .id = id, .kind = EntityAttrKind::constant, .get = &get};
  }
};

// The key of an entity keyed by a value: read like a constant (any other operation is
// refused with the key's name), and like a constant never replayed, since it never changes.
template <auto Get>
struct KeyAttrOps {
  using T = typename MemberFnTraits<decltype(Get)>::Class;
  using F = std::remove_cvref_t<typename MemberFnTraits<decltype(Get)>::Result>;

  static Qoz::Ptr<Qoz::GenericIf> get(Qoz::Entity const& e, bool c) {
    return wrap<F>((static_cast<T const&>(e).*Get)(), c);
  }
  static constexpr EntityAttrInfo info(char const* name, Qoz::AttributeId id) {
    return {.name = name, .id = id, .kind = EntityAttrKind::constant, .get = &get};
  }
};

// The adapter fields of one collection: `LastKey` and `Pending` of T::NotifieeConst; W is
// the wrapper class (W::qozAdapter() answers its adapter).
template <class W, auto LastKey, auto Pending>
struct CollectionNotifyOps {
  using Key = typename MemberDataTraits<decltype(LastKey)>::Type;
  using Reactor = typename MemberDataTraits<decltype(LastKey)>::Class;

  static Reactor& adapter(Qoz::GenericIfEntity& w) { return *static_cast<W&>(w).qozAdapter(); }
  static void const* lastKey(Qoz::GenericIfEntity& w) { return &(adapter(w).*LastKey); }
  static void lastKeyIs(Qoz::GenericIfEntity& w, void const* key) {
    adapter(w).*LastKey = *static_cast<Key const*>(key);
  }
  static uint8_t* pending(Qoz::GenericIfEntity& w) { return &(adapter(w).*Pending); }
  static Qoz::Ptr<Qoz::GenericIf> wrapKey(void const* key, bool c) {
    return wrap<Key>(*static_cast<Key const*>(key), c);
  }
  static constexpr void fill(EntityAttrInfo& a) {
    a.lastKey = &lastKey;
    a.lastKeyIs = &lastKeyIs;
    a.pending = &pending;
    a.wrapKey = &wrapKey;
  }
};

// The map of a collection, `Map` a data member of T.
template <auto Map>
struct CollectionMap {
  using T = typename MemberDataTraits<decltype(Map)>::Class;
  using MapType = typename MemberDataTraits<decltype(Map)>::Type;
  using Member = typename MapType::MemberType;
  using Key = typename MapType::KeyType;
  using Value = typename MapType::ValueType;

  static T const& self(Qoz::Entity const& e) { return static_cast<T const&>(e); }
  static T& self(Qoz::Entity& e) { return static_cast<T&>(e); }
  static MapWalk map(Qoz::Entity const& e) { return MapWalk(self(e).*Map); }
  static Qoz::PtrInterface* find(Qoz::Entity const& e, Qoz::GenericIf const& key) {
    return (self(e).*Map).find(unwrap<Key>(key));
  }
};

// A collection of values: accessor `Get` (the default when absent), mutators `Set`, `Del`.
template <auto Map, auto Get, auto Set, auto Del>
struct ValueCollectionOps : CollectionMap<Map> {
  using Base = CollectionMap<Map>;
  using Cell = typename Base::Member;
  using Key = typename Base::Key;
  using Value = typename Base::Value;
  using Base::self;

  static Qoz::Ptr<Qoz::GenericIf> getAt(Qoz::Entity const& e, Qoz::GenericIf const& key, bool c) {
    return wrap<Value>((self(e).*Get)(unwrap<Key>(key)), c);
  }
  static void setAt(Qoz::Entity& e, Qoz::GenericIf const& key, Qoz::GenericIf const& v) {
    Key const& k = unwrap<Key>(key);
    (self(e).*Set)(k, unwrap<Value>(v));
  }
  static Qoz::Ptr<Qoz::GenericIf> del(Qoz::Entity& e, Qoz::GenericIf const& key, bool c) {
    return wrap<Value>((self(e).*Del)(unwrap<Key>(key)), c);
  }
  static Qoz::Ptr<Qoz::GenericIf> memberObj(Qoz::PtrInterface* m, bool c) {
    return wrap<Value>(static_cast<Cell*>(m)->value(), c);
  }
  static Qoz::Ptr<Qoz::GenericIf const> memberKey(Qoz::PtrInterface const* m) {
    return wrap<Key>(static_cast<Cell const*>(m)->key(), true);
  }
  // Everything but the set, which a record collection has of its own.
  template <class Notify>
  static constexpr EntityAttrInfo reads(char const* name, Qoz::AttributeId id) {
    EntityAttrInfo a{.name = name,
                     .id = id,
                     .kind = EntityAttrKind::values,
                     .indexName = "qoz_index",
                     .map = &Base::map,
                     .find = &Base::find,
                     .getAt = &getAt,
                     .del = &del,
                     .memberObj = &memberObj,
                     .memberKey = &memberKey};
    Notify::fill(a);
    return a;
  }
  template <class Notify>
  static constexpr EntityAttrInfo info(char const* name, Qoz::AttributeId id) {
    EntityAttrInfo a = reads<Notify>(name, id);
    a.setAt = &setAt;
    return a;
  }
};

// An ordered collection of records keyed by their own key: accessor `Get` (the default
// record when absent), mutators `Set` (a whole record) and `Del`.
template <auto Map, auto Get, auto Set, auto Del>
struct RecordCollectionOps : CollectionMap<Map> {
  using Base = CollectionMap<Map>;
  using Values = ValueCollectionOps<Map, Get, Set, Del>;
  using Value = typename Base::Value;
  using Base::self;

  static void set(Qoz::Entity& e, Qoz::GenericIf const& v) { (self(e).*Set)(unwrap<Value>(v)); }
  // The value collection's reads and removal; a set brings its own key.
  template <class Notify>
  static constexpr EntityAttrInfo info(char const* name, Qoz::AttributeId id) {
    EntityAttrInfo a = Values::template reads<Notify>(name, id);
    a.kind = EntityAttrKind::records;
    a.indexName = "key";
    a.set = &set;
    return a;
  }
};

// A single child made by name: accessor `Get`, mutators `Is` (the name) and `Del`.
template <auto Get, auto Is, auto Del>
struct SingleChildOps {
  using T = typename MemberFnTraits<decltype(Get)>::Class;

  static Qoz::Ptr<Qoz::GenericIf> get(Qoz::Entity const& e, bool c) {
    return Qoz::GenericIfEntity::genericIfOf((static_cast<T const&>(e).*Get)(), c);
  }
  static Qoz::Ptr<Qoz::GenericIf> instantiate(Qoz::Entity& e, EntityAttrInfo const& attr,
                                              ArgItems items, bool c) {
    auto [name] = ListReader<std::tuple<Qoz::Name>>::read(items, attr.childArgs, attr.name);
    return Qoz::GenericIfEntity::genericIfOf((static_cast<T&>(e).*Is)(name), c);
  }
  static Qoz::Ptr<Qoz::GenericIf> del(Qoz::Entity& e, bool c) {
    return Qoz::GenericIfEntity::genericIfOf((static_cast<T&>(e).*Del)(), c);
  }
  static constexpr char const* kArgs[] = {"name"};
  static constexpr EntityAttrInfo info(char const* name, Qoz::AttributeId id) {
    return {.name = name,
            .id = id,
            .kind = EntityAttrKind::child,
            .childArgs = kArgs,
            .get = &get,
            .instantiate = &instantiate,
            .delChild = &del};
  }
};

// An instantiating collection of child entities keyed by name or by their key attribute:
// accessor `Get`, mutators `Is` (the key, then the member's constructor arguments) and `Del`.
template <auto Map, auto Get, auto Is, auto Del>
struct ChildCollectionOps : CollectionMap<Map> {
  using Base = CollectionMap<Map>;
  using Child = typename Base::Member;
  using Key = typename Base::Key;
  using Base::self;

  // A child's wrapper; for none (an absent key) a wrapper of no entity of the member type,
  // whose every operation raises a type error, where a null result would leave the caller
  // nothing to ask.
  static Qoz::Ptr<Qoz::GenericIf> wrapChild(Qoz::Ptr<Child> const& child, bool c) {
    return Child::_fwkType()->genericIf_(child.ptr(), c);
  }
  static Qoz::Ptr<Qoz::GenericIf> getAt(Qoz::Entity const& e, Qoz::GenericIf const& key, bool c) {
    return wrapChild((self(e).*Get)(unwrap<Key>(key)), c);
  }
  static Qoz::Ptr<Qoz::GenericIf> instantiate(Qoz::Entity& e, EntityAttrInfo const& attr,
                                              ArgItems items, bool c) {
    auto args = ListReader<typename MemberFnTraits<decltype(Is)>::Args>::read(items, attr.childArgs,
                                                                              attr.name);
    Qoz::Ptr<Child> child =
        std::apply([&](auto const&... a) -> Qoz::Ptr<Child> { return (self(e).*Is)(a...); }, args);
    return Qoz::GenericIfEntity::genericIfOf(child, c);
  }
  static Qoz::Ptr<Qoz::GenericIf> del(Qoz::Entity& e, Qoz::GenericIf const& key, bool c) {
    return wrapChild((self(e).*Del)(unwrap<Key>(key)), c);
  }
  static Qoz::Ptr<Qoz::GenericIf> memberObj(Qoz::PtrInterface* m, bool c) {
    return Qoz::GenericIfEntity::genericIfOf(Qoz::Ptr<Qoz::Entity>(static_cast<Child*>(m)), c);
  }
  static Qoz::Ptr<Qoz::GenericIf const> memberKey(Qoz::PtrInterface const* m) {
    return wrap<Key>(static_cast<Child const*>(m)->qozMapKey(), true);
  }
  template <class Notify>
  static constexpr EntityAttrInfo info(char const* name, Qoz::AttributeId id,
                                       std::span<char const* const> childArgs) {
    EntityAttrInfo a{.name = name,
                     .id = id,
                     .kind = EntityAttrKind::children,
                     .indexName = childArgs[0],  // the key: "name", or the key attribute
                     .childArgs = childArgs,
                     .map = &Base::map,
                     .find = &Base::find,
                     .getAt = &getAt,
                     .instantiate = &instantiate,
                     .del = &del,
                     .memberObj = &memberObj,
                     .memberKey = &memberKey};
    Notify::fill(a);
    return a;
  }
};

// The list constructor: the constructor arguments in order, then `Factory`; the new
// entity's wrapper is never const.
template <auto Factory>
Qoz::Ptr<Qoz::GenericIf> entityListConstructor(EntityInfo const& info,
                                               Qoz::Ptr<Qoz::GenericIf const> const& args) {
  auto values = ListReader<typename FnTraits<decltype(Factory)>::Args>::read(
      listItems(args.ptr()), info.ctorArgs, info.shortName);
  return Qoz::GenericIfEntity::genericIfOf(std::apply(Factory, std::move(values)), false);
}

// The descriptor's genericIf_: a new wrapper of `object` as a T (of no entity when it is
// null or not a T).
template <class T>
Qoz::Ptr<Qoz::GenericIf> entityWrapperOf(Qoz::PtrInterface* object, bool constFlag) {
  using W = typename T::GenericIf_;
  Qoz::Ptr<W> w(new W(Qoz::Ptr<T>(dynamic_cast<T*>(object)), constFlag));
  w->hasNotificationActiveIs(true);
  return w;
}

// ---- The classes generated code derives from --------------------------------------------

// The adapter of wrapper class Owner: a reactor of the entity's reactor class Notifiee.
template <class Notifiee, class Owner>
class EntityAdapter : public Notifiee {
 public:
  Owner* qozOwner() const noexcept { return owner_; }
  Qoz::Ptr<Owner> qozReactorAdapter() const { return Qoz::Ptr<Owner>(owner_); }
  void qozReactorAdapterIs(Owner* owner) noexcept { owner_ = owner; }
  // Works for the wrapper (which is no state adapter: the adapter is linked at the tail).
  Qoz::PtrInterface* qozReactor() noexcept override {
    return owner_ ? static_cast<Qoz::PtrInterface*>(owner_) : this;
  }
  Qoz::PtrInterface* qozRawReactor() const noexcept { return owner_; }

  // Passed on to the wrapper unless the adapter is marked for deletion.
  void hasNotificationActiveIs(bool active) override {
    if (!adapterNotificationActiveIs(*this, active)) return;
    if (owner_ && !this->qozMarkedForDeletion()) owner_->hasNotificationActiveIs(active);
  }
  void onNotificationException(Qoz::AttributeId id) override {
    if (owner_) owner_->onNotificationException(id);
  }
  void onZeroReferences() override {
    if (owner_) owner_->onZeroReferences();
    hasNotificationActiveIs(false);
  }
  virtual void qozDoZombieReactors(bool zombie) {
    if (zombie == this->qozMarkedForDeletion()) return;
    if (this->qozNotifier()) hasNotificationActiveIs(!zombie);
    this->qozMarkedForDeletionIs(zombie);
  }

 protected:
  // Registered, attached to `entity` (linked at the tail), then made weak in place.
  EntityAdapter(Qoz::Ptr<Qoz::Entity> const& entity, Owner* owner) : owner_(owner) {
    this->isRegisteredNotifieeIs(true);
    this->notifierIs(entity);
    this->isWeakReferenceIs(true);
  }

 private:
  Owner* owner_;
};

// The wrapper of entity type T. T::GenericIf_ derives from it and provides qozInfo() (the
// table), the callbacks and the adapter class.
template <class T>
class EntityGenericIf : public Qoz::GenericIfEntity {
 public:
  using Wrapper = typename T::GenericIf_;
  using Adapter = EntityAdapter<typename T::Notifiee, Wrapper>;

  ~EntityGenericIf() override {
    if (!adapter_) return;
    adapter_->notifierIs(nullptr);
    adapter_->qozReactorAdapterIs(nullptr);
    adapter_ = nullptr;
  }

  Adapter* qozAdapter() const noexcept { return adapter_.ptr(); }

  T const* obj() const override { return static_cast<T const*>(GenericIfEntity::obj()); }
  T* obj() override { return static_cast<T*>(GenericIfEntity::obj()); }
  // Attaches the adapter first; an entity of another type leaves the wrapper with none.
  void notifierIs(Qoz::Ptr<Qoz::Entity> const& entity) override {
    Qoz::Ptr<T> typed = Qoz::ptr_cast<T>(entity);
    if (adapter_) adapter_->notifierIs(typed);
    GenericIfEntity::notifierIs(typed);
    isRegisteredNotifieeIs(false);
  }

  Qoz::QozType const* type() const override { return T::_fwkType(); }
  void const* voidPtrIs(Qoz::Ptr<Qoz::QozType const> const& t) const override {
    return entityVoidPtrIs(info(), *this, t);
  }
  Qoz::AttributeId attributeId(Qoz::String8 const& name) const override {
    return entityAttributeId(info(), *this, name);
  }
  Qoz::Ptr<Qoz::GenericIf> attributeOp(AttributeOp const& op,
                                       Qoz::Ptr<Qoz::GenericIf const> const& index,
                                       Qoz::Ptr<Qoz::GenericIf> const& value) override {
    return entityAttributeOp(info(), *this, op, index, value);
  }
  // A new wrapper of the same entity with the same const flag.
  Qoz::Ptr<Qoz::GenericIf> clone() override {
    Qoz::Ptr<Wrapper> w(new Wrapper(Qoz::Ptr<T>(obj()), isConst()));
    w->hasNotificationActiveIs(true);
    return w;
  }

  AttributeIteratorConst attributeIteratorConst(Qoz::AttributeId id) const override {
    return entityIteratorConst(info(), *this, id);
  }
  AttributeIteratorConst attributeIteratorKeyConst(
      Qoz::AttributeId id, Qoz::Ptr<Qoz::GenericIf const> const& key) const override {
    return entityIteratorKeyConst(info(), *this, id, key);
  }
  using GenericIfEntity::attributeIterator_iterObj;
  Qoz::Ptr<Qoz::GenericIf> attributeIterator_iterObj(AttributeIteratorConst const& it) override {
    return entityIterObj(info(), *this, it);
  }
  Qoz::Ptr<Qoz::GenericIf const> attributeIterator_iterKey(
      AttributeIteratorConst const& it) const override {
    return entityIterKey(info(), *this, it);
  }
  void attributeIterator_iterInc(AttributeIteratorConst& it) const override {
    entityIterInc(info(), *this, it);
  }
  bool attributeIterator_nonNull(AttributeIteratorConst const& it) const override {
    return entityIterNonNull(info(), *this, it);
  }

  void handleNotification(Qoz::ActivityConfig* config) override {
    entityHandleNotification(info(), *this, config);
  }
  // Wrapper and adapter follow each other; the state check ends the exchange.
  void hasNotificationActiveIs(bool active) override {
    if (notificationActive() == active) return;
    GenericIfEntity::hasNotificationActiveIs(active);
    if (adapter_) adapter_->hasNotificationActiveIs(active);
  }
  void qozDoZombieReactors(bool zombie) override {
    if (zombie == qozMarkedForDeletion()) return;
    if (adapter_) adapter_->qozDoZombieReactors(zombie);
    qozMarkedForDeletionIs(zombie);
  }

 protected:
  // Notification active, output enabled, not registered; the generated constructor then
  // makes the adapter and calls qozAttach.
  explicit EntityGenericIf(bool constFlag) : GenericIfEntity(nullptr, constFlag) {
    isRegisteredNotifieeIs(false);
  }
  void qozAttach(Qoz::Ptr<Adapter> adapter, Qoz::Ptr<T> const& entity) {
    adapter_ = std::move(adapter);
    notifierIs(entity);
  }

 private:
  static EntityInfo const& info() { return Wrapper::qozInfo(); }

  Qoz::Ptr<Adapter> adapter_;
};

}  // namespace dcbstate::internal
