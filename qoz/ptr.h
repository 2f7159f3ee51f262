// Counted objects: the reference word, Qoz::Ptr and Qoz::ValidPtr.
//
// Every framework object carries one 32-bit reference word. Its low 29 bits hold the
// count of counted references; bit 29 is the notification-active bit of reactors and
// bit 31 the marked-for-deletion bit, set once the object has begun to die so that a
// reference taken and dropped inside its destructor cannot free it a second time.
//
// Counts change with atomic read-modify-write instructions only while the process-wide
// switch VFPtrInterface::enableThreadSafePointers is on; otherwise a count change is a
// plain load and store, which is what a single-threaded process wants to pay.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace Qoz {

class VFPtrInterface {
 public:
  // Turns atomic reference counting on or off for the whole process. Switch it on before a
  // second thread shares an object, and off only when no other thread holds one.
  static void enableThreadSafePointers(bool on) noexcept;
  static bool threadSafePointers() noexcept { return threadSafe_.load(std::memory_order_relaxed); }

 private:
  static std::atomic<bool> threadSafe_;
};

namespace internal {
// Adds delta to a count word the way the thread-safe switch says; returns the new word.
inline uint32_t countAdd(std::atomic<uint32_t>& word, int32_t delta) noexcept {
  if (VFPtrInterface::threadSafePointers()) {
    return word.fetch_add(static_cast<uint32_t>(delta), std::memory_order_acq_rel) +
           static_cast<uint32_t>(delta);
  }
  uint32_t next = word.load(std::memory_order_relaxed) + static_cast<uint32_t>(delta);
  word.store(next, std::memory_order_relaxed);
  return next;
}

// A reactor-list walk that has not copied its list yet (qoz/list_raw.h, InPlaceWalk). While
// any is open on a thread, whatever could tell an in-place walk from a counted copy --
// a change to a reactor list, a last reference going -- first makes every open walk take
// its copy (copyAll); until then they read the live list, counting nothing.
class UncopiedWalk {
 public:
  static bool any() noexcept { return top_ != nullptr; }
  // Copies every open walk and closes the chain: each one is a counted copy from then on.
  static void copyAll() noexcept;

 protected:
// A walk lives on its caller's stack and leaves the chain before it goes (close()).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
  UncopiedWalk() noexcept : outer_(top_) { top_ = this; }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  ~UncopiedWalk() = default;
  UncopiedWalk(UncopiedWalk const&) = delete;
  UncopiedWalk& operator=(UncopiedWalk const&) = delete;
  // Leaves the chain; a walk still in it is the innermost (walks nest like calls).
  void close() noexcept {
    if (!copied_) top_ = outer_;
  }
  // Takes the counted copy; calls nothing and raises nothing.
  virtual void copy() noexcept = 0;
  bool copied_ = false;

 private:
  UncopiedWalk* outer_;
  [[gnu::tls_model("initial-exec")]] static inline thread_local constinit UncopiedWalk* top_ =
      nullptr;
};

}  // namespace internal

class PtrInterface : public VFPtrInterface {
 public:
  class NotifieeConst;  // reactor base, qoz/entity.h

  static constexpr uint32_t kCountMask = (1u << 29) - 1;
  static constexpr uint32_t kNotificationActiveBit = 1u << 29;
  static constexpr uint32_t kMarkedForDeletionBit = 1u << 31;

  PtrInterface() noexcept = default;
  // A copy is a new object: it starts with no references of its own.
  PtrInterface(PtrInterface const&) noexcept {}
  PtrInterface& operator=(PtrInterface const&) noexcept { return *this; }
  virtual ~PtrInterface() = default;

  void newRef() const noexcept { internal::countAdd(refWord_, 1); }
  // Drops one reference. When it is the last one, zeroReferencesIs runs first (the object
  // is still whole and counted once), and the object is freed unless that call took a
  // new reference. Never raises.
  void deleteRef() const noexcept {
    // The common case, inline: not the last reference, single-threaded counting.
    if (!threadSafePointers()) {
      uint32_t w = refWord_.load(std::memory_order_relaxed);
      if ((w & kCountMask) > 1) {
        refWord_.store(w - 1, std::memory_order_relaxed);
        return;
      }
    }
    deleteRefSlow();
  }

  uint32_t references() const noexcept {
    return refWord_.load(std::memory_order_relaxed) & kCountMask;
  }
  uint32_t qozReferenceWord() const noexcept { return refWord_.load(std::memory_order_relaxed); }
  bool qozMarkedForDeletion() const noexcept { return qozReferenceWord() & kMarkedForDeletionBit; }
  void qozMarkedForDeletionIs(bool marked) noexcept { flagIs(kMarkedForDeletionBit, marked); }

  // Called when the last counted reference is about to go. An exception it raises is
  // dropped: the release that calls it cannot raise.
  virtual void zeroReferencesIs(bool) {}

  // What the object is of the framework's own kinds, so that the framework tells an entity
  // or a state adapter from another object without a dynamic cast (qoz/entity.h,
  // qoz/stream_adapter.h).
  enum class QozKind : uint8_t { other, entity, stateAdapter };
  virtual QozKind qozKind() const noexcept { return QozKind::other; }

 protected:
  void flagIs(uint32_t bit, bool on) noexcept {
    uint32_t w = refWord_.load(std::memory_order_relaxed);
    refWord_.store(on ? (w | bit) : (w & ~bit), std::memory_order_relaxed);
  }
  // Sets the whole word (count and bits) in one store: for a class that renews an object in
  // place, which must then read as a new object that `word` references hold.
  void qozReferenceWordIs(uint32_t word) noexcept {
    refWord_.store(word, std::memory_order_relaxed);
  }

 private:
  void deleteRefSlow() const noexcept;

  mutable std::atomic<uint32_t> refWord_{0};
};

// Tag for taking over a reference that the caller already owns.
struct AdoptRef {};
inline constexpr AdoptRef adopt{};

// An intrusive counted pointer. T must derive from PtrInterface (const T too).
template <class T>
class Ptr {
 public:
  using element_type = T;

  constexpr Ptr() noexcept = default;
  constexpr Ptr(std::nullptr_t) noexcept {}
  Ptr(T* p) noexcept : p_(p) { retain(); }
  Ptr(T* p, AdoptRef) noexcept : p_(p) {}
  Ptr(Ptr const& o) noexcept : p_(o.p_) { retain(); }
  Ptr(Ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr(Ptr<U> const& o) noexcept : p_(o.ptr()) {
    retain();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr(Ptr<U>&& o) noexcept : p_(o.release()) {}
  ~Ptr() { drop(); }

  Ptr& operator=(Ptr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  T* ptr() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Gives up ownership of the reference without dropping it.
  T* release() noexcept { return std::exchange(p_, nullptr); }

  friend bool operator==(Ptr const& a, Ptr const& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(Ptr const& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

 private:
  void retain() const noexcept {
    if (p_) p_->newRef();
  }
  void drop() noexcept {
    if (p_) std::exchange(p_, nullptr)->deleteRef();
  }

  T* p_ = nullptr;
};

// A downcast of an object whose type is exactly T is a static one (the comparison of two
// type_info objects of one type is a pointer comparison); any other goes the dynamic way.
template <class T, class U>
Ptr<T> ptr_cast(Ptr<U> const& p) noexcept {
  U* const u = p.ptr();
  if constexpr (requires { static_cast<T*>(u); }) {
    if (u && typeid(*u) == typeid(T)) return Ptr<T>(static_cast<T*>(u));
  }
  return Ptr<T>(dynamic_cast<T*>(u));
}

[[noreturn]] void throwNullValidPtr();

// A counted pointer that is never null: making one from null raises
// Qoz::RangeException "null ValidPtr".
template <class T>
class ValidPtr : public Ptr<T> {
 public:
  ValidPtr(T* p) : Ptr<T>(p) { check(); }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ValidPtr(Ptr<U> const& p) : Ptr<T>(p) {
    check();
  }

 private:
  void check() const {
    if (!this->ptr()) throwNullValidPtr();
  }
};

}  // namespace Qoz
