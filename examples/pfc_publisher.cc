// pfc_publisher: owns a PFC configuration and status and the DCBX peer status, and
// publishes them to a replica over a socket.
//
//   pfc_publisher [--unix PATH | --tcp PORT] [--ports N]
//
// Connects to a listening pfc_replica (retrying for a few seconds), mounts its Config, its
// Status and its DCBX peer status there, waits until the trees have gone out, then makes a
// few changes one by one (a watchdog queue going stuck and recovering, a port's DCBX peer
// advertising and changing its advertisement among them) and hangs up. The library starts no
// thread: this program's loop pumps the connection.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "Dcbx.h"
#include "Pfc.h"

namespace {

using Clock = std::chrono::steady_clock;
using Qoz::Ptr;

struct Options {
  std::string unixPath = "/tmp/pfc_demo.sock";
  int tcpPort = 0;
  int ports = 4;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string const key = argv[i], value = argv[i + 1];
    if (key == "--unix") {
      o.unixPath = value;
    } else if (key == "--tcp") {
      o.tcpPort = std::stoi(value);
    } else if (key == "--ports") {
      o.ports = std::stoi(value);
    } else {
      std::cerr << "usage: pfc_publisher [--unix PATH | --tcp PORT] [--ports N]\n";
      std::exit(2);
    }
  }
  return o;
}

Ptr<Qoz::Connection::Endpoint> connect(Options const& o) {
  auto const until = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    try {
      Ptr<Qoz::SocketStream> s = o.tcpPort ? Qoz::SocketStream::connectTcp("127.0.0.1", o.tcpPort)
                                           : Qoz::SocketStream::connectUnix(o.unixPath);
      // The side that connects takes side tag 2; the listening replica 1.
      return Qoz::Connection::Endpoint::streamEndpointIs(s, 2, "replica");
    } catch (Qoz::RangeException const&) {
      if (Clock::now() > until) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// Pumps until every record has been handed to the socket.
void drain(Qoz::Connection::Endpoint& e) {
  while (e.open() && (e.demuxer()->flowsOut() || e.out()->size() || e.stream()->queued())) {
    if (!e.pump()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void change(Qoz::Connection::Endpoint& e, char const* what) {
  std::cout << "publisher: " << what << std::endl;
  drain(e);
  // A pause between changes, so that the replica's lines follow each one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// What a port's DCBX peer advertised at `when` (seconds): its PFC configuration (`enable`,
// one bit per priority, `classes` traffic classes), its application priorities (iSCSI on
// priority 4, FCoE on 3) and the TLVs counted.
void advertise(Dcbx::PeerPortStatus& peer, double when, unsigned classes, unsigned char enable) {
  using Key = Dcbx::ApplicationPriorityEntry::Key;
  peer.updateIs(when);
  peer.priorityFlowControlConfigTlvReceivedIs(peer.priorityFlowControlConfigTlvReceived() + 1);
  peer.applicationPriorityConfigTlvReceivedIs(peer.applicationPriorityConfigTlvReceived() + 1);
  peer.priorityFlowControlConfigInfoIs(
      Dcbx::PriorityFlowControlConfigInfo::PriorityFlowControlConfigInfoIs(
          true, false, Dcbx::TrafficClasses(classes), enable));
  Ptr<Dcbx::ApplicationPriorityConfigInfo> table = peer.applicationPriorityConfigInfo();
  if (!table) table = peer.applicationPriorityConfigInfoIs("app").ptr();
  table->applicationPriorityEntryIs({Key(Dcbx::tcpSctp, 3260), 4});
  table->applicationPriorityEntryIs({Key(Dcbx::ether, 0x8906), 3});
}

}  // namespace

int main(int argc, char** argv) {
  Options const o = parse(argc, argv);
  Ptr<Pfc::Config> pfc = Pfc::configFactory("pfc");
  pfc->watchdogTimeoutIs(0.2);
  pfc->hwMonitoredPriIs(3, true);
  for (int i = 1; i <= o.ports; ++i) {
    Ptr<Pfc::PortConfig> port = pfc->portConfigIs(Qoz::Name("Ethernet" + std::to_string(i)), true);
    port->prioritiesIs(0x08);
  }

  // The status: each port's watchdog state of unicast queues 3 and 4.
  Ptr<Pfc::Status> status = Pfc::statusFactory("pfcStatus");
  status->prioritiesSupportedIs(8);
  status->watchdogSupportedIs(true);
  status->maxTimeoutIs(60.0f);
  Pfc::TxQueue const queue3 = Pfc::TxQueue::TxQueueIs(Pfc::ucqueue, Pfc::TxQueueId::TxQueueIdIs(3));
  Pfc::TxQueue const queue4 = Pfc::TxQueue::TxQueueIs(Pfc::ucqueue, Pfc::TxQueueId::TxQueueIdIs(4));
  for (int i = 1; i <= o.ports; ++i) {
    Qoz::Name const name("Ethernet" + std::to_string(i));
    status->portStatusIs(name)->activeIs(true);
    Ptr<Pfc::PortWatchdogStatus> watchdog = status->portWatchdogStatusIs(name);
    watchdog->watchdogQueueStatusIs(queue3);
    watchdog->watchdogQueueStatusIs(queue4);
  }

  // The DCBX peer status: what each port's link peer advertised; Ethernet1's peer has not
  // spoken yet.
  Ptr<Dcbx::Status> peers = Dcbx::statusFactory("dcbxPeers");
  for (int i = 2; i <= o.ports; ++i) {
    advertise(*peers->peerPortStatusIs(Qoz::Name("Ethernet" + std::to_string(i))), 1.0 * i, 3,
              0x08);
  }

  Ptr<Qoz::Connection::Endpoint> e = connect(o);
  // A weak adapter does not keep a removed port alive for the connection's sake.
  e->mount(pfc, Qoz::StreamAdapter::weakAdapter);
  e->mount(status, Qoz::StreamAdapter::weakAdapter);
  e->mount(peers, Qoz::StreamAdapter::weakAdapter);
  drain(*e);
  std::cout << "publisher: mounted pfc with " << pfc->portConfigMembers()
            << " ports, pfcStatus with " << status->portWatchdogStatusMembers()
            << " watched ports and dcbxPeers with " << peers->peerPortStatusMembers() << " peers"
            << std::endl;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  pfc->watchdogTimeoutIs(5.0);
  change(*e, "watchdogTimeout = 5.0");
  pfc->watchdogActionIs(Pfc::drop);
  change(*e, "watchdogAction = drop");
  pfc->watchdogRecoveryCfgIs(Pfc::WatchdogRecoveryConfig(30.0, true));
  change(*e, "watchdogRecoveryCfg = 30 s, forced");
  pfc->hwMonitoredPriIs(4, true);
  change(*e, "hwMonitoredPri[4] = true");
  pfc->portConfig("Ethernet1")->prioritiesIs(0x18);
  change(*e, "Ethernet1 priorities = 0x18");
  pfc->portConfig("Ethernet2")
      ->portTimerConfigIs(
          Pfc::PortTimerConfig(true, 2.0, Pfc::WatchdogRecoveryConfig(10.0, false), 0.02, 0.02));
  change(*e, "Ethernet2 portTimerConfig = per-port timers");
  pfc->portConfigIs("Ethernet9", false);
  change(*e, "Ethernet9 added, disabled");
  pfc->portConfigDel(Qoz::Name("Ethernet" + std::to_string(o.ports)));
  change(*e, ("Ethernet" + std::to_string(o.ports) + " removed").c_str());
  pfc->watchdogVersionInc(1);
  change(*e, "watchdogVersion + 1");

  Ptr<Pfc::WatchdogQueueStatus> stuck =
      status->portWatchdogStatus("Ethernet1")->watchdogQueueStatus(queue3);
  stuck->stuckInfoIs(
      Pfc::WatchdogQueueStuckRecoveryEventInfo(12.5, stuck->stuckInfo().count() + 1));
  stuck->currentStateIs(Pfc::stuck);
  change(*e, "Ethernet1 queue 3 stuck");
  stuck->recoveryInfoIs(
      Pfc::WatchdogQueueStuckRecoveryEventInfo(42.5, stuck->recoveryInfo().count() + 1));
  stuck->currentStateIs(Pfc::transmitting);
  change(*e, "Ethernet1 queue 3 recovered");

  Ptr<Dcbx::PeerPortStatus> peer = peers->peerPortStatusIs("Ethernet1").ptr();
  advertise(*peer, 50.0, 3, 0x08);
  change(*e, "Ethernet1 peer advertises PFC on priority 3, iSCSI on 4 and FCoE on 3");
  advertise(*peer, 51.0, 4, 0x18);
  change(*e, "Ethernet1 peer now advertises PFC on priorities 3 and 4");
  peers->peerPortStatusDel("Ethernet2");
  change(*e, "Ethernet2 peer gone");

  std::cout << "publisher: done, hanging up" << std::endl;
  e->close();
  return 0;
}
