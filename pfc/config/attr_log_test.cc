// Pfc::Config and Pfc::PortConfig on an attribute log: the record of every kind of change,
// the writers' gates, child announcements, and flows (start words, resume ids, full passes
// stopped and resumed, dirty keys); then a publisher and its replica, for what the sending
// side owes the copy: every resync a full transfer, removed children off the connection,
// failing flows reported once, records through any window.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Pfc.h"
#include "tests/local_pair.h"
#include "tests/pfc_dump.h"
#include "tests/records_in.h"

namespace {

using Pfc::Config;
using Pfc::PortConfig;
using Qoz::AttributeId;
using Qoz::NboAttrLog;
using Qoz::Ptr;
using Qoz::StreamAdapter;
using OutPtr = Ptr<NboAttrLog::Out>;
using Flow = Config::QozNboAttrLogSa::FlowOut;

using dcbstate::testing::hex32;
using dcbstate::testing::hexString;

// "<eid word0>/<word1> <attr id> <variableSize> <fixedSize> <childRef> | <fields in hex>"
std::string describe(NboAttrLog::MsgHeader const& h, std::string const& body) {
  return std::to_string(h.entityId.word0) + "/" + std::to_string(h.entityId.word1) + " " +
         std::to_string(h.attrId) + " " + std::to_string(h.variableSize) + " " +
         std::to_string(h.fixedSize) + " " + std::to_string(h.childRef) + " | " + body;
}

std::vector<std::string> readAll(NboAttrLog::In& in) {
  std::vector<std::string> out;
  NboAttrLog::MsgHeader h;
  while (in.nextRecord(h)) {
    std::string body;
    while (in.remaining()) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", in.nextU8());
      body += b;
    }
    EXPECT_EQ(h.headerReserved, 0);
    out.push_back(describe(h, body));
  }
  return out;
}

// Records as short tags: a transaction marker is "B258" / "A258" / "E258", a child record
// "+258 <name>" / "-258 <name>", anything else its attribute id.
std::vector<std::string> tagsOf(std::vector<std::string> const& records) {
  std::vector<std::string> tags;
  for (std::string const& r : records) {
    std::string id = r.substr(r.find(' ') + 1);
    id = id.substr(0, id.find(' '));
    std::string body = r.substr(r.find("| ") + 2);
    if (id == std::to_string(Qoz::transactionMarkerAttrId)) {
      tags.push_back(std::string(1, "BAE"[std::stoi(body.substr(8), nullptr, 16)]) +
                     std::to_string(std::stoul(body.substr(0, 8), nullptr, 16)));
    } else if (id == "258" || id == "-258") {
      // Only a Config has 258 as a child collection here; a PortConfig's 258 is `enabled`.
      size_t const n = std::stoul(body.substr(0, 8), nullptr, 16);
      if (body.size() >= 8 + 2 * n && r.find(" 1 0 ") != std::string::npos) {
        std::string name;
        for (size_t i = 0; i < n; ++i)
          name += static_cast<char>(std::stoi(body.substr(8 + 2 * i, 2), nullptr, 16));
        tags.push_back((id == "258" ? "+258 " : "-258 ") + name);
      } else {
        tags.push_back(id);
      }
    } else {
      tags.push_back(id);
    }
  }
  return tags;
}

class AttrLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::tie(a_, b_) = Qoz::Connection::Endpoint::localPairIs();
    out_ = a_->out();
    c_ = Pfc::configFactory("cfg");
    sa_ = attach(c_);
  }
  Ptr<Config::QozNboAttrLogSa> attach(Ptr<Config> const& c, StreamAdapter::BitSet bits = 0) {
    Ptr<Qoz::Entity::QozNboAttrLogSa> sa = c->qozNboAttrLogSaIs(bits, 1, out_, nullptr);
    sa->qozOnInit();
    return static_cast<Config::QozNboAttrLogSa*>(sa.ptr());
  }
  // The records written so far, which leave the output.
  std::vector<std::string> take() {
    NboAttrLog::In in(out_->data(), out_->size());
    std::vector<std::string> records = readAll(in);
    out_->clear();
    return records;
  }
  std::vector<std::string> takeTags() { return tagsOf(take()); }
  std::vector<std::string> received() { return readAll(*b_->in()); }
  // A Config with children Et1..EtN, not yet on the log, and the names in map order.
  Ptr<Config> withChildren(int n, std::vector<std::string>& order) {
    Ptr<Config> c = Pfc::configFactory("big");
    for (int i = 1; i <= n; ++i) c->portConfigIs(Qoz::Name("Et" + std::to_string(i)), true);
    order.clear();
    for (auto it = c->portConfigIterConst(); it; ++it) order.push_back(it->name().str());
    return c;
  }
  Ptr<Flow> fullFlow(Ptr<Config::QozNboAttrLogSa> const& sa, AttributeId start = 258) {
    sa->flowOutMake(start);
    return sa->flowOut();
  }

  Ptr<Qoz::Connection::Endpoint> a_, b_;
  OutPtr out_;
  Ptr<Config> c_;
  Ptr<Config::QozNboAttrLogSa> sa_;
};

TEST_F(AttrLog, EveryKindOfRecord) {
  std::string const typeConfig =
      hex32(Qoz::TypeId::of("Pfc::Config").word0) + hex32(Qoz::TypeId::of("Pfc::Config").word1);
  std::string const typePort = hex32(Qoz::TypeId::of("Pfc::PortConfig").word0) +
                               hex32(Qoz::TypeId::of("Pfc::PortConfig").word1);
  auto port = [this] { return c_->portConfig("Et1"); };
  struct Case {
    char const* name;
    std::function<void()> setup;
    std::function<void()> change;
    std::vector<std::string> records;
  } const cases[] = {
      {"scalar double",
       {},
       [&] { c_->watchdogTimeoutIs(5.0); },
       {"3/1 259 1 0 0 | 4014000000000000"}},
      {"scalar value type",
       {},
       [&] {
         c_->watchdogRecoveryCfgIs({1.5, true});
       },
       {"3/1 260 1 0 0 | 3ff800000000000001"}},
      {"scalar enumeration",
       {},
       [&] { c_->watchdogActionIs(Pfc::drop); },
       {"3/1 261 1 0 0 | 00000002"}},
      {"scalar u8", {}, [&] { c_->watchdogNonDisruptivePrioritiesIs(7); }, {"3/1 265 0 1 0 | 07"}},
      {"scalar bool", {}, [&] { c_->watchdogUseNonTcamDropIs(true); }, {"3/1 267 0 1 0 | 01"}},
      {"scalar u32", {}, [&] { c_->watchdogVersionInc(1); }, {"3/1 268 0 4 0 | 00000001"}},
      {"member set", {}, [&] { c_->hwMonitoredPriIs(3, true); }, {"3/1 266 0 2 0 | 0301"}},
      {"member removal",
       [&] { c_->hwMonitoredPriIs(3, true); },
       [&] { c_->hwMonitoredPriDel(3); },
       {"3/1 -266 0 1 0 | 03"}},
      {"child added",
       {},
       [&] { c_->portConfigIs("Et1", true); },
       {"3/1 258 1 0 151 | " + hexString("Et1") + "01" + hex32(5) + hex32(1)}},
      {"child removed",
       [&] { c_->portConfigIs("Et1", true); },
       [&] { c_->portConfigDel("Et1"); },
       {"3/1 -258 1 0 0 | " + hexString("Et1")}},
      {"child scalar u8",
       [&] { c_->portConfigIs("Et1", true); },
       [&] { port()->prioritiesIs(5); },
       {"5/1 259 0 1 0 | 05"}},
      {"child scalar enumeration",
       [&] { c_->portConfigIs("Et1", true); },
       [&] { port()->watchdogPortActionIs(Pfc::notifyOnly); },
       {"5/1 261 1 0 0 | 00000003"}},
      {"child scalar value type",
       [&] { c_->portConfigIs("Et1", true); },
       [&] {
         port()->portTimerConfigIs(Pfc::PortTimerConfig(true, 1.0, {2.0, true}, 0.5, 0.25));
       },
       {"5/1 262 1 0 0 | 01"
        "3ff0000000000000"
        "4000000000000000"
        "01"
        "3fe0000000000000"
        "3fd0000000000000"}},
      {"child ctor argument",
       [&] { c_->portConfigIs("Et1", true); },
       [&] { port()->enabledIs(false); },
       {"5/1 258 0 1 0 | 00"}},
      {"creation",
       {},
       [&] { sa_->doSerializeOrphan(); },
       {"1/0 136 1 0 0 | 01" + hex32(8) + typeConfig + "03" + hex32(7) + hexString("cfg") + "04" +
        hex32(8) + hex32(3) + hex32(1)}},
      {"child creation",
       [&] { c_->portConfigIs("Et1", false); },
       [&] { c_->portConfig("Et1")->qozNboAttrLogSa(out_)->doSerializeOrphan(); },
       {"1/0 136 1 0 0 | 01" + hex32(8) + typePort + "03" + hex32(8) + hexString("Et1") + "00" +
        "04" + hex32(8) + hex32(5) + hex32(1)}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.setup) c.setup();
    take();
    c.change();
    EXPECT_EQ(take(), c.records);
  }
}

TEST_F(AttrLog, TheWriterReadsThroughTheAccessor) {
  uint32_t const reads = c_->qozReadCount();
  c_->watchdogTimeoutIs(5.0);
  EXPECT_EQ(c_->qozReadCount(), reads + 1);
  c_->portConfigIs("Et1", true);
  Ptr<PortConfig> child = c_->portConfig("Et1");
  EXPECT_EQ(child->qozReadCount(), 1u);  // `enabled` for the child record
}

TEST_F(AttrLog, GatesStopAWriterBeforeItWrites) {
  using SA = StreamAdapter;
  struct Case {
    char const* name;
    SA::BitSet set, clear;
    bool eraAfter;
  } const cases[] = {
      {"incoming change (consumed)", SA::entityReactorActive, 0, false},
      {"muted: nothing changes", SA::notificationsMuted | SA::entityReactorActive, 0, true},
      {"stale", SA::staleMark, 0, false},
      {"output suppressed", SA::outputSuppressed, 0, false},
      {"output not enabled", 0, SA::outputEnabled, false},
  };
  std::function<void(Config&)> const changes[] = {
      [](Config& c) { c.watchdogTimeoutIs(c.watchdogTimeout() + 1); },
      [](Config& c) { c.hwMonitoredPriIs(1, !c.hwMonitoredPri(1)); },
      [](Config& c) {
        c.portConfigIs(Qoz::Name("Et" + std::to_string(c.portConfigMembers())), true);
      },
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SA::BitSet const before = (sa_->flags() | c.set) & ~c.clear;
    for (auto const& change : changes) {
      sa_->flagsIs(before);
      change(*c_);
      EXPECT_TRUE(take().empty());
      EXPECT_EQ(sa_->flags(), c.eraAfter ? before : before & ~SA::entityReactorActive);
    }
    EXPECT_FALSE(sa_->flowOut());
  }
}

TEST_F(AttrLog, ReadOnlyAdapterRaisesIntoThePassUntilConverted) {
  sa_->flagsIs(sa_->flags() | StreamAdapter::readOnlyAdapter);
  c_->watchdogTimeoutIs(1.0);
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(sa_->notificationExceptions(), 1u);
  EXPECT_EQ(sa_->lastNotificationExceptionId(), 259);
  EXPECT_TRUE(sa_->convertedToWritable(true));
  c_->watchdogTimeoutIs(2.0);
  EXPECT_EQ(take().size(), 1u);
}

TEST_F(AttrLog, WithoutOutputAChangeIsDropped) {
  sa_->doRemountSelf(nullptr);
  c_->watchdogTimeoutIs(1.0);
  EXPECT_FALSE(sa_->flowOut());
  EXPECT_TRUE(take().empty());
}

TEST_F(AttrLog, AttachingAgainFindsTheSameAdapter) {
  auto again = c_->qozNboAttrLogSaIs(StreamAdapter::alwaysDefer, 1, out_, nullptr);
  EXPECT_EQ(again.ptr(), sa_.ptr());
  EXPECT_EQ(sa_->flags() & StreamAdapter::notificationBitMask(), StreamAdapter::alwaysDefer);
  EXPECT_TRUE(sa_->flags() & StreamAdapter::outputEnabled);  // the framework's bits stay
  EXPECT_EQ(c_->qozNboAttrLogSa(out_).ptr(), sa_.ptr());
  EXPECT_THROW(c_->qozNboAttrLogSaIs(0, 1, nullptr, nullptr), Qoz::RangeException);
  // The adapter's reactor is at the head of the list and is the adapter's.
  EXPECT_EQ(c_->qozReactors().head()->qozReactor(), static_cast<Qoz::PtrInterface*>(sa_.ptr()));
  // Leaving the connection: the table lets it go.
  EXPECT_EQ(c_->qozNboAttrLogSaDel(out_).ptr(), sa_.ptr());
  EXPECT_FALSE(a_->demuxer()->adapter(sa_->entityId()));
}

// An adapter and its reactor share one allocation, but each dies at its own last
// reference: a reactor held elsewhere outlives its adapter, detached, and the allocation
// goes with the later of the two (a sanitizer build sees a use after free or a leak).
TEST_F(AttrLog, AReactorHeldElsewhereOutlivesItsAdapterDetached) {
  Ptr<Qoz::Entity::NotifieeConst> reactor(c_->qozReactors().head());
  ASSERT_EQ(reactor->qozReactor(), static_cast<Qoz::PtrInterface*>(sa_.ptr()));
  c_->qozNboAttrLogSaDel(out_);
  take();
  sa_ = nullptr;
  EXPECT_EQ(reactor->qozNotifier(), nullptr);
  EXPECT_EQ(reactor->qozReactor(), reactor.ptr());  // no adapter behind it any more
  EXPECT_EQ(c_->qozReactors().head(), nullptr);
  c_->watchdogTimeoutIs(7.0);
  EXPECT_TRUE(take().empty());
  reactor = nullptr;
}

TEST_F(AttrLog, ADeferredChangeAlwaysHasAFlowToGoTo) {
  struct Case {
    char const* name;
    bool flowOnDemand;
    size_t capacity;
    StreamAdapter::BitSet bits;
  } const cases[] = {
      {"flow on demand, no room", true, 0, 0},
      {"flow on demand, always defer", true, NboAttrLog::Out::unbounded,
       StreamAdapter::alwaysDefer},
      // The peer takes nothing, so preparing for transmission makes no room.
      {"immediate, no room", false, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    out_->flowOnDemandIs(c.flowOnDemand);
    b_->windowIs(0);
    Ptr<Config> e = Pfc::configFactory("e");
    Ptr<Config::QozNboAttrLogSa> sa = attach(e, c.bits);
    out_->capacityIs(c.capacity);
    e->watchdogTimeoutIs(1.0);
    e->hwMonitoredPriIs(4, true);
    EXPECT_TRUE(take().empty());
    Ptr<Flow> flow = sa->flowOut();
    ASSERT_TRUE(flow);
    EXPECT_EQ(flow->start(), Qoz::emptyFlowStart);
    EXPECT_EQ(flow->attrId(), 259);
    EXPECT_EQ(flow->qozDirtyBitSet0().bits(), 0x102u | 0x4);
    EXPECT_TRUE(flow->qozIsHwMonitoredPriDirty(4));

    // With room and a reading peer, the flow sends both and goes.
    out_->capacityIs(64 * 1024);
    b_->windowIs(NboAttrLog::Out::unbounded);
    sa->flagsIs(sa->flags() & ~StreamAdapter::alwaysDefer);
    a_->service();
    EXPECT_EQ(tagsOf(received()), (std::vector<std::string>{"259", "266"}));
    EXPECT_FALSE(sa->flowOut());
  }
}

TEST_F(AttrLog, FlowStartWords) {
  c_->portConfigIs("Et1", true);
  Ptr<Qoz::Entity::QozNboAttrLogSa> child = c_->portConfig("Et1")->qozNboAttrLogSa(out_);
  take();
  struct Case {
    bool port;
    AttributeId start;
    uint32_t word;
  } const cases[] = {
      {false, 258, 0x6fc},
      {false, 264, 0x6c2},
      {false, Qoz::emptyFlowStart, 0x102},
      {true, 258, 0x7c},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.start);
    uint32_t word =
        c.port ? Ptr<PortConfig::QozNboAttrLogSa::FlowOut>(
                     new PortConfig::QozNboAttrLogSa::FlowOut(out_, child, {}, false, c.start))
                     ->qozDirtyBitSet0()
                     .bits()
               : Ptr<Flow>(new Flow(out_, sa_, {}, false, c.start))->qozDirtyBitSet0().bits();
    EXPECT_EQ(word, c.word);
  }
}

// An adapter whose watchdogTimeout blocks its flow after sending.
class BlockingSa : public Config::QozNboAttrLogSa {
 public:
  using QozNboAttrLogSa::QozNboAttrLogSa;
  void onWatchdogTimeout() override {
    QozNboAttrLogSa::onWatchdogTimeout();
    if (flowOut())
      flowOut()->qozDataBitsIs(flowOut()->dataBits() | NboAttrLog::FlowOut::flowBlocked);
  }
};

TEST_F(AttrLog, ATurnAnswersWhereToResume) {
  // Record sizes: a double or enumeration scalar 36 / 32 bytes.
  struct Case {
    char const* name;
    AttributeId start;
    size_t capacity;
    AttributeId call;
    AttributeId resume;
    std::vector<std::string> sent;
  } const cases[] = {
      {"stopped after 259", 259, 36, 259, 260, {"259"}},
      {"stopped after 261, past the constant", 261, 32, 261, 263, {"261"}},
      {"framework ids, no room", 258, 0, 0, 258, {}},
      {"a constant", 258, NboAttrLog::Out::unbounded, 262, 0, {}},
      {"past the last attribute", 258, NboAttrLog::Out::unbounded, 269, 0, {}},
      {"to the end",
       264,
       NboAttrLog::Out::unbounded,
       264,
       0,
       {"264", "265", "B266", "E266", "267", "268"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Ptr<Flow> flow = fullFlow(sa_, c.start);
    out_->capacityIs(c.capacity);
    EXPECT_EQ(sa_->handleAttrFlowOut(c.call), c.resume);
    EXPECT_EQ(takeTags(), c.sent);
  }
  SetUp();
  Ptr<BlockingSa> blocking(new BlockingSa(0, Pfc::configFactory("b"), 1, out_, nullptr));
  blocking->qozOnInit();
  blocking->flowOutMake(259);
  EXPECT_EQ(blocking->handleAttrFlowOut(259), 259);
  EXPECT_EQ(takeTags(), std::vector<std::string>{"259"});
}

TEST_F(AttrLog, FullPassStoppedByTheFrameworkResumesAtItsBookmark) {
  std::vector<std::string> order;
  Ptr<Config> c = withChildren(3, order);
  Ptr<Config::QozNboAttrLogSa> sa = attach(c);
  Ptr<Flow> flow = fullFlow(sa);
  out_->capacityIs(1);  // full after every record

  EXPECT_EQ(sa->handleAttrFlowOut(258), 258);
  EXPECT_EQ(takeTags(), (std::vector<std::string>{"B258", "+258 " + order[0]}));
  ASSERT_TRUE(flow->hasBookmark());
  EXPECT_EQ(*static_cast<Qoz::Name const*>(flow->bookmark()), Qoz::Name(order[1]));

  EXPECT_EQ(sa->handleAttrFlowOut(258), 258);
  EXPECT_EQ(takeTags(), (std::vector<std::string>{"+258 " + order[1]}));  // no second Begin

  EXPECT_EQ(sa->handleAttrFlowOut(258), 259);  // done with it; the scalars are still dirty
  EXPECT_EQ(takeTags(), (std::vector<std::string>{"+258 " + order[2], "E258"}));
  EXPECT_FALSE(flow->hasBookmark());
  EXPECT_TRUE(flow->qozDirtyBitSet0().test(0x2));
  // Each new child, announced during the turn, sends its whole state on its own flow.
  EXPECT_TRUE(c->portConfig(order[0])->qozNboAttrLogSa(out_)->flowOut());
}

TEST_F(AttrLog, BookmarkedMemberThatLeftResumesAtTheNextOne) {
  std::vector<std::string> order;
  Ptr<Config> c = withChildren(3, order);
  Ptr<Config::QozNboAttrLogSa> sa = attach(c);
  Ptr<Flow> flow = fullFlow(sa);
  out_->capacityIs(1);
  b_->windowIs(0);  // the removal cannot be written now either
  EXPECT_EQ(sa->handleAttrFlowOut(258), 258);
  c->portConfigDel(Qoz::Name(order[1]));  // no room: left to the flow
  EXPECT_EQ(takeTags(), (std::vector<std::string>{"B258", "+258 " + order[0]}));
  EXPECT_TRUE(flow->qozIsPortConfigDirty(Qoz::Name(order[1])));

  EXPECT_EQ(sa->handleAttrFlowOut(258), 258);
  EXPECT_EQ(takeTags(), (std::vector<std::string>{"+258 " + order[2], "E258"}));
  // The key of the member that left is sent as its removal.
  EXPECT_EQ(sa->handleAttrFlowOut(258), 259);
  EXPECT_EQ(takeTags(), (std::vector<std::string>{"-258 " + order[1]}));
  EXPECT_FALSE(flow->qozIsPortConfigDirty(Qoz::Name(order[1])));
}

TEST_F(AttrLog, BlockedFullPassResendsTheMemberThatBlocked) {
  std::vector<std::string> order;
  Ptr<Config> c = withChildren(3, order);
  Ptr<Config::QozNboAttrLogSa> sa = attach(c);
  Ptr<Flow> flow = fullFlow(sa);
  a_->demuxer()->idLimitIs(static_cast<uint32_t>(a_->demuxer()->adapters()) + 1);

  EXPECT_EQ(sa->handleAttrFlowOut(258), 258);
  EXPECT_EQ(takeTags(), (std::vector<std::string>{"B258", "+258 " + order[0]}));
  EXPECT_TRUE(flow->blocked());
  EXPECT_EQ(*static_cast<Qoz::Name const*>(flow->bookmark()), Qoz::Name(order[1]));
  EXPECT_TRUE(flow->qozIsPortConfigDirty(Qoz::Name(order[1])));  // kept: nothing was written

  a_->demuxer()->idLimitIs(100);
  EXPECT_EQ(sa->handleAttrFlowOut(258), 0);
  EXPECT_EQ(takeTags(),
            (std::vector<std::string>{"+258 " + order[1], "+258 " + order[2], "E258", "259", "260",
                                      "261", "263", "264", "265", "B266", "E266", "267", "268"}));
  EXPECT_FALSE(flow->qozIsPortConfigDirty(Qoz::Name(order[1])));
  EXPECT_FALSE(flow->hasDirtyAttributes());
}

TEST_F(AttrLog, DirtyKeysOfMembersThatLeftAreSentAsRemovals) {
  b_->windowIs(0);
  out_->capacityIs(0);
  c_->hwMonitoredPriIs(3, true);
  c_->hwMonitoredPriDel(3);
  c_->hwMonitoredPriIs(5, true);
  c_->portConfigIs("Et1", true);
  c_->portConfigDel("Et1");
  EXPECT_TRUE(take().empty());
  b_->windowIs(NboAttrLog::Out::unbounded);
  out_->capacityIs(64 * 1024);
  a_->service();
  std::vector<std::string> got = received();
  // Keys go in their map's order: bit-reversed hashes, so 5 (0xa0000000) before 3 (0xc0000000).
  EXPECT_EQ(got, (std::vector<std::string>{"3/1 -258 1 0 0 | " + hexString("Et1"),
                                           "3/1 266 0 2 0 | 0501", "3/1 -266 0 1 0 | 03"}));
  EXPECT_FALSE(sa_->flowOut());
}

TEST_F(AttrLog, ADeferredChangeOfAConstructorArgumentIsSent) {
  c_->portConfigIs("Et1", true);
  take();
  b_->windowIs(0);
  out_->capacityIs(0);
  c_->portConfig("Et1")->enabledIs(false);
  Ptr<Qoz::Entity::QozNboAttrLogSa> child = c_->portConfig("Et1")->qozNboAttrLogSa(out_);
  ASSERT_TRUE(child->flowOut());
  EXPECT_TRUE(child->flowOut()->hasDirtyAttributes());
  b_->windowIs(NboAttrLog::Out::unbounded);
  out_->capacityIs(64 * 1024);
  a_->service();
  EXPECT_EQ(received(), std::vector<std::string>{"5/1 258 0 1 0 | 00"});
}

// Outside a flow there is no pass to bracket: each collection, of children or of values,
// writes every member as it stands, without markers.
TEST_F(AttrLog, WithoutAFlowEachCollectionWritesEveryMemberWithoutMarkers) {
  std::vector<std::string> order;
  Ptr<Config> c = withChildren(2, order);
  c->hwMonitoredPriIs(1, true);
  c->hwMonitoredPriIs(4, false);
  Ptr<Config::QozNboAttrLogSa> sa = attach(c);
  take();
  ASSERT_FALSE(sa->flowOut());
  EXPECT_TRUE(sa->qozHandlePortConfigSerializeColl());
  EXPECT_EQ(takeTags(), (std::vector<std::string>{"+258 " + order[0], "+258 " + order[1]}));
  EXPECT_TRUE(sa->qozHandleHwMonitoredPriSerializeColl());
  EXPECT_EQ(takeTags(), (std::vector<std::string>{"266", "266"}));
  EXPECT_FALSE(sa->flowOut());
}

TEST_F(AttrLog, IncrementalFlowClosesTheCollectionAtOnce) {
  c_->hwMonitoredPriIs(1, true);
  take();
  sa_->flowOutMake(266, true);
  EXPECT_EQ(sa_->handleAttrFlowOut(266), 0);
  EXPECT_EQ(takeTags(), (std::vector<std::string>{"E266", "267", "268"}));
}

TEST_F(AttrLog, EveryBeginGetsItsEnd) {
  std::vector<std::string> order;
  Ptr<Config> c = withChildren(2, order);
  Ptr<Config::QozNboAttrLogSa> sa = attach(c);

  // A pass outside the flow's turn (the flow stands elsewhere) still ends with End.
  Ptr<Flow> flow = fullFlow(sa);
  flow->attrIdIs(264);
  sa->qozInstantiateSerialize();
  EXPECT_EQ(takeTags(),
            (std::vector<std::string>{"B258", "+258 " + order[0], "+258 " + order[1], "E258"}));
  EXPECT_TRUE(flow->qozDirtyBitSet0().test(0x2));

  // A pass cut off by an exception is closed with an abort at the next turn.
  Ptr<Config> d = withChildren(2, order);
  Ptr<Config::QozNboAttrLogSa> sd = attach(d);
  Ptr<Flow> fd = fullFlow(sd);
  out_->recordLimitIs(40);
  EXPECT_THROW(sd->handleAttrFlowOut(258), Qoz::AttrLogRecordException);
  EXPECT_EQ(takeTags(), (std::vector<std::string>{"B258"}));
  EXPECT_EQ(fd->pendingAborts(), std::vector<AttributeId>{258});
  out_->recordLimitIs(1000);
  EXPECT_EQ(sd->handleAttrFlowOut(258), 0);
  std::vector<std::string> tags = takeTags();
  ASSERT_GE(tags.size(), 5u);
  EXPECT_EQ(
      std::vector<std::string>(tags.begin(), tags.begin() + 5),
      (std::vector<std::string>{"A258", "B258", "+258 " + order[0], "+258 " + order[1], "E258"}));
}

TEST_F(AttrLog, ChildAnnouncementIsRetriedWithoutHalfARecord) {
  // A record left open by a writer that was cut off: dropped, and the announcement retried.
  out_->nextHeaderIs({{3, 1}, 259, 1, 0, 0, 0});
  out_->writeU32(0xdead);
  c_->portConfigIs("Et1", true);
  EXPECT_EQ(takeTags(), std::vector<std::string>{"+258 Et1"});
  EXPECT_EQ(sa_->notificationExceptions(), 0u);

  // A record the output can never take: a bounded number of tries, nothing left behind,
  // the key kept for the flow and the exception reported.
  out_->recordLimitIs(40);
  c_->portConfigIs("Ethernet2", true);
  EXPECT_TRUE(take().empty());
  EXPECT_FALSE(out_->recordOpen());
  EXPECT_EQ(sa_->notificationExceptions(), 1u);
  EXPECT_EQ(sa_->lastNotificationExceptionId(), 258);
  ASSERT_TRUE(sa_->flowOut());
  EXPECT_TRUE(sa_->flowOut()->qozIsPortConfigDirty("Ethernet2"));
}

TEST_F(AttrLog, ReusedChildWithAnnounceSuppressedIsNotAnnouncedANewOneIs) {
  c_->portConfigIs("Et1", true);
  take();
  sa_->notificationFlagsIs(sa_->flags() | StreamAdapter::childAnnounceSuppressed);
  c_->portConfigIs("Et2", true);
  EXPECT_EQ(takeTags(), std::vector<std::string>{"+258 Et2"});  // new: announced all the same
  fullFlow(sa_);
  sa_->handleAttrFlowOut(258);
  std::vector<std::string> tags = takeTags();
  EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.begin() + 2),
            (std::vector<std::string>{"B258", "E258"}));
}

TEST_F(AttrLog, ChildOfAnIncomingChangeTakesThePeersEntityId) {
  uint8_t const id[8] = {0, 0, 0, 0x21, 0, 0, 0, 2};
  a_->in()->bytesAppend(id, sizeof id);
  sa_->flagsIs(sa_->flags() | StreamAdapter::entityReactorActive);
  c_->portConfigIs("Et1", true);
  EXPECT_TRUE(take().empty());
  EXPECT_FALSE(sa_->flags() & StreamAdapter::entityReactorActive);
  Ptr<Qoz::Entity::QozNboAttrLogSa> child = c_->portConfig("Et1")->qozNboAttrLogSa(out_);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->entityId(), (Qoz::EntityId{0x21, 2}));
  EXPECT_TRUE(child->hasUnifiedEntityId());
  EXPECT_EQ(a_->demuxer()->adapter({0x21, 2}).ptr(), child.ptr());
}

TEST_F(AttrLog, WhileResyncingANewChildSendsItsWholeState) {
  sa_->syncModeIs(StreamAdapter::syncModeResyncing);
  c_->portConfigIs("Et1", true);
  EXPECT_TRUE(c_->portConfig("Et1")->qozNboAttrLogSa(out_)->flowOut());
}

TEST_F(AttrLog, MountedEntityArrivesWholeAtThePeer) {
  Ptr<Config> c = Pfc::configFactory("m");
  c->portConfigIs("Et1", true);
  c->hwMonitoredPriIs(2, false);
  Ptr<Qoz::Entity::QozNboAttrLogSa> sa = a_->mount(c);
  a_->service();
  EXPECT_EQ(
      tagsOf(received()),
      (std::vector<std::string>{"136", "135", "B258", "+258 Et1", "E258", "259", "260", "261",
                                "263", "264", "265", "B266", "266", "E266", "267", "268",
                                // the child's own flow: its attributes but the constructor argument
                                "259", "260", "261", "262", "263",
                                // every flow done: the peer's copy is synced
                                "135"}));
  EXPECT_EQ(a_->demuxer()->flowsOut(), 0u);

  // From then on, each change is one record.
  c->watchdogTimeoutIs(2.5);
  c->portConfig("Et1")->prioritiesIs(3);
  a_->service();
  EXPECT_EQ(tagsOf(received()), (std::vector<std::string>{"259", "259"}));
}

// A full pass over children whose adapters exist writes, to the byte, what the pass that
// made them wrote: the same child records under the same entity ids, whether the output has
// room for each record at once or a record is framed around its writers while the buffer
// grows under the pass (after a filler record, whose sizes put the growth at each place).
TEST_F(AttrLog, AFullPassOverExistingChildAdaptersWritesWhatTheFirstPassWrote) {
  std::vector<std::string> order;
  Ptr<Config> c = withChildren(40, order);
  c->portConfig("Et7")->enabledIs(false);
  out_->capacityIs(NboAttrLog::Out::unbounded);
  Ptr<Config::QozNboAttrLogSa> sa = attach(c);
  auto pass = [&] {
    sa->flowOutDel();
    fullFlow(sa);
    sa->handleAttrFlowOut(258);
    return take();
  };
  std::vector<std::string> const first = pass();
  ASSERT_GT(first.size(), 40u);
  EXPECT_EQ(tagsOf(first)[1], "+258 " + order[0]);
  EXPECT_EQ(pass(), first);
  std::vector<uint8_t> const filler(8192, 0x5a);
  for (size_t n = 0; n < filler.size(); n += 61) {
    SCOPED_TRACE(n);
    Qoz::RecordWriter record(out_, {{3, 1}, 259, 1, 0, 0, 0});
    out_->writeBytes(filler.data(), n);
    record.end();
    std::vector<std::string> after = pass();
    ASSERT_FALSE(after.empty());
    after.erase(after.begin());
    ASSERT_EQ(after, first);
  }
}

// The descriptor's request to announce a child, through the framework's virtual: a member
// of portConfig (the attribute matched by its name) is announced by its parent's adapter on
// that output, with the bits a member writer passes; any other attribute goes to the base type,
// which owns no child collection.
TEST_F(AttrLog, DescriptorAnnouncesAChildThroughItsParentsAdapter) {
  auto attrNamed = [](char const* name) {
    return Ptr<Qoz::QozAttr const>(new Qoz::QozAttr(nullptr, name, nullptr, nullptr, {}, 0, 0));
  };
  Qoz::QozType const* type = Config::_fwkType();
  Ptr<PortConfig> child = c_->portConfigIs("Et1", true);
  sa_->notificationFlagsIs(sa_->flags() | 0x400 | 0x800);
  take();

  Ptr<Qoz::Entity::QozNboAttrLogSa> childSa =
      type->childAttrLogIs(attrNamed("portConfig"), child, out_);
  ASSERT_NE(childSa, nullptr);
  EXPECT_EQ(childSa, child->qozNboAttrLogSa(out_));
  EXPECT_EQ(childSa->flags() & 0xc00, 0u);
  EXPECT_EQ(takeTags(), std::vector<std::string>{"+258 Et1"});

  // Nothing to announce through: no parent, or a parent without an adapter on this output.
  Ptr<Config> unmounted = Pfc::configFactory("other");
  for (Ptr<PortConfig> const& p : {Pfc::portConfigFactory("Et2", true),
                                   Ptr<PortConfig>(unmounted->portConfigIs("Et3", true))}) {
    EXPECT_EQ(type->childAttrLogIs(attrNamed("portConfig"), p, out_), nullptr) << p->name();
  }
  EXPECT_THROW(
      type->childAttrLogIs(attrNamed("portConfig"), Ptr<Qoz::PtrInterface>(unmounted), out_),
      Qoz::TypeException);

  // Another attribute, a collection of values or none of this type's, is the base type's.
  for (char const* name : {"hwMonitoredPri", "watchdogTimeout", "nothing"}) {
    uint32_t const reads = type->qozReadCount();
    EXPECT_THROW(type->childAttrLogIs(attrNamed(name), child, out_), Qoz::TypeException) << name;
    EXPECT_EQ(type->qozReadCount(), reads + 1) << "the base type is read once";
  }
  EXPECT_THROW(type->childAttrLogIs(nullptr, child, out_), Qoz::TypeException);
  EXPECT_TRUE(take().empty());
}

// A child adapter made through the descriptor takes its parent's bits as the member writers
// pass them: a parent that is stale, muted or applying an inbound change must not make a
// child adapter that stays silent.
TEST_F(AttrLog, ADescriptorsChildAdapterSendsItsFirstChange) {
  Ptr<Qoz::QozAttr const> const attr(
      new Qoz::QozAttr(nullptr, "portConfig", nullptr, nullptr, {}, 0, 0));
  struct Case {
    char const* what;
    StreamAdapter::BitSet parentBit;
  } const cases[] = {
      {"stale", StreamAdapter::staleMark},
      {"muted", StreamAdapter::notificationsMuted},
      {"applying", StreamAdapter::entityReactorActive},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Ptr<Config> parent = Pfc::configFactory(c.what);
    Ptr<Config::QozNboAttrLogSa> sa = attach(parent);
    Ptr<PortConfig> child = parent->portConfigIs("Et1", true);
    child->qozNboAttrLogSaDel(out_);
    sa->notificationFlagsIs(sa->flags() | c.parentBit);
    take();
    Ptr<Qoz::Entity::QozNboAttrLogSa> childSa =
        Config::_fwkType()->childAttrLogIs(attr, child, out_);
    sa->notificationFlagsIs(sa->flags() & ~c.parentBit);
    ASSERT_NE(childSa, nullptr);
    EXPECT_EQ(childSa->flags() & c.parentBit, 0u);
    EXPECT_EQ(takeTags(), std::vector<std::string>{"+258 Et1"});
    child->prioritiesIs(5);
    EXPECT_EQ(takeTags(), std::vector<std::string>{"259"});
  }
}

// The accessor of a child's adapter answers for this adapter's output only.
TEST_F(AttrLog, TheChildAdapterAccessorFindsTheChildsAdapterOnThisOutput) {
  Ptr<PortConfig> child = c_->portConfigIs("Et1", true);
  Ptr<PortConfig> loose = Pfc::portConfigFactory("Et2", true);
  EXPECT_EQ(sa_->portConfigNboAttrLogAdapter(child).ptr(), child->qozNboAttrLogSa(out_).ptr());
  EXPECT_NE(sa_->portConfigNboAttrLogAdapter(child), nullptr);
  EXPECT_EQ(sa_->portConfigNboAttrLogAdapter(loose), nullptr);
  EXPECT_EQ(sa_->portConfigNboAttrLogAdapter(nullptr), nullptr);
  child->qozNboAttrLogSaDel(out_);
  EXPECT_EQ(sa_->portConfigNboAttrLogAdapter(child), nullptr);
}

// ---- a publisher and its replica

class Publishing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = new Qoz::Dir("replica");
    connect();
    p_ = Pfc::configFactory("cfg");
    p_->watchdogTimeoutIs(5.0);
    p_->hwMonitoredPriIs(1, true);
    for (char const* n : {"Et1", "Et2", "Et3"}) p_->portConfigIs(n, true)->prioritiesIs(43);
  }
  // A new connection; the replica keeps its directory across connections.
  void connect(size_t window = NboAttrLog::Out::unbounded) {
    std::tie(a_, b_) = Qoz::Connection::Endpoint::localPairIs(window);
    b_->dirIs(dir_);
  }
  void pump() { dcbstate::testing::pumpUntilQuiet(*a_, *b_); }
  Ptr<Config> copy(char const* name = "cfg") const {
    Ptr<Qoz::Dir::Entry> entry = dir_->entry(name);
    return entry ? Qoz::ptr_cast<Config>(entry->entity()) : nullptr;
  }
  uint32_t copyState(char const* name = "cfg") const { return dir_->entry(name)->state(); }
  // Pumps both ends a hundred times; the failures of the publisher's pumps, each a write
  // through a read-only adapter.
  int pumpCountingReadOnlyFailures() {
    int failures = 0;
    for (int i = 0; i < 100; ++i) {
      try {
        a_->pump();
      } catch (Qoz::InternalException const& e) {
        ++failures;
        EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
      }
      b_->pump();
    }
    return failures;
  }
  void expectSame() {
    ASSERT_TRUE(copy());
    EXPECT_EQ(pfctest::dump(*copy()), pfctest::dump(*p_));
    EXPECT_EQ(copyState(), Qoz::Dir::entrySynced);
    EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal();
  }

  Ptr<Qoz::Dir> dir_;
  Ptr<Qoz::Connection::Endpoint> a_, b_;
  Ptr<Config> p_;
};

// A port removed while the connection was down keeps its old values at the replica, marked
// by the resync. Added again once the full pass has gone past its place, it is announced
// outside the pass: the announcement must bring its whole state, or the replica unmarks
// its old copy and keeps priorities 43 for good.
TEST_F(Publishing, AChildAnnouncedWhileResyncingArrivesWhole) {
  a_->mount(p_);
  pump();
  expectSame();
  a_ = b_ = nullptr;

  Qoz::Name const first = p_->portConfigIterConst()->name();  // the pass meets it first
  p_->portConfigDel(first);
  connect();
  Ptr<Qoz::Entity::QozNboAttrLogSa> sa = a_->mount(p_);
  EXPECT_EQ(sa->syncMode(), StreamAdapter::syncModeResyncing);
  a_->transmit();
  a_->out()->capacityIs(1);
  a_->demuxer()->runFlows();  // the pass's Begin and its first member
  ASSERT_TRUE(sa->flowOut());
  ASSERT_TRUE(sa->flowOut()->hasBookmark());
  a_->out()->capacityIs(Qoz::Connection::Endpoint::defaultCapacity);
  p_->portConfigIs(first, true);
  pump();
  expectSame();
  EXPECT_EQ(copy()->portConfig(first)->priorities(), 0);
  EXPECT_EQ(sa->syncMode(), StreamAdapter::syncModeSynced);

  // Synced: a new child is announced by its record alone, as both ends have nothing of it.
  uint64_t const written = a_->out()->records();
  p_->portConfigIs("Et4", true);
  EXPECT_EQ(a_->out()->records(), written + 1);
  pump();
  expectSame();
}

// Mounting again while the adapter still holds a flow of changes only: the resync bracket
// must enclose a full transfer, or the replica sweeps everything that flow does not send.
TEST_F(Publishing, MountingAgainSendsTheWholeStateNotAPendingFlow) {
  Ptr<Qoz::Entity::QozNboAttrLogSa> sa = a_->mount(p_);
  pump();
  expectSame();
  struct Case {
    char const* name;
    std::function<void()> pending;  // leaves the adapter a partial flow
  };
  Case const cases[] = {
      {"a deferred scalar",
       [&] {
         a_->out()->capacityIs(0);
         p_->watchdogTimeoutIs(9.0);
         a_->out()->capacityIs(Qoz::Connection::Endpoint::defaultCapacity);
       }},
      {"a deferred child",
       [&] {
         a_->out()->capacityIs(0);
         p_->portConfigIs("Et9", true);
         a_->out()->capacityIs(Qoz::Connection::Endpoint::defaultCapacity);
       }},
      {"a full pass half done",
       [&] {
         a_->mount(p_);
         a_->out()->capacityIs(1);  // one record a turn
         a_->demuxer()->runFlows();
         a_->out()->capacityIs(Qoz::Connection::Endpoint::defaultCapacity);
       }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    c.pending();
    ASSERT_TRUE(sa->flowOut());
    a_->mount(p_);
    pump();
    expectSame();
    EXPECT_EQ(copy()->portConfigMembers(), p_->portConfigMembers());
  }
}

// A removed child's adapter leaves both ends of the connection whatever its bits: a strong
// one no longer keeps the child alive, and what the program does with a removed child it
// still holds is not sent.
TEST_F(Publishing, ARemovedChildsAdapterLeavesTheConnection) {
  for (StreamAdapter::BitSet bits : {StreamAdapter::BitSet{0}, StreamAdapter::weakAdapter}) {
    SCOPED_TRACE(bits);
    SetUp();
    a_->mount(p_, bits);
    pump();
    for (int i = 0; i < 50; ++i) {
      p_->portConfigIs("Tmp", true)->prioritiesIs(static_cast<uint8_t>(i));
      if (i % 2) pump();
      p_->portConfigDel("Tmp");
      pump();
    }
    expectSame();
    EXPECT_EQ(a_->demuxer()->adapters(), 1 + p_->portConfigMembers());
    EXPECT_EQ(b_->demuxer()->adapters(), 1 + p_->portConfigMembers());

    Ptr<PortConfig> held = p_->portConfig("Et1");
    p_->portConfigDel("Et1");
    EXPECT_FALSE(held->qozNboAttrLogSa(a_->out()));
    EXPECT_EQ(held->references(), 1u) << "held by nothing but this test";
    pump();
    uint64_t const written = a_->out()->records();
    held->prioritiesIs(7);
    EXPECT_EQ(a_->out()->records(), written);

    // Added again under the same name: a new child, a new adapter, the old one unheard.
    Ptr<PortConfig> again = p_->portConfigIs("Et1", false);
    held->watchdogEnabledIs(true);
    again->prioritiesIs(2);
    pump();
    expectSame();
    EXPECT_EQ(a_->demuxer()->adapters(), 1 + p_->portConfigMembers());

    // A removal the parent's adapter did not hear of: the old child's adapter goes when a
    // new child takes its key on the connection.
    Ptr<Qoz::Entity::QozNboAttrLogSa> sa = p_->qozNboAttrLogSa(a_->out());
    sa->hasNotificationActiveIs(false);
    held = p_->portConfig("Et3");
    p_->portConfigDel("Et3");
    p_->portConfigIs("Et3", true);
    sa->hasNotificationActiveIs(true);
    a_->mount(p_, bits);
    pump();
    expectSame();
    EXPECT_FALSE(held->qozNboAttrLogSa(a_->out()));
    EXPECT_EQ(a_->demuxer()->adapters(), 1 + p_->portConfigMembers());
    EXPECT_EQ(b_->demuxer()->adapters(), 1 + p_->portConfigMembers());
  }
}

// A root whose flow raises (a read-only adapter): the failure reaches the caller of pump()
// once, the flow is let go, and the connection's other roots are still brought to synced.
TEST_F(Publishing, AFlowThatRaisesIsReportedOnceAndTheRestGoesOn) {
  Ptr<Config> other = Pfc::configFactory("other");
  other->portConfigIs("Et1", true)->prioritiesIs(3);
  Ptr<Qoz::Entity::QozNboAttrLogSa> ro = a_->mount(other, StreamAdapter::readOnlyAdapter);
  a_->mount(p_);
  int const failures = pumpCountingReadOnlyFailures();
  EXPECT_EQ(failures, 1);
  expectSame();
  EXPECT_FALSE(ro->flowOut());
  EXPECT_TRUE(ro->flowFailed());
  EXPECT_EQ(a_->demuxer()->flowsOut(), 0u);
  EXPECT_EQ(copyState("other"), Qoz::Dir::entryMounted) << "never told it is synced";

  // Made writable and mounted again, it goes out whole.
  ro->convertedToWritable(true);
  a_->mount(other);
  pump();
  EXPECT_EQ(pfctest::dump(*copy("other")), pfctest::dump(*other));
  EXPECT_EQ(copyState("other"), Qoz::Dir::entrySynced);
}

// A root's children are part of its state: when the flow of one of them raises (a read-only
// mount whose root alone was converted to writable), the root is not told synced though
// its own flow and every other flow under it ended, until it is mounted again.
TEST_F(Publishing, AChildsFlowThatRaisesKeepsItsRootFromSynced) {
  Ptr<Config> other = Pfc::configFactory("other");
  other->watchdogTimeoutIs(7.0);
  other->portConfigIs("Et1", true)->prioritiesIs(3);
  other->portConfigIs("Et2", false)->prioritiesIs(5);
  Ptr<Qoz::Entity::QozNboAttrLogSa> ro = a_->mount(other, StreamAdapter::readOnlyAdapter);
  ro->convertedToWritable(true);
  a_->mount(p_);
  int const failures = pumpCountingReadOnlyFailures();
  EXPECT_GE(failures, 1);
  expectSame();
  EXPECT_FALSE(ro->flowOut());
  EXPECT_FALSE(a_->demuxer()->flowsOutUnder(other.ptr()));
  EXPECT_TRUE(other->portConfig("Et1")->qozNboAttrLogSa(a_->out())->flowFailed());
  EXPECT_EQ(copyState("other"), Qoz::Dir::entryMounted) << "its children did not go out whole";
  EXPECT_EQ(ro->syncMode(), StreamAdapter::syncModeResyncing);

  // Mounted again writable, the children's adapters lose the read-only flag and go whole.
  a_->mount(other);
  pump();
  EXPECT_EQ(pfctest::dump(*copy("other")), pfctest::dump(*other));
  EXPECT_EQ(copyState("other"), Qoz::Dir::entrySynced);
  EXPECT_EQ(ro->syncMode(), StreamAdapter::syncModeSynced);
}

// Each root is told synced once its own state has gone out whole, its children's
// included, while another root's transfer goes on; a cut during that transfer leaves the
// whole one synced and the other one not.
TEST_F(Publishing, ARootIsSyncedOnItsOwnWhileAnotherIsOnTheWay) {
  Ptr<Config> big = Pfc::configFactory("big");
  for (int i = 0; i < 200; ++i) big->portConfigIs(("Et" + std::to_string(i)).c_str(), true);
  connect(256);
  a_->out()->capacityIs(512);  // the flows take turns as the peer reads
  Ptr<Qoz::Entity::QozNboAttrLogSa> small = a_->mount(p_);
  Ptr<Qoz::Entity::QozNboAttrLogSa> large = a_->mount(big);
  int rounds = 0;
  auto bigOnTheWay = [&] { return a_->demuxer()->flowsOutUnder(big.ptr()); };
  while ((a_->demuxer()->flowsOutUnder(p_.ptr()) || copyState() != Qoz::Dir::entrySynced) &&
         bigOnTheWay() && ++rounds < 10000) {
    a_->pump();
    b_->pump();
  }
  ASSERT_TRUE(bigOnTheWay()) << "the second root went out before the first was synced";
  EXPECT_EQ(copyState(), Qoz::Dir::entrySynced);
  EXPECT_EQ(pfctest::dump(*copy()), pfctest::dump(*p_));
  EXPECT_EQ(small->syncMode(), StreamAdapter::syncModeSynced);
  EXPECT_EQ(copyState("big"), Qoz::Dir::entryMounted);
  EXPECT_EQ(large->syncMode(), StreamAdapter::syncModeResyncing);

  // Cut before the rest of the second root went: the replica's next pump finds its peer
  // gone and detaches both.
  a_->close();
  b_->pump();
  EXPECT_EQ(copyState(), Qoz::Dir::entryDetached);
  EXPECT_EQ(copyState("big"), Qoz::Dir::entryDetached);
  connect();
  a_->mount(p_);
  a_->mount(big);
  pump();
  expectSame();
  EXPECT_EQ(pfctest::dump(*copy("big")), pfctest::dump(*big));
  EXPECT_EQ(copyState("big"), Qoz::Dir::entrySynced);
}

// Windows smaller than one record: each record still arrives whole.
TEST_F(Publishing, AWindowSmallerThanARecordStillDelivers) {
  for (size_t window : {size_t{1}, size_t{10}, size_t{33}}) {
    SCOPED_TRACE(window);
    SetUp();
    connect(window);
    a_->mount(p_);
    pump();
    expectSame();
    p_->portConfig("Et1")->prioritiesIs(1);
    p_->watchdogTimeoutIs(6.5);
    pump();
    expectSame();
  }
}

// Seeded: ports added, changed and removed (and again under the same names) while the
// connection runs in small steps and is cut at random points; reconnected with the same
// directory, the replica converges on the source every time.
// Each seed runs many times slower under the sanitizers; a thousand still reach every kind
// of step.
#ifdef __SANITIZE_ADDRESS__
constexpr uint32_t kRandomSeeds = 1000;
#else
constexpr uint32_t kRandomSeeds = 8000;
#endif

TEST_F(Publishing, RandomCutsAndResyncsConverge) {
  for (uint32_t seed = 1; seed <= kRandomSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SetUp();
    uint32_t x = seed * 2654435761u;
    auto next = [&x](uint32_t n) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      return x % n;
    };
    std::vector<Ptr<PortConfig>> held;  // removed ports the program keeps changing
    auto mutate = [&] {
      Qoz::Name const name("P" + std::to_string(next(16)));
      switch (next(5)) {
        case 0:
          if (Ptr<PortConfig> port = p_->portConfigDel(name)) held.push_back(port);
          break;
        case 1:
          p_->portConfigIs(name, next(2))->prioritiesIs(static_cast<uint8_t>(next(50)));
          break;
        case 2:
          if (Ptr<PortConfig> port = p_->portConfig(name)) port->watchdogEnabledIs(next(2));
          break;
        case 3:
          if (!held.empty()) held[next(held.size())]->prioritiesIs(static_cast<uint8_t>(next(50)));
          break;
        default:
          p_->watchdogTimeoutIs(next(100));
      }
    };
    for (int i = 0; i < 8; ++i) mutate();
    for (int cut = 0; cut < 3; ++cut) {
      connect(16 + next(200));
      a_->out()->capacityIs(1 + next(200));
      a_->mount(p_, next(2) ? StreamAdapter::weakAdapter : 0);
      for (int step = next(16); step > 0; --step) {
        mutate();
        if (next(2)) a_->pump();
        b_->pump();
      }
      a_ = b_ = nullptr;
      for (int i = next(6); i > 0; --i) mutate();
    }
    connect(16 + next(200));
    a_->out()->capacityIs(1 + next(200));
    a_->mount(p_);
    for (int i = next(16); i > 0; --i) {
      mutate();
      if (next(2)) a_->pump();
      b_->pump();
    }
    pump();
    expectSame();
    if (HasFailure()) break;
  }
}

}  // namespace
