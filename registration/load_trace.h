// Reading what the recording reactor of a load driver wrote down while the library loaded.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Dcbx.h"
#include "Pfc.h"
#include "qoz/connection.h"
#include "qoz/exception.h"
#include "registration/recording_reactor.h"

namespace dcbstate::testing {

using Trace = std::vector<std::string>;

// The library's namespaces in the order their initialisers run.
inline std::vector<std::string> const& loadedNameSpaces() {
  static std::vector<std::string> const names = {"Dcbx", "Pfc"};
  return names;
}

// The part of the load's calls that belongs to `ns`: after the part of the namespace
// loaded before it, up to its own last entry in the type tree (the last namespace's part
// runs to the end).
inline Trace loadTrace(std::string const& ns) {
  Trace const& calls = RecordingReactor::current().calls;
  std::size_t from = 0;
  for (std::string const& n : loadedNameSpaces()) {
    std::size_t to = calls.size();
    if (n != loadedNameSpaces().back()) {
      std::string const entry = "typeNode " + n + "::";
      to = from;
      for (std::size_t i = from; i < calls.size(); ++i) {
        if (calls[i].rfind(entry, 0) == 0) to = i + 1;
      }
    }
    if (n == ns) return Trace(calls.begin() + from, calls.begin() + to);
    from = to;
  }
  return {};
}

inline std::size_t countOf(Trace const& t, std::string const& prefix) {
  return std::count_if(t.begin(), t.end(),
                       [&](std::string const& c) { return c.rfind(prefix, 0) == 0; });
}

// The qualified names a trace enters in the type tree, in order.
inline std::vector<std::string> typeNodes(Trace const& t) {
  std::vector<std::string> names;
  for (std::string const& c : t) {
    if (c.rfind("typeNode ", 0) == 0) names.push_back(c.substr(9));
  }
  return names;
}

// Compares `trace` with the golden file `name` (registration/golden/); with
// DCBSTATE_UPDATE_GOLDEN set, rewrites the file instead (scripts/update_golden.sh).
inline void expectGolden(std::string const& name, Trace const& trace) {
  std::string const path = std::string(DCBSTATE_GOLDEN_DIR) + "/" + name;
  if (std::getenv("DCBSTATE_UPDATE_GOLDEN")) {
    std::ofstream out(path);
    for (std::string const& line : trace) out << line << "\n";
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << "no golden trace " << path << "; run scripts/update_golden.sh";
  Trace golden;
  for (std::string line; std::getline(in, line);) golden.push_back(line);
  std::size_t i = 0;
  while (i < trace.size() && i < golden.size() && trace[i] == golden[i]) ++i;
  EXPECT_TRUE(i == trace.size() && i == golden.size())
      << name << " differs at line " << i + 1 << ": golden \""
      << (i < golden.size() ? golden[i] : "<end>") << "\", traced \""
      << (i < trace.size() ? trace[i] : "<end>")
      << "\"; if the change is meant, run scripts/update_golden.sh and review the diff";
}

// The refusal of a change to a Pfc::Config watched by a read-only adapter: the message
// names the attribute through the descriptor kept at load.
inline std::string readOnlyRefusal() {
  auto [a, b] = Qoz::Connection::Endpoint::localPairIs();
  Qoz::Ptr<Pfc::Config> c = Pfc::configFactory("ro");
  Qoz::Ptr<Qoz::Entity::QozNboAttrLogSa> sa = c->qozNboAttrLogSaIs(0, 1, a->out(), nullptr);
  sa->qozOnInit();
  auto* typed = static_cast<Pfc::Config::QozNboAttrLogSa*>(sa.ptr());
  typed->flagsIs(typed->flags() | Qoz::StreamAdapter::readOnlyAdapter);
  std::string refusal;
  try {
    typed->onWatchdogTimeout();
  } catch (Qoz::InternalException const& e) {
    refusal = e.what();
  }
  typed->flagsIs(typed->flags() & ~Qoz::StreamAdapter::readOnlyAdapter);
  return refusal;
}

}  // namespace dcbstate::testing
