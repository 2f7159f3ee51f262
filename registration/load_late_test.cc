// The library loaded with introspection turning active only once the last Pfc type
// entered the type tree (load_late_driver.cc): Dcbx never registers; Pfc registers at its
// initialiser's last call, after the lookups, so its kept descriptors stay null although
// its tables hold the attributes.
#include <gtest/gtest.h>

#include <algorithm>

#include "registration/load_trace.h"
#include "runtime/registration.h"

namespace {

using dcbstate::testing::countOf;
using dcbstate::testing::loadTrace;
using Qoz::Name;

TEST(LoadedLate, PfcRegistersAtTheLastCallDcbxNever) {
  dcbstate::testing::Trace const& calls = dcbstate::testing::RecordingReactor::current().calls;
  EXPECT_EQ(countOf(calls, "namespace "), 1u);
  auto node = std::find(calls.begin(), calls.end(), "typeNode Pfc::Status");
  auto space = std::find(calls.begin(), calls.end(), "namespace Pfc");
  ASSERT_NE(node, calls.end());
  ASSERT_NE(space, calls.end());
  // The final call: its lookup of the reactor, the pre-touch's hints, the namespace.
  EXPECT_EQ(*(node + 1), "global");
  EXPECT_TRUE(
      std::all_of(node + 2, space, [](std::string const& c) { return c == "pointer access"; }));
  EXPECT_EQ(space - node - 2, 14);  // six entity types and Qoz::Entity
  EXPECT_EQ(calls.back(), "exit namespace");
  EXPECT_FALSE(Dcbx::_fwkType_DcbxMode()->isEnumType());
  // The descriptors made bare while inactive are the ones registered at the last call.
  Qoz::QozType const* action = Qoz::QozType::typeNode(Name("Pfc::WatchdogAction"));
  EXPECT_EQ(action, Pfc::_fwkType_WatchdogAction());
  EXPECT_TRUE(action->isEnumType());
  EXPECT_EQ(action->attributeQ().size(), 4u);
}

TEST(LoadedLate, KeptDescriptorsStayNullThoughTheTableHoldsThem) {
  EXPECT_TRUE(Pfc::Config::_fwkType()->attr(Name("watchdogTimeout")));
  EXPECT_EQ(dcbstate::internal::cachedAttr(Pfc::Config::_fwkType(), "watchdogTimeout"), nullptr);
  EXPECT_EQ(dcbstate::internal::cachedAttr(Pfc::PortConfig::_fwkType(), "enabled"), nullptr);
  EXPECT_EQ(dcbstate::testing::readOnlyRefusal(),
            "write through a read-only adapter of ro: <unknown attribute>");
}

}  // namespace
