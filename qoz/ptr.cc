#include "qoz/ptr.h"

#include "qoz/exception.h"

namespace Qoz {

std::atomic<bool> VFPtrInterface::threadSafe_{false};

void VFPtrInterface::enableThreadSafePointers(bool on) noexcept {
  threadSafe_.store(on, std::memory_order_seq_cst);
}

void internal::UncopiedWalk::copyAll() noexcept {
  for (UncopiedWalk* w = top_; w; w = w->outer_) {
    w->copy();
    w->copied_ = true;
  }
  top_ = nullptr;
}

void PtrInterface::deleteRefSlow() const noexcept {
  auto* self = const_cast<PtrInterface*>(this);
  for (;;) {
    uint32_t w = refWord_.load(std::memory_order_acquire);
    if ((w & kCountMask) != 1 || (w & kMarkedForDeletionBit)) {
      if (!threadSafePointers()) {
        refWord_.store(w - 1, std::memory_order_relaxed);
        return;
      }
      // Checking for the last reference and dropping one are a single step: two owners
      // dropping together must not each see the other's reference and leave it unfreed.
      if (refWord_.compare_exchange_weak(w, w - 1, std::memory_order_acq_rel)) return;
      continue;
    }
    // A reactor an open walk has yet to reach keeps its copy's reference, as it would
    // have in a counted copy: the copy is taken first, and the count looked at again.
    if (internal::UncopiedWalk::any()) [[unlikely]] {
      internal::UncopiedWalk::copyAll();
      continue;
    }
    // The object is still counted once while its reactors hear of the last reference. A
    // release cannot raise: an exception from zeroReferencesIs has nowhere to go.
    try {
      self->zeroReferencesIs(true);
    } catch (...) {
    }
    if (references() == 1) {
      self->qozMarkedForDeletionIs(true);
      internal::countAdd(refWord_, -1);
      delete self;
      return;
    }
    // zeroReferencesIs took a new reference: drop ours like any other.
  }
}

void throwNullValidPtr() { throw RangeException("null ValidPtr"); }

}  // namespace Qoz
