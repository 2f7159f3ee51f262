// Two processes replicating a Pfc::Config and a Pfc::Status tree together over a real
// socket (and, further down, a Dcbx::Config and a Dcbx::Status the same way): this one keeps the
// replicas, a forked child publishes. The publisher's plan:
//
//   connection 1  both whole trees; then live changes (watchdog queues going stuck and
//                 recovering among them), which the replica's reactors see; then the
//                 connection is cut;
//   offline       ports and queues added, removed and changed;
//   connection 2  a full transfer, cut in the middle of the status tree's ordered queue
//                 collections;
//   offline       more changes;
//   connection 3  a full transfer to the end.
//
// At the end of a step, once everything before has gone out, the publisher sets its
// watchdogVersion to the step's number and writes both trees as text to a file: the
// records arrive in order, so a replica that sees that number has everything before it,
// and compares its own trees with the file; the publisher waits until it says so (a pipe). In
// the end the replicas must equal the sources, the same root objects all along, nothing
// lost and nothing stale.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "Dcbx.h"
#include "Pfc.h"
#include "tests/dcbx_dump.h"
#include "tests/pfc_dump.h"

namespace {

using Pfc::Config;
using Pfc::PortConfig;
using Pfc::PortWatchdogStatus;
using Pfc::Status;
using Pfc::TxQueue;
using Qoz::Ptr;
using Endpoint = Qoz::Connection::Endpoint;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(120);

struct Link {
  bool tcp;
  std::string path;   // Unix-domain socket
  uint16_t port = 0;  // TCP on loopback
  std::string files;  // where the publisher leaves its dumps
  int acks = -1;      // the replica's "step checked" bytes, to the publisher
};

Qoz::Name port(char const* prefix, int i) { return Qoz::Name(prefix + std::to_string(i)); }

// ---- the publisher (the child process)

[[noreturn]] void fail(char const* what) {
  std::fprintf(stderr, "publisher: %s\n", what);
  std::fflush(stderr);
  _exit(1);
}

Ptr<Config> source(int ports) {
  Ptr<Config> c = Pfc::configFactory("pfc");
  c->watchdogTimeoutIs(5.0);
  c->watchdogRecoveryCfgIs({30.0, true});
  c->watchdogActionIs(Pfc::drop);
  c->watchdogPollingIntervalIs(0.05);
  c->watchdogNonDisruptivePrioritiesIs(0x18);
  for (unsigned char pri : {1, 3, 4}) c->hwMonitoredPriIs(pri, pri != 1);
  for (int i = 0; i < ports; ++i) {
    Ptr<PortConfig> p = c->portConfigIs(port("Port", i), i % 3 != 0);
    p->prioritiesIs(static_cast<unsigned char>(i % 7));
    if (i % 5 == 0) p->watchdogPortActionIs(Pfc::notifyOnly);
    if (i % 11 == 0) p->portTimerConfigIs({true, 0.2 * i, {1.0 + i, i % 2 == 0}, 0.01, 0.02});
  }
  return c;
}

constexpr int queuesPerPort = 4;
TxQueue queue(int n) {
  return TxQueue::TxQueueIs(n % 2 ? Pfc::mcqueue : Pfc::ucqueue,
                            Pfc::TxQueueId::TxQueueIdIs(static_cast<unsigned char>(n / 2 + 2)));
}

Ptr<Status> statusSource(int ports) {
  Ptr<Status> s = Pfc::statusFactory("pfcStatus");
  s->prioritiesSupportedIs(8);
  s->watchdogSupportedIs(true);
  s->maxTimeoutIs(60.5f);
  s->hardwareMonitorSupportedIs(true);
  for (int i = 0; i < ports; ++i) {
    s->portStatusIs(port("Port", i))->activeIs(i % 4 != 0);
    Ptr<PortWatchdogStatus> w = s->portWatchdogStatusIs(port("Port", i));
    for (int k = 0; k < queuesPerPort; ++k) w->watchdogQueueStatusIs(queue(k));
    if (i % 9 == 0) w->forcedRecoveryScheduledQueuesIs(queue(1), true);
  }
  return s;
}

// A queue of a port goes stuck, and once `recovered`, transmits again; each change of its
// state is one that the replica's reactors see.
void stuckAndRecovered(Status& s, int i, int k, bool recovered) {
  Ptr<PortWatchdogStatus> w = s.portWatchdogStatus(port("Port", i));
  Ptr<Pfc::WatchdogQueueStatus> q = w ? w->watchdogQueueStatus(queue(k)) : nullptr;
  if (!q) return;  // a port or queue that has gone
  auto info = q->stuckInfo();
  q->stuckInfoIs({10.0 + i, info.count() + 1});
  q->currentStateIs(Pfc::stuck);
  if (!recovered) return;
  info = q->recoveryInfo();
  q->recoveryInfoIs({20.0 + i, info.count() + 1});
  q->currentStateIs(Pfc::transmitting);
}

constexpr int queuesStuck = 40;  // every other one recovers: 60 state changes
void liveStatusChanges(Status& s) {
  for (int i = 0; i < queuesStuck; ++i) stuckAndRecovered(s, i, i % queuesPerPort, i % 2 == 0);
}

void offlineStatusChanges(Status& s, int ports, int round) {
  for (int i = round; i < ports; i += 25) {
    s.portWatchdogStatusDel(port("Port", i));
    s.portStatusDel(port("Port", i));
  }
  for (int i = 2; i < ports; i += 13) {
    if (Ptr<PortWatchdogStatus> w = s.portWatchdogStatus(port("Port", i))) {
      w->watchdogQueueStatusDel(queue(round % queuesPerPort));
      w->watchdogQueueStatusIs(queue(queuesPerPort + round));
      w->forcedRecoveryScheduledQueuesIs(queue(round), round == 3);
      stuckAndRecovered(s, i, 0, round == 4);
    }
  }
  s.maxTimeoutIs(round == 3 ? 30.25f : 45.0f);
  s.watchdogDropSupportedIs(round != 3);
  for (int i = 0; i < 3; ++i) s.portWatchdogStatusIs(port(round == 3 ? "NewW" : "LateW", i));
}

// Phase 2's live changes, which the replica counts: `prioritiesChanged` ports get new
// priorities, the last ten ports go and ten new ones come.
constexpr int prioritiesChanged = 500;
void liveChanges(Config& c, int ports) {
  for (int i = 0; i < prioritiesChanged && i < ports; ++i) {
    c.portConfig(port("Port", i))->prioritiesIs(static_cast<unsigned char>(i % 7 + 1));
  }
  for (int i = ports - 10; i < ports; ++i) c.portConfigDel(port("Port", i));
  for (int i = 0; i < 10; ++i) c.portConfigIs(port("Extra", i), true)->prioritiesIs(9);
  c.watchdogTimeoutIs(9.5);
  c.hwMonitoredPriIs(7, true);
}

void offlineChanges(Config& c, int ports, int round) {
  for (int i = round; i < ports; i += 20) c.portConfigDel(port("Port", i));
  for (int i = 0; i < ports / 20; ++i) c.portConfigIs(port(round == 3 ? "New" : "Late", i), i % 2);
  for (int i = 1; i < ports; i += 7) {
    if (Ptr<PortConfig> p = c.portConfig(port("Port", i))) {
      p->watchdogEnabledIs(round != 3);
      p->portWatchdogVersionInc(static_cast<unsigned>(round));
    }
  }
  if (round == 3) {
    c.hwMonitoredPriDel(1);
    c.watchdogUseNonTcamDropIs(true);
    for (int i = 0; i < 5; ++i) c.portConfigDel(port("Extra", i));
  } else {
    c.hwMonitoredPriIs(2, true);
    c.watchdogActionIs(Pfc::notifyOnly);
    c.portConfig(port("Extra", 7))->portTimerConfigIs({true, 1.0, {2.0, true}, 0.5, 0.25});
  }
}

Ptr<Endpoint> dial(Link const& link) {
  auto const until = Clock::now() + kDeadline;
  for (;;) {
    try {
      Ptr<Qoz::SocketStream> s = link.tcp ? Qoz::SocketStream::connectTcp("127.0.0.1", link.port)
                                          : Qoz::SocketStream::connectUnix(link.path);
      return Endpoint::streamEndpointIs(s, 2, "replica");
    } catch (Qoz::RangeException const&) {
      if (Clock::now() > until) fail("no replica to connect to");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

// Pumps until every record has been handed to the kernel.
void drain(Endpoint& e) {
  auto const until = Clock::now() + kDeadline;
  for (;;) {
    size_t const moved = e.pump();
    if (!e.open()) fail("the replica went away");
    if (e.demuxer()->flowsOut() == 0 && e.out()->size() == 0 && e.stream()->queued() == 0) return;
    if (Clock::now() > until) fail("the transfer never finished");
    if (!moved) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// The step's number (`mark` sets it), then the tree as text for it (`text`): the number's
// record waits in the output (there is room once drained) until the file is there.
void stepWith(Link const& link, Endpoint& e, unsigned number, std::function<void()> const& mark,
              std::function<std::string()> const& text) {
  drain(e);
  mark();
  std::string const path = link.files + "/step" + std::to_string(number);
  {
    std::ofstream out(path + ".tmp");
    out << text();
    if (!out) fail("cannot write a dump");
  }
  if (std::rename((path + ".tmp").c_str(), path.c_str()) != 0) fail("cannot rename a dump");
  drain(e);
  // The replica compares before anything else happens to the tree.
  pollfd p{link.acks, POLLIN, 0};
  char ack;
  if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) != 1 ||
      ::read(link.acks, &ack, 1) != 1) {
    fail("the replica never checked a step");
  }
}

void step(Link const& link, Endpoint& e, Config& c, Status& s, unsigned number) {
  stepWith(
      link, e, number, [&] { c.watchdogVersionIs(number); },
      [&] { return pfctest::dump(c) + pfctest::dump(s); });
}

// Sends until half of `transfer` bytes have gone (running `between` before each turn),
// then cuts the connection with its flows still under way.
void cutHalfway(Ptr<Endpoint>& e, uint64_t transfer, Clock::time_point until,
                std::function<void()> const& between) {
  while (e->out()->transmitted() < transfer / 2) {
    between();
    e->transmit();
    e->demuxer()->runFlows();
    e->stream()->flush();
    if (!e->open() || Clock::now() > until) fail("the second transfer did not get going");
  }
  if (e->demuxer()->flowsOut() == 0) fail("the second transfer finished before its cut");
  e->close();
  e = nullptr;
}

// Serves the replica until it hangs up (it has what it needs), for at most a deadline past
// `until`.
void untilHungUp(Endpoint& e, Clock::time_point until) {
  while (e.open() && Clock::now() < until + kDeadline) {
    e.pump();
    e.waitReadable(20);
  }
}

void publish(Link const& link, int ports) {
  Ptr<Config> c = source(ports);
  Ptr<Status> s = statusSource(ports);
  constexpr Qoz::StreamAdapter::BitSet bits = Qoz::StreamAdapter::weakAdapter;

  Ptr<Endpoint> e = dial(link);
  // The status first: its transfer is the first part of every connection's.
  e->mount(s, bits);
  drain(*e);
  uint64_t const statusTransfer = e->out()->transmitted();
  e->mount(c, bits);
  step(link, *e, *c, *s, 1);
  liveChanges(*c, ports);
  liveStatusChanges(*s);
  step(link, *e, *c, *s, 2);
  e->close();
  e = nullptr;

  offlineChanges(*c, ports, 3);
  offlineStatusChanges(*s, ports, 3);
  e = dial(link);
  e->mount(s, bits);
  e->mount(c, bits);
  // A few kilobytes a step, so that the cut comes halfway through the status tree, inside
  // some port's ordered queue collection; changes keep coming meanwhile.
  e->out()->capacityIs(4096);
  auto const until = Clock::now() + kDeadline;
  int round = 0;
  cutHalfway(e, statusTransfer, until, [&] {
    if (++round % 8 == 0) stuckAndRecovered(*s, round % ports, 1, round % 16 == 0);
  });

  offlineChanges(*c, ports, 4);
  offlineStatusChanges(*s, ports, 4);
  e = dial(link);
  e->mount(s, bits);
  e->mount(c, bits);
  step(link, *e, *c, *s, 5);
  untilHungUp(*e, until);
}

// ---- the replica (this process)

// Counts what the replica's reactors are told, by port.
class PortCounter : public PortConfig::Notifiee {
 public:
  explicit PortCounter(std::map<std::string, int>* priorities) : priorities_(priorities) {}
  void onPriorities() override { ++(*priorities_)[notifier()->name().str()]; }

 private:
  std::map<std::string, int>* priorities_;
};

class ConfigCounter : public Config::Notifiee {
 public:
  using Config::Notifiee::onPortConfig;
  void onPortConfig(Qoz::Name name) override {
    ++portEvents;
    if (Ptr<PortConfig> p = notifier()->portConfig(name)) watch(p);
  }
  void watch(Ptr<PortConfig> const& p) {
    Ptr<PortCounter> r(new PortCounter(&priorities));
    r->notifierIs(p);
    r->isRegisteredNotifieeIs(true);
    ports.push_back(r);
  }
  int portEvents = 0;
  std::map<std::string, int> priorities;
  std::vector<Ptr<PortCounter>> ports;
};

// Counts the state changes of every watchdog queue the replica holds.
class QueueCounter : public Pfc::WatchdogQueueStatus::Notifiee {
 public:
  explicit QueueCounter(int* changes) : changes_(changes) {}
  void onCurrentState() override { ++*changes_; }

 private:
  int* changes_;
};

class StatusCounter : public Status::Notifiee {
 public:
  void watch(Ptr<PortWatchdogStatus> const& p) {
    for (auto it = p->watchdogQueueStatusIter(); it; ++it) {
      Ptr<QueueCounter> r(new QueueCounter(&stateChanges));
      r->notifierIs(it.ptr());
      r->isRegisteredNotifieeIs(true);
      queues.push_back(r);
    }
  }
  int stateChanges = 0;
  std::vector<Ptr<QueueCounter>> queues;
};

std::string readFile(std::string const& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Replica {
 public:
  Replica(Ptr<Qoz::SocketListener> listener, std::string files)
      : listener_(std::move(listener)), files_(std::move(files)), dir_(new Qoz::Dir("replica")) {
    dir_->onEntryIs(
        [this](Qoz::Dir::Entry& e) { states_[e.name().str()] += std::to_string(e.state()); });
  }

  // Takes the next connection.
  void accept() {
    auto const until = Clock::now() + kDeadline;
    Ptr<Qoz::SocketStream> s;
    while (!(s = listener_->accept(100))) ASSERT_LT(Clock::now(), until) << "no publisher";
    e_ = Endpoint::streamEndpointIs(s, 1, "publisher");
    e_->dirIs(dir_);
  }
  // Pumps until `reached` holds for step `number`, then compares `text` with that step's dump.
  template <class Reached, class Text>
  void expectStepBy(unsigned number, Reached const& reached, Text const& text) {
    auto const until = Clock::now() + kDeadline;
    while (!reached()) {
      ASSERT_TRUE(e_->open()) << "cut before step " << number;
      ASSERT_LT(Clock::now(), until) << "step " << number << " never came";
      if (!e_->pump()) e_->waitReadable(20);
    }
    EXPECT_EQ(e_->recordsRefused(), 0u) << e_->lastRefusal();
    std::string const expected = readFile(files_ + "/step" + std::to_string(number));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(firstDifference(text(), expected), "") << "step " << number;
  }
  // The PFC trees: the step is the root's watchdogVersion.
  void expectStep(unsigned number) {
    expectStepBy(
        number, [&] { return root() && status() && root()->watchdogVersion() == number; },
        [&] { return pfctest::dump(*root()) + pfctest::dump(*status()); });
  }
  // Tells the publisher that the step is checked.
  void ack() const { ASSERT_EQ(::write(acks_, "k", 1), 1); }
  // The first line where the replica's text differs from the source's, both shown.
  static std::string firstDifference(std::string const& got, std::string const& want) {
    std::istringstream a(got), b(want);
    std::string la, lb;
    for (int line = 1;; ++line) {
      bool const ha = static_cast<bool>(std::getline(a, la)),
                 hb = static_cast<bool>(std::getline(b, lb));
      if (!ha && !hb) return "";
      if (!ha || !hb || la != lb) {
        return "line " + std::to_string(line) + ": replica \"" + (ha ? la : "<end>") +
               "\", source \"" + (hb ? lb : "<end>") + "\"";
      }
    }
  }
  // Pumps until the publisher hangs up.
  void untilCut() {
    auto const until = Clock::now() + kDeadline;
    while (e_->open()) {
      ASSERT_LT(Clock::now(), until) << "never cut";
      if (!e_->pump()) e_->waitReadable(20);
    }
    EXPECT_EQ(e_->recordsRefused(), 0u) << e_->lastRefusal();
    received_ += e_->recordsReceived();
    e_ = nullptr;
  }
  Ptr<Config> root() const {
    Ptr<Qoz::Dir::Entry> entry = dir_->entry("pfc");
    return entry ? Qoz::ptr_cast<Config>(entry->entity()) : nullptr;
  }
  Ptr<Status> status() const {
    Ptr<Qoz::Dir::Entry> entry = dir_->entry("pfcStatus");
    return entry ? Qoz::ptr_cast<Status>(entry->entity()) : nullptr;
  }

  Ptr<Qoz::SocketListener> listener_;
  std::string files_;
  Ptr<Qoz::Dir> dir_;
  Ptr<Endpoint> e_;
  int acks_ = -1;
  std::map<std::string, std::string> states_;  // each directory entry's states, in order
  uint64_t received_ = 0;
};

// Forks the publisher, which runs `publisher` with the link and exits; the returned guard
// kills it should the replica's side end early. `acks` is the replica's end of the pipe.
struct Publisher {
  pid_t pid;
  bool done = false;
  ~Publisher() {
    if (!done) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  void expectExit() {
    int exit = 0;
    ASSERT_EQ(::waitpid(pid, &exit, 0), pid);
    done = true;
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << "publisher status " << exit;
  }
};

std::unique_ptr<Publisher> forkPublisher(Link link, int& acks,
                                         std::function<void(Link const&)> const& publisher) {
  int fds[2];
  if (::pipe(fds) != 0) return nullptr;
  std::fflush(nullptr);
  pid_t const child = ::fork();
  if (child < 0) return nullptr;
  if (child == 0) {
    ::close(fds[1]);
    link.acks = fds[0];
    publisher(link);  // the listener's copy stays untouched: its destructor would unlink the path
    _exit(0);
  }
  ::close(fds[0]);
  acks = fds[1];
  return std::unique_ptr<Publisher>(new Publisher{child});
}

void removeSteps(char const* files, std::initializer_list<int> steps) {
  for (int n : steps) std::remove((std::string(files) + "/step" + std::to_string(n)).c_str());
  ::rmdir(files);
}

void replicate(bool tcp, int ports) {
  char files[] = "/tmp/replication_test.XXXXXX";
  ASSERT_TRUE(::mkdtemp(files));
  Link link{tcp, std::string(files) + "/socket", 0, files};
  Ptr<Qoz::SocketListener> listener =
      tcp ? Qoz::SocketListener::listenTcp(0) : Qoz::SocketListener::listenUnix(link.path);
  link.port = listener->port();
  int acks = -1;
  std::unique_ptr<Publisher> reap =
      forkPublisher(link, acks, [ports](Link const& l) { publish(l, ports); });
  ASSERT_TRUE(reap);

  Replica r(listener, files);
  r.acks_ = acks;
  // Connection 1: the whole tree, then changes as they happen.
  ASSERT_NO_FATAL_FAILURE(r.accept());
  ASSERT_NO_FATAL_FAILURE(r.expectStep(1));
  ASSERT_TRUE(r.root());
  Ptr<Config> const root = r.root();
  Ptr<Status> const status = r.status();
  ASSERT_TRUE(status);
  EXPECT_EQ(r.states_["pfc"], "13") << "mounted, then synced";
  EXPECT_EQ(r.states_["pfcStatus"], "13") << "mounted, then synced";
  Ptr<StatusCounter> statusCounter(new StatusCounter);
  statusCounter->notifierIs(status);
  statusCounter->isRegisteredNotifieeIs(true);
  for (auto it = status->portWatchdogStatusIter(); it; ++it) statusCounter->watch(it.ptr());
  Ptr<ConfigCounter> counter(new ConfigCounter);
  counter->notifierIs(root);
  counter->isRegisteredNotifieeIs(true);
  for (auto it = root->portConfigIter(); it; ++it) counter->watch(it.ptr());
  ASSERT_NO_FATAL_FAILURE(r.ack());
  ASSERT_NO_FATAL_FAILURE(r.expectStep(2));
  ASSERT_NO_FATAL_FAILURE(r.ack());
  EXPECT_EQ(counter->portEvents, 20) << "ten ports went, ten came";
  int told = 0;
  for (auto const& [name, n] : counter->priorities) {
    EXPECT_EQ(n, 1) << name;
    told += n;
  }
  EXPECT_EQ(told, std::min(prioritiesChanged, ports) + 10)
      << "each change once, the new ports' included";
  EXPECT_EQ(statusCounter->stateChanges, queuesStuck + queuesStuck / 2)
      << "each queue going stuck, and each recovering, once";
  ASSERT_NO_FATAL_FAILURE(r.untilCut());

  // Connection 2: cut in the middle of its full transfer.
  ASSERT_NO_FATAL_FAILURE(r.accept());
  ASSERT_NO_FATAL_FAILURE(r.untilCut());
  EXPECT_EQ(r.states_["pfcStatus"],
            "13"
            "0"
            "20")
      << "resyncing, and cut before it was synced";

  // Connection 3: to the end.
  ASSERT_NO_FATAL_FAILURE(r.accept());
  ASSERT_NO_FATAL_FAILURE(r.expectStep(5));
  ASSERT_NO_FATAL_FAILURE(r.ack());
  EXPECT_EQ(r.root(), root) << "the same copy, not a second one";
  EXPECT_EQ(r.status(), status) << "the same copy, not a second one";
  EXPECT_EQ(r.dir_->entries(), 2u);
  for (char const* name : {"pfc", "pfcStatus"}) {
    std::string const& states = r.states_[name];
    EXPECT_EQ(states.substr(0, 3), "130") << name;
    EXPECT_EQ(states.substr(states.size() - 2), "23") << name << " resynced at last";
  }
  EXPECT_EQ(r.states_["pfcStatus"],
            "13"
            "0"
            "20"
            "23");
  r.e_ = nullptr;  // hang up; the publisher ends
  reap->expectExit();
  removeSteps(files, {1, 2, 5});
  ::close(acks);
}

TEST(Replication, UnixSocketTwoThousandPortsCutAndResynchronised) { replicate(false, 2000); }

// ---- a Dcbx::Config (its ordered application-priority records, its per-port maps and its
// single CEE ETS child) and a Dcbx::Status (each port's peer: the PFC, CEE control and
// TLV counters it advertised, and its application-priority table, a single child), over a
// Unix socket and over TCP on loopback. The publisher's plan:
//
//   connection 1  both whole; then live changes of the peers' advertisements, which the
//                 replica's reactors see; then the connection is cut;
//   offline       the configuration's child replaced by one of another name, records added
//                 and removed, ports changed; peers gone, come and changed, a peer's table
//                 replaced by one of another name;
//   connection 2  a full transfer, cut in the middle of the peer status tree, with peers'
//                 advertisements changing meanwhile;
//   offline       more changes, the children's content among them;
//   connection 3  a full transfer to the end.
//
// A step ends as in the PFC test, with the step's number as the priority of a marker record
// of the configuration (the greatest key, so that a full transfer sends it after the others)
// and a dump of both trees, every attribute of every peer in it.

using DcbxConfig = Dcbx::Config;
using AppKey = Dcbx::ApplicationPriorityEntry::Key;

AppKey const kStepKey(Dcbx::reserved7, 0xffff);

using dcbxtest::dump;

AppKey appKey(int i) {
  return AppKey(static_cast<Dcbx::ApplicationPrioritySel>(1 + i % 4), static_cast<uint16_t>(i));
}

Ptr<DcbxConfig> dcbxSource(int entries) {
  Ptr<DcbxConfig> c = Dcbx::configFactory("dcbx");
  for (int i = 0; i < entries; ++i) c->applicationPriorityEntryIs({appKey(i), unsigned(i % 8)});
  for (int i = 0; i < 64; ++i) {
    c->portEnabledIs(port("Ethernet", i).str(), static_cast<Dcbx::DcbxMode>(i % 3));
    c->portDcbxEnabledIs(port("Ethernet", i).str(), i % 2 == 0);
  }
  Ptr<Dcbx::CeeETSConfigInfo> ets = c->ceeETSConfigInfoIs("ets");
  ets->enableIs(true);
  for (unsigned char k = 0; k < 8; ++k) ets->cosToTrafficClassIs(k, 7 - k);
  ets->trafficClassBandwidthIs(0, 60);
  ets->trafficClassBandwidthIs(1, 40);
  return c;
}

void dcbxOfflineChanges(DcbxConfig& c, int entries, int round) {
  for (int i = round; i < entries; i += 7) c.applicationPriorityEntryDel(appKey(i));
  for (int i = entries; i < entries + 50 * round; ++i)
    c.applicationPriorityEntryIs({appKey(i), unsigned(round)});
  c.applicationPriorityEntryIs({appKey(1), 7});
  for (int i = round; i < 64; i += 5) c.portEnabledDel(port("Ethernet", i).str());
  c.portDcbxEnabledIs(port("Ethernet", 100 + round).str(), true);
  c.portEnabledIs(port("Ethernet", 0).str(), Dcbx::modeCee);
  if (round == 3) {
    // Replaced: the peer's child of the old name must go, the new one come whole.
    Ptr<Dcbx::CeeETSConfigInfo> ets = c.ceeETSConfigInfoIs("etsNext");
    ets->cosToTrafficClassIs(3, 1);
    ets->trafficClassBandwidthIs(2, 100);
  } else {
    Ptr<Dcbx::CeeETSConfigInfo> ets = c.ceeETSConfigInfo();
    ets->enableIs(!ets->enable());
    ets->trafficClassBandwidthDel(2);
    ets->trafficClassBandwidthIs(5, 100);
  }
}

using DcbxStatus = Dcbx::Status;
using Dcbx::PeerPortStatus;

// What port i's peer advertises in `round`: its PFC, ETS and application-priority TLVs
// counted, its PFC configuration and CEE control numbers, and its table.
void advertise(PeerPortStatus& p, int i, int round) {
  p.updateIs(100.0 * round + i);
  p.priorityFlowControlConfigTlvReceivedIs(static_cast<unsigned>(round + i));
  p.priorityFlowControlConfigTlvMalformedIs(static_cast<unsigned>(i % 3));
  p.applicationPriorityConfigTlvReceivedIs(static_cast<unsigned>(round * 2 + i));
  p.ceeETSTlvReceivedIs(static_cast<unsigned>(round * 3 + i));
  p.ceeETSTlvMalformedIs(static_cast<unsigned>(round % 2));
  p.ceeBaselineTlvReceivedIs(static_cast<unsigned>(round));
  p.priorityFlowControlConfigInfoIs(
      Dcbx::PriorityFlowControlConfigInfo::PriorityFlowControlConfigInfoIs(
          i % 2 == 0, round % 2 == 1, Dcbx::TrafficClasses(static_cast<unsigned>((i + round) % 16)),
          static_cast<unsigned char>(1u << (i % 8))));
  p.ceeControlTlvInfoIs(Dcbx::CeeControlTlvInfo::CeeControlTlvInfoIs(
      static_cast<unsigned>(round * 1000 + i), static_cast<unsigned>(round * 1000 + i - 1)));
  Ptr<Dcbx::ApplicationPriorityConfigInfo> t = p.applicationPriorityConfigInfo();
  if (!t) t = p.applicationPriorityConfigInfoIs("app").ptr();
  for (int k = 0; k < 4; ++k)
    t->applicationPriorityEntryIs({appKey(i + k), unsigned((round + k) % 8)});
}

Ptr<DcbxStatus> peersSource(int ports) {
  Ptr<DcbxStatus> s = Dcbx::statusFactory("dcbxPeers");
  for (int i = 0; i < ports; ++i) advertise(*s->peerPortStatusIs(port("Ethernet", i)), i, 1);
  return s;
}

// Live: a few peers' advertisements change, one peer comes and one goes.
constexpr int peersAdvertising = 20;
void livePeerChanges(DcbxStatus& s, int ports) {
  for (int i = 0; i < peersAdvertising; ++i) {
    if (Ptr<PeerPortStatus> p = s.peerPortStatus(port("Ethernet", i))) advertise(*p, i, 2);
  }
  s.peerPortStatusDel(port("Ethernet", ports - 1));
  advertise(*s.peerPortStatusIs(port("Ethernet", ports + 1)), ports + 1, 2);
}

void offlinePeerChanges(DcbxStatus& s, int ports, int round) {
  for (int i = round; i < ports; i += 9) s.peerPortStatusDel(port("Ethernet", i));
  for (int i = 0; i < 5; ++i)
    advertise(*s.peerPortStatusIs(port(round == 3 ? "New" : "Late", i)), i, round);
  for (int i = 1; i < ports; i += 4) {
    Ptr<PeerPortStatus> p = s.peerPortStatus(port("Ethernet", i));
    if (!p) continue;
    advertise(*p, i, round);
    Ptr<Dcbx::ApplicationPriorityConfigInfo> t = p->applicationPriorityConfigInfo();
    if (round == 3 && i % 8 == 1) {
      // Replaced: the replica's table of the old name must go, the new one come whole.
      t = p->applicationPriorityConfigInfoIs("appNext");
      t->applicationPriorityEntryIs({appKey(900 + i), 6});
    } else if (t) {
      t->applicationPriorityEntryDel(appKey(i));
      t->applicationPriorityEntryIs({appKey(700 + round), 2});
    }
  }
}

void dcbxStep(Link const& link, Endpoint& e, DcbxConfig& c, DcbxStatus& s, unsigned number) {
  stepWith(
      link, e, number,
      [&] {
        c.applicationPriorityEntryIs({kStepKey, number});
      },
      [&] { return dump(c) + dump(s); });
}

// `inPeers`: connection 2 is cut halfway through the peer status tree; otherwise halfway
// through the configuration's ordered records, which follow it.
void publishDcbx(Link const& link, int entries, int ports, bool inPeers) {
  Ptr<DcbxConfig> c = dcbxSource(entries);
  Ptr<DcbxStatus> s = peersSource(ports);
  constexpr Qoz::StreamAdapter::BitSet bits = Qoz::StreamAdapter::weakAdapter;
  Ptr<Endpoint> e = dial(link);
  // The peers first: their transfer is the first part of every connection's.
  e->mount(s, bits);
  drain(*e);
  uint64_t const peersTransfer = e->out()->transmitted();
  e->mount(c, bits);
  drain(*e);
  uint64_t const configTransfer = e->out()->transmitted() - peersTransfer;
  dcbxStep(link, *e, *c, *s, 1);
  livePeerChanges(*s, ports);
  dcbxStep(link, *e, *c, *s, 2);
  e->close();
  e = nullptr;

  dcbxOfflineChanges(*c, entries, 3);
  offlinePeerChanges(*s, ports, 3);
  e = dial(link);
  e->mount(s, bits);
  e->mount(c, bits);
  e->out()->capacityIs(2048);
  auto const until = Clock::now() + kDeadline;
  int turn = 0;
  cutHalfway(e, inPeers ? peersTransfer : 2 * peersTransfer + configTransfer, until, [&] {
    if (++turn % 4 == 0)
      advertise(*s->peerPortStatusIs(port("Ethernet", turn % ports)), turn % ports, 5);
  });

  dcbxOfflineChanges(*c, entries, 4);
  offlinePeerChanges(*s, ports, 4);
  e = dial(link);
  e->mount(s, bits);
  e->mount(c, bits);
  dcbxStep(link, *e, *c, *s, 5);
  untilHungUp(*e, until);
}

// Counts what the replica's reactors are told of the peers: ports coming and going, and
// each PFC configuration a watched peer advertises.
class PeerCounter : public PeerPortStatus::Notifiee {
 public:
  explicit PeerCounter(int* pfc) : pfc_(pfc) {}
  void onPriorityFlowControlConfigInfo() override { ++*pfc_; }

 private:
  int* pfc_;
};

class PeersCounter : public DcbxStatus::Notifiee {
 public:
  using DcbxStatus::Notifiee::onPeerPortStatus;
  void onPeerPortStatus(Qoz::Name) override { ++portEvents; }
  void watch(Ptr<PeerPortStatus> const& p) {
    Ptr<PeerCounter> r(new PeerCounter(&pfcChanges));
    r->notifierIs(p);
    r->isRegisteredNotifieeIs(true);
    peers.push_back(r);
  }
  int portEvents = 0;
  int pfcChanges = 0;
  std::vector<Ptr<PeerCounter>> peers;
};

class DcbxReplica : public Replica {
 public:
  using Replica::Replica;
  Ptr<DcbxConfig> dcbx() const {
    Ptr<Qoz::Dir::Entry> entry = dir_->entry("dcbx");
    return entry ? Qoz::ptr_cast<DcbxConfig>(entry->entity()) : nullptr;
  }
  Ptr<DcbxStatus> peers() const {
    Ptr<Qoz::Dir::Entry> entry = dir_->entry("dcbxPeers");
    return entry ? Qoz::ptr_cast<DcbxStatus>(entry->entity()) : nullptr;
  }
  // The step is the priority of the configuration's marker record.
  void expectDcbxStep(unsigned number) {
    expectStepBy(
        number,
        [&] {
          return dcbx() && peers() &&
                 dcbx()->applicationPriorityEntry(kStepKey).priority() == number;
        },
        [&] { return dump(*dcbx()) + dump(*peers()); });
  }
};

void replicateDcbx(bool tcp, bool cutInPeers) {
  char files[] = "/tmp/replication_test.XXXXXX";
  ASSERT_TRUE(::mkdtemp(files));
  Link link{tcp, std::string(files) + "/socket", 0, files};
  Ptr<Qoz::SocketListener> listener =
      tcp ? Qoz::SocketListener::listenTcp(0) : Qoz::SocketListener::listenUnix(link.path);
  link.port = listener->port();
  constexpr int kEntries = 3000, kPorts = 200;
  int acks = -1;
  std::unique_ptr<Publisher> reap = forkPublisher(
      link, acks, [cutInPeers](Link const& l) { publishDcbx(l, kEntries, kPorts, cutInPeers); });
  ASSERT_TRUE(reap);

  DcbxReplica r(listener, files);
  r.acks_ = acks;
  ASSERT_NO_FATAL_FAILURE(r.accept());
  ASSERT_NO_FATAL_FAILURE(r.expectDcbxStep(1));
  Ptr<DcbxConfig> const root = r.dcbx();
  Ptr<DcbxStatus> const peers = r.peers();
  ASSERT_TRUE(root);
  ASSERT_TRUE(peers);
  EXPECT_EQ(r.states_["dcbxPeers"], "13") << "mounted, then synced";
  Ptr<Dcbx::CeeETSConfigInfo> const first = root->ceeETSConfigInfo();
  ASSERT_TRUE(first);
  Ptr<PeersCounter> counter(new PeersCounter);
  counter->notifierIs(peers);
  counter->isRegisteredNotifieeIs(true);
  for (auto it = peers->peerPortStatusIter(); it; ++it) counter->watch(it.ptr());
  ASSERT_NO_FATAL_FAILURE(r.ack());
  ASSERT_NO_FATAL_FAILURE(r.expectDcbxStep(2));
  ASSERT_NO_FATAL_FAILURE(r.ack());
  EXPECT_EQ(counter->portEvents, 2) << "one peer went, one came";
  EXPECT_EQ(counter->pfcChanges, peersAdvertising) << "each peer's new advertisement, once";
  ASSERT_NO_FATAL_FAILURE(r.untilCut());

  ASSERT_NO_FATAL_FAILURE(r.accept());
  ASSERT_NO_FATAL_FAILURE(r.untilCut());
  // The root whose transfer was cut is resyncing still.
  EXPECT_EQ(r.states_[cutInPeers ? "dcbxPeers" : "dcbx"],
            "13"
            "0"
            "20")
      << "resyncing, and cut before it was synced";

  ASSERT_NO_FATAL_FAILURE(r.accept());
  ASSERT_NO_FATAL_FAILURE(r.expectDcbxStep(5));
  ASSERT_NO_FATAL_FAILURE(r.ack());
  EXPECT_EQ(r.dcbx(), root) << "the same copy, not a second one";
  EXPECT_EQ(r.peers(), peers) << "the same copy, not a second one";
  ASSERT_TRUE(root->ceeETSConfigInfo());
  EXPECT_EQ(root->ceeETSConfigInfo()->name().str(), "etsNext");
  EXPECT_FALSE(first->parent()) << "the replaced child left its parent";
  ASSERT_TRUE(peers->peerPortStatus(port("Ethernet", 1)));
  ASSERT_TRUE(peers->peerPortStatus(port("Ethernet", 1))->applicationPriorityConfigInfo());
  EXPECT_EQ(
      peers->peerPortStatus(port("Ethernet", 1))->applicationPriorityConfigInfo()->name().str(),
      "appNext");
  EXPECT_EQ(r.states_["dcbxPeers"].substr(r.states_["dcbxPeers"].size() - 2), "23")
      << "resynced at last";
  r.e_ = nullptr;
  reap->expectExit();
  removeSteps(files, {1, 2, 5});
  ::close(acks);
}

TEST(Replication, DcbxOverAUnixSocketCutInThePeersAndResynchronised) { replicateDcbx(false, true); }
TEST(Replication, DcbxOverTcpCutInTheOrderedRecordsAndResynchronised) {
  replicateDcbx(true, false);
}

}  // namespace
