// The memory of entities: size-classed slabs with no allocator header per entity.
//
// A port is a few dozen bytes of state and every byte of it counts, ten thousand times
// over: the general allocator's per-block header and its 16-byte rounding would be a
// tenth of it. Entity's class operator new therefore takes blocks from here.
//
// Blocks come in size classes of 8 bytes up to kMaxBlock; a larger block goes to the
// global operator new. A class carves its blocks from slabs of kSlabBytes, each aligned to
// its own size so that a block finds its slab (and so its class) from its address alone.
// A freed block joins its slab's free chain and is reused before any slab is carved
// further. A slab whose last block is freed joins a reserve of up to kReservedSlabs empty
// slabs that any class takes from before it asks the heap; one freed beyond that goes back
// to the global operator delete. (The heap would otherwise give a dropped slab's pages back
// to the system and fault them in again when the next ports come.)
//
// Alignment: a block of a size that is a multiple of 64 starts a cache line, one of a
// multiple of 16 is 16-aligned, every other one 8-aligned, which is what a type of that size can
// ask for up to 16. Over-aligned types do not come here.
//
// Thread-safe: each size class has its own lock, held for a few loads and stores.
//
// Under the address sanitizer every block goes to the global operator new, so that a use
// after free of an entity is reported as one.
#pragma once

#include <cstddef>

namespace Qoz::internal {

inline constexpr std::size_t kMaxBlock = 256;
inline constexpr std::size_t kSlabBytes = 16384;
inline constexpr std::size_t kReservedSlabs = 256;

void* entityBlockNew(std::size_t size);
// `size` is the one given to entityBlockNew for the block.
void entityBlockDelete(void* block, std::size_t size) noexcept;
// The bytes a block of `size` takes in its slab.
std::size_t entityBlockBytes(std::size_t size) noexcept;
// The bytes of the empty slabs in the reserve: held from the heap, holding no entity.
std::size_t entityPoolReservedBytes() noexcept;

}  // namespace Qoz::internal
