// The byte stream a synced replica receives while its own reactors change the copy: a
// reactor may delete the port that told it, delete every port, add ports, or write to the
// parent while a child's record is applied. The first byte chooses what the reactors do
// (a bit per behaviour); the rest is the stream, as for inbound_mounted.
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "tests/pfc_dump.h"

namespace {

using Pfc::Config;
using Pfc::PortConfig;
using Qoz::Ptr;

enum Plan : uint8_t {
  deleteToldPort = 1,  // a port's reactor deletes its own port from the parent
  deleteAllPorts = 2,  // the root's version counter deletes every port
  addPort = 4,         // a removed port is put back under another name
  writeParent = 8,     // a port's change writes the parent's scalars and members
  watchPorts = 16,     // ports that arrive get a reactor too
  clearMembers = 32,   // a member change clears the member collection
  readdSamePort = 64,  // a removed port is put back under its own name
  writeChild = 128,    // a root change writes every port
};

// Each reactor action spends one; the budget keeps reactors that answer each other's
// changes from running for ever.
struct Budget {
  int left = 48;
  bool spend() { return left-- > 0; }
};

class PortReactor;

class ConfigReactor : public Config::Notifiee {
 public:
  ConfigReactor(uint8_t plan, Budget& budget, std::vector<Ptr<PortReactor>>& ports)
      : plan_(plan), budget_(budget), ports_(ports) {}
  using Config::Notifiee::onHwMonitoredPri;
  using Config::Notifiee::onPortConfig;
  void onPortConfig(Qoz::Name name) override;
  void onHwMonitoredPri(unsigned char key) override {
    Ptr<Config> c = notifier();
    if (!c || !(plan_ & clearMembers) || !budget_.spend()) return;
    if (key % 2)
      c->hwMonitoredPriDelAll();
    else
      c->hwMonitoredPriIs(static_cast<unsigned char>(key + 1), true);
  }
  void onWatchdogVersion() override {
    Ptr<Config> c = notifier();
    if (c && (plan_ & deleteAllPorts) && budget_.spend()) c->portConfigDelAll();
  }
  void onWatchdogTimeout() override {
    Ptr<Config> c = notifier();
    if (!c || !(plan_ & writeChild) || !budget_.spend()) return;
    // Names first: a port's own reactor may delete it while it is written.
    std::vector<Qoz::Name> names;
    for (auto it = c->portConfigIter(); it; ++it) names.push_back(it->name());
    for (Qoz::Name const& n : names) {
      if (Ptr<PortConfig> p = c->portConfig(n)) p->prioritiesIs(p->priorities() + 1);
    }
  }

  uint8_t plan_;
  Budget& budget_;
  std::vector<Ptr<PortReactor>>& ports_;
};

class PortReactor : public PortConfig::Notifiee {
 public:
  PortReactor(uint8_t plan, Budget& budget) : plan_(plan), budget_(budget) {}
  void onPriorities() override {
    Ptr<PortConfig> p = notifier();
    if (!p || !(plan_ & deleteToldPort) || !budget_.spend()) return;
    if (auto* parent = dynamic_cast<Config*>(p->parent())) parent->portConfigDel(p->name());
  }
  void onEnabled() override {
    Ptr<PortConfig> p = notifier();
    if (!p || !(plan_ & writeParent) || !budget_.spend()) return;
    if (auto* parent = dynamic_cast<Config*>(p->parent())) {
      Ptr<Config> keep(parent);
      keep->watchdogTimeoutIs(keep->watchdogTimeout() + 1.0);
      keep->hwMonitoredPriIs(6, p->enabled());
      keep->watchdogVersionInc(1);
    }
  }
  void onPortTimerConfig() override {
    Ptr<PortConfig> p = notifier();
    if (p && (plan_ & writeParent) && budget_.spend()) p->watchdogEnabledIs(!p->watchdogEnabled());
  }

  uint8_t plan_;
  Budget& budget_;
};

Ptr<PortReactor> watch(Ptr<PortConfig> const& p, uint8_t plan, Budget& budget) {
  Ptr<PortReactor> r(new PortReactor(plan, budget));
  r->notifierIs(p);
  r->isRegisteredNotifieeIs(true);
  return r;
}

void ConfigReactor::onPortConfig(Qoz::Name name) {
  Ptr<Config> c = notifier();
  if (!c) return;
  Ptr<PortConfig> p = c->portConfig(name);
  if (p) {
    if ((plan_ & watchPorts) && budget_.spend()) ports_.push_back(watch(p, plan_, budget_));
    return;
  }
  if ((plan_ & addPort) && budget_.spend()) {
    c->portConfigIs(Qoz::Name("R" + name.str()), true)->prioritiesIs(3);
  }
  if ((plan_ & readdSamePort) && budget_.spend()) c->portConfigIs(name, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size == 0) return 0;
  uint8_t const plan = data[0];
  fuzzing::Mounted m;
  Ptr<Config> copy = m.copy();
  if (!copy) return 0;
  Budget budget;
  std::vector<Ptr<PortReactor>> ports;
  Ptr<ConfigReactor> root(new ConfigReactor(plan, budget, ports));
  root->notifierIs(copy);
  root->isRegisteredNotifieeIs(true);
  for (auto it = copy->portConfigIter(); it; ++it) ports.push_back(watch(it.ptr(), plan, budget));

  fuzzing::inject(*m.rep, data + 1, size - 1);
  fuzzing::settle(m.pub.ptr(), m.rep.ptr());
  fuzzing::liveChanges(*m.source, 1);
  fuzzing::liveDcbxChanges(*m.dcbx, 1);
  fuzzing::liveDcbxStatusChanges(*m.peers, 1);
  fuzzing::settle(m.pub.ptr(), m.rep.ptr());
  pfctest::dump(*copy);
  fuzzing::dumpAll(*m.rep->dir());
  return 0;
}
