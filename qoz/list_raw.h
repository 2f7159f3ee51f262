// The intrusive reactor list of an entity and the snapshot a notification pass walks.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "qoz/ptr.h"

namespace Qoz {

// A link's target when it is a member of its list. A list's last member links to null, or,
// when the list has a parked chain (below), to the chain's first element with the top bit
// of the pointer set: no user-space address of a 64-bit process has it, so "a member
// follows" is one signed test of the link, as cheap as the test for null that it replaces.
static_assert(sizeof(void*) == 8, "the parked tag needs a 64-bit address space");
#if defined(__has_feature)
#if __has_feature(hwaddress_sanitizer)
#error "the parked tag needs the pointer's top bit, which a tagging sanitizer uses"
#endif
#endif
template <class T>
inline bool isListMember(T* link) noexcept {
  return reinterpret_cast<intptr_t>(link) > 0;
}

// A singly linked list through T's `qozLink_`. The list owns no reference to its elements:
// each element unlinks itself before it dies. Read a member's successor with T's
// `qozListNext()`, which answers null at the last member; `qozLink_` itself is for this
// file and the list's owner only.
//
// It holds its head and its modification count only, since every entity holds one:
// pushBack and tail() walk to the end as remove() walks to its element (reactor lists are
// short, and a reactor attached is detached again, so the walk changes no lifetime's order
// of cost), and the element count is kept in the head element's `qozListCount_` (what that
// field holds in any other element means nothing).
//
// Parked elements: the owner may chain elements that are not members after the last one
// (parkedPush), where no walk, count, tail or modification count sees them: the last
// member's link (the head, while there is no member) holds the first parked element and
// each parked element's link the next one, all tagged (isListMember), so that a parked
// element has no member after it either. An entity parks
// its idle weak reactors there, so that it knows them without a word of its own.
template <class T>
class ListRaw {
 public:
  T* head() const noexcept { return isListMember(head_) ? head_ : nullptr; }
  // The head as stored, for a walk that tests it with isListMember as it tests each link.
  T* headLink() const noexcept { return head_; }
  T* tail() const noexcept {
    T* last = head();
    while (last && isListMember(last->qozLink_)) last = last->qozLink_;
    return last;
  }
  uint32_t count() const noexcept {
    T* const h = head();
    return h ? h->qozListCount_ : 0;
  }
  uint32_t modifications() const noexcept { return modifications_; }
  bool empty() const noexcept { return head() == nullptr; }

  void pushFront(T* e) noexcept {
    beforeChange();
    e->qozListCount_ = count() + 1;
    e->qozLink_ = head_;  // the next member, or the parked chain
    head_ = e;
    ++modifications_;
  }
  void pushBack(T* e) noexcept {
    beforeChange();
    if (T* const h = head()) {
      ++h->qozListCount_;
    } else {
      e->qozListCount_ = 1;
    }
    T** const at = parkedLink();  // the last member's link, or the head
    e->qozLink_ = *at;
    *at = e;
    ++modifications_;
  }
  // Unlinks e if it is a member; e's own link is left as it was.
  bool remove(T* e) noexcept {
    beforeChange();
    T* prev = nullptr;
    for (T* x = head(); x; prev = x, x = memberAfter(x)) {
      if (x != e) continue;
      uint32_t const rest = head_->qozListCount_ - 1;
      (prev ? prev->qozLink_ : head_) = x->qozLink_;
      if (T* const h = head()) h->qozListCount_ = rest;
      ++modifications_;
      return true;
    }
    return false;
  }
  // Forgets every member, clearing each link; calls nothing. The parked chain stays.
  template <class Fn>
  void drop(Fn&& onEach) noexcept {
    if (!head()) return;
    beforeChange();
    T* x = head_;
    while (isListMember(x)) {
      T* next = x->qozLink_;
      x->qozLink_ = nullptr;
      onEach(x);
      x = next;
    }
    head_ = x;
    ++modifications_;
  }

  // Parks e, which is neither a member nor parked, first in the parked chain.
  void parkedPush(T* e) noexcept {
    T** const at = parkedLink();
    e->qozLink_ = *at;
    *at = tagged(e);
  }
  // Takes e out of the parked chain if it is there, clearing its link.
  bool parkedRemove(T* e) noexcept {
    for (T** at = parkedLink(); *at; at = &untagged(*at)->qozLink_) {
      if (untagged(*at) != e) continue;
      *at = e->qozLink_;
      e->qozLink_ = nullptr;
      return true;
    }
    return false;
  }
  // Empties the parked chain, clearing each link, and gives onEach every element.
  template <class Fn>
  void parkedDrop(Fn&& onEach) noexcept {
    T** const at = parkedLink();
    T* x = untagged(*at);
    *at = nullptr;
    while (x) {
      T* next = untagged(x->qozLink_);
      x->qozLink_ = nullptr;
      onEach(x);
      x = next;
    }
  }

 private:
  static constexpr uintptr_t kParkedTag = uintptr_t{1} << (sizeof(uintptr_t) * 8 - 1);
  static T* tagged(T* e) noexcept {
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(e) | kParkedTag);
  }
  static T* untagged(T* link) noexcept {
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(link) & ~kParkedTag);
  }
  static T* memberAfter(T* x) noexcept { return isListMember(x->qozLink_) ? x->qozLink_ : nullptr; }
  // The link that holds the parked chain: the last member's, or the head.
  T** parkedLink() noexcept {
    T** at = &head_;
    while (isListMember(*at)) at = &(*at)->qozLink_;
    return at;
  }

  // An open in-place walk of any list copies its list before any list changes.
  static void beforeChange() noexcept {
    if (internal::UncopiedWalk::any()) [[unlikely]]
      internal::UncopiedWalk::copyAll();
  }

  // The head first, so that a member declared after a [[no_unique_address]] list sits in its
  // last four bytes.
  T* head_ = nullptr;
  uint32_t modifications_ = 0;
};

// A counted copy of a reactor list, taken before a notification pass so that reactors may
// link, unlink and release one another while it runs. Lists of up to kInline reactors are
// copied without touching the heap.
template <class T>
class SnapshotIterator {
 public:
  static constexpr uint32_t kInline = 8;

  explicit SnapshotIterator(ListRaw<T> const& list) : size_(list.count()) {
    entries_ = size_ <= kInline ? inline_ : (heap_ = std::make_unique<T*[]>(size_)).get();
    uint32_t i = 0;
    for (T* x = list.head(); x && i < size_; x = x->qozListNext()) {
      x->newRef();
      entries_[i++] = x;
    }
    size_ = i;
  }
  ~SnapshotIterator() {
    // A pass that ends early still holds the reactor it stopped at.
    if (current_) std::exchange(current_, nullptr)->deleteRef();
    while (index_ < size_) entries_[index_++]->deleteRef();
  }
  SnapshotIterator(SnapshotIterator const&) = delete;
  SnapshotIterator& operator=(SnapshotIterator const&) = delete;

  // The next reactor to call, or null at the end. Drops the snapshot's reference to the
  // previous one, and skips (dropping it) every entry that only the snapshot still holds.
  T* next() noexcept {
    if (T* done = current_) {
      current_ = nullptr;
      done->deleteRef();
    }
    while (index_ < size_) [[likely]] {
        T* x = entries_[index_++];
        if (x->references() != 1) [[likely]] {
          current_ = x;
          return x;
        }
        x->deleteRef();
      }
    return nullptr;
  }

 private:
  T* inline_[kInline];
  std::unique_ptr<T*[]> heap_;
  T** entries_;
  uint32_t size_;
  uint32_t index_ = 0;
  T* current_ = nullptr;
};

// The same walk as SnapshotIterator's, in the same order and with the same answers, that
// reads the live list in place and counts nothing for as long as nothing could tell: before
// any reactor list changes or any last reference goes on this thread, it takes the counted
// copy of what it has yet to call (the reactor it is at included), and goes on from there
// as SnapshotIterator would. Only for a list that fits(): of at most kInline reactors, in a
// process counting references plainly (atomic counting means another thread may release a
// reactor ahead, which no hook here would see).
template <class T>
class InPlaceWalk final : private internal::UncopiedWalk {
 public:
  static constexpr uint32_t kInline = 8;
  static bool fits(ListRaw<T> const& list) noexcept {
    return list.count() <= kInline && !VFPtrInterface::threadSafePointers();
  }

  explicit InPlaceWalk(ListRaw<T> const& list) noexcept : from_(list.headLink()) {}
  ~InPlaceWalk() {
    close();
    if (copied_) [[unlikely]]
      releaseCopy();
  }

  // The next reactor to call after `done` (the one it answered last, null at first). The
  // common step (not copied, a next reactor, one someone holds) is three tests and a store.
  T* next(T* done) noexcept {
    if (copied_) [[unlikely]]
      return copiedNext();
    T* const x = done ? done->qozLink_ : from_;
    // The member test apart and first, so that a loop over the answers keeps it at its foot
    // (one test and branch a reactor) as it would a test for null.
    if (isListMember(x)) [[likely]] {
      if (x->references() != 0) [[likely]] {
        at_ = x;
        return x;
      }
      at_ = nullptr;
      from_ = x;
      return skipUncounted();
    }
    at_ = nullptr;
    from_ = x;
    return nullptr;
  }

 private:
  // A reactor of no reference, which only a copy would hold: the copy skips it and lets it go.
  [[gnu::noinline]] T* skipUncounted() noexcept {
    copyAll();
    return copiedNext();
  }
  void copy() noexcept override {
    current_ = nullptr;
    size_ = index_ = 0;
    T* x = from_;
    if (T* called = at_) {
      called->newRef();
      current_ = called;
      x = called->qozLink_;
    }
    for (; isListMember(x) && size_ < kInline; x = x->qozLink_) {
      x->newRef();
      entries_[size_++] = x;
    }
  }
  void releaseCopy() noexcept {
    if (current_) std::exchange(current_, nullptr)->deleteRef();
    while (index_ < size_) entries_[index_++]->deleteRef();
  }
  // SnapshotIterator::next over the copy.
  T* copiedNext() noexcept {
    if (T* done = current_) {
      current_ = nullptr;
      done->deleteRef();
    }
    while (index_ < size_) {
      T* x = entries_[index_++];
      if (x->references() != 1) {
        current_ = x;
        return x;
      }
      x->deleteRef();
    }
    return nullptr;
  }

  // While not copied: the reactor handed out last, until the walk moves on (null before the
  // first and after the last), and where a copy starts when none is handed out (the head
  // before the first reactor, a link past the last member at the end). Set by copy(): the rest.
  T* at_ = nullptr;
  T* from_;
  T* current_;
  uint32_t size_;
  uint32_t index_;
  T* entries_[kInline];
};

}  // namespace Qoz
