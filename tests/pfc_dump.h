// A Pfc::Config tree as text, attribute by attribute through the accessors, members in
// key order: two trees are equal when their dumps are. For tests and the demo.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "Pfc.h"

namespace pfctest {

inline std::string text(Qoz::String8 const& s) { return s.str(); }

inline std::string dump(Pfc::PortConfig const& p) {
  std::string s = "PortConfig " + p.name().str() + ":";
  s += " enabled=" + text(Qoz::valueToStrep(p.enabled()));
  s += " priorities=" + std::to_string(p.priorities());
  s += " watchdogEnabled=" + text(Qoz::valueToStrep(p.watchdogEnabled()));
  s += " watchdogPortAction=" + text(Pfc::stringValue(p.watchdogPortAction()));
  s += " portTimerConfig=" + text(Pfc::valueToStrep(p.portTimerConfig()));
  s += " portWatchdogVersion=" + std::to_string(p.portWatchdogVersion());
  return s + "\n";
}

inline std::string dump(Pfc::Config const& c) {
  std::string s = "Config " + c.name().str() + "\n";
  s += " watchdogTimeout=" + text(Qoz::valueToStrep(c.watchdogTimeout())) + "\n";
  s += " watchdogRecoveryCfg=" + text(Pfc::valueToStrep(c.watchdogRecoveryCfg())) + "\n";
  s += " watchdogAction=" + text(Pfc::stringValue(c.watchdogAction())) + "\n";
  s += " watchdogPollingInterval=" + text(Qoz::valueToStrep(c.watchdogPollingInterval())) + "\n";
  s += " watchdogOperPollingInterval=" + text(Qoz::valueToStrep(c.watchdogOperPollingInterval())) +
       "\n";
  s += " watchdogNonDisruptivePriorities=" + std::to_string(c.watchdogNonDisruptivePriorities()) +
       "\n";
  s += " watchdogUseNonTcamDrop=" + text(Qoz::valueToStrep(c.watchdogUseNonTcamDrop())) + "\n";
  s += " watchdogVersion=" + std::to_string(c.watchdogVersion()) + "\n";
  std::vector<std::pair<unsigned, bool>> pri;
  for (auto it = c.hwMonitoredPriIterConst(); it; ++it) pri.emplace_back(it->key(), it->value());
  std::sort(pri.begin(), pri.end());
  for (auto const& [k, v] : pri)
    s += " hwMonitoredPri[" + std::to_string(k) + "]=" + text(Qoz::valueToStrep(v)) + "\n";
  std::vector<std::string> ports;
  for (auto it = c.portConfigIterConst(); it; ++it) ports.push_back(dump(*it.ptr()));
  std::sort(ports.begin(), ports.end());
  for (std::string const& p : ports) s += " " + p;
  return s;
}

}  // namespace pfctest
