// The position of a walk over a map that finds its place again when the map changed under
// it, written once for the hashed and the ordered maps (qoz/hash_map.h, qoz/rb_tree_map.h)
// and for any other view of them that offers the same four calls.
//
// A map form Map offers, on members counted by the map:
//   uint32_t version()                          changes with every insertion, replacement
//                                               and removal
//   PtrInterface* firstG()                      the first member in the map's order
//   PtrInterface* nextG(member)                 the member after one of its members
//   PtrInterface* firstAfterMemberG(position)   the first member ordered after `position`,
//                                               which need not be a member any more
// The cursor holds its member counted and the version it last saw: while the version is
// unchanged it steps by nextG, afterwards by firstAfterMemberG, so removing the member it
// stands on (or the whole map changing around it) is safe. It stays put at the end.
//
// A form may also offer `MapStep nextG(member, place)`, with `place` a word the cursor
// keeps for it beside its member: kNoPlace, or the place the form gave with that member
// when it stepped onto it at the cursor's version (a hashed map gives the member's bucket,
// so that it need not hash the member again at the end of its chain). The cursor forgets
// the place whenever the version moves.
//
// The cursor holds its map by handle: a pointer to a map, or a small view class that is
// itself the map form (runtime/walk.h) and is kept by value.
#pragma once

#include <cstdint>
#include <type_traits>

#include "qoz/ptr.h"

namespace Qoz {

// The place of a member that a cursor has none for (nextG(member, place) above).
inline constexpr uint32_t kNoPlace = ~0u;

// A step of a cursor: the member it lands on and the member's place.
struct MapStep {
  PtrInterface* member;
  uint32_t place;
};

template <class Handle>
class MapCursor {
 public:
  MapCursor() = default;
  MapCursor(Handle map, PtrInterface* at) noexcept
      : map_(map), at_(at), version_(form().version()) {}

  PtrInterface* at() const noexcept { return at_.ptr(); }
  Handle const& map() const noexcept { return map_; }
  // Moves to the next member; stays put at the end (on no member).
  void next() noexcept {
    if (!at_) return;
    auto const& m = form();
    uint32_t const now = m.version();
    MapStep const n = aheadKnown_ && now == version_ ? MapStep{ahead_, aheadPlace_} : step(now);
    aheadKnown_ = false;
    at_ = n.member;
    place_ = n.place;
    version_ = now;
  }
  // The member next() would move to now (null at the end), found once: while the map keeps
  // the version it had here, next() moves there without looking again, so that a walk that
  // fetches the next member ahead of time pays for finding it once.
  PtrInterface* ahead() noexcept {
    if (!at_) return nullptr;
    uint32_t const now = form().version();
    if (!aheadKnown_ || now != version_) {
      MapStep const n = step(now);
      if (now != version_) place_ = kNoPlace;  // a place holds at one version only
      ahead_ = n.member;
      aheadPlace_ = n.place;
      version_ = now;
      aheadKnown_ = true;
    }
    return ahead_;
  }

 private:
  decltype(auto) form() const noexcept {
    if constexpr (std::is_pointer_v<Handle>) {
      return *map_;
    } else {
      return (map_);
    }
  }

  // The member after at_ at version `now`: by nextG while the map is as version_ saw it.
  MapStep step(uint32_t now) const noexcept {
    auto const& m = form();
    if (now != version_) return {m.firstAfterMemberG(at_.ptr()), kNoPlace};
    if constexpr (requires { m.nextG(at_.ptr(), place_); }) {
      return m.nextG(at_.ptr(), place_);
    } else {
      return {m.nextG(at_.ptr()), kNoPlace};
    }
  }

  Handle map_{};
  Ptr<PtrInterface> at_;
  uint32_t version_ = 0;
  uint32_t place_ = kNoPlace;  // at_'s at version_
  // ahead_ (with its place) is the member after at_ at version_ (raw: the map holds it
  // while the version stays), valid while aheadKnown_.
  bool aheadKnown_ = false;
  uint32_t aheadPlace_ = kNoPlace;
  PtrInterface* ahead_ = nullptr;
};

// The typed iterator of a map of members of type Member, over its generic form Generic.
template <class Member, class Generic, bool kConst>
class MapIterator {
  using MemberPtr = std::conditional_t<kConst, Member const*, Member*>;

 public:
  MapIterator() = default;
  MapIterator(Generic const& map, Member* at) noexcept : cursor_(&map, at) {}

  MemberPtr ptr() const noexcept { return static_cast<Member*>(cursor_.at()); }
  MemberPtr operator->() const noexcept { return ptr(); }
  explicit operator bool() const noexcept { return cursor_.at() != nullptr; }

  MapIterator& operator++() noexcept {
    cursor_.next();
    return *this;
  }

 private:
  MapCursor<Generic const*> cursor_;
};

}  // namespace Qoz
