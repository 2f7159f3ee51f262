// The protobuf baselines of values_bench: the same PortTimerConfig fields in a protobuf
// message, read and written through protobuf's reflection and its text format.
//
//   BM_ProtoReflectGetById / BM_ProtoReflectSetById      Reflection::GetDouble / SetDouble
//                                                        with a field descriptor found once
//   BM_ProtoReflectGetByName / BM_ProtoReflectSetByName  FindFieldByName, then the same
//   BM_ProtoPrintPortTimerConfig                         TextFormat::PrintToString
//   BM_ProtoParsePortTimerConfig                         TextFormat::ParseFromString
#include <benchmark/benchmark.h>
#include <google/protobuf/text_format.h>

#include <string>

#include "pfc_baseline.pb.h"

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Reflection;
using google::protobuf::TextFormat;

// The read, write, print and parse cases all start from this message. Its values are non-zero, so
// the text format prints every field set here, the nested recovery message included.
pfc_baseline::PortTimerConfig sample() {
  pfc_baseline::PortTimerConfig m;
  m.set_use_per_port_timer_values(true);
  m.set_port_watchdog_timeout(2.5);
  m.mutable_port_watchdog_recovery_cfg()->set_recovery_time(10.0);
  m.mutable_port_watchdog_recovery_cfg()->set_forced_recovery(true);
  m.set_port_watchdog_max_auto_poll_interval(0.1);
  m.set_port_watchdog_polling_interval(0.02);
  m.set_port_watchdog_oper_polling_interval(0.125);
  return m;
}

// Must name a singular double field of PortTimerConfig: FindFieldByName returns null for an
// unknown name, and GetDouble and SetDouble abort on a field of another type.
std::string const kField = "port_watchdog_timeout";

void BM_ProtoReflectGetById(benchmark::State& state) {
  pfc_baseline::PortTimerConfig m = sample();
  Reflection const* reflection = m.GetReflection();
  // Found before the loop, so the timing covers the reflection call alone. The descriptor belongs
  // to the message type, not to m, and stays valid throughout.
  FieldDescriptor const* field = m.GetDescriptor()->FindFieldByName(kField);
  for (auto _ : state) {
    // Makes the compiler assume that m may have changed, so the read cannot be moved out of the
    // loop.
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(reflection->GetDouble(m, field));
  }
}
BENCHMARK(BM_ProtoReflectGetById);

void BM_ProtoReflectGetByName(benchmark::State& state) {
  pfc_baseline::PortTimerConfig m = sample();
  Reflection const* reflection = m.GetReflection();
  for (auto _ : state) {
    benchmark::DoNotOptimize(m);
    // The lookup is repeated in each iteration; its cost is what separates this case from the ById
    // one.
    FieldDescriptor const* field = m.GetDescriptor()->FindFieldByName(kField);
    benchmark::DoNotOptimize(reflection->GetDouble(m, field));
  }
}
BENCHMARK(BM_ProtoReflectGetByName);

void BM_ProtoReflectSetById(benchmark::State& state) {
  pfc_baseline::PortTimerConfig m = sample();
  Reflection const* reflection = m.GetReflection();
  FieldDescriptor const* field = m.GetDescriptor()->FindFieldByName(kField);
  double x = 2.5;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    reflection->SetDouble(&m, field, x);
    // Counts as a use of the message, so the store cannot be dropped as dead.
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ProtoReflectSetById);

void BM_ProtoReflectSetByName(benchmark::State& state) {
  pfc_baseline::PortTimerConfig m = sample();
  Reflection const* reflection = m.GetReflection();
  double x = 2.5;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    FieldDescriptor const* field = m.GetDescriptor()->FindFieldByName(kField);
    reflection->SetDouble(&m, field, x);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ProtoReflectSetByName);

void BM_ProtoPrintPortTimerConfig(benchmark::State& state) {
  pfc_baseline::PortTimerConfig m = sample();
  for (auto _ : state) {
    // A new string each time, so the result includes growing its buffer and freeing it.
    std::string text;
    TextFormat::PrintToString(m, &text);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ProtoPrintPortTimerConfig);

void BM_ProtoParsePortTimerConfig(benchmark::State& state) {
  std::string text;
  // Printed once, untimed: the parser reads exactly the text that the print case produces.
  TextFormat::PrintToString(sample(), &text);
  for (auto _ : state) {
    // Built afresh each time, so the timing also covers creating and destroying the message and
    // its nested part.
    pfc_baseline::PortTimerConfig m;
    if (!TextFormat::ParseFromString(text, &m)) state.SkipWithError("text did not parse");
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ProtoParsePortTimerConfig);

}  // namespace
