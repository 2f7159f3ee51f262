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
// With a status plan the publisher keeps a Pfc::Status tree too and mounts both roots:
// port statuses and watchdog statuses added, removed, re-added and replaced by new ones,
// their queues (an ordered collection) likewise, queues going stuck and recovering, their
// counters, the forced-recovery set and the root's scalars; every check covers both roots.
//
// With a DCBX plan it keeps a Dcbx::Config as well: application-priority records (an
// ordered collection of values) added, changed and removed, many at once so that a cut
// falls inside their transfer, each port's mode (an enumeration, numbers without a name
// among them) and flag, and the single CEE ETS child kept, replaced by one of another
// name, removed and made again, its own maps changed. Its changes come from a generator of
// their own, on top of the other roots' changes, which the other roots' plans still draw.
//
// With a peer plan it keeps a Dcbx::Status too: peer port statuses added, removed,
// re-added under the same name and replaced by new ones, every attribute of a peer (its
// counters and value types among them, at their bounds too: traffic classes 0 and 15, the
// greatest counters, infinite and not-a-number times), the single table child kept,
// replaced by one of another name, removed and made again, and its ordered records added,
// changed and removed, many at once so that a cut falls inside their transfer; peers and
// tables removed but still held are changed too. Its changes come from a generator of
// their own as well, drawn after every other root's. With a read-only-proxy publisher the
// replica's reactors write a peer's counter when its time changes, a record of its table
// whenever another record changes, and add a peer of their own whenever another peer is
// removed, a resync's sweep removing one among them.
//
// DCBSTATE_MODEL_SEED=N (or A-B) runs ModelReplication.Replay over those seeds with every
// root (DCBSTATE_MODEL_ROOTS=config: the Config alone, as the first pinned seeds run;
// =status: the Config and the Status; =dcbx: those and the Dcbx::Config, without the
// peers);
// DCBSTATE_MODEL_TRACE=1 prints every step of both processes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dcbx.h"
#include "Pfc.h"
#include "tests/dcbx_dump.h"
#include "tests/pfc_dump.h"

namespace {

using Pfc::Config;
using Pfc::PortConfig;
using Pfc::PortStatus;
using Pfc::PortWatchdogStatus;
using Pfc::Status;
using Pfc::TxQueue;
using Pfc::WatchdogQueueStatus;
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
  // The publisher keeps a Pfc::Status tree beside the Config and mounts both, the status
  // first when `statusFirst`; half its changes go to the status tree, drawn apart from the
  // Config's so that the Config's changes are those of the Config-only plan.
  bool status = false;
  bool statusFirst = false;
  // The status tree's floating-point values may be -0. The entities take the two zeros for
  // one value (setting one over the other is no change), so a receiver holding +0 keeps it
  // when a full transfer brings -0, and the copies compare by text: the sweep draws +0 in
  // their place (the same random numbers).
  bool negativeZeros = false;
  // The publisher keeps a Dcbx::Config too, mounted before the others when `dcbxFirst`.
  bool dcbx = false;
  bool dcbxFirst = false;
  // The publisher keeps a Dcbx::Status too, mounted before every other root when
  // `peersFirst`, else after them.
  bool peers = false;
  bool peersFirst = false;
};

Plan planOf(uint64_t seed, bool status, bool dcbx, bool peers) {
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
  p.status = status;
  p.statusFirst = status && r.chance(50);
  p.dcbx = dcbx;
  p.dcbxFirst = dcbx && r.chance(50);
  p.peers = peers;
  p.peersFirst = peers && r.chance(50);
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
         (p.replicaWrites ? ", replica writes" : "") + ", steps " + std::to_string(p.steps) +
         (p.status ? p.statusFirst ? ", status mounted first" : ", status mounted second" : "") +
         (p.dcbx ? p.dcbxFirst ? ", dcbx mounted first" : ", dcbx mounted last" : "") +
         (p.peers ? p.peersFirst ? ", peers mounted first" : ", peers mounted last" : "");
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
  opMaxTimeout,  // the argument is the float's bits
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
  uint64_t entities = 0;  // the roots and their descendants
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

// Every tree in one map, the status tree's paths under "status:", the DCBX tree's under
// "dcbx:", the peer status tree's under "peers:".
std::map<std::string, std::string> flattenAll(Config const& c, Status const* st,
                                              Dcbx::Config const* d, Dcbx::Status const* pe) {
  std::map<std::string, std::string> m = pfctest::flatten(c);
  if (st) {
    for (auto& [path, v] : pfctest::flatten(*st)) m["status:" + path] = v;
  }
  if (d) {
    for (auto& [path, v] : dcbxtest::flatten(*d)) m["dcbx:" + path] = v;
  }
  if (pe) {
    for (auto& [path, v] : dcbxtest::flatten(*pe)) m["peers:" + path] = v;
  }
  return m;
}

// A DCBX root and its child.
size_t entitiesOf(Dcbx::Config const& d) { return d.ceeETSConfigInfo() ? 2 : 1; }

// The peer status root, its peers and their tables.
size_t entitiesOf(Dcbx::Status const& pe) {
  size_t n = 1 + pe.peerPortStatusMembers();
  for (auto it = pe.peerPortStatusIterConst(); it; ++it) n += !!it->applicationPriorityConfigInfo();
  return n;
}

// The status root and its descendants.
size_t entitiesOf(Status const& st) {
  size_t n = 1 + st.portStatusMembers() + st.portWatchdogStatusMembers();
  for (auto it = st.portWatchdogStatusIterConst(); it; ++it) n += it->watchdogQueueStatusMembers();
  return n;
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
      : plan_(plan),
        rng_(seed * 2 + 1),
        srng_(seed * 4 + 3),
        drng_(seed * 8 + 5),
        prng_(seed * 16 + 9),
        path_(std::move(path)),
        c_(Pfc::configFactory("pfc")),
        s_(plan.status ? Pfc::statusFactory("pfcStatus") : nullptr),
        d_(plan.dcbx ? Dcbx::configFactory("dcbx") : nullptr),
        p_(plan.peers ? Dcbx::statusFactory("dcbxPeers") : nullptr) {}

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
      r.entities = 1 + c_->portConfigMembers() + (s_ ? entitiesOf(*s_) : 0) +
                   (d_ ? entitiesOf(*d_) : 0) + (p_ ? entitiesOf(*p_) : 0);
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
        for (uint32_t i = 0; i < cmd.arg; ++i) {
          if (s_ && srng_.chance(50)) {
            statusMutate();
          } else {
            mutate();
          }
          if (d_ && drng_.chance(60)) dcbxMutate();
          if (p_ && prng_.chance(60)) peersMutate();
        }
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
          mountAll();
        }
        return "";
      case opUnmountMount:
        if (e_ && e_->open() && !without("remount")) {
          trace("publisher", "unmount, mount");
          e_->unmount(c_);
          if (s_) e_->unmount(s_);
          if (d_) e_->unmount(d_);
          if (p_) e_->unmount(p_);
          mountAll();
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
      case opMaxTimeout: {
        float f;
        std::memcpy(&f, &cmd.arg, sizeof f);
        s_->maxTimeoutIs(f);
        return "";
      }
      case opDump:
        return serialize(flattenAll(*c_, s_.ptr(), d_.ptr(), p_.ptr()));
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
    mountAll();
  }

  void mountAll() {
    if (p_ && plan_.peersFirst) e_->mount(p_, plan_.bits);
    if (d_ && plan_.dcbxFirst) e_->mount(d_, plan_.bits);
    if (s_ && plan_.statusFirst) e_->mount(s_, plan_.bits);
    e_->mount(c_, plan_.bits);
    if (s_ && !plan_.statusFirst) e_->mount(s_, plan_.bits);
    if (d_ && !plan_.dcbxFirst) e_->mount(d_, plan_.bits);
    if (p_ && !plan_.peersFirst) e_->mount(p_, plan_.bits);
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

  // ---- the status tree's changes, drawn from srng_

  template <class T>
  static void keep(std::vector<T>& v, T const& x) {
    v.push_back(x);
    if (v.size() > 4) v.erase(v.begin());
  }

  TxQueue anyQueue() {
    // Mostly a few queues so that they collide; now and then any number, the invalid one
    // included.
    auto const id = static_cast<unsigned char>(srng_.chance(10) ? srng_.below(17) : srng_.below(4));
    return TxQueue::TxQueueIs(srng_.chance(50) ? Pfc::mcqueue : Pfc::ucqueue,
                              Pfc::TxQueueId::TxQueueIdIs(id));
  }

  Qoz::Name anyStatusName() {
    if (!removedStatus_.empty() && srng_.chance(30))
      return removedStatus_[srng_.below(removedStatus_.size())];
    return portName(srng_.below(plan_.names));
  }

  float anyFloat() {
    static constexpr float values[] = {0.0f, -0.0f, 0.1f, 1.5f, 60.5f, 3.4e38f, 1e-40f};
    if (srng_.chance(5)) return std::numeric_limits<float>::quiet_NaN();
    float const f = srng_.pick(values);
    return f == 0.0f && !plan_.negativeZeros ? 0.0f : f;
  }

  Pfc::WatchdogQueueStuckRecoveryEventInfo anyEvent(Pfc::WatchdogQueueStuckRecoveryEventInfo was) {
    static constexpr double times[] = {0.0, 1.5, 1e9, -0.0, 1e-300};
    double t = srng_.chance(5) ? std::nan("") : srng_.pick(times);
    if (t == 0.0 && !plan_.negativeZeros) t = 0.0;
    unsigned const count = srng_.chance(10) ? 0xffffffffu : was.count() + 1;
    return Pfc::WatchdogQueueStuckRecoveryEventInfo(t, count);
  }

  Ptr<PortStatus> anyPortStatus() {
    if (!heldPs_.empty() && srng_.chance(10)) {
      Ptr<PortStatus> p = heldPs_[srng_.below(heldPs_.size())];
      if (without("held")) return nullptr;
      trace("publisher", "held removed port status " + p->name().str() + ":");
      return p;
    }
    return s_->portStatus(anyStatusName());
  }

  Ptr<PortWatchdogStatus> anyWatchdog() {
    if (!heldPws_.empty() && srng_.chance(10)) {
      Ptr<PortWatchdogStatus> p = heldPws_[srng_.below(heldPws_.size())];
      if (without("held")) return nullptr;
      trace("publisher", "held removed watchdog status " + p->name().str() + ":");
      return p;
    }
    return s_->portWatchdogStatus(anyStatusName());
  }

  // A queue of some port, or now and then one removed but held.
  Ptr<WatchdogQueueStatus> anyQueueStatus() {
    if (!heldQueues_.empty() && srng_.chance(10)) {
      Ptr<WatchdogQueueStatus> q = heldQueues_[srng_.below(heldQueues_.size())];
      if (without("held")) return nullptr;
      trace("publisher", "held removed queue " + pfctest::queueText(q->txQueue()) + ":");
      return q;
    }
    Ptr<PortWatchdogStatus> p = anyWatchdog();
    if (!p || !p->watchdogQueueStatusMembers()) return nullptr;
    // The first queue at or after a random one, in key order.
    TxQueue const k = anyQueue();
    for (auto it = p->watchdogQueueStatusIter(); it; ++it) {
      if (!(it->txQueue() < k)) return it.ptr();
    }
    return p->watchdogQueueStatusIter().ptr();
  }

  std::string where(PortWatchdogStatus const& p) { return p.name().str() + " "; }

  void someQueues(PortWatchdogStatus& p) {
    for (unsigned n = static_cast<unsigned>(srng_.below(4)); n; --n)
      p.watchdogQueueStatusIs(anyQueue());
  }

  void statusMutate() {
    Status& s = *s_;
    switch (srng_.below(24)) {
      case 0:
      case 1: {
        Qoz::Name const name = anyStatusName();
        trace("publisher", "status: add port status " + name.str());
        s.portStatusIs(name);
        break;
      }
      case 2: {
        Qoz::Name const name = anyStatusName();
        Ptr<PortStatus> gone = s.portStatusDel(name);
        trace("publisher", "status: remove port status " + name.str() + (gone ? "" : " (absent)"));
        if (gone) keep(removedStatus_, name);
        if (gone && srng_.chance(40)) keep(heldPs_, gone);
        break;
      }
      case 3: {
        Qoz::Name const name = anyStatusName();
        bool const viaNew = srng_.chance(50) && !without("new");
        trace("publisher", "status: replace port status " + name.str() + (viaNew ? " (new)" : ""));
        if (viaNew) {
          s.portStatusDel(name);  // new<X> refuses a present name
          s.newPortStatus(name);
          s.portStatusNotify(name);
        } else {
          s.portStatusDel(name);
          s.portStatusIs(name)->activeIs(srng_.chance(50));
        }
        break;
      }
      case 4:
      case 5:
        if (Ptr<PortStatus> p = anyPortStatus()) portStatusScalar(*p);
        break;
      case 6:
      case 7: {
        Qoz::Name const name = anyStatusName();
        trace("publisher", "status: add watchdog status " + name.str() + " and queues");
        someQueues(*s.portWatchdogStatusIs(name));
        break;
      }
      case 8: {
        Qoz::Name const name = anyStatusName();
        Ptr<PortWatchdogStatus> gone = s.portWatchdogStatusDel(name);
        trace("publisher",
              "status: remove watchdog status " + name.str() + (gone ? "" : " (absent)"));
        if (gone) keep(removedStatus_, name);
        if (gone && srng_.chance(40)) keep(heldPws_, gone);
        break;
      }
      case 9: {
        Qoz::Name const name = anyStatusName();
        bool const viaNew = srng_.chance(50) && !without("new");
        trace("publisher",
              "status: replace watchdog status " + name.str() + (viaNew ? " (new)" : ""));
        Ptr<PortWatchdogStatus> p;
        if (viaNew) {
          s.portWatchdogStatusDel(name);  // new<X> refuses a present name
          p = s.newPortWatchdogStatus(name);
          s.portWatchdogStatusNotify(name);
        } else {
          s.portWatchdogStatusDel(name);
          p = s.portWatchdogStatusIs(name).ptr();
        }
        someQueues(*p);
        break;
      }
      case 10:
      case 11:
      case 12:
      case 13:
        if (Ptr<PortWatchdogStatus> p = anyWatchdog()) queueChange(*p);
        break;
      case 14:
      case 15:
      case 16:
      case 17:
        if (Ptr<WatchdogQueueStatus> q = anyQueueStatus()) queueState(*q);
        break;
      case 18:
      case 19:
        if (Ptr<PortWatchdogStatus> p = anyWatchdog()) {
          TxQueue const k = anyQueue();
          unsigned const what = static_cast<unsigned>(srng_.below(6));
          trace("publisher",
                where(*p) + "forced " + pfctest::queueText(k) + " op " + std::to_string(what));
          if (what < 4) {
            p->forcedRecoveryScheduledQueuesIs(k, what % 2);
          } else if (what == 4) {
            p->forcedRecoveryScheduledQueuesDel(k);
          } else {
            p->forcedRecoveryScheduledQueuesDelAll();
          }
        }
        break;
      case 20:
      case 21:
        statusRootScalar();
        break;
      case 22:
        if (plan_.names > 20 || srng_.chance(30)) {
          trace("publisher", "status: every port added");
          for (size_t i = 0; i < plan_.names; ++i) {
            s.portStatusIs(portName(i))->activeIs(i % 2);
            Ptr<PortWatchdogStatus> p = s.portWatchdogStatusIs(portName(i));
            p->watchdogQueueStatusIs(TxQueue::TxQueueIs(
                Pfc::ucqueue, Pfc::TxQueueId::TxQueueIdIs(static_cast<unsigned char>(i % 16))));
          }
        }
        break;
      default:
        if (srng_.chance(25)) {
          trace("publisher", "status: everything deleted");
          s.portStatusDelAll();
          s.portWatchdogStatusDelAll();
        }
        break;
    }
  }

  void queueChange(PortWatchdogStatus& p) {
    TxQueue const k = anyQueue();
    std::string const q = pfctest::queueText(k);
    switch (srng_.below(6)) {
      case 0:
      case 1:
        trace("publisher", where(p) + "add queue " + q);
        p.watchdogQueueStatusIs(k);
        break;
      case 2: {
        Ptr<WatchdogQueueStatus> gone = p.watchdogQueueStatusDel(k);
        trace("publisher", where(p) + "remove queue " + q + (gone ? "" : " (absent)"));
        if (gone && srng_.chance(40)) keep(heldQueues_, gone);
        break;
      }
      case 3: {
        trace("publisher", where(p) + "remove and add queue " + q + ", stuck");
        p.watchdogQueueStatusDel(k);
        p.watchdogQueueStatusIs(k)->currentStateIs(Pfc::stuck);
        break;
      }
      case 4: {
        if (without("new")) break;
        trace("publisher", where(p) + "new queue " + q);
        Ptr<WatchdogQueueStatus> old = p.watchdogQueueStatus(k);
        p.newWatchdogQueueStatus(k);
        p.watchdogQueueStatusNotify(k);
        if (old && srng_.chance(40)) keep(heldQueues_, old);
        break;
      }
      default:
        if (srng_.chance(30)) {
          trace("publisher", where(p) + "every queue deleted");
          p.watchdogQueueStatusDelAll();
        }
        break;
    }
  }

  void queueState(WatchdogQueueStatus& q) {
    std::string const who = pfctest::queueText(q.txQueue()) + " ";
    switch (srng_.below(4)) {
      case 0:
        trace("publisher", who + "goes stuck");
        q.stuckInfoIs(anyEvent(q.stuckInfo()));
        q.currentStateIs(Pfc::stuck);
        break;
      case 1:
        trace("publisher", who + "recovers");
        q.recoveryInfoIs(anyEvent(q.recoveryInfo()));
        q.currentStateIs(Pfc::transmitting);
        break;
      case 2:
        trace("publisher", who + "currentState");
        q.currentStateIs(srng_.chance(50) ? Pfc::stuck : Pfc::transmitting);
        break;
      default:
        trace("publisher", who + "counters");
        q.stuckInfoIs(anyEvent(q.stuckInfo()));
        q.recoveryInfoIs(anyEvent(q.recoveryInfo()));
        break;
    }
  }

  void portStatusScalar(PortStatus& p) {
    static char const* const notes[] = {
        "", "up", "paused by the peer",
        "0123456789012345678901234567890123456789abcd",  // the most it takes
        "\xc3\xa9t\xc3\xa9 \xe2\x80\x94 \"quoted\" 'single' back\\slash \xf0\x9f\x98\x80"};
    switch (srng_.below(3)) {
      case 0:
        trace("publisher", p.name().str() + " active");
        p.activeIs(srng_.chance(50));
        break;
      case 1:
        trace("publisher", p.name().str() + " note");
        p.noteIs(Pfc::BoundedString44(Qoz::String8(srng_.pick(notes))));
        break;
      default: {
        // One byte too many: refused, and the note stays.
        Pfc::BoundedString44 const was = p.note();
        bool taken = true;
        try {
          p.noteIs(
              Pfc::BoundedString44(Qoz::String8("0123456789012345678901234567890123456789abcde")));
        } catch (Qoz::Exception const&) {
          taken = false;
        }
        if (taken || p.note() != was) throw std::runtime_error("a 45-byte note was taken");
        break;
      }
    }
  }

  void statusRootScalar() {
    Status& s = *s_;
    switch (srng_.below(8)) {
      case 0:
        trace("publisher", "status: prioritiesSupported");
        s.prioritiesSupportedIs(static_cast<unsigned char>(srng_.below(256)));
        break;
      case 1:
        trace("publisher", "status: pfcClassFramesCounterSupported");
        s.pfcClassFramesCounterSupportedIs(srng_.chance(50));
        break;
      case 2:
        trace("publisher", "status: dscpBasedPfcSupported");
        s.dscpBasedPfcSupportedIs(srng_.chance(50));
        break;
      case 3:
        trace("publisher", "status: watchdogSupported");
        s.watchdogSupportedIs(srng_.chance(50));
        break;
      case 4:
        trace("publisher", "status: watchdogMaxNonDisruptivePrioritiesSupported");
        s.watchdogMaxNonDisruptivePrioritiesSupportedIs(static_cast<unsigned char>(srng_.below(9)));
        break;
      case 5:
        trace("publisher", "status: hardwareMonitorSupported");
        s.hardwareMonitorSupportedIs(srng_.chance(50));
        break;
      case 6: {
        float const f = anyFloat();
        trace("publisher", "status: maxTimeout " + std::to_string(f));
        s.maxTimeoutIs(f);
        break;
      }
      default:
        trace("publisher", "status: watchdogDropSupported");
        s.watchdogDropSupportedIs(srng_.chance(50));
        break;
    }
  }

  // ---- the DCBX tree's changes, drawn from drng_

  using AppKey = Dcbx::ApplicationPriorityEntry::Key;

  // Mostly a few keys so that they collide, every selector among them.
  AppKey anyAppKey() {
    static constexpr uint16_t protocols[] = {0, 1, 3260, 0x8906, 0xffff};
    auto const sel = static_cast<Dcbx::ApplicationPrioritySel>(drng_.below(8));
    return AppKey(sel, drng_.chance(80) ? drng_.pick(protocols)
                                        : static_cast<uint16_t>(drng_.below(0x10000)));
  }
  Qoz::String8 anyDcbxPort() { return Qoz::String8(portName(drng_.below(plan_.names)).str()); }
  Dcbx::DcbxMode anyMode() {
    // Now and then a number without a name: kept, sent and received as it is.
    return static_cast<Dcbx::DcbxMode>(drng_.chance(5) ? 3 + drng_.below(5) : drng_.below(3));
  }
  Ptr<Dcbx::CeeETSConfigInfo> anyEts() {
    Ptr<Dcbx::CeeETSConfigInfo> ets = d_->ceeETSConfigInfo();
    if (!ets) {
      trace("publisher", "dcbx: child made");
      ets = d_->ceeETSConfigInfoIs("ets0").ptr();
    }
    return ets;
  }

  void dcbxMutate() {
    Dcbx::Config& d = *d_;
    switch (drng_.below(20)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        AppKey const k = anyAppKey();
        auto const priority = static_cast<unsigned>(drng_.below(8));
        trace("publisher", "dcbx: app " + dcbxtest::keyText(k) + " = " + std::to_string(priority));
        d.applicationPriorityEntryIs({k, priority});
        break;
      }
      case 4:
      case 5: {
        AppKey const k = anyAppKey();
        trace("publisher", "dcbx: app del " + dcbxtest::keyText(k));
        d.applicationPriorityEntryDel(k);
        break;
      }
      case 6: {
        // Many at once, so that a full transfer of the records takes many turns.
        auto const n = 20 + drng_.below(60);
        trace("publisher", "dcbx: " + std::to_string(n) + " apps");
        for (uint64_t i = 0; i < n; ++i)
          d.applicationPriorityEntryIs({anyAppKey(), static_cast<unsigned>(i % 8)});
        break;
      }
      case 7:
        if (drng_.chance(30)) {
          trace("publisher", "dcbx: every app deleted");
          d.applicationPriorityEntryDelAll();
        }
        break;
      case 8:
      case 9: {
        Qoz::String8 const port = anyDcbxPort();
        Dcbx::DcbxMode const mode = anyMode();
        trace("publisher", "dcbx: mode " + port.str() + " = " + std::to_string(mode));
        d.portEnabledIs(port, mode);
        break;
      }
      case 10: {
        Qoz::String8 const port = anyDcbxPort();
        trace("publisher", "dcbx: mode del " + port.str());
        d.portEnabledDel(port);
        break;
      }
      case 11: {
        Qoz::String8 const port = anyDcbxPort();
        bool const v = drng_.chance(50);
        trace("publisher", "dcbx: flag " + port.str() + " = " + std::to_string(v));
        d.portDcbxEnabledIs(port, v);
        break;
      }
      case 12: {
        Qoz::String8 const port = anyDcbxPort();
        trace("publisher", "dcbx: flag del " + port.str());
        d.portDcbxEnabledDel(port);
        break;
      }
      case 13:
        if (drng_.chance(30)) {
          trace("publisher", "dcbx: every mode and flag deleted");
          d.portEnabledDelAll();
          d.portDcbxEnabledDelAll();
        }
        break;
      case 14: {
        // The same name keeps the child; another replaces it.
        Qoz::Name const name("ets" + std::to_string(drng_.below(3)));
        trace("publisher", "dcbx: child " + name.str());
        d.ceeETSConfigInfoIs(name)->enableIs(drng_.chance(50));
        break;
      }
      case 15:
        trace("publisher", "dcbx: child removed");
        d.ceeETSConfigInfoDel();
        break;
      default: {
        Ptr<Dcbx::CeeETSConfigInfo> ets = anyEts();
        auto const k = static_cast<unsigned char>(drng_.below(8));
        auto const v = static_cast<unsigned char>(drng_.below(101));
        switch (drng_.below(5)) {
          case 0:
            trace("publisher", "dcbx: child enable");
            ets->enableIs(drng_.chance(50));
            break;
          case 1:
            trace("publisher", "dcbx: child cos " + std::to_string(k));
            ets->cosToTrafficClassIs(k, v % 8);
            break;
          case 2:
            trace("publisher", "dcbx: child cos del " + std::to_string(k));
            ets->cosToTrafficClassDel(k);
            break;
          case 3:
            trace("publisher", "dcbx: child bw " + std::to_string(k));
            ets->trafficClassBandwidthIs(k, v);
            break;
          default:
            trace("publisher", "dcbx: child bw del " + std::to_string(k));
            ets->trafficClassBandwidthDel(k);
            break;
        }
        break;
      }
    }
  }

  // ---- the peer status tree's changes, drawn from prng_

  using Peer = Dcbx::PeerPortStatus;
  using Table = Dcbx::ApplicationPriorityConfigInfo;

  // A peer's counters, each kept by the process that runs the exchange.
  struct Counter {
    char const* name;
    unsigned (Peer::*get)() const;
    void (Peer::*set)(unsigned);
  };
  static constexpr Counter kCounters[] = {
      {"priorityFlowControlConfigTlvReceived", &Peer::priorityFlowControlConfigTlvReceived,
       &Peer::priorityFlowControlConfigTlvReceivedIs},
      {"priorityFlowControlConfigTlvMalformed", &Peer::priorityFlowControlConfigTlvMalformed,
       &Peer::priorityFlowControlConfigTlvMalformedIs},
      {"applicationPriorityConfigTlvReceived", &Peer::applicationPriorityConfigTlvReceived,
       &Peer::applicationPriorityConfigTlvReceivedIs},
      {"applicationPriorityConfigTlvMalformed", &Peer::applicationPriorityConfigTlvMalformed,
       &Peer::applicationPriorityConfigTlvMalformedIs},
      {"ceeBaselineTlvReceived", &Peer::ceeBaselineTlvReceived, &Peer::ceeBaselineTlvReceivedIs},
      {"ceeBaselineTlvMalformed", &Peer::ceeBaselineTlvMalformed, &Peer::ceeBaselineTlvMalformedIs},
      {"ceePriorityFlowControlConfigTlvReceived", &Peer::ceePriorityFlowControlConfigTlvReceived,
       &Peer::ceePriorityFlowControlConfigTlvReceivedIs},
      {"ceePriorityFlowControlConfigTlvMalformed", &Peer::ceePriorityFlowControlConfigTlvMalformed,
       &Peer::ceePriorityFlowControlConfigTlvMalformedIs},
      {"ceeApplicationPriorityConfigTlvReceived", &Peer::ceeApplicationPriorityConfigTlvReceived,
       &Peer::ceeApplicationPriorityConfigTlvReceivedIs},
      {"ceeApplicationPriorityConfigTlvMalformed", &Peer::ceeApplicationPriorityConfigTlvMalformed,
       &Peer::ceeApplicationPriorityConfigTlvMalformedIs},
      {"ceeETSTlvReceived", &Peer::ceeETSTlvReceived, &Peer::ceeETSTlvReceivedIs},
      {"ceeETSTlvMalformed", &Peer::ceeETSTlvMalformed, &Peer::ceeETSTlvMalformedIs},
  };

  Qoz::Name anyPeerName() {
    if (!removedPeers_.empty() && prng_.chance(30))
      return removedPeers_[prng_.below(removedPeers_.size())];
    return portName(prng_.below(plan_.names));
  }
  Qoz::Name anyTableName() { return Qoz::Name("app" + std::to_string(prng_.below(3))); }

  // Now and then a bound: none, the greatest, one short of wrapping.
  unsigned anyCount(unsigned was) {
    static constexpr unsigned bounds[] = {0, 1, 0x7fffffffu, 0xfffffffeu, 0xffffffffu};
    return prng_.chance(30) ? prng_.pick(bounds) : was + 1;
  }
  double anySeconds() {
    static constexpr double values[] = {0.0,
                                        0.5,
                                        1.5,
                                        1e9,
                                        1e-300,
                                        std::numeric_limits<double>::denorm_min(),
                                        std::numeric_limits<double>::max(),
                                        std::numeric_limits<double>::infinity()};
    return prng_.chance(5) ? std::nan("") : prng_.pick(values);
  }
  Dcbx::TrafficClasses anyTrafficClasses() {
    static constexpr unsigned bounds[] = {0, 1, 14, 15};
    return Dcbx::TrafficClasses(prng_.chance(50) ? prng_.pick(bounds)
                                                 : static_cast<unsigned>(prng_.below(16)));
  }
  Dcbx::PriorityFlowControlConfigInfo anyPfcInfo() {
    static constexpr unsigned char enables[] = {0, 1, 0x80, 0xff};
    bool const willing = prng_.chance(50), bypass = prng_.chance(50);
    Dcbx::TrafficClasses const classes = anyTrafficClasses();
    auto const enable =
        prng_.chance(50) ? prng_.pick(enables) : static_cast<unsigned char>(prng_.below(256));
    return Dcbx::PriorityFlowControlConfigInfo::PriorityFlowControlConfigInfoIs(willing, bypass,
                                                                                classes, enable);
  }
  Dcbx::CeeControlTlvInfo anyControl(Dcbx::CeeControlTlvInfo was) {
    unsigned const seq = anyCount(was.seqNum());
    unsigned const ack = prng_.chance(50) ? seq - 1 : anyCount(was.ackNum());
    return Dcbx::CeeControlTlvInfo::CeeControlTlvInfoIs(seq, ack);
  }
  AppKey anyPeerKey() {
    static constexpr uint16_t protocols[] = {0, 1, 3260, 4791, 0xffff};
    auto const sel = static_cast<Dcbx::ApplicationPrioritySel>(prng_.below(8));
    return AppKey(sel, prng_.chance(80) ? prng_.pick(protocols)
                                        : static_cast<uint16_t>(prng_.below(0x10000)));
  }

  // A peer of the tree, or now and then one removed but still held here.
  Ptr<Peer> anyPeer() {
    if (!heldPeers_.empty() && prng_.chance(10)) {
      Ptr<Peer> p = heldPeers_[prng_.below(heldPeers_.size())];
      if (without("held")) return nullptr;
      trace("publisher", "held removed peer " + p->name().str() + ":");
      return p;
    }
    return p_->peerPortStatus(anyPeerName());
  }

  // A peer's table (made when the peer has none), or now and then one removed or replaced
  // but still held here.
  Ptr<Table> anyTable() {
    if (!heldTables_.empty() && prng_.chance(10)) {
      Ptr<Table> t = heldTables_[prng_.below(heldTables_.size())];
      if (without("held")) return nullptr;
      trace("publisher", "held removed table " + t->name().str() + ":");
      return t;
    }
    Ptr<Peer> p = anyPeer();
    if (!p) return nullptr;
    if (Ptr<Table> t = p->applicationPriorityConfigInfo()) return t;
    Qoz::Name const name = anyTableName();
    trace("publisher", "peers: " + p->name().str() + " table " + name.str() + " made");
    return p->applicationPriorityConfigInfoIs(name).ptr();
  }

  void peerAttr(Peer& p) {
    std::string const who = "peers: " + p.name().str() + " ";
    switch (prng_.below(6)) {
      case 0: {
        double const t = anySeconds();
        trace("publisher", who + "update " + std::to_string(t));
        p.updateIs(t);
        break;
      }
      case 1:
      case 2: {
        Counter const& c = prng_.pick(kCounters);
        unsigned const v = anyCount((p.*c.get)());
        trace("publisher", who + c.name + " " + std::to_string(v));
        (p.*c.set)(v);
        break;
      }
      case 3: {
        Dcbx::PriorityFlowControlConfigInfo const v = anyPfcInfo();
        trace("publisher", who + "pfc " + Dcbx::valueToStrep(v).str());
        p.priorityFlowControlConfigInfoIs(v);
        break;
      }
      case 4: {
        Dcbx::CeeControlTlvInfo const v = anyControl(p.ceeControlTlvInfo());
        trace("publisher", who + "control " + Dcbx::valueToStrep(v).str());
        p.ceeControlTlvInfoIs(v);
        break;
      }
      default: {
        // Above 15 is refused on every road, and the held value stays.
        Dcbx::PriorityFlowControlConfigInfo const was = p.priorityFlowControlConfigInfo();
        unsigned const over = prng_.chance(50) ? 16 : 0xffffffffu;
        trace("publisher", who + "pfc capability " + std::to_string(over) + " refused");
        bool taken = true;
        try {
          Dcbx::PriorityFlowControlConfigInfo v = was;
          v.pfcCapabilityIs(Dcbx::TrafficClasses(over));
          p.priorityFlowControlConfigInfoIs(v);
        } catch (Qoz::Exception const&) {
          taken = false;
        }
        if (taken || p.priorityFlowControlConfigInfo() != was)
          throw std::runtime_error("traffic classes above 15 were taken");
        break;
      }
    }
  }

  // Every attribute of a peer at once, each at a bound.
  void peerBounds(Peer& p) {
    bool const high = prng_.chance(50);
    trace("publisher", "peers: " + p.name().str() + (high ? " every attribute high" : " low"));
    unsigned const count = high ? 0xffffffffu : 0;
    p.updateIs(high ? std::numeric_limits<double>::max() : 0.0);
    for (Counter const& c : kCounters) (p.*c.set)(count);
    p.priorityFlowControlConfigInfoIs(
        Dcbx::PriorityFlowControlConfigInfo::PriorityFlowControlConfigInfoIs(
            high, high, Dcbx::TrafficClasses(high ? 15 : 0), high ? 0xff : 0));
    p.ceeControlTlvInfoIs(Dcbx::CeeControlTlvInfo::CeeControlTlvInfoIs(count, count));
  }

  void tableChange(Table& t) {
    std::string const who = "peers: " + (t.parent() ? t.parent()->name().str() : "held") +
                            " table " + t.name().str() + " ";
    switch (prng_.below(8)) {
      case 0:
      case 1:
      case 2: {
        AppKey const k = anyPeerKey();
        auto const priority = static_cast<unsigned>(prng_.below(8));
        trace("publisher", who + dcbxtest::keyText(k) + " = " + std::to_string(priority));
        t.applicationPriorityEntryIs({k, priority});
        break;
      }
      case 3:
      case 4: {
        AppKey const k = anyPeerKey();
        trace("publisher", who + "del " + dcbxtest::keyText(k));
        t.applicationPriorityEntryDel(k);
        break;
      }
      case 5:
      case 6: {
        // Many at once, so that a full transfer of the records takes many turns.
        auto const n = 20 + prng_.below(60);
        trace("publisher", who + std::to_string(n) + " records");
        for (uint64_t i = 0; i < n; ++i)
          t.applicationPriorityEntryIs({anyPeerKey(), static_cast<unsigned>(i % 8)});
        break;
      }
      default:
        if (prng_.chance(40)) {
          trace("publisher", who + "every record deleted");
          t.applicationPriorityEntryDelAll();
        }
        break;
    }
  }

  // The peer's table goes, kept by this program now and then.
  void tableGone(Ptr<Table> const& gone) {
    if (gone && prng_.chance(40)) keep(heldTables_, gone);
  }

  void peersMutate() {
    Dcbx::Status& s = *p_;
    switch (prng_.below(20)) {
      case 0:
      case 1: {
        Qoz::Name const name = anyPeerName();
        trace("publisher", "peers: add " + name.str());
        s.peerPortStatusIs(name);
        break;
      }
      case 2: {
        Qoz::Name const name = anyPeerName();
        Ptr<Peer> gone = s.peerPortStatusDel(name);
        trace("publisher", "peers: remove " + name.str() + (gone ? "" : " (absent)"));
        if (gone) keep(removedPeers_, name);
        if (gone && prng_.chance(40)) keep(heldPeers_, gone);
        break;
      }
      case 3: {
        Qoz::Name const name = anyPeerName();
        bool const viaNew = prng_.chance(50) && !without("new");
        trace("publisher", "peers: replace " + name.str() + (viaNew ? " (new)" : ""));
        if (Ptr<Peer> gone = s.peerPortStatusDel(name); gone && prng_.chance(40))
          keep(heldPeers_, gone);
        Ptr<Peer> p;
        if (viaNew) {
          p = s.newPeerPortStatus(name);  // refuses a present name
          s.peerPortStatusNotify(name);
        } else {
          p = s.peerPortStatusIs(name).ptr();
        }
        p->priorityFlowControlConfigTlvReceivedIs(1);
        if (prng_.chance(50))
          p->applicationPriorityConfigInfoIs(anyTableName())
              ->applicationPriorityEntryIs({anyPeerKey(), 3});
        break;
      }
      case 4:
      case 5:
      case 6:
      case 7:
        if (Ptr<Peer> p = anyPeer()) peerAttr(*p);
        break;
      case 8:
        if (Ptr<Peer> p = anyPeer()) peerBounds(*p);
        break;
      case 9:
        if (Ptr<Peer> p = anyPeer()) {
          // The same name keeps the table; another replaces it.
          Qoz::Name const name = anyTableName();
          Ptr<Table> was = p->applicationPriorityConfigInfo();
          trace("publisher", "peers: " + p->name().str() + " table " + name.str());
          Ptr<Table> t = p->applicationPriorityConfigInfoIs(name).ptr();
          if (was != t) tableGone(was);
          if (prng_.chance(50)) t->applicationPriorityEntryIs({anyPeerKey(), 5});
        }
        break;
      case 10:
        if (Ptr<Peer> p = anyPeer()) {
          trace("publisher", "peers: " + p->name().str() + " table removed");
          tableGone(p->applicationPriorityConfigInfoDel());
        }
        break;
      case 11:
      case 12:
      case 13:
      case 14:
      case 15:
        if (Ptr<Table> t = anyTable()) tableChange(*t);
        break;
      case 16:
        if (plan_.names > 20 || prng_.chance(30)) {
          trace("publisher", "peers: every port added");
          for (size_t i = 0; i < plan_.names; ++i) {
            Ptr<Peer> p = s.peerPortStatusIs(portName(i)).ptr();
            p->ceeETSTlvReceivedIs(static_cast<unsigned>(i));
            p->applicationPriorityConfigInfoIs("app0")->applicationPriorityEntryIs(
                {AppKey(Dcbx::tcpSctp, static_cast<uint16_t>(i)), static_cast<unsigned>(i % 8)});
          }
        }
        break;
      case 17:
        if (prng_.chance(25)) {
          trace("publisher", "peers: everything deleted");
          s.peerPortStatusDelAll();
        }
        break;
      default:
        if (Ptr<Peer> p = anyPeer()) peerAttr(*p);
        break;
    }
  }

  Plan plan_;
  Rng rng_;
  Rng srng_;  // the status tree's changes
  Rng drng_;  // the DCBX tree's changes
  Rng prng_;  // the peer status tree's changes
  std::string path_;
  Ptr<Config> c_;
  Ptr<Status> s_;
  Ptr<Dcbx::Config> d_;
  Ptr<Dcbx::Status> p_;
  Ptr<Endpoint> e_;
  std::vector<Ptr<PortConfig>> held_;  // removed from the tree, still held by the program
  std::vector<Qoz::Name> removed_;     // names removed lately
  std::vector<Ptr<PortStatus>> heldPs_;
  std::vector<Ptr<PortWatchdogStatus>> heldPws_;
  std::vector<Ptr<WatchdogQueueStatus>> heldQueues_;
  std::vector<Qoz::Name> removedStatus_;
  std::vector<Ptr<Dcbx::PeerPortStatus>> heldPeers_;
  std::vector<Ptr<Dcbx::ApplicationPriorityConfigInfo>> heldTables_;
  std::vector<Qoz::Name> removedPeers_;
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

// ---- the status tree's shadow

class StatusShadow;
class WatchdogShadow;

// Whether `child` is still the member of `parent`'s collection under its key, all the
// way up to the root: changes of an entity no longer in the tree are not the tree's.
class QueueShadow : public WatchdogQueueStatus::Notifiee {
 public:
  explicit QueueShadow(WatchdogShadow* w) : w_(w) {}
  void onCurrentState() override;
  void onStuckInfo() override { told("stuckInfo"); }
  void onRecoveryInfo() override { told("recoveryInfo"); }

 private:
  void told(char const* attr);
  WatchdogShadow* w_;
};

class PortStatusShadow : public PortStatus::Notifiee {
 public:
  explicit PortStatusShadow(StatusShadow* s) : s_(s) {}
  void onActive() override { told("active"); }
  void onNote() override { told("note"); }

 private:
  void told(char const* attr);
  StatusShadow* s_;
};

// Erases every path of `seen` under `prefix` (the prefix itself included).
void erasePrefix(std::map<std::string, std::string>& seen, std::string const& prefix) {
  for (auto it = seen.lower_bound(prefix); it != seen.end() && it->first.starts_with(prefix);)
    it = seen.erase(it);
}

// A port's watchdog status: its queues in key order (the order a TxQueue sorts in, by type
// then number) and its forced recoveries, as told.
class WatchdogShadow : public PortWatchdogStatus::Notifiee {
 public:
  using PortWatchdogStatus::Notifiee::onForcedRecoveryScheduledQueues;
  using PortWatchdogStatus::Notifiee::onWatchdogQueueStatus;

  WatchdogShadow(StatusShadow* s, Ptr<PortWatchdogStatus> const& p);
  void onWatchdogQueueStatus(TxQueue const& k) override;
  void onForcedRecoveryScheduledQueues(TxQueue const& k) override;
  void queueTold(WatchdogQueueStatus const& q, char const* attr);
  void queueStateChanged();
  void drop() {
    for (auto& [k, q] : queues_) q.second->notifierIs(nullptr);
    queues_.clear();
    notifierIs(nullptr);
  }

 private:
  bool inTree() const;
  void order();
  StatusShadow* s_;
  Qoz::Name name_;
  std::map<std::pair<int, int>, std::pair<TxQueue, Ptr<QueueShadow>>> queues_;
  friend class StatusShadow;
};

class StatusShadow : public Status::Notifiee {
 public:
  using Status::Notifiee::onPortStatus;
  using Status::Notifiee::onPortWatchdogStatus;

  StatusShadow(Ptr<Status> const& root, bool writes) : writes_(writes) {
    for (auto const& [n, v] : pfctest::attrs(*root)) seen[n] = v;
    notifierIs(root);
    isRegisteredNotifieeIs(true);
  }
  ~StatusShadow() override {
    for (auto& [n, w] : watchdogs_) w->drop();
  }

  void onPortStatus(Qoz::Name name) override {
    Ptr<PortStatus> p = notifier()->portStatus(name);
    auto it = ports_.find(name.str());
    if (it != ports_.end() && (!p || it->second->notifier() != p)) {
      it->second->notifierIs(nullptr);
      ports_.erase(it);
      erasePrefix(seen, pfctest::portStatusPath(name) + ".");
    }
    if (!p || ports_.count(name.str())) return;
    Ptr<PortStatusShadow> r(new PortStatusShadow(this));
    r->notifierIs(p);
    r->isRegisteredNotifieeIs(true);
    ports_[name.str()] = r;
    for (auto const& [n, v] : pfctest::attrs(*p)) seen[pfctest::portStatusPath(name) + "." + n] = v;
  }
  void onPortWatchdogStatus(Qoz::Name name) override {
    Ptr<PortWatchdogStatus> p = notifier()->portWatchdogStatus(name);
    auto it = watchdogs_.find(name.str());
    if (it != watchdogs_.end() && (!p || it->second->notifier() != p)) {
      it->second->drop();
      watchdogs_.erase(it);
      erasePrefix(seen, pfctest::portWatchdogPath(name));
    }
    if (!p || watchdogs_.count(name.str())) return;
    watchdogs_[name.str()] = new WatchdogShadow(this, p);
  }
  void onPrioritiesSupported() override { told("prioritiesSupported"); }
  void onPfcClassFramesCounterSupported() override { told("pfcClassFramesCounterSupported"); }
  void onDscpBasedPfcSupported() override { told("dscpBasedPfcSupported"); }
  void onWatchdogSupported() override { told("watchdogSupported"); }
  void onWatchdogMaxNonDisruptivePrioritiesSupported() override {
    told("watchdogMaxNonDisruptivePrioritiesSupported");
  }
  void onHardwareMonitorSupported() override { told("hardwareMonitorSupported"); }
  void onMaxTimeout() override { told("maxTimeout"); }
  void onWatchdogDropSupported() override { told("watchdogDropSupported"); }

  void portTold(PortStatus const& p, char const* attr) {
    if (notifier()->portStatus(p.name()).ptr() != &p) return;
    seen[pfctest::portStatusPath(p.name()) + "." + attr] = pfctest::attr(p, attr);
  }
  bool holds(PortWatchdogStatus const& p) const {
    return notifier()->portWatchdogStatus(p.name()).ptr() == &p;
  }
  // A queue's state changed: with `writes`, the reactor writes the status root too.
  void queueStateChanged() {
    if (!writes_ || without("writes")) return;
    Ptr<Status> root = notifier();
    trace("replica", "reactor writes prioritiesSupported");
    root->prioritiesSupportedIs(static_cast<unsigned char>(root->prioritiesSupported() + 1));
  }

  std::map<std::string, std::string> seen;

 private:
  void told(char const* attr) { seen[attr] = pfctest::attr(*notifier(), attr); }

  bool writes_;
  std::map<std::string, Ptr<PortStatusShadow>> ports_;
  std::map<std::string, Ptr<WatchdogShadow>> watchdogs_;
};

void PortStatusShadow::told(char const* attr) { s_->portTold(*notifier(), attr); }

WatchdogShadow::WatchdogShadow(StatusShadow* s, Ptr<PortWatchdogStatus> const& p)
    : s_(s), name_(p->name()) {
  notifierIs(p);
  isRegisteredNotifieeIs(true);
  // What it holds when it is first told of: the replica may have filled it already.
  for (auto it = p->watchdogQueueStatusIterConst(); it; ++it) onWatchdogQueueStatus(it->txQueue());
  for (auto it = p->forcedRecoveryScheduledQueuesIterConst(); it; ++it)
    onForcedRecoveryScheduledQueues(it->key());
  order();
}

bool WatchdogShadow::inTree() const { return notifier() && s_->holds(*notifier()); }

void WatchdogShadow::order() {
  std::string o = "queues";
  for (auto const& [sort, q] : queues_) o += " " + pfctest::queueText(q.first);
  s_->seen[pfctest::portWatchdogPath(name_)] = o;
}

void WatchdogShadow::onWatchdogQueueStatus(TxQueue const& k) {
  if (!inTree()) return;
  Ptr<WatchdogQueueStatus> q = notifier()->watchdogQueueStatus(k);
  std::pair<int, int> const sort{k.type(), k.id().value()};
  auto it = queues_.find(sort);
  if (it != queues_.end() && (!q || it->second.second->notifier() != q)) {
    it->second.second->notifierIs(nullptr);
    queues_.erase(it);
    erasePrefix(s_->seen, pfctest::queuePath(name_, k) + ".");
  }
  if (q && !queues_.count(sort)) {
    Ptr<QueueShadow> r(new QueueShadow(this));
    r->notifierIs(q);
    r->isRegisteredNotifieeIs(true);
    queues_.emplace(sort, std::pair{k, r});
    for (auto const& [n, v] : pfctest::attrs(*q))
      s_->seen[pfctest::queuePath(name_, k) + "." + n] = v;
  }
  order();
}

void WatchdogShadow::onForcedRecoveryScheduledQueues(TxQueue const& k) {
  if (!inTree()) return;
  std::string const path = pfctest::forcedPath(name_, k);
  for (auto it = notifier()->forcedRecoveryScheduledQueuesIterConst(); it; ++it) {
    if (it->key() == k) {
      s_->seen[path] = pfctest::text(Qoz::valueToStrep(it->value()));
      return;
    }
  }
  s_->seen.erase(path);
}

void WatchdogShadow::queueTold(WatchdogQueueStatus const& q, char const* attr) {
  if (!inTree() || notifier()->watchdogQueueStatus(q.txQueue()).ptr() != &q) return;
  s_->seen[pfctest::queuePath(name_, q.txQueue()) + "." + attr] = pfctest::attr(q, attr);
}

void WatchdogShadow::queueStateChanged() {
  if (inTree()) s_->queueStateChanged();
}

void QueueShadow::told(char const* attr) { w_->queueTold(*notifier(), attr); }
void QueueShadow::onCurrentState() {
  told("currentState");
  w_->queueStateChanged();
}

// ---- the DCBX tree's shadow

class DcbxShadow;

// The CEE ETS child's attributes as told, while it is its parent's child.
class EtsShadow : public Dcbx::CeeETSConfigInfo::Notifiee {
 public:
  using Dcbx::CeeETSConfigInfo::Notifiee::onCosToTrafficClass;
  using Dcbx::CeeETSConfigInfo::Notifiee::onTrafficClassBandwidth;
  explicit EtsShadow(DcbxShadow* s) : s_(s) {}
  void onEnable() override;
  void onCosToTrafficClass(unsigned char k) override;
  void onTrafficClassBandwidth(unsigned char k) override;

 private:
  bool inTree() const;
  DcbxShadow* s_;
};

// The replica's DCBX tree as its reactors were told of it, in the form of dcbxtest::flatten:
// the records' order kept by key, as the table must hold them.
class DcbxShadow : public Dcbx::Config::Notifiee {
 public:
  using Dcbx::Config::Notifiee::onApplicationPriorityEntry;
  using Dcbx::Config::Notifiee::onPortDcbxEnabled;
  using Dcbx::Config::Notifiee::onPortEnabled;
  using AppKey = Dcbx::ApplicationPriorityEntry::Key;

  explicit DcbxShadow(Ptr<Dcbx::Config> const& root) {
    notifierIs(root);
    isRegisteredNotifieeIs(true);
    for (auto it = root->applicationPriorityEntryIterConst(); it; ++it)
      onApplicationPriorityEntry(it->key());
    order();
    for (auto it = root->portEnabledIterConst(); it; ++it) onPortEnabled(it->key());
    for (auto it = root->portDcbxEnabledIterConst(); it; ++it) onPortDcbxEnabled(it->key());
    onCeeETSConfigInfo();
  }
  ~DcbxShadow() override {
    if (ets_) ets_->notifierIs(nullptr);
  }

  void onApplicationPriorityEntry(AppKey const& k) override {
    std::pair<int, int> const sort{static_cast<int>(k.sel()), k.protocolId()};
    for (auto it = notifier()->applicationPriorityEntryIterConst(); it; ++it) {
      if (it->key() == k) {
        seen[dcbxtest::appPath(k)] = std::to_string(it->value().priority());
        keys_[sort] = k;
        return order();
      }
    }
    seen.erase(dcbxtest::appPath(k));
    keys_.erase(sort);
    order();
  }
  void onPortEnabled(Qoz::String8 port) override {
    for (auto it = notifier()->portEnabledIterConst(); it; ++it) {
      if (it->key() == port) {
        seen[dcbxtest::modePath(port)] = std::to_string(it->value());
        return;
      }
    }
    seen.erase(dcbxtest::modePath(port));
  }
  void onPortDcbxEnabled(Qoz::String8 port) override {
    for (auto it = notifier()->portDcbxEnabledIterConst(); it; ++it) {
      if (it->key() == port) {
        seen[dcbxtest::flagPath(port)] = it->value() ? "true" : "false";
        return;
      }
    }
    seen.erase(dcbxtest::flagPath(port));
  }
  void onCeeETSConfigInfo() override {
    Ptr<Dcbx::CeeETSConfigInfo> const child = notifier()->ceeETSConfigInfo();
    if (ets_ && ets_->notifier() != child) {
      ets_->notifierIs(nullptr);
      ets_ = nullptr;
      erasePrefix(seen, "ets");
    }
    if (!child || ets_) return;
    ets_ = new EtsShadow(this);
    ets_->notifierIs(child);
    ets_->isRegisteredNotifieeIs(true);
    dcbxtest::flattenChild(*child, seen);
  }
  bool holds(Dcbx::CeeETSConfigInfo const* child) const {
    return notifier()->ceeETSConfigInfo().ptr() == child;
  }

  std::map<std::string, std::string> seen;

 private:
  void order() {
    std::string o;
    for (auto const& [sort, k] : keys_) o += " " + dcbxtest::keyText(k);
    seen["app"] = o;
  }

  std::map<std::pair<int, int>, AppKey> keys_;
  Ptr<EtsShadow> ets_;
};

bool EtsShadow::inTree() const { return notifier() && s_->holds(notifier().ptr()); }
void EtsShadow::onEnable() {
  if (inTree()) s_->seen["ets.enable"] = notifier()->enable() ? "true" : "false";
}
void EtsShadow::onCosToTrafficClass(unsigned char k) {
  if (!inTree()) return;
  for (auto it = notifier()->cosToTrafficClassIterConst(); it; ++it) {
    if (it->key() == k) {
      s_->seen[dcbxtest::cosPath(k)] = std::to_string(it->value());
      return;
    }
  }
  s_->seen.erase(dcbxtest::cosPath(k));
}
void EtsShadow::onTrafficClassBandwidth(unsigned char k) {
  if (!inTree()) return;
  for (auto it = notifier()->trafficClassBandwidthIterConst(); it; ++it) {
    if (it->key() == k) {
      s_->seen[dcbxtest::bwPath(k)] = std::to_string(it->value());
      return;
    }
  }
  s_->seen.erase(dcbxtest::bwPath(k));
}

// ---- the peer status tree's shadow

class PeersShadow;
class PeerShadow;

// A peer's table's records as told, while it is the child of a peer of the tree.
class TableShadow : public Dcbx::ApplicationPriorityConfigInfo::Notifiee {
 public:
  using Dcbx::ApplicationPriorityConfigInfo::Notifiee::onApplicationPriorityEntry;
  explicit TableShadow(PeerShadow* p) : p_(p) {}
  void onApplicationPriorityEntry(Dcbx::ApplicationPriorityEntry::Key const& k) override;

 private:
  PeerShadow* p_;
};

// One peer's attributes and its table as told, in the form of dcbxtest::flatten: the
// records' order kept by key, as the table must hold them. With `writes`, a change of the
// peer's time makes it write one of the peer's counters, and a change of a record of its
// table makes it write another record (of one key, whose own changes it leaves alone).
class PeerShadow : public Dcbx::PeerPortStatus::Notifiee {
 public:
  using AppKey = Dcbx::ApplicationPriorityEntry::Key;
  PeerShadow(PeersShadow* s, Ptr<Dcbx::PeerPortStatus> const& p);
  void onUpdate() override;
  void onPriorityFlowControlConfigTlvReceived() override {
    told("priorityFlowControlConfigTlvReceived");
  }
  void onPriorityFlowControlConfigTlvMalformed() override {
    told("priorityFlowControlConfigTlvMalformed");
  }
  void onPriorityFlowControlConfigInfo() override { told("priorityFlowControlConfigInfo"); }
  void onApplicationPriorityConfigTlvReceived() override {
    told("applicationPriorityConfigTlvReceived");
  }
  void onApplicationPriorityConfigTlvMalformed() override {
    told("applicationPriorityConfigTlvMalformed");
  }
  void onApplicationPriorityConfigInfo() override;
  void onCeeBaselineTlvReceived() override { told("ceeBaselineTlvReceived"); }
  void onCeeBaselineTlvMalformed() override { told("ceeBaselineTlvMalformed"); }
  void onCeePriorityFlowControlConfigTlvReceived() override {
    told("ceePriorityFlowControlConfigTlvReceived");
  }
  void onCeePriorityFlowControlConfigTlvMalformed() override {
    told("ceePriorityFlowControlConfigTlvMalformed");
  }
  void onCeeApplicationPriorityConfigTlvReceived() override {
    told("ceeApplicationPriorityConfigTlvReceived");
  }
  void onCeeApplicationPriorityConfigTlvMalformed() override {
    told("ceeApplicationPriorityConfigTlvMalformed");
  }
  void onCeeETSTlvReceived() override { told("ceeETSTlvReceived"); }
  void onCeeETSTlvMalformed() override { told("ceeETSTlvMalformed"); }
  void onCeeControlTlvInfo() override { told("ceeControlTlvInfo"); }

  void recordTold(Dcbx::ApplicationPriorityConfigInfo& t, AppKey const& k);
  void drop() {
    dropTable();
    notifierIs(nullptr);
  }

 private:
  bool inTree() const;
  void told(char const* attr);
  void dropTable();
  void order();
  PeersShadow* s_;
  Qoz::Name name_;
  Ptr<TableShadow> table_;
  std::map<std::pair<int, int>, AppKey> keys_;
};

class PeersShadow : public Dcbx::Status::Notifiee {
 public:
  using Dcbx::Status::Notifiee::onPeerPortStatus;

  PeersShadow(Ptr<Dcbx::Status> const& root, bool writes) : writes(writes) {
    notifierIs(root);
    isRegisteredNotifieeIs(true);
    for (auto it = root->peerPortStatusIterConst(); it; ++it) onPeerPortStatus(it->name());
  }
  ~PeersShadow() override {
    for (auto& [n, p] : peers_) p->drop();
  }

  void onPeerPortStatus(Qoz::Name name) override {
    Ptr<Dcbx::PeerPortStatus> p = notifier()->peerPortStatus(name);
    auto it = peers_.find(name.str());
    if (it != peers_.end() && (!p || it->second->notifier() != p)) {
      it->second->drop();
      peers_.erase(it);
      erasePrefix(seen, dcbxtest::peerPath(name) + ".");
    }
    if (!p) return ownPeerIs(name);
    if (peers_.count(name.str())) return;
    peers_[name.str()] = new PeerShadow(this, p);
  }
  bool holds(Dcbx::PeerPortStatus const& p) const {
    return notifier()->peerPortStatus(p.name()).ptr() == &p;
  }

  std::map<std::string, std::string> seen;
  bool const writes;

 private:
  // With `writes`, the removal of another peer makes the replica add one of its own name,
  // a name the publisher never has (a resync's sweep removing peers the publisher let go
  // makes it add one while the sweep goes on).
  void ownPeerIs(Qoz::Name const& removed) {
    Qoz::Name const own("ReplicaPeer");
    if (removed == own || !writes || without("writes") || notifier()->peerPortStatus(own)) return;
    trace("replica", "reactor adds peer " + own.str());
    notifier()->peerPortStatusIs(own);
  }
  std::map<std::string, Ptr<PeerShadow>> peers_;
};

PeerShadow::PeerShadow(PeersShadow* s, Ptr<Dcbx::PeerPortStatus> const& p)
    : s_(s), name_(p->name()) {
  notifierIs(p);
  isRegisteredNotifieeIs(true);
  // What it holds when it is first told of: the replica may have filled it already.
  for (auto const& [n, v] : dcbxtest::attrs(*p)) s_->seen[dcbxtest::peerPath(name_) + "." + n] = v;
  onApplicationPriorityConfigInfo();
}

bool PeerShadow::inTree() const { return notifier() && s_->holds(*notifier()); }

void PeerShadow::told(char const* attr) {
  if (inTree())
    s_->seen[dcbxtest::peerPath(name_) + "." + attr] = dcbxtest::attr(*notifier(), attr);
}

void PeerShadow::onUpdate() {
  told("update");
  if (!inTree() || !s_->writes || without("writes")) return;
  trace("replica", "reactor writes " + name_.str() + " ceeETSTlvMalformed");
  notifier()->ceeETSTlvMalformedIs(notifier()->ceeETSTlvMalformed() + 1);
}

void PeerShadow::dropTable() {
  if (!table_) return;
  table_->notifierIs(nullptr);
  table_ = nullptr;
  keys_.clear();
  std::string const peer = dcbxtest::peerPath(name_);
  erasePrefix(s_->seen, peer + ".app[");
  s_->seen.erase(peer + ".app");
  s_->seen.erase(peer + ".table");
}

void PeerShadow::onApplicationPriorityConfigInfo() {
  if (!inTree()) return;
  Ptr<Dcbx::ApplicationPriorityConfigInfo> const t = notifier()->applicationPriorityConfigInfo();
  if (table_ && table_->notifier() != t) dropTable();
  if (!t || table_) return;
  table_ = new TableShadow(this);
  table_->notifierIs(t);
  table_->isRegisteredNotifieeIs(true);
  for (auto it = t->applicationPriorityEntryIterConst(); it; ++it)
    keys_[{static_cast<int>(it->key().sel()), it->key().protocolId()}] = it->key();
  dcbxtest::flattenTable(name_, *t, s_->seen);
}

void PeerShadow::recordTold(Dcbx::ApplicationPriorityConfigInfo& t, AppKey const& k) {
  if (!inTree() || notifier()->applicationPriorityConfigInfo().ptr() != &t) return;
  std::pair<int, int> const sort{static_cast<int>(k.sel()), k.protocolId()};
  std::string const path = dcbxtest::peerAppPath(name_, k);
  bool found = false;
  for (auto it = t.applicationPriorityEntryIterConst(); it && !found; ++it) {
    if (it->key() == k) {
      s_->seen[path] = std::to_string(it->value().priority());
      keys_[sort] = k;
      found = true;
    }
  }
  if (!found) {
    s_->seen.erase(path);
    keys_.erase(sort);
  }
  order();
  AppKey const written(Dcbx::reserved7, 0xfffe);
  if (k == written || !s_->writes || without("writes")) return;
  trace("replica", "reactor writes " + name_.str() + " record " + dcbxtest::keyText(written));
  t.applicationPriorityEntryIs({written, 6});
}

void PeerShadow::order() {
  std::string o;
  for (auto const& [sort, k] : keys_) o += " " + dcbxtest::keyText(k);
  s_->seen[dcbxtest::peerPath(name_) + ".app"] = o;
}

void TableShadow::onApplicationPriorityEntry(Dcbx::ApplicationPriorityEntry::Key const& k) {
  p_->recordTold(*notifier(), k);
}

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
  ModelRun(uint64_t seed, bool status, bool dcbx, bool peers)
      : seed_(seed), plan_(planOf(seed, status, dcbx, peers)), rng_(seed) {}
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
    if (auto pe = Qoz::ptr_cast<Dcbx::Status>(e.entity())) {
      if (!peers_) {
        peers_ = pe;
        peersShadow_ = new PeersShadow(peers_, plan_.replicaWrites);
      } else if (pe != peers_) {
        note("a second copy of the peer status root was made");
      }
      return;
    }
    if (auto d = Qoz::ptr_cast<Dcbx::Config>(e.entity())) {
      if (!dcbx_) {
        dcbx_ = d;
        dcbxShadow_ = new DcbxShadow(dcbx_);
      } else if (d != dcbx_) {
        note("a second copy of the dcbx root was made");
      }
      return;
    }
    if (auto status = Qoz::ptr_cast<Status>(e.entity())) {
      if (!status_) {
        status_ = status;
        statusShadow_ = new StatusShadow(status_, plan_.replicaWrites);
      } else if (status != status_) {
        note("a second copy of the status root was made");
      }
      return;
    }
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
    if (plan_.status && !status_) throw Failure("no status root arrived");
    if (plan_.dcbx && !dcbx_) throw Failure("no dcbx root arrived");
    if (plan_.peers && !peers_) throw Failure("no peer status root arrived");
    for (auto const& [name, root] : {std::pair<char const*, Qoz::Entity*>{"pfc", root_.ptr()},
                                     {"pfcStatus", status_.ptr()},
                                     {"dcbx", dcbx_.ptr()},
                                     {"dcbxPeers", peers_.ptr()}}) {
      if (!root) continue;
      Ptr<Qoz::Dir::Entry> entry = dir_->entry(name);
      if (!entry || entry->entity().ptr() != root)
        found.emplace_back("root",
                           std::string("the directory's ") + name + " is not the first copy");
      if (!entry || entry->state() != Qoz::Dir::entrySynced)
        found.emplace_back("synced",
                           std::string(name) + " not synced (entry states " + states_ + ")");
    }
    if (dir_->entries() != 1u + plan_.status + plan_.dcbx + plan_.peers)
      found.emplace_back("entries", std::to_string(dir_->entries()) + " directory entries");
    if (e_->recordsRefused()) {
      found.emplace_back("refused", "the replica refused " + std::to_string(e_->recordsRefused()) +
                                        " records, the last: " + e_->lastRefusal().str());
    }
    auto const source = deserialize(text);
    auto const replica = flattenAll(*root_, status_.ptr(), dcbx_.ptr(), peers_.ptr());
    if (replica != source) {
      found.emplace_back("differs", "replica differs from the source:" +
                                        differences(replica, source, "replica", "source"));
    }
    std::map<std::string, std::string> shadow = shadow_->seen;
    if (statusShadow_) {
      for (auto const& [path, v] : statusShadow_->seen) shadow["status:" + path] = v;
    }
    if (dcbxShadow_) {
      for (auto const& [path, v] : dcbxShadow_->seen) shadow["dcbx:" + path] = v;
    }
    if (peersShadow_) {
      for (auto const& [path, v] : peersShadow_->seen) shadow["peers:" + path] = v;
    }
    if (shadow != replica) {
      found.emplace_back("shadow", "the reactors' shadow differs from the replica:" +
                                       differences(shadow, replica, "shadow", "replica"));
    }
    if (r.adapters != r.entities) {
      found.emplace_back("publisher adapters", "the publisher's connection holds " +
                                                   std::to_string(r.adapters) + " adapters for " +
                                                   std::to_string(r.entities) + " entities");
    }
    size_t const replicaEntities =
        1 + root_->portConfigMembers() + (status_ ? entitiesOf(*status_) : 0) +
        (dcbx_ ? entitiesOf(*dcbx_) : 0) + (peers_ ? entitiesOf(*peers_) : 0);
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
    statusShadow_ = nullptr;
    dcbxShadow_ = nullptr;
    peersShadow_ = nullptr;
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
  Ptr<Status> status_;
  Ptr<StatusShadow> statusShadow_;
  Ptr<Dcbx::Config> dcbx_;
  Ptr<DcbxShadow> dcbxShadow_;
  Ptr<Dcbx::Status> peers_;
  Ptr<PeersShadow> peersShadow_;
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

// Which roots a seed's run keeps: the Config alone (the plan the first pinned seeds below
// were found with, and still replay), the Config and the Status, those and a Dcbx::Config,
// or those and a Dcbx::Status too.
enum class Roots { configOnly, configAndStatus, allButPeers, everything };
using enum Roots;

std::string replayHint(uint64_t seed, Roots roots) {
  return std::string("replay: ") +
         (roots == configOnly        ? "DCBSTATE_MODEL_ROOTS=config "
          : roots == configAndStatus ? "DCBSTATE_MODEL_ROOTS=status "
          : roots == allButPeers     ? "DCBSTATE_MODEL_ROOTS=dcbx "
                                     : "") +
         "DCBSTATE_MODEL_SEED=" + std::to_string(seed) +
         " tests/model_test --gtest_filter=ModelReplication.Replay (DCBSTATE_MODEL_TRACE=1 "
         "prints every step)";
}

void runSeeds(std::vector<uint64_t> const& seeds, Roots roots) {
  for (uint64_t seed : seeds) {
    ModelRun run(seed, roots != configOnly, roots == allButPeers || roots == everything,
                 roots == everything);
    std::string const outcome = run.outcome();
    EXPECT_EQ(outcome, "") << "seed " << seed << " (" << run.plan() << ")\n  "
                           << replayHint(seed, roots);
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
// A replica's reactor wrote a peer's table while a resync's sweep removed the records the
// publisher no longer had: the write was neither sent nor left to the flow, and the copy
// kept a record the source never had (with every root).
std::vector<uint64_t> const kReactorWriteDuringSweep = {114, 175};

// A port removed while disconnected comes back once the resync's full transfer has passed
// its place but before the transfer ends (256 monitored priorities keep the transfer going
// after the ports): the live announcement must send it whole, or the replica keeps the
// old port's priorities 43 while the source's is 0.
TEST(ModelReplication, ChildReaddedWhileResyncing) {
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

TEST(ModelReplication, Sweep) { runSeeds(range(1, kSanitized ? 40 : 300), everything); }

TEST(ModelReplication, RemovedChildAdapterLeaves) {
  runSeeds(kRemovedChildAdapterStays, configOnly);
}
TEST(ModelReplication, RemovedChildChangeIsNotSent) {
  runSeeds(kRemovedChildChangeSent, configOnly);
}
TEST(ModelReplication, ReactorWriteDuringReannouncement) {
  runSeeds(kReactorWriteDuringReannouncement, configOnly);
}
TEST(ModelReplication, RemountWithPendingFlow) { runSeeds(kRemountWithPendingFlow, configOnly); }
TEST(ModelReplication, ReactorWriteDuringSweep) { runSeeds(kReactorWriteDuringSweep, everything); }

TEST(ModelReplication, Replay) {
  char const* v = std::getenv("DCBSTATE_MODEL_SEED");
  if (!v || !*v) GTEST_SKIP() << "set DCBSTATE_MODEL_SEED=N or A-B";
  std::string const s = v;
  size_t const dash = s.find('-');
  uint64_t const first = std::stoull(s.substr(0, dash));
  uint64_t const last = dash == std::string::npos ? first : std::stoull(s.substr(dash + 1));
  std::string const roots =
      std::getenv("DCBSTATE_MODEL_ROOTS") ? std::getenv("DCBSTATE_MODEL_ROOTS") : "";
  runSeeds(range(first, last), roots == "config"   ? configOnly
                               : roots == "status" ? configAndStatus
                               : roots == "dcbx"   ? allButPeers
                                                   : everything);
}

}  // namespace
