// attr_log_bench: attribute-log records written per second, beside a plain memcpy of the
// same bytes in the same run.
//
//   BM_ScalarChange          Config::watchdogTimeoutIs on a mounted Config, every set a
//                            change: the notification, the adapter's gates, one record
//   BM_ScalarMemcpy          memcpy of that record's bytes, one per iteration
//   BM_PortChange/N          a Config with N PortConfig children mounted on an in-process
//                            pair and transferred whole: the publisher's change of a port's
//                            priorities, the next port each time, found by its name (the
//                            records of BM_ReplicatedChanges, none sent)
//   BM_FullPass/10000        one flow turn over a Config with 10,000 PortConfig children:
//                            Begin, a child record per child, End and the scalars
//   BM_FullPassMemcpy/10000  memcpy of the bytes of one such pass
//   BM_Teardown/N            N ports mounted on an in-process pair and transferred whole to
//                            the other end; the time is that of closing both ends (each
//                            lets its adapters go; the copies go with the replica's end)
//
// items_per_second counts records; bytes_per_record is the mean record size. The output
// is emptied (outside the timing where it can be) whenever it passes 1 MiB, as a
// connection would transmit it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Pfc.h"

namespace {

using Qoz::Ptr;

constexpr size_t kDrainAt = 1 << 20;

struct Mounted {
  Mounted() : pair(Qoz::Connection::Endpoint::localPairIs()), out(pair.first->out()) {
    out->capacityIs(Qoz::NboAttrLog::Out::unbounded);
    c = Pfc::configFactory("bench");
  }
  Ptr<Pfc::Config::QozNboAttrLogSa> attach() {
    Ptr<Qoz::Entity::QozNboAttrLogSa> sa = c->qozNboAttrLogSaIs(0, 1, out, nullptr);
    sa->qozOnInit();
    return static_cast<Pfc::Config::QozNboAttrLogSa*>(sa.ptr());
  }

  std::pair<Ptr<Qoz::Connection::Endpoint>, Ptr<Qoz::Connection::Endpoint>> pair;
  Ptr<Qoz::NboAttrLog::Out> out;
  Ptr<Pfc::Config> c;
};

// Runs `change` once an iteration, emptying the output as a connection would transmit it;
// counts the records written.
template <class Change>
void changes(benchmark::State& state, Ptr<Qoz::NboAttrLog::Out> const& out, Change change) {
  uint64_t const before = out->records();
  size_t bytes = 0;
  for (auto _ : state) {
    change();
    if (out->size() >= kDrainAt) {
      bytes += out->size();
      out->clear();
    }
  }
  bytes += out->size();
  uint64_t const records = out->records() - before;
  state.SetItemsProcessed(static_cast<int64_t>(records));
  state.counters["bytes_per_record"] = records ? static_cast<double>(bytes) / records : 0;
}

void BM_ScalarChange(benchmark::State& state) {
  Mounted m;
  Ptr<Pfc::Config::QozNboAttrLogSa> sa = m.attach();
  double v = 0;
  changes(state, m.out, [&] { m.c->watchdogTimeoutIs(v += 1); });
}
BENCHMARK(BM_ScalarChange);

void BM_ScalarMemcpy(benchmark::State& state) {
  Mounted m;
  Ptr<Pfc::Config::QozNboAttrLogSa> sa = m.attach();
  m.c->watchdogTimeoutIs(1.0);
  std::vector<uint8_t> const record(m.out->data(), m.out->data() + m.out->size());
  std::vector<uint8_t> buffer(kDrainAt + record.size());
  size_t at = 0;
  for (auto _ : state) {
    std::memcpy(buffer.data() + at, record.data(), record.size());
    at += record.size();
    if (at >= kDrainAt) at = 0;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes_per_record"] = static_cast<double>(record.size());
}
BENCHMARK(BM_ScalarMemcpy);

// A Config with `n` children, its adapter, and the child adapters made by a first pass.
struct WithChildren : Mounted {
  explicit WithChildren(int n) {
    for (int i = 0; i < n; ++i)
      c->portConfigIs(Qoz::Name("Ethernet" + std::to_string(i)), i % 2 == 0);
    sa = attach();
    pass();
    out->clear();
  }
  // One full pass from 258 on a new flow; returns the records it wrote.
  uint64_t pass() {
    uint64_t const before = out->records();
    sa->flowOutDel();
    sa->flowOutMake(Qoz::firstEntityAttrId);
    sa->handleAttrFlowOut(Qoz::firstEntityAttrId);
    return out->records() - before;
  }
  Ptr<Pfc::Config::QozNboAttrLogSa> sa;
};

void BM_PortChange(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  Ptr<Pfc::Config> c = Pfc::configFactory("bench");
  std::vector<Qoz::Name> names;
  for (int i = 0; i < n; ++i) {
    names.push_back(Qoz::Name("Ethernet" + std::to_string(i)));
    c->portConfigIs(names.back(), i % 2 == 0);
  }
  // Mounted and transferred whole, as a publisher's Config is once its peer is synced.
  auto [a, b] = Qoz::Connection::Endpoint::localPairIs();
  a->mount(c, Qoz::StreamAdapter::weakAdapter);
  while (a->service() + b->receive()) {
  }
  Ptr<Qoz::NboAttrLog::Out> out = a->out();
  out->capacityIs(Qoz::NboAttrLog::Out::unbounded);
  out->clear();
  size_t next = 0;
  unsigned char v = 0;
  changes(state, out, [&] {
    c->portConfig(names[next])->prioritiesIs(++v);
    if (++next == names.size()) next = 0;
  });
}
BENCHMARK(BM_PortChange)->Arg(2000)->Arg(10000);

void BM_FullPass(benchmark::State& state) {
  WithChildren m(static_cast<int>(state.range(0)));
  uint64_t records = 0, bytes = 0;
  for (auto _ : state) {
    records += m.pass();
    state.PauseTiming();
    bytes += m.out->size();
    m.out->clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(records));
  state.counters["bytes_per_record"] = records ? static_cast<double>(bytes) / records : 0;
}
BENCHMARK(BM_FullPass)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FullPassMemcpy(benchmark::State& state) {
  WithChildren m(static_cast<int>(state.range(0)));
  uint64_t const perPass = m.pass();
  std::vector<uint8_t> const bytes(m.out->data(), m.out->data() + m.out->size());
  std::vector<uint8_t> buffer(bytes.size());
  for (auto _ : state) {
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(perPass * state.iterations()));
  state.counters["bytes_per_record"] = static_cast<double>(bytes.size()) / perPass;
}
BENCHMARK(BM_FullPassMemcpy)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Teardown(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  Ptr<Pfc::Config> c = Pfc::configFactory("bench");
  for (int i = 0; i < n; ++i) c->portConfigIs(Qoz::Name("Ethernet" + std::to_string(i)), true);
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto [a, b] = Qoz::Connection::Endpoint::localPairIs();
      a->mount(c, Qoz::StreamAdapter::weakAdapter);
      while (a->service() + b->receive()) {
      }
      if (b->demuxer()->adapters() != static_cast<size_t>(n) + 1) state.SkipWithError("no copy");
      state.ResumeTiming();
      a->close();
      b->close();
      a = nullptr;
      b = nullptr;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Teardown)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
