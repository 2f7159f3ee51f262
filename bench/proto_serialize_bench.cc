// The protobuf baselines of attr_log_bench: a Config with its PortConfig children, the
// same fields and values as BM_FullPass builds, turned into bytes by protobuf.
//
//   BM_ProtoSerializePort              one PortConfig message
//   BM_ProtoSerializeConfig/10000      a Config message with 10,000 PortConfig messages
//
// items_per_second counts messages; bytes_per_item is the mean encoded size.
#include <benchmark/benchmark.h>

#include <string>

#include "pfc_baseline.pb.h"

namespace {

void fillPort(pfc_baseline::PortConfig& p, int i) {
  p.set_name("Ethernet" + std::to_string(i));
  p.set_enabled(i % 2 == 0);
  p.set_watchdog_enabled(true);
  p.mutable_port_timer_config()->set_port_watchdog_max_auto_poll_interval(0.1);
}

void BM_ProtoSerializePort(benchmark::State& state) {
  pfc_baseline::PortConfig p;
  fillPort(p, 1);
  std::string bytes;
  for (auto _ : state) {
    p.SerializeToString(&bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes_per_item"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ProtoSerializePort);

void BM_ProtoSerializeConfig(benchmark::State& state) {
  auto const n = static_cast<int>(state.range(0));
  pfc_baseline::Config c;
  c.set_watchdog_action(pfc_baseline::ERRDISABLE);
  c.set_watchdog_max_auto_poll_interval(0.1);
  for (int i = 0; i < n; ++i) fillPort(*c.add_port_config(), i);
  std::string bytes;
  for (auto _ : state) {
    c.SerializeToString(&bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["bytes_per_item"] = static_cast<double>(bytes.size()) / n;
}
BENCHMARK(BM_ProtoSerializeConfig)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
