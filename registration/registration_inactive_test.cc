// Pfc types touched while introspection is inactive get bare descriptors and nothing is
// registered; the first accessor called once it is active registers every type, the bare
// ones included. One scenario per process: it runs in one test.
#include <gtest/gtest.h>

#include <algorithm>

#include "pfc/config/config.h"
#include "registration/recording_reactor.h"

namespace {

using dcbstate::testing::RecordingReactor;

TEST(PfcRegistrationInactive, RegistersNothingUntilActiveThenEverything) {
  Qoz::Ptr<RecordingReactor> reactor = RecordingReactor::installed(/*active*/ false);
  uint32_t refs = reactor->references();

  Qoz::QozType const* action = Pfc::_fwkType_WatchdogAction();
  Qoz::QozType const* recovery = Pfc::WatchdogRecoveryConfig::_fwkType();
  ASSERT_NE(action, nullptr);
  ASSERT_NE(recovery, nullptr);
  EXPECT_TRUE(reactor->calls.empty());
  EXPECT_TRUE(action->attributeQ().empty());
  EXPECT_FALSE(action->isEnumType());
  EXPECT_TRUE(recovery->constructorArgNames().empty());
  EXPECT_EQ(reactor->references(), refs);

  reactor->activeIs(true);
  Pfc::Config::_fwkType();
  ASSERT_FALSE(reactor->calls.empty());
  EXPECT_EQ(reactor->calls.front(), "namespace Pfc");
  EXPECT_EQ(std::count_if(reactor->calls.begin(), reactor->calls.end(),
                          [](std::string const& c) { return c.rfind("type ", 0) == 0; }),
            15);
  EXPECT_EQ(reactor->references(), refs);
  // The descriptors made bare are the ones registered.
  EXPECT_EQ(Pfc::_fwkType_WatchdogAction(), action);
  EXPECT_EQ(action->attributeQ().size(), 4u);
  EXPECT_TRUE(action->isEnumType());
  EXPECT_EQ(recovery->attr(Qoz::Name("forcedRecovery"))->id(), 3);

  Qoz::IntrospectionReactor::globalIs(nullptr);
}

}  // namespace
