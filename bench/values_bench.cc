// values_bench: the text form and reflection of value types, each beside the direct call it
// stands in for.
//
//   BM_PrintPortTimerConfig / BM_ParsePortTimerConfig   valueToStrep and the text constructor
//   BM_PlainPrintPortTimerConfig                        snprintf of the same five fields
//   BM_ReflectGetById / BM_ReflectGetByName             attributeOp(get) on a value wrapper
//   BM_ReflectSetById / BM_ReflectSetByName             attributeOp(set)
//   BM_DirectGet / BM_DirectSet                         the accessor and setter themselves
//
// The reflection cases count allocations (allocs_per_op) and fail when there are any.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "Pfc.h"
#include "bench/counting_new.h"

namespace {

Pfc::PortTimerConfig sample() {
  return Pfc::PortTimerConfig(true, 2.5, Pfc::WatchdogRecoveryConfig(10.0, true), 0.02, 0.125);
}

void BM_PrintPortTimerConfig(benchmark::State& state) {
  Pfc::PortTimerConfig v = sample();
  for (auto _ : state) benchmark::DoNotOptimize(Pfc::valueToStrep(v));
}
BENCHMARK(BM_PrintPortTimerConfig);

void BM_PlainPrintPortTimerConfig(benchmark::State& state) {
  Pfc::PortTimerConfig v = sample();
  char buffer[256];
  for (auto _ : state) {
    int n = std::snprintf(buffer, sizeof buffer, "%d %.17g %.17g %d %.17g %.17g",
                          v.usePerPortTimerValues(), v.portWatchdogTimeout(),
                          v.portWatchdogRecoveryCfg().recoveryTime(),
                          v.portWatchdogRecoveryCfg().forcedRecovery(),
                          v.portWatchdogPollingInterval(), v.portWatchdogOperPollingInterval());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainPrintPortTimerConfig);

void BM_ParsePortTimerConfig(benchmark::State& state) {
  Qoz::String8 text = Pfc::valueToStrep(sample());
  for (auto _ : state) {
    Qoz::String8::IteratorConst pos = text.begin();
    benchmark::DoNotOptimize(Pfc::PortTimerConfig(pos, text.end()));
  }
}
BENCHMARK(BM_ParsePortTimerConfig);

Qoz::Ptr<Pfc::PortTimerConfig::GenericIf_> wrapper() {
  return Pfc::PortTimerConfig::GenericIf_::GenericIf_Is(sample(), false);
}

void BM_ReflectGetById(benchmark::State& state) {
  auto w = wrapper();
  Qoz::GenericIf::AttributeOp op{3, Qoz::GenericIf::AttributeOp::opGet};
  w->attributeOp(op, nullptr, nullptr);  // the first result's block is made here
  uint64_t const start = bench::allocations();
  for (auto _ : state) benchmark::DoNotOptimize(w->attributeOp(op, nullptr, nullptr));
  if (bench::reportAllocations(state, start)) state.SkipWithError("a reflection call allocated");
}
BENCHMARK(BM_ReflectGetById);

void BM_ReflectGetByName(benchmark::State& state) {
  auto w = wrapper();
  Qoz::String8 name("portWatchdogTimeout");
  w->attributeOp({w->attributeId(name), Qoz::GenericIf::AttributeOp::opGet}, nullptr, nullptr);
  uint64_t const start = bench::allocations();
  for (auto _ : state) {
    Qoz::GenericIf::AttributeOp op{w->attributeId(name), Qoz::GenericIf::AttributeOp::opGet};
    benchmark::DoNotOptimize(w->attributeOp(op, nullptr, nullptr));
  }
  if (bench::reportAllocations(state, start)) state.SkipWithError("a reflection call allocated");
}
BENCHMARK(BM_ReflectGetByName);

void BM_ReflectSetById(benchmark::State& state) {
  auto w = wrapper();
  auto value = Qoz::Builtin<double>::_fwkType()->genericIf(&w->val(), false);
  Qoz::GenericIf::AttributeOp op{3, Qoz::GenericIf::AttributeOp::opSet};
  uint64_t const start = bench::allocations();
  for (auto _ : state) benchmark::DoNotOptimize(w->attributeOp(op, nullptr, value));
  if (bench::reportAllocations(state, start)) state.SkipWithError("a reflection call allocated");
}
BENCHMARK(BM_ReflectSetById);

void BM_ReflectSetByName(benchmark::State& state) {
  auto w = wrapper();
  auto value = Qoz::Builtin<double>::_fwkType()->genericIf(&w->val(), false);
  Qoz::String8 name("portWatchdogTimeout");
  uint64_t const start = bench::allocations();
  for (auto _ : state) {
    Qoz::GenericIf::AttributeOp op{w->attributeId(name), Qoz::GenericIf::AttributeOp::opSet};
    benchmark::DoNotOptimize(w->attributeOp(op, nullptr, value));
  }
  if (bench::reportAllocations(state, start)) state.SkipWithError("a reflection call allocated");
}
BENCHMARK(BM_ReflectSetByName);

void BM_DirectGet(benchmark::State& state) {
  Pfc::PortTimerConfig v = sample();
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(v.portWatchdogTimeout());
  }
}
BENCHMARK(BM_DirectGet);

void BM_DirectSet(benchmark::State& state) {
  Pfc::PortTimerConfig v = sample();
  double x = 1.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    v.portWatchdogTimeoutIs(x);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_DirectSet);

}  // namespace
