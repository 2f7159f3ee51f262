// One walking interface over the collections of every kind, hashed (qoz/hash_map.h) and
// ordered (qoz/rb_tree_map.h), for the generic code that reaches a collection through a
// table row: the reflection iterators, the flows' full passes with their bookmarks, the
// dirty-key replays, the sweeps and the remount.
//
// A MapWalk is a map seen through its kind's constant operations: member count, version,
// first member, next member, first member after a position that may have left the map
// (where a walk goes on once the map changed under it), and first member at or after a
// key that may be absent (where a bookmark resumes). Each map's order is its own total
// order: bucket order, (member hash, key), for a hashed map; key order for an ordered one.
// A Walker is the framework's map cursor (qoz/map_cursor.h) over a MapWalk: it holds its
// member counted and finds its place again after any change of the map.
//
// Sets of keys kept beside a collection (a flow's dirty keys, an adapter's child ids) are
// maps of the collection's own kind over the same key (KeySetOf), so that they walk in the
// collection's order: a dirty-key replay visits keys in the order a full pass would.
#pragma once

#include <cstdint>

#include "qoz/hash_map.h"
#include "qoz/map_cursor.h"
#include "qoz/rb_tree_map.h"

namespace dcbstate::internal {

// The walking operations of one map type; `map` is that map, `key` its key type. The
// version is read straight from the map's word (MapWalk), as a walk reads it every step.
struct MapWalkOps {
  uint32_t (*members)(void const* map) noexcept;
  Qoz::PtrInterface* (*first)(void const* map) noexcept;
  // `place` as a map cursor keeps it for `member` (qoz/map_cursor.h).
  Qoz::MapStep (*next)(void const* map, Qoz::PtrInterface const* member, uint32_t place) noexcept;
  Qoz::PtrInterface* (*firstAfter)(void const* map, Qoz::PtrInterface const* position) noexcept;
  Qoz::PtrInterface* (*firstAtOrAfter)(void const* map, void const* key) noexcept;
};

// Made once per map type from the typed map's own calls, the same for both kinds.
template <class Map>
struct MapWalkOpsOf {
  static Map const& self(void const* m) noexcept { return *static_cast<Map const*>(m); }
  static uint32_t members(void const* m) noexcept { return self(m).members(); }
  static Qoz::PtrInterface* first(void const* m) noexcept { return self(m).first(); }
  static Qoz::MapStep next(void const* m, Qoz::PtrInterface const* member,
                           uint32_t place) noexcept {
    return self(m).nextOf(static_cast<typename Map::MemberType const*>(member), place);
  }
  static Qoz::PtrInterface* firstAfter(void const* m, Qoz::PtrInterface const* at) noexcept {
    return self(m).generic().firstAfterMemberG(at);
  }
  static Qoz::PtrInterface* firstAtOrAfter(void const* m, void const* key) noexcept {
    return self(m).firstAtOrAfter(*static_cast<typename Map::KeyType const*>(key));
  }
  static constexpr MapWalkOps ops{&members, &first, &next, &firstAfter, &firstAtOrAfter};
};

// A map as a walk sees it; cheap to copy, valid while the map lives.
class MapWalk {
 public:
  MapWalk() = default;
  template <class Map>
  explicit MapWalk(Map const& map) noexcept
      : ops_(&MapWalkOpsOf<Map>::ops), map_(&map), version_(&map.versionWord()) {}

  uint32_t members() const noexcept { return ops_->members(map_); }
  uint32_t version() const noexcept { return *version_; }
  Qoz::PtrInterface* firstG() const noexcept { return ops_->first(map_); }
  Qoz::PtrInterface* nextG(Qoz::PtrInterface const* member) const noexcept {
    return ops_->next(map_, member, Qoz::kNoPlace).member;
  }
  Qoz::MapStep nextG(Qoz::PtrInterface const* member, uint32_t place) const noexcept {
    return ops_->next(map_, member, place);
  }
  Qoz::PtrInterface* firstAfterMemberG(Qoz::PtrInterface const* position) const noexcept {
    return ops_->firstAfter(map_, position);
  }
  Qoz::PtrInterface* firstAtOrAfter(void const* key) const noexcept {
    return ops_->firstAtOrAfter(map_, key);
  }

 private:
  MapWalkOps const* ops_ = nullptr;
  void const* map_ = nullptr;
  uint32_t const* version_ = nullptr;  // the map's version word
};

class Walker : public Qoz::MapCursor<MapWalk> {
 public:
  Walker() = default;
  Walker(MapWalk map, Qoz::PtrInterface* at) noexcept : MapCursor(map, at) {}
  // A walk from the first member.
  static Walker fromFirst(MapWalk map) noexcept { return Walker(map, map.firstG()); }
  // A walk resumed at a key kept as a bookmark: at its member, or where it would be.
  static Walker fromKey(MapWalk map, void const* key) noexcept {
    return Walker(map, map.firstAtOrAfter(key));
  }
};

// The kind of a collection's map: a set over the same key, of the same kind, with members
// of class Cell (deriving from Link<Cell>), keeping the collection's order. Found by the
// map's base, so that a class deriving from a framework map is of its kind.
template <class K>
struct HashedKind {
  template <class Self>
  using Link = Qoz::HashMapLink<Self>;
  template <class Cell>
  struct KeySet : Qoz::HashMap<Cell, K, bool> {
    KeySet() noexcept : Qoz::HashMap<Cell, K, bool>(4) {}
  };
};

template <class K>
struct OrderedKind {
  template <class Self>
  using Link = Qoz::RbTreeMapLink<Self>;
  template <class Cell>
  using KeySet = Qoz::RbTreeMap<Cell, K, bool>;
};

template <class M, class K, class V>
HashedKind<K> mapKindOf(Qoz::HashMap<M, K, V> const*);
template <class M, class K, class V>
OrderedKind<K> mapKindOf(Qoz::RbTreeMap<M, K, V> const*);

template <class Map>
using MapKindOf = decltype(mapKindOf(static_cast<Map const*>(nullptr)));
template <class Map, class Cell>
using KeySetOf = typename MapKindOf<Map>::template KeySet<Cell>;
template <class Map, class Self>
using MapLinkOf = typename MapKindOf<Map>::template Link<Self>;

}  // namespace dcbstate::internal
