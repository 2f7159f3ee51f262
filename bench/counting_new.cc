/*
 * Replaces the global allocation operators. The new forms here end in counted, which checks the
 * block and adds one to a process-wide atomic counter; the delete forms all end in free. The
 * counter only rises, since frees are not subtracted, so callers compare two readings of
 * allocations. liveBytes ignores the counter and asks malloc itself.
 */
#include "bench/counting_new.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> allocationCount{0};

void* counted(void* p) {
  // Throwing before the count keeps failed requests out of it.
  if (!p) throw std::bad_alloc();
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  return p;
}

// malloc(0) may return null, which counted would take for exhaustion, so an empty request asks for
// one byte.
void* countedAlloc(std::size_t n) { return counted(std::malloc(n ? n : 1)); }

void* countedAlignedAlloc(std::size_t n, std::align_val_t a) {
  auto align = static_cast<std::size_t>(a);
  // With align 64, n = 100 gives 163 / 64 * 64 = 128, and n = 0 gives 64.
  std::size_t size = n ? (n + align - 1) / align * align : align;  // aligned_alloc wants a multiple
  return counted(std::aligned_alloc(align, size));
}

void countedFree(void* p) noexcept { std::free(p); }

}  // namespace

namespace bench {
uint64_t allocations() noexcept { return allocationCount.load(std::memory_order_relaxed); }
int64_t liveBytes() noexcept { return static_cast<int64_t>(mallinfo2().uordblks); }
}  // namespace bench

void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
void* operator new(std::size_t n, std::nothrow_t const&) noexcept {
  try {
    return countedAlloc(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, std::nothrow_t const& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a) { return countedAlignedAlloc(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return countedAlignedAlloc(n, a); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { countedFree(p); }
