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
#include "tests/local_pair.h"
#include "tests/records_in.h"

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
using dcbstate::testing::recordsIn;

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
  void pump() { dcbstate::testing::pumpUntilQuiet(*a_, *b_); }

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

// Each change is one record: the whole record for a set, the key alone for a removal, the
// child's name and adapter id for the child, an empty body for its removal.
TEST_F(Replica, EachChangeIsOneRecord) {
  OutPtr const out = a_->out();
  out->clear();
  p_->applicationPriorityEntryIs({Key(Dcbx::ether, 0x8906), 5});
  p_->applicationPriorityEntryDel(Key(Dcbx::ether, 0x8906));
  p_->portEnabledIs("Ethernet0", Dcbx::modeCee);
  p_->portDcbxEnabledDel("Ethernet0");
  p_->ceeETSConfigInfoDel();
  std::vector<std::string> const records = recordsIn(out);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0], "272 1 0 | 00000001890600000005");
  EXPECT_EQ(records[1], "-272 1 0 | 000000018906");
  EXPECT_EQ(records[2].substr(0, 9), "274 1 0 |");
  EXPECT_EQ(records[2].substr(records[2].size() - 8), "00000002");
  EXPECT_EQ(records[3].substr(0, 10), "-275 1 0 |");
  EXPECT_EQ(records[4], "-273 0 0 | ");
}

// A replaced child: the replica gets the new one, and the old child's adapter leaves the
// connection on both sides.
TEST_F(Replica, AReplacedChildsAdapterLeavesTheConnection) {
  Ptr<CeeETSConfigInfo> const old = p_->ceeETSConfigInfo();
  Ptr<Qoz::Entity::QozNboAttrLogSa> const oldSa = old->qozNboAttrLogSa(a_->out());
  ASSERT_TRUE(oldSa);
  Qoz::EntityId const oldId = oldSa->entityId();
  ASSERT_TRUE(a_->demuxer()->adapter(oldId));
  Ptr<CeeETSConfigInfo> const replicaOld = r_->ceeETSConfigInfo();
  p_->ceeETSConfigInfoIs("etsNext")->enableIs(true);
  pump();
  EXPECT_FALSE(a_->demuxer()->adapter(oldId)) << "nothing of the old adapter is left";
  ASSERT_TRUE(r_->ceeETSConfigInfo());
  EXPECT_EQ(r_->ceeETSConfigInfo()->name().str(), "etsNext");
  EXPECT_TRUE(r_->ceeETSConfigInfo()->enable());
  EXPECT_FALSE(replicaOld->parent());
  // The old child changes nothing on the replica any more.
  old->enableIs(false);
  pump();
  EXPECT_TRUE(r_->ceeETSConfigInfo()->enable());
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

// A transaction on the single child marks its adapter stale at the begin and removes
// nothing at the end; other collections are swept.
TEST_F(Replica, TheChildIsMarkedStaleAtTheBeginAndLeftAtTheEnd) {
  Ptr<Qoz::Entity::QozNboAttrLogSa> rsa = r_->qozNboAttrLogSa(b_->out());
  ASSERT_TRUE(rsa);
  Ptr<CeeETSConfigInfo> const child = r_->ceeETSConfigInfo();
  Ptr<Qoz::Entity::QozNboAttrLogSa> csa = child->qozNboAttrLogSa(b_->out());
  ASSERT_TRUE(csa);
  rsa->handleAttrTransaction(273, StreamAdapter::transactionBegin, 0);
  EXPECT_TRUE(csa->flags() & StreamAdapter::staleMark);
  rsa->handleAttrTransaction(273, StreamAdapter::transactionEnd, 0);
  EXPECT_EQ(r_->ceeETSConfigInfo(), child);
  EXPECT_TRUE(csa->flags() & StreamAdapter::staleMark);
  rsa->handleAttrTransaction(272, StreamAdapter::transactionBegin, 0);
  rsa->handleAttrTransaction(272, StreamAdapter::transactionEnd, 0);
  EXPECT_EQ(r_->applicationPriorityEntryMembers(), 0u) << "none announced: all swept";
  b_->out()->clear();
  // Announced again: kept, the same child, no longer stale.
  p_->ceeETSConfigInfoIs("ets");
  Ptr<Qoz::Entity::QozNboAttrLogSa> psa = p_->qozNboAttrLogSa(a_->out());
  psa->qozInstantiateSerialize();
  pump();
  EXPECT_EQ(r_->ceeETSConfigInfo(), child);
  EXPECT_FALSE(csa->flags() & StreamAdapter::staleMark);
}

// A mode number without a name is stored as sent and counted.
TEST_F(Replica, AnUnnamedModeIsKeptAndCounted) {
  Ptr<Qoz::Entity::QozNboAttrLogSa> rsa = r_->qozNboAttrLogSa(b_->out());
  uint32_t const before = b_->demuxer()->unknownEnums();
  OutPtr o(new NboAttrLog::Out);
  Qoz::RecordWriter record(o, {rsa->entityId(), 274, 1, 0, 0, 0});
  o << Qoz::String8("Ethernet9") << 7u;
  record.end();
  b_->in()->bytesAppend(o->data(), o->size());
  b_->receive();
  EXPECT_EQ(static_cast<int>(r_->portEnabled("Ethernet9")), 7);
  EXPECT_EQ(b_->demuxer()->unknownEnums() - before, 1u);
}

}  // namespace
