// values_bench: the text form and reflection of value types, each beside the direct call it
// stands in for.
//
//   BM_PrintPortTimerConfig / BM_ParsePortTimerConfig   valueToStrep and the text constructor
//   BM_PlainPrintPortTimerConfig                        snprintf of the same five fields
//   BM_ReflectGetById / BM_ReflectGetByName             attributeOp(get) on a value wrapper
//   BM_ReflectSetById / BM_ReflectSetByName             attributeOp(set)
//   BM_DirectGet / BM_DirectSet                         the accessor and setter themselves
//   BM_Print<T> / BM_Parse<T>                           the same for the PFC status values
//   BM_PlainPrintTxQueue                                snprintf of a queue's two numbers
//   BM_TxQueueKeyHash / BM_TxQueueMapHash               the key's hash, and the map's reversal
//   BM_PlainKeyHash                                     std::hash of the key packed in a word
//
// The reflection cases count allocations (allocs_per_op) and fail when there are any.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "Pfc.h"
#include "bench/counting_new.h"

namespace {

// Every PortTimerConfig case starts from these values. 2.5, 10.0 and 0.125 have exact binary forms
// while 0.02 has none, so the number printing and parsing meet both kinds.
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
    // Five fields take six conversions because the recovery config contributes two. 17 significant
    // digits are enough for any double to read back unchanged. The bools promote to int for %d, so
    // the sample gives "1 2.5 10 1 0.02 0.125" and n is 21.
    int n = std::snprintf(buffer, sizeof buffer, "%d %.17g %.17g %d %.17g %.17g",
                          v.usePerPortTimerValues(), v.portWatchdogTimeout(),
                          v.portWatchdogRecoveryCfg().recoveryTime(),
                          v.portWatchdogRecoveryCfg().forcedRecovery(),
                          v.portWatchdogPollingInterval(), v.portWatchdogOperPollingInterval());
    benchmark::DoNotOptimize(n);
    // Makes the compiler treat the bytes written to buffer as observed; keeping n alone would not
    // tie down the text itself.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainPrintPortTimerConfig);

void BM_ParsePortTimerConfig(benchmark::State& state) {
  // Printed once, outside the timed loop, so the parser reads exactly what valueToStrep writes and
  // only parsing is timed.
  Qoz::String8 text = Pfc::valueToStrep(sample());
  for (auto _ : state) {
    // The constructor is handed a named position, so each iteration makes a new one at the start
    // of the text and parses all of it.
    Qoz::String8::IteratorConst pos = text.begin();
    benchmark::DoNotOptimize(Pfc::PortTimerConfig(pos, text.end()));
  }
}
BENCHMARK(BM_ParsePortTimerConfig);

// Each call wraps a fresh sample(), so what a set case writes cannot reach the value another case
// reads.
Qoz::Ptr<Pfc::PortTimerConfig::GenericIf_> wrapper() {
  return Pfc::PortTimerConfig::GenericIf_::GenericIf_Is(sample(), false);
}

void BM_ReflectGetById(benchmark::State& state) {
  auto w = wrapper();
  // The schema checker numbers a value type's attributes from 2 in declaration order, so id 3 is
  // the second one.
  Qoz::GenericIf::AttributeOp op{3, Qoz::GenericIf::AttributeOp::opGet};
  w->attributeOp(op, nullptr, nullptr);  // the first result's block is made here
  // Must be read after the warm-up call above; taken earlier, it would charge that call's one-time
  // allocation to the loop and fail the case.
  uint64_t const start = bench::allocations();
  for (auto _ : state) benchmark::DoNotOptimize(w->attributeOp(op, nullptr, nullptr));
  if (bench::reportAllocations(state, start)) state.SkipWithError("a reflection call allocated");
}
BENCHMARK(BM_ReflectGetById);

void BM_ReflectGetByName(benchmark::State& state) {
  auto w = wrapper();
  Qoz::String8 name("portWatchdogTimeout");
  // Warms up the name lookup as well as the get, so first-use work in either falls before the
  // count starts.
  w->attributeOp({w->attributeId(name), Qoz::GenericIf::AttributeOp::opGet}, nullptr, nullptr);
  uint64_t const start = bench::allocations();
  for (auto _ : state) {
    // The lookup stays inside the loop on purpose: the gap between this case and BM_ReflectGetById
    // is the price of finding an id by name.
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
  // The argument wrapper is made before this point and so is not counted. No warm-up set is done,
  // so an allocation in the very first set fails the case too.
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
    // Tells the compiler that v may have changed, which forces a real load each time round;
    // otherwise the read could be hoisted out of the loop.
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(v.portWatchdogTimeout());
  }
}
BENCHMARK(BM_DirectGet);

void BM_DirectSet(benchmark::State& state) {
  Pfc::PortTimerConfig v = sample();
  double x = 1.0;
  for (auto _ : state) {
    // Hides the value of x so the store cannot be folded to a constant; passing v below then keeps
    // the store from being dropped as dead.
    benchmark::DoNotOptimize(x);
    v.portWatchdogTimeoutIs(x);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_DirectSet);

// ---- the PFC status values

Pfc::TxQueue sampleQueue() {
  return Pfc::TxQueue::TxQueueIs(Pfc::mcqueue, Pfc::TxQueueId::TxQueueIdIs(7));
}

template <class T>
void printValue(benchmark::State& state, T const& v) {
  for (auto _ : state) benchmark::DoNotOptimize(Pfc::valueToStrep(v));
}

// T needs a constructor from a position and an end. The callers pass temporaries, which live until
// the call returns and so outlast the loop.
template <class T>
void parseValue(benchmark::State& state, T const& v) {
  Qoz::String8 text = Pfc::valueToStrep(v);
  for (auto _ : state) {
    Qoz::String8::IteratorConst pos = text.begin();
    benchmark::DoNotOptimize(T(pos, text.end()));
  }
}

void BM_PrintTxQueue(benchmark::State& state) { printValue(state, sampleQueue()); }
BENCHMARK(BM_PrintTxQueue);
void BM_ParseTxQueue(benchmark::State& state) { parseValue(state, sampleQueue()); }
BENCHMARK(BM_ParseTxQueue);

void BM_PlainPrintTxQueue(benchmark::State& state) {
  Pfc::TxQueue v = sampleQueue();
  char buffer[64];
  for (auto _ : state) {
    // The casts give the variadic call the exact types that %d and %u expect. With 32-bit ints the
    // longest text is 11 + 1 + 10 characters and a terminator, 23 bytes, well within buffer.
    int n = std::snprintf(buffer, sizeof buffer, "%d %u", static_cast<int>(v.type()),
                          static_cast<unsigned>(v.id().value()));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainPrintTxQueue);

void BM_PrintTxQueueId(benchmark::State& state) { printValue(state, sampleQueue().id()); }
BENCHMARK(BM_PrintTxQueueId);
void BM_ParseTxQueueId(benchmark::State& state) { parseValue(state, sampleQueue().id()); }
BENCHMARK(BM_ParseTxQueueId);

Pfc::WatchdogQueueStuckRecoveryEventInfo sampleEvent() { return {1234.5, 17}; }
void BM_PrintEventInfo(benchmark::State& state) { printValue(state, sampleEvent()); }
BENCHMARK(BM_PrintEventInfo);
void BM_ParseEventInfo(benchmark::State& state) { parseValue(state, sampleEvent()); }
BENCHMARK(BM_ParseEventInfo);

Pfc::BoundedString44 sampleNote() {
  // The note is 34 bytes long. Changing its length shifts both string cases, so timings from
  // before and after would not compare.
  return Pfc::BoundedString44(Qoz::String8("watchdog: queue 7 stuck, recovered"));
}
void BM_PrintBoundedString44(benchmark::State& state) { printValue(state, sampleNote()); }
BENCHMARK(BM_PrintBoundedString44);
void BM_ParseBoundedString44(benchmark::State& state) { parseValue(state, sampleNote()); }
BENCHMARK(BM_ParseBoundedString44);

void BM_TxQueueKeyHash(benchmark::State& state) {
  Pfc::TxQueue v = sampleQueue();
  for (auto _ : state) {
    // Without this the hash of an unchanging key could be worked out once and reused for every
    // iteration.
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(v.hash());
  }
}
BENCHMARK(BM_TxQueueKeyHash);

void BM_TxQueueMapHash(benchmark::State& state) {
  // Stands in for a map's member type. memberHash is given the key itself, so qozMapKey needs only
  // a declaration and no body.
  struct Member {
    Pfc::TxQueue const& qozMapKey() const;
  };
  Pfc::TxQueue v = sampleQueue();
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(Qoz::HashMapVTable<Member, Pfc::TxQueue>::memberHash(v));
  }
}
BENCHMARK(BM_TxQueueMapHash);

void BM_PlainKeyHash(benchmark::State& state) {
  struct {
    int32_t type = 1;
    uint8_t id = 7;
  } v;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    // The id fills the low 8 bits and the type sits above it, so different pairs give different
    // words: type 1 and id 7 pack to 1 * 256 + 7 = 263. Going through uint32_t keeps a negative
    // type from sign-extending into the upper half.
    uint64_t packed = static_cast<uint64_t>(static_cast<uint32_t>(v.type)) << 8 | v.id;
    benchmark::DoNotOptimize(std::hash<uint64_t>{}(packed));
  }
}
BENCHMARK(BM_PlainKeyHash);

}  // namespace
