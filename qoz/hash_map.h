// Hashed maps whose members are counted framework objects.
//
// Bucket rule: the member hash is the bit reversal of its key's hash; a map has a power of
// two of buckets and a key lives in the bucket given by the top log2(buckets) bits of its
// member hash (bucket 0 while there is one bucket).
//
// Inside a bucket the chain is kept sorted by (member hash, key). Because buckets take the
// top bits, iteration in bucket order is then one total order over (member hash, key) that
// no growth of the map changes. An iterator uses that: while the map is unchanged it steps
// along the chain; once the map changed it finds its place again as the first member
// ordered after the one it stood on, whether or not that member is still there.
//
// Growth: the bucket array starts at the size given to the constructor (rounded up to a
// power of two) on the first insertion, and doubles when the map holds more than two
// members per bucket. Doubling splits every sorted chain in two, so it moves no member
// across others.
//
// Members are linked through a counted chain link that the member class owns; the bucket
// array holds one counted reference to each chain's first member, so the map keeps every
// member alive.
//
// One member per key: inserting a member whose key is present replaces the present member,
// which leaves the map (its chain link cleared, its mark too) and passes to the caller.
//
// A member's marked-for-deletion bit may serve as a mark while it is a member (a sweep
// marks the members it is to remove, runtime/inbound.h); a member is never dying, and a
// marked object is never freed by its references, so the bit is cleared when a member
// leaves the map.
#pragma once

#include <cstdint>

#include "qoz/map_cursor.h"
#include "qoz/ptr.h"
#include "qoz/string.h"

namespace Qoz {

// Key hashes before bit reversal. Key types of other namespaces add overloads found by ADL.
inline uint32_t qozKeyHash(unsigned char k) noexcept { return k; }
inline uint32_t qozKeyHash(String8 const& k) noexcept { return k.hash(); }

// The operations a map needs of its member type, one shared object per member type.
class HashMapVTableGeneric {
 public:
  virtual uint32_t hash(PtrInterface const* member) const = 0;
  // Orders members of equal hash.
  virtual bool keyLessThan(PtrInterface const* a, PtrInterface const* b) const = 0;
  virtual PtrInterface* next(PtrInterface const* member) const = 0;
  // Replaces the member's counted chain link (dropping the old one).
  virtual void setNext(PtrInterface* member, PtrInterface* next) const = 0;
  // Asks the cache for what the member's key points to (a name's block), which releasing
  // the member reads: a walk that lets members go fetches it a few members ahead.
  virtual void prefetchKey(PtrInterface const*) const noexcept {}

 protected:
  ~HashMapVTableGeneric() = default;
};

class HashMapGeneric {
 public:
  HashMapGeneric(uint32_t initialBuckets, HashMapVTableGeneric const* ops) noexcept;
  ~HashMapGeneric();
  HashMapGeneric(HashMapGeneric const&) = delete;
  HashMapGeneric& operator=(HashMapGeneric const&) = delete;

  uint32_t members() const noexcept { return members_; }
  // Changes with every insertion and removal. The word stays at one address for the map's
  // life, so that a walk may keep its address and read it without a call.
  uint32_t version() const noexcept { return version_; }
  uint32_t const& versionWord() const noexcept { return version_; }
  uint32_t buckets() const noexcept { return buckets_ ? 1u << log2Buckets_ : 0; }

  PtrInterface* bucketHeadFor(uint32_t memberHash) const noexcept {
    if (!buckets_) return nullptr;
    return buckets_[log2Buckets_ ? memberHash >> (32 - log2Buckets_) : 0];
  }

  // Inserts a member that is not in the map, taking a counted reference to it. A member of
  // an equal key leaves the map in its favour; the map's reference to it is the result.
  Ptr<PtrInterface> newMemberG(PtrInterface* member);
  // Removes a member of this map; the map's reference passes to the result.
  Ptr<PtrInterface> deleteMember(PtrInterface* member) noexcept;
  // Drops every member; the bucket array stays for reuse.
  void emptyAllBuckets() noexcept;

  PtrInterface* firstG() const noexcept;
  // The member after one that is in the map.
  PtrInterface* nextG(PtrInterface const* member) const noexcept;
  // The same for a cursor (qoz/map_cursor.h): the member's bucket is `bucket`, or
  // kNoPlace when not known; the step gives the next member's.
  MapStep nextG(PtrInterface const* member, uint32_t bucket) const noexcept {
    if (PtrInterface* next = ops_->next(member)) return {next, bucket};
    return firstAfterBucket(bucket != kNoPlace ? bucket : bucketOf(ops_->hash(member)));
  }
  // The first member of the buckets after `bucket`, with its bucket: where a walk goes on
  // at the end of a chain.
  MapStep firstAfterBucket(uint32_t bucket) const noexcept {
    for (uint32_t b = bucket + 1, n = buckets(); b < n; ++b) {
      if (buckets_[b]) return {buckets_[b], b};
    }
    return {nullptr, kNoPlace};
  }
  uint32_t bucketOf(uint32_t memberHash) const noexcept {
    return log2Buckets_ ? memberHash >> (32 - log2Buckets_) : 0;
  }
  // The first member ordered after `position`, which need not be in the map.
  PtrInterface* firstAfterMemberG(PtrInterface const* position) const noexcept;
  // The first member ordered at or after (memberHash, key), where `key` need not be in the
  // map: keyBefore(m, key) says whether member m's key orders before it.
  PtrInterface* firstAtOrAfterG(uint32_t memberHash,
                                bool (*keyBefore)(PtrInterface const*, void const*),
                                void const* key) const noexcept;

 private:
  bool before(PtrInterface const* a, uint32_t ha, PtrInterface const* b,
              uint32_t hb) const noexcept {
    return ha < hb || (ha == hb && ops_->keyLessThan(a, b));
  }
  PtrInterface* firstFromBucket(uint32_t bucket) const noexcept;
  void grow();

  HashMapVTableGeneric const* ops_;
  PtrInterface** buckets_ = nullptr;
  uint32_t log2Buckets_;
  uint32_t members_ = 0;
  uint32_t version_ = 0;
};

// The shared key operations of one member type. Member provides `qozMapKey()` (its key)
// and a public counted chain link `qozChainNext_`.
template <class Member, class Key>
class HashMapVTable final : public HashMapVTableGeneric {
 public:
  // Made on first use and kept for the life of the process.
  static HashMapVTable const* instance() noexcept {
    static HashMapVTable const table;
    return &table;
  }
  static uint32_t memberHash(Key const& key) noexcept { return bitReverse(qozKeyHash(key)); }

  uint32_t hash(PtrInterface const* m) const override { return memberHash(cast(m)->qozMapKey()); }
  bool keyLessThan(PtrInterface const* a, PtrInterface const* b) const override {
    return cast(a)->qozMapKey() < cast(b)->qozMapKey();
  }
  PtrInterface* next(PtrInterface const* m) const override { return cast(m)->qozChainNext_.ptr(); }
  void setNext(PtrInterface* m, PtrInterface* next) const override {
    static_cast<Member*>(m)->qozChainNext_ = static_cast<Member*>(next);
  }
  void prefetchKey(PtrInterface const* m) const noexcept override {
    if constexpr (std::is_base_of_v<String8, Key>) __builtin_prefetch(cast(m)->qozMapKey().data());
  }

 private:
  static Member const* cast(PtrInterface const* m) noexcept {
    return static_cast<Member const*>(m);
  }
};

// The counted chain link of a member of a hashed map, for member classes that take it as
// a base.
template <class Self>
struct HashMapLink {
  Ptr<Self> qozChainNext_;
};

// A typed map from Key to members of type Member (which carry a Value).
template <class Member, class Key, class Value>
class HashMap {
  using Ops = HashMapVTable<Member, Key>;

 public:
  using Iterator = MapIterator<Member, HashMapGeneric, false>;
  using IteratorConst = MapIterator<Member, HashMapGeneric, true>;
  using MemberType = Member;
  using KeyType = Key;
  using ValueType = Value;

  explicit HashMap(uint32_t initialBuckets) noexcept : generic_(initialBuckets, Ops::instance()) {}

  Member* find(Key const& key) const noexcept {
    uint32_t h = Ops::memberHash(key);
    for (auto* m = static_cast<Member*>(generic_.bucketHeadFor(h)); m; m = m->qozChainNext_.ptr()) {
      if (m->qozMapKey() == key) return m;
    }
    return nullptr;
  }
  // Inserts `m`, not a member yet; the member it replaces under its key, or null.
  Ptr<Member> insert(Member* m) {
    return Ptr<Member>(static_cast<Member*>(generic_.newMemberG(m).release()), adopt);
  }
  Ptr<Member> remove(Member* m) noexcept {
    return Ptr<Member>(static_cast<Member*>(generic_.deleteMember(m).release()), adopt);
  }
  void clear() noexcept { generic_.emptyAllBuckets(); }

  uint32_t members() const noexcept { return generic_.members(); }
  uint32_t version() const noexcept { return generic_.version(); }
  uint32_t const& versionWord() const noexcept { return generic_.versionWord(); }
  Member* first() const noexcept { return static_cast<Member*>(generic_.firstG()); }
  // The member after `m`, one of this map's, for a cursor (qoz/map_cursor.h): along its
  // chain, else the first of the next buckets. `bucket` is m's bucket, or kNoPlace when
  // not known (then found from the hash m's key holds); the step gives the next member's.
  MapStep nextOf(Member const* m, uint32_t bucket) const noexcept {
    if (Member* n = m->qozChainNext_.ptr()) return {n, bucket};
    if (bucket == kNoPlace) bucket = generic_.bucketOf(Ops::memberHash(m->qozMapKey()));
    return generic_.firstAfterBucket(bucket);
  }
  // The member of `key`, or the first one ordered after it when the map has none: where a
  // walk stopped at `key` goes on.
  Member* firstAtOrAfter(Key const& key) const noexcept {
    return static_cast<Member*>(generic_.firstAtOrAfterG(Ops::memberHash(key), &keyBefore, &key));
  }
  Iterator begin() noexcept { return Iterator(generic_, first()); }
  IteratorConst begin() const noexcept { return IteratorConst(generic_, first()); }
  // An iterator at `m`, which must be a member of this map.
  Iterator at(Member* m) noexcept { return Iterator(generic_, m); }
  Iterator startAt(Key const& key) noexcept { return Iterator(generic_, firstAtOrAfter(key)); }
  IteratorConst startAt(Key const& key) const noexcept {
    return IteratorConst(generic_, firstAtOrAfter(key));
  }
  HashMapGeneric& generic() noexcept { return generic_; }
  HashMapGeneric const& generic() const noexcept { return generic_; }

 private:
  static bool keyBefore(PtrInterface const* m, void const* key) noexcept {
    return static_cast<Member const*>(m)->qozMapKey() < *static_cast<Key const*>(key);
  }

  HashMapGeneric generic_;
};

}  // namespace Qoz
