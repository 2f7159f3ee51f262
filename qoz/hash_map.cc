#include "qoz/hash_map.h"

#include <bit>
#include <cstdlib>
#include <new>

namespace Qoz {

HashMapGeneric::HashMapGeneric(uint32_t initialBuckets, HashMapVTableGeneric const* ops) noexcept
    : ops_(ops), log2Buckets_(initialBuckets <= 1 ? 0 : std::bit_width(initialBuckets - 1)) {}

HashMapGeneric::~HashMapGeneric() {
  emptyAllBuckets();
  std::free(buckets_);
}

Ptr<PtrInterface> HashMapGeneric::newMemberG(PtrInterface* member) {
  if (!buckets_) {
    buckets_ =
        static_cast<PtrInterface**>(std::calloc(std::size_t{1} << log2Buckets_, sizeof(void*)));
    if (!buckets_) throw std::bad_alloc();
  } else if (members_ >= 2 * buckets() && log2Buckets_ < 30) {
    grow();
  }
  uint32_t h = ops_->hash(member);
  PtrInterface** slot = &buckets_[bucketOf(h)];
  PtrInterface* prev = nullptr;
  for (PtrInterface* m = *slot; m && before(m, ops_->hash(m), member, h); m = ops_->next(m))
    prev = m;
  PtrInterface* successor = prev ? ops_->next(prev) : *slot;
  // The first member not ordered before the new one has its key when neither orders first.
  Ptr<PtrInterface> replaced;
  if (successor && ops_->hash(successor) == h && !before(member, h, successor, h)) {
    if (successor == member) return nullptr;
    replaced = successor;
    successor = ops_->next(successor);
  }
  // The new member takes over the link that pointed at its successor.
  ops_->setNext(member, successor);  // counts the successor once more
  if (prev) {
    ops_->setNext(prev, member);  // counts the member, drops the old link
  } else {
    member->newRef();
    if (PtrInterface* old = *slot) old->deleteRef();
    *slot = member;
  }
  if (replaced) {
    replaced->qozMarkedForDeletionIs(false);  // marks end with membership
    ops_->setNext(replaced.ptr(), nullptr);
  } else {
    ++members_;
  }
  ++version_;
  return replaced;
}

Ptr<PtrInterface> HashMapGeneric::deleteMember(PtrInterface* member) noexcept {
  uint32_t h = ops_->hash(member);
  PtrInterface** slot = &buckets_[bucketOf(h)];
  PtrInterface* prev = nullptr;
  for (PtrInterface* m = *slot; m != member; m = ops_->next(m)) prev = m;
  Ptr<PtrInterface> held(member);
  member->qozMarkedForDeletionIs(false);  // see the header: marks end with membership
  PtrInterface* successor = ops_->next(member);
  if (prev) {
    ops_->setNext(prev, successor);  // drops the map's reference to the member
  } else {
    if (successor) successor->newRef();
    *slot = successor;
    member->deleteRef();
  }
  ops_->setNext(member, nullptr);
  --members_;
  ++version_;
  return held;
}

void HashMapGeneric::emptyAllBuckets() noexcept {
  if (!buckets_) return;
  constexpr uint32_t ahead = 4;  // buckets
  for (uint32_t b = 0, n = buckets(); b < n; ++b) {
    if (b + ahead < n) {
      if (PtrInterface const* m = buckets_[b + ahead]) {
        ops_->prefetchKey(m);
        if (PtrInterface const* next = ops_->next(m)) ops_->prefetchKey(next);
      }
    }
    // Unchain front to back so that no release recurses down a long chain.
    while (PtrInterface* m = buckets_[b]) {
      PtrInterface* next = ops_->next(m);
      if (next) next->newRef();
      ops_->setNext(m, nullptr);
      buckets_[b] = next;
      m->qozMarkedForDeletionIs(false);
      m->deleteRef();
    }
  }
  if (members_) ++version_;
  members_ = 0;
}

PtrInterface* HashMapGeneric::firstFromBucket(uint32_t bucket) const noexcept {
  for (uint32_t n = buckets(); bucket < n; ++bucket) {
    if (buckets_[bucket]) return buckets_[bucket];
  }
  return nullptr;
}

PtrInterface* HashMapGeneric::firstG() const noexcept { return firstFromBucket(0); }

PtrInterface* HashMapGeneric::nextG(PtrInterface const* member) const noexcept {
  if (PtrInterface* next = ops_->next(member)) return next;
  return firstFromBucket(bucketOf(ops_->hash(member)) + 1);
}

PtrInterface* HashMapGeneric::firstAfterMemberG(PtrInterface const* position) const noexcept {
  if (!buckets_) return nullptr;
  uint32_t h = ops_->hash(position);
  uint32_t bucket = bucketOf(h);
  for (PtrInterface* m = buckets_[bucket]; m; m = ops_->next(m)) {
    if (m != position && before(position, h, m, ops_->hash(m))) return m;
  }
  return firstFromBucket(bucket + 1);
}

PtrInterface* HashMapGeneric::firstAtOrAfterG(uint32_t h,
                                              bool (*keyBefore)(PtrInterface const*, void const*),
                                              void const* key) const noexcept {
  if (!buckets_) return nullptr;
  uint32_t bucket = bucketOf(h);
  for (PtrInterface* m = buckets_[bucket]; m; m = ops_->next(m)) {
    uint32_t hm = ops_->hash(m);
    if (hm > h || (hm == h && !keyBefore(m, key))) return m;
  }
  return firstFromBucket(bucket + 1);
}

void HashMapGeneric::grow() {
  uint32_t oldCount = buckets();
  auto* grown = static_cast<PtrInterface**>(std::calloc(std::size_t{oldCount} * 2, sizeof(void*)));
  if (!grown) return;  // a full map still works, only with longer chains
  ++log2Buckets_;
  for (uint32_t b = 0; b < oldCount; ++b) {
    // The chain is sorted, so the members of the upper half follow those of the lower.
    PtrInterface* head = buckets_[b];
    PtrInterface* prev = nullptr;
    PtrInterface* m = head;
    while (m && bucketOf(ops_->hash(m)) == 2 * b) {
      prev = m;
      m = ops_->next(m);
    }
    if (prev) {
      grown[2 * b] = head;
      if (m) {
        m->newRef();
        ops_->setNext(prev, nullptr);
      }
    }
    grown[2 * b + 1] = m;
  }
  std::free(buckets_);
  buckets_ = grown;
}

}  // namespace Qoz
