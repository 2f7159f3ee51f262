// Pfc::Config and Pfc::PortConfig received from an attribute log: every kind of incoming
// record in apply and echo mode, child announcements (new, existing, enveloped, clashing),
// transactions and their sweeps, sync-mode records, refused input, and a replica that
// converges again after its connection was cut in the middle of a full transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Pfc.h"
#include "tests/listen.h"
#include "tests/local_pair.h"
#include "tests/pfc_dump.h"

namespace {

using Pfc::Config;
using Pfc::PortConfig;
using Qoz::AttributeId;
using Qoz::EntityId;
using Qoz::NboAttrLog;
using Qoz::Ptr;
using Qoz::StreamAdapter;
using Endpoint = Qoz::Connection::Endpoint;
using Header = NboAttrLog::MsgHeader;
using OutPtr = Ptr<NboAttrLog::Out>;
using Sa = Qoz::Entity::QozNboAttrLogSa;
using Body = std::function<void(OutPtr const&)>;
using SaBits = StreamAdapter::BitSet;
using dcbstate::testing::listen;

constexpr StreamAdapter::BitSet kWeak = StreamAdapter::weakAdapter;

// Writes down what a Config's reactors are told.
class ConfigEvents : public Config::Notifiee {
 public:
  std::vector<std::string> seen;
  using Config::Notifiee::onHwMonitoredPri;
  using Config::Notifiee::onPortConfig;
  void onPortConfig(Qoz::Name n) override { seen.push_back("portConfig(" + n.str() + ")"); }
  void onWatchdogTimeout() override { seen.push_back("watchdogTimeout"); }
  void onWatchdogRecoveryCfg() override { seen.push_back("watchdogRecoveryCfg"); }
  void onWatchdogAction() override { seen.push_back("watchdogAction"); }
  void onWatchdogPollingInterval() override { seen.push_back("watchdogPollingInterval"); }
  void onWatchdogOperPollingInterval() override { seen.push_back("watchdogOperPollingInterval"); }
  void onWatchdogNonDisruptivePriorities() override {
    seen.push_back("watchdogNonDisruptivePriorities");
  }
  void onHwMonitoredPri(unsigned char k) override {
    seen.push_back("hwMonitoredPri(" + std::to_string(k) + ")");
  }
  void onWatchdogUseNonTcamDrop() override { seen.push_back("watchdogUseNonTcamDrop"); }
  void onWatchdogVersion() override { seen.push_back("watchdogVersion"); }
};

class PortEvents : public PortConfig::Notifiee {
 public:
  std::vector<std::string> seen;
  void onEnabled() override { seen.push_back("enabled"); }
  void onPriorities() override { seen.push_back("priorities"); }
  void onWatchdogEnabled() override { seen.push_back("watchdogEnabled"); }
  void onWatchdogPortAction() override { seen.push_back("watchdogPortAction"); }
  void onPortTimerConfig() override { seen.push_back("portTimerConfig"); }
  void onPortWatchdogVersion() override { seen.push_back("portWatchdogVersion"); }
};

// The records waiting in `out` as attribute ids (transaction markers as "B/A/E<id>").
std::vector<std::string> idsIn(OutPtr const& out) {
  NboAttrLog::In in(out->data(), out->size());
  std::vector<std::string> ids;
  Header h;
  while (in.nextRecord(h)) {
    if (h.attrId == Qoz::transactionMarkerAttrId) {
      AttributeId id = in.nextI32();
      ids.push_back(std::string(1, "BAE"[in.nextU8()]) + std::to_string(id));
    } else {
      ids.push_back(std::to_string(h.attrId));
    }
  }
  return ids;
}

// The body of a creation record of a `type` named `name` under entity id `id`.
Body creationBody(char const* type, char const* name, EntityId id) {
  return [=](OutPtr const& o) {
    o->currentPayloadSectionIs(Qoz::sectionTypeId);
    o << Qoz::TypeId::of(type);
    o->currentPayloadSectionIs(Qoz::sectionCtorArgs);
    o << Qoz::String8(name);
    o->currentPayloadSectionIs(Qoz::sectionEntityId);
    o << id;
  };
}

class AttrLogIn : public ::testing::Test {
 protected:
  void SetUp() override {
    connect();
    p_ = Pfc::configFactory("cfg");
    p_->watchdogTimeoutIs(5.0);
    p_->watchdogActionIs(Pfc::drop);
    p_->hwMonitoredPriIs(1, true);
    p_->hwMonitoredPriIs(2, false);
    p_->hwMonitoredPriIs(3, true);
    for (char const* n : {"Et1", "Et2", "Et3"}) p_->portConfigIs(n, true);
    p_->portConfig("Et2")->prioritiesIs(8);
  }

  // A new pair of endpoints; the replica's keeps `dir` (a new one when null).
  void connect(Ptr<Qoz::Dir> dir = nullptr, size_t window = NboAttrLog::Out::unbounded) {
    std::tie(a_, b_) = Endpoint::localPairIs(window);
    if (dir) b_->dirIs(dir);
    b_->dir()->onEntryIs([this](Qoz::Dir::Entry& e) {
      states_.push_back(e.name().str() + ":" + std::to_string(e.state()));
    });
  }
  void pump() { dcbstate::testing::pumpUntilQuiet(*a_, *b_); }
  // Mounts the publisher's Config and brings the replica up to date.
  void sync() {
    psa_ = a_->mount(p_, kWeak);
    pump();
    ASSERT_TRUE(b_->dir()->entry("cfg"));
    r_ = Qoz::ptr_cast<Config>(b_->dir()->entry("cfg")->entity());
    ASSERT_TRUE(r_);
    rsa_ = r_->qozNboAttrLogSa(b_->out());
    ASSERT_TRUE(rsa_);
  }
  Ptr<Sa> childSa(char const* name) { return r_->portConfig(name)->qozNboAttrLogSa(b_->out()); }

  // Hands the replica's connection one record, as if the publisher had sent it.
  void inject(Header const& h, Body const& body) {
    OutPtr o(new NboAttrLog::Out);
    Qoz::RecordWriter record(o, h);
    body(o);
    record.end();
    injectBytes(o->data(), o->size());
  }
  void injectBytes(uint8_t const* bytes, size_t n) {
    b_->in()->bytesAppend(bytes, n);
    b_->receive();
  }
  Header at(AttributeId id, Ptr<Sa> const& sa = nullptr) const {
    return {(sa ? sa : rsa_)->entityId(), id, 1, 0, 0, 0};
  }
  void marker(AttributeId id, StreamAdapter::AttrTransactionType type) {
    inject({rsa_->entityId(), Qoz::transactionMarkerAttrId, 0, 5, 0, 0},
           [&](OutPtr const& o) { o << static_cast<int>(id) << static_cast<unsigned char>(type); });
  }
  void syncMode(uint32_t mode) {
    inject({rsa_->entityId(), Qoz::syncModeAttrId, 0, 4, 0, 0},
           [&](OutPtr const& o) { o << mode; });
  }
  // A child announcement of `name` under entity id `id`.
  void announce(char const* name, bool enabled, EntityId id) {
    inject({rsa_->entityId(), 258, 1, 0, Qoz::childRefCode, 0},
           [&](OutPtr const& o) { o << Qoz::String8(name) << enabled << id; });
  }
  // The records the replica has written back, and takes them out.
  std::vector<std::string> sentBack() {
    std::vector<std::string> ids = idsIn(b_->out());
    b_->out()->clear();
    return ids;
  }

  std::vector<std::string> states_;  // first: the endpoints tell it as they go
  Ptr<Endpoint> a_, b_;
  Ptr<Config> p_, r_;
  Ptr<Sa> psa_, rsa_;
};

// ---- whole state, and each change as it happens

TEST_F(AttrLogIn, MountedRootArrivesWholeAndSynced) {
  sync();
  EXPECT_EQ(pfctest::dump(*r_), pfctest::dump(*p_));
  EXPECT_EQ(states_, (std::vector<std::string>{"cfg:1", "cfg:3"}));
  EXPECT_EQ(r_->parent(), b_->dir().ptr());
  EXPECT_EQ(rsa_->entityId(), psa_->entityId());
  EXPECT_TRUE(rsa_->hasUnifiedEntityId());
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
  // Each child's adapter on the replica's output goes by the publisher's id of the child.
  for (char const* n : {"Et1", "Et2", "Et3"}) {
    Ptr<Sa> c = childSa(n);
    ASSERT_TRUE(c) << n;
    EXPECT_EQ(c->entityId(), p_->portConfig(n)->qozNboAttrLogSa(a_->out())->entityId());
    EXPECT_EQ(b_->demuxer()->adapter(c->entityId()), Ptr<StreamAdapter>(c.ptr()));
  }
  EXPECT_TRUE(sentBack().empty());
}

TEST_F(AttrLogIn, EachChangeReachesTheReplicasReactorsOnceAndIsNotSentBack) {
  sync();
  struct Case {
    char const* name;
    std::function<void(Config&)> change;
    char const* told;  // what the replica's Config reactor hears, or its Et1 reactor
  } const cases[] = {
      {"double", [](Config& c) { c.watchdogTimeoutIs(7.5); }, "watchdogTimeout"},
      {"value type",
       [](Config& c) {
         c.watchdogRecoveryCfgIs({30.0, true});
       },
       "watchdogRecoveryCfg"},
      {"enumeration", [](Config& c) { c.watchdogActionIs(Pfc::notifyOnly); }, "watchdogAction"},
      {"polling", [](Config& c) { c.watchdogPollingIntervalIs(0.05); }, "watchdogPollingInterval"},
      {"oper polling", [](Config& c) { c.watchdogOperPollingIntervalIs(0.2); },
       "watchdogOperPollingInterval"},
      {"u8", [](Config& c) { c.watchdogNonDisruptivePrioritiesIs(3); },
       "watchdogNonDisruptivePriorities"},
      {"bool", [](Config& c) { c.watchdogUseNonTcamDropIs(true); }, "watchdogUseNonTcamDrop"},
      {"counter", [](Config& c) { c.watchdogVersionInc(2); }, "watchdogVersion"},
      {"member set", [](Config& c) { c.hwMonitoredPriIs(5, true); }, "hwMonitoredPri(5)"},
      {"member changed", [](Config& c) { c.hwMonitoredPriIs(2, true); }, "hwMonitoredPri(2)"},
      {"member removed", [](Config& c) { c.hwMonitoredPriDel(1); }, "hwMonitoredPri(1)"},
      {"child added", [](Config& c) { c.portConfigIs("Et9", false); }, "portConfig(Et9)"},
      {"child removed", [](Config& c) { c.portConfigDel("Et3"); }, "portConfig(Et3)"},
      {"port enabled", [](Config& c) { c.portConfig("Et1")->enabledIs(false); }, "enabled"},
      {"port u8", [](Config& c) { c.portConfig("Et1")->prioritiesIs(0x18); }, "priorities"},
      {"port bool", [](Config& c) { c.portConfig("Et1")->watchdogEnabledIs(false); },
       "watchdogEnabled"},
      {"port enumeration", [](Config& c) { c.portConfig("Et1")->watchdogPortActionIs(Pfc::drop); },
       "watchdogPortAction"},
      {"port value type",
       [](Config& c) {
         c.portConfig("Et1")->portTimerConfigIs({true, 2.0, {10.0, false}, 0.02, 0.03});
       },
       "portTimerConfig"},
      {"port counter", [](Config& c) { c.portConfig("Et1")->portWatchdogVersionInc(1); },
       "portWatchdogVersion"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    auto configEvents = listen<ConfigEvents>(r_);
    auto portEvents = listen<PortEvents>(r_->portConfig("Et1"));
    uint64_t const written = b_->out()->records() + b_->out()->transmitted();
    c.change(*p_);
    pump();
    std::vector<std::string> heard = configEvents->seen;
    heard.insert(heard.end(), portEvents->seen.begin(), portEvents->seen.end());
    EXPECT_EQ(heard, (std::vector<std::string>{c.told}));
    EXPECT_EQ(pfctest::dump(*r_), pfctest::dump(*p_));
    EXPECT_EQ(b_->out()->records() + b_->out()->transmitted(), written) << "sent back";
    EXPECT_EQ(rsa_->flags() & StreamAdapter::entityReactorActive, 0u);
  }
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

TEST_F(AttrLogIn, AnEqualValueChangesNothingAndTellsNobody) {
  sync();
  auto events = listen<ConfigEvents>(r_);
  uint32_t const writes = r_->qozWriteCount();
  inject(at(259), [](OutPtr const& o) { o << 5.0; });
  inject({rsa_->entityId(), 266, 0, 2, 0, 0},
         [](OutPtr const& o) { o << static_cast<unsigned char>(1) << true; });
  EXPECT_TRUE(events->seen.empty());
  EXPECT_EQ(r_->qozWriteCount(), writes);
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
  EXPECT_TRUE(sentBack().empty());
}

// A replica mounted on a further connection passes on what it receives there, and only there.
TEST_F(AttrLogIn, AChangeFromThePeerGoesOnToTheReplicasOtherOutputs) {
  sync();
  auto [c, d] = Endpoint::localPairIs();
  c->mount(r_, kWeak);
  auto both = [&] {
    for (int i = 0; i < 1000 && (a_->pump() + b_->pump() + c->pump() + d->pump()); ++i) {
    }
  };
  both();
  Ptr<Config> rr = Qoz::ptr_cast<Config>(d->dir()->entry("cfg")->entity());
  ASSERT_TRUE(rr);
  p_->watchdogTimeoutIs(1.25);
  p_->portConfigIs("Et7", true)->prioritiesIs(4);
  p_->hwMonitoredPriDel(3);
  both();
  EXPECT_EQ(pfctest::dump(*rr), pfctest::dump(*p_));
  EXPECT_EQ(b_->out()->transmitted(), 0u) << "nothing goes back to the publisher";
}

// ---- echo mode

TEST_F(AttrLogIn, EchoSendsTheAdaptersOwnStateAndChangesNothing) {
  sync();
  struct Case {
    char const* name;
    AttributeId id;
    bool child;  // to Et1's adapter
    Body fields;
    std::vector<std::string> sent;
  } const cases[] = {
      {"scalar", 259, false, [](OutPtr const& o) { o << 9.0; }, {"259"}},
      {"value type",
       260,
       false,
       [](OutPtr const& o) { o << Pfc::WatchdogRecoveryConfig(1.0, true); },
       {"260"}},
      {"enumeration", 261, false, [](OutPtr const& o) { o << 2u; }, {"261"}},
      {"u32", 268, false, [](OutPtr const& o) { o << 77u; }, {"268"}},
      {"member set of a member",
       266,
       false,
       [](OutPtr const& o) { o << static_cast<unsigned char>(2) << true; },
       {"266"}},
      {"member set of no member",
       266,
       false,
       [](OutPtr const& o) { o << static_cast<unsigned char>(6) << true; },
       {"-266"}},
      {"member removal",
       -266,
       false,
       [](OutPtr const& o) { o << static_cast<unsigned char>(1); },
       {"266"}},
      {"child added",
       258,
       false,
       [](OutPtr const& o) {
         o << Qoz::String8("Et1") << false << EntityId{0x99, 1};
       },
       {"258"}},
      {"child added of no child",
       258,
       false,
       [](OutPtr const& o) {
         o << Qoz::String8("Zz") << true << EntityId{0x99, 1};
       },
       {"-258"}},
      {"child removed", -258, false, [](OutPtr const& o) { o << Qoz::String8("Et2"); }, {"258"}},
      {"port scalar",
       259,
       true,
       [](OutPtr const& o) { o << static_cast<unsigned char>(1); },
       {"259"}},
      {"port constructor argument", 258, true, [](OutPtr const& o) { o << false; }, {}},
  };
  std::string const before = pfctest::dump(*r_);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    OutPtr fields(new NboAttrLog::Out);
    c.fields(fields);
    Ptr<NboAttrLog::In> in(new NboAttrLog::In(fields->data(), fields->size()));
    Ptr<Sa> sa = c.child ? childSa("Et1") : rsa_;
    sa->handleAttrDeserialization(c.id, 0, 0, in);
    EXPECT_EQ(sentBack(), c.sent);
    EXPECT_EQ(pfctest::dump(*r_), before);
  }
}

// ---- enumerations

TEST_F(AttrLogIn, AnEnumerationNumberWithoutANameIsStoredAndCounted) {
  sync();
  inject(at(261), [](OutPtr const& o) { o << 7; });
  EXPECT_EQ(static_cast<int>(r_->watchdogAction()), 7);
  EXPECT_EQ(b_->demuxer()->unknownEnums(), 1u);
  inject(at(261, childSa("Et2")), [](OutPtr const& o) { o << 9; });
  EXPECT_EQ(static_cast<int>(r_->portConfig("Et2")->watchdogPortAction()), 9);
  EXPECT_EQ(b_->demuxer()->unknownEnums(), 2u);
  // Echo mode converts the same way.
  OutPtr fields(new NboAttrLog::Out);
  fields << 12;
  rsa_->handleAttrDeserialization(
      261, 0, 0, Ptr<NboAttrLog::In>(new NboAttrLog::In(fields->data(), fields->size())));
  EXPECT_EQ(b_->demuxer()->unknownEnums(), 3u);
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
  EXPECT_NE(pfctest::dump(*r_).find("watchdogAction=WatchdogAction(7)"), std::string::npos);
}

// ---- children

TEST_F(AttrLogIn, ANewChildIsMadeWithItsArgumentsAndItsEntityId) {
  sync();
  auto events = listen<ConfigEvents>(r_);
  announce("Et5", false, {0x41, 1});
  ASSERT_TRUE(r_->portConfig("Et5"));
  EXPECT_FALSE(r_->portConfig("Et5")->enabled());
  EXPECT_EQ(events->seen, (std::vector<std::string>{"portConfig(Et5)"}));
  Ptr<Sa> c = childSa("Et5");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->entityId(), (EntityId{0x41, 1}));
  EXPECT_EQ(b_->demuxer()->adapter({0x41, 1}), Ptr<StreamAdapter>(c.ptr()));
  EXPECT_TRUE(sentBack().empty());
}

TEST_F(AttrLogIn, AnExistingChildIsUpdatedQuietlyAndLosesItsStaleMark) {
  sync();
  auto events = listen<ConfigEvents>(r_);
  auto portEvents = listen<PortEvents>(r_->portConfig("Et1"));
  Ptr<Sa> c = childSa("Et1");
  Ptr<PortConfig> before = r_->portConfig("Et1");
  c->flagsIs(c->flags() | StreamAdapter::staleMark);
  uint32_t const writes = r_->qozWriteCount();
  uint32_t const reads = r_->qozReadCount();
  announce("Et1", false, c->entityId());
  EXPECT_EQ(r_->qozWriteCount() - writes, 1u) << "one write, as portConfigIs counts";
  EXPECT_EQ(r_->qozReadCount() - reads, 2u) << "the child found, then read for its adapter";
  EXPECT_EQ(r_->portConfig("Et1"), before);
  EXPECT_FALSE(before->enabled());
  EXPECT_TRUE(events->seen.empty());
  EXPECT_EQ(portEvents->seen, (std::vector<std::string>{"enabled"}));
  EXPECT_EQ(c->flags() & StreamAdapter::staleMark, 0u);
  EXPECT_TRUE(sentBack().empty()) << "the constructor argument came from the peer";
}

TEST_F(AttrLogIn, AChildKnownUnderAnotherIdIsMadeAgain) {
  sync();
  auto events = listen<ConfigEvents>(r_);
  Ptr<PortConfig> old = r_->portConfig("Et2");
  EntityId const oldId = childSa("Et2")->entityId();
  announce("Et2", true, {0x61, 1});
  Ptr<PortConfig> now = r_->portConfig("Et2");
  ASSERT_TRUE(now);
  EXPECT_NE(now, old);
  EXPECT_EQ(now->priorities(), 0) << "a new incarnation starts from its defaults";
  EXPECT_EQ(events->seen, (std::vector<std::string>{"portConfig(Et2)", "portConfig(Et2)"}));
  EXPECT_EQ(childSa("Et2")->entityId(), (EntityId{0x61, 1}))
      << "the retry read the id from its place";
  EXPECT_FALSE(b_->demuxer()->adapter(oldId));
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
  EXPECT_TRUE(sentBack().empty());
}

TEST_F(AttrLogIn, AnEnvelopedChildPassesOverArgumentsItDoesNotKnow) {
  sync();
  // length 16: the two u16 and a prefix of three i32; at 16 a u32 passed over, then the
  // child record: name (6), enabled (1), three bytes of a newer sender, the id at 30.
  inject(at(Qoz::envelopeAttrId), [](OutPtr const& o) {
    o << static_cast<unsigned short>(16) << static_cast<unsigned short>(30) << 7 << 9 << 258 << 0u
      << Qoz::String8("Ev") << true << static_cast<unsigned char>(1)
      << static_cast<unsigned char>(2) << static_cast<unsigned char>(3) << EntityId{0x71, 1};
  });
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
  ASSERT_TRUE(r_->portConfig("Ev"));
  EXPECT_EQ(childSa("Ev")->entityId(), (EntityId{0x71, 1}));
  // A wrapped removal; and an envelope that wraps no child record is left to the framework.
  inject(at(-Qoz::envelopeAttrId), [](OutPtr const& o) {
    o << static_cast<unsigned short>(8) << static_cast<unsigned short>(0) << -258
      << Qoz::String8("Ev");
  });
  EXPECT_FALSE(r_->portConfig("Ev"));
  std::string const before = pfctest::dump(*r_);
  inject(at(Qoz::envelopeAttrId), [](OutPtr const& o) {
    o << static_cast<unsigned short>(12) << static_cast<unsigned short>(0) << 7 << 9 << 0u;
  });
  EXPECT_EQ(pfctest::dump(*r_), before);
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

TEST_F(AttrLogIn, ChannelEntryFollowsChildAndSyncRecords) {
  Ptr<Config> m = Pfc::configFactory("m");
  Ptr<Qoz::MsgChannel::Constrainer::QozEntry> entry(new Qoz::MsgChannel::Constrainer::QozEntry);
  Ptr<Sa> sa = m->qozNboAttrLogSaIs(kWeak, 1, b_->out(), entry.ptr());
  sa->doEntityIdIs({0x81, 1}, b_->demuxer(), true);
  inject({{0x81, 1}, 258, 1, 0, Qoz::childRefCode, 0}, [](OutPtr const& o) {
    o << Qoz::String8("Et1") << true << EntityId{0x83, 1};
  });
  EXPECT_EQ(entry->mode(), Qoz::MsgChannel::msgChannelModeChild);
  inject({{0x81, 1}, Qoz::syncModeAttrId, 0, 4, 0, 0}, [](OutPtr const& o) { o << 1u; });
  EXPECT_EQ(entry->mode(), Qoz::MsgChannel::msgChannelModeSync);
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

// ---- transactions and sync mode

TEST_F(AttrLogIn, AFullPassRemovesTheChildrenItDidNotSend) {
  sync();
  auto events = listen<ConfigEvents>(r_);
  marker(258, StreamAdapter::transactionBegin);
  for (char const* n : {"Et1", "Et2", "Et3"})
    EXPECT_TRUE(childSa(n)->flags() & StreamAdapter::staleMark) << n;
  announce("Et1", true, childSa("Et1")->entityId());
  announce("Et3", true, childSa("Et3")->entityId());
  marker(258, StreamAdapter::transactionEnd);
  EXPECT_FALSE(r_->portConfig("Et2"));
  EXPECT_TRUE(r_->portConfig("Et1") && r_->portConfig("Et3"));
  EXPECT_EQ(events->seen, (std::vector<std::string>{"portConfig(Et2)"}));
  EXPECT_TRUE(sentBack().empty());
  EXPECT_FALSE(b_->demuxer()->flowIn(rsa_->entityId())) << "the pass is over";
}

TEST_F(AttrLogIn, AnAbortKeepsTheMarksForTheNextEnd) {
  sync();
  marker(258, StreamAdapter::transactionBegin);
  marker(258, StreamAdapter::transactionAbort);
  EXPECT_EQ(r_->portConfigMembers(), 3u);
  EXPECT_TRUE(childSa("Et2")->flags() & StreamAdapter::staleMark);
  marker(258, StreamAdapter::transactionBegin);
  announce("Et2", true, childSa("Et2")->entityId());
  marker(258, StreamAdapter::transactionEnd);
  EXPECT_EQ(r_->portConfigMembers(), 1u);
  EXPECT_TRUE(r_->portConfig("Et2"));
}

// A child of the replica's own that has no adapter on the connection (made by new<X>, which
// tells nobody) is removed only by the end of a pass the peer began (an abort between them
// keeps the pass open): an end with no begin before it -- from the peer, from a sync mode
// that never was resyncing, from an adapter made synced while a change is applied -- has no
// pass behind it and removes nothing.
TEST_F(AttrLogIn, OnlyTheEndOfABegunPassRemovesAChildWithoutAnAdapter) {
  struct Case {
    char const* name;
    std::function<void()> steps;
    bool removed;
  } const cases[] = {
      {"an end alone", [this] { marker(258, StreamAdapter::transactionEnd); }, false},
      {"a synced sync mode alone", [this] { syncMode(StreamAdapter::syncModeSynced); }, false},
      {"an adapter made synced while a change is applied",
       [this] {
         auto [c, d] = Endpoint::localPairIs(NboAttrLog::Out::unbounded);
         r_->qozNboAttrLogSaIs(kWeak | StreamAdapter::entityReactorActive,
                               StreamAdapter::syncModeSynced, d->out(), nullptr);
         EXPECT_EQ(r_->portConfigMembers(), 4u) << "no child has an adapter on that output";
       },
       false},
      {"an aborted pass, then an end",
       [this] {
         marker(258, StreamAdapter::transactionBegin);
         for (char const* n : {"Et1", "Et2", "Et3"}) announce(n, true, childSa(n)->entityId());
         marker(258, StreamAdapter::transactionAbort);
         marker(258, StreamAdapter::transactionEnd);
       },
       true},
      {"a pass",
       [this] {
         marker(258, StreamAdapter::transactionBegin);
         for (char const* n : {"Et1", "Et2", "Et3"}) announce(n, true, childSa(n)->entityId());
         marker(258, StreamAdapter::transactionEnd);
       },
       true},
      {"a resync",
       [this] {
         syncMode(StreamAdapter::syncModeResyncing);
         for (char const* n : {"Et1", "Et2", "Et3"}) announce(n, true, childSa(n)->entityId());
         syncMode(StreamAdapter::syncModeSynced);
       },
       true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    connect();
    sync();
    r_->newPortConfig("Et9", true);
    auto events = listen<ConfigEvents>(r_);
    c.steps();
    EXPECT_EQ(!r_->portConfig("Et9"), c.removed);
    std::vector<std::string> children;  // a resync sweeps the values it did not send too
    for (std::string const& e : events->seen) {
      if (e.starts_with("portConfig")) children.push_back(e);
    }
    EXPECT_EQ(children,
              c.removed ? std::vector<std::string>{"portConfig(Et9)"} : std::vector<std::string>{});
    for (char const* n : {"Et1", "Et2", "Et3"}) EXPECT_TRUE(r_->portConfig(n)) << n;
    EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
  }
}

TEST_F(AttrLogIn, AFullPassRemovesTheValuesItDidNotSend) {
  sync();
  auto events = listen<ConfigEvents>(r_);
  marker(266, StreamAdapter::transactionBegin);
  inject({rsa_->entityId(), 266, 0, 2, 0, 0},
         [](OutPtr const& o) { o << static_cast<unsigned char>(2) << true; });
  uint32_t const reads = r_->qozReadCount();
  marker(266, StreamAdapter::transactionEnd);
  // Two walks (the second finds nothing left): a version read before and after each.
  EXPECT_EQ(r_->qozReadCount() - reads, 3u);
  EXPECT_EQ(pfctest::dump(*r_).find("hwMonitoredPri[1]"), std::string::npos);
  EXPECT_EQ(pfctest::dump(*r_).find("hwMonitoredPri[3]"), std::string::npos);
  EXPECT_TRUE(r_->hwMonitoredPri(2));
  EXPECT_EQ(events->seen, (std::vector<std::string>{"hwMonitoredPri(2)", "hwMonitoredPri(1)",
                                                    "hwMonitoredPri(3)"}));
  EXPECT_TRUE(sentBack().empty());
}

// A reactor that puts back, marked, every member a sweep removes would keep it walking.
TEST_F(AttrLogIn, ASweepThatKeepsFindingWorkIsBounded) {
  sync();
  struct PutBack : ConfigEvents {
    int removals = 0;
    void onHwMonitoredPri(unsigned char k) override {
      Ptr<Config> c = notifier();
      if (k != 1 || c->hwMonitoredPriMembers() == 0) return;
      for (auto it = c->hwMonitoredPriIter(); it; ++it) {
        if (it->key() == 1) return;  // an addition
      }
      ++removals;
      c->hwMonitoredPriIs(1, true);
      for (auto it = c->hwMonitoredPriIter(); it; ++it) {
        if (it->key() == 1) it->qozMarkedForDeletionIs(true);
      }
    }
  };
  auto r = listen<PutBack>(r_);
  marker(266, StreamAdapter::transactionBegin);
  inject({rsa_->entityId(), 266, 0, 2, 0, 0},
         [](OutPtr const& o) { o << static_cast<unsigned char>(2) << true; });
  marker(266, StreamAdapter::transactionEnd);
  EXPECT_EQ(r->removals, static_cast<int>(dcbstate::internal::sweepWalkLimit));
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

TEST_F(AttrLogIn, SyncModeRecordsOpenAndCloseEveryCollection) {
  sync();
  b_->dir()->entry("cfg")->stateIs(Qoz::Dir::entryResyncing);
  states_.clear();
  syncMode(StreamAdapter::syncModeResyncing);
  EXPECT_EQ(rsa_->syncMode(), StreamAdapter::syncModeResyncing);
  EXPECT_TRUE(childSa("Et1")->flags() & StreamAdapter::staleMark);
  for (auto it = r_->hwMonitoredPriIter(); it; ++it) EXPECT_TRUE(it->qozMarkedForDeletion());
  announce("Et3", true, childSa("Et3")->entityId());
  inject({rsa_->entityId(), 266, 0, 2, 0, 0},
         [](OutPtr const& o) { o << static_cast<unsigned char>(3) << true; });
  syncMode(StreamAdapter::syncModeSynced);
  EXPECT_EQ(r_->portConfigMembers(), 1u);
  EXPECT_EQ(r_->hwMonitoredPriMembers(), 1u);
  EXPECT_EQ(states_, (std::vector<std::string>{"cfg:3"}));
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

// ---- refusals

// A reactor that applies into the adapter whose record is being applied is refused,
// whether or not the change has reached the adapter's writer yet, and leaves the flag as
// it found it.
TEST_F(AttrLogIn, ApplyingWhileApplyingIsRefused) {
  sync();
  struct Reentrant {
    Ptr<Sa> sa;
    std::string error;
    SaBits before = 0, after = 0;
    void apply() {
      before = sa->flags() & StreamAdapter::entityReactorActive;
      try {
        sa->handleAttrDeserialization(259, 0, 0, nullptr);
      } catch (Qoz::InternalException const& e) {
        error = e.what();
      }
      after = sa->flags() & StreamAdapter::entityReactorActive;
    }
  };
  // From the reactor of an existing child whose argument is set: the parent's adapter
  // never hears of that change.
  struct FromChild : PortEvents, Reentrant {
    void onEnabled() override { apply(); }
  };
  // From a reactor of the parent, after the change went past the adapter's writer.
  struct FromParent : ConfigEvents, Reentrant {
    void onWatchdogTimeout() override { apply(); }
  };
  auto child = listen<FromChild>(r_->portConfig("Et1"));
  auto parent = listen<FromParent>(r_);
  child->sa = parent->sa = rsa_;
  announce("Et1", false, childSa("Et1")->entityId());
  inject(at(259), [](OutPtr const& o) { o << 8.0; });
  for (Reentrant* r :
       {static_cast<Reentrant*>(child.ptr()), static_cast<Reentrant*>(parent.ptr())}) {
    EXPECT_EQ(r->error, "entity reactor is already active");
    EXPECT_EQ(r->after, r->before) << "left as the outer call had it";
  }
  EXPECT_FALSE(r_->portConfig("Et1")->enabled());
  EXPECT_EQ(r_->watchdogTimeout(), 8.0);
  EXPECT_EQ(rsa_->flags() & StreamAdapter::entityReactorActive, 0u);
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

TEST_F(AttrLogIn, AReadOnlyProxyRefusesTheWriteAndAnswersWithItsOwnState) {
  sync();
  b_->out()->peerNameIs("publisher");
  rsa_->flagsIs(rsa_->flags() | StreamAdapter::readOnlyProxy);
  p_->watchdogTimeoutIs(3.0);
  pump();
  EXPECT_EQ(r_->watchdogTimeout(), 5.0);
  EXPECT_EQ(b_->recordsRefused(), 1u);
  EXPECT_NE(b_->lastRefusal().view().find(
                "write-update from readonly proxy: remote/cfg peerName: publisher"),
            std::string::npos)
      << b_->lastRefusal();
  EXPECT_EQ(p_->watchdogTimeout(), 5.0) << "the writer got the copy's state back";
}

// The markers of a full pass are writes too: a read-only proxy's peer may not sweep.
TEST_F(AttrLogIn, AReadOnlyProxyRefusesTransactionMarkers) {
  sync();
  rsa_->flagsIs(rsa_->flags() | StreamAdapter::readOnlyProxy);
  std::string const before = pfctest::dump(*r_);
  auto events = listen<ConfigEvents>(r_);
  struct Case {
    char const* name;
    std::vector<std::pair<AttributeId, StreamAdapter::AttrTransactionType>> markers;
  } const cases[] = {
      {"children, begin and end",
       {{258, StreamAdapter::transactionBegin}, {258, StreamAdapter::transactionEnd}}},
      {"values, begin and end",
       {{266, StreamAdapter::transactionBegin}, {266, StreamAdapter::transactionEnd}}},
      {"begin and abort",
       {{258, StreamAdapter::transactionBegin}, {258, StreamAdapter::transactionAbort}}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto [id, type] : c.markers) {
      uint64_t const refused = b_->recordsRefused();
      marker(id, type);
      EXPECT_EQ(b_->recordsRefused(), refused + 1);
      EXPECT_NE(b_->lastRefusal().view().find("write-update from readonly proxy: remote/cfg"),
                std::string::npos)
          << b_->lastRefusal();
      ASSERT_EQ(r_->portConfigMembers(), 3u);
      for (char const* n : {"Et1", "Et2", "Et3"})
        EXPECT_FALSE(childSa(n)->flags() & StreamAdapter::staleMark) << n;
      for (auto it = r_->hwMonitoredPriIter(); it; ++it) EXPECT_FALSE(it->qozMarkedForDeletion());
    }
    EXPECT_EQ(pfctest::dump(*r_), before);
    EXPECT_TRUE(events->seen.empty());
    EXPECT_FALSE(b_->demuxer()->flowIn(rsa_->entityId())) << "no pass was opened";
  }
  // Converted to writable, the proxy takes the peer's passes again.
  rsa_->convertedToWritable(true);
  marker(258, StreamAdapter::transactionBegin);
  announce("Et2", true, childSa("Et2")->entityId());
  marker(258, StreamAdapter::transactionEnd);
  EXPECT_EQ(r_->portConfigMembers(), 1u);
}

// A creation record sent again over the same connection brings the copy up to date; the
// flags this side gave the copy's adapter are this side's, not the peer's.
TEST_F(AttrLogIn, ACreationRecordSentAgainKeepsTheReadOnlyProxy) {
  sync();
  rsa_->flagsIs(rsa_->flags() | StreamAdapter::readOnlyProxy | StreamAdapter::alwaysDefer);
  SaBits const flags = rsa_->flags();
  inject({Qoz::creationEntityId, Qoz::creationAttrId, 1, 0, 0, 0},
         creationBody("Pfc::Config", "cfg", psa_->entityId()));
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
  EXPECT_EQ(r_->qozNboAttrLogSa(b_->out()), rsa_) << "the same adapter";
  EXPECT_EQ(rsa_->flags(), flags);
  p_->watchdogTimeoutIs(3.0);
  pump();
  EXPECT_EQ(r_->watchdogTimeout(), 5.0);
  EXPECT_NE(b_->lastRefusal().view().find("write-update from readonly proxy"), std::string::npos)
      << b_->lastRefusal();
}

// An existing child announced again has only its constructor arguments set, which its
// parent's adapter never hears of: a reactor of the child that changes the parent meanwhile
// makes a change of its own, which goes to the peer, and the child is still announced.
TEST_F(AttrLogIn, AReactorChangingTheParentDuringAReannouncementKeepsTheChild) {
  sync();
  struct ParentChanger : PortEvents {
    Ptr<Config> parent;
    void onEnabled() override {
      PortEvents::onEnabled();
      parent->watchdogTimeoutIs(parent->watchdogTimeout() + 1.0);
    }
  };
  auto r = listen<ParentChanger>(r_->portConfig("Et1"));
  r->parent = r_;
  marker(258, StreamAdapter::transactionBegin);
  announce("Et1", false, childSa("Et1")->entityId());
  for (char const* n : {"Et2", "Et3"}) announce(n, true, childSa(n)->entityId());
  EXPECT_FALSE(childSa("Et1")->flags() & StreamAdapter::staleMark);
  marker(258, StreamAdapter::transactionEnd);
  EXPECT_EQ(r_->portConfigMembers(), 3u);
  EXPECT_EQ(r->seen, (std::vector<std::string>{"enabled"}));
  EXPECT_EQ(r_->watchdogTimeout(), 6.0);
  EXPECT_EQ(sentBack(), (std::vector<std::string>{"259"})) << "the reactor's change goes out";
  EXPECT_EQ(rsa_->flags() & StreamAdapter::entityReactorActive, 0u);
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

// A reactor of a child announced again that removes the child while its constructor
// arguments are set: the child, no longer the member of its key, gets no adapter on the
// connection (the one it had went with the removal), and the removal goes to the peer.
TEST_F(AttrLogIn, AReactorRemovingTheChildDuringItsReannouncementLeavesItWithoutAnAdapter) {
  sync();
  struct Remover : PortEvents {
    Ptr<Config> parent;
    void onEnabled() override {
      PortEvents::onEnabled();
      parent->portConfigDel("Et1");
    }
  };
  Ptr<PortConfig> const et1 = r_->portConfig("Et1");
  auto r = listen<Remover>(et1);
  r->parent = r_;
  announce("Et1", false, childSa("Et1")->entityId());
  EXPECT_EQ(r->seen, (std::vector<std::string>{"enabled"}));
  EXPECT_FALSE(r_->portConfig("Et1"));
  EXPECT_FALSE(et1->qozNboAttrLogSa(b_->out())) << "a child removed meanwhile gets no adapter";
  EXPECT_EQ(sentBack(), (std::vector<std::string>{"-258"})) << "the reactor's removal goes out";
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

// A batch of changes to a copy of thousands of ports, large enough that the receiver looks
// ahead at the records it holds, while the reactor of the batch's first port removes or adds
// ports, its own among them: the records behind it find the connection's adapters as they
// are by then (a removed port's are refused, a port made again here has an id of its own),
// however the adapter table moved meanwhile, and every other port gets its own value.
TEST_F(AttrLogIn, AReactorChangingThePortsAheadInABatchLeavesTheRestApplied) {
  constexpr int kPorts = 5000, kBatch = 40;
  auto big = [](int i) { return Qoz::Name("Big" + std::to_string(i)); };
  struct Case {
    char const* name;
    void (*change)(Config& copy);
  } const cases[] = {
      {"removes the ports whose records follow",
       [](Config& c) {
         for (int i = 1; i <= 12; ++i) c.portConfigDel(Qoz::Name("Big" + std::to_string(i)));
       }},
      {"adds ports until the adapter table grows",
       [](Config& c) {
         for (int i = 0; i < kPorts; ++i)
           c.portConfigIs(Qoz::Name("New" + std::to_string(i)), true);
       }},
      {"removes the port whose change it hears", [](Config& c) { c.portConfigDel("Big0"); }},
      {"removes a port ahead and makes it again",
       [](Config& c) {
         c.portConfigDel("Big3");
         c.portConfigIs("Big3", true);
       }},
  };
  struct Changer : PortEvents {
    Ptr<Config> copy;
    void (*change)(Config&) = nullptr;
    void onPriorities() override {
      if (auto f = std::exchange(change, nullptr)) f(*copy);
    }
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    connect();
    p_ = Pfc::configFactory("cfg");
    for (int i = 0; i < kPorts; ++i) p_->portConfigIs(big(i), true);
    sync();
    std::vector<EntityId> ids;
    for (int i = 0; i < kPorts; ++i) ids.push_back(childSa(big(i).data())->entityId());
    auto first = listen<Changer>(r_->portConfig(big(0)), true);  // weak: the port may go
    first->copy = r_;
    first->change = c.change;
    // Each port of the batch a value of its own, so that a record applied to another
    // port's adapter shows.
    for (int i = 0; i < kBatch; ++i)
      p_->portConfig(big(i))->prioritiesIs(static_cast<uint8_t>(i + 1));
    a_->service();  // the whole batch in the replica's input at once
    b_->receive();
    EXPECT_EQ(first->change, nullptr);
    for (int i = 0; i < kPorts; ++i) {
      Ptr<PortConfig> port = r_->portConfig(big(i));
      Ptr<Sa> sa = port ? port->qozNboAttrLogSa(b_->out()) : nullptr;
      if (!sa || sa->entityId() != ids[i]) continue;  // gone, or made again here
      EXPECT_EQ(port->priorities(), p_->portConfig(big(i))->priorities()) << big(i).str();
    }
  }
}

// The same through a real resynchronisation: after a cut the publisher changes a port's
// argument and mounts its root again; the copy's reactor on that port changes the copy
// (to what the publisher has too, so that both sides' writes agree).
TEST_F(AttrLogIn, AReactorChangingTheParentDuringAResyncLeavesTheCopyEqual) {
  sync();
  struct ParentChanger : PortEvents {
    Ptr<Config> parent;
    void onEnabled() override { parent->watchdogUseNonTcamDropIs(true); }
  };
  auto r = listen<ParentChanger>(r_->portConfig("Et2"));
  r->parent = r_;
  Ptr<Qoz::Dir> dir = b_->dir();
  a_ = b_ = nullptr;
  p_->portConfig("Et2")->enabledIs(false);
  p_->watchdogUseNonTcamDropIs(true);
  connect(dir);
  a_->mount(p_, kWeak);
  pump();
  ASSERT_TRUE(r_->portConfig("Et2")) << "swept though the publisher has it";
  EXPECT_FALSE(r_->portConfig("Et2")->enabled());
  EXPECT_EQ(pfctest::dump(*r_), pfctest::dump(*p_));
  EXPECT_EQ(states_.back(), "cfg:3");
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

// A reactor that writes the collection a resync's sweep is removing from makes a change of
// this side's own: it is not sent into the publisher's pass but after it, so that the
// publisher takes it and both copies end up equal.
TEST_F(AttrLogIn, AReactorWritingTheCollectionItsSweepRemovesFromReachesThePublisher) {
  struct Case {
    char const* name;
    void (*write)(Config& c);
  } const cases[] = {
      {"adds a member", [](Config& c) { c.hwMonitoredPriIs(7, true); }},
      {"changes a kept member", [](Config& c) { c.hwMonitoredPriIs(2, true); }},
      {"removes a kept member", [](Config& c) { c.hwMonitoredPriDel(3); }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sync();
    struct Writer : ConfigEvents {
      void (*write)(Config& c) = nullptr;
      void onHwMonitoredPri(unsigned char k) override {
        if (k == 1 && write) std::exchange(write, nullptr)(*notifier());
      }
    };
    auto r = listen<Writer>(r_);
    r->write = c.write;
    Ptr<Qoz::Dir> dir = b_->dir();
    a_ = b_ = nullptr;
    p_->hwMonitoredPriDel(1);  // the sweep removes it from the copy, and the reactor writes
    connect(dir);
    a_->mount(p_, kWeak);
    pump();
    EXPECT_FALSE(r->write) << "the reactor never ran";
    EXPECT_EQ(pfctest::dump(*r_), pfctest::dump(*p_));
    EXPECT_EQ(b_->recordsRefused() + a_->recordsRefused(), 0u);
    r->notifierIs(nullptr);
  }
}

// The same for the children: a resync's sweep removes the port the publisher let go while
// the connection was down, and a reactor told of that writes the ports. A child it makes
// has no adapter on the connection yet and stays; its change goes to the publisher after
// the pass like any other of the copy's own, which a read-only publisher refuses and
// answers with its own state. A child made by new<X> tells nobody and stays the copy's.
// (The records that follow a child one side no longer has are refused on arrival, on
// either side: not counted here.)
TEST_F(AttrLogIn, AReactorWritingTheChildrenItsSweepRemovesFromReachesThePublisher) {
  using Names = std::vector<std::string>;
  struct Case {
    char const* name;
    void (*write)(Config& c);
    bool readOnly;
    Names replica, publisher;
  } const cases[] = {
      {"adds a child", [](Config& c) { c.portConfigIs("Et7", true); }, false,
       Names{"Et2", "Et3", "Et7"}, Names{"Et2", "Et3", "Et7"}},
      {"adds back the child swept", [](Config& c) { c.portConfigIs("Et1", false); }, false,
       Names{"Et1", "Et2", "Et3"}, Names{"Et1", "Et2", "Et3"}},
      {"removes a kept child", [](Config& c) { c.portConfigDel("Et3"); }, false, Names{"Et2"},
       Names{"Et2"}},
      {"adds a child telling nobody", [](Config& c) { c.newPortConfig("Et7", true); }, false,
       Names{"Et2", "Et3", "Et7"}, Names{"Et2", "Et3"}},
      {"adds a child, read-only publisher", [](Config& c) { c.portConfigIs("Et7", true); }, true,
       Names{"Et2", "Et3"}, Names{"Et2", "Et3"}},
      {"adds back the child swept, read-only publisher",
       [](Config& c) { c.portConfigIs("Et1", false); }, true, Names{"Et2", "Et3"},
       Names{"Et2", "Et3"}},
      {"removes a kept child, read-only publisher", [](Config& c) { c.portConfigDel("Et3"); }, true,
       Names{"Et2", "Et3"}, Names{"Et2", "Et3"}},
      {"adds a child telling nobody, read-only publisher",
       [](Config& c) { c.newPortConfig("Et7", true); }, true, Names{"Et2", "Et3", "Et7"},
       Names{"Et2", "Et3"}},
  };
  auto names = [](Config& c) {
    Names out;
    for (auto it = c.portConfigIter(); it; ++it) out.push_back(it->name().str());
    std::ranges::sort(out);
    return out;
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SaBits const bits = kWeak | (c.readOnly ? StreamAdapter::readOnlyProxy : 0);
    a_->mount(p_, bits);
    pump();
    r_ = Qoz::ptr_cast<Config>(b_->dir()->entry("cfg")->entity());
    ASSERT_TRUE(r_);
    struct Writer : ConfigEvents {
      void (*write)(Config& c) = nullptr;
      void onPortConfig(Qoz::Name n) override {
        if (n.str() == "Et1" && write && !notifier()->portConfig(n))
          std::exchange(write, nullptr)(*notifier());
      }
    };
    auto r = listen<Writer>(r_);
    r->write = c.write;
    Ptr<Qoz::Dir> dir = b_->dir();
    a_ = b_ = nullptr;
    p_->portConfigDel("Et1");  // the sweep removes it from the copy, and the reactor writes
    connect(dir);
    a_->mount(p_, bits);
    pump();
    EXPECT_FALSE(r->write) << "the reactor never ran";
    EXPECT_EQ(names(*r_), c.replica);
    EXPECT_EQ(names(*p_), c.publisher);
    for (std::string const& n : names(*p_)) {
      if (Ptr<PortConfig> copy = r_->portConfig(n)) {
        EXPECT_EQ(pfctest::attrs(*copy), pfctest::attrs(*p_->portConfig(n))) << n;
      }
    }
    // The write reached the publisher, which took it, or refused it when read-only; new<X>
    // sends nothing, and the copies stay apart.
    bool const sent = c.replica == c.publisher;
    EXPECT_EQ(a_->recordsRefused() != 0, c.readOnly && sent) << a_->lastRefusal();
    r->notifierIs(nullptr);
  }
}

TEST_F(AttrLogIn, NotificationsSendTheCurrentStateExceptForConstantsAndArguments) {
  sync();
  rsa_->doNotification(262, nullptr);
  childSa("Et1")->doNotification(258, nullptr);
  EXPECT_TRUE(sentBack().empty());
  Qoz::Name et1("Et1");
  unsigned char two = 2;
  rsa_->doNotification(259, nullptr);
  rsa_->doNotification(-258, &et1);
  rsa_->doNotification(266, &two);
  childSa("Et1")->doNotification(259, nullptr);
  EXPECT_EQ(sentBack(), (std::vector<std::string>{"259", "258", "266", "259"}));
}

TEST_F(AttrLogIn, BadRecordsAreRefusedAndChangeNothing) {
  sync();
  struct Case {
    char const* name;
    Header header;  // entity id {0, 0}: the replica root's
    Body body;
    char const* error;
  } const cases[] = {
      {"truncated double", {{}, 259, 1, 0, 0, 0}, [](OutPtr const& o) { o << 1u; }, "truncated"},
      {"bytes after the value",
       {{}, 259, 1, 0, 0, 0},
       [](OutPtr const& o) { o << 1.0 << 2u; },
       "after the fields"},
      {"bool byte 2",
       {{}, 267, 0, 1, 0, 0},
       [](OutPtr const& o) { o << static_cast<unsigned char>(2); },
       "bad bool byte 2"},
      {"truncated value type",
       {{}, 260, 1, 0, 0, 0},
       [](OutPtr const& o) { o << 30.0; },
       "truncated"},
      {"string past the record",
       {{}, -258, 1, 0, 0, 0},
       [](OutPtr const& o) { o << 1000u << 1u; },
       "truncated"},
      {"child without its entity id",
       {{}, 258, 1, 0, Qoz::childRefCode, 0},
       [](OutPtr const& o) { o << Qoz::String8("Et8") << true << 5u; },
       "truncated"},
      {"child under another live child's id",
       {{}, 258, 1, 0, Qoz::childRefCode, 0},
       [&](OutPtr const& o) { o << Qoz::String8("Et8") << true << childSa("Et1")->entityId(); },
       "already names Et1"},
      {"child with bytes after its entity id",
       {{}, 258, 1, 0, Qoz::childRefCode, 0},
       [](OutPtr const& o) {
         o << Qoz::String8("Et8") << true << EntityId{0x91, 1} << 5u;
       },
       "after the fields"},
      {"envelope length past the fields",
       {{}, Qoz::envelopeAttrId, 1, 0, 0, 0},
       [](OutPtr const& o) {
         o << static_cast<unsigned short>(400) << static_cast<unsigned short>(0) << 258;
       },
       "envelope length 400"},
      {"envelope length inside its own words",
       {{}, Qoz::envelopeAttrId, 1, 0, 0, 0},
       [](OutPtr const& o) {
         o << static_cast<unsigned short>(2) << static_cast<unsigned short>(0) << 258;
       },
       "envelope length 2"},
      {"envelope skip past the fields",
       {{}, Qoz::envelopeAttrId, 1, 0, 0, 0},
       [](OutPtr const& o) {
         o << static_cast<unsigned short>(8) << static_cast<unsigned short>(900) << 258;
       },
       "envelope skip 900"},
      {"envelope skip inside the arguments",
       {{}, Qoz::envelopeAttrId, 1, 0, 0, 0},
       [](OutPtr const& o) {
         o << static_cast<unsigned short>(8) << static_cast<unsigned short>(10) << 258 << 0u
           << Qoz::String8("Et8") << true << EntityId{0x91, 1};
       },
       "inside the"},
      {"envelope prefix cut inside an i32",
       {{}, Qoz::envelopeAttrId, 1, 0, 0, 0},
       [](OutPtr const& o) {
         o << static_cast<unsigned short>(6) << static_cast<unsigned short>(4) << 258;
       },
       "ends inside an i32"},
      {"unknown entity id",
       {{0x7777, 9}, 259, 1, 0, 0, 0},
       [](OutPtr const& o) { o << 1.0; },
       "no entity 30583:9"},
      {"transaction type 9",
       {{}, Qoz::transactionMarkerAttrId, 0, 5, 0, 0},
       [](OutPtr const& o) { o << 258 << static_cast<unsigned char>(9); },
       "transaction type 9"},
      {"sync mode 5",
       {{}, Qoz::syncModeAttrId, 0, 4, 0, 0},
       [](OutPtr const& o) { o << 5u; },
       "SyncMode"},
      {"creation of an unknown type",
       {Qoz::creationEntityId, Qoz::creationAttrId, 1, 0, 0, 0},
       [](OutPtr const& o) {
         o->currentPayloadSectionIs(Qoz::sectionTypeId);
         o << Qoz::TypeId::of("Pfc::Nothing");
         o->currentPayloadSectionIs(Qoz::sectionCtorArgs);
         o << Qoz::String8("x");
         o->currentPayloadSectionIs(Qoz::sectionEntityId);
         o << EntityId{0x93, 1};
       },
       "no type of id"},
      {"creation without its entity id",
       {Qoz::creationEntityId, Qoz::creationAttrId, 1, 0, 0, 0},
       [](OutPtr const& o) {
         o->currentPayloadSectionIs(Qoz::sectionTypeId);
         o << Qoz::TypeId::of("Pfc::Config");
         o->currentPayloadSectionIs(Qoz::sectionCtorArgs);
         o << Qoz::String8("x");
       },
       "without its type, arguments or entity id"},
      {"creation section past the record",
       {Qoz::creationEntityId, Qoz::creationAttrId, 1, 0, 0, 0},
       [](OutPtr const& o) { o << static_cast<unsigned char>(Qoz::sectionTypeId) << 500u << 1u; },
       "past the record's end"},
      {"creation of another type under a name in use",
       {Qoz::creationEntityId, Qoz::creationAttrId, 1, 0, 0, 0},
       [](OutPtr const& o) {
         o->currentPayloadSectionIs(Qoz::sectionTypeId);
         o << Qoz::TypeId::of("Pfc::PortConfig");
         o->currentPayloadSectionIs(Qoz::sectionCtorArgs);
         o << Qoz::String8("cfg") << true;
         o->currentPayloadSectionIs(Qoz::sectionEntityId);
         o << EntityId{0x95, 1};
       },
       "cfg is a Config here, not a PortConfig"},
      {"child under an id of this side's own form",
       {{}, 258, 1, 0, Qoz::childRefCode, 0},
       [](OutPtr const& o) {
         o << Qoz::String8("Et8") << true << EntityId{3, 2};
       },
       "entity id 3:2 is of this side's own ids"},
      {"existing child under an id of this side's own form",
       {{}, 258, 1, 0, Qoz::childRefCode, 0},
       [](OutPtr const& o) {
         o << Qoz::String8("Et1") << true << EntityId{5, 2};
       },
       "entity id 5:2 is of this side's own ids"},
      {"enveloped child under an id of this side's own form",
       {{}, Qoz::envelopeAttrId, 1, 0, 0, 0},
       [](OutPtr const& o) {
         o << static_cast<unsigned short>(8) << static_cast<unsigned short>(0) << 258 << 0u
           << Qoz::String8("Et8") << true << EntityId{7, 2};
       },
       "entity id 7:2 is of this side's own ids"},
      {"creation under an id of this side's own form",
       {Qoz::creationEntityId, Qoz::creationAttrId, 1, 0, 0, 0},
       creationBody("Pfc::Config", "other", EntityId{9, 2}),
       "entity id 9:2 is of this side's own ids"},
      {"creation of the copy under an id of this side's own form",
       {Qoz::creationEntityId, Qoz::creationAttrId, 1, 0, 0, 0},
       creationBody("Pfc::Config", "cfg", EntityId{11, 2}),
       "entity id 11:2 is of this side's own ids"},
      {"creation with bytes after the arguments",
       {Qoz::creationEntityId, Qoz::creationAttrId, 1, 0, 0, 0},
       [](OutPtr const& o) {
         o->currentPayloadSectionIs(Qoz::sectionTypeId);
         o << Qoz::TypeId::of("Pfc::Config");
         o->currentPayloadSectionIs(Qoz::sectionCtorArgs);
         o << Qoz::String8("other") << 1u;
         o->currentPayloadSectionIs(Qoz::sectionEntityId);
         o << EntityId{0x97, 1};
       },
       "bytes after the constructor arguments"},
  };
  std::string const before = pfctest::dump(*r_);
  EntityId const rootId = rsa_->entityId();
  size_t const adapters = b_->demuxer()->adapters();
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Header h = c.header;
    if (!h.entityId) h.entityId = rsa_->entityId();
    uint64_t const refused = b_->recordsRefused();
    inject(h, c.body);
    EXPECT_EQ(b_->recordsRefused(), refused + 1);
    EXPECT_NE(b_->lastRefusal().view().find(c.error), std::string::npos) << b_->lastRefusal();
    EXPECT_EQ(pfctest::dump(*r_), before);
    EXPECT_EQ(b_->demuxer()->adapters(), adapters);
    EXPECT_EQ(rsa_->entityId(), rootId);
    EXPECT_EQ(b_->dir()->entries(), 1u);
    EXPECT_TRUE(b_->open());
  }
  EXPECT_TRUE(sentBack().empty());
  // Framing that cannot be trusted closes the connection.
  uint8_t const bad[] = {0, 0, 0, 5, 1, 2, 3, 4, 5, 6, 7, 8};
  injectBytes(bad, sizeof bad);
  EXPECT_FALSE(b_->open());
  EXPECT_NE(b_->lastRefusal().view().find("framing lost"), std::string::npos) << b_->lastRefusal();
  EXPECT_EQ(states_.back(), "cfg:0");
}

// Ids of the form {odd, this side's tag} are the ones this side makes (the records that
// name an entity by one are refused with the bad records above): once this side makes
// them, each names its own entity alone, and the peer may name an entity by the id this
// side gave it.
TEST_F(AttrLogIn, IdsOfThisSidesOwnFormNameWhatThisSideMade) {
  sync();
  EntityId const first{3, 2};  // the first id the replica's side makes
  announce("Evil", true, first);
  EXPECT_NE(b_->lastRefusal().view().find("this side's own"), std::string::npos)
      << b_->lastRefusal();
  EXPECT_FALSE(r_->portConfig("Evil"));
  // The replica makes ids of its own now; each names its child alone.
  for (char const* n : {"Mine1", "Mine2", "Mine3"}) r_->portConfigIs(n, true)->prioritiesIs(3);
  pump();
  EXPECT_EQ(pfctest::dump(*p_), pfctest::dump(*r_));
  EXPECT_EQ(childSa("Mine1")->entityId(), first);
  for (char const* n : {"Mine1", "Mine2", "Mine3"}) {
    EXPECT_EQ(b_->demuxer()->adapter(childSa(n)->entityId()), Ptr<StreamAdapter>(childSa(n).ptr()))
        << n;
  }
  // The peer names a child by the id this side gave it: that is the child's own id.
  announce("Mine2", false, childSa("Mine2")->entityId());
  EXPECT_EQ(b_->recordsRefused(), 1u) << b_->lastRefusal();
  EXPECT_FALSE(r_->portConfig("Mine2")->enabled());
  // ...but not another child's.
  announce("Mine3", true, childSa("Mine1")->entityId());
  EXPECT_EQ(b_->recordsRefused(), 2u);
  EXPECT_NE(b_->lastRefusal().view().find("this side's own"), std::string::npos)
      << b_->lastRefusal();
  EXPECT_NE(childSa("Mine3"), childSa("Mine1"));
}

// ---- a cut, and the copy converging again

TEST_F(AttrLogIn, AReplicaCutInTheMiddleOfAFullTransferConvergesOnTheNextConnection) {
  for (int i = 0; i < 300; ++i)
    p_->portConfigIs(Qoz::Name("Port" + std::to_string(i)), i % 2)->prioritiesIs(i % 7);
  Ptr<Qoz::Dir> dir = b_->dir();
  connect(dir, 2048);  // a small window: the transfer takes many turns
  a_->mount(p_, kWeak);
  for (int i = 0; i < 3; ++i) {
    a_->pump();
    b_->pump();
  }
  Ptr<Config> copy = Qoz::ptr_cast<Config>(dir->entry("cfg")->entity());
  ASSERT_TRUE(copy);
  ASSERT_GT(copy->portConfigMembers(), 0u);
  ASSERT_LT(copy->portConfigMembers(), p_->portConfigMembers()) << "the cut comes in the middle";
  a_ = b_ = nullptr;
  EXPECT_EQ(states_.back(), "cfg:0");

  for (int i = 0; i < 30; ++i) p_->portConfigDel(Qoz::Name("Port" + std::to_string(i * 7)));
  for (int i = 0; i < 20; ++i) p_->portConfigIs(Qoz::Name("New" + std::to_string(i)), true);
  for (int i = 1; i < 40; i += 3) {
    if (Ptr<PortConfig> port = p_->portConfig(Qoz::Name("Port" + std::to_string(i))))
      port->watchdogEnabledIs(false);
  }
  p_->hwMonitoredPriDel(1);
  p_->hwMonitoredPriIs(6, true);
  p_->watchdogTimeoutIs(11.0);
  // The copy also holds something the publisher never had.
  copy->portConfigIs("Stale", true);
  copy->hwMonitoredPriIs(7, true);

  connect(dir);
  a_->mount(p_, kWeak);
  pump();
  EXPECT_EQ(dir->entry("cfg")->entity(), Ptr<Qoz::Entity>(copy.ptr()))
      << "the same copy, not a second one";
  EXPECT_EQ(dir->entries(), 1u);
  EXPECT_EQ(pfctest::dump(*copy), pfctest::dump(*p_));
  EXPECT_EQ(states_.back(), "cfg:3");
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
}

// A root taken off a connection takes its children's adapters with it, on either side.
TEST_F(AttrLogIn, RemountingARootLetsItsChildrenGo) {
  sync();
  EXPECT_EQ(b_->demuxer()->adapters(), 4u);
  rsa_->doRemountSelf(nullptr);
  EXPECT_EQ(b_->demuxer()->adapters(), 0u);
  EXPECT_FALSE(r_->portConfig("Et1")->qozNboAttrLogSa(b_->out()));

  EXPECT_EQ(a_->demuxer()->adapters(), 4u);
  EXPECT_TRUE(a_->unmount(p_));
  EXPECT_FALSE(a_->unmount(p_));
  EXPECT_EQ(a_->demuxer()->adapters(), 0u);
  uint64_t const written = a_->out()->records();
  p_->watchdogTimeoutIs(12.0);
  p_->portConfig("Et1")->prioritiesIs(5);
  EXPECT_EQ(a_->out()->records(), written);
}

}  // namespace
