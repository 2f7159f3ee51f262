// The attribute-log state adapter's receiving side, written once over a per-entity-type
// constant table of its replicated attributes (InInfo). The generated T::QozNboAttrLogSa
// overrides handleAttrDeserialization, handleAttrTransaction, syncModeIs, doRemountSelf
// and doNotification with one call each into the functions at the end of this header.
//
// Two modes. Apply (no input given): the record's fields are read from the output's
// reverse log and applied to the entity through its public mutators, so that its reactors
// are told; entityReactorActive is set for the call, so that this adapter's own writer,
// which the change reaches first, sends nothing back on the output the change came from,
// while the adapters of other outputs pass it on. What the reactors change after that is
// this side's own change and goes out as usual. An apply into an adapter that is applying
// already (from a reactor) is refused, whether or not the flag was consumed yet. Echo (an
// input given): the fields are read from it and passed over, and the adapter sends its
// own current state of the attribute instead, changing nothing.
//
// A read-only proxy (readOnlyProxy) takes from its peer only what readOnlyRemoteOk lets
// through until it is converted to writable: any other record, and any transaction marker,
// raises Qoz::ReadOnlyProxyException before anything is read, marked or swept.
//
// Every record's fields are read before anything is applied: a record that is truncated,
// has bytes left after the fields its kind has, or a field that does not read (a bool
// byte other than 0 or 1, a value type's field) raises from the reader and changes
// nothing. An enumeration number without a name is stored as it is and counted
// (Demuxer::unknownEnumsInc).
//
// Records (qoz/attr_log.h has the framing), by the attribute's kind:
//   scalar        +id  value                       mutator / own writer
//   member set    +id  key value                   mutator, the member's sweep mark cleared
//   member gone   -id  key                         removal mutator
//   child added   +id  name, constructor args      the child made or updated (below)
//                      after the name, entity id
//   child gone    -id  name                        removal mutator
//   record set    +id  record (holds its key)      mutator, the member's sweep mark cleared
//   single child  +id  name, entity id             the child kept, replaced or made (below)
//   child gone    -id  (empty), a single child     removal mutator
//   sync mode     syncModeAttrId  u32 mode         (below)
//   envelope      +-envelopeAttrId                 types with children: a wrapped record
// and the framework's handling (doBaseQozNboAttrLogSaMsg) for everything else.
//
// Envelope, offsets counted from the start of the record's fields:
//   length:u16  skip:u16  prefix:i32...  @length: wrapped record
// The prefix ends at the first +id or -id of a child collection; a wrapped child-added
// record is preceded by one u32 that is passed over, and its entity id starts at offset
// `skip` (0: right after the constructor arguments this type knows), so that a newer
// sender's extra arguments are passed over. length and skip must lie inside the fields,
// length past the two u16, and skip not before the bytes already read; the prefix must
// end at `length` on an i32 boundary. A prefix without a child id leaves the envelope to
// the framework.
//
// Child added (apply): the entity id is peeked (it stays in the input for the incoming
// child path of the own writer, runtime/state_adapter.h); an id of this side's own form
// is refused unless this side gave it to that very child (Demuxer::peerIdCheck); the
// child is made, or its constructor arguments set, inside a DeserializingEidAnchor; the
// own writer then gives the child its adapter on this output under that id and clears
// its stale mark. While an existing child's arguments are set the parent adapter's
// entityReactorActive is put aside (that change never reaches the parent's writer), so
// that what the child's reactors change on the parent goes out and the child is still
// announced after. A child
// already known on this connection under another live id is another incarnation of its
// name: Qoz::NameInUseException, upon which the child is removed (reactors told) and
// made again; the retry reads the entity id from where it starts, whatever the first
// attempt read. In echo mode a name clash is refused, never answered by removing a child.
// An existing child's adapter on this output has entityReactorActive set while its
// constructor arguments are set, so that they are not sent back either.
//
// Single child (apply): a name other than the present child's replaces it (the slot's Is
// mutator; the own writer's incoming child path gives the new child its adapter); the same
// name keeps it and gives its adapter the received id, unless the connection still held an
// adapter of a gone entity under that id (Demuxer::checkEphemeralEntityDeletion), when the
// child is removed and made again. A transaction on it marks its adapter stale at the begin
// and removes nothing at the end.
//
// Transactions (collections): transactionBegin marks every member -- its marked-for-
// deletion bit (a value member's cell, a child), and a child's adapter on this output gets
// staleMark; a re-announced child and a member set clear the marks; the transactionEnd that
// closes a begin removes every member still marked, a child when it has a stale adapter or
// none on this output, through the public removal mutators (entityReactorActive set around
// each and put back as it was after, reactors told). A member made after the begin is this
// side's own and stays, one a reactor makes during the sweep too (its change goes to the
// flow, runtime/state_adapter.h). An end without an open begin (from a sync mode
// that never was resyncing, or from an adapter's making) removes nothing: no pass arrived
// that could have announced this side's children. transactionAbort changes no mark and
// leaves the transaction open, so that a later end removes what is still marked. The walk
// starts again while the collection changed during it, at most sweepWalkLimit walks. The
// incoming flow (Demuxer::flowIn) of the entity notes the collection whose pass arrives,
// and is dropped once its End was handled, so that local changes of the collection are
// sent again.
//
// Sync mode: the mode goes to every adapter of the entity under this entity id on every
// connection of the process (notifications muted meanwhile); while an incoming change is
// applied, syncModeResyncing opens a transaction on each collection and syncModeSynced
// closes them. Once synced, a root kept in a directory (qoz/dir.h) has its entry's state
// set to Dir::entrySynced.
#pragma once

#include <span>
#include <string>
#include <tuple>
#include <type_traits>

#include "qoz/attr_log_in.h"
#include "qoz/dir.h"
#include "runtime/fields.h"
#include "runtime/state_adapter.h"

namespace dcbstate::internal {

// How many walks a sweep makes at most while its collection keeps changing under it.
inline constexpr unsigned sweepWalkLimit = 8;

// One incoming record as an attribute's handler sees it.
struct InCall {
  EntitySa& sa;
  Qoz::Entity& entity;
  Qoz::NboAttrLog::In& in;  // positioned at the record's fields (after an envelope's prefix)
  Qoz::NboAttrLog::Demuxer* demux;
  SaAttr const& row;  // the attribute's row of the adapter table
  bool apply;
  size_t bodyStart;  // where the record's fields start
  uint16_t skip;     // an envelope's skip offset; 0 for none
};

enum class InKind : uint8_t { scalar, ctorArgScalar, values, children, child };

// One replicated attribute.
struct InAttr {
  Qoz::AttributeId id;
  InKind kind;
  unsigned sa;             // its row of the adapter table (SaInfo::attrs)
  void (*set)(InCall& c);  // the +id record
  void (*del)(InCall& c);  // the -id record of a collection; null for a scalar
  // Collections: removes the member of `key` through the removal mutator.
  void (*delKey)(Qoz::Entity& e, void const* key);
};

struct InInfo {
  std::span<InAttr const> attrs;  // declaration order, constants left out
  SaInfo const& (*saInfo)();
  bool hasChildren;  // takes envelopes
};

// ---- Field readers.

// Passes the record's end: bytes left after the fields are refused (inBytesAfter raises).
[[noreturn]] void inBytesAfter(InCall const& c);
inline void inEnd(InCall const& c) {
  if (c.in.remaining()) [[unlikely]]
    inBytesAfter(c);
}
// The enumerator of number n, or n itself, counted, when it has no name.
int32_t inEnumOf(InCall const& c, uint32_t n, int32_t (*instance)(unsigned));
// Sends the adapter's own state of the attribute (the key's member for a collection).
void inEcho(InCall& c, void const* key);

template <class F>
F inRead(InCall& c) {
  if constexpr (std::is_enum_v<F>) {
    return static_cast<F>(inEnumOf(c, c.in.nextU32(), [](unsigned n) {
      return static_cast<int32_t>(qozEnumInstance(static_cast<F*>(nullptr), n));
    }));
  } else {
    return readWire<F>(&c.in);
  }
}

template <class C, class A>
A inArgOf(void (C::*)(A));
template <class C, class A>
C inClassOf(void (C::*)(A));
template <class C, class K, class V>
std::pair<K, V> inArgsOf(void (C::*)(K, V));

// ---- Table rows, one template per kind.

// A scalar with mutator Set. A constructor argument's echo sends nothing: the creation
// and child records carry it.
template <class E, auto Set>
struct InScalar {
  using F = std::remove_cvref_t<decltype(inArgOf(Set))>;
  template <bool kCtorArg>
  static void set(InCall& c) {
    F v = inRead<F>(c);
    inEnd(c);
    if (c.apply) {
      (static_cast<E&>(c.entity).*Set)(v);
    } else if (!kCtorArg) {
      inEcho(c, nullptr);
    }
  }
  static constexpr InAttr row(Qoz::AttributeId id, unsigned sa, bool ctorArg) {
    return {id,      ctorArg ? InKind::ctorArgScalar : InKind::scalar,
            sa,      ctorArg ? &set<true> : &set<false>,
            nullptr, nullptr};
  }
};

// The removal side of a value collection keyed by K with removal mutator Del(key).
template <class E, class K, auto Del>
struct InKeyed {
  static void del(InCall& c) {
    K k = inRead<K>(c);
    inEnd(c);
    if (!c.apply) return inEcho(c, &k);
    (static_cast<E&>(c.entity).*Del)(k);
  }
  static void delKey(Qoz::Entity& e, void const* key) {
    (static_cast<E&>(e).*Del)(*static_cast<K const*>(key));
  }
  // A member set from the peer is announced again: the mark of a pass under way goes.
  static void unmark(InCall& c, K const& k) {
    if (Qoz::PtrInterface* cell = c.row.coll->find(c.entity, &k))
      cell->qozMarkedForDeletionIs(false);
  }
};

// A collection of values with mutators Set(key, value) and Del(key).
template <class E, auto Set, auto Del>
struct InValues
    : InKeyed<E, std::remove_cvref_t<typename decltype(inArgsOf(Set))::first_type>, Del> {
  using Args = decltype(inArgsOf(Set));
  using K = std::remove_cvref_t<typename Args::first_type>;
  using V = std::remove_cvref_t<typename Args::second_type>;
  using B = InKeyed<E, K, Del>;

  static void set(InCall& c) {
    K k = inRead<K>(c);
    V v = inRead<V>(c);
    inEnd(c);
    if (!c.apply) return inEcho(c, &k);
    (static_cast<E&>(c.entity).*Set)(k, v);
    B::unmark(c, k);
  }
  static constexpr InAttr row(Qoz::AttributeId id, unsigned sa) {
    return {id, InKind::values, sa, &set, &B::del, &B::delKey};
  }
};

// A collection of records holding their keys, with mutators Set(record) and Del(key); KeyOf
// is the record's key accessor. A record is read through its wire constructor, which
// refuses what cannot be held (an enumerator without a name in the key) before anything
// is applied.
template <class E, auto Set, auto Del, auto KeyOf,
          class V = std::remove_cvref_t<decltype(inArgOf(Set))>,
          class K = std::remove_cvref_t<decltype((std::declval<V const&>().*KeyOf)())>>
struct InRecords : InKeyed<E, K, Del> {
  using B = InKeyed<E, K, Del>;

  static void set(InCall& c) {
    V v = inRead<V>(c);
    inEnd(c);
    K const k = (v.*KeyOf)();
    if (!c.apply) return inEcho(c, &k);
    (static_cast<E&>(c.entity).*Set)(v);
    B::unmark(c, k);
  }
  static constexpr InAttr row(Qoz::AttributeId id, unsigned sa) {
    return {id, InKind::values, sa, &set, &B::del, &B::delKey};
  }
};

// The child-added handler of a single child (name, then the child adapter's entity id):
// `is` is the slot's Is mutator (a child of another name replaces the present one), `del`
// its removal, `get` its accessor.
void inSingleChildAdded(InCall& c, Qoz::Name const& name,
                        void (*is)(Qoz::Entity& e, Qoz::Name const& name),
                        void (*del)(Qoz::Entity& e), Qoz::Ptr<Qoz::Entity> (*get)(Qoz::Entity& e));

// A single child with mutators Is(name) and Del() and accessor Get(). Its transaction
// marks the child's adapter stale at the begin; the end removes nothing (the slot is not
// a collection: a child the peer did not announce again stays).
template <class E, auto Is, auto Del, auto Get>
struct InSingleChild {
  static void is(Qoz::Entity& e, Qoz::Name const& name) { (static_cast<E&>(e).*Is)(name); }
  static void delSlot(Qoz::Entity& e) { (static_cast<E&>(e).*Del)(); }
  static Qoz::Ptr<Qoz::Entity> get(Qoz::Entity& e) { return (static_cast<E&>(e).*Get)(); }
  static void set(InCall& c) {
    Qoz::Name const name(c.in.nextString());
    inSingleChildAdded(c, name, &is, &delSlot, &get);
  }
  static void del(InCall& c) {
    inEnd(c);
    if (!c.apply) return inEcho(c, nullptr);
    delSlot(c.entity);
  }
  static constexpr InAttr row(Qoz::AttributeId id, unsigned sa) {
    return {id, InKind::child, sa, &set, &del, nullptr};
  }
};

// The child-added handler (above); `make` calls the collection's Is mutator with the
// key and the constructor arguments `args`, `existing` its accessor; `keyText` names the
// key in an error. `update` does for a present child what the Is mutator does once it
// has found it (its constructor arguments set, one write of the parent counted), so that
// the child `existing` found is not looked up again: it is handed over only while it is
// still the member of its key, which its parent and parent attribute tell (a removal or
// a replacement detaches a child).
struct InChildOps {
  std::string (*keyText)(void const* key);
  Qoz::Ptr<Qoz::Entity> (*existing)(Qoz::Entity& e, void const* key);
  Qoz::Ptr<Qoz::Entity> (*make)(Qoz::Entity& e, void const* key, void const* args);
  void (*update)(Qoz::Entity& e, Qoz::Entity& child, void const* args);
  void (*delKey)(Qoz::Entity& e, void const* key);
};
void inChildAdded(InCall& c, void const* key, InChildOps const& ops, void const* args);

// An instantiating collection of children keyed by K (a name, or the children's key
// attribute) with mutators Is(key, args...), Del(key) and accessor Get(key); Set are the
// setters of the child's constructor arguments after its key, in order.
template <class E, class K, auto Is, auto Del, auto Get, auto... Set>
struct InChildren {
  using Tuple = std::tuple<std::remove_cvref_t<decltype(inArgOf(Set))>...>;

  static K readKey(InCall& c) {
    if constexpr (std::is_same_v<K, Qoz::Name>) {
      return Qoz::Name(c.in.nextString());
    } else {
      return inRead<K>(c);
    }
  }
  static K const& keyOf(void const* key) { return *static_cast<K const*>(key); }
  static std::string keyText(void const* key) {
    if constexpr (std::is_same_v<K, Qoz::Name>) {
      return keyOf(key).data();
    } else {
      return valueToStrep(keyOf(key)).data();
    }
  }
  static void set(InCall& c) {
    K key = readKey(c);
    Tuple args{inRead<std::remove_cvref_t<decltype(inArgOf(Set))>>(c)...};  // braces: in order
    static constexpr InChildOps ops{&keyText, &existing, &make, &update, &delKey};
    inChildAdded(c, &key, ops, &args);
  }
  static void del(InCall& c) {
    K key = readKey(c);
    inEnd(c);
    if (!c.apply) return inEcho(c, &key);
    (static_cast<E&>(c.entity).*Del)(key);
  }
  static Qoz::Ptr<Qoz::Entity> existing(Qoz::Entity& e, void const* key) {
    return (static_cast<E&>(e).*Get)(keyOf(key));
  }
  static Qoz::Ptr<Qoz::Entity> make(Qoz::Entity& e, void const* key, void const* args) {
    return std::apply(
        [&](auto const&... a) {
          return Qoz::Ptr<Qoz::Entity>((static_cast<E&>(e).*Is)(keyOf(key), a...));
        },
        *static_cast<Tuple const*>(args));
  }
  static void update(Qoz::Entity& e, Qoz::Entity& child, void const* args) {
    if constexpr (sizeof...(Set) > 0) {
      std::apply(
          [&](auto const&... a) { (..., (static_cast<decltype(inClassOf(Set))&>(child).*Set)(a)); },
          *static_cast<Tuple const*>(args));
    } else {
      (void)child;
      (void)args;
    }
    e.qozWriteCountInc_();
  }
  static void delKey(Qoz::Entity& e, void const* key) { (static_cast<E&>(e).*Del)(keyOf(key)); }
  static constexpr InAttr row(Qoz::AttributeId id, unsigned sa) {
    return {id, InKind::children, sa, &set, &del, &delKey};
  }
};

// ---- What the generated overrides call.
void inDeserialize(EntitySa& sa, InInfo const& info, Qoz::AttributeId id,
                   Qoz::StreamAdapter::DeserializationOptions options, unsigned u,
                   Qoz::Ptr<Qoz::NboAttrLog::In> const& in);
void inTransaction(EntitySa& sa, InInfo const& info, Qoz::AttributeId id,
                   Qoz::StreamAdapter::AttrTransactionType type, unsigned u);
void inSyncModeIs(EntitySa& sa, InInfo const& info, Qoz::StreamAdapter::SyncMode mode);
void inRemount(EntitySa& sa, InInfo const& info, Qoz::Ptr<Qoz::NboAttrLog::Out> const& out);
void inNotification(EntitySa& sa, InInfo const& info, Qoz::AttributeId id, void* key);

// One row of a namespace's type-node table: a type's qualified name and its descriptor.
struct TypeNodeRow {
  char const* qualifiedName;
  Qoz::QozType const* (*type)();
};
// Enters every row's descriptor in the type tree under its qualified name.
void typeNodesIs(std::span<TypeNodeRow const> rows);

}  // namespace dcbstate::internal
