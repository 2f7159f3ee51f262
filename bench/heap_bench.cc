// heap_bench: the heap a port holds, beside an unordered_map of a plain struct with the
// same fields, in the same run.
//
//   BM_HeapPerPort/10000              Config::portConfigIs for 10,000 ports: the entity, its
//                                     name and its slot in the parent's map
//   BM_HeapPerPortUnorderedMap/10000  the same ports as std::unordered_map<std::string,
//                                     PlainPortConfig> entries
//
//   BM_HeapPerReplicaPort/10000       a replica's copy of a Config with 10,000 ports, made
//                                     by applying the records of a full transfer: each
//                                     port's entity, name and map slot, its adapter and
//                                     the adapter's reactor and table slot
//
// bytes_per_port is the allocator's in-use total after the inserts less before, per port
// (chunk overheads included); the time is that of the inserts. BM_HeapPerPort also gives
// where a port's bytes go: sizeof of PortConfig (port_object), of its entity base
// (entity_base) and of its timer value (timer_value), and the block that a port lands in
// (port_chunk: the entity pool's block, or the allocator's usable size and chunk header
// where the pool is off).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Pfc.h"
#include "bench/counting_new.h"

namespace {

// The allocator's in-use total less the entity pool's reserve of empty slabs: those hold no
// entity, and a round's first ports take them back.
int64_t liveBytes() {
  return bench::liveBytes() - static_cast<int64_t>(Qoz::internal::entityPoolReservedBytes());
}

// One figure per round: the heap the round's inserts left held, per port.
template <class Round>
void heapPerPort(benchmark::State& state, Round&& round) {
  auto const n = static_cast<int>(state.range(0));
  double bytes = 0;
  for (auto _ : state) bytes = round(state, n);
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["bytes_per_port"] = bytes / n;
}

void BM_HeapPerPort(benchmark::State& state) {
  heapPerPort(state, [](benchmark::State& s, int n) {
    s.PauseTiming();
    Qoz::Ptr<Pfc::Config> c = Pfc::configFactory("heap");
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back("Ethernet" + std::to_string(i));
    int64_t const before = liveBytes();
    s.ResumeTiming();
    // The name is made here, as a caller holding only text would: its block is the port's.
    for (int i = 0; i < n; ++i) c->portConfigIs(Qoz::Name(keys[i]), i % 2 == 0);
    s.PauseTiming();
    double const held = static_cast<double>(liveBytes() - before);
    std::size_t chunk = Qoz::internal::entityBlockBytes(sizeof(Pfc::PortConfig));
    if (chunk == 0)
      chunk = malloc_usable_size(c->portConfig(Qoz::Name(keys[0])).ptr()) + sizeof(std::size_t);
    s.counters["port_chunk"] = static_cast<double>(chunk);
    c = nullptr;
    s.ResumeTiming();
    return held;
  });
  state.counters["port_object"] = sizeof(Pfc::PortConfig);
  state.counters["entity_base"] = sizeof(Qoz::Entity);
  state.counters["timer_value"] = sizeof(Pfc::PortTimerConfig);
}
BENCHMARK(BM_HeapPerPort)->Arg(10000)->Unit(benchmark::kMillisecond);

// The baseline: PortConfig's fields in a plain struct, PortTimerConfig's inline.
struct PlainPortConfig {
  bool enabled = false;
  unsigned char priorities = 0;
  bool watchdogEnabled = true;
  int watchdogPortAction = 0;
  struct {
    bool usePerPortTimerValues = false;
    double portWatchdogTimeout = 0.0;
    struct {
      double recoveryTime = 0.0;
      bool forcedRecovery = false;
    } portWatchdogRecoveryCfg;
    double portWatchdogPollingInterval = 0.0;
    double portWatchdogOperPollingInterval = 0.0;
  } portTimerConfig;
  uint32_t portWatchdogVersion = 0;
};

void BM_HeapPerPortUnorderedMap(benchmark::State& state) {
  heapPerPort(state, [](benchmark::State& s, int n) {
    s.PauseTiming();
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back("Ethernet" + std::to_string(i));
    auto map = std::make_unique<std::unordered_map<std::string, PlainPortConfig>>();
    int64_t const before = liveBytes();
    s.ResumeTiming();
    for (int i = 0; i < n; ++i) (*map)[keys[i]].enabled = i % 2 == 0;
    s.PauseTiming();
    double const held = static_cast<double>(liveBytes() - before);
    map.reset();
    s.ResumeTiming();
    return held;
  });
}
BENCHMARK(BM_HeapPerPortUnorderedMap)->Arg(10000)->Unit(benchmark::kMillisecond);

size_t capture(void* bytes, uint8_t const* at, size_t n) {
  auto* v = static_cast<std::vector<uint8_t>*>(bytes);
  v->insert(v->end(), at, at + n);
  return n;
}

void BM_HeapPerReplicaPort(benchmark::State& state) {
  // The records of a full transfer, taken from the sending end's output.
  std::vector<uint8_t> records;
  {
    Qoz::Ptr<Pfc::Config> c = Pfc::configFactory("heap");
    for (int i = 0; i < state.range(0); ++i)
      c->portConfigIs(Qoz::Name("Ethernet" + std::to_string(i)), i % 2 == 0);
    auto [a, b] = Qoz::Connection::Endpoint::localPairIs();
    a->out()->sinkIs(&capture, &records);
    a->mount(c, Qoz::StreamAdapter::weakAdapter);
    while (a->service()) {
    }
  }
  heapPerPort(state, [&records](benchmark::State& s, int n) {
    s.PauseTiming();
    auto [a, b] = Qoz::Connection::Endpoint::localPairIs();
    // The input's buffer is the connection's, not the ports': it is there before.
    b->in()->bytesAppend(records.data(), records.size());
    int64_t const before = liveBytes();
    s.ResumeTiming();
    b->receive();
    s.PauseTiming();
    double const held = static_cast<double>(liveBytes() - before);
    if (b->demuxer()->adapters() != static_cast<size_t>(n) + 1) s.SkipWithError("no copy");
    a = nullptr;
    b = nullptr;
    s.ResumeTiming();
    return held;
  });
}
BENCHMARK(BM_HeapPerReplicaPort)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
