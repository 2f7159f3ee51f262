// The library loaded while introspection was inactive (load_inactive_driver.cc): each
// initialiser enters its routine once per type and once more at its end, and nothing
// registers; every descriptor is bare but in the type tree, every kept attribute
// descriptor is null, and the read-only refusal names no attribute.
#include <gtest/gtest.h>

#include "registration/load_trace.h"
#include "runtime/registration.h"

namespace {

using dcbstate::testing::countOf;
using dcbstate::testing::loadedNameSpaces;
using dcbstate::testing::loadTrace;
using dcbstate::testing::typeNodes;
using Qoz::Name;
using Qoz::QozType;

TEST(LoadedInactive, EntersTheRoutinePerTypeAndOnceMoreRegisteringNothing) {
  std::size_t all = 0;
  for (std::string const& ns : loadedNameSpaces()) {
    SCOPED_TRACE(ns);
    dcbstate::testing::Trace t = loadTrace(ns);
    // The last namespace's part holds its final call; the others' come first in the next.
    std::size_t const types = typeNodes(t).size();
    all += types;
    EXPECT_EQ(countOf(t, "namespace "), 0u);
    EXPECT_EQ(countOf(t, "type "), 0u);
    EXPECT_EQ(countOf(t, "pointer access"), 0u);
    EXPECT_EQ(t.size(), countOf(t, "global") + types);
  }
  dcbstate::testing::Trace const& calls = dcbstate::testing::RecordingReactor::current().calls;
  EXPECT_EQ(countOf(calls, "global"), all + loadedNameSpaces().size());
  EXPECT_EQ(countOf(loadTrace("Pfc"), "global"), 16u + 1);  // Dcbx's last call, then Pfc's 16
}

TEST(LoadedInactive, DescriptorsAreBareButEntered) {
  struct Case {
    char const* name;
    QozType const* type;
  } const cases[] = {
      {"Pfc::WatchdogAction", Pfc::_fwkType_WatchdogAction()},
      {"Pfc::Config", Pfc::Config::_fwkType()},
      {"Pfc::Status", Pfc::Status::_fwkType()},
      {"Dcbx::ApplicationPriorityEntry::Key", Dcbx::ApplicationPriorityEntry::Key::_fwkType()},
      {"Dcbx::Config", Dcbx::Config::_fwkType()},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QozType::typeNode(Name(c.name)), c.type);
    EXPECT_FALSE(c.type->isEnumType());
    EXPECT_FALSE(c.type->hasGenericIfSupport());
    EXPECT_EQ(c.type->size(), 0u);
    EXPECT_TRUE(c.type->constructorArgNames().empty());
  }
  EXPECT_TRUE(Pfc::_fwkType_WatchdogAction()->attributeQ().empty());
  EXPECT_FALSE(Pfc::Config::_fwkType()->attr(Name("watchdogTimeout")));
}

TEST(LoadedInactive, KeptDescriptorsAreNullAndTheRefusalNamesNone) {
  EXPECT_EQ(dcbstate::internal::cachedAttr(Pfc::Config::_fwkType(), "watchdogTimeout"), nullptr);
  EXPECT_EQ(dcbstate::internal::cachedAttr(Dcbx::Config::_fwkType(), "portEnabled"), nullptr);
  EXPECT_EQ(dcbstate::testing::readOnlyRefusal(),
            "write through a read-only adapter of ro: <unknown attribute>");
}

}  // namespace
