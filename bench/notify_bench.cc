// notify_bench: the cost of setting a scalar attribute and telling its reactors, beside a
// plain struct doing the same work (compare, store, count the write, call each observer).
//
//   BM_SetScalar/N           Config::watchdogTimeoutIs, every set a change, N reactors
//   BM_PlainSet/N            the plain struct, every set a change, N observers
//   BM_SetScalarUnchanged/N  Config::watchdogTimeoutIs with the stored value
//   BM_PlainSetUnchanged/N   the plain struct with the stored value
//   BM_NotifyAllocs/8        heap allocations per notifying set; allocs_per_set must be 0
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Pfc.h"
#include "bench/counting_new.h"

namespace {

class EmptyReactor : public Pfc::Config::Notifiee {
 public:
  void onWatchdogTimeout() override {}
};

// A Config with `n` registered reactors, held here for the benchmark's lifetime.
struct ConfigWithReactors {
  explicit ConfigWithReactors(int n) : config(Pfc::configFactory("pfc")) {
    for (int i = 0; i < n; ++i) {
      Qoz::Ptr<EmptyReactor> r = new EmptyReactor;
      r->notifierIs(config);
      r->isRegisteredNotifieeIs(true);
      reactors.push_back(r);
    }
  }
  Qoz::Ptr<Pfc::Config> config;
  std::vector<Qoz::Ptr<EmptyReactor>> reactors;
};

}  // namespace

// The baseline: what a hand-written struct with an observer list would do. Kept out of the
// anonymous namespace and out of line so that the compiler cannot know every observer type
// and drop the empty calls; the baseline would then measure no notification at all.
namespace plain {

struct PlainObserver {
  virtual ~PlainObserver() = default;
  virtual void onWatchdogTimeout() = 0;
};

struct EmptyPlainObserver : PlainObserver {
  [[gnu::noipa]] void onWatchdogTimeout() override {}
};

struct PlainConfig {
  double watchdogTimeout = 0.0;
  uint32_t writeCount = 0;
  std::vector<PlainObserver*> observers;

  void watchdogTimeoutIs(double v) {
    if (watchdogTimeout == v) return;
    watchdogTimeout = v;
    ++writeCount;
    for (PlainObserver* o : observers) o->onWatchdogTimeout();
  }
};

struct PlainWithObservers {
  explicit PlainWithObservers(int n) : storage(n) {
    for (auto& o : storage) plain.observers.push_back(&o);
    benchmark::DoNotOptimize(plain.observers.data());
    benchmark::ClobberMemory();
  }
  std::vector<EmptyPlainObserver> storage;
  PlainConfig plain;
};

}  // namespace plain

namespace {
using plain::PlainConfig;
using plain::PlainWithObservers;

void BM_SetScalar(benchmark::State& state) {
  ConfigWithReactors fixture(static_cast<int>(state.range(0)));
  Pfc::Config* config = fixture.config.ptr();
  double v = 1.0;
  for (auto _ : state) {
    v = 3.0 - v;  // 1, 2, 1, 2, ...: every set is a change
    benchmark::DoNotOptimize(v);
    config->watchdogTimeoutIs(v);
    benchmark::ClobberMemory();
  }
  if (static_cast<int64_t>(config->qozWriteCount()) < state.iterations())
    state.SkipWithError("a set was not a change");
}

void BM_PlainSet(benchmark::State& state) {
  PlainWithObservers fixture(static_cast<int>(state.range(0)));
  PlainConfig* plain = &fixture.plain;
  benchmark::DoNotOptimize(plain);
  double v = 1.0;
  for (auto _ : state) {
    v = 3.0 - v;
    benchmark::DoNotOptimize(v);
    plain->watchdogTimeoutIs(v);
    benchmark::ClobberMemory();
  }
  if (static_cast<int64_t>(plain->writeCount) < state.iterations())
    state.SkipWithError("a set was not a change");
}

void BM_SetScalarUnchanged(benchmark::State& state) {
  ConfigWithReactors fixture(static_cast<int>(state.range(0)));
  Pfc::Config* config = fixture.config.ptr();
  double v = 5.0;
  config->watchdogTimeoutIs(v);
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    config->watchdogTimeoutIs(v);
    benchmark::ClobberMemory();
  }
  if (config->qozWriteCount() != 1) state.SkipWithError("an unchanged set counted a write");
}

void BM_PlainSetUnchanged(benchmark::State& state) {
  PlainWithObservers fixture(static_cast<int>(state.range(0)));
  PlainConfig* plain = &fixture.plain;
  benchmark::DoNotOptimize(plain);
  double v = 5.0;
  plain->watchdogTimeoutIs(v);
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    plain->watchdogTimeoutIs(v);
    benchmark::ClobberMemory();
  }
  if (plain->writeCount != 1) state.SkipWithError("an unchanged set counted a write");
}

void BM_NotifyAllocs(benchmark::State& state) {
  ConfigWithReactors fixture(static_cast<int>(state.range(0)));
  Pfc::Config* config = fixture.config.ptr();

  // Make sure the counter sees the library's allocations: adding a port allocates there.
  uint64_t before = bench::allocations();
  config->portConfigIs("Ethernet1", true);
  if (bench::allocations() == before) {
    state.SkipWithError("operator new is not counting the library's allocations");
    return;
  }

  double v = 1.0;
  uint64_t start = bench::allocations();
  for (auto _ : state) {
    v = 3.0 - v;
    benchmark::DoNotOptimize(v);
    config->watchdogTimeoutIs(v);
    benchmark::ClobberMemory();
  }
  uint64_t allocs = bench::allocations() - start;
  state.counters["allocs_per_set"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
  if (allocs != 0) state.SkipWithError("a notification pass allocated");
}

}  // namespace

// Each case beside its baseline, so the table reads in pairs.
BENCHMARK(BM_SetScalar)->Arg(0);
BENCHMARK(BM_PlainSet)->Arg(0);
BENCHMARK(BM_SetScalar)->Arg(1);
BENCHMARK(BM_PlainSet)->Arg(1);
BENCHMARK(BM_SetScalar)->Arg(2);
BENCHMARK(BM_PlainSet)->Arg(2);
BENCHMARK(BM_SetScalar)->Arg(8);
BENCHMARK(BM_PlainSet)->Arg(8);
BENCHMARK(BM_SetScalarUnchanged)->Arg(0);
BENCHMARK(BM_PlainSetUnchanged)->Arg(0);
BENCHMARK(BM_SetScalarUnchanged)->Arg(8);
BENCHMARK(BM_PlainSetUnchanged)->Arg(8);
BENCHMARK(BM_NotifyAllocs)->Arg(8);
