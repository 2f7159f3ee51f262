// A model-based test of replication between two processes: a forked publisher owns a
// Pfc::Config and mounts it on a Unix-domain socket; this process keeps the replica in one
// Qoz::Dir across every connection. A seed draws the run: the pool of port names, the
// windows and output capacities of both ends (small ones, so that transfers take many
// pumps), the publisher's adapter bits, and a list of steps --
//
//   mutate     the publisher changes its tree: ports added, removed, re-added under the
//              same name, their scalars, value types and counters, the root's scalars,
//              value types and counter, both collections, everything deleted at once,
//              and ports it removed but still holds;
//   pump       either end pumps a few times;
//   cut        either end closes, wherever the transfer is;
//   dial       the publisher connects again and mounts its root; the replica takes the
//              connection with the same directory;
//   remount    the publisher mounts its root again on the open connection (or unmounts
//              it first), whatever its flows still hold;
//   settle     both ends pump until nothing moves, so that the changes after it are
//              live changes of a synced copy.
//
// The two processes go in lockstep: this one sends the publisher one command at a time
// over a pipe and waits for its answer, so what the socket holds at each step depends on
// the seed alone and a seed replays exactly. At the end both ends pump until nothing
// moves; then the replica must equal the source attribute by attribute, be synced, have
// refused nothing, hold one adapter per entity, and be the same root object it was when
// first made; and a shadow that the replica's reactors keep (from their notifications
// alone) must equal the replica's tree.
//
// With a read-only-proxy publisher the replica's reactors also write the root whenever a
// port's constructor argument changes: the publisher refuses the write and sends its own
// state back, so the copy must still end up equal.
//
// DCBSTATE_MODEL_SEED=N (or A-B) runs ModelReplication.Replay over those seeds;
// DCBSTATE_MODEL_TRACE=1 prints every step of both processes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Pfc.h"
#include "tests/pfc_dump.h"

namespace {

using Pfc::Config;
using Pfc::PortConfig;
using Qoz::Ptr;
using Qoz::StreamAdapter;
using Endpoint = Qoz::Connection::Endpoint;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

bool tracing() {
  static bool const on = [] {
    char const* v = std::getenv("DCBSTATE_MODEL_TRACE");
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  return on;
}

// DCBSTATE_MODEL_WITHOUT=held,remount,writes leaves out one kind of step while drawing the
// same random numbers, so that a failing seed can be narrowed to what it needs: held (the
// publisher changes no port it removed), remount (no second mount on an open connection),
// writes (the replica's reactors write nothing).
bool without(char const* kind) {
  char const* v = std::getenv("DCBSTATE_MODEL_WITHOUT");
  return v && std::strstr(v, kind);
}

void trace(char const* who, std::string const& what) {
  if (tracing()) std::fprintf(stderr, "%s: %s\n", who, what.c_str());
}

class Rng {
 public:
  explicit Rng(uint64_t seed) : g_(seed) {}
  uint64_t below(uint64_t n) { return g_() % n; }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <class T, size_t N>
  T pick(T const (&a)[N]) {
    return a[below(N)];
  }

 private:
  std::mt19937_64 g_;
};

// What a seed's run looks like besides its steps; both processes draw the same.
struct Plan {
  size_t names;  // port names in the pool
  size_t pubWindow, pubCapacity, repWindow, repCapacity;
  StreamAdapter::BitSet bits;  // of the publisher's mount()
  bool replicaWrites;          // the replica's reactors write the root
  unsigned steps;
};

Plan planOf(uint64_t seed) {
  Rng r(seed * 0x9e3779b97f4a7c15ull + 7);
  static constexpr size_t windows[] = {64, 200, 1000, 4096, 256 * 1024};
  static constexpr size_t capacities[] = {256, 1024, 4096, 64 * 1024};
  Plan p;
  p.names = r.chance(15) ? 300 : 3 + r.below(8);
  p.pubWindow = r.pick(windows);
  p.pubCapacity = r.pick(capacities);
  p.repWindow = r.pick(windows);
  p.repCapacity = r.pick(capacities);
  p.bits = r.chance(50) ? StreamAdapter::weakAdapter : 0;
  p.replicaWrites = r.chance(25);
  if (p.replicaWrites) p.bits |= StreamAdapter::readOnlyProxy;
  p.steps = 40 + static_cast<unsigned>(r.below(120));
  return p;
}

std::string describe(Plan const& p) {
  return "names " + std::to_string(p.names) + ", publisher window " + std::to_string(p.pubWindow) +
         " capacity " + std::to_string(p.pubCapacity) + ", replica window " +
         std::to_string(p.repWindow) + " capacity " + std::to_string(p.repCapacity) + ", bits 0x" +
         [&] {
           char b[16];
           std::snprintf(b, sizeof b, "%x", static_cast<unsigned>(p.bits));
           return std::string(b);
         }() +
         (p.replicaWrites ? ", replica writes" : "") + ", steps " + std::to_string(p.steps);
}

// ---- the pipe between the two processes

enum Op : uint32_t {
  opMutate,
  opPump,
  opQuietPump,
  opCut,
  opDial,
  opRemount,
  opUnmountMount,
  opDump,
  opQuit,
  // Scripted changes; the argument is port index << 8 | value.
  opAddPort,
  opRemovePort,
  opPortPriorities,
  opEveryPriorityMonitored,
  // Scripted steps of the replica's side, never sent.
  opReplicaPump = 100,
  opSettleAndCheck,
  opReplicaDial,
};

struct Cmd {
  uint32_t op;
  uint32_t arg;
};

struct Reply {
  uint32_t ok = 1;
  uint32_t open = 0;
  uint64_t moved = 0;
  uint64_t pending = 0;   // flows, output bytes and socket bytes still to go
  uint64_t adapters = 0;  // registered on the connection
  uint64_t entities = 0;  // the root and its ports
  uint32_t textBytes = 0;
};

bool readAll(int fd, void* to, size_t n, int timeoutMs) {
  auto* p = static_cast<char*>(to);
  while (n) {
    pollfd pf{fd, POLLIN, 0};
    if (::poll(&pf, 1, timeoutMs) != 1) return false;
    ssize_t const got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool writeAll(int fd, void const* from, size_t n) {
  auto const* p = static_cast<char const*>(from);
  while (n) {
    ssize_t const put = ::write(fd, p, n);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// A flattened tree as lines of path, tab, text; and back.
std::string serialize(std::map<std::string, std::string> const& m) {
  std::string s;
  for (auto const& [path, v] : m) s += path + "\t" + v + "\n";
  return s;
}

std::map<std::string, std::string> deserialize(std::string const& text) {
  std::map<std::string, std::string> m;
  for (size_t at = 0; at < text.size();) {
    size_t const tab = text.find('\t', at), end = text.find('\n', at);
    if (tab == std::string::npos || end == std::string::npos || tab > end) break;
    m[text.substr(at, tab - at)] = text.substr(tab + 1, end - tab - 1);
    at = end + 1;
  }
  return m;
}

// ---- the publisher (the forked process)

Qoz::Name portName(size_t i) { return Qoz::Name("Ethernet" + std::to_string(i)); }

double anyDouble(Rng& r) {
  static constexpr double values[] = {0.0, 0.25, 0.5, 1.0, 2.5, 30.0, 1e-3, 1e6};
  return r.pick(values);
}

Pfc::WatchdogRecoveryConfig anyRecovery(Rng& r) {
  return Pfc::WatchdogRecoveryConfig(anyDouble(r), r.chance(50));
}

class Publisher {
 public:
  Publisher(Plan const& plan, uint64_t seed, std::string path)
      : plan_(plan), rng_(seed * 2 + 1), path_(std::move(path)), c_(Pfc::configFactory("pfc")) {}

  [[noreturn]] void serve(int cmds, int replies) {
    for (;;) {
      Cmd cmd;
      if (!readAll(cmds, &cmd, sizeof cmd, 60000)) _exit(3);
      Reply r;
      std::string text;
      try {
        text = run(cmd, r);
      } catch (std::exception const& e) {
        r.ok = 0;
        text = std::string("publisher: ") + e.what();
      }
      r.open = e_ && e_->open();
      if (e_) {
        r.pending = e_->demuxer()->flowsOut() + e_->out()->size() + e_->stream()->queued();
        r.adapters = e_->demuxer()->adapters();
      }
      r.entities = 1 + c_->portConfigMembers();
      r.textBytes = static_cast<uint32_t>(text.size());
      if (!writeAll(replies, &r, sizeof r) || !writeAll(replies, text.data(), text.size()))
        _exit(4);
      if (cmd.op == opQuit) _exit(0);
    }
  }

 private:
  std::string run(Cmd const& cmd, Reply& r) {
    switch (cmd.op) {
      case opMutate:
        for (uint32_t i = 0; i < cmd.arg; ++i) mutate();
        return "";
      case opPump:
        trace("publisher", "pump " + std::to_string(cmd.arg));
        [[fallthrough]];
      case opQuietPump:
        for (uint32_t i = 0; i < cmd.arg && e_ && e_->open(); ++i) r.moved += e_->pump();
        return "";
      case opCut:
        trace("publisher", "cut");
        if (e_) e_->close();
        e_ = nullptr;
        return "";
      case opDial:
        dial();
        return "";
      case opRemount:
        if (e_ && e_->open() && !without("remount")) {
          trace("publisher", "mount again");
          e_->mount(c_, plan_.bits);
        }
        return "";
      case opUnmountMount:
        if (e_ && e_->open() && !without("remount")) {
          trace("publisher", "unmount, mount");
          e_->unmount(c_);
          e_->mount(c_, plan_.bits);
        }
        return "";
      case opAddPort:
        c_->portConfigIs(portName(cmd.arg >> 8), cmd.arg & 1);
        return "";
      case opRemovePort:
        c_->portConfigDel(portName(cmd.arg >> 8));
        return "";
      case opPortPriorities:
        c_->portConfig(portName(cmd.arg >> 8))->prioritiesIs(static_cast<unsigned char>(cmd.arg));
        return "";
      case opEveryPriorityMonitored:
        for (unsigned k = 0; k < 256; ++k)
          c_->hwMonitoredPriIs(static_cast<unsigned char>(k), true);
        return "";
      case opDump:
        return serialize(pfctest::flatten(*c_));
      default:
        return "";
    }
  }

  void dial() {
    trace("publisher", "dial");
    if (e_) e_->close();
    e_ = nullptr;
    Ptr<Qoz::SocketStream> s = Qoz::SocketStream::connectUnix(path_);
    e_ = Endpoint::streamEndpointIs(s, 2, "replica", plan_.pubWindow);
    e_->out()->capacityIs(plan_.pubCapacity);
    e_->mount(c_, plan_.bits);
  }

  Qoz::Name anyName() { return portName(rng_.below(plan_.names)); }

  // A port of the tree, or now and then one that was removed but is still held here.
  Ptr<PortConfig> anyPort() {
    if (!held_.empty() && rng_.chance(10)) {
      Ptr<PortConfig> p = held_[rng_.below(held_.size())];
      if (without("held")) return nullptr;
      trace("publisher", "held removed port " + p->name().str() + ":");
      return p;
    }
    return c_->portConfig(anyName());
  }

  void mutate() {
    Qoz::Name const name = anyName();
    switch (rng_.below(20)) {
      case 0:
      case 1:
      case 2: {
        // Half the time a name removed lately comes back, with its other attributes at
        // their defaults.
        Qoz::Name const again =
            !removed_.empty() && rng_.chance(50) ? removed_[rng_.below(removed_.size())] : name;
        bool const enabled = rng_.chance(50);
        trace("publisher", "add " + again.str() + " enabled " + std::to_string(enabled));
        c_->portConfigIs(again, enabled);
        break;
      }
      case 3:
      case 4: {
        Ptr<PortConfig> gone = c_->portConfigDel(name);
        trace("publisher", "remove " + name.str() + (gone ? "" : " (absent)"));
        if (gone) {
          removed_.push_back(name);
          if (removed_.size() > 4) removed_.erase(removed_.begin());
        }
        if (gone && rng_.chance(40)) {
          held_.push_back(gone);
          if (held_.size() > 4) held_.erase(held_.begin());
        }
        break;
      }
      case 5: {
        unsigned char const pri = static_cast<unsigned char>(rng_.below(256));
        trace("publisher", "remove and add " + name.str() + " priorities " + std::to_string(pri));
        c_->portConfigDel(name);
        c_->portConfigIs(name, rng_.chance(50))->prioritiesIs(pri);
        break;
      }
      case 6:
      case 7:
        if (Ptr<PortConfig> p = anyPort()) portScalar(*p);
        break;
      case 8:
        if (Ptr<PortConfig> p = anyPort()) {
          trace("publisher", p->name().str() + " portWatchdogVersion +");
          p->portWatchdogVersionInc(static_cast<unsigned>(rng_.below(3)));
        }
        break;
      case 9:
      case 10:
        rootScalar();
        break;
      case 11:
        trace("publisher", "watchdogVersion");
        if (rng_.chance(70)) {
          c_->watchdogVersionInc(1 + static_cast<unsigned>(rng_.below(2)));
        } else {
          c_->watchdogVersionIs(static_cast<unsigned>(rng_.below(4)));
        }
        break;
      case 12:
      case 13: {
        auto const key = static_cast<unsigned char>(rng_.below(8));
        bool const v = rng_.chance(50);
        trace("publisher", "hwMonitoredPri[" + std::to_string(key) + "] = " + std::to_string(v));
        c_->hwMonitoredPriIs(key, v);
        break;
      }
      case 14: {
        auto const key = static_cast<unsigned char>(rng_.below(8));
        trace("publisher", "hwMonitoredPri del " + std::to_string(key));
        c_->hwMonitoredPriDel(key);
        break;
      }
      case 15:
        if (plan_.names > 20 || rng_.chance(30)) {
          trace("publisher", "every port added");
          for (size_t i = 0; i < plan_.names; ++i) {
            c_->portConfigIs(portName(i), i % 3 != 0)->prioritiesIs(static_cast<unsigned char>(i));
          }
        }
        break;
      case 16:
        if (rng_.chance(25)) {
          trace("publisher", "everything deleted");
          c_->portConfigDelAll();
          c_->hwMonitoredPriDelAll();
        }
        break;
      default:
        if (Ptr<PortConfig> p = anyPort()) portScalar(*p);
        break;
    }
  }

  void portScalar(PortConfig& p) {
    switch (rng_.below(5)) {
      case 0:
        trace("publisher", p.name().str() + " priorities");
        p.prioritiesIs(static_cast<unsigned char>(rng_.below(256)));
        break;
      case 1:
        trace("publisher", p.name().str() + " enabled");
        p.enabledIs(rng_.chance(50));
        break;
      case 2:
        trace("publisher", p.name().str() + " watchdogEnabled");
        p.watchdogEnabledIs(rng_.chance(50));
        break;
      case 3:
        trace("publisher", p.name().str() + " watchdogPortAction");
        p.watchdogPortActionIs(static_cast<Pfc::WatchdogAction>(rng_.below(4)));
        break;
      default:
        trace("publisher", p.name().str() + " portTimerConfig");
        p.portTimerConfigIs(Pfc::PortTimerConfig(
            rng_.chance(50), anyDouble(rng_), anyRecovery(rng_), anyDouble(rng_), anyDouble(rng_)));
        break;
    }
  }

  void rootScalar() {
    Config& c = *c_;
    switch (rng_.below(7)) {
      case 0:
        trace("publisher", "watchdogTimeout");
        c.watchdogTimeoutIs(anyDouble(rng_));
        break;
      case 1:
        trace("publisher", "watchdogRecoveryCfg");
        c.watchdogRecoveryCfgIs(anyRecovery(rng_));
        break;
      case 2:
        trace("publisher", "watchdogAction");
        c.watchdogActionIs(static_cast<Pfc::WatchdogAction>(rng_.below(4)));
        break;
      case 3:
        trace("publisher", "watchdogPollingInterval");
        c.watchdogPollingIntervalIs(anyDouble(rng_));
        break;
      case 4:
        trace("publisher", "watchdogOperPollingInterval");
        c.watchdogOperPollingIntervalIs(anyDouble(rng_));
        break;
      case 5:
        trace("publisher", "watchdogNonDisruptivePriorities");
        c.watchdogNonDisruptivePrioritiesIs(static_cast<unsigned char>(rng_.below(256)));
        break;
      default:
        trace("publisher", "watchdogUseNonTcamDrop");
        c.watchdogUseNonTcamDropIs(rng_.chance(50));
        break;
    }
  }

  Plan plan_;
  Rng rng_;
  std::string path_;
  Ptr<Config> c_;
  Ptr<Endpoint> e_;
  std::vector<Ptr<PortConfig>> held_;  // removed from the tree, still held by the program
  std::vector<Qoz::Name> removed_;     // names removed lately
};

// ---- the replica (this process)

class Shadow;

// Keeps one port's attributes in the shadow as its notifications tell them.
class PortShadow : public PortConfig::Notifiee {
 public:
  explicit PortShadow(Shadow* s) : s_(s) {}
  void onEnabled() override;
  void onPriorities() override { told("priorities"); }
  void onWatchdogEnabled() override { told("watchdogEnabled"); }
  void onWatchdogPortAction() override { told("watchdogPortAction"); }
  void onPortTimerConfig() override { told("portTimerConfig"); }
  void onPortWatchdogVersion() override { told("portWatchdogVersion"); }

 private:
  void told(char const* attr);
  Shadow* s_;
};

// The replica's tree as its reactors were told of it: attribute by attribute, in the form
// of pfctest::flatten, from the root's first moment on. With `writes`, a port's
// constructor argument changing makes it write the root too.
class Shadow : public Config::Notifiee {
 public:
  using Config::Notifiee::onHwMonitoredPri;
  using Config::Notifiee::onPortConfig;

  Shadow(Ptr<Config> const& root, bool writes) : writes_(writes) {
    for (auto const& [n, v] : pfctest::attrs(*root)) seen[n] = v;
    notifierIs(root);
    isRegisteredNotifieeIs(true);
  }

  void onPortConfig(Qoz::Name name) override {
    Ptr<PortConfig> p = notifier()->portConfig(name);
    auto it = ports_.find(name.str());
    if (it != ports_.end() && (!p || it->second->notifier() != p)) {
      it->second->notifierIs(nullptr);
      ports_.erase(it);
      erasePort(name);
    }
    if (!p || ports_.count(name.str())) return;
    Ptr<PortShadow> r(new PortShadow(this));
    r->notifierIs(p);
    r->isRegisteredNotifieeIs(true);
    ports_[name.str()] = r;
    for (auto const& [n, v] : pfctest::attrs(*p)) seen[pfctest::portPath(name, n)] = v;
  }
  void onHwMonitoredPri(unsigned char key) override {
    std::string const path = pfctest::hwMonitoredPriPath(key);
    for (auto it = notifier()->hwMonitoredPriIterConst(); it; ++it) {
      if (it->key() == key) {
        seen[path] = pfctest::text(Qoz::valueToStrep(it->value()));
        return;
      }
    }
    seen.erase(path);
  }
  void onWatchdogTimeout() override { told("watchdogTimeout"); }
  void onWatchdogRecoveryCfg() override { told("watchdogRecoveryCfg"); }
  void onWatchdogAction() override { told("watchdogAction"); }
  void onWatchdogPollingInterval() override { told("watchdogPollingInterval"); }
  void onWatchdogOperPollingInterval() override { told("watchdogOperPollingInterval"); }
  void onWatchdogNonDisruptivePriorities() override { told("watchdogNonDisruptivePriorities"); }
  void onWatchdogUseNonTcamDrop() override { told("watchdogUseNonTcamDrop"); }
  void onWatchdogVersion() override { told("watchdogVersion"); }

  // A port's attribute changed; a port no longer in the tree is not the tree's.
  void portTold(PortConfig const& p, char const* attr) {
    if (notifier()->portConfig(p.name()).ptr() != &p) return;
    seen[pfctest::portPath(p.name(), attr)] = pfctest::attr(p, attr);
  }
  void portEnabled(PortConfig const& p) {
    portTold(p, "enabled");
    if (!writes_ || without("writes")) return;
    Ptr<Config> root = notifier();
    trace("replica", "reactor writes watchdogOperPollingInterval");
    root->watchdogOperPollingIntervalIs(root->watchdogOperPollingInterval() + 1.0);
  }

  std::map<std::string, std::string> seen;

 private:
  void told(char const* attr) { seen[attr] = pfctest::attr(*notifier(), attr); }
  void erasePort(Qoz::Name const& name) {
    std::string const prefix = name.str() + ".";
    for (auto it = seen.lower_bound(prefix); it != seen.end() && it->first.starts_with(prefix);)
      it = seen.erase(it);
  }

  bool writes_;
  std::map<std::string, Ptr<PortShadow>> ports_;
};

void PortShadow::onEnabled() { s_->portEnabled(*notifier()); }
void PortShadow::told(char const* attr) { s_->portTold(*notifier(), attr); }

// The first differences between two flattened trees, both shown.
std::string differences(std::map<std::string, std::string> const& got,
                        std::map<std::string, std::string> const& want, char const* gotName,
                        char const* wantName) {
  std::string out;
  int shown = 0;
  auto note = [&](std::string const& path, std::string const* g, std::string const* w) {
    if (++shown > 6) return;
    out += "\n    " + path + ": " + gotName + " " + (g ? *g : "<none>") + ", " + wantName + " " +
           (w ? *w : "<none>");
  };
  for (auto const& [path, v] : got) {
    auto it = want.find(path);
    if (it == want.end()) {
      note(path, &v, nullptr);
    } else if (it->second != v) {
      note(path, &v, &it->second);
    }
  }
  for (auto const& [path, v] : want) {
    if (!got.count(path)) note(path, nullptr, &v);
  }
  if (shown > 6) out += "\n    ... " + std::to_string(shown - 6) + " more";
  return out;
}

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ModelRun {
 public:
  explicit ModelRun(uint64_t seed) : seed_(seed), plan_(planOf(seed)), rng_(seed) {}
  // A scripted run: `script`'s steps in order instead of random ones, with `plan`.
  ModelRun(Plan const& plan, std::vector<Cmd> script)
      : seed_(0), plan_(plan), rng_(0), script_(std::move(script)) {}

  ~ModelRun() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (cmds_ >= 0) ::close(cmds_);
    if (replies_ >= 0) ::close(replies_);
    listener_ = nullptr;
    if (!dirPath_.empty()) {
      std::remove(socketPath_.c_str());
      ::rmdir(dirPath_.c_str());
    }
  }

  // Runs the seed; empty when everything held, else what did not.
  std::string outcome() {
    try {
      start();
      if (script_.empty()) {
        for (step_ = 1; step_ <= plan_.steps; ++step_) step();
      }
      for (Cmd const& cmd : script_) {
        ++step_;
        scripted(cmd);
      }
      finish();
    } catch (Failure const& f) {
      notes_.insert(notes_.begin(), f.what());
    } catch (std::exception const& e) {
      notes_.insert(notes_.begin(), std::string("raised: ") + e.what());
    }
    std::string out;
    for (std::string const& n : notes_) out += "\n  " + n;
    return out;
  }

  std::string plan() const { return describe(plan_); }

 private:
  void start() {
    char dir[] = "/tmp/model_test.XXXXXX";
    if (!::mkdtemp(dir)) throw Failure("no temporary directory");
    dirPath_ = dir;
    socketPath_ = dirPath_ + "/socket";
    listener_ = Qoz::SocketListener::listenUnix(socketPath_);
    dir_ = new Qoz::Dir("replica");
    dir_->onEntryIs([this](Qoz::Dir::Entry& e) { entry(e); });
    int cmds[2], replies[2];
    if (::pipe(cmds) != 0 || ::pipe(replies) != 0) throw Failure("no pipes");
    std::fflush(nullptr);
    child_ = ::fork();
    if (child_ < 0) throw Failure("no fork");
    if (child_ == 0) {
      ::close(cmds[1]);
      ::close(replies[0]);
      // The listener's copy is left alone: its destructor would unlink the path.
      Publisher(plan_, seed_, socketPath_).serve(cmds[0], replies[1]);
    }
    ::close(cmds[0]);
    ::close(replies[1]);
    cmds_ = cmds[1];
    replies_ = replies[0];
    dial();
  }

  void entry(Qoz::Dir::Entry& e) {
    states_ += std::to_string(e.state());
    auto config = Qoz::ptr_cast<Config>(e.entity());
    if (!config) return;
    if (!root_) {
      root_ = config;
      shadow_ = new Shadow(root_, plan_.replicaWrites);
    } else if (config != root_) {
      note("a second copy of the root was made");
    }
  }

  void note(std::string what) {
    if (notes_.size() < 12) notes_.push_back(std::move(what));
  }

  Reply ask(Op op, uint32_t arg = 0, std::string* text = nullptr) {
    Cmd const cmd{op, arg};
    Reply r;
    if (!writeAll(cmds_, &cmd, sizeof cmd) || !readAll(replies_, &r, sizeof r, 30000))
      throw Failure("the publisher went away or hung");
    std::string t(r.textBytes, '\0');
    if (r.textBytes && !readAll(replies_, t.data(), t.size(), 30000))
      throw Failure("the publisher went away mid-answer");
    if (!r.ok) throw Failure(t);
    if (text) *text = std::move(t);
    pubOpen_ = r.open;
    return r;
  }

  void dial() {
    if (e_) {
      // The old connection: read to its end, or drop it where it is.
      if (rng_.chance(50)) {
        trace("replica", "reads the old connection to its end");
        for (int i = 0; i < 100000 && e_ && e_->open(); ++i) replicaPump(1, false);
      }
      replicaCut();
    }
    ask(opDial);
    Ptr<Qoz::SocketStream> s = listener_->accept(10000);
    if (!s) throw Failure("the publisher's connection never came");
    e_ = Endpoint::streamEndpointIs(s, 1, "publisher", plan_.repWindow);
    e_->out()->capacityIs(plan_.repCapacity);
    e_->dirIs(dir_);
    trace("replica", "accepted");
  }

  void replicaPump(unsigned n, bool traced = true) {
    if (traced) trace("replica", "pump " + std::to_string(n));
    for (unsigned i = 0; i < n && e_; ++i) {
      moved_ += e_->pump();
      if (!e_->open()) replicaCut();
    }
  }

  void replicaCut() {
    if (!e_) return;
    if (e_->recordsRefused()) {
      note("the replica refused " + std::to_string(e_->recordsRefused()) +
           " records, the last: " + e_->lastRefusal().str());
    }
    e_->close();
    e_ = nullptr;
  }

  void scripted(Cmd const& cmd) {
    switch (cmd.op) {
      case opReplicaPump:
        replicaPump(cmd.arg);
        break;
      case opSettleAndCheck:
        if (!settle(false)) throw Failure("no quiet moment at step " + std::to_string(step_));
        check("after step " + std::to_string(step_));
        break;
      case opReplicaDial:
        dial();
        break;
      default:
        ask(static_cast<Op>(cmd.op), cmd.arg);
    }
  }

  void step() {
    unsigned const k = static_cast<unsigned>(rng_.below(100));
    if (k < 30) {
      ask(opMutate, 1 + static_cast<uint32_t>(rng_.below(4)));
    } else if (k < 52) {
      ask(opPump, 1 + static_cast<uint32_t>(rng_.below(6)));
    } else if (k < 74) {
      replicaPump(1 + static_cast<unsigned>(rng_.below(6)));
    } else if (k < 79) {
      ask(opCut);
    } else if (k < 84) {
      trace("replica", "cut");
      replicaCut();
    } else if (k < 89) {
      dial();
    } else if (k < 92) {
      ask(opRemount);
    } else if (k < 94) {
      ask(opUnmountMount);
    } else if (e_ && pubOpen_) {
      trace("replica", "settle");
      if (settle(false)) check("after step " + std::to_string(step_));
    }
  }

  // Pumps both ends until two rounds in a row move nothing and nothing waits to go.
  // `required`: say so when that never comes.
  bool settle(bool required) {
    int quiet = 0;
    for (int round = 0; round < 200000; ++round) {
      moved_ = 0;
      Reply const r = ask(opQuietPump, 1);
      replicaPump(1, false);
      if (!e_ || !r.open) {
        if (required) throw Failure("a connection closed while settling");
        return false;
      }
      quiet = r.moved == 0 && moved_ == 0 && r.pending == 0 ? quiet + 1 : 0;
      if (quiet >= 3) return true;
    }
    if (required) throw Failure("the two ends never stopped moving bytes");
    return false;
  }

  // Everything that must hold once both ends are quiet on an open connection; `when` says
  // which quiet moment. Each kind of fault is reported at the first moment it shows.
  void check(std::string const& when) {
    std::vector<std::pair<char const*, std::string>> found;
    std::string text;
    Reply const r = ask(opDump, 0, &text);
    if (!root_) throw Failure("no root arrived");
    Ptr<Qoz::Dir::Entry> entry = dir_->entry("pfc");
    if (!entry || entry->entity() != root_)
      found.emplace_back("root", "the directory's root is not the first copy");
    if (dir_->entries() != 1)
      found.emplace_back("entries", std::to_string(dir_->entries()) + " directory entries");
    if (!entry || entry->state() != Qoz::Dir::entrySynced)
      found.emplace_back("synced", "not synced (entry states " + states_ + ")");
    if (e_->recordsRefused()) {
      found.emplace_back("refused", "the replica refused " + std::to_string(e_->recordsRefused()) +
                                        " records, the last: " + e_->lastRefusal().str());
    }
    auto const source = deserialize(text);
    auto const replica = pfctest::flatten(*root_);
    if (replica != source) {
      found.emplace_back("differs", "replica differs from the source:" +
                                        differences(replica, source, "replica", "source"));
    }
    if (shadow_->seen != replica) {
      found.emplace_back("shadow", "the reactors' shadow differs from the replica:" +
                                       differences(shadow_->seen, replica, "shadow", "replica"));
    }
    if (r.adapters != r.entities) {
      found.emplace_back("publisher adapters", "the publisher's connection holds " +
                                                   std::to_string(r.adapters) + " adapters for " +
                                                   std::to_string(r.entities) + " entities");
    }
    size_t const replicaEntities = 1 + root_->portConfigMembers();
    if (e_->demuxer()->adapters() != replicaEntities) {
      found.emplace_back("replica adapters", "the replica's connection holds " +
                                                 std::to_string(e_->demuxer()->adapters()) +
                                                 " adapters for " +
                                                 std::to_string(replicaEntities) + " entities");
    }
    for (auto& [kind, what] : found) {
      if (reported_.insert(kind).second) note(when + ": " + what);
    }
  }

  void finish() {
    if (!e_ || !pubOpen_) dial();
    settle(true);
    check("at the end");
    ask(opQuit);
    int status = 0;
    if (::waitpid(child_, &status, 0) == child_) {
      child_ = -1;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        note("publisher status " + std::to_string(status));
    }
    e_ = nullptr;
    shadow_ = nullptr;
  }

  uint64_t seed_;
  Plan plan_;
  Rng rng_;
  std::string dirPath_, socketPath_;
  Ptr<Qoz::SocketListener> listener_;
  Ptr<Qoz::Dir> dir_;
  Ptr<Endpoint> e_;
  Ptr<Config> root_;
  Ptr<Shadow> shadow_;
  std::string states_;
  std::vector<std::string> notes_;
  pid_t child_ = -1;
  int cmds_ = -1, replies_ = -1;
  bool pubOpen_ = false;
  std::vector<Cmd> script_;
  std::set<std::string> reported_;  // kinds of fault already noted
  unsigned step_ = 0;
  uint64_t moved_ = 0;
};

std::string replayHint(uint64_t seed) {
  return "replay: DCBSTATE_MODEL_SEED=" + std::to_string(seed) +
         " tests/model_test --gtest_filter=ModelReplication.Replay (DCBSTATE_MODEL_TRACE=1 "
         "prints every step)";
}

void runSeeds(std::vector<uint64_t> const& seeds) {
  Pfc::typeNodesIs();
  for (uint64_t seed : seeds) {
    ModelRun run(seed);
    std::string const outcome = run.outcome();
    EXPECT_EQ(outcome, "") << "seed " << seed << " (" << run.plan() << ")\n  " << replayHint(seed);
  }
}

std::vector<uint64_t> range(uint64_t first, uint64_t last) {
  std::vector<uint64_t> v;
  for (uint64_t s = first; s <= last; ++s) v.push_back(s);
  return v;
}

// Seeds that once diverged, kept by what diverged so that a regression names its fault.
//
// A removed port's adapter stayed on the publisher's connection (held by the program, or a
// strong adapter holding the port): more adapters than entities once quiet.
std::vector<uint64_t> const kRemovedChildAdapterStays = {3, 4, 6, 12, 17, 22};
// A port removed but still held by the program is changed: the change went out under its
// old entity id and the replica refused it ("no entity N:2 on this connection").
std::vector<uint64_t> const kRemovedChildChangeSent = {190};
// A port's constructor argument changes on re-announcement during a resync, the replica's
// reactor writes the root, and that write took the root adapter's reactor-active flag: the
// port kept its stale mark and was swept although the source has it.
std::vector<uint64_t> const kReactorWriteDuringReannouncement = {5, 15, 29, 53, 66, 70};
// A second mount while the first mount's flow is still pending bracketed the partial flow
// with resyncing and synced: the replica swept the ports the flow had already sent.
std::vector<uint64_t> const kRemountWithPendingFlow = {10, 55};

// A port removed while disconnected comes back once the resync's full transfer has passed
// its place but before the transfer ends (256 monitored priorities keep the transfer going
// after the ports): the live announcement must send it whole, or the replica keeps the
// old port's priorities 43 while the source's is 0.
TEST(ModelReplication, ChildReaddedWhileResyncing) {
  Pfc::typeNodesIs();
  Plan const plan{1, 64, 256, 256 * 1024, 64 * 1024, StreamAdapter::weakAdapter, false, 0};
  ModelRun run(plan, {{opEveryPriorityMonitored, 0},
                      {opAddPort, 0 << 8 | 1},
                      {opPortPriorities, 0 << 8 | 43},
                      {opSettleAndCheck, 0},
                      {opCut, 0},
                      {opRemovePort, 0},
                      {opReplicaDial, 0},
                      {opPump, 1},
                      {opAddPort, 0 << 8 | 1},
                      {opSettleAndCheck, 0}});
  EXPECT_EQ(run.outcome(), "") << run.plan();
}

TEST(ModelReplication, Sweep) { runSeeds(range(1, kSanitized ? 60 : 300)); }

TEST(ModelReplication, RemovedChildAdapterLeaves) { runSeeds(kRemovedChildAdapterStays); }
TEST(ModelReplication, RemovedChildChangeIsNotSent) { runSeeds(kRemovedChildChangeSent); }
TEST(ModelReplication, ReactorWriteDuringReannouncement) {
  runSeeds(kReactorWriteDuringReannouncement);
}
TEST(ModelReplication, RemountWithPendingFlow) { runSeeds(kRemountWithPendingFlow); }

TEST(ModelReplication, Replay) {
  char const* v = std::getenv("DCBSTATE_MODEL_SEED");
  if (!v || !*v) GTEST_SKIP() << "set DCBSTATE_MODEL_SEED=N or A-B";
  std::string const s = v;
  size_t const dash = s.find('-');
  uint64_t const first = std::stoull(s.substr(0, dash));
  uint64_t const last = dash == std::string::npos ? first : std::stoull(s.substr(dash + 1));
  runSeeds(range(first, last));
}

}  // namespace
