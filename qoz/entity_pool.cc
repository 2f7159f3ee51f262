#include "qoz/entity_pool.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <thread>

namespace Qoz::internal {
namespace {

// Under the address sanitizer (GCC's macro, clang's feature) each entity is its own
// allocation, which the sanitizer watches.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOZ_ADDRESS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QOZ_ADDRESS_SANITIZED)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif

constexpr std::size_t kGrain = 8;
constexpr std::size_t kClasses = kMaxBlock / kGrain;
constexpr std::align_val_t kSlabAlign{kSlabBytes};

struct FreeBlock {
  FreeBlock* next;
};

// The head of a slab; its blocks follow from kFirstBlock, the first cache line after it, so
// that a block of a multiple of 64 bytes takes whole lines. A slab is in its class's list
// exactly while it has a block to give (a freed one or one never carved).
struct Slab {
  Slab* prev;
  Slab* next;
  FreeBlock* free;    // blocks freed and not taken again
  uint32_t used;      // blocks handed out and not freed
  uint32_t carved;    // blocks ever handed out from the uncarved end
  uint32_t capacity;  // blocks the slab holds
};
constexpr std::size_t kFirstBlock = (sizeof(Slab) + 63) / 64 * 64;

struct SizeClass {
  std::atomic<bool> locked{false};
  Slab* roomy = nullptr;  // the slabs with a block to give
};

constinit SizeClass classes[kClasses];

// Emptied slabs kept for any class to take again, up to kReservedSlabs.
struct Reserve {
  std::atomic<bool> locked{false};
  Slab* slabs = nullptr;  // chained through next
  std::atomic<std::size_t> count{0};
};
constinit Reserve reserve;

class Locked {
 public:
  explicit Locked(std::atomic<bool>& flag) noexcept : flag_(flag) {
    while (flag_.exchange(true, std::memory_order_acquire)) {
      while (flag_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  ~Locked() { flag_.store(false, std::memory_order_release); }
  Locked(Locked const&) = delete;
  Locked& operator=(Locked const&) = delete;

 private:
  std::atomic<bool>& flag_;
};

void* slabNew() {
  {
    Locked lock(reserve.locked);
    if (Slab* s = reserve.slabs) {
      reserve.slabs = s->next;
      reserve.count.store(reserve.count.load(std::memory_order_relaxed) - 1,
                          std::memory_order_relaxed);
      return s;
    }
  }
  return ::operator new(kSlabBytes, kSlabAlign);
}

void slabDelete(Slab* s) noexcept {
  {
    Locked lock(reserve.locked);
    std::size_t const n = reserve.count.load(std::memory_order_relaxed);
    if (n < kReservedSlabs) {
      s->next = reserve.slabs;
      reserve.slabs = s;
      reserve.count.store(n + 1, std::memory_order_relaxed);
      return;
    }
  }
  ::operator delete(s, kSlabAlign);
}

void listAdd(SizeClass& c, Slab* s) noexcept {
  s->prev = nullptr;
  s->next = c.roomy;
  if (c.roomy) c.roomy->prev = s;
  c.roomy = s;
}

void listRemove(SizeClass& c, Slab* s) noexcept {
  (s->prev ? s->prev->next : c.roomy) = s->next;
  if (s->next) s->next->prev = s->prev;
}

Slab* slabOf(void* block) noexcept {
  return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(block) & ~(kSlabBytes - 1));
}

void* take(SizeClass& c, std::size_t blockSize) {
  Locked lock(c.locked);
  Slab* s = c.roomy;
  if (!s) {
    s = new (slabNew())
        Slab{nullptr, nullptr, nullptr,
             0,       0,       static_cast<uint32_t>((kSlabBytes - kFirstBlock) / blockSize)};
    listAdd(c, s);
  }
  void* block;
  if (FreeBlock* f = s->free) {
    s->free = f->next;
    block = f;
  } else {
    block = reinterpret_cast<char*>(s) + kFirstBlock + s->carved++ * blockSize;
  }
  if (++s->used == s->capacity) listRemove(c, s);
  return block;
}

void give(SizeClass& c, void* block) noexcept {
  Slab* s = slabOf(block);
  {
    Locked lock(c.locked);
    auto* f = static_cast<FreeBlock*>(block);
    f->next = s->free;
    s->free = f;
    if (s->used-- == s->capacity) listAdd(c, s);
    if (s->used != 0) return;
    listRemove(c, s);
  }
  // No block of it is out and no list holds it: nothing else can reach it.
  slabDelete(s);
}

std::size_t classOf(std::size_t size) noexcept { return (size + kGrain - 1) / kGrain - 1; }

}  // namespace

void* entityBlockNew(std::size_t size) {
  if (!kPooled || size == 0 || size > kMaxBlock) return ::operator new(size);
  std::size_t const c = classOf(size);
  return take(classes[c], (c + 1) * kGrain);
}

std::size_t entityBlockBytes(std::size_t size) noexcept {
  if (!kPooled || size == 0 || size > kMaxBlock) return 0;
  return (classOf(size) + 1) * kGrain;
}

std::size_t entityPoolReservedBytes() noexcept {
  return reserve.count.load(std::memory_order_relaxed) * kSlabBytes;
}

void entityBlockDelete(void* block, std::size_t size) noexcept {
  if (!block) return;
  if (!kPooled || size == 0 || size > kMaxBlock) return ::operator delete(block);
  give(classes[classOf(size)], block);
}

}  // namespace Qoz::internal
