// A Dcbx::Config or Dcbx::Status tree as text, member by member in key order (the per-port
// maps by port name, the CEE ETS child's maps by key, the peers by name): two trees are
// equal when their dumps are. For tests and the fuzz targets.
//
// flatten() gives the same as a map from a path to that text, for tests that keep their
// own copy of a tree member by member and compare the two: "app[<sel>/<protocol>]" a
// record's priority, "app" the records' keys in the order the table holds them,
// "mode[<port>]", "dcbx[<port>]", "ets" the child's name, "ets.enable", "ets.cos[<k>]",
// "ets.bw[<k>]"; for the status tree "peer[<port>].<attribute>" each attribute of a peer
// (attrs() gives them in declaration order), "peer[<port>].table" its table's name, and
// the table's records as "peer[<port>].app[<sel>/<protocol>]" and "peer[<port>].app".
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

using Key = Dcbx::ApplicationPriorityEntry::Key;

inline std::string keyText(Key const& k) {
  return std::to_string(static_cast<int>(k.sel())) + "/" + std::to_string(k.protocolId());
}
// An application-priority table (a configuration's or a peer's) in the order it holds its
// records, a row "<sel>,<protocol>:<priority>" a record.
template <class E>
std::vector<std::string> tableOf(E const& e) {
  std::vector<std::string> rows;
  for (auto it = e.applicationPriorityEntryIterConst(); it; ++it)
    rows.push_back(std::to_string(it->key().sel()) + "," + std::to_string(it->key().protocolId()) +
                   ":" + std::to_string(it->value().priority()));
  return rows;
}

inline std::string appPath(Key const& k) { return "app[" + keyText(k) + "]"; }
inline std::string modePath(Qoz::String8 const& port) { return "mode[" + port.str() + "]"; }
inline std::string flagPath(Qoz::String8 const& port) { return "dcbx[" + port.str() + "]"; }
inline std::string cosPath(unsigned char k) { return "ets.cos[" + std::to_string(k) + "]"; }
inline std::string bwPath(unsigned char k) { return "ets.bw[" + std::to_string(k) + "]"; }

// The child's own paths, added to `m`.
inline void flattenChild(Dcbx::CeeETSConfigInfo const& ets, std::map<std::string, std::string>& m) {
  m["ets"] = ets.name().str();
  m["ets.enable"] = ets.enable() ? "true" : "false";
  for (auto it = ets.cosToTrafficClassIterConst(); it; ++it)
    m[cosPath(it->key())] = std::to_string(it->value());
  for (auto it = ets.trafficClassBandwidthIterConst(); it; ++it)
    m[bwPath(it->key())] = std::to_string(it->value());
}

inline std::map<std::string, std::string> flatten(Dcbx::Config const& c) {
  std::map<std::string, std::string> m;
  std::string order;
  for (auto it = c.applicationPriorityEntryIterConst(); it; ++it) {
    m[appPath(it->key())] = std::to_string(it->value().priority());
    order += " " + keyText(it->key());
  }
  m["app"] = order;
  for (auto it = c.portEnabledIterConst(); it; ++it)
    m[modePath(it->key())] = std::to_string(it->value());
  for (auto it = c.portDcbxEnabledIterConst(); it; ++it)
    m[flagPath(it->key())] = it->value() ? "true" : "false";
  if (Qoz::Ptr<Dcbx::CeeETSConfigInfo> ets = c.ceeETSConfigInfo()) flattenChild(*ets, m);
  return m;
}

// ---- the peer status tree

using Attrs = std::vector<std::pair<std::string, std::string>>;

// A peer's attributes as (name, text) pairs in declaration order, its table left out.
inline Attrs attrs(Dcbx::PeerPortStatus const& p) {
  auto n = [](unsigned v) { return std::to_string(v); };
  return {
      {"update", Qoz::valueToStrep(p.update()).str()},
      {"priorityFlowControlConfigTlvReceived", n(p.priorityFlowControlConfigTlvReceived())},
      {"priorityFlowControlConfigTlvMalformed", n(p.priorityFlowControlConfigTlvMalformed())},
      {"priorityFlowControlConfigInfo",
       Dcbx::valueToStrep(p.priorityFlowControlConfigInfo()).str()},
      {"applicationPriorityConfigTlvReceived", n(p.applicationPriorityConfigTlvReceived())},
      {"applicationPriorityConfigTlvMalformed", n(p.applicationPriorityConfigTlvMalformed())},
      {"ceeBaselineTlvReceived", n(p.ceeBaselineTlvReceived())},
      {"ceeBaselineTlvMalformed", n(p.ceeBaselineTlvMalformed())},
      {"ceePriorityFlowControlConfigTlvReceived", n(p.ceePriorityFlowControlConfigTlvReceived())},
      {"ceePriorityFlowControlConfigTlvMalformed", n(p.ceePriorityFlowControlConfigTlvMalformed())},
      {"ceeApplicationPriorityConfigTlvReceived", n(p.ceeApplicationPriorityConfigTlvReceived())},
      {"ceeApplicationPriorityConfigTlvMalformed", n(p.ceeApplicationPriorityConfigTlvMalformed())},
      {"ceeETSTlvReceived", n(p.ceeETSTlvReceived())},
      {"ceeETSTlvMalformed", n(p.ceeETSTlvMalformed())},
      {"ceeControlTlvInfo", Dcbx::valueToStrep(p.ceeControlTlvInfo()).str()},
  };
}

// The text of one attribute of a peer (empty for a name it does not have).
inline std::string attr(Dcbx::PeerPortStatus const& p, std::string const& name) {
  for (auto const& [n, v] : attrs(p)) {
    if (n == name) return v;
  }
  return "";
}

inline std::string peerPath(Qoz::Name const& port) { return "peer[" + port.str() + "]"; }
inline std::string peerAppPath(Qoz::Name const& port, Key const& k) {
  return peerPath(port) + "." + appPath(k);
}

// A peer's table's own paths, added to `m`.
inline void flattenTable(Qoz::Name const& port, Dcbx::ApplicationPriorityConfigInfo const& t,
                         std::map<std::string, std::string>& m) {
  std::string order;
  for (auto it = t.applicationPriorityEntryIterConst(); it; ++it) {
    m[peerAppPath(port, it->key())] = std::to_string(it->value().priority());
    order += " " + keyText(it->key());
  }
  m[peerPath(port) + ".table"] = t.name().str();
  m[peerPath(port) + ".app"] = order;
}

// One peer's paths, its table's among them, added to `m`.
inline void flattenPeer(Dcbx::PeerPortStatus const& p, std::map<std::string, std::string>& m) {
  for (auto const& [n, v] : attrs(p)) m[peerPath(p.name()) + "." + n] = v;
  if (Qoz::Ptr<Dcbx::ApplicationPriorityConfigInfo> t = p.applicationPriorityConfigInfo())
    flattenTable(p.name(), *t, m);
}

inline std::map<std::string, std::string> flatten(Dcbx::Status const& s) {
  std::map<std::string, std::string> m;
  for (auto it = s.peerPortStatusIterConst(); it; ++it) flattenPeer(*it.ptr(), m);
  return m;
}

// One line a path, in path order: peers by name, each peer's attributes and table.
inline std::string dump(Dcbx::Status const& s) {
  std::string text;
  for (auto const& [path, v] : flatten(s)) text += path + " " + v + "\n";
  return text;
}

}  // namespace dcbxtest
