// Dcbx::Status on the attribute log: the child records of each change, full passes over
// the per-port collection (whole, stopped by the output, blocked by an entity id that is
// not to be had), the deferred change, the remount, and a replica that applies, echoes,
// sweeps after a resync and unwraps envelopes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Dcbx.h"
#include "tests/local_pair.h"
#include "tests/records_in.h"

namespace {

using Dcbx::PeerPortStatus;
using Dcbx::Status;
using Qoz::AttributeId;
using Qoz::EntityId;
using Qoz::NboAttrLog;
using Qoz::Ptr;
using Qoz::StreamAdapter;
using OutPtr = Ptr<NboAttrLog::Out>;
using Sa = Status::QozNboAttrLogSa;
using Flow = Sa::FlowOut;
using Endpoint = Qoz::Connection::Endpoint;
using Log = std::vector<std::string>;
using dcbstate::testing::hex;
using dcbstate::testing::pumpUntilQuiet;
using dcbstate::testing::recordOf;
using dcbstate::testing::recordsIn;

std::string hexOf(Qoz::String8 const& s) {
  OutPtr o(new NboAttrLog::Out);
  o << s;
  return hex(std::vector<uint8_t>(o->data(), o->data() + o->size()));
}
std::string hexOf(EntityId id) {
  OutPtr o(new NboAttrLog::Out);
  o << id;
  return hex(std::vector<uint8_t>(o->data(), o->data() + o->size()));
}

// The attribute ids and markers only, with the child's name for a child record.
Log tagsOf(Log const& records) {
  Log tags;
  for (std::string const& r : records) tags.push_back(r.substr(0, r.find(' ')));
  return tags;
}

class StatusEvents : public Status::Notifiee {
 public:
  using Status::Notifiee::onPeerPortStatus;
  void onPeerPortStatus(Qoz::Name n) override { seen.push_back(n.str()); }
  Log seen;
};

class StatusLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::tie(a_, b_) = Endpoint::localPairIs();
    out_ = a_->out();
    s_ = Dcbx::statusFactory("peers");
  }
  Ptr<Sa> attach(StreamAdapter::BitSet bits = 0) {
    Ptr<Qoz::Entity::QozNboAttrLogSa> sa = s_->qozNboAttrLogSaIs(bits, 1, out_, nullptr);
    sa->qozOnInit();
    recordsIn(out_);
    return static_cast<Sa*>(sa.ptr());
  }
  // Three ports, and their names in bucket order.
  Log withPorts() {
    for (char const* n : {"Ethernet1", "Ethernet2", "Ethernet3"}) s_->peerPortStatusIs(n);
    Log order;
    for (auto it = s_->peerPortStatusIterConst(); it; ++it) order.push_back(it->name().str());
    return order;
  }
  EntityId childId(char const* name) {
    return s_->peerPortStatus(name)->qozNboAttrLogSa(out_)->entityId();
  }
  void pump() { pumpUntilQuiet(*a_, *b_); }

  Ptr<Endpoint> a_, b_;
  OutPtr out_;
  Ptr<Status> s_;
};

// Added with room: one child-added record (the name, then the child adapter's id) under
// childRefCode; removed: the negated id and the name.
TEST_F(StatusLog, EachChangeIsOneChildRecord) {
  Ptr<Sa> sa = attach();
  sa->flagsIs(sa->flags() | StreamAdapter::flowOnDemand);
  s_->peerPortStatusIs("Ethernet1");
  NboAttrLog::In in(out_->data(), out_->size());
  NboAttrLog::MsgHeader h;
  ASSERT_TRUE(in.nextRecord(h));
  EXPECT_EQ(h.entityId, sa->entityId());
  EXPECT_EQ(h.childRef, Qoz::childRefCode);
  Log records = recordsIn(out_);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0],
            "258 1 0 | " + hexOf(Qoz::String8("Ethernet1")) + hexOf(childId("Ethernet1")));
  s_->peerPortStatusDel("Ethernet1");
  EXPECT_EQ(recordsIn(out_), Log{"-258 1 0 | " + hexOf(Qoz::String8("Ethernet1"))});
  EXPECT_FALSE(sa->flowOut());
}

// With alwaysDefer nothing is written: the name waits on a flow that owes no full pass,
// whose turn sends the child without a begin marker.
TEST_F(StatusLog, ADeferredChildGoesOutOnTheFlowWithoutMarkers) {
  Ptr<Sa> sa = attach();
  sa->flagsIs(sa->flags() | StreamAdapter::flowOnDemand | StreamAdapter::alwaysDefer);
  s_->peerPortStatusIs("Ethernet1");
  EXPECT_TRUE(recordsIn(out_).empty());
  Ptr<Flow> flow = sa->flowOut();
  ASSERT_TRUE(flow);
  EXPECT_TRUE(flow->qozDirtyBitSet0().test(0x2)) << "started past 258: synced";
  EXPECT_TRUE(flow->qozIsPeerPortStatusDirty(Qoz::Name("Ethernet1")));
  EXPECT_TRUE(flow->hasDirtyAttributes());
  EXPECT_EQ(sa->handleAttrFlowOut(258), 0);
  EXPECT_EQ(tagsOf(recordsIn(out_)), Log{"258"});
  EXPECT_FALSE(flow->qozIsPeerPortStatusDirty(Qoz::Name("Ethernet1")));
}

// A flow started at 258 over three ports: a whole pass, one stopped by the output after the
// second port (resumed at the third, without a second begin), and one blocked at the second
// port (resumed there: the second port is sent again).
TEST_F(StatusLog, APassOverThreePortsStopsAndResumes) {
  struct Case {
    char const* name;
    bool stopAfterSecond;  // the output has room for the begin marker and two ports
    bool blockSecond;      // no entity id is to be had for the second port's adapter
    AttributeId first;     // the first turn's answer
    Log firstSent;         // ports by their index in bucket order, markers as they are
    int bookmark;          // the bookmarked port's index, -1 for none
    Log secondSent;
  } const cases[] = {
      {"whole", false, false, 0, {"B258", "0", "1", "2", "E258"}, -1, {}},
      {"stopped after the second", true, false, 258, {"B258", "0", "1"}, 2, {"2", "E258"}},
      {"blocked at the second", false, true, 258, {"B258", "0"}, 1, {"1", "2", "E258"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Log const order = withPorts();
    Ptr<Sa> sa = attach();
    auto sent = [&] {
      Log tags;
      for (std::string const& r : recordsIn(out_)) {
        std::string tag = r.substr(0, r.find(' '));
        for (size_t i = 0; tag == "258" && i < order.size(); ++i) {
          if (r.find(hexOf(Qoz::String8(order[i]))) != std::string::npos) tag = std::to_string(i);
        }
        tags.push_back(tag);
      }
      return tags;
    };
    sa->flowOutMake(258);
    Ptr<Flow> flow = sa->flowOut();
    EXPECT_FALSE(flow->qozDirtyBitSet0().test(0x2)) << "a full pass is owed";
    if (c.stopAfterSecond) {
      size_t const marker =
          recordOf({sa->entityId(), Qoz::transactionMarkerAttrId, 0, 5, 0, 0}, [](OutPtr const& o) {
            o << 258 << static_cast<unsigned char>(0);
          })->size();
      size_t const port =
          recordOf({sa->entityId(), 258, 1, 0, Qoz::childRefCode, 0}, [&](OutPtr const& o) {
            o << Qoz::String8(order[0]) << EntityId{};
          })->size();
      out_->capacityIs(marker + 2 * port);
    }
    uint32_t const ids = static_cast<uint32_t>(a_->demuxer()->adapters());
    if (c.blockSecond) a_->demuxer()->idLimitIs(ids + 1);

    EXPECT_EQ(sa->handleAttrFlowOut(258), c.first);
    EXPECT_EQ(sent(), c.firstSent);
    EXPECT_EQ(flow->hasBookmark(), c.bookmark >= 0);
    if (c.bookmark >= 0) {
      EXPECT_EQ(*static_cast<Qoz::Name const*>(flow->bookmark()), Qoz::Name(order[c.bookmark]));
    }
    EXPECT_EQ(flow->blocked(), c.blockSecond);
    EXPECT_EQ(flow->qozDirtyBitSet0().test(0x2), c.first == 0);
    if (c.first == 0) continue;

    out_->capacityIs(NboAttrLog::Out::unbounded);
    a_->demuxer()->idLimitIs(1000);
    EXPECT_EQ(sa->handleAttrFlowOut(258), 0);
    EXPECT_EQ(sent(), c.secondSent);
    EXPECT_FALSE(flow->hasBookmark());
    EXPECT_TRUE(flow->qozDirtyBitSet0().test(0x2));
    EXPECT_FALSE(flow->hasDirtyAttributes());
  }
}

// A child adapter that suppresses its announcement is refreshed without a record; a remount
// lets every child adapter go from the connection.
TEST_F(StatusLog, SuppressedAnnouncementsAndTheRemount) {
  Log const order = withPorts();
  Ptr<Sa> sa = attach();
  sa->qozInstantiateSerialize();
  recordsIn(out_);
  // The flag reaches the child adapter with the bits it takes from its parent.
  sa->flagsIs(sa->flags() | StreamAdapter::childAnnounceSuppressed);
  s_->peerPortStatusNotify(order[0]);
  EXPECT_TRUE(recordsIn(out_).empty());
  sa->flagsIs(sa->flags() & ~StreamAdapter::childAnnounceSuppressed);

  std::vector<EntityId> ids;
  for (std::string const& n : order) ids.push_back(childId(n.c_str()));
  sa->doRemountSelf(nullptr);
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_FALSE(a_->demuxer()->adapter(ids[i])) << order[i];
    EXPECT_FALSE(s_->peerPortStatus(Qoz::Name(order[i]))->qozNboAttrLogSa(out_)) << order[i];
  }
}

// The cases the pattern leaves open: a turn and a member change on an adapter without a
// flow, and the descriptor's child adapter for a child with no parent, or whose parent has
// no adapter on the output. None dereferences what is not there.
TEST_F(StatusLog, NoFlowNoParentNoAdapter) {
  Ptr<Sa> sa = attach();
  EXPECT_FALSE(sa->flowOut());
  EXPECT_EQ(sa->handleAttrFlowOut(258), 0);
  EXPECT_EQ(sa->handleAttrFlowOut(0), 0);
  EXPECT_TRUE(recordsIn(out_).empty());
  out_->capacityIs(0);  // no room: the change is left to a flow made for it
  s_->peerPortStatusIs("Ethernet1");
  out_->capacityIs(NboAttrLog::Out::unbounded);
  ASSERT_TRUE(sa->flowOut());
  EXPECT_TRUE(sa->flowOut()->qozIsPeerPortStatusDirty(Qoz::Name("Ethernet1")));

  Qoz::QozType const* type = Status::_fwkType();
  Ptr<Qoz::QozAttr const> attr(type->attr(Qoz::Name("peerPortStatus")));
  Ptr<PeerPortStatus> orphan = s_->peerPortStatusIs("Ethernet2").ptr();
  recordsIn(out_);
  EXPECT_TRUE(type->childAttrLogIs(attr, orphan, out_)) << "announced by its parent's adapter";
  EXPECT_EQ(tagsOf(recordsIn(out_)), Log{"258"});
  s_->peerPortStatusDel("Ethernet2");
  recordsIn(out_);
  EXPECT_FALSE(type->childAttrLogIs(attr, orphan, out_)) << "no parent";
  Ptr<Status> other = Dcbx::statusFactory("other");
  EXPECT_FALSE(type->childAttrLogIs(attr, other->peerPortStatusIs("Ethernet3").ptr(), out_))
      << "a parent without an adapter on the output";
  EXPECT_TRUE(recordsIn(out_).empty());
}

// ---- the replica

class StatusReplica : public StatusLog {
 protected:
  void SetUp() override {
    StatusLog::SetUp();
    for (char const* n : {"Ethernet1", "Ethernet2", "Ethernet3"}) {
      Ptr<PeerPortStatus> p = s_->peerPortStatusIs(n).ptr();
      p->priorityFlowControlConfigTlvReceivedIs(4);
      p->applicationPriorityConfigInfoIs("app");
    }
    a_->mount(s_, StreamAdapter::weakAdapter);
    pump();
    ASSERT_TRUE(b_->dir()->entry("peers"));
    r_ = Qoz::ptr_cast<Status>(b_->dir()->entry("peers")->entity());
    ASSERT_TRUE(r_);
    rsa_ = r_->qozNboAttrLogSa(b_->out());
    ASSERT_TRUE(rsa_);
    events_ = new StatusEvents;
    events_->isRegisteredNotifieeIs(true);
    events_->notifierIs(r_);
    b_->out()->clear();
  }
  Ptr<Qoz::Entity::QozNboAttrLogSa> childSa(char const* n) {
    return r_->peerPortStatus(n)->qozNboAttrLogSa(b_->out());
  }
  void inject(NboAttrLog::MsgHeader const& h, std::function<void(OutPtr const&)> const& body) {
    OutPtr const o = recordOf(h, body);
    b_->in()->bytesAppend(o->data(), o->size());
    b_->receive();
  }
  void announce(char const* name, EntityId id) {
    inject({rsa_->entityId(), 258, 1, 0, Qoz::childRefCode, 0},
           [&](OutPtr const& o) { o << Qoz::String8(name) << id; });
  }
  void removal(char const* name) {
    inject({rsa_->entityId(), -258, 1, 0, 0, 0}, [&](OutPtr const& o) { o << Qoz::String8(name); });
  }
  void marker(StreamAdapter::AttrTransactionType type) {
    inject({rsa_->entityId(), Qoz::transactionMarkerAttrId, 0, 5, 0, 0},
           [&](OutPtr const& o) { o << 258 << static_cast<unsigned char>(type); });
  }
  void syncMode(uint32_t mode) {
    inject({rsa_->entityId(), Qoz::syncModeAttrId, 0, 4, 0, 0},
           [&](OutPtr const& o) { o << mode; });
  }

  Ptr<Status> r_;
  Ptr<Qoz::Entity::QozNboAttrLogSa> rsa_;
  Ptr<StatusEvents> events_;
};

TEST_F(StatusReplica, ArrivesWholeAndFollowsEachChange) {
  EXPECT_EQ(r_->peerPortStatusMembers(), 3u);
  ASSERT_TRUE(r_->peerPortStatus("Ethernet2"));
  EXPECT_EQ(r_->peerPortStatus("Ethernet2")->priorityFlowControlConfigTlvReceived(), 4u);
  ASSERT_TRUE(r_->peerPortStatus("Ethernet2")->applicationPriorityConfigInfo());
  EXPECT_EQ(childSa("Ethernet2")->entityId(),
            s_->peerPortStatus("Ethernet2")->qozNboAttrLogSa(a_->out())->entityId());
  s_->peerPortStatusIs("Ethernet4");
  s_->peerPortStatusDel("Ethernet1");
  pump();
  EXPECT_EQ(events_->seen, (Log{"Ethernet4", "Ethernet1"}));
  EXPECT_TRUE(r_->peerPortStatus("Ethernet4"));
  EXPECT_FALSE(r_->peerPortStatus("Ethernet1"));
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

// Records applied: a new port is made and told once, bound to the id it arrives with; a
// present one is told nothing and loses its stale mark; an absent port's removal changes
// nothing. Nothing is sent back.
TEST_F(StatusReplica, ChildRecordsApplied) {
  EntityId const fresh{0x4001, 1};
  announce("Ethernet9", fresh);
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
  EXPECT_EQ(events_->seen, Log{"Ethernet9"});
  ASSERT_TRUE(r_->peerPortStatus("Ethernet9"));
  EXPECT_EQ(childSa("Ethernet9")->entityId(), fresh);
  EXPECT_EQ(b_->demuxer()->adapter(fresh).ptr(), childSa("Ethernet9").ptr());

  events_->seen.clear();
  Ptr<Qoz::Entity::QozNboAttrLogSa> two = childSa("Ethernet2");
  two->flagsIs(two->flags() | StreamAdapter::staleMark);
  announce("Ethernet2", two->entityId());
  EXPECT_TRUE(events_->seen.empty());
  EXPECT_FALSE(childSa("Ethernet2")->flags() & StreamAdapter::staleMark);

  removal("Ethernet7");
  EXPECT_TRUE(events_->seen.empty());
  EXPECT_EQ(r_->peerPortStatusMembers(), 4u);
  removal("Ethernet9");
  EXPECT_EQ(events_->seen, Log{"Ethernet9"});
  EXPECT_TRUE(recordsIn(b_->out()).empty());
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

// Echo mode: a record handed in with its input is read and passed over, and this side
// answers with its own state of that port.
TEST_F(StatusReplica, EchoAnswersWithThisSidesOwnState) {
  for (char const* n : {"Ethernet1", "Ethernet7"}) {
    SCOPED_TRACE(n);
    OutPtr o(new NboAttrLog::Out);
    o << Qoz::String8(n) << EntityId{0x4001, 1};
    Ptr<NboAttrLog::In> in(new NboAttrLog::In(o->data(), o->size()));
    rsa_->handleAttrDeserialization(258, {}, 0, in);
    Log const sent = tagsOf(recordsIn(b_->out()));
    EXPECT_EQ(sent, Log{r_->peerPortStatus(n) ? "258" : "-258"});
    EXPECT_EQ(r_->peerPortStatusMembers(), 3u);
  }
  EXPECT_TRUE(events_->seen.empty());
}

// A resync removes the ports it did not announce again; an abort removes nothing; envelopes
// around the child records are unwrapped, and one that wraps no child record is the
// framework's.
TEST_F(StatusReplica, ResyncSweepsAndEnvelopes) {
  struct Case {
    char const* name;
    std::function<void()> steps;
    Log told;
  } const cases[] = {
      {"resync announcing one port",
       [&] {
         syncMode(StreamAdapter::syncModeResyncing);
         announce("Ethernet2", childSa("Ethernet2")->entityId());
         syncMode(StreamAdapter::syncModeSynced);
       },
       {"Ethernet1", "Ethernet3"}},
      {"a pass announcing one port",
       [&] {
         marker(StreamAdapter::transactionBegin);
         announce("Ethernet2", childSa("Ethernet2")->entityId());
         marker(StreamAdapter::transactionEnd);
       },
       {"Ethernet1", "Ethernet3"}},
      {"an aborted pass",
       [&] {
         marker(StreamAdapter::transactionBegin);
         marker(StreamAdapter::transactionAbort);
       },
       {}},
      {"an enveloped child and an enveloped removal",
       [&] {
         inject({rsa_->entityId(), Qoz::envelopeAttrId, 1, 0, 0, 0}, [](OutPtr const& o) {
           o << static_cast<uint16_t>(12) << static_cast<uint16_t>(0) << int32_t{7} << int32_t{258}
             << uint32_t{0} << Qoz::String8("Ethernet8") << EntityId{0x4003, 1};
         });
         inject({rsa_->entityId(), -Qoz::envelopeAttrId, 1, 0, 0, 0}, [](OutPtr const& o) {
           o << static_cast<uint16_t>(8) << static_cast<uint16_t>(0) << int32_t{-258}
             << Qoz::String8("Ethernet1");
         });
       },
       {"Ethernet8", "Ethernet1"}},
      {"an envelope of no child record",
       [&] {
         inject({rsa_->entityId(), Qoz::envelopeAttrId, 1, 0, 0, 0}, [](OutPtr const& o) {
           o << static_cast<uint16_t>(8) << static_cast<uint16_t>(0) << int32_t{259} << uint32_t{0};
         });
       },
       {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.steps();
    EXPECT_EQ(events_->seen, c.told);
    for (std::string const& n : c.told) {
      if (n == "Ethernet8")
        EXPECT_TRUE(r_->peerPortStatus(n)) << n;
      else
        EXPECT_FALSE(r_->peerPortStatus(n)) << n;
    }
    EXPECT_TRUE(recordsIn(b_->out()).empty());
  }
}

// An envelope whose bounds lie outside its record is refused and changes nothing.
TEST_F(StatusReplica, EnvelopesOutOfBoundsAreRefused) {
  struct Case {
    char const* name;
    AttributeId id;
    uint16_t length, skip;
  } const cases[] = {
      {"length past the fields", Qoz::envelopeAttrId, 400, 0},
      {"length inside its own words", Qoz::envelopeAttrId, 2, 0},
      {"skip past the fields", Qoz::envelopeAttrId, 12, 900},
      {"a removal's length past the fields", -Qoz::envelopeAttrId, 300, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t const refused = b_->recordsRefused();
    inject({rsa_->entityId(), c.id, 1, 0, 0, 0}, [&](OutPtr const& o) {
      o << c.length << c.skip << int32_t{c.id > 0 ? 258 : -258};
      if (c.id > 0) o << uint32_t{0};
      o << Qoz::String8("Ethernet1");
      if (c.id > 0) o << EntityId{0x4005, 1};
    });
    EXPECT_EQ(b_->recordsRefused(), refused + 1) << b_->lastRefusal();
    EXPECT_EQ(r_->peerPortStatusMembers(), 3u);
    EXPECT_TRUE(events_->seen.empty());
  }
}

}  // namespace
