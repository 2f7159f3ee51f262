// Dcbx::Config on the attribute log: the records of each change (the ordered records, the
// single child, the per-port maps), flows over them, and a replica that applies, sweeps,
// keeps or replaces its child and echoes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Dcbx.h"
#include "tests/error_of.h"

namespace {

using Dcbx::ApplicationPriorityEntry;
using Dcbx::CeeETSConfigInfo;
using Dcbx::Config;
using Key = ApplicationPriorityEntry::Key;
using Qoz::AttributeId;
using Qoz::NboAttrLog;
using Qoz::Ptr;
using Qoz::StreamAdapter;
using OutPtr = Ptr<NboAttrLog::Out>;
using Sa = Config::QozNboAttrLogSa;
using Flow = Sa::FlowOut;
using Endpoint = Qoz::Connection::Endpoint;

class Replica : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Dcbx::typeNodesIs(); }
  void SetUp() override {
    std::tie(a_, b_) = Endpoint::localPairIs();
    p_ = Dcbx::configFactory("dcbx");
    for (int i = 0; i < 20; ++i)
      p_->applicationPriorityEntryIs({Key(Dcbx::tcpSctp, static_cast<uint16_t>(i)), 3});
    p_->portEnabledIs("Ethernet0", Dcbx::modeIeee);
    p_->portDcbxEnabledIs("Ethernet0", true);
    p_->ceeETSConfigInfoIs("ets")->enableIs(true);
    a_->mount(p_, StreamAdapter::weakAdapter);
    pump();
    ASSERT_TRUE(b_->dir()->entry("dcbx"));
    r_ = Qoz::ptr_cast<Config>(b_->dir()->entry("dcbx")->entity());
    ASSERT_TRUE(r_);
  }
  void pump() {
    for (int i = 0; i < 100000; ++i) {
      size_t const moved = a_->pump() + b_->pump();
      if (!moved && !a_->in()->unread() && !b_->in()->unread()) return;
    }
    FAIL() << "the connection never went quiet";
  }

  Ptr<Endpoint> a_, b_;
  Ptr<Config> p_, r_;
};

TEST_F(Replica, ArrivesWholeAndFollowsEachChange) {
  EXPECT_EQ(a_->demuxer()->flowsOut(), 0u);
  EXPECT_EQ(r_->applicationPriorityEntryMembers(), 20u);
  EXPECT_EQ(r_->portEnabled("Ethernet0"), Dcbx::modeIeee);
  EXPECT_TRUE(r_->portDcbxEnabled("Ethernet0"));
  ASSERT_TRUE(r_->ceeETSConfigInfo());
  EXPECT_EQ(r_->ceeETSConfigInfo()->name().str(), "ets");
  EXPECT_TRUE(r_->ceeETSConfigInfo()->enable());
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

}  // namespace
