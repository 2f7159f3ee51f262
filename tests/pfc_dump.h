// A Pfc::Config or Pfc::Status tree as text, attribute by attribute through the accessors,
// members in key order: two trees are equal when their dumps are. For tests and the demo.
//
// attrs() gives one entity's attributes as (name, text) pairs in declaration order, the
// collections left out; flatten() gives a whole tree as a map from a path ("watchdogAction",
// "hwMonitoredPri[3]", "Ethernet4.priorities") to that text, for tests that keep their
// own copy of a tree attribute by attribute and compare the two.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Pfc.h"

namespace pfctest {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// Brings the library's string type to std::string, so that each attribute, whatever its type, ends
// up as comparable text.
inline std::string text(Qoz::String8 const& s) { return s.str(); }

// The port's own name is left out: dump() puts it in the line's heading and flatten() in the path.
// The priorities go through std::to_string, which writes a number even for a character-sized type,
// so a mask of 0x18 reads "24".
inline Attrs attrs(Pfc::PortConfig const& p) {
  return {
      {"enabled", text(Qoz::valueToStrep(p.enabled()))},
      {"priorities", std::to_string(p.priorities())},
      {"watchdogEnabled", text(Qoz::valueToStrep(p.watchdogEnabled()))},
      {"watchdogPortAction", text(Pfc::stringValue(p.watchdogPortAction()))},
      {"portTimerConfig", text(Pfc::valueToStrep(p.portTimerConfig()))},
      {"portWatchdogVersion", std::to_string(p.portWatchdogVersion())},
  };
}

// flatten() and dump() both take the root's attributes from this list, so an attribute added here
// shows up in both, and one forgotten here is compared by neither.
inline Attrs attrs(Pfc::Config const& c) {
  return {
      {"watchdogTimeout", text(Qoz::valueToStrep(c.watchdogTimeout()))},
      {"watchdogRecoveryCfg", text(Pfc::valueToStrep(c.watchdogRecoveryCfg()))},
      {"watchdogAction", text(Pfc::stringValue(c.watchdogAction()))},
      {"watchdogPollingInterval", text(Qoz::valueToStrep(c.watchdogPollingInterval()))},
      {"watchdogOperPollingInterval", text(Qoz::valueToStrep(c.watchdogOperPollingInterval()))},
      {"watchdogNonDisruptivePriorities", std::to_string(c.watchdogNonDisruptivePriorities())},
      {"watchdogUseNonTcamDrop", text(Qoz::valueToStrep(c.watchdogUseNonTcamDrop()))},
      {"watchdogVersion", std::to_string(c.watchdogVersion())},
  };
}

inline Attrs attrs(Pfc::PortStatus const& p) {
  return {
      {"active", text(Qoz::valueToStrep(p.active()))},
      {"note", text(Pfc::valueToStrep(p.note()))},
  };
}

inline Attrs attrs(Pfc::WatchdogQueueStatus const& q) {
  return {
      {"currentState", text(Pfc::stringValue(q.currentState()))},
      {"stuckInfo", text(Pfc::valueToStrep(q.stuckInfo()))},
      {"recoveryInfo", text(Pfc::valueToStrep(q.recoveryInfo()))},
  };
}

// dump(Status) spells out the same eight attributes itself instead of calling this, so a new one
// has to be added in both places.
inline Attrs attrs(Pfc::Status const& st) {
  return {
      {"prioritiesSupported", std::to_string(st.prioritiesSupported())},
      {"pfcClassFramesCounterSupported",
       text(Qoz::valueToStrep(st.pfcClassFramesCounterSupported()))},
      {"dscpBasedPfcSupported", text(Qoz::valueToStrep(st.dscpBasedPfcSupported()))},
      {"watchdogSupported", text(Qoz::valueToStrep(st.watchdogSupported()))},
      {"watchdogMaxNonDisruptivePrioritiesSupported",
       std::to_string(st.watchdogMaxNonDisruptivePrioritiesSupported())},
      {"hardwareMonitorSupported", text(Qoz::valueToStrep(st.hardwareMonitorSupported()))},
      {"maxTimeout", text(Qoz::valueToStrep(static_cast<double>(st.maxTimeout())))},
      {"watchdogDropSupported", text(Qoz::valueToStrep(st.watchdogDropSupported()))},
  };
}

// A queue as "uc3" or "mc16".
inline std::string queueText(Pfc::TxQueue const& k) {
  // The prefix keeps equal ids of the two kinds apart: id 2 gives "uc2" for ucqueue and "mc2" for
  // the other kind.
  return std::string(k.type() == Pfc::ucqueue ? "uc" : "mc") + std::to_string(k.id().value());
}

// The status tree's paths: "portStatus[Et1].note", "portWatchdogStatus[Et1]" (its queues in
// collection order), "portWatchdogStatus[Et1].uc3.currentState",
// "portWatchdogStatus[Et1].forced[uc3]".
inline std::string portStatusPath(Qoz::Name const& port) {
  return "portStatus[" + port.str() + "]";
}
// This path is a key of its own in flatten(), holding the queue order, as well as the prefix of
// the queue and forced paths below.
inline std::string portWatchdogPath(Qoz::Name const& port) {
  return "portWatchdogStatus[" + port.str() + "]";
}
inline std::string queuePath(Qoz::Name const& port, Pfc::TxQueue const& k) {
  return portWatchdogPath(port) + "." + queueText(k);
}
inline std::string forcedPath(Qoz::Name const& port, Pfc::TxQueue const& k) {
  return portWatchdogPath(port) + ".forced[" + queueText(k) + "]";
}

// The text of one attribute of `e` (empty for a name it does not have).
template <class E>
std::string attr(E const& e, std::string const& name) {
  // The attrs() overloads live in this namespace, not in that of the Pfc types, so
  // argument-dependent lookup cannot find them: an overload for a further type must be declared
  // above this template.
  for (auto const& [n, v] : attrs(e)) {
    if (n == name) return v;
  }
  // A misspelled name raises nothing here, so two lookups with the same misspelling compare equal.
  return "";
}

inline std::string hwMonitoredPriPath(unsigned key) {
  return "hwMonitoredPri[" + std::to_string(key) + "]";
}
// The dot keeps ports' keys apart from the root's attributes, whose names contain none.
inline std::string portPath(Qoz::Name const& port, std::string const& attr) {
  return port.str() + "." + attr;
}

// The root's name is not in the map, so two configurations that differ only in name flatten alike,
// while their dumps differ. With three monitored priorities and two ports the map has 8 + 3 + 2 *
// 6 = 23 entries.
inline std::map<std::string, std::string> flatten(Pfc::Config const& c) {
  std::map<std::string, std::string> m;
  for (auto const& [n, v] : attrs(c)) m[n] = v;
  for (auto it = c.hwMonitoredPriIterConst(); it; ++it)
    m[hwMonitoredPriPath(it->key())] = text(Qoz::valueToStrep(it->value()));
  for (auto it = c.portConfigIterConst(); it; ++it) {
    for (auto const& [n, v] : attrs(*it.ptr())) m[portPath(it->name(), n)] = v;
  }
  return m;
}

inline std::map<std::string, std::string> flatten(Pfc::Status const& st) {
  std::map<std::string, std::string> m;
  for (auto const& [n, v] : attrs(st)) m[n] = v;
  for (auto it = st.portStatusIterConst(); it; ++it) {
    for (auto const& [n, v] : attrs(*it.ptr())) m[portStatusPath(it->name()) + "." + n] = v;
  }
  for (auto it = st.portWatchdogStatusIterConst(); it; ++it) {
    Qoz::Name const port = it->name();
    // The map sorts its keys and so loses the order of the queues; this text preserves it, as in
    // "queues uc2 mc2". A port without queues still gets the bare "queues", which tells it from a
    // port that is absent.
    std::string order = "queues";
    for (auto q = it->watchdogQueueStatusIterConst(); q; ++q) {
      order += " " + queueText(q->txQueue());
      for (auto const& [n, v] : attrs(*q.ptr())) m[queuePath(port, q->txQueue()) + "." + n] = v;
    }
    m[portWatchdogPath(port)] = order;
    // An entry whose value is false gets a path too, so it differs from a queue with no entry at
    // all.
    for (auto f = it->forcedRecoveryScheduledQueuesIterConst(); f; ++f)
      m[forcedPath(port, f->key())] = text(Qoz::valueToStrep(f->value()));
  }
  return m;
}

// Exactly one line with its newline, which lets dump(Config) sort the ports as whole strings.
inline std::string dump(Pfc::PortConfig const& p) {
  std::string s = "PortConfig " + p.name().str() + ":";
  for (auto const& [n, v] : attrs(p)) s += " " + n + "=" + v;
  return s + "\n";
}

inline std::string dump(Pfc::Config const& c) {
  std::string s = "Config " + c.name().str() + "\n";
  for (auto const& [n, v] : attrs(c)) s += " " + n + "=" + v + "\n";
  // Sorted as numbers before they become text, since as text a key of 10 would come before 2.
  std::vector<std::pair<unsigned, bool>> pri;
  for (auto it = c.hwMonitoredPriIterConst(); it; ++it) pri.emplace_back(it->key(), it->value());
  std::sort(pri.begin(), pri.end());
  for (auto const& [k, v] : pri)
    s += " " + hwMonitoredPriPath(k) + "=" + text(Qoz::valueToStrep(v)) + "\n";
  std::vector<std::string> ports;
  for (auto it = c.portConfigIterConst(); it; ++it) ports.push_back(dump(*it.ptr()));
  // This compares whole lines, so the order is that of characters, not of port numbers: "Port10:"
  // comes before "Port1:" because '0' sorts before ':'. It only has to be the same for equal
  // trees, however their collections iterate.
  std::sort(ports.begin(), ports.end());
  for (std::string const& p : ports) s += " " + p;
  return s;
}

// Written out without attrs(), so an attribute added there must be added here as well.
inline std::string dump(Pfc::WatchdogQueueStatus const& q) {
  return "  queue " + text(Pfc::valueToStrep(q.txQueue())) +
         ": currentState=" + text(Pfc::stringValue(q.currentState())) +
         " stuckInfo=" + text(Pfc::valueToStrep(q.stuckInfo())) +
         " recoveryInfo=" + text(Pfc::valueToStrep(q.recoveryInfo())) + "\n";
}

inline std::string dump(Pfc::PortWatchdogStatus const& p) {
  std::string s = "PortWatchdogStatus " + p.name().str() + "\n";
  // The ordered collection walks in key order already.
  for (auto it = p.watchdogQueueStatusIterConst(); it; ++it) s += dump(*it.ptr());
  // Unlike the queues above, these are sorted, so the order in which the collection yields them
  // cannot make equal trees differ.
  std::vector<std::string> forced;
  for (auto it = p.forcedRecoveryScheduledQueuesIterConst(); it; ++it) {
    forced.push_back("  forced " + text(Pfc::valueToStrep(it->key())) + "=" +
                     text(Qoz::valueToStrep(it->value())) + "\n");
  }
  std::sort(forced.begin(), forced.end());
  for (std::string const& f : forced) s += f;
  return s;
}

inline std::string dump(Pfc::Status const& st) {
  std::string s = "Status " + st.name().str() + "\n";
  s += " prioritiesSupported=" + std::to_string(st.prioritiesSupported()) + "\n";
  s += " pfcClassFramesCounterSupported=" +
       text(Qoz::valueToStrep(st.pfcClassFramesCounterSupported())) + "\n";
  s += " dscpBasedPfcSupported=" + text(Qoz::valueToStrep(st.dscpBasedPfcSupported())) + "\n";
  s += " watchdogSupported=" + text(Qoz::valueToStrep(st.watchdogSupported())) + "\n";
  s += " watchdogMaxNonDisruptivePrioritiesSupported=" +
       std::to_string(st.watchdogMaxNonDisruptivePrioritiesSupported()) + "\n";
  s += " hardwareMonitorSupported=" + text(Qoz::valueToStrep(st.hardwareMonitorSupported())) + "\n";
  // The cast matches the one in attrs(), so both write the timeout in the same form.
  s += " maxTimeout=" + text(Qoz::valueToStrep(static_cast<double>(st.maxTimeout()))) + "\n";
  s += " watchdogDropSupported=" + text(Qoz::valueToStrep(st.watchdogDropSupported())) + "\n";
  // Holds one-line port statuses and many-line watchdog blocks together. Each block is a single
  // string, so sorting cannot part queue lines from their heading, and "PortStatus" sorts before
  // "PortWatchdogStatus", which puts all the port statuses first.
  std::vector<std::string> ports;
  for (auto it = st.portStatusIterConst(); it; ++it) {
    ports.push_back("PortStatus " + it->name().str() +
                    ": active=" + text(Qoz::valueToStrep(it->active())) +
                    " note=" + text(Pfc::valueToStrep(it->note())) + "\n");
  }
  for (auto it = st.portWatchdogStatusIterConst(); it; ++it) ports.push_back(dump(*it.ptr()));
  std::sort(ports.begin(), ports.end());
  // The space indents only the first line of a block; the queue and forced lines bring their own
  // two.
  for (std::string const& p : ports) s += " " + p;
  return s;
}

}  // namespace pfctest
