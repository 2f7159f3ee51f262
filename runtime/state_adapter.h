// The attribute-log state adapter pattern, written once over a per-entity-type constant
// table of its replicated attributes (SaInfo). The generated T::QozNboAttrLogSa is thin:
// each of its members is one call into EntitySa with its attribute's row.
//
// Records (qoz/attr_log.h has the framing):
//   scalar               {eid, +id, shape of the value}        value
//   member set           {eid, +id, shape of key and value}    key value
//   member removal       {eid, -id, shape of the key}          key
//   child added          {eid, +id, 1, 0, childRefCode}        key, the child's constructor
//                                                               arguments after its name, the
//                                                               child adapter's entity id
//   child removed        {eid, -id, 1, 0, 0}                   key
//   creation             {creationEntityId, creationAttrId, 1, 0, 0}  sections: type id;
//                                                               name and constructor
//                                                               arguments; entity id
// A shape is (0, n) when every field is a bool, u8 or u32 (n their bytes), else (1, 0).
// Enumerations travel as a 32-bit int and value types field by field.
//
// A writer runs its gates in order and stops at the first that holds: notificationsMuted
// (nothing changes, entityReactorActive included); from there on entityReactorActive is
// cleared on every way out; an incoming pass over the attribute (a member's change is
// left to the flow, to go once the pass is over: it is this side's own); staleMark or
// outputSuppressed; no outputEnabled; entityReactorActive (the change came from the
// peer: consumed, nothing sent); no output (dropped, not left dirty). A read-only adapter
// that was not converted raises. Then the record is written at once, or left to the flow:
// during a flow turn always at once (the turn asks about room between records, and a
// member it reached but left behind would be swept by the peer at the pass's End); else,
// with flowOnDemand, while there is room and not alwaysDefer; without, when
// prepareImmediateTransmission says so (for a member: and there is room). Leaving to the
// flow makes the flow when there is none (start emptyFlowStart) and points it back at the
// attribute; a dirty bit or key is cleared whenever, and only once, its record was
// written -- in a flow turn too, so that a flow does not send a scalar again and again.
//
// Child announcements run inside Qoz::Expect(childAdapterExpectId). An entity id the
// connection cannot give (Qoz::EntityIdUnavailableException) leaves the key to the flow
// and blocks it; a record the output cannot finish (Qoz::AttrLogRecordException) is taken
// back out of the output, to the byte, and the announcement tried again, at most
// childAnnounceAttempts times in all; after the last, the key is left to the flow and
// the exception goes on to the caller. A full pass's announcement of a child whose adapter
// exists and whose record fits the output in one step (EntitySa::qozPassChild) can meet
// neither, and goes without the guard and the retries.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

#include "qoz/connection.h"
#include "qoz/demuxer.h"
#include "qoz/linear_probe.h"
#include "qoz/stream_adapter.h"
#include "qoz/type.h"
#include "runtime/fields.h"
#include "runtime/flow_out.h"

namespace dcbstate::internal {

using OutPtr = Qoz::Ptr<Qoz::NboAttrLog::Out>;
using SaBitSet = Qoz::PtrInterface::NotifieeConst::BitSet;

class EntitySa;
class SaReactorLink;

inline constexpr int childAnnounceAttempts = 3;

// A single child travels like a scalar on the flow (one dirty bit: to be announced) and
// like a child collection's member on the output (child-added and child-removed records).
enum class SaKind : uint8_t { scalar, values, children, child };

struct RecordShape {
  uint8_t variableSize;
  uint32_t fixedSize;
};

template <class F>
constexpr RecordShape shapeOf() {
  if constexpr (std::is_same_v<F, bool> || std::is_same_v<F, unsigned char>) {
    return {0, 1};
  } else if constexpr (std::is_same_v<F, unsigned int>) {
    return {0, 4};
  } else {
    return {1, 0};
  }
}

template <class K, class V>
constexpr RecordShape setShapeOf() {
  constexpr RecordShape k = shapeOf<K>(), v = shapeOf<V>();
  if constexpr (k.variableSize == 0 && v.variableSize == 0) {
    return {0, k.fixedSize + v.fixedSize};
  } else {
    return {1, 0};
  }
}

// The entity ids of the child adapters an adapter announced on its output, by key, for
// one child collection. A child's removal tells the parent only the key, and the child's
// adapter has to leave the connection then.
class ChildIdsBase {
 public:
  virtual ~ChildIdsBase() = default;
  virtual void idIs(void const* key, Qoz::EntityId id) = 0;
  // idIs, answering the id noted for `key` before (the empty id when none): one lookup
  // where idTake then idIs would make two.
  virtual Qoz::EntityId idSwap(void const* key, Qoz::EntityId id) = 0;
  // The id noted for `key`, which is forgotten; the empty id when none.
  virtual Qoz::EntityId idTake(void const* key) = 0;
  // How many ids are noted.
  virtual size_t size() const noexcept = 0;
  // Room for the ids of `n` children in all, made ahead of a pass that announces about as
  // many, so that noting them grows nothing. Changes no entry; a kind without room to make
  // ignores it.
  virtual void reserve(size_t) {}
};

template <class Map>
class ChildIdCell : public Qoz::PtrInterface, public MapLinkOf<Map, ChildIdCell<Map>> {
 public:
  using K = typename Map::KeyType;
  ChildIdCell(K const& key, Qoz::EntityId eid) : id(eid), key_(key) {}
  K const& qozMapKey() const noexcept { return key_; }
  Qoz::EntityId id;

 private:
  K key_;
};

// Kept in a set of the collection's kind, so that no key needs more than the collection
// asks of it (an ordered collection's key needs no hash).
template <class Map>
class ChildIds final : public ChildIdsBase {
  using K = typename Map::KeyType;
  using Cell = ChildIdCell<Map>;

 public:
  using KeyType = K;
  void idIs(void const* key, Qoz::EntityId id) override { idOfIs(*static_cast<K const*>(key), id); }
  // idIs, typed.
  void idOfIs(K const& k, Qoz::EntityId id) { idSwap(&k, id); }
  Qoz::EntityId idSwap(void const* key, Qoz::EntityId id) override {
    K const& k = *static_cast<K const*>(key);
    if (Cell* cell = map_.find(k)) return std::exchange(cell->id, id);
    Qoz::Ptr<Cell> const cell(new Cell(k, id));  // held: freed if the map fails to grow
    map_.insert(cell.ptr());
    return {};
  }
  Qoz::EntityId idTake(void const* key) override {
    Cell* cell = map_.find(*static_cast<K const*>(key));
    if (!cell) return {};
    Qoz::EntityId const id = cell->id;
    map_.remove(cell);
    return id;
  }
  size_t size() const noexcept override { return map_.members(); }

 private:
  KeySetOf<Map, Cell> map_;
};

// The same for a hashed collection, without a cell per child: the (key, id) entries in an
// array, in the order they were noted (a removal moves the last entry into the gap), and an
// open-addressed index of their positions, probed linearly from the key's hash and at most
// half full, so that a lookup, which compares the keys of the entries it probes, seldom
// reads more than one. Noting an id tries the entry after the one noted last before the
// index: a full pass walks the children in the order of its first pass, which noted them,
// so that it goes through the array in order and reads no index at all. The array grows by a
// quarter of its size rather than doubling: an entry costs a child 32 to 40 bytes (36 on average)
// rather than 32 to 64 (46), for about four moves of an entry per key noted rather than one.
// Letting it go walks the keys about in the order the children were made.
template <class K>
class HashedChildIds final : public ChildIdsBase {
 public:
  using KeyType = K;
  void idIs(void const* key, Qoz::EntityId id) override { idOfIs(*static_cast<K const*>(key), id); }
  // idIs, typed: inline, so that a pass that knows the key type notes an id without a call.
  [[gnu::always_inline]] inline void idOfIs(K const& k, Qoz::EntityId id) {
    if (next_ < entries_.size() && entries_[next_].key == k) [[likely]] {
      entries_[next_++].id = id;
      return;
    }
    idAt(k, id);
  }
  Qoz::EntityId idSwap(void const* key, Qoz::EntityId id) override {
    K const& k = *static_cast<K const*>(key);
    if (next_ < entries_.size() && entries_[next_].key == k)
      return std::exchange(entries_[next_++].id, id);
    return idAt(k, id);
  }
  Qoz::EntityId idTake(void const* key) override {
    K const& k = *static_cast<K const*>(key);
    if (index_.empty()) return {};
    uint32_t* at = slotOf(k);
    if (!*at) return {};
    size_t const gone = *at - 1;
    Qoz::EntityId const id = entries_[gone].id;
    erase(at);
    if (gone + 1 != entries_.size()) {
      // The last entry fills the gap; its slot follows it.
      *slotOf(entries_.back().key) = static_cast<uint32_t>(gone + 1);
      entries_[gone] = std::move(entries_.back());
    }
    entries_.pop_back();
    return id;
  }
  size_t size() const noexcept override { return entries_.size(); }
  void reserve(size_t n) override {
    if (n > entries_.capacity()) entries_.reserve(n);
    if (2 * n > index_.size()) rehash(std::bit_ceil(2 * n));
  }

 private:
  struct Entry {
    K key;
    Qoz::EntityId id;
  };
  // idSwap past the entry after the last one noted: by the index. Out of line, so that the
  // entry found where it was guessed saves no registers for it.
  [[gnu::noinline]] Qoz::EntityId idAt(K const& k, Qoz::EntityId id) {
    uint32_t* at = slotOf(k);
    if (*at) {
      next_ = *at;
      return std::exchange(entries_[*at - 1].id, id);
    }
    insert(k, id, at);
    return {};
  }
  size_t home(K const& k) const noexcept {
    using Qoz::qozKeyHash;
    return static_cast<size_t>((uint64_t{qozKeyHash(k)} * 0x9e3779b97f4a7c15ull) >> 32) &
           (index_.size() - 1);
  }
  // The slot holding `k`'s position, or the free slot where it would go (index not empty).
  uint32_t* slotOf(K const& k) noexcept {
    if (index_.empty()) grow();
    size_t const mask = index_.size() - 1;
    for (size_t i = home(k);; i = (i + 1) & mask) {
      uint32_t& slot = index_[i];
      if (!slot || entries_[slot - 1].key == k) return &slot;
    }
  }
  // A new entry for `k` in free slot `at`. Out of line, so that a lookup that finds its
  // key, the usual case, saves no registers for it.
  [[gnu::noinline]] void insert(K const& k, Qoz::EntityId id, uint32_t* at) {
    // The free slot found is the new entry's, unless the index grows.
    if (2 * (entries_.size() + 1) > index_.size()) {
      grow();
      at = slotOf(k);
    }
    if (entries_.size() == entries_.capacity())
      entries_.reserve(std::max<size_t>(8, entries_.size() + entries_.size() / 4));
    entries_.push_back({k, id});
    *at = static_cast<uint32_t>(entries_.size());
    next_ = entries_.size();
  }
  // Frees `at`, closing the gap (qoz/linear_probe.h).
  void erase(uint32_t* at) noexcept {
    size_t const gap = static_cast<size_t>(at - index_.data());
    index_[gap] = 0;
    Qoz::closeProbeGap(
        gap, index_.size() - 1, [this](size_t j) { return index_[j] != 0; },
        [this](size_t j) { return home(entries_[index_[j] - 1].key); },
        [this](size_t j, size_t to) { index_[to] = std::exchange(index_[j], 0); });
  }
  void grow() { rehash(index_.empty() ? 8 : 2 * index_.size()); }
  // An index of `slots` slots (a power of two, more than twice the entries).
  void rehash(size_t slots) {
    index_.assign(slots, 0);
    size_t const mask = index_.size() - 1;
    for (size_t e = 0; e < entries_.size(); ++e) {
      size_t i = home(entries_[e].key);
      while (index_[i]) i = (i + 1) & mask;
      index_[i] = static_cast<uint32_t>(e + 1);
    }
  }

  std::vector<Entry> entries_;
  std::vector<uint32_t> index_;  // an entry's position + 1; 0 is free; empty or a power of two
  size_t next_ = 0;              // the entry after the one noted last: a guess, checked
};

// The typed operations of one collection, made by SaValues / SaChildren. Keys, values and
// members travel as void pointers so that one algorithm serves every collection.
struct SaCollOps {
  // The entity's collection: its map as walks see it, the member of a key (no read
  // counted), a member's key.
  MapWalk (*members)(Qoz::Entity const& e);
  Qoz::PtrInterface* (*find)(Qoz::Entity const& e, void const* key);
  void const* (*memberKey)(Qoz::PtrInterface const* member);
  // Value collections: a member's value, and the value of a missing member.
  void const* (*memberValue)(Qoz::PtrInterface const* member);
  void const* (*defaultValue)();
  // Children: a member as the entity it is, and the member type's adapter table.
  Qoz::Entity* (*memberEntity)(Qoz::PtrInterface* member);
  struct SaInfo const& (*childInfo)();
  // Records.
  void (*writeKey)(void const* key, OutPtr const& out);
  void (*writeValue)(void const* value, OutPtr const& out);
  RecordShape setShape;
  RecordShape removalShape;
  // Keys as bookmarks: a heap copy and its release.
  void* (*keyCopy)(void const* key);
  void (*keyFree)(void* key);
  // Dirty keys.
  std::unique_ptr<DirtyKeysBase> (*newDirtyKeys)();
  void (*dirtyIs)(DirtyKeysBase& keys, void const* key);
  bool (*dirtyDel)(DirtyKeysBase& keys, void const* key);
  bool (*dirty)(DirtyKeysBase const& keys, void const* key);
  void const* (*dirtyKey)(Qoz::PtrInterface const* cell);
  // Children: the ids of their adapters.
  std::unique_ptr<ChildIdsBase> (*newChildIds)();
  // A record collection: a member-set record carries the member's value alone, a record
  // that holds its key.
  bool keyInValue;
  // Children: a key whose wire form is known before it is written (SaKeyWire), so that a
  // child record is framed in one step: its bytes, and its put. Null for any other key.
  size_t (*keyBytes)(void const* key) = nullptr;
  void (*keyPut)(void const* key, uint8_t* at) = nullptr;
  // Children: a member's announcement in a flow turn's plain case (EntitySa::qozPassChild),
  // typed, so that the member's key, its child record and the noting of its adapter's id
  // are the collection's own code rather than calls through this table.
  bool (*passChild)(EntitySa& sa, SaAttr const& a, Qoz::PtrInterface* member) = nullptr;
};

// The typed operations of a single child.
struct SaChildOps {
  // The child in its slot, no read counted; null when there is none.
  Qoz::Entity* (*get)(Qoz::Entity const& e);
  struct SaInfo const& (*childInfo)();
};

// One replicated attribute.
struct SaAttr {
  Qoz::AttributeId id;
  char const* name;  // for its descriptor: T::_fwkType()->attr(name)
  SaKind kind;
  uint32_t bit;       // its bit of the flow's dirty word
  bool ctorArg;       // a constructor argument: carried by the creation and child records
  RecordShape shape;  // scalars
  void (*write)(Qoz::Entity const& e,
                OutPtr const& out);           // scalars: the value, through the accessor
  void (*on)(EntitySa& sa, void const* key);  // the adapter's own (virtual) writer
  SaCollOps const* coll;                      // collections
  unsigned slot;                              // collections: their index among them
  SaChildOps const* single = nullptr;         // a single child
  // Scalars of a fixed size on the wire: the value put in place through the accessor, in
  // putBytes bytes, so that its change record is framed in one step (qozScalarRecord).
  // Null for any other.
  void (*put)(Qoz::Entity const& e, uint8_t* at) = nullptr;
  uint8_t putBytes = 0;
  // Scalars: the change record's header after the entity id (attribute id and shape).
  Qoz::NboAttrLog::HeaderTail tail{};
};

struct SaInfo {
  char const* qualifiedName;      // the creation record's type id is made from it
  std::span<SaAttr const> attrs;  // declaration order, constants left out
  Qoz::QozType const* (*type)();
  // The notifier as this type's entity, or null when it is of another type.
  Qoz::Entity* (*entityOf)(Qoz::PtrInterface const* notifier);
  Qoz::Ptr<EntitySa> (*newAdapter)(SaBitSet bits, Qoz::Entity& e, unsigned n, OutPtr const& out,
                                   Qoz::PtrInterface* channel);
  uint32_t scalarMask;  // dirty bits of the scalars
  uint32_t syncedMask;  // has-synced bits of the collections
  // The creation record's identity: the entity's name, or its key for an entity keyed by
  // a value (whose name is empty and is not sent).
  void (*writeIdentity)(Qoz::Entity const& e, OutPtr const& out);
  // The first id a flow turn walks itself: every id below goes to the framework, the key's
  // of an entity keyed by a value included (it has no record of its own).
  Qoz::AttributeId firstOwnId;
  // A flow turn whose last attribute is a collection that is not done yet returns that
  // collection's id, so that the next turn finishes it; without, the turn returns 0 and the
  // flow ends with the rest of the collection unsent.
  bool lastCollectionResumes = false;
  // A flow's start word (EntityFlowOut::qozWordIs) without a walk of the attributes for the
  // two starts every whole-state flow and every deferred change use: a start at or before
  // every attribute id (unsigned) gives wholeStateBits, every scalar and single child dirty
  // but the constructor arguments and no collection synced; a start after every id gives
  // syncedMask alone.
  uint32_t wholeStateBits = 0;
  uint32_t lowestId = 0;   // the attributes' smallest id, unsigned; 0 without attributes
  uint32_t highestId = 0;  // their largest
  // The rows up to the last constructor argument: what a child record walks for them.
  size_t ctorArgsEnd = 0;
  // Whether every constructor argument is of a fixed size on the wire (its row has a put),
  // and their bytes: a child record of the type is then framed in one step.
  bool ctorArgsFixed = true;
  uint32_t ctorArgBytes = 0;
  // The link of an adapter's reactor, the reactor of the type's generated adapter
  // (Sa::QozNboAttrLogSaAdapter_): the link has no virtual functions of its own.
  SaReactorLink& (*reactorLink)(Qoz::Entity::NotifieeConst& reactor) = nullptr;
};

// ---- An adapter and its reactor in one allocation.
//
// A generated adapter type (its class operator new and delete) allocates each adapter with
// the room its reactor R is made in:
//   offset 0          the count of the two that are alive (32 bits, in 8 bytes)
//   offset 8          the reactor
//   offset adapterAt  the adapter: an object of the generated type, or of a type derived
//                     from it by single inheritance (the adapter starts the object); a
//                     multiple of 8, which is all an adapter's alignment asks (it holds
//                     nothing over-aligned: see the assertion after EntitySa)
// Each of the two stays a counted object of its own and dies when its last reference goes;
// its class operator delete gives its part back, and the second part given back frees the
// allocation: one allocation and one release per adapter rather than two. The count is
// atomic: with thread-safe pointers the two may die on different threads.
struct SaReactorRoom {
  void* at;
};

template <class R>
struct SaBlock {
  static constexpr size_t reactorAt = 8;
  static constexpr size_t adapterAt = (reactorAt + sizeof(R) + 7) / 8 * 8;
  static_assert(alignof(R) <= reactorAt);

  static std::atomic<uint32_t>& parts(char* block) noexcept {
    return *reinterpret_cast<std::atomic<uint32_t>*>(block);
  }
  // The adapter's room, its reactor's not taken yet.
  static void* adapterNew(size_t size) {
    char* block = static_cast<char*>(::operator new(adapterAt + size));
    new (block) std::atomic<uint32_t>(1);
    return block + adapterAt;
  }
  // The room of the reactor of `adapter` (made by adapterNew), taken.
  static SaReactorRoom reactorRoom(void* adapter) noexcept {
    char* block = static_cast<char*>(adapter) - adapterAt;
    parts(block).fetch_add(1, std::memory_order_relaxed);
    return {block + reactorAt};
  }
  static void release(char* block) noexcept {
    if (parts(block).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    parts(block).~atomic();
    ::operator delete(block);
  }
  static void adapterDelete(void* adapter) noexcept {
    release(static_cast<char*>(adapter) - adapterAt);
  }
  static void reactorDelete(void* reactor) noexcept {
    release(static_cast<char*>(reactor) - reactorAt);
  }
};

// What an adapter's reactor holds besides the entity's reactor interface: the way back to
// its adapter. No virtual functions, so that a reactor carries one table pointer: the
// adapter holds the reactor as the entity's reactor and reaches the link through its type's
// table (SaInfo::reactorLink).
class SaReactorLink {
 public:
  // The adapter follows this link in the block the two share (SaBlock), and what its
  // writers read first is in its first 64 bytes: they are fetched while back_ is read, so
  // that a change to an entity out of the cache waits for one miss here, not two in turn.
  // A hint only: nothing is read from there.
  EntitySa* qozBack() const noexcept {
    char const* const next = reinterpret_cast<char const*>(this + 1);
    __builtin_prefetch(next);
    __builtin_prefetch(next + 63);
    return back_;
  }
  void qozBackIs(EntitySa* sa) noexcept { back_ = sa; }

 protected:
  ~SaReactorLink() = default;

 private:
  EntitySa* back_ = nullptr;  // raw: the adapter owns the reactor and clears it
};

// The adapter of a child on its parent adapter's output as a caller found it a moment ago,
// with nothing run since: the adapter (null: none of the child's type), when `known`.
struct ChildAdapterFound {
  bool known = false;
  EntitySa* sa = nullptr;
};

class EntitySa : public Qoz::Entity::QozNboAttrLogSa {
 public:
  ~EntitySa() override;

  SaInfo const& qozSaInfo() const noexcept { return info_; }
  void const* qozAdapterTag() const noexcept override { return &info_; }
  // The flow as the entity flow it is (flows come from the generated flowOutIs).
  EntityFlowOut* qozFlow() const noexcept { return static_cast<EntityFlowOut*>(flowOut().ptr()); }

  // ---- Writers.
  // A scalar changed. The change an incoming record is applying (entityReactorActive, and
  // notifications not muted) ends at this first test, consumed: every gate after
  // notificationsMuted ends it so, and on a replica it is most of the changes told here.
  // This side's own change goes through qozWriteScalarOwn.
  void qozWriteScalar(SaAttr const& a) {
    constexpr SaBitSet kApplying =
        Qoz::StreamAdapter::entityReactorActive | Qoz::StreamAdapter::notificationsMuted;
    SaBitSet const f = flags();
    if ((f & kApplying) == Qoz::StreamAdapter::entityReactorActive)
      return flagsIs(f & ~Qoz::StreamAdapter::entityReactorActive);
    qozWriteScalarOwn(a);
  }
  // A value member; whether its record was written.
  bool qozSendValue(SaAttr const& a, void const* key, void const* value, bool removed);
  // A child (null: removed); whether its record was written.
  bool qozSendChild(SaAttr const& a, void const* key, Qoz::Entity* child);
  // on<X>(key): a value member looked up directly, a child through the accessor.
  void qozOnValueKey(SaAttr const& a, void const* key);
  void qozOnChildKey(SaAttr const& a, void const* key);
  // on<X>() of a single child: announces the child in the slot, or sends its removal;
  // while an incoming change is applied, gives the child its adapter under the entity id
  // the peer's record carries (the incoming-child path).
  void qozOnSingleChild(SaAttr const& a);
  // The serializer of a collection on the flow: true when done with it.
  bool qozSerializeColl(SaAttr const& a);
  // The bits a child adapter takes from this one: none of the framework's, and not this
  // adapter's transient states (stale, muted, applying an inbound change).
  SaBitSet qozChildBits() const noexcept { return notificationBitMask() & childFlagMask & flags(); }
  // The child adapter of `child` on this adapter's output, announced unless it exists with
  // childAnnounceSuppressed. `a` is a child collection or a single child. `found` spares
  // looking for the adapter again.
  Qoz::Ptr<EntitySa> qozChildAdapterIs(SaAttr const& a, SaBitSet bits, Qoz::Entity& child,
                                       unsigned n, Qoz::PtrInterface* channel,
                                       ChildAdapterFound found = {});
  Qoz::Ptr<EntitySa> qozChildAdapterDel(SaAttr const& a, Qoz::Entity* child);
  // The adapter of `child` (a member type of collection `a`) on this adapter's output, or
  // null when it has none there.
  Qoz::Ptr<EntitySa> qozChildAdapter(SaAttr const& a, Qoz::Entity const* child) const;
  // The child of `key` has left collection `a`: its adapter on this output, whatever its
  // flags, leaves the connection (remounted on no output), so that it neither keeps the
  // child alive nor sends what becomes of it.
  void qozChildGone(SaAttr const& a, void const* key);
  // A pass is to announce about `n` children of collection `a` on this output: room for
  // their ids here, and for their adapters on the connection, made at once, so that
  // neither grows while they arrive.
  void qozChildRoomIs(SaAttr const& a, size_t n);
  // Whether this adapter, or the adapter of an entity above it on the same output, is
  // resyncing: a child announced then is sent whole.
  bool qozResyncing();
  // Whether a transaction on collection `a` is open here: its begin arrived (or was opened
  // for it by a sync mode or this adapter's making) and its end not yet.
  // Only the end of an open transaction sweeps.
  bool qozTransactionOpen(SaAttr const& a) const noexcept {
    return members_ && ((members_->openTransactions >> a.slot) & 1);
  }
  void qozTransactionOpenIs(SaAttr const& a, bool open) {
    if (!open && !members_) return;
    uint32_t& t = qozMembers().openTransactions;
    t = open ? t | (1u << a.slot) : t & ~(1u << a.slot);
  }

  // The last step of making an adapter, run by its maker (newAdapter) once it is held: an
  // adapter made while an incoming change is applied opens or closes the transactions of
  // its collections. Not in the constructor: a transaction holds the adapter counted
  // meanwhile, and the release of the constructor's only reference would free it.
  void qozOnMade();

  // ---- Framework overrides.
  // The framework's answer, final: the writers read the entity without a virtual call.
  Qoz::Entity* qozNotifierEntity() const noexcept final { return qozNotifier(); }
  void hasNotificationActiveIs(bool active) override;
  void notifierIs(Qoz::Ptr<Qoz::PtrInterface const> const& notifier) override;
  Qoz::AttributeId handleAttrFlowOut(Qoz::AttributeId id) override;
  void qozInstantiateSerialize() override;
  void doSerializeOrphan() override;
  virtual void qozDoZombieReactors(bool zombie);

 protected:
  EntitySa(SaInfo const& info, SaBitSet bits, unsigned n, OutPtr const& out,
           Qoz::PtrInterface* channel);
  // The rest of construction, once the generated reactor exists.
  // `reactor` is the type's generated reactor (SaInfo::reactorLink).
  template <class R>
  void qozAttach(Qoz::Entity& entity, Qoz::Ptr<R> const& reactor) {
    static_assert(std::is_base_of_v<SaReactorLink, R>);
    qozAttach(entity, Qoz::Ptr<Qoz::Entity::NotifieeConst>(reactor));
  }
  void qozAttach(Qoz::Entity& entity, Qoz::Ptr<Qoz::Entity::NotifieeConst> reactor);

 private:
  // handlingFlowInFor, with its plain case inline: no incoming pass on the connection.
  bool qozFlowInFor(Qoz::AttributeId id) { return qozAnyFlowIn() && handlingFlowInFor(id); }
  // Whether any incoming pass is open on the connection; at once no while no connection of
  // the process has one.
  bool qozAnyFlowIn() const noexcept {
    if (!Qoz::NboAttrLog::Demuxer::flowsInAnywhere()) [[likely]]
      return false;
    Qoz::NboAttrLog::Out const* out = nboAttrLogOut().ptr();
    Qoz::NboAttrLog::In const* in = out ? out->reverseIn() : nullptr;
    Qoz::NboAttrLog::Demuxer const* d = in ? in->demuxer() : nullptr;
    return d && d->flowsIn();
  }
  // A child's announcement in a flow turn's plain case (qozPassChild), decided in one test
  // of the flags: a turn on an enabled output, no gate holding, and (qozPlainTurn) an
  // output, an entity and no incoming pass on the connection, so that every way of
  // qozSendChild would announce the child at once.
  bool qozTurnFlags() const noexcept {
    using Qoz::StreamAdapter;
    constexpr SaBitSet kTurn =
        StreamAdapter::handlingScheduledFlowOut | StreamAdapter::outputEnabled;
    constexpr SaBitSet kGates = kTurn | StreamAdapter::notificationsMuted |
                                StreamAdapter::entityReactorActive | StreamAdapter::staleMark |
                                StreamAdapter::outputSuppressed | StreamAdapter::readOnlyAdapter;
    return (flags() & kGates) == kTurn;
  }
  bool qozPlainTurn() const noexcept {
    return qozTurnFlags() && nboAttrLogOut() && qozNotifierEntity() && !qozAnyFlowIn();
  }
  // Gates 2 to 8 (see above): the output when the writer may go on. With `inPass`, an
  // incoming pass over the attribute does not stop the writer but is told there.
  Qoz::NboAttrLog::Out* qozWritable(SaAttr const& a, bool& room, bool* inPass = nullptr);
  void qozCheckWritable(SaAttr const& a);
  bool qozWriteNow(Qoz::AttributeId id, bool room, bool member);
  // The scalar writer past its first test: the plain case inline, whatever else through
  // qozWriteScalarGated.
  void qozWriteScalarOwn(SaAttr const& a);
  // The plain case past the one-step room test (qozWriteScalarOwn), its gates passed: the
  // record when the output has room, else every gate. Out of line, so that the common case
  // saves no registers for it.
  [[gnu::noinline]] void qozWriteScalarAsked(SaAttr const& a, Qoz::Entity const& e,
                                             OutPtr const& o);
  // qozWriteScalar through every gate. Out of line, so that the plain case saves no
  // registers for it.
  [[gnu::noinline]] void qozWriteScalarGated(SaAttr const& a);
  // Writes the record of scalar `a` of `e` and clears its dirty bit. Inline in the plain
  // case's writer, which then calls nothing but the value's put.
  [[gnu::always_inline]] inline void qozScalarRecord(SaAttr const& a, Qoz::Entity const& e,
                                                     OutPtr const& out);
  // The value of a record written in one step, put at `at`, and the dirty bit cleared.
  [[gnu::always_inline]] inline void qozScalarPut(SaAttr const& a, Qoz::Entity const& e,
                                                  uint8_t* at);
  // The same, framed around a.write: a value of no fixed size, or not the plain case.
  [[gnu::noinline]] void qozScalarRecordFramed(SaAttr const& a, Qoz::Entity const& e,
                                               OutPtr const& out);
  // The child-added record of `child` (key `key`, null for a single child) under `id`,
  // its child adapter's entity id; `childInfo` is the child type's table.
  void qozChildRecord(SaAttr const& a, void const* key, Qoz::Entity const& child,
                      SaInfo const& childInfo, Qoz::EntityId id);
  Qoz::NboAttrLog::MsgHeader qozChildHeader(SaAttr const& a) const noexcept {
    return {entityId(), a.id, 1, 0, Qoz::childRefCode, 0};
  }
  // The bytes of the fields of the child record of `child` (key `key`) when every one is
  // of a size known before it is written (Out::recordOfSizeIs), else 0; and their put, in
  // those `fields` bytes at `at`.
  static size_t qozChildFields(SaAttr const& a, void const* key, Qoz::Entity const& child,
                               SaInfo const& childInfo) noexcept;
  static void qozChildFieldsPut(SaAttr const& a, void const* key, Qoz::Entity const& child,
                                SaInfo const& childInfo, Qoz::EntityId id, uint8_t* at,
                                size_t fields) noexcept;
  // The child record's constructor arguments of `child` and the entity id `id`, the fields
  // that end at `end` (their sizes are known: SaInfo::ctorArgsFixed).
  static void qozChildTailPut(Qoz::Entity const& child, SaInfo const& childInfo, Qoz::EntityId id,
                              uint8_t* end) noexcept {
    uint8_t* at = end - sizeof(uint64_t) - childInfo.ctorArgBytes;
    for (SaAttr const& arg : childInfo.attrs.first(childInfo.ctorArgsEnd)) {
      if (!arg.ctorArg) continue;
      arg.put(child, at);
      at += arg.putBytes;
    }
    Qoz::NboAttrLog::Out::putU64(at, uint64_t{id.word0} << 32 | id.word1);
  }
  // A reused child adapter takes `bits` and has its entity id noted; whether it is to be
  // announced (it is not with childAnnounceSuppressed). Ids is the child ids' type of
  // collection `a` when the caller knows it (SaCollBase::ChildIdsT), so that noting the id
  // is no call; ChildIdsBase for any other row, a single child's too.
  template <class Ids = ChildIdsBase>
  bool qozChildReused(SaAttr const& a, void const* key, EntitySa& sa, SaBitSet bits) {
    SaBitSet const mask = notificationBitMask();
    sa.flagsIs((sa.flags() & ~mask) | (bits & mask));
    if (Qoz::EntityId const id = sa.entityId()) {
      if constexpr (std::is_same_v<Ids, ChildIdsBase>) {
        qozChildIdIs(a, key, id);
      } else {
        static_cast<Ids&>(qozChildIds(a))
            .idOfIs(*static_cast<typename Ids::KeyType const*>(key), id);
      }
    }
    return !(sa.flags() & childAnnounceSuppressed);
  }
  // qozAnnounceChild in a flow turn's plain case (qozTurnFlags): a child whose adapter
  // exists and whose record goes in one step is announced without the guard and retries
  // around making an adapter or framing a record, neither of which happens; any other goes
  // through qozAnnounceChild. `child` is a member of collection `a`, announced under its own
  // key. Through the collection's row (SaCollOps::passChild): qozPassChildOf, typed by the
  // collection's operations Coll (SaChildren).
  bool qozPassChild(SaAttr const& a, Qoz::PtrInterface* child) {
    return a.coll->passChild(*this, a, child);
  }
  template <class Coll>
  bool qozPassChildOf(SaAttr const& a, typename Coll::Child& child);
  template <class E, auto Map>
  friend struct SaChildren;
  // The adapter of `e` on `out`, or null, as its entity's finder (saFind) gives it but
  // uncounted: the caller counts it before it calls anything that could let it go. An
  // adapter's reactor comes first in the entity's list, so the plain case is the first
  // reactor's; any other goes to the finder.
  static Qoz::Entity::QozNboAttrLogSa* qozAdapterOn(Qoz::Entity& e, OutPtr const& out) {
    using Sa = Qoz::Entity::QozNboAttrLogSa;
    if (Qoz::Entity::NotifieeConst* r = e.qozReactors().head()) {
      Sa* sa = Sa::qozAdapterOf(r->qozReactor());
      if (sa && sa->nboAttrLogOut().ptr() == out.ptr()) return sa;
    }
    return e.qozNboAttrLogSa(out).ptr();
  }
  // What follows a child's announcement: the whole state of the child (qozAnnouncedState),
  // and the key clean.
  void qozAnnounced(SaAttr const& a, void const* key, EntitySa& childSa);
  void qozAnnouncedState(EntitySa& childSa) {
    doFixChildFlags(childSa);
    // A child record carries the constructor arguments only: the peer may hold a child of
    // that name from before (a resync marks it and keeps it), so while resyncing, and in a
    // flow turn (a full pass), the child's whole state follows.
    if ((flags() & Qoz::StreamAdapter::handlingScheduledFlowOut) || qozResyncing())
      childSa.doThis();
  }
  Qoz::NboAttrLog::MsgHeader qozHeader(SaAttr const& a) const noexcept {
    return {entityId(), a.id, a.shape.variableSize, a.shape.fixedSize, 0, 0};
  }
  EntityFlowOut* qozDeferTo(Qoz::AttributeId id);
  // `found` serves the first attempt only: an attempt that fails may have made the adapter.
  bool qozAnnounceChild(SaAttr const& a, void const* key, Qoz::Entity& child,
                        ChildAdapterFound found = {});
  // Gives `child`, the member of a key of `a` (or the single child), its adapter on this
  // output under the entity id the incoming record carries next.
  void qozIncomingChild(SaAttr const& a, Qoz::Entity* child);
  // Marks the member of `key` (a single child: its bit) still to send on `flow`, or sent.
  void qozDirtyIs(EntityFlowOut& flow, SaAttr const& a, void const* key, bool dirty);
  // The entity id noted for the child adapter of `key` (null for a single child); the id
  // is forgotten. qozChildIdIs notes one: a collection's inline, a single child's out of line.
  Qoz::EntityId qozChildIdTake(SaAttr const& a, void const* key);
  // What qozChildGone does with the id `id` it took for `key`: true when that id's adapter
  // is still the adapter of the member of `key` (the id is to stay noted); else the adapter
  // of a former member, if it is one, leaves the connection, and false.
  bool qozChildIdGone(SaAttr const& a, void const* key, Qoz::EntityId id);
  void qozChildIdIs(SaAttr const& a, void const* key, Qoz::EntityId id) {
    if (a.single) return qozSingleIdIs(a, id);
    qozChildIds(a).idIs(key, id);
  }
  void qozSingleIdIs(SaAttr const& a, Qoz::EntityId id);
  // The child ids of collection `a`, made on first use (qozChildIdsMake).
  ChildIdsBase& qozChildIds(SaAttr const& a) {
    if (members_ && a.slot < members_->childIds.size()) {
      if (ChildIdsBase* ids = members_->childIds[a.slot].get()) return *ids;
    }
    return qozChildIdsMake(a);
  }
  ChildIdsBase& qozChildIdsMake(SaAttr const& a);
  bool qozSendMember(SaAttr const& a, void const* key, Qoz::PtrInterface* member);

  // What only the adapter of a type with collections or single children needs, made on
  // first use: the adapter of a type without them (one per port, say) stays small.
  struct Members {
    std::vector<std::unique_ptr<ChildIdsBase>> childIds;  // by collection slot, made on use
    // The entity ids of the single children's adapters, by attribute id.
    std::vector<std::pair<Qoz::AttributeId, Qoz::EntityId>> singleIds;
    uint32_t openTransactions = 0;  // by collection slot (fewer than 32: the flow's dirty bits)
  };
  Members& qozMembers();

  // The reactor, null until qozAttach. The adapter holds one counted reference to it,
  // taken over in qozAttach and dropped in the destructor: one plain pointer rather than a
  // counted one and a link, so that an adapter of a type without collections and its
  // reactor fit a malloc chunk of 176 bytes (SaBlock).
  Qoz::Entity::NotifieeConst* qozReactorNotifiee() const noexcept { return reactor_; }

  SaInfo const& info_;
  Qoz::Entity::NotifieeConst* reactor_ = nullptr;
  std::unique_ptr<Members> members_;
};

// An adapter starts at a multiple of 8 in its allocation (SaBlock).
static_assert(alignof(EntitySa) <= 8);

inline DirtyKeysBase& EntityFlowOut::qozKeys(SaAttr const& a) noexcept { return *keys_[a.slot]; }

// `sa` as the adapter of the entity type of `info`, or null: the kind and tag checks, no
// dynamic cast.
inline EntitySa* asAdapterOf(Qoz::Entity::QozNboAttrLogSa* sa, SaInfo const& info) noexcept {
  return sa && sa->qozAdapterTag() == &info ? static_cast<EntitySa*>(sa) : nullptr;
}
inline EntitySa* asAdapterOf(Qoz::PtrInterface* p, SaInfo const& info) noexcept {
  return asAdapterOf(Qoz::Entity::QozNboAttrLogSa::qozAdapterOf(p), info);
}

// Whether `e` has no adapter on any output: an entity's adapters' reactors come first in
// its list (qoz/entity.cc, link), so its first reactor tells, without the entity's finder.
inline bool adapterless(Qoz::Entity const& e) noexcept {
  Qoz::Entity::NotifieeConst* const first = e.qozReactors().head();
  return !first || !Qoz::Entity::QozNboAttrLogSa::qozAdapterOf(first->qozReactor());
}

// The adapter's reactor on the entity: weak, registered, linked at the head of the list
// (its qozReactor() is the adapter), and telling the adapter of every change.
template <class Notifiee>
class SaReactor : public Notifiee, public SaReactorLink {
 public:
  Qoz::PtrInterface* qozReactor() noexcept override {
    return qozBack() ? static_cast<Qoz::PtrInterface*>(qozBack()) : this;
  }
  void onNotificationException(Qoz::AttributeId id) override {
    if (EntitySa* sa = qozBack()) sa->Qoz::Entity::QozNboAttrLogSa::onNotificationException(id);
  }
  void onZeroReferences() override {
    if (EntitySa* sa = qozBack()) sa->Qoz::Entity::QozNboAttrLogSa::onZeroReferences();
    hasNotificationActiveIs(false);
  }
  // Off unregisters (remembering whether it was, in wasRegistered), on registers again;
  // the adapter follows unless this reactor is being deleted.
  void hasNotificationActiveIs(bool active) override {
    if (this->notificationActive() == active) return;
    Notifiee::hasNotificationActiveIs(active);
    using Qoz::StreamAdapter;
    if (active) {
      if (this->qoz_bitSet() & StreamAdapter::wasRegistered) this->isRegisteredNotifieeIs(true);
    } else {
      SaBitSet bits = this->qoz_bitSet() & ~StreamAdapter::wasRegistered;
      this->qoz_bitSetIs(this->isRegisteredNotifiee() ? bits | StreamAdapter::wasRegistered : bits);
      this->isRegisteredNotifieeIs(false);
    }
    if (EntitySa* sa = qozBack(); sa && !this->qozMarkedForDeletion())
      sa->hasNotificationActiveIs(active);
  }

  // Made in the room its adapter's allocation keeps for it (SaBlock), and given back there.
  static void* operator new(size_t, SaReactorRoom room) noexcept { return room.at; }
  static void operator delete(void* p, SaReactorRoom) noexcept {
    SaBlock<SaReactor>::reactorDelete(p);
  }
  static void operator delete(void* p) noexcept { SaBlock<SaReactor>::reactorDelete(p); }

 protected:
  // `entity` is of the generated reactor's entity type (its generated maker's): the reactor
  // is attached weak and registered in one step, as notifierIs would attach it, at the head
  // of the list (its qozReactor() is the adapter by then).
  SaReactor(Qoz::Entity& entity, EntitySa* sa) {
    this->qoz_bitSetIs(Qoz::StreamAdapter::outputEnabled);
    qozBackIs(sa);
    this->attachFirstWeak(entity);
  }
};

// ---- Table rows, made per attribute from templates like runtime/values.h FieldOps.

template <class Sa, void (Sa::*On)()>
void callOn(EntitySa& sa, void const*) {
  (static_cast<Sa&>(sa).*On)();
}

template <class Sa, class K, void (Sa::*On)(K)>
void callOnKey(EntitySa& sa, void const* key) {
  (static_cast<Sa&>(sa).*On)(*static_cast<std::remove_cvref_t<K> const*>(key));
}

// A scalar of entity E read through its accessor Get.
template <class E, auto Get>
struct SaScalar {
  using F = std::remove_cvref_t<decltype((std::declval<E const&>().*Get)())>;
  static void write(Qoz::Entity const& e, OutPtr const& out) {
    writeWire(out, (static_cast<E const&>(e).*Get)());
  }
  // What writeWire writes for F, when it is a number of a fixed size.
  using Wire = std::conditional_t<std::is_enum_v<F>, int, F>;
  static constexpr bool fixed = requires { Qoz::FixedWire<Wire>::bytes; };
  static void put(Qoz::Entity const& e, uint8_t* at) {
    if constexpr (fixed)
      Qoz::FixedWire<Wire>::put(at, static_cast<Wire>((static_cast<E const&>(e).*Get)()));
  }
  static constexpr SaAttr row(Qoz::AttributeId id, char const* name, uint32_t bit, bool ctorArg,
                              void (*on)(EntitySa&, void const*)) {
    SaAttr a{id, name, SaKind::scalar, bit, ctorArg, shapeOf<F>(), &write, on, nullptr, 0, nullptr};
    a.tail = Qoz::NboAttrLog::HeaderTail({{}, id, a.shape.variableSize, a.shape.fixedSize, 0, 0});
    if constexpr (fixed) {
      a.put = &put;
      a.putBytes = Qoz::FixedWire<Wire>::bytes;
    }
    return a;
  }
};

// A key's wire form put in place, when its size is known before it is written: a number
// of a fixed size (an enumeration as its int), or a string (its length word, then its
// bytes), the same bytes writeWire writes. Any other key (a value type) has none.
template <class K>
struct SaKeyWire {
  using Wire = std::conditional_t<std::is_enum_v<K>, int, K>;
  static constexpr bool fixed = requires { Qoz::FixedWire<Wire>::bytes; };
  static constexpr bool string = std::is_base_of_v<Qoz::String8, K>;
  static constexpr bool known = fixed || string;
  static size_t bytes(void const* key) {
    if constexpr (string) {
      return 4 + static_cast<K const*>(key)->size();
    } else if constexpr (fixed) {
      return Qoz::FixedWire<Wire>::bytes;
    } else {
      return 0;
    }
  }
  static void put(void const* key, uint8_t* at) {
    K const& k = *static_cast<K const*>(key);
    if constexpr (string) {
      Qoz::NboAttrLog::Out::putU32(at, static_cast<uint32_t>(k.size()));
      if (k.size()) std::memcpy(at + 4, k.data(), k.size());
    } else if constexpr (fixed) {
      Qoz::FixedWire<Wire>::put(at, static_cast<Wire>(k));
    }
  }
};

// The operations every collection shares; Map is a pointer to E's map member.
template <class E, auto Map>
struct SaCollBase {
  using MapT = std::remove_reference_t<decltype(std::declval<E&>().*Map)>;
  using Member = typename MapT::MemberType;
  using K = typename MapT::KeyType;

  using DirtyMap = DirtyKeys<MapT>;

  static MapWalk members(Qoz::Entity const& e) { return MapWalk(static_cast<E const&>(e).*Map); }
  static Qoz::PtrInterface* find(Qoz::Entity const& e, void const* key) {
    return (static_cast<E const&>(e).*Map).find(*static_cast<K const*>(key));
  }
  // A member's key by address: the member must hold it, not compute it.
  static_assert(std::is_reference_v<decltype(std::declval<Member const&>().qozMapKey())>);
  static void const* memberKey(Qoz::PtrInterface const* m) {
    return &static_cast<Member const*>(m)->qozMapKey();
  }
  static void writeKey(void const* key, OutPtr const& out) {
    writeWire(out, *static_cast<K const*>(key));
  }
  static void* keyCopy(void const* key) { return new K(*static_cast<K const*>(key)); }
  static void keyFree(void* key) { delete static_cast<K*>(key); }
  static std::unique_ptr<DirtyKeysBase> newDirtyKeys() { return std::make_unique<DirtyMap>(); }
  // The child ids of a collection of this kind (newChildIds makes them).
  using ChildIdsT = std::conditional_t<std::is_same_v<MapKindOf<MapT>, HashedKind<K>>,
                                       HashedChildIds<K>, ChildIds<MapT>>;
  static std::unique_ptr<ChildIdsBase> newChildIds() { return std::make_unique<ChildIdsT>(); }
  static auto& dirtyMap(DirtyKeysBase& keys) { return static_cast<DirtyMap&>(keys).map; }
  static void dirtyIs(DirtyKeysBase& keys, void const* key) {
    auto& map = dirtyMap(keys);
    K const& k = *static_cast<K const*>(key);
    if (map.find(k)) return;
    Qoz::Ptr<DirtyKeyCell<MapT>> const cell(new DirtyKeyCell<MapT>(k));  // as in ChildIds
    map.insert(cell.ptr());
  }
  static bool dirtyDel(DirtyKeysBase& keys, void const* key) {
    auto& map = dirtyMap(keys);
    if (!map.members()) return false;  // the usual case: no key to hash
    auto* cell = map.find(*static_cast<K const*>(key));
    if (!cell) return false;
    map.remove(cell);
    return true;
  }
  static bool dirty(DirtyKeysBase const& keys, void const* key) {
    return static_cast<DirtyMap const&>(keys).map.find(*static_cast<K const*>(key)) != nullptr;
  }
  static void const* dirtyKey(Qoz::PtrInterface const* cell) {
    return &static_cast<DirtyKeyCell<MapT> const*>(cell)->qozMapKey();
  }
};

// A collection of values.
template <class E, auto Map, bool KeyInValue = false>
struct SaValues : SaCollBase<E, Map> {
  using B = SaCollBase<E, Map>;
  using V = typename B::MapT::ValueType;

  static void const* memberValue(Qoz::PtrInterface const* m) {
    return &static_cast<typename B::Member const*>(m)->value();
  }
  static void const* defaultValue() {
    static V const none{};
    return &none;
  }
  static void writeValue(void const* value, OutPtr const& out) {
    writeWire(out, *static_cast<V const*>(value));
  }

  static constexpr SaCollOps ops{&B::members,
                                 &B::find,
                                 &B::memberKey,
                                 &memberValue,
                                 &defaultValue,
                                 nullptr,
                                 nullptr,
                                 &B::writeKey,
                                 &writeValue,
                                 setShapeOf<typename B::K, V>(),
                                 shapeOf<typename B::K>(),
                                 &B::keyCopy,
                                 &B::keyFree,
                                 &B::newDirtyKeys,
                                 &B::dirtyIs,
                                 &B::dirtyDel,
                                 &B::dirty,
                                 &B::dirtyKey,
                                 nullptr,
                                 KeyInValue};
  static constexpr SaAttr row(Qoz::AttributeId id, char const* name, uint32_t bit, unsigned slot,
                              void (*on)(EntitySa&, void const*)) {
    return {id, name, SaKind::values, bit, false, {1, 0}, nullptr, on, &ops, slot, nullptr};
  }
};

// A collection of records, each holding its own key: the member-set record is the record
// alone, the removal its key.
template <class E, auto Map>
using SaRecords = SaValues<E, Map, true>;

// An instantiating collection of child entities; the child type's adapter is
// Member::QozNboAttrLogSa.
template <class E, auto Map>
struct SaChildren : SaCollBase<E, Map> {
  using B = SaCollBase<E, Map>;
  using Child = typename B::Member;

  static Qoz::Entity* memberEntity(Qoz::PtrInterface* m) { return static_cast<Child*>(m); }
  static SaInfo const& childInfo() { return Child::QozNboAttrLogSa::qozInfo(); }

  using KeyWire = SaKeyWire<typename B::K>;
  static constexpr auto keyBytes = KeyWire::known ? &KeyWire::bytes : nullptr;
  static constexpr auto keyPut = KeyWire::known ? &KeyWire::put : nullptr;
  static bool passChild(EntitySa& sa, SaAttr const& a, Qoz::PtrInterface* m) {
    return sa.qozPassChildOf<SaChildren>(a, *static_cast<Child*>(m));
  }

  static constexpr SaCollOps ops{
      &B::members,       &B::find,    &B::memberKey, nullptr,          nullptr,
      &memberEntity,     &childInfo,  &B::writeKey,  nullptr,          RecordShape{1, 0},
      RecordShape{1, 0}, &B::keyCopy, &B::keyFree,   &B::newDirtyKeys, &B::dirtyIs,
      &B::dirtyDel,      &B::dirty,   &B::dirtyKey,  &B::newChildIds,  false,
      keyBytes,          keyPut,      &passChild};
  static constexpr SaAttr row(Qoz::AttributeId id, char const* name, uint32_t bit, unsigned slot,
                              void (*on)(EntitySa&, void const*)) {
    return {id, name, SaKind::children, bit, false, {1, 0}, nullptr, on, &ops, slot, nullptr};
  }
};

template <class Coll>
bool EntitySa::qozPassChildOf(SaAttr const& a, typename Coll::Child& child) {
  using KeyWire = typename Coll::KeyWire;
  auto const& key = child.qozMapKey();
  OutPtr const& own = nboAttrLogOut();
  SaInfo const& childInfo = Coll::childInfo();
  EntitySa* const sa = asAdapterOf(qozAdapterOn(child, own), childInfo);
  size_t fields = 0;
  if constexpr (KeyWire::known) {
    if (sa && childInfo.ctorArgsFixed)
      fields = KeyWire::bytes(&key) + childInfo.ctorArgBytes + sizeof(uint64_t);
  }
  if (!fields || !own->recordOfSizeFits(fields))
    return qozAnnounceChild(a, &key, child, {true, sa});
  Qoz::Ptr<EntitySa> const held(sa);
  // As qozChildAdapterIs does for a reused adapter. Nothing here calls out or raises but
  // memory, so there is nothing for the announcement's guard and retries to handle.
  if (qozChildReused<typename Coll::ChildIdsT>(a, &key, *sa, qozChildBits())) {
    uint8_t* const at = own->recordOfSizeIs(qozChildHeader(a), fields);
    KeyWire::put(&key, at);
    qozChildTailPut(child, childInfo, sa->entityId(), at + fields);
  }
  qozAnnouncedState(*sa);
  if (EntityFlowOut* flow = qozFlow()) Coll::dirtyDel(flow->qozKeys(a), &key);
  return true;
}

// A single child held in slot Slot (a Qoz::Ptr of the child type) of E; the child type's
// adapter is Child::QozNboAttrLogSa.
template <class E, auto Slot>
struct SaSingleChild {
  using Child = typename std::remove_cvref_t<decltype(std::declval<E&>().*Slot)>::element_type;
  static Qoz::Entity* get(Qoz::Entity const& e) { return (static_cast<E const&>(e).*Slot).ptr(); }
  static SaInfo const& childInfo() { return Child::QozNboAttrLogSa::qozInfo(); }
  static constexpr SaChildOps ops{&get, &childInfo};
  static constexpr SaAttr row(Qoz::AttributeId id, char const* name, uint32_t bit,
                              void (*on)(EntitySa&, void const*)) {
    return {id, name, SaKind::child, bit, false, {1, 0}, nullptr, on, nullptr, 0, &ops};
  }
};

// The adapter table of the child type of row `a`, a child collection or a single child.
inline SaInfo const& childInfoOf(SaAttr const& a) {
  return a.single ? a.single->childInfo() : a.coll->childInfo();
}

template <class E>
Qoz::Entity* entityOf(Qoz::PtrInterface const* p) {
  // An entity whose type is E's own is an E: no dynamic cast for it.
  Qoz::Entity const* e = Qoz::Entity::qozEntityOf(p);
  if (e && e->fwkType() == E::_fwkType()) return const_cast<E*>(static_cast<E const*>(e));
  return const_cast<E*>(dynamic_cast<E const*>(p));
}

template <class E, class Sa>
Qoz::Ptr<EntitySa> newAdapter(SaBitSet bits, Qoz::Entity& e, unsigned n, OutPtr const& out,
                              Qoz::PtrInterface* channel) {
  Qoz::Ptr<EntitySa> sa(new Sa(bits, Qoz::Ptr<E>(static_cast<E*>(&e)), n, out, channel));
  sa->qozOnMade();
  return sa;
}

template <class E>
void writeIdentity(Qoz::Entity const& e, OutPtr const& out) {
  if constexpr (requires { typename E::QozKey; }) {
    writeWire(out, static_cast<E const&>(e).qozMapKey());
  } else {
    out << static_cast<Qoz::String8 const&>(e.name());
  }
}

template <class R>
SaReactorLink& reactorLinkOf(Qoz::Entity::NotifieeConst& reactor) {
  return static_cast<R&>(reactor);
}

template <class E, class Sa>
constexpr SaInfo saInfo(char const* qualifiedName, std::span<SaAttr const> attrs,
                        Qoz::AttributeId firstOwnId = Qoz::firstEntityAttrId,
                        bool lastCollectionResumes = false) {
  uint32_t scalars = 0, synced = 0, whole = 0;
  uint32_t lowest = attrs.empty() ? 0 : static_cast<uint32_t>(attrs[0].id), highest = lowest;
  size_t ctorArgsEnd = 0;
  bool ctorArgsFixed = true;
  uint32_t ctorArgBytes = 0;
  for (SaAttr const& a : attrs) {
    if (a.ctorArg) {
      ctorArgsEnd = static_cast<size_t>(&a - attrs.data()) + 1;
      ctorArgsFixed = ctorArgsFixed && a.putBytes != 0;  // a row with a put has its bytes
      ctorArgBytes += a.putBytes;
    }
    if (a.kind == SaKind::scalar || a.kind == SaKind::child) {
      scalars |= a.bit;  // a constructor argument's too: a deferred change of it is dirty
      if (!a.ctorArg) whole |= a.bit;
    } else {
      synced |= a.bit;
    }
    lowest = std::min(lowest, static_cast<uint32_t>(a.id));
    highest = std::max(highest, static_cast<uint32_t>(a.id));
  }
  return {qualifiedName,
          attrs,
          &E::_fwkType,
          &entityOf<E>,
          &newAdapter<E, Sa>,
          scalars,
          synced,
          &writeIdentity<E>,
          firstOwnId,
          lastCollectionResumes,
          whole,
          lowest,
          highest,
          ctorArgsEnd,
          ctorArgsFixed,
          ctorArgBytes,
          &reactorLinkOf<typename Sa::QozNboAttrLogSaAdapter_>};
}

// ---- The attachment family of an entity type with table `info` (qoz/entity.h).
Qoz::ValidPtr<Qoz::Entity::QozNboAttrLogSa> saAttach(Qoz::Entity& e, SaInfo const& info,
                                                     SaBitSet bits, unsigned n, OutPtr const& out,
                                                     Qoz::PtrInterface* channel);
Qoz::Ptr<Qoz::Entity::QozNboAttrLogSa> saFind(Qoz::Entity const& e,
                                              Qoz::Ptr<Qoz::NboAttrLog::Out const> const& out);
Qoz::Ptr<Qoz::Entity::QozNboAttrLogSa> saDel(Qoz::Entity& e,
                                             Qoz::Ptr<Qoz::NboAttrLog::Out const> const& out);
Qoz::Ptr<Qoz::Entity::QozNboAttrLogSa> saForMsgChannel(
    Qoz::Entity const& e, Qoz::Ptr<Qoz::Entity::QozNboAttrLogSa> const& given);
// QozType::childAttrLogIs of `type`, the descriptor of the entity type with table `info`:
// when `attr` names one of its child collections, the adapter on `out` of the child's parent
// announces the child (as synced, with the parent's bits but 0x400) and its adapter is the
// result; null when the child has no parent of this type or the parent no adapter on `out`.
// A child of another type raises Qoz::TypeException; any other attribute goes to the base.
Qoz::Ptr<Qoz::Entity::QozNboAttrLogSa> childAttrLogIs(SaInfo const& info, Qoz::QozType const& type,
                                                      Qoz::Ptr<Qoz::QozAttr const> const& attr,
                                                      Qoz::Ptr<Qoz::PtrInterface> const& child,
                                                      OutPtr const& out);

}  // namespace dcbstate::internal
