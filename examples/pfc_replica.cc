// pfc_replica: mirrors the PFC configuration and status and the DCBX peer status a
// pfc_publisher publishes, and prints what arrives.
//
//   pfc_replica [--unix PATH | --tcp PORT] [--keep]
//
// Listens, takes the publisher's connection and keeps what it mounts in a directory. When
// each whole tree has arrived it prints it, then prints every change its reactors are told
// of (every watchdog queue's state, and every DCBX peer's advertisement, among them). It ends when
// the publisher hangs up (with --keep it waits for the next publisher, which brings the same copy
// up to date). The program's own loop pumps the connection.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "Dcbx.h"
#include "Pfc.h"

namespace {

using Qoz::Ptr;

struct Options {
  std::string unixPath = "/tmp/pfc_demo.sock";
  int tcpPort = -1;
  bool keep = false;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string const key = argv[i];
    if (key == "--keep") {
      o.keep = true;
    } else if (key == "--unix" && i + 1 < argc) {
      o.unixPath = argv[++i];
    } else if (key == "--tcp" && i + 1 < argc) {
      o.tcpPort = std::stoi(argv[++i]);
    } else {
      std::cerr << "usage: pfc_replica [--unix PATH | --tcp PORT] [--keep]\n";
      std::exit(2);
    }
  }
  return o;
}

std::ostream& say() { return std::cout << "  replica: "; }

// Prints one port's changes.
class PortReactor : public Pfc::PortConfig::Notifiee {
 public:
  void onEnabled() override { say(*this, "enabled") << notifier()->enabled() << std::endl; }
  void onPriorities() override {
    say(*this, "priorities") << int(notifier()->priorities()) << std::endl;
  }
  void onWatchdogEnabled() override {
    say(*this, "watchdogEnabled") << notifier()->watchdogEnabled() << std::endl;
  }
  void onWatchdogPortAction() override {
    say(*this, "watchdogPortAction") << notifier()->watchdogPortAction() << std::endl;
  }
  void onPortTimerConfig() override {
    say(*this, "portTimerConfig") << notifier()->portTimerConfig() << std::endl;
  }
  void onPortWatchdogVersion() override {
    say(*this, "portWatchdogVersion") << notifier()->portWatchdogVersion() << std::endl;
  }

 private:
  static std::ostream& say(PortReactor& r, char const* attr) {
    return ::say() << r.notifier()->name() << " " << attr << " = ";
  }
};

// Prints the Config's changes, and listens to each port it gets.
class ConfigReactor : public Pfc::Config::Notifiee {
 public:
  void watch(Ptr<Pfc::PortConfig> const& port) {
    Ptr<PortReactor> r(new PortReactor);
    r->notifierIs(port);
    r->isRegisteredNotifieeIs(true);
    ports_.push_back(r);
  }
  using Pfc::Config::Notifiee::onHwMonitoredPri;
  using Pfc::Config::Notifiee::onPortConfig;
  void onPortConfig(Qoz::Name name) override {
    Ptr<Pfc::PortConfig> port = notifier()->portConfig(name);
    say() << "port " << name << (port ? " added" : " removed") << std::endl;
    if (port) watch(port);
  }
  void onWatchdogTimeout() override {
    say() << "watchdogTimeout = " << notifier()->watchdogTimeout() << std::endl;
  }
  void onWatchdogAction() override {
    say() << "watchdogAction = " << notifier()->watchdogAction() << std::endl;
  }
  void onWatchdogRecoveryCfg() override {
    say() << "watchdogRecoveryCfg = " << notifier()->watchdogRecoveryCfg() << std::endl;
  }
  void onWatchdogVersion() override {
    say() << "watchdogVersion = " << notifier()->watchdogVersion() << std::endl;
  }
  void onHwMonitoredPri(unsigned char pri) override {
    say() << "hwMonitoredPri[" << int(pri) << "] = " << notifier()->hwMonitoredPri(pri)
          << std::endl;
  }

 private:
  std::vector<Ptr<PortReactor>> ports_;
};

// Prints a watchdog queue's state and the counts of its events.
class QueueReactor : public Pfc::WatchdogQueueStatus::Notifiee {
 public:
  explicit QueueReactor(Qoz::Name port) : port_(std::move(port)) {}
  void onCurrentState() override {
    Pfc::WatchdogQueueStatus const& q = *notifier();
    say() << port_ << " " << q.txQueue().type() << " " << int(q.txQueue().id().value()) << " "
          << q.currentState() << " (stuck " << q.stuckInfo().count() << " times, recovered "
          << q.recoveryInfo().count() << " times)" << std::endl;
  }

 private:
  Qoz::Name port_;
};

// Listens to every watchdog queue of every port of the Status.
class StatusReactor : public Pfc::Status::Notifiee {
 public:
  void watch(Ptr<Pfc::PortWatchdogStatus> const& port) {
    for (auto it = port->watchdogQueueStatusIter(); it; ++it) {
      Ptr<QueueReactor> r(new QueueReactor(port->name()));
      r->notifierIs(it.ptr());
      r->isRegisteredNotifieeIs(true);
      queues_.push_back(r);
    }
  }

 private:
  std::vector<Ptr<QueueReactor>> queues_;
};

// Prints each entry of a peer's application-priority table as it is set.
class TableReactor : public Dcbx::ApplicationPriorityConfigInfo::Notifiee {
 public:
  explicit TableReactor(Qoz::Name port) : port_(std::move(port)) {}
  using Dcbx::ApplicationPriorityConfigInfo::Notifiee::onApplicationPriorityEntry;
  void onApplicationPriorityEntry(Dcbx::ApplicationPriorityEntry::Key const& key) override {
    say() << port_ << " peer application priority " << notifier()->applicationPriorityEntry(key)
          << std::endl;
  }

 private:
  Qoz::Name port_;
};

// Prints what a port's DCBX peer advertises: its PFC configuration, and through its table's
// reactor its application priorities.
class PeerReactor : public Dcbx::PeerPortStatus::Notifiee {
 public:
  void onPriorityFlowControlConfigInfo() override {
    say() << notifier()->name() << " peer PFC " << notifier()->priorityFlowControlConfigInfo()
          << " (" << notifier()->priorityFlowControlConfigTlvReceived() << " TLVs)" << std::endl;
  }
  void onApplicationPriorityConfigInfo() override { watchTable(); }
  void watchTable() {
    Ptr<Dcbx::ApplicationPriorityConfigInfo> table = notifier()->applicationPriorityConfigInfo();
    table_ = table ? new TableReactor(notifier()->name()) : nullptr;
    if (!table_) return;
    table_->notifierIs(table);
    table_->isRegisteredNotifieeIs(true);
  }

 private:
  Ptr<TableReactor> table_;
};

// Tells of each port whose DCBX peer comes or goes, and listens to each peer.
class PeersReactor : public Dcbx::Status::Notifiee {
 public:
  void watch(Ptr<Dcbx::PeerPortStatus> const& peer) {
    Ptr<PeerReactor> r(new PeerReactor);
    r->notifierIs(peer);
    r->isRegisteredNotifieeIs(true);
    r->watchTable();
    peers_.push_back(r);
  }
  using Dcbx::Status::Notifiee::onPeerPortStatus;
  void onPeerPortStatus(Qoz::Name name) override {
    Ptr<Dcbx::PeerPortStatus> peer = notifier()->peerPortStatus(name);
    say() << name << " DCBX peer " << (peer ? "arrived" : "gone") << std::endl;
    if (peer) watch(peer);
  }

 private:
  std::vector<Ptr<PeerReactor>> peers_;
};

void print(Dcbx::Status const& s) {
  say() << "synced " << s.name() << ": " << s.peerPortStatusMembers() << " DCBX peers" << std::endl;
  for (auto it = s.peerPortStatusIterConst(); it; ++it) {
    say() << "  " << it->name() << ": PFC " << it->priorityFlowControlConfigInfo() << std::endl;
  }
}

void print(Pfc::Status const& s) {
  say() << "synced " << s.name() << ": " << int(s.prioritiesSupported()) << " priorities, watchdog "
        << s.watchdogSupported() << ", maxTimeout " << s.maxTimeout() << ", "
        << s.portStatusMembers() << " ports, " << s.portWatchdogStatusMembers() << " watched"
        << std::endl;
}

void print(Pfc::Config const& c) {
  say() << "synced " << c.name() << ": watchdogTimeout " << c.watchdogTimeout()
        << ", watchdogAction " << c.watchdogAction() << ", " << c.hwMonitoredPriMembers()
        << " monitored priorities, " << c.portConfigMembers() << " ports" << std::endl;
  for (auto it = c.portConfigIterConst(); it; ++it) {
    say() << "  " << it->name() << ": enabled " << it->enabled() << ", priorities "
          << int(it->priorities()) << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options const o = parse(argc, argv);
  std::cout << std::boolalpha;
  // The replica makes Pfc and Dcbx entities from what arrives, by the descriptors that
  // loading the library entered in the type tree.

  Ptr<Qoz::SocketListener> listener =
      o.tcpPort >= 0 ? Qoz::SocketListener::listenTcp(static_cast<uint16_t>(o.tcpPort))
                     : Qoz::SocketListener::listenUnix(o.unixPath);
  if (o.tcpPort >= 0) say() << "listening on TCP port " << listener->port() << std::endl;

  // The roots that publishers mount, kept across connections.
  Ptr<Qoz::Dir> roots(new Qoz::Dir("replica"));
  Ptr<ConfigReactor> reactor;
  Ptr<StatusReactor> statusReactor;
  Ptr<PeersReactor> peersReactor;
  roots->onEntryIs([&](Qoz::Dir::Entry& entry) {
    static char const* const states[] = {"detached", "mounted", "resyncing", "synced"};
    say() << entry.name() << " " << states[entry.state() & 3] << std::endl;
    if (auto peers = Qoz::ptr_cast<Dcbx::Status>(entry.entity())) {
      if (entry.state() != Qoz::Dir::entrySynced) return;
      print(*peers);
      if (peersReactor) return;
      peersReactor = new PeersReactor;
      peersReactor->notifierIs(peers);
      peersReactor->isRegisteredNotifieeIs(true);
      for (auto it = peers->peerPortStatusIter(); it; ++it) peersReactor->watch(it.ptr());
      return;
    }
    if (auto status = Qoz::ptr_cast<Pfc::Status>(entry.entity())) {
      if (entry.state() != Qoz::Dir::entrySynced) return;
      print(*status);
      if (statusReactor) return;
      statusReactor = new StatusReactor;
      statusReactor->notifierIs(status);
      statusReactor->isRegisteredNotifieeIs(true);
      for (auto it = status->portWatchdogStatusIter(); it; ++it) statusReactor->watch(it.ptr());
      return;
    }
    auto config = Qoz::ptr_cast<Pfc::Config>(entry.entity());
    if (entry.state() != Qoz::Dir::entrySynced || !config) return;
    print(*config);
    if (reactor) return;  // a copy brought up to date: its reactors are still there
    reactor = new ConfigReactor;
    reactor->notifierIs(config);
    reactor->isRegisteredNotifieeIs(true);
    for (auto it = config->portConfigIter(); it; ++it) reactor->watch(it.ptr());
  });

  do {
    Ptr<Qoz::SocketStream> stream;
    while (!(stream = listener->accept(1000))) {
    }
    Ptr<Qoz::Connection::Endpoint> e =
        Qoz::Connection::Endpoint::streamEndpointIs(stream, 1, "publisher");
    e->dirIs(roots);
    while (e->open()) {
      if (!e->pump()) e->waitReadable(100);
    }
    if (e->recordsRefused())
      say() << e->recordsRefused() << " records refused: " << e->lastRefusal() << std::endl;
  } while (o.keep);
  return 0;
}
