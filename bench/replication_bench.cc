// replication_bench: replication from one process to another over a Unix-domain socket,
// measured at the replica, beside raw bytes of the same size over the same kind of socket
// in the same run.
//
//   BM_ReplicatedChanges/N         a forked publisher with N ports changes a port's
//                                  priorities 1,000 times a round, the next port each
//                                  time (found by its name, which the publisher has at
//                                  hand), pumping every kPumpAt bytes; the round ends when
//                                  the replica has applied all of them and its reactors
//                                  were told of each (items: changes)
//   BM_ChangesRawBytes             the bytes of those records, raw, publisher to replica
//   BM_FullResync/10000            the publisher, 10,000 ports of which 1% changed while
//                                  cut off, connects again and mounts its Config over the
//                                  replica's existing copy; the round ends when the copy is
//                                  synced (its directory entry says so)
//   BM_FullResyncRawBytes/10000    the bytes of that transfer, raw
//   BM_StatusFullResync/2000       the same with a Status of 2,000 ports of 8 watchdog
//                                  queues each (an ordered collection per port), 1% of
//                                  the ports with a queue gone stuck while cut off
//   BM_StatusFullResyncRawBytes/2000  the bytes of that transfer, raw
//
// The publisher is a child process driven through a pipe; a round's time includes telling
// it to start (a pipe write, and its read: the publisher waits for its command as a
// streaming process waits on its socket, see nextCommand), which the raw rounds pay as well.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Pfc.h"

namespace {

using Qoz::Ptr;
using Endpoint = Qoz::Connection::Endpoint;

constexpr uint32_t kChangesPerRound = 1000;
// The publisher sends what it has written once this much is pending, as a process that
// streams its changes to a peer pumps its connection while it goes on changing: the
// replica applies one part while the next is written. (A round's records are about 29 KB.)
constexpr size_t kPumpAt = 4 * 1024;

std::string socketPath() {
  return "/tmp/replication_bench." + std::to_string(::getpid()) + ".sock";
}

Qoz::Name portName(int i) { return Qoz::Name("Ethernet" + std::to_string(i)); }

Ptr<Pfc::Config> tree(int ports) {
  Ptr<Pfc::Config> c = Pfc::configFactory("pfc");
  c->watchdogTimeoutIs(5.0);
  for (unsigned char pri : {3, 4}) c->hwMonitoredPriIs(pri, true);
  for (int i = 0; i < ports; ++i)
    c->portConfigIs(portName(i), true)->prioritiesIs(static_cast<unsigned char>(i));
  return c;
}

constexpr int kQueuesPerPort = 8;

Pfc::TxQueue queueOf(int k) {
  return Pfc::TxQueue::TxQueueIs(k % 2 ? Pfc::mcqueue : Pfc::ucqueue,
                                 Pfc::TxQueueId::TxQueueIdIs(static_cast<unsigned char>(k / 2)));
}

Ptr<Pfc::Status> statusTree(int ports) {
  Ptr<Pfc::Status> s = Pfc::statusFactory("pfcStatus");
  s->prioritiesSupportedIs(8);
  s->maxTimeoutIs(60.0f);
  for (int i = 0; i < ports; ++i) {
    s->portStatusIs(portName(i))->activeIs(true);
    Ptr<Pfc::PortWatchdogStatus> w = s->portWatchdogStatusIs(portName(i));
    for (int k = 0; k < kQueuesPerPort; ++k) w->watchdogQueueStatusIs(queueOf(k));
  }
  return s;
}

// What a publisher holds: a Config, a Status, or nothing but a raw socket.
enum class Kind { config, status, raw };

// ---- the publisher process

struct Command {
  char op;     // 'c' changes, 'r' resync, 'b' raw bytes, 'q' quit
  uint32_t n;  // changes or bytes
};

// The next command. A process that streams its changes is awake when the next ones come,
// and waits on its peer as SocketStream::waitReadable does: it asks again and again for a
// short while before it sleeps. The publisher waits for its command the same way, so that a
// round does not include waking an idle CPU; the raw rounds wait the same way.
constexpr auto kCommandSpin = std::chrono::microseconds(100);

bool nextCommand(int commands, Command& cmd) {
  pollfd p{commands, POLLIN, 0};
  auto const start = std::chrono::steady_clock::now();
  while (::poll(&p, 1, 0) == 0 && std::chrono::steady_clock::now() - start < kCommandSpin) {
  }
  return ::read(commands, &cmd, sizeof cmd) == sizeof cmd;
}

void drain(Endpoint& e) {
  while (e.open() && (e.demuxer()->flowsOut() || e.out()->size() || e.stream()->queued())) {
    if (!e.pump()) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

Ptr<Endpoint> dial(std::string const& path) {
  for (int attempt = 0;; ++attempt) {
    try {
      return Endpoint::streamEndpointIs(Qoz::SocketStream::connectUnix(path), 2, "replica");
    } catch (Qoz::RangeException const&) {
      if (attempt > 5000) _exit(3);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

[[noreturn]] void publisher(int commands, std::string const& path, int ports, Kind kind) {
  Ptr<Pfc::Config> c = kind == Kind::config ? tree(ports) : nullptr;
  Ptr<Pfc::Status> st = kind == Kind::status ? statusTree(ports) : nullptr;
  Ptr<Endpoint> e;
  Ptr<Qoz::SocketStream> rawStream;
  auto mount = [&] {
    if (c) e->mount(c, Qoz::StreamAdapter::weakAdapter);
    if (st) e->mount(st, Qoz::StreamAdapter::weakAdapter);
    drain(*e);
  };
  if (kind == Kind::raw) {
    rawStream = dial(path)->stream();
  } else {
    e = dial(path);
    mount();
  }
  std::vector<uint8_t> block(64 * 1024, 0x5a);
  std::vector<Qoz::Name> names;
  for (int i = 0; i < ports; ++i) names.push_back(portName(i));
  unsigned round = 0, next = 0;
  for (Command cmd; nextCommand(commands, cmd);) {
    switch (cmd.op) {
      case 'c':
        ++round;
        for (uint32_t i = 0; i < cmd.n; ++i, ++next) {
          c->portConfig(names[next % static_cast<unsigned>(ports)])
              ->prioritiesIs(static_cast<unsigned char>(i + round));
          if (e->out()->size() > kPumpAt) e->pump();
        }
        drain(*e);
        break;
      case 'r':
        ++round;
        e->close();
        e = nullptr;
        for (int i = 0; i < ports; i += 100) {
          if (c) c->portConfig(portName(i))->prioritiesIs(static_cast<unsigned char>(round));
          if (st) {
            st->portWatchdogStatus(portName(i))
                ->watchdogQueueStatus(queueOf(static_cast<int>(round % kQueuesPerPort)))
                ->currentStateIs(round % 2 ? Pfc::stuck : Pfc::transmitting);
          }
        }
        e = dial(path);
        mount();
        break;
      case 'b':
        for (uint32_t sent = 0; sent < cmd.n;) {
          uint32_t const n = std::min<uint32_t>(cmd.n - sent, static_cast<uint32_t>(block.size()));
          rawStream->send(block.data(), n);
          sent += n;
          while (rawStream->queued() > block.size()) rawStream->flush();
        }
        while (!rawStream->flush()) {
        }
        break;
      default:
        _exit(0);
    }
  }
  _exit(0);
}

// The child and its command pipe; the child is told to quit and reaped when this goes.
class Publisher {
 public:
  Publisher(int ports, Kind kind)
      : path_(socketPath()), listener_(Qoz::SocketListener::listenUnix(path_)) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[1]);
      publisher(fds[0], path_, ports, kind);
    }
    ::close(fds[0]);
    commands_ = fds[1];
  }
  ~Publisher() {
    tell('q', 0);
    ::close(commands_);
    ::waitpid(pid_, nullptr, 0);
  }
  void tell(char op, uint32_t n) {
    Command cmd{op, n};
    if (::write(commands_, &cmd, sizeof cmd) != sizeof cmd) std::abort();
  }
  Ptr<Qoz::SocketStream> accept() {
    Ptr<Qoz::SocketStream> s = listener_->accept(10000);
    if (!s) std::abort();
    return s;
  }

 private:
  std::string path_;
  Ptr<Qoz::SocketListener> listener_;
  pid_t pid_;
  int commands_;
};

// ---- the replica (this process)

class Counter : public Pfc::PortConfig::Notifiee {
 public:
  explicit Counter(uint64_t* told) : told_(told) {}
  void onPriorities() override { ++*told_; }

 private:
  uint64_t* told_;
};

class Replica {
 public:
  Replica() : dir_(new Qoz::Dir("replica")) {
    dir_->onEntryIs([this](Qoz::Dir::Entry& e) { synced_ = e.state() == Qoz::Dir::entrySynced; });
  }
  void connect(Publisher& p) {
    e_ = nullptr;
    synced_ = false;
    e_ = Endpoint::streamEndpointIs(p.accept(), 1, "publisher");
    e_->dirIs(dir_);
  }
  void untilSynced() {
    while (!synced_) step();
  }
  void step() {
    if (!e_->pump()) e_->waitReadable(10);
    if (!e_->open()) std::abort();
  }
  Ptr<Pfc::Config> root() const { return Qoz::ptr_cast<Pfc::Config>(dir_->entry("pfc")->entity()); }
  void listen() {
    for (auto it = root()->portConfigIter(); it; ++it) {
      Ptr<Counter> c(new Counter(&told_));
      c->notifierIs(it.ptr());
      c->isRegisteredNotifieeIs(true);
      counters_.push_back(c);
    }
  }

  uint64_t told_ = 0;
  Ptr<Qoz::Dir> dir_;
  Ptr<Endpoint> e_;
  bool synced_ = false;
  std::vector<Ptr<Counter>> counters_;
};

// The bytes of a full transfer of `ports`, and of the records of `changes` changes, as an
// in-process pair writes them.
struct Sizes {
  uint64_t transfer;
  uint64_t changes;
};
// The bytes of a full transfer of a Status of `ports`.
uint64_t statusTransferOf(int ports) {
  Ptr<Pfc::Status> s = statusTree(ports);
  auto [a, b] = Endpoint::localPairIs();
  a->mount(s, Qoz::StreamAdapter::weakAdapter);
  a->service();
  return a->out()->transmitted();
}

Sizes sizesOf(int ports, uint32_t changes) {
  Ptr<Pfc::Config> c = tree(ports);
  auto [a, b] = Endpoint::localPairIs();
  a->mount(c, Qoz::StreamAdapter::weakAdapter);
  a->service();
  uint64_t const transfer = a->out()->transmitted();
  for (uint32_t i = 0; i < changes; ++i) {
    c->portConfig(portName(static_cast<int>(i % ports)))
        ->prioritiesIs(static_cast<unsigned char>(i + 1));
    a->service();
  }
  return {transfer, a->out()->transmitted() - transfer};
}

void rawRound(Publisher& p, Qoz::SocketStream& s, uint64_t bytes, std::vector<uint8_t>& scratch) {
  p.tell('b', static_cast<uint32_t>(bytes));
  uint64_t got = 0;
  while (got < bytes) {
    scratch.clear();
    got += s.receive(scratch);
    if (got < bytes) s.waitReadable(10);
    if (!s.open()) std::abort();
  }
}

void BM_ReplicatedChanges(benchmark::State& state) {
  Publisher p(static_cast<int>(state.range(0)), Kind::config);
  Replica r;
  r.connect(p);
  r.untilSynced();
  r.listen();
  for (auto _ : state) {
    p.tell('c', kChangesPerRound);
    uint64_t const target = r.told_ + kChangesPerRound;
    while (r.told_ < target) r.step();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kChangesPerRound));
  state.counters["refused"] = static_cast<double>(r.e_->recordsRefused());
}
BENCHMARK(BM_ReplicatedChanges)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ChangesRawBytes(benchmark::State& state) {
  uint64_t const bytes = sizesOf(2000, kChangesPerRound).changes;
  Publisher p(0, Kind::raw);
  Ptr<Qoz::SocketStream> s = p.accept();
  std::vector<uint8_t> scratch;
  for (auto _ : state) rawRound(p, *s, bytes, scratch);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kChangesPerRound));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ChangesRawBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each round cuts the replica's connection and resynchronises its copy of `kind`'s tree, of
// state.range(0) ports (`members` counts the copy's).
void fullResync(benchmark::State& state, Kind kind, uint32_t (*members)(Replica&)) {
  int const ports = static_cast<int>(state.range(0));
  Publisher p(ports, kind);
  Replica r;
  r.connect(p);
  r.untilSynced();  // the copy exists from here on: every round resynchronises it
  for (auto _ : state) {
    p.tell('r', 0);
    r.connect(p);
    r.untilSynced();
  }
  if (members(r) != static_cast<uint32_t>(ports)) state.SkipWithError("the copy diverged");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ports));
  state.counters["refused"] = static_cast<double>(r.e_->recordsRefused());
}

// The same number of bytes a round, as raw bytes over the same kind of socket.
void rawResync(benchmark::State& state, uint64_t bytes) {
  Publisher p(0, Kind::raw);
  Ptr<Qoz::SocketStream> s = p.accept();
  std::vector<uint8_t> scratch;
  for (auto _ : state) rawRound(p, *s, bytes, scratch);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_FullResync(benchmark::State& state) {
  fullResync(state, Kind::config, [](Replica& r) { return r.root()->portConfigMembers(); });
}
BENCHMARK(BM_FullResync)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullResyncRawBytes(benchmark::State& state) {
  rawResync(state, sizesOf(static_cast<int>(state.range(0)), 0).transfer);
}
BENCHMARK(BM_FullResyncRawBytes)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatusFullResync(benchmark::State& state) {
  fullResync(state, Kind::status, [](Replica& r) {
    return Qoz::ptr_cast<Pfc::Status>(r.dir_->entry("pfcStatus")->entity())
        ->portWatchdogStatusMembers();
  });
}
BENCHMARK(BM_StatusFullResync)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatusFullResyncRawBytes(benchmark::State& state) {
  rawResync(state, statusTransferOf(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_StatusFullResyncRawBytes)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
