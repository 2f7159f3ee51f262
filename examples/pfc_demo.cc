// pfc_demo: builds a small PFC configuration and prints every change its reactors see.
#include <iostream>
#include <string>

#include "Pfc.h"

namespace {

// Reacts to the global settings and to ports coming and going.
class ConfigReactor : public Pfc::Config::Notifiee {
 public:
  void onWatchdogTimeout() override {
    say("watchdogTimeout") << Qoz::valueToStrep(notifier()->watchdogTimeout()) << "\n";
  }
  void onWatchdogAction() override {
    say("watchdogAction") << notifier()->watchdogAction() << "\n";
  }
  void onWatchdogRecoveryCfg() override {
    say("watchdogRecoveryCfg") << notifier()->watchdogRecoveryCfg() << "\n";
  }
  void onWatchdogPollingInterval() override {
    say("watchdogPollingInterval") << notifier()->watchdogPollingInterval() << "\n";
  }
  void onWatchdogVersion() override {
    say("watchdogVersion") << notifier()->watchdogVersion() << "\n";
  }
  // to_string takes the byte as an integer, so priority 3 shows as "3" and not as a control
  // character.
  void onHwMonitoredPri(unsigned char pri) override {
    say("hwMonitoredPri[" + std::to_string(pri) + "]") << notifier()->hwMonitoredPri(pri) << "\n";
  }
  // Called for an addition and a removal alike; the collection tells which.
  void onPortConfig(Qoz::Name name) override {
    // By the time this runs a removed port can no longer be looked up, so a null result means it
    // is gone.
    say("portConfig[" + name.str() + "]")
        << (notifier()->portConfig(name) ? "added" : "removed") << "\n";
  }

 private:
  // Prints the start of the line and hands back the stream, so each handler adds just the value
  // and the line end.
  std::ostream& say(std::string const& attr) {
    return std::cout << "Config " << notifier()->name() << ": " << attr << " = ";
  }
};

// Reacts to one port's settings.
class PortReactor : public Pfc::PortConfig::Notifiee {
 public:
  void onEnabled() override { say("enabled") << notifier()->enabled() << "\n"; }
  // The cast makes the mask print as a number: 0x18 comes out as 24.
  void onPriorities() override { say("priorities") << int(notifier()->priorities()) << "\n"; }
  void onWatchdogPortAction() override {
    say("watchdogPortAction") << notifier()->watchdogPortAction() << "\n";
  }
  void onPortTimerConfig() override {
    say("portTimerConfig") << notifier()->portTimerConfig() << "\n";
  }
  void onPortWatchdogVersion() override {
    say("portWatchdogVersion") << notifier()->portWatchdogVersion() << "\n";
  }

 private:
  std::ostream& say(char const* attr) {
    return std::cout << "PortConfig " << notifier()->name() << ": " << attr << " = ";
  }
};

}  // namespace

int main() {
  // The setting stays on std::cout, so each bool printed from here on reads true or false.
  std::cout << std::boolalpha;
  Qoz::Ptr<Pfc::Config> pfc = Pfc::configFactory("pfc");

  Qoz::Ptr<ConfigReactor> configReactor = new ConfigReactor;
  // The reactor is given its notifier first and registered after that. Both happen before the
  // ports are made, so that their additions are reported.
  configReactor->notifierIs(pfc);
  configReactor->isRegisteredNotifieeIs(true);

  for (char const* port : {"Ethernet1", "Ethernet2", "Ethernet3", "Ethernet4"}) {
    pfc->portConfigIs(port, true);
  }

  Qoz::Ptr<PortReactor> portReactor = new PortReactor;
  // Ethernet1 has to exist by now, as the lookup would otherwise give no port to listen to. The
  // other three ports get no reactor of their own, so only their coming and going is printed.
  portReactor->notifierIs(pfc->portConfig("Ethernet1"));
  portReactor->isRegisteredNotifieeIs(true);

  pfc->watchdogTimeoutIs(5.0);
  pfc->watchdogTimeoutIs(5.0);  // unchanged: nobody is told
  pfc->watchdogPollingIntervalIs(0.05);
  pfc->watchdogActionIs(Pfc::drop);
  pfc->watchdogRecoveryCfgIs(Pfc::WatchdogRecoveryConfig(30.0, true));
  pfc->hwMonitoredPriIs(3, true);
  pfc->hwMonitoredPriIs(4, true);
  pfc->watchdogVersionInc(1);

  Qoz::Ptr<Pfc::PortConfig> eth1 = pfc->portConfig("Ethernet1");
  // One bit per priority: (1 << 3) | (1 << 4) is 0x18.
  eth1->prioritiesIs(0x18);  // priorities 3 and 4
  eth1->watchdogPortActionIs(Pfc::notifyOnly);
  eth1->portTimerConfigIs(
      Pfc::PortTimerConfig(true, 2.0, Pfc::WatchdogRecoveryConfig(10.0, false), 0.02, 0.02));
  eth1->portWatchdogVersionInc(1);
  pfc->portConfigIs("Ethernet1", false);  // an existing port: only its enabled flag changes

  // Reaches ConfigReactor's onPortConfig, which prints "removed".
  pfc->portConfigDel("Ethernet4");
  // Three of the four ports are left: the call with false on Ethernet1 disabled it but did not
  // remove it.
  std::cout << "ports left: " << pfc->portConfigMembers() << "\n";
}
