#include "qoz/generic_if.h"

#include <new>
#include <utility>

#include "qoz/exception.h"
#include "qoz/text.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QOZ_POISON(block, size) ASAN_POISON_MEMORY_REGION(block, size)
#define QOZ_UNPOISON(block, size) ASAN_UNPOISON_MEMORY_REGION(block, size)
#else
#define QOZ_POISON(block, size) ((void)(block), (void)(size))
#define QOZ_UNPOISON(block, size) ((void)(block), (void)(size))
#endif

namespace Qoz {
namespace {

// The per-thread cache of freed wrapper blocks: one free chain per 16-byte size class,
// each held to kKept blocks. The chains live in initial-exec TLS (a load off the thread
// pointer, even from this shared library). `room` is what a chain may still take; it
// stays 0 until the thread's first free arms the reaper, a thread_local with a destructor
// that gives the blocks back to the heap when the thread ends and leaves the cache closed
// to later frees. While cached, a block is poisoned for the address sanitizer, so that a
// use after free is still caught.
constexpr std::size_t kGrain = 16;
constexpr std::size_t kClasses = GenericIf::kRecycledBytes / kGrain;
constexpr uint8_t kKept = 32;

struct FreeBlock {
  FreeBlock* next;
};

// Slots of wrapper classes that keep their last wrapper (qozKeepForThread): one per
// built-in type, with room to spare.
constexpr std::size_t kKeptSlots = 16;

struct BlockCache {
  FreeBlock* chain[kClasses];
  uint8_t room[kClasses];
  bool armed;
  bool closed;
  uint8_t keptCount;
  GenericIf** kept[kKeptSlots];
};

[[gnu::tls_model("initial-exec")]] thread_local constinit BlockCache blockCache{};

struct BlockReaper {
  bool set = false;
  ~BlockReaper() {
    BlockCache& cache = blockCache;
    cache.closed = true;
    // The kept wrappers first: their blocks join the chains freed below.
    while (cache.keptCount != 0) {
      GenericIf** slot = cache.kept[--cache.keptCount];
      if (GenericIf* w = std::exchange(*slot, nullptr)) w->deleteRef();
    }
    for (std::size_t c = 0; c < kClasses; ++c) {
      cache.room[c] = 0;
      while (FreeBlock* b = cache.chain[c]) {
        QOZ_UNPOISON(b, (c + 1) * kGrain);
        cache.chain[c] = b->next;
        ::operator delete(b);
      }
    }
  }
};

thread_local BlockReaper blockReaper;

constexpr std::size_t sizeClass(std::size_t size) noexcept { return (size - 1) / kGrain; }

// A free the cache has no room for: the thread's first arms it, any other goes to the heap.
[[gnu::noinline]] bool armBlockCache() noexcept {
  BlockCache& cache = blockCache;
  if (cache.armed || cache.closed) return false;
  blockReaper.set = true;  // the first use registers its destructor for this thread
  cache.armed = true;
  for (uint8_t& room : cache.room) room = kKept;
  return true;
}

}  // namespace

void* GenericIf::operator new(std::size_t size) {
  std::size_t c = sizeClass(size);
  if (c < kClasses) {
    BlockCache& cache = blockCache;
    if (FreeBlock* b = cache.chain[c]) {
      QOZ_UNPOISON(b, (c + 1) * kGrain);
      cache.chain[c] = b->next;
      ++cache.room[c];
      return b;
    }
    // Made at the class's full size, so that any wrapper of the class can reuse it.
    size = (c + 1) * kGrain;
  }
  return ::operator new(size);
}

void GenericIf::operator delete(void* block, std::size_t size) noexcept {
  std::size_t c = sizeClass(size);
  if (block && c < kClasses) {
    BlockCache& cache = blockCache;
    if (cache.room[c] != 0 || armBlockCache()) {
      auto* b = static_cast<FreeBlock*>(block);
      b->next = cache.chain[c];
      cache.chain[c] = b;
      --cache.room[c];
      QOZ_POISON(b, (c + 1) * kGrain);
      return;
    }
  }
  ::operator delete(block);
}

bool GenericIf::qozKeepForThread(GenericIf** slot, GenericIf* w) noexcept {
  BlockCache& cache = blockCache;
  if (cache.closed || cache.keptCount == kKeptSlots) return false;
  blockReaper.set = true;  // the reaper drops the kept wrapper when the thread ends
  w->newRef();
  *slot = w;
  cache.kept[cache.keptCount++] = slot;
  return true;
}

void GenericIf::hasNotificationActiveIs(bool active) {
  if (notificationActive() == active) return;
  PtrInterface::NotifieeConst::hasNotificationActiveIs(active);
  if (!active) {
    qoz_bitSetIs(registered_ ? (qoz_bitSet() | wasRegistered) : (qoz_bitSet() & ~wasRegistered));
    isRegisteredNotifieeIs(false);
  } else if (qoz_bitSet() & wasRegistered) {
    isRegisteredNotifieeIs(true);
  }
}

void GenericIf::qozDoZombieReactors(bool zombie) {
  if (qozMarkedForDeletion() != zombie) qozMarkedForDeletionIs(zombie);
}

AttributeId GenericIf::attributeId(String8 const& name) const {
  if (QozAttr const* attr = type()->attrNamed(name)) return attr->id();
  throwUnknownAttrException(name);
}

Ptr<GenericIf> GenericIf::attributeOp(AttributeOp const&, Ptr<GenericIf const> const&,
                                      Ptr<GenericIf> const&) {
  throwUnknownAttrException(type()->name());
}

void GenericIf::throwTypeException(String8 const& what) {
  throw TypeException(format("bad or missing %s", what.data()));
}

void GenericIf::throwConstException(String8 const& text) { throw TypeException(text); }

void GenericIf::throwBadIndexAttrException(String8 const& name) {
  throw RangeException(format("%s takes no index", name.data()));
}

void GenericIf::throwOpNotSupportedException(String8 const& name, uint32_t op, bool) {
  throw TypeException(format("operation %u not supported by %s", op, name.data()));
}

void GenericIf::throwUnknownArgException(String8 const& name) {
  throw RangeException(format("too many arguments for %s", name.data()));
}

void GenericIf::throwUnknownAttrException(String8 const& name) {
  throw UnknownAttrException(format("unknown attribute: %s", name.data()));
}

QozType const* GenericIf::List::_fwkType() {
  static QozType const* type = newPermanentType<QozType>("List", nullptr, nullptr);
  return type;
}

Ptr<GenericIf::List_> GenericIf::List_::List_Is(std::vector<Ptr<GenericIf const>> items,
                                                bool constFlag) {
  return Ptr<List_>(new List_(List{std::move(items)}, constFlag));
}

void const* GenericIf::List_::voidPtrIs(Ptr<QozType const> const& t) const {
  if (t.ptr() != List::_fwkType()) throwTypeException("Qoz::GenericIf::List_");
  return &list_;
}

String8 GenericIf::List_::strRep() const {
  std::string text = "[";
  for (auto const& item : list_.items) {
    if (text.size() > 1) text += ", ";
    text += item ? item->strRep().view() : "None";
  }
  return String8(text + "]");
}

}  // namespace Qoz
