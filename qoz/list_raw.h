// The intrusive reactor list of an entity and the snapshot a notification pass walks.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "qoz/ptr.h"

namespace Qoz {

// A singly linked list through T's `qozListNext_` link. The list owns no reference to its
// elements: each element unlinks itself before it dies.
//
// It holds its head and its modification count only, since every entity holds one:
// pushBack and tail() walk to the end as remove() walks to its element (reactor lists are
// short, and a reactor attached is detached again, so the walk changes no lifetime's order
// of cost), and the element count is kept in the head element's `qozListCount_` (what that
// field holds in any other element means nothing).
template <class T>
class ListRaw {
 public:
  T* head() const noexcept { return head_; }
  T* tail() const noexcept {
    T* last = head_;
    while (last && last->qozListNext_) last = last->qozListNext_;
    return last;
  }
  uint32_t count() const noexcept { return head_ ? head_->qozListCount_ : 0; }
  uint32_t modifications() const noexcept { return modifications_; }
  bool empty() const noexcept { return head_ == nullptr; }

  void pushFront(T* e) noexcept {
    beforeChange();
    e->qozListCount_ = count() + 1;
    e->qozListNext_ = head_;
    head_ = e;
    ++modifications_;
  }
  void pushBack(T* e) noexcept {
    beforeChange();
    e->qozListNext_ = nullptr;
    if (!head_) {
      e->qozListCount_ = 1;
      head_ = e;
    } else {
      ++head_->qozListCount_;
      T* last = head_;
      while (last->qozListNext_) last = last->qozListNext_;
      last->qozListNext_ = e;
    }
    ++modifications_;
  }
  // Unlinks e if it is in the list; e's own link is left as it was.
  bool remove(T* e) noexcept {
    beforeChange();
    T* prev = nullptr;
    for (T* x = head_; x; prev = x, x = x->qozListNext_) {
      if (x != e) continue;
      uint32_t const rest = head_->qozListCount_ - 1;
      (prev ? prev->qozListNext_ : head_) = x->qozListNext_;
      if (head_) head_->qozListCount_ = rest;
      ++modifications_;
      return true;
    }
    return false;
  }
  // Forgets every element, clearing each link; calls nothing.
  template <class Fn>
  void drop(Fn&& onEach) noexcept {
    if (!head_) return;
    beforeChange();
    for (T* x = head_; x;) {
      T* next = x->qozListNext_;
      x->qozListNext_ = nullptr;
      onEach(x);
      x = next;
    }
    head_ = nullptr;
    ++modifications_;
  }

 private:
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
    for (T* x = list.head(); x && i < size_; x = x->qozListNext_) {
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

  explicit InPlaceWalk(ListRaw<T> const& list) noexcept : from_(list.head()) {}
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
    T* const x = done ? done->qozListNext_ : from_;
    if (x && x->references() != 0) [[likely]] {
      at_ = x;
      return x;
    }
    at_ = nullptr;
    from_ = x;
    if (x) [[unlikely]]
      return skipUncounted();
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
      x = called->qozListNext_;
    }
    for (; x && size_ < kInline; x = x->qozListNext_) {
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
  // before the first reactor, null at the end). Set by copy(): the rest.
  T* at_ = nullptr;
  T* from_;
  T* current_;
  uint32_t size_;
  uint32_t index_;
  T* entries_[kInline];
};

}  // namespace Qoz
