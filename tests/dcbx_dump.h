// A Dcbx::Config tree as text, member by member in key order (the per-port maps by port
// name, the CEE ETS child's maps by key): two configurations are equal when their dumps
// are. For tests and the fuzz targets.
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "Dcbx.h"

namespace dcbxtest {

inline std::string dump(Dcbx::Config const& c) {
  std::ostringstream out;
  for (auto it = c.applicationPriorityEntryIterConst(); it; ++it) {
    Dcbx::ApplicationPriorityEntry const& r = it->value();
    out << "app " << r.sel() << " " << r.protocolId() << " " << r.priority() << "\n";
  }
  std::map<std::string, std::string> ports;
  for (auto it = c.portEnabledIterConst(); it; ++it)
    ports[it->key().str()] += " mode " + std::to_string(it->value());
  for (auto it = c.portDcbxEnabledIterConst(); it; ++it)
    ports[it->key().str()] += std::string(" dcbx ") + (it->value() ? "1" : "0");
  for (auto const& [name, text] : ports) out << "port " << name << text << "\n";
  if (Qoz::Ptr<Dcbx::CeeETSConfigInfo> ets = c.ceeETSConfigInfo()) {
    out << "ets " << ets->name().str() << " " << ets->enable() << "\n";
    std::map<int, int> cos, bw;
    for (auto it = ets->cosToTrafficClassIterConst(); it; ++it) cos[it->key()] = it->value();
    for (auto it = ets->trafficClassBandwidthIterConst(); it; ++it) bw[it->key()] = it->value();
    for (auto [k, v] : cos) out << "cos " << k << " " << v << "\n";
    for (auto [k, v] : bw) out << "bw " << k << " " << v << "\n";
  }
  return out.str();
}

}  // namespace dcbxtest
