// Writes the fuzz targets' seed corpus: what real publishers and replicas of this library
// send, captured with fuzzing::Tap after the same preludes the targets run, and texts and
// wire bytes of sample values. scripts/fuzz.sh --seeds runs it over fuzz/corpus.
//
//   fuzz_seeds CORPUS_DIR SOURCE_DIR
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#include "fuzz/harness.h"
#include "fuzz/value_types.h"

namespace {

using fuzzing::Bytes;
using fuzzing::Endpoint;
using fuzzing::Script;
using Qoz::Ptr;

std::filesystem::path corpus;

void seed(char const* target, char const* name, Bytes const& bytes) {
  std::filesystem::path const dir = corpus / target;
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<char const*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
}

Bytes operator+(Bytes a, Bytes const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes half(Bytes b) {
  b.resize(b.size() / 2);
  return b;
}

// A fresh publisher's whole transfer of `source`, and then what `after` makes it send.
template <class Root, class After>
Bytes freshTransfer(Ptr<Root> const& source, After&& after) {
  auto [pub, rep] = Endpoint::localPairIs();
  fuzzing::Tap tap(*pub);
  pub->mount(source, Qoz::StreamAdapter::weakAdapter);
  fuzzing::settle(pub.ptr(), rep.ptr());
  after(*pub, *rep);
  fuzzing::settle(pub.ptr(), rep.ptr());
  Bytes bytes = tap.take();
  rep = nullptr;
  pub = nullptr;
  return bytes;
}
Bytes freshTransfer(Ptr<Pfc::Config> const& source) {
  return freshTransfer(source, [](Endpoint&, Endpoint&) {});
}

// The publisher takes its root off and mounts it again after offline changes: a resync,
// with its transactions over both collections, sweeps of what went, and sync modes.
void remount(Endpoint& pub, Ptr<Pfc::Config> const& source) {
  pub.unmount(source);
  fuzzing::liveChanges(*source, 2);
  source->portConfigDel("Et2");
  source->hwMonitoredPriDel(1);
  pub.mount(source, Qoz::StreamAdapter::weakAdapter);
}

// The same for a DCBX configuration: the child replaced, records, modes and flags gone.
void remountDcbx(Endpoint& pub, Ptr<Dcbx::Config> const& source) {
  pub.unmount(source);
  fuzzing::liveDcbxChanges(*source, 3);
  source->applicationPriorityEntryDel(Dcbx::ApplicationPriorityEntry::Key(Dcbx::reserved0, 0x8900));
  source->portDcbxEnabledDel("Ethernet0");
  pub.mount(source, Qoz::StreamAdapter::weakAdapter);
}

// The same for a peer status: a peer and a table gone meanwhile, a table replaced.
void remountPeers(Endpoint& pub, Ptr<Dcbx::Status> const& source) {
  pub.unmount(source);
  fuzzing::liveDcbxStatusChanges(*source, 3);
  source->peerPortStatusDel("Ethernet1");
  if (Ptr<Dcbx::PeerPortStatus> p = source->peerPortStatus("Ethernet13"))
    p->applicationPriorityConfigInfoDel();
  pub.mount(source, Qoz::StreamAdapter::weakAdapter);
}

// What one end of a Mounted prelude sends after it (the publisher, or the replica back
// to it), made by `change`.
enum class End { publisher, replica };
template <class Change>
Bytes afterMounted(End end, Change&& change) {
  fuzzing::Mounted m;
  fuzzing::Tap tap(end == End::publisher ? *m.pub : *m.rep);
  change(m);
  fuzzing::settle(m.pub.ptr(), m.rep.ptr());
  return tap.take();
}

Pfc::TxQueue queue(Pfc::QueueType type, unsigned char n) {
  return Pfc::TxQueue::TxQueueIs(type, Pfc::TxQueueId::TxQueueIdIs(n));
}

// The status entities as roots of their own: a port's status with the longest note, a
// port's watchdog with queues of both types and scheduled recoveries, and a queue's state
// (a creation record that carries a key); then each changes once, and a queue goes.
Bytes statusRoots() {
  Ptr<Pfc::PortStatus> port = new Pfc::PortStatus("Et1");
  port->activeIs(true);
  port->noteIs(Pfc::BoundedString44(Qoz::String8(std::string(44, 'n'))));
  return freshTransfer(port, [&](Endpoint& pub, Endpoint& rep) {
    Ptr<Pfc::PortWatchdogStatus> watchdog = new Pfc::PortWatchdogStatus("Et1");
    for (Pfc::TxQueue k : {queue(Pfc::mcqueue, 0), queue(Pfc::ucqueue, 7), queue(Pfc::ucqueue, 2)})
      watchdog->watchdogQueueStatusIs(k)->currentStateIs(Pfc::stuck);
    watchdog->forcedRecoveryScheduledQueuesIs(queue(Pfc::ucqueue, 7), true);
    watchdog->forcedRecoveryScheduledQueuesIs(queue(Pfc::mcqueue, 15), false);
    Ptr<Pfc::WatchdogQueueStatus> one = new Pfc::WatchdogQueueStatus(queue(Pfc::mcqueue, 9));
    pub.mount(watchdog, Qoz::StreamAdapter::weakAdapter);
    pub.mount(one, Qoz::StreamAdapter::weakAdapter);
    fuzzing::settle(&pub, &rep);
    port->noteIs(Pfc::BoundedString44());
    Pfc::WatchdogQueueStuckRecoveryEventInfo info;
    info.lastOccurenceIs(12.5);
    info.countIs(3);
    one->stuckInfoIs(info);
    watchdog->watchdogQueueStatusDel(queue(Pfc::ucqueue, 7));
    watchdog->forcedRecoveryScheduledQueuesDel(queue(Pfc::ucqueue, 7));
  });
}

// The whole status tree: a Status with two ports, each with its PFC state and its watchdog
// (queues in key order, a scheduled recovery); then a queue goes stuck and recovers, a port
// goes, and the root is mounted again after offline changes: a resync with transactions
// and sweeps over both collections, the ordered ones inside.
Bytes statusTree() {
  Ptr<Pfc::Status> status = Pfc::statusFactory("st");
  status->prioritiesSupportedIs(8);
  status->maxTimeoutIs(1.5f);
  status->watchdogDropSupportedIs(false);
  for (char const* name : {"Et1", "Et2"}) {
    status->portStatusIs(name)->activeIs(true);
    Ptr<Pfc::PortWatchdogStatus> w = status->portWatchdogStatusIs(name);
    for (unsigned char n : {3, 1}) w->watchdogQueueStatusIs(queue(Pfc::ucqueue, n));
    w->forcedRecoveryScheduledQueuesIs(queue(Pfc::ucqueue, 1), true);
  }
  return freshTransfer(status, [&](Endpoint& pub, Endpoint& rep) {
    Ptr<Pfc::WatchdogQueueStatus> q =
        status->portWatchdogStatus("Et1")->watchdogQueueStatus(queue(Pfc::ucqueue, 3));
    q->currentStateIs(Pfc::stuck);
    q->currentStateIs(Pfc::transmitting);
    status->portStatusDel("Et2");
    fuzzing::settle(&pub, &rep);
    pub.unmount(status);
    status->portWatchdogStatus("Et2")->watchdogQueueStatusDel(queue(Pfc::ucqueue, 1));
    status->portWatchdogStatus("Et2")->forcedRecoveryScheduledQueuesDel(queue(Pfc::ucqueue, 1));
    status->portWatchdogStatusIs("Et3")->watchdogQueueStatusIs(queue(Pfc::mcqueue, 0));
    pub.mount(status, Qoz::StreamAdapter::weakAdapter);
  });
}

// A port's DCBX peer as a root of its own: every counter and record set, its table of
// application priorities; then changes, the table replaced by another of another name, and
// the root mounted again after offline changes: a resync with the table's sweep inside.
Bytes peerStatus() {
  using Key = Dcbx::ApplicationPriorityEntry::Key;
  Ptr<Dcbx::PeerPortStatus> peer = new Dcbx::PeerPortStatus("Ethernet1");
  peer->updateIs(1e9);
  peer->priorityFlowControlConfigTlvReceivedIs(4294967295u);
  peer->ceeETSTlvMalformedIs(3);
  peer->priorityFlowControlConfigInfoIs(
      Dcbx::PriorityFlowControlConfigInfo::PriorityFlowControlConfigInfoIs(
          true, false, Dcbx::TrafficClasses(15), 0xff));
  peer->ceeControlTlvInfoIs(Dcbx::CeeControlTlvInfo::CeeControlTlvInfoIs(7, 6));
  Ptr<Dcbx::ApplicationPriorityConfigInfo> table = peer->applicationPriorityConfigInfoIs("peer");
  for (uint16_t p : {3260, 4791, 80}) table->applicationPriorityEntryIs({Key(Dcbx::tcpSctp, p), 4});
  return freshTransfer(peer, [&](Endpoint& pub, Endpoint& rep) {
    table->applicationPriorityEntryDel(Key(Dcbx::tcpSctp, 80));
    table->applicationPriorityEntryIs({Key(Dcbx::ether, 0x8906), 3});
    peer->ceeBaselineTlvReceivedIs(1);
    fuzzing::settle(&pub, &rep);
    peer->applicationPriorityConfigInfoIs("next")->applicationPriorityEntryIs(
        {Key(Dcbx::udp, 4791), 5});
    fuzzing::settle(&pub, &rep);
    pub.unmount(peer);
    peer->applicationPriorityConfigInfo()->applicationPriorityEntryIs({Key(Dcbx::udp, 1), 1});
    peer->updateIs(2e9);
    pub.mount(peer, Qoz::StreamAdapter::weakAdapter);
  });
}

// The DCBX peer status root with three ports' peers, each with its table; then a peer
// advertising anew, one gone and one come, and the root mounted again after offline changes:
// a resync whose sweep removes the peer that went meanwhile.
Bytes peersRoot() {
  using Key = Dcbx::ApplicationPriorityEntry::Key;
  Ptr<Dcbx::Status> peers = Dcbx::statusFactory("dcbxPeers");
  for (char const* n : {"Ethernet1", "Ethernet2", "Ethernet3"}) {
    Ptr<Dcbx::PeerPortStatus> p = peers->peerPortStatusIs(n).ptr();
    p->priorityFlowControlConfigTlvReceivedIs(1);
    p->applicationPriorityConfigInfoIs("app")->applicationPriorityEntryIs(
        {Key(Dcbx::tcpSctp, 3260), 4});
  }
  return freshTransfer(peers, [&](Endpoint& pub, Endpoint& rep) {
    peers->peerPortStatus("Ethernet1")
        ->priorityFlowControlConfigInfoIs(
            Dcbx::PriorityFlowControlConfigInfo::PriorityFlowControlConfigInfoIs(
                true, true, Dcbx::TrafficClasses(8), 0x18));
    peers->peerPortStatusDel("Ethernet2");
    peers->peerPortStatusIs("Ethernet4")->updateIs(5.0);
    fuzzing::settle(&pub, &rep);
    pub.unmount(peers);
    peers->peerPortStatusDel("Ethernet3");
    peers->peerPortStatus("Ethernet1")->ceeETSTlvReceivedIs(2);
    pub.mount(peers, Qoz::StreamAdapter::weakAdapter);
  });
}

// A DCBX configuration from its first byte: the creation record, the ordered records'
// pass, the child's announcement and its own passes, the per-port maps; then live changes
// (the child replaced among them) and a resync after offline changes.
Bytes dcbxSession() {
  Ptr<Dcbx::Config> source = fuzzing::sourceDcbx();
  return freshTransfer(source, [&](Endpoint& pub, Endpoint& rep) {
    fuzzing::liveDcbxChanges(*source, 1);
    fuzzing::settle(&pub, &rep);
    remountDcbx(pub, source);
  });
}

// The harness's peer status from its first byte: the creation record, the peers'
// announcements with their tables' and records' passes; then live changes (a table
// replaced among them) and a resync after offline changes.
Bytes peersSession() {
  Ptr<Dcbx::Status> source = fuzzing::sourceDcbxStatus();
  return freshTransfer(source, [&](Endpoint& pub, Endpoint& rep) {
    fuzzing::liveDcbxStatusChanges(*source, 1);
    fuzzing::settle(&pub, &rep);
    remountPeers(pub, source);
  });
}

void streams() {
  seed("inbound_fresh", "full_transfer", freshTransfer(fuzzing::sourceConfig()));
  seed("inbound_fresh", "dcbx_session", dcbxSession());
  seed("inbound_fresh", "peer_status", peerStatus());
  seed("inbound_fresh", "dcbx_peers", peersRoot());
  seed("inbound_fresh", "peers_session", peersSession());
  seed("inbound_fresh", "status_roots", statusRoots());
  seed("inbound_fresh", "status_tree", statusTree());
  Ptr<Pfc::Config> source = fuzzing::sourceConfig();
  seed("inbound_fresh", "session", freshTransfer(source, [&](Endpoint& pub, Endpoint& rep) {
         fuzzing::liveChanges(*source, 0);
         fuzzing::settle(&pub, &rep);
         remount(pub, source);
       }));

  using M = fuzzing::Mounted;
  Bytes const live = afterMounted(End::publisher, [](M& m) { fuzzing::liveChanges(*m.source, 0); });
  Bytes const resync = afterMounted(End::publisher, [](M& m) { remount(*m.pub, m.source); });
  Bytes const deleteAll = afterMounted(End::publisher, [](M& m) {
    m.source->portConfigDelAll();
    m.source->hwMonitoredPriDelAll();
    m.source->watchdogVersionInc(1);
  });
  seed("inbound_mounted", "live", live);
  seed("inbound_mounted", "resync", resync);
  seed("inbound_mounted", "resync_cut", half(resync));
  seed("inbound_mounted", "delete_all", deleteAll);
  Bytes const dcbxLive =
      afterMounted(End::publisher, [](M& m) { fuzzing::liveDcbxChanges(*m.dcbx, 0); });
  Bytes const dcbxResync = afterMounted(End::publisher, [](M& m) { remountDcbx(*m.pub, m.dcbx); });
  seed("inbound_mounted", "dcbx_live", dcbxLive);
  seed("inbound_mounted", "dcbx_resync", dcbxResync);
  seed("inbound_mounted", "dcbx_resync_cut", half(dcbxResync));
  seed("inbound_mounted", "dcbx_delete_all", afterMounted(End::publisher, [](M& m) {
         m.dcbx->applicationPriorityEntryDelAll();
         m.dcbx->portEnabledDelAll();
         m.dcbx->portDcbxEnabledDelAll();
         m.dcbx->ceeETSConfigInfoDel();
       }));
  Bytes const peersLive =
      afterMounted(End::publisher, [](M& m) { fuzzing::liveDcbxStatusChanges(*m.peers, 0); });
  Bytes const peersResync =
      afterMounted(End::publisher, [](M& m) { remountPeers(*m.pub, m.peers); });
  seed("inbound_mounted", "peers_live", peersLive);
  seed("inbound_mounted", "peers_resync", peersResync);
  seed("inbound_mounted", "peers_resync_cut", half(peersResync));
  seed("inbound_mounted", "peers_delete_all", afterMounted(End::publisher, [](M& m) {
         // Every table's records first, then the tables, then the peers.
         for (auto it = m.peers->peerPortStatusIter(); it; ++it) {
           if (Ptr<Dcbx::ApplicationPriorityConfigInfo> t = it->applicationPriorityConfigInfo())
             t->applicationPriorityEntryDelAll();
         }
         fuzzing::settle(m.pub.ptr(), m.rep.ptr());
         for (auto it = m.peers->peerPortStatusIter(); it; ++it)
           it->applicationPriorityConfigInfoDel();
         fuzzing::settle(m.pub.ptr(), m.rep.ptr());
         m.peers->peerPortStatusDelAll();
       }));

  seed("inbound_reactors", "live_all", Bytes{0xff} + live);
  seed("inbound_reactors", "resync_delete", Bytes{0x15} + resync);
  seed("inbound_reactors", "resync_readd", Bytes{0x58} + resync);
  seed("inbound_reactors", "delete_all", Bytes{0xaa} + deleteAll);
  seed("inbound_reactors", "dcbx_resync", Bytes{0xff} + dcbxResync);
  seed("inbound_reactors", "peers_live", Bytes{0xff} + peersLive);
  seed("inbound_reactors", "peers_resync", Bytes{0x15} + peersResync);

  Bytes const replicaWrites = afterMounted(End::replica, [](M& m) {
    if (Ptr<Pfc::Config> copy = m.copy()) fuzzing::liveChanges(*copy, 3);
  });
  Bytes const mountBack = afterMounted(End::replica, [](M& m) {
    m.rep->mount(fuzzing::sourceConfig("back", 2), Qoz::StreamAdapter::weakAdapter);
  });
  // The replica mounts its copy back: a creation record for the publisher's own root, a
  // full pass with its transactions, sync modes.
  Bytes const copyBack = afterMounted(End::replica, [](M& m) {
    if (Ptr<Pfc::Config> copy = m.copy()) m.rep->mount(copy, Qoz::StreamAdapter::weakAdapter);
  });
  Bytes const dcbxReplicaWrites = afterMounted(End::replica, [](M& m) {
    if (Ptr<Dcbx::Config> copy = m.dcbxCopy()) fuzzing::liveDcbxChanges(*copy, 5);
  });
  Bytes const peersReplicaWrites = afterMounted(End::replica, [](M& m) {
    if (Ptr<Dcbx::Status> copy = m.peersCopy()) fuzzing::liveDcbxStatusChanges(*copy, 5);
  });
  for (char const* target : {"outbound_reply", "outbound_read_only"}) {
    seed(target, "replica_writes", replicaWrites);
    seed(target, "dcbx_replica_writes", dcbxReplicaWrites);
    seed(target, "peers_replica_writes", peersReplicaWrites);
    seed(target, "mount_back", mountBack);
    seed(target, "copy_back", copyBack);
  }
}

// A session cut halfway by one peer, the same root whole from the other peer, and then
// whole again from the first.
Bytes cutAndSentAgain(Bytes const& session) {
  Bytes s;
  Script::write(s, Script::bytes, 0, half(session));
  Script::write(s, Script::settle, 0);
  Script::write(s, Script::cut, 0);
  Script::write(s, Script::bytes, 1, session);
  Script::write(s, Script::settle, 0);
  Script::write(s, Script::bytes, 0, session);
  Script::write(s, Script::settle, 0);
  return s;
}

void scripts() {
  Bytes const a = freshTransfer(fuzzing::sourceConfig());
  Ptr<Pfc::Config> other = fuzzing::sourceConfig("pfc", 2);
  fuzzing::liveChanges(*other, 5);
  Bytes const b = freshTransfer(other);
  Bytes s;
  Script::write(s, Script::bytes, 0, a);
  Script::write(s, Script::settle, 0);
  Script::write(s, Script::bytes, 1, b);
  Script::write(s, Script::settle, 0);
  Script::write(s, Script::cut, 0);
  Script::write(s, Script::bytes, 0, a);
  seed("inbound_two_peers", "same_root", s);

  s.clear();
  Script::write(s, Script::bytes, 0, half(a));
  Script::write(s, Script::settle, 0);
  Script::write(s, Script::cut, 0);
  Script::write(s, Script::bytes, 1, b);
  Script::write(s, Script::close, 1);
  Script::write(s, Script::bytes, 0, a);
  Script::write(s, Script::settle, 0);
  seed("inbound_two_peers", "cut_mid_transfer", s);

  // A DCBX configuration cut in its ordered records, and a peer status cut inside its
  // tables' records.
  seed("inbound_two_peers", "dcbx_cut_mid_transfer", cutAndSentAgain(dcbxSession()));
  seed("inbound_two_peers", "peers_cut_mid_transfer", cutAndSentAgain(peersSession()));
}

// ---- values

template <class T>
std::vector<T> samples() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  if constexpr (std::is_same_v<T, bool>) {
    return {true};
  } else if constexpr (std::is_same_v<T, double>) {
    return {1.0 / 3.0, -inf};
  } else if constexpr (std::is_same_v<T, float>) {
    return {-1.5e-7f};
  } else if constexpr (std::is_integral_v<T>) {
    return {std::is_signed_v<T> ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max()};
  } else if constexpr (std::is_same_v<T, Qoz::String8> || std::is_same_v<T, Qoz::Name>) {
    return {T("it's \"Et1\"\n")};
  } else if constexpr (std::is_same_v<T, Pfc::WatchdogAction>) {
    return {Pfc::notifyOnly};
  } else if constexpr (std::is_same_v<T, Pfc::WatchdogRecoveryConfig>) {
    return {{1e-3, true}};
  } else if constexpr (std::is_same_v<T, Pfc::PortTimerConfig>) {
    return {{true, 2.5, {10.0, true}, 0.02, 0.125}};
  } else if constexpr (std::is_same_v<T, Pfc::QueueType>) {
    return {Pfc::mcqueue};
  } else if constexpr (std::is_same_v<T, Pfc::WatchdogQueueState>) {
    return {Pfc::stuck};
  } else if constexpr (std::is_same_v<T, Pfc::TxQueueId>) {
    return {Pfc::TxQueueId::TxQueueIdIs(15)};
  } else if constexpr (std::is_same_v<T, Pfc::TxQueue>) {
    return {Pfc::TxQueue::TxQueueIs(Pfc::mcqueue, Pfc::TxQueueId::TxQueueIdIs(7))};
  } else if constexpr (std::is_same_v<T, Pfc::WatchdogQueueStuckRecoveryEventInfo>) {
    return {{12.5, 3}};
  } else if constexpr (std::is_same_v<T, Pfc::BoundedString44>) {
    return {Pfc::BoundedString44(Qoz::String8(std::string(44, 'n')))};
  } else if constexpr (std::is_same_v<T, Dcbx::ApplicationPrioritySel>) {
    return {Dcbx::reserved7};
  } else if constexpr (std::is_same_v<T, Dcbx::DcbxMode>) {
    return {Dcbx::modeCee};
  } else if constexpr (std::is_same_v<T, Dcbx::ApplicationPriorityEntry::Key>) {
    return {{Dcbx::udp, 65535}};
  } else if constexpr (std::is_same_v<T, Dcbx::ApplicationPriorityEntry>) {
    return {{{Dcbx::tcpSctp, 3260}, 7}};
  } else if constexpr (std::is_same_v<T, Dcbx::TrafficClasses>) {
    return {Dcbx::TrafficClasses(15)};
  } else if constexpr (std::is_same_v<T, Dcbx::PriorityFlowControlConfigInfo>) {
    return {Dcbx::PriorityFlowControlConfigInfo::PriorityFlowControlConfigInfoIs(
        true, true, Dcbx::TrafficClasses(8), 0x81)};
  } else {
    static_assert(std::is_same_v<T, Dcbx::CeeControlTlvInfo>);
    return {Dcbx::CeeControlTlvInfo::CeeControlTlvInfoIs(7, 6)};
  }
}

template <size_t I = 0>
void values() {
  if constexpr (I < std::tuple_size_v<fuzzing::ValueTypes>) {
    using T = std::tuple_element_t<I, fuzzing::ValueTypes>;
    int n = 0;
    for (T const& v : samples<T>()) {
      std::string const name = std::to_string(I) + "_" + std::to_string(n++);
      std::string text;
      dcbstate::internal::appendText(text, v);
      seed("value_text", name.c_str(),
           Bytes{static_cast<uint8_t>(I)} + Bytes(text.begin(), text.end()));
      Ptr<Qoz::NboAttrLog::Out> out(new Qoz::NboAttrLog::Out);
      dcbstate::internal::writeWire(out, v);
      seed("value_wire", name.c_str(),
           Bytes{static_cast<uint8_t>(I)} + Bytes(out->data(), out->data() + out->size()));
    }
    values<I + 1>();
  }
}

Bytes text(std::string const& s) { return Bytes(s.begin(), s.end()); }

void schemas(std::filesystem::path const& source) {
  std::ifstream in(source / "pfc/config/config.qoz", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read the PFC schema");
  seed("schema_parser", "pfc_config", text(s.str()));
  seed("schema_parser", "small", text(R"(namespace Fz;
enum Colour { red = 0; green = 7; }
value Span { low: u32 = 1; high: Seconds = 2.5; const step: double = 0.1; }
entity Leaf [factory] { ctor on: bool; name2: string = "x"; counter hits: u32 = 0; }
entity Root [factory, newEntity] {
  children leaf: Name -> Leaf;
  values weight: u8 -> bool;
  colour: Colour = green;
  span: Span;
}
)"));
  seed("schema_parser", "bad", text("namespace Fz;\nvalue V { a: nosuch = ; }\n"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fuzz_seeds CORPUS_DIR SOURCE_DIR\n";
    return 2;
  }
  corpus = argv[1];
  streams();
  scripts();
  values();
  schemas(argv[2]);
  return 0;
}
