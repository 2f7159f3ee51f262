// PortStatus and WatchdogQueueStatus on an attribute log: a replica made from the creation
// record, the change records, the flows (the key's id goes to the framework), and the
// inbound checks: a note over 44 bytes refused before anything is applied or echoed, an
// unnamed currentState counted and kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Pfc.h"
#include "tests/local_pair.h"
#include "tests/records_in.h"

namespace {

using Pfc::PortStatus;
using Pfc::TxQueue;
using Pfc::TxQueueId;
using Pfc::WatchdogQueueStatus;
using Qoz::AttributeId;
using Qoz::NboAttrLog;
using Qoz::Ptr;
using Qoz::StreamAdapter;
using Endpoint = Qoz::Connection::Endpoint;
using Header = NboAttrLog::MsgHeader;
using OutPtr = Ptr<NboAttrLog::Out>;
using Sa = Qoz::Entity::QozNboAttrLogSa;

TxQueue q(Pfc::QueueType type, unsigned char n) {
  return TxQueue::TxQueueIs(type, TxQueueId::TxQueueIdIs(n));
}

// The attribute ids of the records waiting in `out` (the creation record as "create").
std::vector<std::string> idsIn(OutPtr const& out) {
  // The In reads over out's own bytes and takes nothing away from out, so a caller that wants to
  // see only later records must clear out itself.
  NboAttrLog::In in(out->data(), out->size());
  std::vector<std::string> ids;
  Header h;
  // The loop never reads a record's fields; it counts on nextRecord to step over whatever is left
  // of the record before.
  while (in.nextRecord(h)) {
    ids.push_back(h.attrId == Qoz::creationAttrId ? "create" : std::to_string(h.attrId));
  }
  return ids;
}

// Keeps the names of the callbacks in the order they came, so one comparison checks which
// attributes were told, how often and in what order.
class PortEvents : public PortStatus::Notifiee {
 public:
  void onActive() override { seen.push_back("active"); }
  void onNote() override { seen.push_back("note"); }
  std::vector<std::string> seen;
};

class StatusLog : public ::testing::Test {
 protected:
  // By the tests' use, a_ is the publisher's end, where entities are mounted, and b_ the end that
  // holds the replicas.
  void SetUp() override { std::tie(a_, b_) = Endpoint::localPairIs(); }
  void pump() { dcbstate::testing::pumpUntilQuiet(*a_, *b_); }
  // Hands the replica's connection one record, as if the publisher had sent it.
  void inject(Header const& h, std::function<void(OutPtr const&)> const& body) {
    dcbstate::testing::injectRecord(*b_, h, body);
  }
  // Empties b_'s out after reading it, so a call reports what was queued since the last one. Some
  // tests call it just to drain old records before the step they check.
  std::vector<std::string> sentBack() {
    std::vector<std::string> ids = idsIn(b_->out());
    b_->out()->clear();
    return ids;
  }
  template <class E>
  Ptr<E> replicaOf(char const* name) {
    // Gives null when the replica's directory has no entry of that name, so callers assert on the
    // result before they use it.
    auto entry = b_->dir()->entry(name);
    return entry ? Qoz::ptr_cast<E>(entry->entity()) : nullptr;
  }

  Ptr<Endpoint> a_, b_;
};

TEST_F(StatusLog, APortStatusReplicaIsMadeFromItsNameAndFollowsItsChanges) {
  Ptr<PortStatus> p = new PortStatus("Et7");
  // Both values leave their defaults before the mount, so the first pump must carry present state
  // and not just a bare entity.
  p->activeIs(true);
  p->noteIs(Pfc::BoundedString44(Qoz::String8("lossless")));
  a_->mount(p, StreamAdapter::weakAdapter);
  pump();
  Ptr<PortStatus> r = replicaOf<PortStatus>("Et7");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->active());
  EXPECT_EQ(r->note().value().str(), "lossless");
  // The listener joins after the first pump, so seen holds the two later changes and nothing from
  // the making of the replica.
  Ptr<PortEvents> told(new PortEvents);
  told->isRegisteredNotifieeIs(true);
  told->notifierIs(r);
  p->activeIs(false);
  // Going back to the defaults means a lost change record would show: the replica would still read
  // true and "lossless".
  p->noteIs(Pfc::BoundedString44());
  pump();
  EXPECT_FALSE(r->active());
  EXPECT_EQ(r->note().value().str(), "");
  EXPECT_EQ(told->seen, (std::vector<std::string>{"active", "note"}));
  // Applying a record must not make the replica's side queue one of its own, or each change would
  // travel back to the publisher.
  EXPECT_TRUE(sentBack().empty());
}

TEST_F(StatusLog, ANoteOverFortyFourBytesIsRefusedInApplyAndEchoMode) {
  Ptr<PortStatus> p = new PortStatus("Et1");
  a_->mount(p, StreamAdapter::weakAdapter);
  pump();
  Ptr<PortStatus> r = replicaOf<PortStatus>("Et1");
  ASSERT_TRUE(r);
  // The adapter that serves the replica on b_'s out; its entity id is what an injected record must
  // carry to reach this entity.
  Ptr<Sa> rsa = r->qozNboAttrLogSa(b_->out());
  ASSERT_TRUE(rsa);
  Ptr<PortEvents> told(new PortEvents);
  told->isRegisteredNotifieeIs(true);
  told->notifierIs(r);
  // The two lengths stand on either side of the bound: 44 must be taken and 45 refused.
  std::string const longest(44, 'n'), over(45, 'o');
  // Addresses attribute 259, the note. The good and the bad injections share this header, so a
  // refusal can come from the string alone.
  Header const at{rsa->entityId(), 259, 1, 0, 0, 0};

  inject(at, [&](OutPtr const& o) { o << Qoz::String8(longest); });
  EXPECT_EQ(r->note().value().str(), longest);
  EXPECT_EQ(told->seen, std::vector<std::string>{"note"});

  told->seen.clear();
  uint64_t const refused = b_->recordsRefused();
  inject(at, [&](OutPtr const& o) { o << Qoz::String8(over); });
  EXPECT_EQ(b_->recordsRefused(), refused + 1);
  EXPECT_NE(b_->lastRefusal().str().find("BoundedString44::bytes > 44 not allowed"),
            std::string::npos)
      << b_->lastRefusal().str();
  // The old value and the silent listener together show that the length is checked before the
  // setter runs, not put right afterwards.
  EXPECT_EQ(r->note().value().str(), longest);
  EXPECT_TRUE(told->seen.empty());

  // Echo mode: refused before the adapter re-sends its own note.
  OutPtr fields(new NboAttrLog::Out);
  fields << Qoz::String8(over);
  sentBack();
  try {
    // Called directly, the handler lets the RangeException out to its caller. The same error
    // through inject ends as a count and a message on the connection.
    rsa->handleAttrDeserialization(
        259, 0, 0, Ptr<NboAttrLog::In>(new NboAttrLog::In(fields->data(), fields->size())));
    ADD_FAILURE() << "an echo of 45 bytes was taken";
  } catch (Qoz::RangeException const& e) {
    EXPECT_STREQ(e.what(), "BoundedString44::bytes > 44 not allowed");
  }
  // Had the adapter queued its own note first and parsed the incoming one second, a 259 would be
  // waiting here in spite of the exception.
  EXPECT_TRUE(sentBack().empty());
  // The bound is 44 bytes, not characters: 15 three-byte characters are 45 bytes.
  std::string threeByte;
  for (int i = 0; i < 15; ++i) threeByte += "\xe2\x82\xac";
  inject(at, [&](OutPtr const& o) { o << Qoz::String8(threeByte); });
  // Two refusals, not three: the 45 bytes and the 15 characters came in by inject, while the
  // direct echo call between them never touched the connection's count.
  EXPECT_EQ(b_->recordsRefused(), refused + 2);
  EXPECT_EQ(r->note().value().str(), longest);
}

TEST_F(StatusLog, AWatchdogQueueStatusTravelsByItsKeyAlone) {
  Ptr<WatchdogQueueStatus> w = new WatchdogQueueStatus(q(Pfc::mcqueue, 5));
  // State and info are set away from their defaults so that, if any of it slipped into the
  // creation record, the entity made below would show it.
  w->currentStateIs(Pfc::stuck);
  Pfc::WatchdogQueueStuckRecoveryEventInfo info;
  info.lastOccurenceIs(12.5);
  info.countIs(3);
  w->stuckInfoIs(info);
  OutPtr out(new NboAttrLog::Out);
  Ptr<Sa> sa = w->qozNboAttrLogSaIs(0, 1, out, nullptr);
  sa->qozOnInit();
  // Drops what initialising the adapter wrote, so that the creation record is the first thing read
  // below.
  out->clear();
  sa->doSerializeOrphan();
  // The creation record: sections of {number, length, bytes}; its arguments are the key
  // alone, and no name.
  NboAttrLog::In in(out->data(), out->size());
  Header h;
  ASSERT_TRUE(in.nextRecord(h));
  EXPECT_EQ(h.attrId, Qoz::creationAttrId);
  std::vector<uint8_t> bytes;
  // Runs to the end of the buffer, not of a record, so it works because the creation record is
  // alone in out. Unwanted sections are still read through, or the next number would be taken from
  // the middle of a body.
  while (in.remaining()) {
    uint8_t const section = in.nextU8();
    uint32_t const length = in.nextU32();
    std::vector<uint8_t> body(length);
    for (uint8_t& b : body) b = in.nextU8();
    if (section == Qoz::sectionCtorArgs) bytes = body;
  }
  // Big-endian: mcqueue is 1, giving 0, 0, 0, 1, and then the single byte 5. A name among the
  // arguments would make the vector longer.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 1, 5}));  // type as an int32, then id
  Ptr<NboAttrLog::In> args(new NboAttrLog::In(bytes.data(), bytes.size()));
  // Builds an entity from those five bytes and nothing else, which shows that the key is enough to
  // make a replica.
  Ptr<Qoz::Entity> made = WatchdogQueueStatus::_fwkType()->newEntity(args, 0, 0, nullptr);
  auto* copy = dynamic_cast<WatchdogQueueStatus*>(made.ptr());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->txQueue(), q(Pfc::mcqueue, 5));
  EXPECT_EQ(copy->name().str(), "");
  EXPECT_EQ(copy->currentState(), Pfc::transmitting);  // the state travels in its own records
}

TEST_F(StatusLog, AWatchdogQueueStatusFlowLeavesTheKeyToTheFramework) {
  // The flow is made at start, the handler is asked to go on from call, and resume is what it must
  // return. In the first row both ids are 258, yet the first record out is 259, as the key has no
  // record of its own.
  struct Case {
    char const* name;
    AttributeId start, call, resume;
    std::vector<std::string> sent;
  } const cases[] = {
      {"from the key on", 258, 258, 0, {"259", "260", "261"}},
      {"from stuckInfo", 260, 260, 0, {"260", "261"}},
      {"past the last", 258, 262, 0, {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Ptr<WatchdogQueueStatus> w = new WatchdogQueueStatus(q(Pfc::ucqueue, 1));
    OutPtr out(new NboAttrLog::Out);
    Ptr<Sa> sa = w->qozNboAttrLogSaIs(0, 1, out, nullptr);
    sa->qozOnInit();
    out->clear();
    sa->flowOutMake(c.start);
    EXPECT_EQ(sa->handleAttrFlowOut(c.call), c.resume);
    EXPECT_EQ(idsIn(out), c.sent);
  }
}

TEST_F(StatusLog, AnUnnamedQueueStateIsCountedAndKeptAndTheKeyIsNeverWritten) {
  Ptr<WatchdogQueueStatus> w = new WatchdogQueueStatus(q(Pfc::ucqueue, 2));
  // This adapter writes to b_'s out, so the connection can route injected records to it by entity
  // id; the assertion below makes sure it was given one.
  Ptr<Sa> sa = w->qozNboAttrLogSaIs(0, 1, b_->out(), nullptr);
  sa->qozOnInit();
  b_->out()->clear();
  ASSERT_NE(sa->entityId(), Qoz::EntityId{});
  inject({sa->entityId(), 259, 1, 0, 0, 0}, [](OutPtr const& o) { o << 7u; });
  // An unnamed number is stored as it came, unlike an overlong note, which is refused. The count
  // is the sign that it happened.
  EXPECT_EQ(static_cast<int>(w->currentState()), 7);
  EXPECT_EQ(b_->demuxer()->unknownEnums(), 1u);
  // Echo mode counts the number too, and re-sends the adapter's own state.
  sentBack();
  OutPtr fields(new NboAttrLog::Out);
  fields << 9u;
  sa->handleAttrDeserialization(
      259, 0, 0, Ptr<NboAttrLog::In>(new NboAttrLog::In(fields->data(), fields->size())));
  EXPECT_EQ(b_->demuxer()->unknownEnums(), 2u);
  // The incoming 9 is read and counted but not applied: the state stays 7, and one record for 259
  // goes out with the adapter's own value.
  EXPECT_EQ(sentBack(), std::vector<std::string>{"259"});
  EXPECT_EQ(static_cast<int>(w->currentState()), 7);
  // The key has no record: one carrying its id goes to the framework and changes nothing.
  inject({sa->entityId(), 258, 1, 0, 0, 0}, [](OutPtr const& o) {
    // mc9 is a well-formed key that differs from the entity's uc2, so the check below would fail
    // if the fields were applied.
    o << static_cast<int>(Pfc::mcqueue) << static_cast<unsigned char>(9);
  });
  EXPECT_EQ(w->txQueue(), q(Pfc::ucqueue, 2));
}

// The queue children travel by key, in key order, and a replaced or removed one goes.
TEST_F(StatusLog, APortWatchdogStatusReplicaHoldsTheSameQueues) {
  Ptr<Pfc::PortWatchdogStatus> p = new Pfc::PortWatchdogStatus("Et3");
  // Added out of order on purpose, and set to a state other than the default, so both the ordering
  // and each child's own records are tested.
  for (TxQueue k : {q(Pfc::mcqueue, 0), q(Pfc::ucqueue, 7), q(Pfc::ucqueue, 2)}) {
    p->watchdogQueueStatusIs(k)->currentStateIs(Pfc::stuck);
  }
  p->forcedRecoveryScheduledQueuesIs(q(Pfc::ucqueue, 7), true);
  a_->mount(p, StreamAdapter::weakAdapter);
  pump();
  Ptr<Pfc::PortWatchdogStatus> r = replicaOf<Pfc::PortWatchdogStatus>("Et3");
  ASSERT_TRUE(r);
  std::vector<std::string> keys;
  for (auto it = r->watchdogQueueStatusIterConst(); it; ++it) {
    keys.push_back(std::to_string(it->txQueue().type()) + "/" +
                   std::to_string(it->txQueue().id().value()) + "/" +
                   std::to_string(it->currentState()));
  }
  // Each entry is type/id/state, so "0/2/1" is ucqueue 2, stuck. Type is compared before id, which
  // puts uc7 ahead of mc0.
  EXPECT_EQ(keys, (std::vector<std::string>{"0/2/1", "0/7/1", "1/0/1"}));
  EXPECT_TRUE(r->qozForcedRecoveryScheduledQueuesRead(q(Pfc::ucqueue, 7)));
  // A removal in the collection and a change inside a remaining child go through the same pump,
  // and the replica must follow both.
  p->watchdogQueueStatusDel(q(Pfc::ucqueue, 7));
  p->watchdogQueueStatus(q(Pfc::ucqueue, 2))->currentStateIs(Pfc::transmitting);
  pump();
  EXPECT_EQ(r->watchdogQueueStatusMembers(), 2u);
  EXPECT_FALSE(r->watchdogQueueStatus(q(Pfc::ucqueue, 7)));
  EXPECT_EQ(r->watchdogQueueStatus(q(Pfc::ucqueue, 2))->currentState(), Pfc::transmitting);
  EXPECT_EQ(b_->recordsRefused(), 0u) << b_->lastRefusal().str();
}

}  // namespace
