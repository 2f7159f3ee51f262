// The attribute log's framework: record framing read back, rollback and room, typed
// bookmarks, connection endpoints, entity ids and the flow scheduler.
#include "qoz/attr_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qoz/connection.h"
#include "qoz/demuxer.h"
#include "qoz/exception.h"
#include "qoz/flow.h"
#include "qoz/stream_adapter.h"

namespace {

using Qoz::AttributeId;
using Qoz::EntityId;
using Qoz::NboAttrLog;
using Qoz::Ptr;
using Header = NboAttrLog::MsgHeader;
using OutPtr = Ptr<NboAttrLog::Out>;

std::string hexOf(std::vector<uint8_t> const& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 0xf];
  }
  return s;
}

struct Record {
  Header header;
  std::string body;  // the fields, hex
};

// Every whole record in `in`, its fields read byte by byte up to the record's bound.
std::vector<Record> readAll(NboAttrLog::In& in) {
  std::vector<Record> out;
  Header h;
  while (in.nextRecord(h)) {
    std::vector<uint8_t> body;
    while (in.remaining()) body.push_back(in.nextU8());
    out.push_back({h, hexOf(body)});
  }
  return out;
}

std::vector<Record> readAll(OutPtr const& out) {
  NboAttrLog::In in(out->data(), out->size());
  return readAll(in);
}

void writeRecord(OutPtr const& out, Header const& h, uint32_t value) {
  Qoz::RecordWriter record(out, h);
  out << value;
  record.end();
}

TEST(AttrLogRecord, FramingReadsBackAndBoundsEveryRead) {
  OutPtr out(new NboAttrLog::Out);
  writeRecord(out, {{3, 1}, 259, 0, 4, 0, 0}, 0x01020304);
  {
    Qoz::RecordWriter record(out, {{3, 1}, -258, 1, 0, 0, 0});
    out << Qoz::String8("Et1");
    record.end();
  }
  EXPECT_EQ(out->records(), 2u);
  // length 32 | eid | 259 | vs 0 | fs 4 | childRef 0 | reserved 0 | open | value | close
  EXPECT_EQ(hexOf({out->data(), out->data() + 32}),
            "00000020"
            "0000000300000001"
            "00000103"
            "00"
            "00000004"
            "00000000"
            "00"
            "01"
            "01020304"
            "03");

  std::vector<Record> got = readAll(out);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].header, (Header{{3, 1}, 259, 0, 4, 0, 0}));
  EXPECT_EQ(got[0].body, "01020304");
  EXPECT_EQ(got[1].header.attrId, -258);
  EXPECT_EQ(got[1].body, "00000003457431");

  // A read past a record's fields raises, even with more records behind it.
  NboAttrLog::In in(out->data(), out->size());
  Header h;
  ASSERT_TRUE(in.nextRecord(h));
  in.nextU32();
  EXPECT_THROW(in.nextU8(), Qoz::RangeException);
  // What a reader leaves of a record is passed over.
  ASSERT_TRUE(in.nextRecord(h));
  EXPECT_EQ(h.attrId, -258);
}

TEST(AttrLogRecord, MalformedFramingIsRefused) {
  struct Case {
    char const* name;
    size_t at;  // byte to change
    uint8_t to;
  } const cases[] = {
      {"length below the minimum", 3, 0x10},
      {"fixed size that disagrees with the length", 20, 5},
      {"no open token", 26, 0},
      {"no close token", 31, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    OutPtr out(new NboAttrLog::Out);
    writeRecord(out, {{3, 1}, 259, 0, 4, 0, 0}, 7);
    std::vector<uint8_t> bytes(out->data(), out->data() + out->size());
    bytes[c.at] = c.to;
    NboAttrLog::In in(bytes.data(), bytes.size());
    Header h;
    EXPECT_THROW(in.nextRecord(h), Qoz::RangeException);
  }
  // A record not all there yet is no record (a connection's input waits for the rest).
  OutPtr out(new NboAttrLog::Out);
  writeRecord(out, {{3, 1}, 259, 0, 4, 0, 0}, 7);
  NboAttrLog::In in(out->data(), out->size() - 1);
  Header h;
  EXPECT_FALSE(in.nextRecord(h));
}

TEST(AttrLogRecord, PayloadSectionsCarryTheirLength) {
  OutPtr out(new NboAttrLog::Out);
  {
    Qoz::RecordWriter record(out, {Qoz::creationEntityId, Qoz::creationAttrId, 1, 0, 0, 0});
    out->currentPayloadSectionIs(Qoz::sectionTypeId);
    out << Qoz::TypeId{0xa, 0xb};
    out->currentPayloadSectionIs(Qoz::sectionCtorArgs);
    out << Qoz::String8("N") << true;
    record.end();
  }
  std::vector<Record> got = readAll(out);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body,
            "01"
            "00000008"
            "0000000a0000000b"
            "03"
            "00000006"
            "000000014e"
            "01");
}

TEST(AttrLogRecord, TypeIdsAreTwoUnrelatedHashesOfTheQualifiedName) {
  constexpr Qoz::TypeId config = Qoz::TypeId::of("Pfc::Config");
  static_assert(config.word0 == Qoz::stringHash("Pfc::Config"));
  EXPECT_NE(config, Qoz::TypeId::of("Pfc::PortConfig"));
  EXPECT_NE(config.word0, config.word1);
}

TEST(AttrLogRecord, UnfinishedRecordsGoBackOutOfTheOutput) {
  OutPtr out(new NboAttrLog::Out);
  writeRecord(out, {{3, 1}, 259, 0, 4, 0, 0}, 1);
  size_t const whole = out->size();

  // A writer that raises between header and close token takes its record back.
  EXPECT_THROW(
      {
        Qoz::RecordWriter record(out, {{3, 1}, 260, 0, 4, 0, 0});
        out << 2u;
        throw Qoz::RangeException("cut off");
      },
      Qoz::RangeException);
  EXPECT_EQ(out->size(), whole);
  EXPECT_FALSE(out->recordOpen());

  // A record left open is dropped by the next header, which raises.
  out->nextHeaderIs({{3, 1}, 261, 0, 4, 0, 0});
  out << 3u;
  EXPECT_THROW(out->nextHeaderIs({{3, 1}, 262, 0, 4, 0, 0}), Qoz::AttrLogRecordException);
  EXPECT_EQ(out->size(), whole);

  // A record over the limit is dropped at its close token, which raises.
  out->recordLimitIs(40);
  EXPECT_THROW(
      {
        Qoz::RecordWriter record(out, {{3, 1}, 263, 1, 0, 0, 0});
        out << Qoz::String8("more than forty bytes in all");
        record.end();
      },
      Qoz::AttrLogRecordException);
  EXPECT_EQ(out->size(), whole);
  EXPECT_EQ(out->records(), 1u);
}

// A record of fields of a known size, framed in one step and put in place, is the record
// framed in two and written through the stream writers, for every number of a fixed size.
template <class T>
void expectOneStepAsTwo(T v) {
  Header const h{{3, 1}, 259, 1, 0, 0, 0};
  OutPtr one(new NboAttrLog::Out), two(new NboAttrLog::Out);
  one->grow(64);
  one->clear();
  uint8_t* at = one->recordOfSizeIs(h, Qoz::FixedWire<T>::bytes);
  ASSERT_NE(at, nullptr);
  Qoz::FixedWire<T>::put(at, v);
  Qoz::RecordWriter record(two, h);
  two << v;
  record.end();
  EXPECT_EQ(hexOf({one->data(), one->data() + one->size()}),
            hexOf({two->data(), two->data() + two->size()}));
  EXPECT_EQ(one->records(), 1u);
  EXPECT_FALSE(one->recordOpen());
}

TEST(AttrLogRecord, ARecordOfAKnownSizeIsFramedInOneStepAsInTwo) {
  expectOneStepAsTwo(true);
  expectOneStepAsTwo(false);
  expectOneStepAsTwo(static_cast<unsigned char>(0xa5));
  expectOneStepAsTwo(static_cast<unsigned short>(0xa55a));
  expectOneStepAsTwo(0xdeadbeefu);
  expectOneStepAsTwo(-2);
  expectOneStepAsTwo(uint64_t{0x0123456789abcdef});
  expectOneStepAsTwo(-0.0f);
  expectOneStepAsTwo(1.5);
}

// The header's bytes after the entity id, made beforehand (at compile time where a table
// row holds them), frame the record its header does; with no fields the close token takes
// the place of the block's spare byte.
TEST(AttrLogRecord, AHeaderTailMadeBeforehandFramesAsItsHeader) {
  struct Case {
    Header h;
    std::vector<uint8_t> fields;
  } const cases[] = {
      {{{3, 1}, 259, 1, 0, 0, 0}, {0x3f, 0xf8, 0, 0, 0, 0, 0, 0}},
      {{{0x89abcdef, 0x01234567}, -266, 0, 1, 0, 0}, {7}},
      {{{5, 2}, 300, 0x5a, 0xa1b2c3d4, Qoz::childRefCode, 0x7e}, {1, 2, 3, 4, 5}},
      {{{5, 2}, -259, 0, 0, 0, 0}, {}},
  };
  constexpr NboAttrLog::HeaderTail atCompileTime(Header{{}, 259, 1, 0, 0, 0});
  NboAttrLog::HeaderTail const atRunTime(cases[0].h);
  EXPECT_TRUE(std::equal(atCompileTime.wire, atCompileTime.wire + 15, atRunTime.wire));
  for (auto const& c : cases) {
    SCOPED_TRACE(c.h.attrId);
    OutPtr tail(new NboAttrLog::Out), whole(new NboAttrLog::Out);
    tail->grow(64);
    tail->clear();
    uint8_t* at = tail->recordOfSizeIs(c.h.entityId, NboAttrLog::HeaderTail(c.h), c.fields.size());
    ASSERT_NE(at, nullptr);
    if (!c.fields.empty()) std::memcpy(at, c.fields.data(), c.fields.size());
    Qoz::RecordWriter record(whole, c.h);
    for (uint8_t b : c.fields) whole << b;
    record.end();
    EXPECT_EQ(hexOf({tail->data(), tail->data() + tail->size()}),
              hexOf({whole->data(), whole->data() + whole->size()}));
    EXPECT_EQ(tail->records(), 1u);
  }
}

// Where the one step would not write what the two steps do -- a record open, a record over
// the limit, a buffer that must grow -- it writes nothing and leaves the output as it was.
TEST(AttrLogRecord, ARecordOfAKnownSizeGoesTheTwoStepWayUnlessPlain) {
  struct Case {
    char const* name;
    std::function<void(OutPtr const&)> setup;
  } const cases[] = {
      {"a record open",
       [](OutPtr const& out) {
         out->recordBeginIs({{3, 1}, 258, 0, 4, 0, 0});
       }},
      {"over the limit", [](OutPtr const& out) { out->recordLimitIs(Qoz::minRecordBytes + 3); }},
      {"must grow", [](OutPtr const& out) { out->grow(256 - Qoz::minRecordBytes - 3); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    OutPtr out(new NboAttrLog::Out);
    out->grow(256);
    out->clear();
    c.setup(out);
    std::vector<uint8_t> const before(out->data(), out->data() + out->size());
    bool const open = out->recordOpen();
    EXPECT_EQ(out->recordOfSizeIs({{3, 1}, 259, 0, 4, 0, 0}, 4), nullptr);
    EXPECT_EQ(out->recordOfSizeIs({3, 1}, NboAttrLog::HeaderTail({{}, 259, 0, 4, 0, 0}), 4),
              nullptr);
    EXPECT_EQ(std::vector<uint8_t>(out->data(), out->data() + out->size()), before);
    EXPECT_EQ(out->recordOpen(), open);
    EXPECT_EQ(out->records(), 0u);
  }
}

TEST(AttrLogRecord, RoomAndTransmissionOfWholeRecordsOnly) {
  OutPtr out(new NboAttrLog::Out);
  std::vector<uint8_t> sent;
  size_t window = 1000;
  struct Sink {
    std::vector<uint8_t>* sent;
    size_t* window;
  } sink{&sent, &window};
  out->sinkIs(
      [](void* c, uint8_t const* b, size_t n) {
        auto* s = static_cast<Sink*>(c);
        size_t take = std::min(n, *s->window);
        s->sent->insert(s->sent->end(), b, b + take);
        *s->window -= take;
        return take;
      },
      &sink);
  out->capacityIs(64);
  writeRecord(out, {{3, 1}, 259, 0, 4, 0, 0}, 1);
  EXPECT_TRUE(out->hasSufficientBuffer());
  writeRecord(out, {{3, 1}, 260, 0, 4, 0, 0}, 2);
  EXPECT_FALSE(out->hasSufficientBuffer());  // 64 bytes pending

  // An open record stays behind; what went before it goes.
  uint64_t const mark = out->position();
  out->nextHeaderIs({{3, 1}, 261, 0, 4, 0, 0});
  EXPECT_EQ(out->transmit(), 64u);
  EXPECT_EQ(out->transmitted(), 64u);
  EXPECT_TRUE(out->hasSufficientBuffer());
  out->rollbackTo(mark);
  EXPECT_EQ(out->size(), 0u);
  EXPECT_THROW(out->rollbackTo(mark - 1), Qoz::InternalException);

  // A sink that takes part of the bytes leaves the rest for next time.
  window = 10;
  writeRecord(out, {{3, 1}, 262, 0, 4, 0, 0}, 4);
  EXPECT_EQ(out->transmit(), 10u);
  EXPECT_EQ(out->size(), 22u);
  window = 100;
  out->transmit();
  NboAttrLog::In in(sent.data(), sent.size());
  std::vector<Record> got = readAll(in);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].header.attrId, 262);
}

// ---- endpoints, ids and flows

class Counted {
 public:
  explicit Counted(int v) : v(v) { ++live; }
  Counted(Counted const& o) : v(o.v) { ++live; }
  ~Counted() { --live; }
  int v;
  static inline int live = 0;
};

// An adapter whose flow turn writes one record per call, from its current id up to `last`.
class TurnSa : public Qoz::Entity::QozNboAttrLogSa {
 public:
  TurnSa(OutPtr const& out, AttributeId last) : QozNboAttrLogSa(0, 1, out, nullptr), last_(last) {}
  AttributeId handleAttrFlowOut(AttributeId id) override {
    ++turns;
    if (raise) throw Qoz::InternalException("this turn cannot be taken");
    if (block) {
      flowOut()->qozDataBitsIs(flowOut()->dataBits() | NboAttrLog::FlowOut::flowBlocked);
      return id;
    }
    if (id < Qoz::firstEntityAttrId) id = Qoz::firstEntityAttrId;
    for (;; ++id) {
      writeRecord(nboAttrLogOut(), {entityId(), id, 0, 4, 0, 0}, static_cast<uint32_t>(id));
      if (id == last_) return 0;
      if (!continueFlowOut()) return id + 1;
    }
  }
  int turns = 0;
  bool block = false;
  bool raise = false;

 private:
  AttributeId last_;
};

class Endpoints : public ::testing::Test {
 protected:
  void SetUp() override { std::tie(a_, b_) = Qoz::Connection::Endpoint::localPairIs(); }
  Ptr<TurnSa> adapter(AttributeId last) {
    Ptr<TurnSa> sa(new TurnSa(a_->out(), last));
    sa->qozOnInit();
    return sa;
  }
  std::vector<Record> received() { return readAll(*b_->in()); }

  Ptr<Qoz::Connection::Endpoint> a_, b_;
};

TEST_F(Endpoints, WhatOneSideWritesTheOtherReads) {
  writeRecord(a_->out(), {{3, 1}, 259, 0, 4, 0, 0}, 9);
  EXPECT_EQ(b_->in()->unread(), 0u);
  EXPECT_EQ(a_->transmit(), 32u);
  std::vector<Record> got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "00000009");
  EXPECT_EQ(a_->out()->reverseLog(), a_->in());
  EXPECT_EQ(Qoz::demuxFor(a_->in()), a_->demuxer());

  // A peer that does not read pushes back through its window.
  b_->windowIs(40);
  for (uint32_t i = 0; i < 3; ++i) writeRecord(a_->out(), {{3, 1}, 259, 0, 4, 0, 0}, i);
  a_->transmit();
  EXPECT_EQ(b_->in()->unread(), 40u);
  EXPECT_EQ(a_->out()->size(), 56u);
  EXPECT_EQ(received().size(), 1u);  // the second is not all there
  a_->transmit();
  EXPECT_EQ(received().size(), 1u);
  EXPECT_EQ(a_->out()->size(), 24u);
}

// A window smaller than one record lets each record through whole rather than stall, also
// a record cut by a larger window that shrank afterwards; a window of 0 takes nothing.
TEST_F(Endpoints, AWindowSmallerThanARecordStillDeliversIt) {
  for (size_t window : {size_t{1}, size_t{4}, size_t{31}}) {
    SCOPED_TRACE(window);
    b_->windowIs(window);
    for (uint32_t i = 0; i < 3; ++i) writeRecord(a_->out(), {{3, 1}, 259, 0, 4, 0, 0}, i);
    for (uint32_t i = 0; i < 3; ++i) {
      a_->transmit();
      std::vector<Record> got = received();
      ASSERT_EQ(got.size(), 1u) << i;
      EXPECT_EQ(got[0].body, "0000000" + std::to_string(i));
    }
    EXPECT_EQ(a_->out()->size(), 0u);
  }

  b_->windowIs(40);
  for (uint32_t i = 0; i < 2; ++i) writeRecord(a_->out(), {{3, 1}, 259, 0, 4, 0, 0}, i);
  a_->transmit();
  EXPECT_EQ(b_->in()->unread(), 40u);  // the second record cut by the window
  EXPECT_EQ(received().size(), 1u);
  b_->windowIs(4);  // fewer bytes than the part of the cut record already there
  a_->transmit();
  EXPECT_EQ(received().size(), 1u);
  EXPECT_EQ(a_->out()->size(), 0u);

  b_->windowIs(0);
  writeRecord(a_->out(), {{3, 1}, 259, 0, 4, 0, 0}, 9);
  EXPECT_EQ(a_->transmit(), 0u);
}

TEST_F(Endpoints, EntityIdsAreMadePerSideAndLimited) {
  Ptr<TurnSa> s1 = adapter(258), s2 = adapter(258);
  EXPECT_EQ(s1->entityId(), (EntityId{3, 1}));
  EXPECT_EQ(s2->entityId(), (EntityId{5, 1}));
  EXPECT_TRUE(s1->entityId().registered());
  EXPECT_EQ(b_->demuxer()->entityIdNew(), (EntityId{3, 2}));
  EXPECT_EQ(a_->demuxer()->adapter(s1->entityId()), Ptr<Qoz::StreamAdapter>(s1));

  a_->demuxer()->idLimitIs(2);
  EXPECT_THROW(adapter(258), Qoz::EntityIdUnavailableException);
  EXPECT_EQ(a_->demuxer()->reactorDel(s1->entityId()), Ptr<Qoz::StreamAdapter>(s1));
  // The refused attempt used no serial.
  EXPECT_EQ(adapter(258)->entityId(), (EntityId{7, 1}));
  EXPECT_EQ(a_->demuxer()->adapters(), 2u);
}

// An id can name one adapter only: a new id passes over ids in use, and an adapter is
// never put in place of another that still has its entity.
TEST_F(Endpoints, AnIdInUseIsNeitherMadeNorTakenOver) {
  Ptr<TurnSa> taken(new TurnSa(a_->out(), 258));
  Ptr<Qoz::Entity> e(new Qoz::Entity("e"));
  taken->notifierIs(Ptr<Qoz::PtrInterface const>(e.ptr()));
  taken->doEntityIdIs({3, 1}, a_->demuxer(), true);
  ASSERT_EQ(a_->demuxer()->adapter({3, 1}), Ptr<Qoz::StreamAdapter>(taken));
  EXPECT_EQ(adapter(258)->entityId(), (EntityId{5, 1}));
  EXPECT_EQ(a_->demuxer()->adapter({3, 1}), Ptr<Qoz::StreamAdapter>(taken));

  size_t const held = a_->demuxer()->adapters();
  Ptr<TurnSa> other(new TurnSa(a_->out(), 258));
  EXPECT_THROW(other->doEntityIdIs({3, 1}, a_->demuxer(), true), Qoz::RangeException);
  EXPECT_FALSE(other->entityId()) << "refused before anything changed";
  EXPECT_THROW(a_->demuxer()->adapterIs({3, 1}, other), Qoz::RangeException);
  EXPECT_EQ(a_->demuxer()->adapter({3, 1}), Ptr<Qoz::StreamAdapter>(taken));
  EXPECT_EQ(a_->demuxer()->adapters(), held);
  // Once the holder's entity is gone, its id may be given again.
  taken->notifierIs(nullptr);
  other->doEntityIdIs({3, 1}, a_->demuxer(), true);
  EXPECT_EQ(a_->demuxer()->adapter({3, 1}), Ptr<Qoz::StreamAdapter>(other));

  EXPECT_TRUE(a_->demuxer()->madeHere({3, 1}));
  EXPECT_TRUE(a_->demuxer()->madeHere({0x7fffffff, 1}));
  EXPECT_FALSE(a_->demuxer()->madeHere({3, 2}));
  EXPECT_FALSE(a_->demuxer()->madeHere({4, 1}));
  EXPECT_FALSE(a_->demuxer()->madeHere(Qoz::creationEntityId));
}

// Closing lets every adapter go, each one's flow first, and in the order of the ids: the
// demultiplexer's own ids and the peer's alike (more of them than the short way of sorting
// takes, the peer's spread over more than one digit of the sort), the ids of one side close
// together (as a side makes them), or spread apart, odd and even.
TEST_F(Endpoints, ClosingLetsEveryAdapterGoInTheOrderOfItsId) {
  struct Gone : TurnSa {
    Gone(OutPtr const& out, std::vector<EntityId>* gone) : TurnSa(out, 258), gone_(gone) {}
    ~Gone() override { gone_->push_back(entityId()); }
    std::vector<EntityId>* gone_;
  };
  struct Case {
    char const* what;
    bool own;         // an adapter with an id of this side beside each of the peer's
    uint32_t step;    // between the peer's ids
    uint32_t lowBit;  // of every other one of the peer's ids (1: all of them odd)
  };
  for (Case const& c :
       {Case{"both sides", true, 2 * 61, 1}, Case{"one side, close", false, 1, 1},
        Case{"one side, apart", false, 61, 1}, Case{"one side, odd and even", false, 1, 0}}) {
    SCOPED_TRACE(c.what);
    std::tie(a_, b_) = Qoz::Connection::Endpoint::localPairIs();
    std::vector<EntityId> gone, ids;
    std::mt19937 random(11);
    std::vector<uint32_t> serials(150);
    for (uint32_t i = 0; i < serials.size(); ++i) serials[i] = 7 + i * c.step;
    std::shuffle(serials.begin(), serials.end(), random);
    for (uint32_t i = 0; i < serials.size(); ++i) {
      if (c.own) {
        Ptr<Gone> own(new Gone(a_->out(), &gone));
        own->qozOnInit();
        own->flowOutMake(Qoz::firstEntityAttrId);
        ids.push_back(own->entityId());
      }
      Ptr<Gone> peer(new Gone(a_->out(), &gone));
      peer->doEntityIdIs({serials[i] << 1 | (i % 2 ? c.lowBit : 1), 2}, a_->demuxer(), true);
      ids.push_back(peer->entityId());
    }
    ASSERT_EQ(a_->demuxer()->adapters(), ids.size());
    a_->demuxer()->close();
    EXPECT_EQ(a_->demuxer()->adapters(), 0u);
    EXPECT_EQ(a_->demuxer()->flowsOut(), 0u);
    std::sort(ids.begin(), ids.end(), [](EntityId a, EntityId b) {
      return std::pair(a.word1, a.word0) < std::pair(b.word1, b.word0);
    });
    EXPECT_EQ(gone, ids);
  }
  a_ = nullptr;
  b_ = nullptr;
}

// Closing lets the flow of every registered adapter go before any adapter goes, each in
// the order of the ids the table knows them by, wherever the flow is: queued here, taking
// the turn that closes, or made on another output's connection, and for an adapter
// registered by hand under an id that is not its own too.
TEST_F(Endpoints, ClosingLetsEveryFlowGoBeforeAnyAdapter) {
  using Events = std::vector<std::pair<std::string, EntityId>>;
  struct Told : TurnSa {
    Told(OutPtr const& out, Events* events) : TurnSa(out, 258), events_(events) {}
    ~Told() override { events_->push_back({"gone", id}); }
    void freeResyncState(Ptr<NboAttrLog::FlowOut> const& flow) override {
      events_->push_back({"flow", id});
      TurnSa::freeResyncState(flow);
    }
    AttributeId handleAttrFlowOut(AttributeId at) override {
      if (closes) streamDemuxer()->close();
      return TurnSa::handleAttrFlowOut(at);
    }
    Events* events_;
    EntityId id;  // the table's
    bool closes = false;
  };
  enum Extra { none, anotherOutput, anotherId, aTurn };
  struct Case {
    char const* what;
    Extra extra;
  };
  Events events;  // outlives every adapter below
  for (Case const& c : {Case{"queued", none}, Case{"another output", anotherOutput},
                        Case{"another id", anotherId}, Case{"a turn", aTurn}}) {
    SCOPED_TRACE(c.what);
    std::tie(a_, b_) = Qoz::Connection::Endpoint::localPairIs();
    events.clear();
    std::vector<EntityId> flowing, all;
    Ptr<Told> turning;
    auto made = [&](OutPtr const& out, bool flow, auto&& registerIt) {
      Ptr<Told> sa(new Told(out, &events));
      registerIt(*sa);
      if (flow) sa->flowOutMake(Qoz::firstEntityAttrId);
      all.push_back(sa->id);
      if (flow) flowing.push_back(sa->id);
      return sa;
    };
    auto own = [](Told& sa) {
      sa.qozOnInit();
      sa.id = sa.entityId();
    };
    auto peer = [this](uint32_t serial) {
      return [this, serial](Told& sa) {
        sa.id = {serial << 1 | 1, 2};
        sa.doEntityIdIs(sa.id, a_->demuxer(), true);
      };
    };
    auto byHand = [this](EntityId id) {
      return [this, id](Told& sa) {
        sa.id = id;
        a_->demuxer()->adapterIs(id, Ptr<Qoz::StreamAdapter>(&sa));
      };
    };
    // Made first, its flow takes the first turn.
    if (c.extra == aTurn) turning = made(a_->out(), true, own);
    made(a_->out(), true, peer(40));
    made(a_->out(), true, own);
    made(a_->out(), false, own);
    made(a_->out(), true, peer(7));
    made(a_->out(), false, peer(9));
    made(a_->out(), true, own);
    if (c.extra == anotherOutput) made(b_->out(), true, byHand({5, 2}));
    if (c.extra == anotherId) made(a_->out(), true, byHand({61, 2}));
    EXPECT_EQ(a_->demuxer()->adapters(), all.size());
    EntityId const turned = turning ? turning->id : EntityId();
    if (turning) {
      turning->closes = true;
      turning = nullptr;  // the turn holds it
      a_->demuxer()->runFlows();
    } else {
      a_->demuxer()->close();
    }
    EXPECT_EQ(a_->demuxer()->adapters(), 0u);
    EXPECT_EQ(a_->demuxer()->flowsOut(), 0u);
    auto byId = [](EntityId a, EntityId b) {
      return std::pair(a.word1, a.word0) < std::pair(b.word1, b.word0);
    };
    std::sort(flowing.begin(), flowing.end(), byId);
    std::sort(all.begin(), all.end(), byId);
    Events expected;
    for (EntityId id : flowing) expected.push_back({"flow", id});
    for (EntityId id : all) {
      // The adapter whose turn closed goes once the turn lets it go.
      if (c.extra != aTurn || id != turned) expected.push_back({"gone", id});
    }
    if (c.extra == aTurn) expected.push_back({"gone", turned});
    EXPECT_EQ(events, expected);
    a_->demuxer()->close();  // should any adapter be left
  }
  a_ = nullptr;
  b_ = nullptr;
}

TEST_F(Endpoints, AFlowKeepsTheEndsItWasGivenAndNoneReadsEmpty) {
  Ptr<TurnSa> s1 = adapter(262), s2 = adapter(259);
  Qoz::ConnectDesc const ends(
      Qoz::EntityUriPath(Qoz::String8("local/pfc")),
      Qoz::EntityUriPath(Qoz::String8("a peer's path longer than a short string")));
  auto given = a_->demuxer()->createFlowOut(s1, ends, false, 258);
  EXPECT_EQ(given->connectDesc().local().path(), Qoz::String8("local/pfc"));
  EXPECT_EQ(given->connectDesc().remote().path(),
            Qoz::String8("a peer's path longer than a short string"));
  auto none = a_->demuxer()->createFlowOut(s2, Qoz::ConnectDesc(), false, 258);
  EXPECT_TRUE(none->connectDesc().local().path().empty());
  EXPECT_TRUE(none->connectDesc().remote().path().empty());
}

TEST_F(Endpoints, TheSchedulerRunsFlowsWhileThereIsRoom) {
  Ptr<TurnSa> s1 = adapter(262), s2 = adapter(259);
  auto flow = a_->demuxer()->createFlowOut(s1, Qoz::ConnectDesc(), false, 258);
  EXPECT_EQ(a_->demuxer()->createFlowOut(s1, Qoz::ConnectDesc(), true, 300), flow);  // kept
  EXPECT_EQ(flow->dataBits(), 0);
  a_->demuxer()->createFlowOut(s2, Qoz::ConnectDesc(), false, 258);

  // Room for three records at a time: turns stop, the output is transmitted, turns go on.
  a_->out()->capacityIs(3 * 32);
  a_->demuxer()->runFlows();
  EXPECT_EQ(a_->out()->size(), 96u);
  EXPECT_EQ(a_->demuxer()->flowsOut(), 2u);
  a_->service();
  std::vector<std::string> order;
  for (Record const& r : received())
    order.push_back(std::to_string(r.header.entityId.word0) + ":" + r.body.substr(6));
  EXPECT_EQ(order,
            (std::vector<std::string>{"3:02", "3:03", "3:04", "5:02", "5:03", "3:05", "3:06"}));
  EXPECT_EQ(a_->demuxer()->flowsOut(), 0u);
  EXPECT_FALSE(s1->flowOut());

  // A blocked flow gets one turn a round and does not spin.
  Ptr<TurnSa> s3 = adapter(258);
  s3->block = true;
  s3->flowOutMake(258);
  a_->service();
  EXPECT_EQ(s3->turns, 1);
  s3->block = false;
  a_->service();
  EXPECT_EQ(s3->turns, 2);
  EXPECT_FALSE(s3->flowOut());
}

// Flows made and let go again and again with no turn run in between leave the scheduler's
// queue as it grows: a let-go flow is freed, and the flows still owned keep their turns in
// the order they were made.
TEST_F(Endpoints, LetGoFlowsDoNotPileUpInTheQueue) {
  Ptr<TurnSa> first = adapter(259), last = adapter(260);
  first->flowOutMake(258);
  Ptr<TurnSa> churn = adapter(262);
  churn->flowOutMake(258);
  Ptr<Qoz::NboAttrLog::FlowOut> const dropped = churn->flowOut();
  for (size_t i = 0; i < 256; ++i) {
    churn->flowOutDel();
    churn->flowOutMake(258);
  }
  last->flowOutMake(258);
  EXPECT_EQ(dropped->references(), 1u);  // this test's alone: the queue let it go
  EXPECT_EQ(a_->demuxer()->flowsOut(), 3u);
  a_->service();
  std::vector<uint32_t> order;
  for (Record const& r : received()) order.push_back(r.header.entityId.word0);
  std::vector<uint32_t> expected;
  for (auto [sa, records] : {std::pair(&first, 2), {&churn, 5}, {&last, 3}})
    expected.insert(expected.end(), records, (*sa)->entityId().word0);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(a_->demuxer()->flowsOut(), 0u);
}

// Asked for its whole state again, an adapter settles what its flow owed (the aborts of
// the passes it was in, its bookmark freed) and has a flow as new: from the first entity
// attribute, not incremental, not blocked, queued behind the flows already queued. That
// holds whether the flow is started over in place (held by its adapter and the queue
// alone) or let go and made anew (held by someone else too, who keeps a let-go flow).
TEST_F(Endpoints, AFlowAskedForTheWholeStateAgainIsAsNew) {
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held by the caller too" : "held by its adapter and the queue");
    Ptr<TurnSa> first = adapter(259), second = adapter(260);
    first->flowOutMake(300, true);
    second->flowOutMake(258);
    Ptr<NboAttrLog::FlowOut> before = first->flowOut();
    Qoz::qozFlowOutBookmarkEnq(before.ptr(), 262, Counted(1));
    before->pendingAbortIs(266);
    before->qozDataBitsIs(before->dataBits() | NboAttrLog::FlowOut::flowBlocked);
    if (!held) before = nullptr;
    first->doThis();
    EXPECT_EQ(Counted::live, 0);
    Ptr<NboAttrLog::FlowOut> const now = first->flowOut();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->start(), Qoz::firstEntityAttrId);
    EXPECT_EQ(now->attrId(), Qoz::firstEntityAttrId);
    EXPECT_EQ(now->dataBits(), 0);
    EXPECT_FALSE(now->hasBookmark());
    EXPECT_TRUE(now->pendingAborts().empty());
    if (held) {
      EXPECT_NE(now, before);
      EXPECT_FALSE(before->adapter());
      EXPECT_FALSE(before->scheduler());
    }
    EXPECT_EQ(a_->demuxer()->flowsOut(), 2u);
    a_->service();
    std::vector<std::pair<uint32_t, AttributeId>> order;
    for (Record const& r : received()) order.emplace_back(r.header.entityId.word0, r.header.attrId);
    uint32_t const f = first->entityId().word0, s = second->entityId().word0;
    EXPECT_EQ(order,
              (std::vector<std::pair<uint32_t, AttributeId>>{{f, Qoz::transactionMarkerAttrId},
                                                             {f, Qoz::transactionMarkerAttrId},
                                                             {s, 258},
                                                             {s, 259},
                                                             {s, 260},
                                                             {f, 258},
                                                             {f, 259}}));
    EXPECT_EQ(a_->demuxer()->flowsOut(), 0u);
  }
}

// A turn that raises is not taken again: its flow goes, the exception reaches the caller
// once, and the other flows still run to their end.
TEST_F(Endpoints, AFlowTurnThatRaisesIsTakenOnce) {
  Ptr<TurnSa> bad = adapter(260), good = adapter(262);
  bad->raise = true;
  bad->flowOutMake(258);
  good->flowOutMake(258);
  a_->out()->capacityIs(32);  // a record a turn: the good flow needs several
  EXPECT_THROW(a_->service(), Qoz::InternalException);
  EXPECT_TRUE(bad->flowFailed());
  EXPECT_FALSE(bad->flowOut());
  for (int i = 0; i < 5; ++i) EXPECT_NO_THROW(a_->service());
  EXPECT_EQ(bad->turns, 1);
  EXPECT_FALSE(good->flowOut());
  EXPECT_EQ(received().size(), 5u);
  EXPECT_EQ(a_->demuxer()->flowsOut(), 0u);

  // Asked for its whole state again, it starts afresh.
  bad->raise = false;
  bad->doThis();
  EXPECT_FALSE(bad->flowFailed());
  a_->service();
  EXPECT_EQ(received().size(), 3u);
}

// Whether any connection of the process has an incoming pass open follows every one of
// them: a pass opened twice counts once, a close drops its connection's, and the answer is
// no again only once every pass is over. Writers read it before their own connection's.
TEST_F(Endpoints, AnIncomingPassAnywhereIsKnownUntilTheLastOneEnds) {
  using Qoz::NboAttrLog;
  Ptr<Qoz::Connection::Endpoint> c, d;
  std::tie(c, d) = Qoz::Connection::Endpoint::localPairIs();
  NboAttrLog::Demuxer* one = a_->demuxer();
  NboAttrLog::Demuxer* two = c->demuxer();
  enum Op { open, del, close };
  struct Step {
    char const* name;
    NboAttrLog::Demuxer* at;
    Op op;
    uint32_t id;
    bool anywhere;
  } const steps[] = {
      {"a first pass", one, open, 3, true},
      {"the same pass again", one, open, 3, true},
      {"another connection's", two, open, 3, true},
      {"the first one's over", one, del, 3, true},
      {"over again", one, del, 3, true},
      {"a pass never opened", two, del, 5, true},
      {"the last one's over", two, del, 3, false},
      {"two passes on one connection", one, open, 3, true},
      {"", one, open, 5, true},
      {"one of them over", one, del, 5, true},
      {"closed with a pass open", one, close, 0, false},
  };
  ASSERT_FALSE(NboAttrLog::Demuxer::flowsInAnywhere());
  for (Step const& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.op == open) s.at->flowInIs({s.id, 1});
    if (s.op == del) s.at->flowInDel({s.id, 1});
    if (s.op == close) s.at->close();
    EXPECT_EQ(NboAttrLog::Demuxer::flowsInAnywhere(), s.anywhere);
  }
  // A connection that goes with a pass open takes it along.
  two->flowInIs({7, 1});
  EXPECT_TRUE(NboAttrLog::Demuxer::flowsInAnywhere());
  c->close();
  c = nullptr;
  d = nullptr;
  EXPECT_FALSE(NboAttrLog::Demuxer::flowsInAnywhere());
}

TEST(FlowOut, BookmarksAreTypedAndFreedByTheirOwnType) {
  OutPtr out(new NboAttrLog::Out);
  Ptr<Qoz::Entity::QozNboAttrLogSa> sa(new Qoz::Entity::QozNboAttrLogSa(0, 1, out, nullptr));
  Ptr<NboAttrLog::FlowOut> flow = sa->flowOutMake(258);
  ASSERT_TRUE(flow);

  Qoz::qozFlowOutBookmarkEnq(flow.ptr(), 258, Counted(7));
  EXPECT_EQ(Counted::live, 1);
  // Another collection's deq leaves it alone; the flow does not move past it.
  EXPECT_FALSE(Qoz::qozFlowOutBookmarkDeq<Qoz::Name>(flow.ptr(), 266));
  flow->attrIdIs(266);
  EXPECT_EQ(flow->attrId(), 258);
  flow->attrIdIs(0);
  EXPECT_EQ(flow->attrId(), 0);
  // Freed by its own type, whatever the current id says.
  sa->freeResyncState(flow);
  EXPECT_EQ(Counted::live, 0);
  EXPECT_FALSE(flow->hasBookmark());

  // Deq hands over the key of its own collection.
  Qoz::qozFlowOutBookmarkEnq(flow.ptr(), 266, Counted(8));
  auto key = Qoz::qozFlowOutBookmarkDeq<Counted>(flow.ptr(), 266);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->v, 8);
  EXPECT_FALSE(flow->hasBookmark());
  key.reset();

  // Replacing a bookmark abandons its pass: an abort is queued for it.
  Qoz::qozFlowOutBookmarkEnq(flow.ptr(), 258, Counted(1));
  Qoz::qozFlowOutBookmarkEnq(flow.ptr(), 266, Counted(2));
  EXPECT_EQ(Counted::live, 1);
  EXPECT_EQ(flow->pendingAborts(), std::vector<AttributeId>{258});
  EXPECT_TRUE(flow->hasDirtyAttributes());

  // Letting the flow go sends what it owes: the queued abort and one for the open pass.
  sa->flowOutDel();
  EXPECT_EQ(Counted::live, 0);
  std::vector<Record> got = readAll(out);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].header, (Header{{}, Qoz::transactionMarkerAttrId, 0, 5, 0, 0}));
  EXPECT_EQ(got[0].body,
            "00000102"
            "01");
  EXPECT_EQ(got[1].body,
            "0000010a"
            "01");
}

}  // namespace

namespace {

TEST(AttrLogRecord, AReaderRefusesARecordOverItsLimit) {
  OutPtr out(new NboAttrLog::Out);
  writeRecord(out, {{3, 1}, 259, 0, 4, 0, 0}, 7);
  Ptr<NboAttrLog::In> in(new NboAttrLog::In);
  EXPECT_EQ(in->recordLimit(), NboAttrLog::In::defaultRecordLimit);
  // Only the length word has arrived: a length over the limit is refused at once.
  uint8_t const huge[4] = {0xff, 0xff, 0xff, 0xf0};
  in->bytesAppend(huge, 4);
  Header h;
  EXPECT_THROW(in->nextRecord(h), Qoz::RangeException);

  Ptr<NboAttrLog::In> small(new NboAttrLog::In);
  small->recordLimitIs(out->size() - 1);
  small->bytesAppend(out->data(), out->size());
  EXPECT_THROW(small->nextRecord(h), Qoz::RangeException);
  small->recordLimitIs(out->size());
  EXPECT_TRUE(small->nextRecord(h));
}

TEST(AttrLogRecord, AnOverflowingReservationRaisesBadAlloc) {
  OutPtr out(new NboAttrLog::Out);
  out->writeU32(1);
  EXPECT_THROW(out->grow(NboAttrLog::Out::unbounded - 2), std::bad_alloc);
  EXPECT_EQ(out->size(), 4u);
}

TEST(AttrLogRecord, AWriterWhoseMarkWasTransmittedLetsGoQuietly) {
  OutPtr out(new NboAttrLog::Out);
  std::vector<uint8_t> sent;
  out->sinkIs(
      [](void* c, uint8_t const* b, size_t n) {
        static_cast<std::vector<uint8_t>*>(c)->insert(static_cast<std::vector<uint8_t>*>(c)->end(),
                                                      b, b + n);
        return n;
      },
      &sent);
  {
    Qoz::RecordWriter record(out, {{3, 1}, 259, 0, 4, 0, 0});
    out << uint32_t{5};
    out << Qoz::Connection::Out::transactTokenClose;  // ended behind the writer's back
    out->transmit();
  }  // the writer is not ended, but its mark is gone: nothing to take back, no raise
  EXPECT_EQ(sent.size(), 32u);
}

// An adapter that fails with a std::exception on every record it is sent.
class ThrowingSa : public Qoz::Entity::QozNboAttrLogSa {
 public:
  explicit ThrowingSa(OutPtr const& out) : QozNboAttrLogSa(0, 1, out, nullptr) {}
  void handleAttrDeserialization(AttributeId, DeserializationOptions, unsigned,
                                 Ptr<NboAttrLog::In> const&) override {
    throw std::runtime_error("not here");
  }
};

TEST_F(Endpoints, AStdExceptionRefusesTheRecordAndReceivingGoesOn) {
  Ptr<ThrowingSa> sa(new ThrowingSa(b_->out()));
  sa->qozOnInit();
  EntityId const id = sa->entityId();
  writeRecord(a_->out(), {id, 259, 0, 4, 0, 0}, 1);
  a_->transmit();
  EXPECT_EQ(b_->receive(), 1u);
  EXPECT_EQ(b_->recordsRefused(), 1u);
  EXPECT_NE(b_->lastRefusal().str().find("not here"), std::string::npos);
  writeRecord(a_->out(), {id, 259, 0, 4, 0, 0}, 2);
  a_->transmit();
  EXPECT_EQ(b_->receive(), 1u);  // still receiving
  EXPECT_EQ(b_->recordsRefused(), 2u);
  EXPECT_TRUE(b_->open());
}

// Inserts and erases in a shuffled order, against a plain map: every id the model has is
// found with its adapter, every other is not, at each step (erasures shift the probe runs
// back, across the table's wrap-around too).
TEST(AdapterTable, FindsEveryEnteredIdAcrossErasures) {
  Qoz::AdapterTable table;
  std::map<std::pair<uint32_t, uint32_t>, Ptr<Qoz::StreamAdapter>> model;
  std::vector<EntityId> ids;
  for (uint32_t side : {1u, 2u}) {
    for (uint32_t serial = 1; serial <= 300; ++serial) ids.push_back({serial << 1 | 1, side});
  }
  std::mt19937 random(7);
  std::shuffle(ids.begin(), ids.end(), random);
  auto check = [&] {
    ASSERT_EQ(table.size(), model.size());
    for (EntityId id : ids) {
      auto at = model.find({id.word0, id.word1});
      Qoz::AdapterTable::Slot const* slot = std::as_const(table).find(id);
      if (at == model.end()) {
        EXPECT_EQ(slot, nullptr) << id.word0 << ":" << id.word1;
      } else {
        ASSERT_NE(slot, nullptr) << id.word0 << ":" << id.word1;
        EXPECT_EQ(slot->sa, at->second);
      }
    }
  };
  for (size_t i = 0; i < ids.size(); ++i) {
    Ptr<Qoz::StreamAdapter> sa(new Qoz::StreamAdapter);
    table.put(ids[i], sa);
    model[{ids[i].word0, ids[i].word1}] = sa;
    if (i % 3 == 2) {
      EntityId const gone = ids[random() % (i + 1)];
      if (Qoz::AdapterTable::Slot* slot = table.find(gone)) {
        Ptr<Qoz::StreamAdapter> taken = std::move(slot->sa);
        table.erase(slot);
        model.erase({gone.word0, gone.word1});
      }
    }
    if (i % 50 == 0) check();
  }
  check();
  std::shuffle(ids.begin(), ids.end(), random);
  for (EntityId id : ids) {
    if (Qoz::AdapterTable::Slot* slot = table.find(id)) {
      Ptr<Qoz::StreamAdapter> taken = std::move(slot->sa);
      table.erase(slot);
      model.erase({id.word0, id.word1});
    }
    if (model.size() % 40 == 0) check();
  }
  check();
  size_t taken = 0;
  table.forEach([&](Qoz::AdapterTable::Slot&) { ++taken; });
  EXPECT_EQ(taken, 0u);
}

}  // namespace

// Bytes filled in place (appendRoom, then bytesAppended with how many were filled) read as
// the same bytes appended would: whatever the room and the fill, a record cut between
// fills, and a fill that lands while a record is being read (its reads stay bounded by it).
TEST(AttrLogRecord, RoomFilledInPlaceReadsAsAppendedBytes) {
  OutPtr out(new NboAttrLog::Out);
  constexpr uint32_t kRecords = 300;
  for (uint32_t i = 1; i <= kRecords; ++i) writeRecord(out, {{i, 7}, 259, 0, 4, 0, 0}, i * 3);
  std::vector<uint8_t> const bytes(out->data(), out->data() + out->size());
  struct Case {
    size_t room, fill;  // each step asks for `room` bytes and fills `fill` of them
  } const cases[] = {{1, 1}, {29, 7}, {100, 0}, {1000, 999}, {64 * 1024, 5000}, {0, 0}};
  for (Case const& k : cases) {
    SCOPED_TRACE(testing::Message() << "room " << k.room << ", fill " << k.fill);
    NboAttrLog::In in;
    size_t fed = 0;
    auto feed = [&] {
      size_t const n = std::min({k.room, k.fill, bytes.size() - fed});
      uint8_t* at = in.appendRoom(k.room);
      std::memcpy(at, bytes.data() + fed, n);
      in.bytesAppended(n);
      fed += n;
    };
    Header h;
    uint32_t read = 0;
    for (int steps = 0; read < kRecords && steps < 100000; ++steps) {
      if (!in.nextRecord(h)) {
        if (k.fill == 0 && fed == 0) break;  // nothing is ever filled
        feed();
        continue;
      }
      ++read;
      ASSERT_EQ(h.entityId, (EntityId{read, 7}));
      feed();  // more arrives while the record is read: its end still bounds the reads
      EXPECT_EQ(in.nextU32(), read * 3);
      EXPECT_EQ(in.remaining(), 0u);
    }
    EXPECT_EQ(read, k.fill ? kRecords : 0u);
    EXPECT_EQ(fed, k.fill ? bytes.size() : 0u);
  }
}

// A reader of bytes it does not own is given none: every way of appending is refused, an
// empty append too, and what it reads stays as it was.
TEST(AttrLogRecord, AReaderOfForeignBytesIsGivenNone) {
  OutPtr out(new NboAttrLog::Out);
  writeRecord(out, {{1, 7}, 259, 0, 4, 0, 0}, 3);
  NboAttrLog::In in(out->data(), out->size());
  uint8_t const byte = 0;
  for (size_t n : {size_t{0}, size_t{1}})
    EXPECT_THROW(in.bytesAppend(&byte, n), Qoz::InternalException) << n;
  EXPECT_THROW(in.appendRoom(4), Qoz::InternalException);
  Header h;
  ASSERT_TRUE(in.nextRecord(h));
  EXPECT_EQ(h.entityId, (EntityId{1, 7}));
  EXPECT_EQ(in.nextU32(), 3u);
}

// The lookahead a receiver prefetches by: after each record read, peeks name the records
// after it, in order, each once, as far as whole ones are buffered -- also across the
// input letting go of the bytes it passed, and from the start again after a restart.
TEST(AttrLogRecord, PeeksNameTheBufferedRecordsAheadInOrder) {
  OutPtr out(new NboAttrLog::Out);
  constexpr uint32_t kRecords = 400;
  for (uint32_t i = 1; i <= kRecords; ++i) writeRecord(out, {{i, 7}, 259, 0, 4, 0, 0}, i);
  std::vector<uint8_t> const bytes(out->data(), out->data() + out->size());
  NboAttrLog::In in;
  size_t fed = 0;
  uint32_t peeked = 0;  // the last record peeked at
  EntityId id;
  Header h;
  for (uint32_t read = 0; read < kRecords;) {
    if (!in.nextRecord(h)) {
      // Bytes arrive in pieces that cut records.
      size_t const n = std::min<size_t>(1000, bytes.size() - fed);
      in.bytesAppend(bytes.data() + fed, n);
      fed += n;
      continue;
    }
    ++read;
    ASSERT_EQ(h.entityId, (EntityId{read, 7}));
    peeked = std::max(peeked, read);
    // A few at a time, as a window is filled up.
    for (int k = 0; k < 3 && in.peekEntityId(id); ++k) EXPECT_EQ(id, (EntityId{++peeked, 7}));
    if (read % 50 == 0) {
      in.peekRestart();
      peeked = read;
    }
  }
  EXPECT_FALSE(in.peekEntityId(id));
}
