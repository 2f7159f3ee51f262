// A counting operator new for the benchmark binaries: every operator new in the process, the
// library's included, goes through it, so a benchmark can report allocations per operation.
// The heap held is read from the allocator itself, so that blocks taken with malloc (the
// strings' blocks) count too.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace bench {

// Allocations made since the process started.
uint64_t allocations() noexcept;
// Bytes the allocator has handed out and not had back (its in-use total, chunk overheads
// included): what the heap holds for the live objects of a single-threaded process.
int64_t liveBytes() noexcept;

// Sets the counter allocs_per_op: the allocations since `start`, per iteration. Returns
// the allocations.
inline uint64_t reportAllocations(benchmark::State& state, uint64_t start) {
  uint64_t const made = allocations() - start;
  state.counters["allocs_per_op"] =
      benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
  return made;
}

}  // namespace bench
