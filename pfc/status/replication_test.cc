// Replication of PortWatchdogStatus and of the Status root, record by record: the records
// of each change (header and body), the flow-start words, full passes in declaration and
// key order, paused transfers and their bookmarks, sweeps of one collection that leave the
// other alone, and replicas that follow their source.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Pfc.h"
#include "tests/local_pair.h"

namespace {

using Pfc::PortStatus;
using Pfc::PortWatchdogStatus;
using Pfc::Status;
using Pfc::TxQueue;
using Pfc::TxQueueId;
using Qoz::AttributeId;
using Qoz::NboAttrLog;
using Qoz::Ptr;
using Qoz::StreamAdapter;
using Endpoint = Qoz::Connection::Endpoint;
using OutPtr = Ptr<NboAttrLog::Out>;
using PwsSa = PortWatchdogStatus::QozNboAttrLogSa;
using StatusSa = Status::QozNboAttrLogSa;

TxQueue q(Pfc::QueueType type, unsigned char n) {
  return TxQueue::TxQueueIs(type, TxQueueId::TxQueueIdIs(n));
}

// A record as "<attr id> <variableSize> <fixedSize> <childRef> | <body in hex>", its entity
// id left out when it is `self`; a transaction marker as "B<id>", "A<id>" or "E<id>".
std::vector<std::string> records(OutPtr const& out, Qoz::EntityId self) {
  NboAttrLog::In in(out->data(), out->size());
  std::vector<std::string> r;
  NboAttrLog::MsgHeader h;
  while (in.nextRecord(h)) {
    if (h.attrId == Qoz::transactionMarkerAttrId) {
      AttributeId const id = static_cast<AttributeId>(in.nextU32());
      r.push_back(std::string(1, "BAE"[in.nextU8()]) + std::to_string(id));
      continue;
    }
    std::string s = h.entityId == self ? "" : "other ";
    s += std::to_string(h.attrId) + " " + std::to_string(h.variableSize) + " " +
         std::to_string(h.fixedSize) + " " + std::to_string(h.childRef) + " |";
    while (in.remaining()) {
      char b[4];
      std::snprintf(b, sizeof b, " %02x", in.nextU8());
      s += b;
    }
    r.push_back(s);
  }
  out->clear();
  return r;
}

// The body bytes of an entity id, as records() shows them.
std::string hexOf(Qoz::EntityId id) {
  OutPtr o(new NboAttrLog::Out);
  o << id;
  std::string s;
  for (size_t i = 0; i < o->size(); ++i) {
    char b[4];
    std::snprintf(b, sizeof b, " %02x", o->data()[i]);
    s += b;
  }
  return s;
}

// Only the transaction markers and the attribute ids, for the order of a pass.
std::vector<std::string> idsOf(std::vector<std::string> const& recs) {
  std::vector<std::string> ids;
  for (std::string const& r : recs) ids.push_back(r.substr(0, r.find(' ')));
  return ids;
}

class Replication : public ::testing::Test {
 protected:
  void SetUp() override {
    std::tie(a_, b_) = Endpoint::localPairIs();
    out_ = a_->out();
  }
  template <class Sa, class E>
  Ptr<Sa> attach(Ptr<E> const& e) {
    Ptr<Qoz::Entity::QozNboAttrLogSa> sa = e->qozNboAttrLogSaIs(0, 1, out_, nullptr);
    sa->qozOnInit();
    return static_cast<Sa*>(sa.ptr());
  }
  void pump() { dcbstate::testing::pumpUntilQuiet(*a_, *b_); }
  template <class E>
  Ptr<E> replicaOf(char const* name) {
    auto entry = b_->dir()->entry(name);
    return entry ? Qoz::ptr_cast<E>(entry->entity()) : nullptr;
  }

  Ptr<Endpoint> a_, b_;
  OutPtr out_;
};

// ---- PortWatchdogStatus

TEST_F(Replication, EachQueueChangeIsOneRecordKeyedByTheQueuesWireForm) {
  Ptr<PortWatchdogStatus> p = new PortWatchdogStatus("Et1");
  Ptr<PwsSa> sa = attach<PwsSa>(p);
  records(out_, sa->entityId());
  struct Case {
    char const* what;
    std::function<void()> change;
    std::string record;  // "<child adapter>" stands for the new child adapter's entity id
  } const cases[] = {
      {"a queue added", [&] { p->watchdogQueueStatusIs(q(Pfc::mcqueue, 7)); },
       "258 1 0 151 | 00 00 00 01 07<child adapter>"},
      {"a queue removed", [&] { p->watchdogQueueStatusDel(q(Pfc::mcqueue, 7)); },
       "-258 1 0 0 | 00 00 00 01 07"},
      {"a forced recovery scheduled",
       [&] { p->forcedRecoveryScheduledQueuesIs(q(Pfc::ucqueue, 3), true); },
       "259 1 0 0 | 00 00 00 00 03 01"},
      {"a forced recovery set again to false",
       [&] { p->forcedRecoveryScheduledQueuesIs(q(Pfc::ucqueue, 3), false); },
       "259 1 0 0 | 00 00 00 00 03 00"},
      {"a forced recovery removed",
       [&] { p->forcedRecoveryScheduledQueuesDel(q(Pfc::ucqueue, 3)); },
       "-259 1 0 0 | 00 00 00 00 03"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    std::string expected = c.record;
    if (auto at = expected.find("<child adapter>"); at != std::string::npos) {
      Ptr<Qoz::Entity::QozNboAttrLogSa> child =
          p->watchdogQueueStatus(q(Pfc::mcqueue, 7))->qozNboAttrLogSa(out_);
      ASSERT_TRUE(child);
      expected.replace(at, 15, hexOf(child->entityId()));
      EXPECT_EQ(
          sa->watchdogQueueStatusNboAttrLogAdapter(p->watchdogQueueStatus(q(Pfc::mcqueue, 7))),
          child);
    }
    std::vector<std::string> recs = records(out_, sa->entityId());
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs.front(), expected);
  }
}

TEST_F(Replication, FlowStartWords) {
  Ptr<PortWatchdogStatus> p = new PortWatchdogStatus("Et1");
  Ptr<Status> s = Pfc::statusFactory("st");
  Ptr<PwsSa> pws = attach<PwsSa>(p);
  Ptr<StatusSa> st = attach<StatusSa>(s);
  struct Case {
    bool status;
    AttributeId start;
    uint32_t word;
  } const cases[] = {
      {false, 257, 0x0},
      {false, 258, 0x0},
      {false, 259, 0x2},
      {false, 260, 0x6},
      {false, Qoz::emptyFlowStart, 0x6},
      {true, 258, 0x776},
      {true, 260, 0x770},
      {true, 261, 0x778},
      {true, 265, 0x788},
      {true, 268, 0x88},
      {true, Qoz::emptyFlowStart, 0x88},
      {true, static_cast<AttributeId>(-1), 0x88},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.start));
    uint32_t const word =
        c.status ? Ptr<StatusSa::FlowOut>(new StatusSa::FlowOut(out_, st, {}, false, c.start))
                       ->qozDirtyBitSet0()
                       .bits()
                 : Ptr<PwsSa::FlowOut>(new PwsSa::FlowOut(out_, pws, {}, false, c.start))
                       ->qozDirtyBitSet0()
                       .bits();
    EXPECT_EQ(word, c.word);
  }
}

TEST_F(Replication, AFullPassSendsTheQueuesInKeyOrderThenTheForcedRecoveries) {
  Ptr<PortWatchdogStatus> p = new PortWatchdogStatus("Et1");
  for (TxQueue k : {q(Pfc::mcqueue, 0), q(Pfc::ucqueue, 7), q(Pfc::ucqueue, 2)}) {
    p->watchdogQueueStatusIs(k);
  }
  p->forcedRecoveryScheduledQueuesIs(q(Pfc::ucqueue, 7), true);
  Ptr<PwsSa> sa = attach<PwsSa>(p);
  records(out_, sa->entityId());
  sa->flowOutMake(258);
  EXPECT_EQ(sa->handleAttrFlowOut(258), 0);
  std::vector<std::string> recs = records(out_, sa->entityId());
  std::vector<std::string> keys;
  for (std::string const& r : recs) {
    if (r.rfind("258 ", 0) == 0) keys.push_back(r.substr(r.find('|') + 2, 14));
  }
  EXPECT_EQ(idsOf(recs),
            (std::vector<std::string>{"B258", "258", "258", "258", "E258", "B259", "259", "E259"}));
  EXPECT_EQ(keys, (std::vector<std::string>{"00 00 00 00 02", "00 00 00 00 07", "00 00 00 01 00"}));
}

// A transfer paused in the ordered collection resumes at the first key not below its
// bookmark; one paused in the last collection returns that collection's id and keeps its
// bookmark for it, resuming, when its key has left, at the member after its position. No
// resumption sends a second begin marker, and each ends with its end marker.
TEST_F(Replication, PausedTransfersResumeAtTheirBookmarks) {
  Ptr<PortWatchdogStatus> p = new PortWatchdogStatus("Et1");
  for (unsigned char n : {1, 2, 3, 4}) {
    p->watchdogQueueStatusIs(q(Pfc::ucqueue, n));
    p->forcedRecoveryScheduledQueuesIs(q(Pfc::ucqueue, n), true);
  }
  Ptr<PwsSa> sa = attach<PwsSa>(p);
  records(out_, sa->entityId());
  sa->flowOutMake(258);
  Ptr<PwsSa::FlowOut> flow = sa->flowOut();
  out_->capacityIs(1);  // full after every record
  auto key = [](std::string const& r) { return r.substr(r.find('|') + 2, 14); };

  EXPECT_EQ(sa->handleAttrFlowOut(258), 258);  // the begin marker and queue 1
  EXPECT_EQ(sa->handleAttrFlowOut(258), 258);  // queue 2
  ASSERT_TRUE(flow->hasBookmark());
  EXPECT_EQ(*static_cast<TxQueue const*>(flow->bookmark()), q(Pfc::ucqueue, 3));
  EXPECT_EQ(idsOf(records(out_, sa->entityId())), (std::vector<std::string>{"B258", "258", "258"}));
  out_->capacityIs(NboAttrLog::Out::unbounded);
  p->watchdogQueueStatusDel(q(Pfc::ucqueue, 3));  // sent at once; the bookmark's key is gone
  records(out_, sa->entityId());
  out_->capacityIs(1);

  // Resumed at queue 4, the next greater key, with no second begin marker.
  EXPECT_EQ(sa->handleAttrFlowOut(258), 259);
  std::vector<std::string> sent = records(out_, sa->entityId());
  EXPECT_EQ(idsOf(sent), (std::vector<std::string>{"258", "E258"}));
  EXPECT_EQ(key(sent[0]), "00 00 00 00 04");

  // Paused inside the last collection: the turn names it, and the bookmark is its own.
  EXPECT_EQ(sa->handleAttrFlowOut(259), 259);
  sent = records(out_, sa->entityId());
  EXPECT_EQ(idsOf(sent), (std::vector<std::string>{"B259", "259"}));
  ASSERT_TRUE(flow->hasBookmark());
  EXPECT_EQ(flow->attrId(), 259);
  TxQueue const mark = *static_cast<TxQueue const*>(flow->bookmark());
  out_->capacityIs(NboAttrLog::Out::unbounded);
  p->forcedRecoveryScheduledQueuesDel(mark);  // the bookmark's key leaves
  records(out_, sa->entityId());

  // The rest resumes at the bookmark's position: every member still there and not yet
  // sent is sent before the end marker, and no begin marker comes again.
  std::vector<std::string> all = {key(sent[1])};
  EXPECT_EQ(sa->handleAttrFlowOut(259), 0);
  sent = records(out_, sa->entityId());
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "E259");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "B259"), 0);
  for (std::string const& r : sent) {
    if (r.rfind("259 ", 0) == 0) all.push_back(key(r));
  }
  std::vector<std::string> members;
  for (auto it = p->forcedRecoveryScheduledQueuesIterConst(); it; ++it) {
    char b[16];
    std::snprintf(b, sizeof b, "00 00 00 %02x %02x", it->key().type(), it->key().id().value());
    members.push_back(b);
  }
  std::sort(all.begin(), all.end());
  std::sort(members.begin(), members.end());
  EXPECT_EQ(all, members);
  EXPECT_FALSE(flow->hasBookmark());
}

// On a replica, the sweep of one collection removes what was not announced again and
// leaves the other collection alone; an abort touches nothing.
TEST_F(Replication, ASweepOfOneCollectionLeavesTheOtherAlone) {
  Ptr<PortWatchdogStatus> p = new PortWatchdogStatus("Et1");
  p->watchdogQueueStatusIs(q(Pfc::ucqueue, 1));
  p->forcedRecoveryScheduledQueuesIs(q(Pfc::ucqueue, 1), true);
  a_->mount(p, StreamAdapter::weakAdapter);
  pump();
  Ptr<PortWatchdogStatus> r = replicaOf<PortWatchdogStatus>("Et1");
  ASSERT_TRUE(r);
  Ptr<Qoz::Entity::QozNboAttrLogSa> rsa = r->qozNboAttrLogSa(b_->out());
  ASSERT_TRUE(rsa);
  struct Case {
    AttributeId id;
    bool abort;
    uint32_t queues, forced;
  } const cases[] = {
      {258, true, 1, 1},
      {259, true, 1, 1},
      {259, false, 1, 0},
      {258, false, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + (c.abort ? " aborted" : " ended"));
    rsa->handleAttrTransaction(c.id, StreamAdapter::transactionBegin, 0);
    rsa->handleAttrTransaction(
        c.id, c.abort ? StreamAdapter::transactionAbort : StreamAdapter::transactionEnd, 0);
    EXPECT_EQ(r->watchdogQueueStatusMembers(), c.queues);
    EXPECT_EQ(r->forcedRecoveryScheduledQueuesMembers(), c.forced);
  }
}

// ---- Status

TEST_F(Replication, StatusStartsWithItsDefaultsAndComparesItsTimeoutInSinglePrecision) {
  Ptr<Status> s = Pfc::statusFactory("st");
  EXPECT_EQ(s->name(), Qoz::Name("st"));
  EXPECT_EQ(s->prioritiesSupported(), 0);
  EXPECT_FALSE(s->pfcClassFramesCounterSupported());
  EXPECT_FALSE(s->dscpBasedPfcSupported());
  EXPECT_FALSE(s->watchdogSupported());
  EXPECT_EQ(s->watchdogMaxNonDisruptivePrioritiesSupported(), 0);
  EXPECT_FALSE(s->hardwareMonitorSupported());
  EXPECT_EQ(s->maxTimeout(), 0.0f);
  EXPECT_TRUE(s->watchdogDropSupported());
  EXPECT_TRUE(s->qozHasAttrLogInterface());
  static_assert(std::is_same_v<std::decay_t<decltype(s->maxTimeout())>, float>);

  float const nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    char const* what;
    float from, to;
    bool change;
  } const cases[] = {
      {"the same value", 1.5f, 1.5f, false},
      {"another value", 1.5f, 2.5f, true},
      {"-0 over +0", 0.0f, -0.0f, false},
      {"NaN over NaN", nan, nan, true},
      {"a value over NaN", nan, 1.0f, true},
      {"a double rounded to the same float", 0.1f, static_cast<float>(0.1), false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    s->maxTimeoutIs(c.from);
    uint32_t const writes = s->qozWriteCount();
    s->maxTimeoutIs(c.to);
    EXPECT_EQ(s->qozWriteCount() - writes, c.change ? 1u : 0u);
  }
}

TEST_F(Replication, StatusRecordsOfEachKind) {
  Ptr<Status> s = Pfc::statusFactory("st");
  Ptr<StatusSa> sa = attach<StatusSa>(s);
  records(out_, sa->entityId());
  s->maxTimeoutIs(1.5f);
  s->prioritiesSupportedIs(8);
  s->watchdogDropSupportedIs(false);
  EXPECT_EQ(
      records(out_, sa->entityId()),
      (std::vector<std::string>{"266 1 0 0 | 3f c0 00 00", "258 0 1 0 | 08", "267 0 1 0 | 00"}));
  Ptr<PortStatus> ps = s->portStatusIs("Et1");
  Ptr<PortWatchdogStatus> pws = s->portWatchdogStatusIs("Et1");
  Ptr<Qoz::Entity::QozNboAttrLogSa> psSa = ps->qozNboAttrLogSa(out_);
  Ptr<Qoz::Entity::QozNboAttrLogSa> pwsSa = pws->qozNboAttrLogSa(out_);
  ASSERT_TRUE(psSa);
  ASSERT_TRUE(pwsSa);
  EXPECT_EQ(sa->portStatusNboAttrLogAdapter(ps), psSa);
  EXPECT_EQ(sa->portWatchdogStatusNboAttrLogAdapter(pws), pwsSa);
  EXPECT_EQ(sa->portStatusNboAttrLogAdapter(new PortStatus("loose")), nullptr);
  std::vector<std::string> recs = records(out_, sa->entityId());
  std::string const name = " 00 00 00 03 45 74 31";
  ASSERT_GE(recs.size(), 2u);
  EXPECT_EQ(recs[0], "260 1 0 151 |" + name + hexOf(psSa->entityId()));
  EXPECT_EQ(std::count(recs.begin(), recs.end(), "264 1 0 151 |" + name + hexOf(pwsSa->entityId())),
            1);
  s->portStatusDel("Et1");
  s->portWatchdogStatusDel("Et1");
  EXPECT_EQ(records(out_, sa->entityId()),
            (std::vector<std::string>{"-260 1 0 0 |" + name, "-264 1 0 0 |" + name}));
}

// A full pass takes the attributes in declaration order, each collection whole between
// its markers; a sweep on a replica of one collection leaves the other in place.
TEST_F(Replication, StatusPassAndSweepsTakeTheCollectionsInDeclarationOrder) {
  Ptr<Status> s = Pfc::statusFactory("st");
  s->portStatusIs("Et1");
  s->portWatchdogStatusIs("Et1")->watchdogQueueStatusIs(q(Pfc::ucqueue, 0));
  Ptr<StatusSa> sa = attach<StatusSa>(s);
  records(out_, sa->entityId());
  sa->flowOutMake(258);
  EXPECT_EQ(sa->handleAttrFlowOut(258), 0);
  std::vector<std::string> ids;
  for (std::string const& id : idsOf(records(out_, sa->entityId()))) {
    if (id != "other") ids.push_back(id);  // the children's own flows
  }
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"258", "259", "B260", "260", "E260", "261", "262", "263",
                                           "B264", "264", "E264", "265", "266", "267"}));

  SetUp();
  a_->mount(s, StreamAdapter::weakAdapter);
  pump();
  Ptr<Status> r = replicaOf<Status>("st");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->portStatusMembers(), 1u);
  EXPECT_EQ(r->portWatchdogStatusMembers(), 1u);
  Ptr<Qoz::Entity::QozNboAttrLogSa> rsa = r->qozNboAttrLogSa(b_->out());
  ASSERT_TRUE(rsa);
  rsa->handleAttrTransaction(264, StreamAdapter::transactionBegin, 0);
  rsa->handleAttrTransaction(264, StreamAdapter::transactionAbort, 0);
  EXPECT_EQ(r->portWatchdogStatusMembers(), 1u);
  rsa->handleAttrTransaction(260, StreamAdapter::transactionBegin, 0);
  rsa->handleAttrTransaction(260, StreamAdapter::transactionEnd, 0);
  EXPECT_EQ(r->portStatusMembers(), 0u);
  EXPECT_EQ(r->portWatchdogStatusMembers(), 1u);
}

TEST_F(Replication, AStatusReplicaFollowsItsSource) {
  Ptr<Status> s = Pfc::statusFactory("st");
  s->maxTimeoutIs(2.25f);
  s->watchdogSupportedIs(true);
  s->portStatusIs("Et1")->noteIs(Pfc::BoundedString44("up"));
  s->portWatchdogStatusIs("Et1")->watchdogQueueStatusIs(q(Pfc::ucqueue, 3));
  a_->mount(s, StreamAdapter::weakAdapter);
  pump();
  Ptr<Status> r = replicaOf<Status>("st");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->maxTimeout(), 2.25f);
  EXPECT_TRUE(r->watchdogSupported());
  EXPECT_TRUE(r->watchdogDropSupported());
  ASSERT_TRUE(r->portStatus("Et1"));
  EXPECT_EQ(r->portStatus("Et1")->note(), Pfc::BoundedString44("up"));

  s->portWatchdogStatus("Et1")->watchdogQueueStatus(q(Pfc::ucqueue, 3))->currentStateIs(Pfc::stuck);
  s->watchdogDropSupportedIs(false);
  s->portStatusDel("Et1");
  pump();
  ASSERT_TRUE(r->portWatchdogStatus("Et1"));
  EXPECT_EQ(r->portWatchdogStatus("Et1")->watchdogQueueStatus(q(Pfc::ucqueue, 3))->currentState(),
            Pfc::stuck);
  EXPECT_FALSE(r->watchdogDropSupported());
  EXPECT_FALSE(r->portStatus("Et1"));
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal().str();
}

}  // namespace
