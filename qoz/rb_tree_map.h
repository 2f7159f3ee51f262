// Ordered maps whose members are counted framework objects: red-black trees whose nodes
// are the members themselves.
//
// Links: every member carries an RbTreeLinks (`qozTreeLinks_`): a raw parent link, counted
// links to its two subtrees, and a colour word that only the tree uses. The map holds its
// root counted, so the map keeps every member alive and a member holds its subtrees. Only
// the map writes the links; a member that leaves the map has all of them cleared, so a
// member held elsewhere keeps nothing else alive.
//
// Order: a search compares the key with a member's key by == first (found), then by <
// (go left when less, else right). Keys are unique.
//
// Version and iteration: the version changes with every insertion, replacement and removal
// (it starts at 1); the member count is the number of members. An iterator holds its
// member counted and the version it last saw: while the version is unchanged it moves to
// the in-order successor through the links; once the map changed it searches again from
// the root for the smallest key greater than its member's key, whether or not that member
// is still there. A position kept only as a key (a bookmark) resumes at the first key not
// below it: the member of that key when it is still there, else the next greater one.
//
// Replacement: memberReplace puts a new member in a present one's place (same key), taking
// over its links and colour; the displaced member leaves the map with cleared links.
//
// A member's marked-for-deletion bit may serve as a mark while it is a member (as in the
// hashed map, qoz/hash_map.h); it is cleared when the member leaves the map.
#pragma once

#include <cstdint>
#include <type_traits>

#include "qoz/map_cursor.h"
#include "qoz/ptr.h"

namespace Qoz {

struct RbTreeLinks {
  PtrInterface* parent = nullptr;  // raw: the parent holds this member
  Ptr<PtrInterface> left;
  Ptr<PtrInterface> right;
  uint32_t qozTreeWord = 0;  // the colour; only the tree reads or writes it
};

// The operations a map needs of its member type, one shared object per member type. A key
// is passed by address; comparisons are of a key with a member's key, or of two members.
class RbTreeMapVTableGeneric {
 public:
  virtual RbTreeLinks& links(PtrInterface* member) const = 0;
  virtual bool keyEquals(void const* key, PtrInterface const* member) const = 0;
  virtual bool keyLess(void const* key, PtrInterface const* member) const = 0;
  virtual bool memberEquals(PtrInterface const* a, PtrInterface const* b) const = 0;
  virtual bool memberLess(PtrInterface const* a, PtrInterface const* b) const = 0;

 protected:
  ~RbTreeMapVTableGeneric() = default;
};

class RbTreeMapGeneric {
 public:
  explicit RbTreeMapGeneric(RbTreeMapVTableGeneric const* ops) noexcept : ops_(ops) {}
  ~RbTreeMapGeneric();
  RbTreeMapGeneric(RbTreeMapGeneric const&) = delete;
  RbTreeMapGeneric& operator=(RbTreeMapGeneric const&) = delete;

  uint32_t members() const noexcept { return members_; }
  uint32_t version() const noexcept { return version_; }
  // The version's word, at one address for the map's life (a walk reads it without a call).
  uint32_t const& versionWord() const noexcept { return version_; }

  // Where a search for a key ended: the member of that key, or the last member visited
  // and on which side of it the key belongs (on an empty map: none, and left).
  struct Search {
    PtrInterface* found = nullptr;
    PtrInterface* last = nullptr;
    bool goesLeft = true;
  };
  Search search(void const* key) const noexcept;
  PtrInterface* findG(void const* key) const noexcept { return search(key).found; }

  // Links a member that is not in the map below `last` on the given side, as a search for
  // its key that found nothing gave them, and rebalances. Takes a counted reference.
  void memberNewChild(PtrInterface* last, PtrInterface* member, bool goesLeft) noexcept;
  // Puts `member` (not in the map, of the same key) in the place of `present` (in the map).
  // The map's reference to `present` passes to the result.
  Ptr<PtrInterface> memberReplace(PtrInterface* present, PtrInterface* member) noexcept;
  // Inserts `member`, or replaces the member of the same key; returns the displaced one.
  Ptr<PtrInterface> insertG(PtrInterface* member, void const* key) noexcept;
  // Removes a member of this map; the map's reference passes to the result. A member that
  // has left the map (removed, or displaced by memberReplace, under an iterator) is no
  // member: the result is null and nothing changes.
  Ptr<PtrInterface> memberDelG(PtrInterface* member) noexcept;
  // Drops every member, with no recursion however large the map.
  void emptyAll() noexcept;

  // The member of the smallest key, or none.
  PtrInterface* firstG() const noexcept;
  // The in-order successor of a member of this map, or none.
  PtrInterface* nextG(PtrInterface const* member) const noexcept;
  // The member of the smallest key greater than `key`, or of the key of `position` (which
  // need not be in the map).
  PtrInterface* firstAfterG(void const* key) const noexcept;
  PtrInterface* firstAfterMemberG(PtrInterface const* position) const noexcept;
  // The member of `key`, else of the smallest greater key.
  PtrInterface* firstAtOrAfterG(void const* key) const noexcept;

  // For tests: whether the links, colours, order and count hold every invariant.
  bool valid() const noexcept;

 private:
  RbTreeLinks& L(PtrInterface* m) const noexcept { return ops_->links(m); }
  RbTreeLinks const& L(PtrInterface const* m) const noexcept {
    return ops_->links(const_cast<PtrInterface*>(m));
  }
  bool red(PtrInterface const* m) const noexcept { return m && L(m).qozTreeWord; }
  void colourIs(PtrInterface* m, bool red) noexcept { L(m).qozTreeWord = red; }
  // Sets what points at `old` (its parent's link, or the root) to `now`, and `now`'s
  // parent; the link's reference to `old` is dropped, so the caller holds `old`.
  void transplant(PtrInterface* old, PtrInterface* now) noexcept;
  void rotateLeft(PtrInterface* x) noexcept;
  void rotateRight(PtrInterface* x) noexcept;
  void insertFixup(PtrInterface* z) noexcept;
  void deleteFixup(PtrInterface* x, PtrInterface* xParent) noexcept;
  static void leave(PtrInterface* m, RbTreeLinks& links) noexcept;
  int checkedBlackHeight(PtrInterface const* m, uint32_t& count) const noexcept;

  RbTreeMapVTableGeneric const* ops_;
  Ptr<PtrInterface> root_;
  uint32_t members_ = 0;
  uint32_t version_ = 1;
};

// The shared key operations of one member type. Member provides `qozMapKey()` (its key,
// by value or by reference) and a public `qozTreeLinks_`.
template <class Member, class Key>
class RbTreeMapVTable final : public RbTreeMapVTableGeneric {
 public:
  // Made on first use and kept for the life of the process.
  static RbTreeMapVTable const* instance() noexcept {
    static RbTreeMapVTable const table;
    return &table;
  }

  RbTreeLinks& links(PtrInterface* m) const override {
    return static_cast<Member*>(m)->qozTreeLinks_;
  }
  bool keyEquals(void const* key, PtrInterface const* m) const override {
    return *static_cast<Key const*>(key) == cast(m)->qozMapKey();
  }
  bool keyLess(void const* key, PtrInterface const* m) const override {
    return *static_cast<Key const*>(key) < cast(m)->qozMapKey();
  }
  bool memberEquals(PtrInterface const* a, PtrInterface const* b) const override {
    return cast(a)->qozMapKey() == cast(b)->qozMapKey();
  }
  bool memberLess(PtrInterface const* a, PtrInterface const* b) const override {
    return cast(a)->qozMapKey() < cast(b)->qozMapKey();
  }

 private:
  static Member const* cast(PtrInterface const* m) noexcept {
    return static_cast<Member const*>(m);
  }
};

// The links of a member of an ordered map, for member classes that take them as a base.
template <class Self>
struct RbTreeMapLink {
  RbTreeLinks qozTreeLinks_;
};

// A typed map from Key to members of type Member (which carry a Value).
template <class Member, class Key, class Value>
class RbTreeMap {
  using Ops = RbTreeMapVTable<Member, Key>;

 public:
  using Iterator = MapIterator<Member, RbTreeMapGeneric, false>;
  using IteratorConst = MapIterator<Member, RbTreeMapGeneric, true>;
  using MemberType = Member;
  using KeyType = Key;
  using ValueType = Value;
  using Search = RbTreeMapGeneric::Search;

  RbTreeMap() noexcept : generic_(Ops::instance()) {}

  Member* find(Key const& key) const noexcept { return cast(generic_.findG(&key)); }
  Search search(Key const& key) const noexcept { return generic_.search(&key); }
  // The two halves of an insertion after a search for the member's key.
  void memberNewChild(Search const& s, Member* m) noexcept {
    generic_.memberNewChild(s.last, m, s.goesLeft);
  }
  Ptr<Member> memberReplace(Member* present, Member* m) noexcept {
    return adoptAs(generic_.memberReplace(present, m));
  }
  // Inserts `m`, or puts it in the place of the member of its key; returns the displaced.
  Ptr<Member> insert(Member* m) noexcept {
    Key const& key = m->qozMapKey();  // a copy when the member computes its key
    return adoptAs(generic_.insertG(m, &key));
  }
  Ptr<Member> remove(Member* m) noexcept { return adoptAs(generic_.memberDelG(m)); }
  void clear() noexcept { generic_.emptyAll(); }

  uint32_t members() const noexcept { return generic_.members(); }
  uint32_t version() const noexcept { return generic_.version(); }
  uint32_t const& versionWord() const noexcept { return generic_.versionWord(); }
  Member* first() const noexcept { return cast(generic_.firstG()); }
  // The member after `m`, one of this map's; a tree keeps no place for a cursor.
  MapStep nextOf(Member const* m, uint32_t) const noexcept { return {generic_.nextG(m), kNoPlace}; }
  // The member of `key`, else of the next greater key: where a walk kept as a key goes on.
  Member* firstAtOrAfter(Key const& key) const noexcept {
    return cast(generic_.firstAtOrAfterG(&key));
  }
  // The member of the smallest key greater than `key`.
  Member* firstAfter(Key const& key) const noexcept { return cast(generic_.firstAfterG(&key)); }
  Iterator begin() noexcept { return Iterator(generic_, first()); }
  IteratorConst begin() const noexcept { return IteratorConst(generic_, first()); }
  // An iterator at `m`, which must be a member of this map.
  Iterator at(Member* m) noexcept { return Iterator(generic_, m); }
  Iterator startAt(Key const& key) noexcept { return Iterator(generic_, firstAtOrAfter(key)); }
  IteratorConst startAt(Key const& key) const noexcept {
    return IteratorConst(generic_, firstAtOrAfter(key));
  }
  Iterator startAfter(Key const& key) noexcept { return Iterator(generic_, firstAfter(key)); }
  IteratorConst startAfter(Key const& key) const noexcept {
    return IteratorConst(generic_, firstAfter(key));
  }
  RbTreeMapGeneric& generic() noexcept { return generic_; }
  RbTreeMapGeneric const& generic() const noexcept { return generic_; }

 private:
  static Member* cast(PtrInterface* m) noexcept { return static_cast<Member*>(m); }
  static Ptr<Member> adoptAs(Ptr<PtrInterface> m) noexcept {
    return Ptr<Member>(static_cast<Member*>(m.release()), adopt);
  }

  RbTreeMapGeneric generic_;
};

// The member cell of an ordered collection of plain values; Self is the cell class.
template <class Self, class Key, class Value>
class RbTreeValueCell : public PtrInterface {
 public:
  RbTreeValueCell(Key key, Value value) : key_(std::move(key)), value_(std::move(value)) {}

  Key const& qozMapKey() const noexcept { return key_; }
  Key const& key() const noexcept { return key_; }
  Value const& value() const noexcept { return value_; }
  void valueIs(Value const& v) { value_ = v; }

  RbTreeLinks qozTreeLinks_;

 private:
  Key key_;
  Value value_;
};

// The member cell of an ordered collection of records keyed by one of their fields
// (`KeyOf`, a const member function of Record). The record is the cell's only data: its key
// is read from it. valueIs may overwrite the record in place only with one of the same key,
// since the cell's place in the map follows its key.
template <class Self, class Record, auto KeyOf>
class RbTreeRecordCell : public PtrInterface {
 public:
  explicit RbTreeRecordCell(Record record) : record_(std::move(record)) {}

  auto qozMapKey() const { return (record_.*KeyOf)(); }
  auto key() const { return (record_.*KeyOf)(); }
  Record const& value() const noexcept { return record_; }
  void valueIs(Record const& r) { record_ = r; }

  RbTreeLinks qozTreeLinks_;

 private:
  Record record_;
};

}  // namespace Qoz
