// The value types and enumerations of the PFC status: the transmit-queue key and its queue
// number, the watchdog event record, the bounded note and the two enumerations, through
// their text, wire and reflection forms, with the exact texts of every refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "Pfc.h"
#include "tests/error_of.h"
#include "tests/refused_op.h"
#include "tests/value_forms.h"

namespace {

using dcbstate::testing::builtin;
using dcbstate::testing::bytesOf;
using dcbstate::testing::parse;
using dcbstate::testing::readBack;
using dcbstate::testing::wire;
using Op = Qoz::GenericIf::AttributeOp;
using dcbstate::testing::errorOf;
using dcbstate::testing::expectRefused;
using dcbstate::testing::RefusedOp;
using Pfc::BoundedString44;
using Pfc::TxQueue;
using Pfc::TxQueueId;
using Pfc::WatchdogQueueStuckRecoveryEventInfo;
using EventInfo = WatchdogQueueStuckRecoveryEventInfo;

// Compared whole against what errorOf returns, so a change of wording on either side fails the
// tests. With min at 0 an unsigned byte cannot fall below the range; 17 is the first number that
// draws this text.
constexpr char const* kQueueIdRange =
    "TxQueueId::value < TxQueueId::min or > TxQueueId::invalid not allowed";
// The same text is expected from the constructor, the setter, the parser, the wire reader and
// reflection. Length 44 passes and 45 is refused.
constexpr char const* kNoteRange = "BoundedString44::bytes > 44 not allowed";

// Builds the key through the checked TxQueueIdIs, so n may run from 0 to 16. A number above 16
// throws here; a test that needs one has to read it from wire bytes.
TxQueue queue(Pfc::QueueType type, unsigned char n) {
  return TxQueue::TxQueueIs(type, TxQueueId::TxQueueIdIs(n));
}

// An empty list is not the same as no list. Plain attributes such as type or min refuse it as an
// index they do not take, while TxQueue's hash demands it and refuses a null.
Qoz::Ptr<Qoz::GenericIf const> emptyList() { return Qoz::GenericIf::List_::List_Is({}); }

// ---- enumerations

TEST(StatusEnums, NumbersNamesAndTexts) {
  // Signedness matters beyond the size: the text "QueueType(-1)" below and the order of a negative
  // type before ucqueue both depend on it.
  static_assert(sizeof(Pfc::QueueType) == 4 &&
                std::is_signed_v<std::underlying_type_t<Pfc::QueueType>>);
  static_assert(sizeof(Pfc::WatchdogQueueState) == 4);
  EXPECT_EQ(Pfc::QueueTypeInstance(0u), Pfc::ucqueue);
  EXPECT_EQ(Pfc::QueueTypeInstance(1u), Pfc::mcqueue);
  EXPECT_EQ(Pfc::QueueTypeInstance(Qoz::String8("mcqueue")), Pfc::mcqueue);
  EXPECT_EQ(Pfc::WatchdogQueueStateInstance(1u), Pfc::stuck);
  EXPECT_EQ(Pfc::WatchdogQueueStateInstance(Qoz::String8("transmitting")), Pfc::transmitting);
  // Lookup by name is exact: a capital letter or a trailing blank is enough to be refused. The
  // error is just the enumeration's name, whether the bad input was a number, a name or quoted
  // text.
  struct Refused {
    std::function<void()> f;
    char const* error;
  } const refused[] = {
      {[] { Pfc::QueueTypeInstance(2u); }, "QueueType"},
      {[] { Pfc::QueueTypeInstance(0xffffffffu); }, "QueueType"},
      {[] { Pfc::QueueTypeInstance(Qoz::String8("Ucqueue")); }, "QueueType"},
      {[] { Pfc::WatchdogQueueStateInstance(2u); }, "WatchdogQueueState"},
      {[] { Pfc::WatchdogQueueStateInstance(Qoz::String8("stuck ")); }, "WatchdogQueueState"},
      {[] { parse<Pfc::WatchdogQueueState>("'moving'"); }, "WatchdogQueueState"},
  };
  for (auto const& r : refused) EXPECT_EQ(errorOf(r.f), r.error);
  // Turning a number into text does not throw for one without a name; it prints the type and the
  // signed number. The casts are needed because the Instance functions refuse such numbers.
  EXPECT_EQ(Pfc::stringValue(static_cast<Pfc::WatchdogQueueState>(2)).str(),
            "WatchdogQueueState(2)");
  EXPECT_EQ(Pfc::stringValue(static_cast<Pfc::QueueType>(-1)).str(), "QueueType(-1)");
  // The parseable form puts the name in quotes, while streaming an enumerator writes the bare
  // name.
  EXPECT_EQ(Pfc::valueToStrep(Pfc::mcqueue).str(), "'mcqueue'");
  std::ostringstream stream;
  stream << Pfc::stuck;
  EXPECT_EQ(stream.str(), "stuck");
  auto w = Pfc::_fwkType_WatchdogQueueState()->genericIf(static_cast<void const*>(nullptr), false);
  EXPECT_EQ(w->strRep().str(), "'transmitting'");
  // Attribute 2 is the first field of the value classes tested below, but an enumeration's wrapper
  // has no fields, so the read is refused with the type's name.
  EXPECT_EQ(errorOf([&] {
              w->attributeOp({2, Op::opGet}, nullptr, nullptr);
            }),
            "unknown attribute: WatchdogQueueState");
}

// ---- TxQueueId

TEST(TxQueueId, DefaultConstantsAndTheCheckedSetter) {
  TxQueueId id;
  // A fresh id is deliberately distinguishable from a real queue: it holds 16, one above max,
  // rather than 0.
  EXPECT_EQ(id.value(), TxQueueId::invalid());
  EXPECT_EQ(TxQueueId::min(), 0);
  EXPECT_EQ(TxQueueId::max(), 15);
  EXPECT_EQ(TxQueueId::invalid(), 16);
  id.valueIs(3);
  id.valueIs(16);  // invalid is a value it may hold
  EXPECT_EQ(id.value(), 16);
  id.valueIs(3);
  // A refused number is not stored: the old one stays, and asking again is refused again.
  for (unsigned char bad : {17, 17, 255}) {
    EXPECT_EQ(errorOf([&] { id.valueIs(bad); }), kQueueIdRange);
    EXPECT_EQ(id.value(), 3);
  }
  // The hash of an id is its number, so hashIs is a second way to set the value and has to pass
  // the same range check: 17 is refused, 9 is stored and read back by both getters.
  EXPECT_EQ(errorOf([&] { id.hashIs(17); }), kQueueIdRange);
  id.hashIs(9);
  EXPECT_EQ(id.value(), 9);
  EXPECT_EQ(id.hash(), 9);
  EXPECT_EQ(errorOf([] { TxQueueId::TxQueueIdIs(200); }), kQueueIdRange);
  EXPECT_LT(TxQueueId::TxQueueIdIs(4), TxQueueId::TxQueueIdIs(15));
}

TEST(TxQueueId, BareNumberTextThatNeverNarrows) {
  EXPECT_EQ(Pfc::valueToStrep(TxQueueId()).str(), "16");
  std::ostringstream stream;
  stream << TxQueueId::TxQueueIdIs(7);
  EXPECT_EQ(stream.str(), "7");
  // Blanks on either side of the number are skipped, and 16 parses to the same id as the default.
  EXPECT_EQ(parse<TxQueueId>(" 16 "), TxQueueId());
  EXPECT_EQ(parse<TxQueueId>("0").value(), 0);
  // Two layers refuse here. 17 and 255 fit a byte, so they reach the setter and get its range
  // text; wider or negative numbers stop in the parser, whose message starts with "value: ".
  // Reduced modulo 256, both 272 and -240 would give 16, a number the id accepts. For "3 4" the
  // number parses, and the leftover is reported at column 2, counted from zero.
  struct Case {
    char const* text;
    char const* error;
  } const cases[] = {
      {"17", kQueueIdRange},
      {"255", kQueueIdRange},
      // Too wide for the byte: refused, not taken modulo 256 (259 would read as 3).
      {"259", "value: 259 is out of range"},
      {"272", "value: 272 is out of range"},
      {"-240", "value: number out of range: -240"},
      {"x", "value: expected an integer at 'x'"},
      {"", "value: expected an integer at end of text"},
      {"3 4", "junk at column 2 deserializing 3 4"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(errorOf([&] { parse<TxQueueId>(c.text); }), c.error);
  }
}

TEST(TxQueueId, WireIsOneUntestedByte) {
  auto out = wire();
  out << TxQueueId::TxQueueIdIs(7);
  EXPECT_EQ(bytesOf(out), std::vector<uint8_t>{7});
  // A receiver keeps a number it does not know, as sent.
  EXPECT_EQ(readBack<TxQueueId>({200}).value(), 200);
  // With no byte to read there is no number to keep, so an empty buffer throws instead of yielding
  // a default id.
  EXPECT_THROW(readBack<TxQueueId>({}), Qoz::RangeException);
}

TEST(TxQueueId, Reflection) {
  // The wrapper numbers its attributes from 2: value, min, max, invalid, hash. The tests below use
  // these numbers directly, so reordering the attributes breaks them.
  auto w = TxQueueId::GenericIf_::GenericIf_Is(TxQueueId::TxQueueIdIs(5), false);
  auto u8 = [](Qoz::Ptr<Qoz::GenericIf> const& g) {
    return g->valueAs<unsigned char>(Qoz::Builtin<unsigned char>::_fwkType());
  };
  EXPECT_EQ(u8(w->attributeOp({6, Op::opGet}, nullptr, nullptr)), 5);
  // Writing hash through the wrapper changes the value, as hashIs does, and a successful set
  // returns null. The 9 stored here is what the refusals further down must leave in place.
  EXPECT_EQ(w->attributeOp({6, Op::opSet}, nullptr, builtin<unsigned char>(9)), nullptr);
  EXPECT_EQ(w->val().value(), 9);
  EXPECT_EQ(u8(w->attributeOp({4, Op::opGet}, nullptr, nullptr)), 15);
  EXPECT_EQ(u8(w->attributeOp({5, Op::opGet}, nullptr, nullptr)), 16);
  EXPECT_EQ(w->attributeId("hash"), 6);
  EXPECT_EQ(w->attributeId("invalid"), 5);
  auto c = TxQueueId::GenericIf_::GenericIf_Is(TxQueueId(), true);
  // A read carries the wrapper's const flag.
  EXPECT_TRUE(c->attributeOp({2, Op::opGet}, nullptr, nullptr)->isConst());
  EXPECT_FALSE(w->attributeOp({2, Op::opGet}, nullptr, nullptr)->isConst());
  // Each row gives the wrapper, the attribute id with its operation, the index, the operand and
  // the exact error. In the messages 128 is opSet and 129 is opDel. The operand's type is checked
  // as well as its range: an unsigned int of 1 is refused although 1 is a valid queue number.
  RefusedOp const cases[] = {
      // The range error of a write leaves the wrapper's value as it was.
      {w.ptr(), {2, Op::opSet}, nullptr, builtin<unsigned char>(17), kQueueIdRange},
      {w.ptr(), {6, Op::opSet}, nullptr, builtin<unsigned char>(99), kQueueIdRange},
      {w.ptr(), {2, Op::opSet}, nullptr, nullptr, "bad or missing value"},
      {w.ptr(), {6, Op::opSet}, nullptr, nullptr, "bad or missing hash"},
      {w.ptr(), {6, Op::opGet}, emptyList(), nullptr, "hash takes no index"},
      {w.ptr(),
       {4, Op::opSet},
       nullptr,
       builtin<unsigned char>(1),
       "operation 128 not supported by max"},
      {w.ptr(), {3, Op::opDel}, nullptr, nullptr, "operation 129 not supported by min"},
      {w.ptr(), {5, Op::opGet}, emptyList(), nullptr, "invalid takes no index"},
      {w.ptr(),
       {2, Op::opSet},
       nullptr,
       builtin<unsigned int>(1),
       "bad or missing U32"},  // the operand's own wrapper refuses
      {c.ptr(),
       {2, Op::opSet},
       nullptr,
       builtin<unsigned char>(1),
       "attempting to modify a const instance"},
      // No equality: ids 0, 1 and above 6 are the framework's.
      {w.ptr(), {0, Op::opEquals}, w, nullptr, "unknown attribute: TxQueueId"},
      {w.ptr(), {7, Op::opGet}, nullptr, nullptr, "unknown attribute: TxQueueId"},
  };
  // The callback ties the refusals to the stored value: it must still be the 9 written through
  // hash above, not the 17 or 99 that were refused.
  expectRefused(cases, [&] { EXPECT_EQ(w->val().value(), 9); });
  // valIs replaces the value as it is, even one only the wire could make.
  w->valIs(readBack<TxQueueId>({200}));
  EXPECT_EQ(w->val().value(), 200);
}

// ---- TxQueue

TEST(TxQueue, OrderIsTypeThenNumber) {
  // The type decides before the number: ucqueue 15 sorts before mcqueue 0. The number 16 takes
  // part like any other and sorts after 3.
  struct Case {
    TxQueue a, b;
    bool less;
  } const cases[] = {
      {queue(Pfc::ucqueue, 15), queue(Pfc::mcqueue, 0), true},
      {queue(Pfc::mcqueue, 3), queue(Pfc::mcqueue, 16), true},
      {queue(Pfc::ucqueue, 3), queue(Pfc::ucqueue, 4), true},
      {queue(Pfc::mcqueue, 0), queue(Pfc::ucqueue, 15), false},
      {queue(Pfc::ucqueue, 4), queue(Pfc::ucqueue, 4), false},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(Pfc::valueToStrep(k.a).str() + " vs " + Pfc::valueToStrep(k.b).str());
    // One flag fixes four operators. Swapping the operands turns < into >, and the two inclusive
    // forms are the negations, so for an equal pair less is false and both >= and <= must hold.
    EXPECT_EQ(k.a < k.b, k.less);
    EXPECT_EQ(k.b > k.a, k.less);
    EXPECT_EQ(k.a >= k.b, !k.less);
    EXPECT_EQ(k.b <= k.a, !k.less);
  }
  TxQueue const same = queue(Pfc::ucqueue, 4);
  EXPECT_TRUE(same <= same && same >= same && !(same < same) && !(same > same));
  EXPECT_EQ(same, queue(Pfc::ucqueue, 4));
  EXPECT_NE(same, queue(Pfc::mcqueue, 4));
  // The type compares signed: a negative number orders first.
  TxQueue odd;
  // typeIs stores the cast number without a check. Both queues keep the default id 16, so the type
  // alone decides: -1 is below 0, whereas an unsigned comparison would put it last.
  odd.typeIs(static_cast<Pfc::QueueType>(-1));
  EXPECT_LT(odd, TxQueue());
}

TEST(TxQueue, TextNamesTheTypeAndTheBareNumber) {
  TxQueue const d;
  // The default key is ucqueue with the invalid number 16, so it is not equal to any key made with
  // a real queue number from 0 to 15.
  EXPECT_EQ(d, queue(Pfc::ucqueue, 16));
  EXPECT_EQ(Pfc::valueToStrep(d).str(), "Value('Pfc::TxQueue', ** {'type': 'ucqueue', 'id': 16})");
  EXPECT_EQ(parse<TxQueue>(Pfc::valueToStrep(d).str()), d);
  // Fields may come in any order, and a repeated one overwrites the earlier: id is first 3 and
  // ends as 7.
  EXPECT_EQ(parse<TxQueue>("Value('Pfc::TxQueue', ** {'id': 3, 'type': 'mcqueue', 'id': 7})"),
            queue(Pfc::mcqueue, 7));
  std::ostringstream stream;
  stream << queue(Pfc::mcqueue, 2);
  EXPECT_EQ(stream.str(), "Value('Pfc::TxQueue', ** {'type': 'mcqueue', 'id': 2})");
  // An error inside a field is prefixed with the field's name, and prefixes add up: 259 fails in
  // the id's own value, giving "id: value: ". The name hash can be read by reflection but is not a
  // field of the text, so it is refused.
  struct Case {
    char const* text;
    char const* error;
  } const cases[] = {
      {"Value('Pfc::TxQueue', ** {'id': 17})",
       "id: TxQueueId::value < TxQueueId::min or > TxQueueId::invalid not allowed"},
      {"Value('Pfc::TxQueue', ** {'id': 259})", "id: value: 259 is out of range"},
      {"Value('Pfc::TxQueue', ** {'type': 'bcqueue'})", "type: QueueType"},
      {"Value('Pfc::TxQueue', ** {'hash': 0})", "TxQueue has no such attribute: hash"},
      {"Value('Pfc::TxQueue', ** {'type': 'ucqueue'", "premature end of value type TxQueue"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(errorOf([&] { parse<TxQueue>(c.text); }), c.error);
  }
}

TEST(TxQueue, WireIsTheTypeAndTheNumber) {
  auto out = wire();
  out << queue(Pfc::mcqueue, 7);
  // The type goes out as four bytes, high byte first, and the number as one: mcqueue is 1, so
  // mcqueue 7 becomes 00 00 00 01 07.
  EXPECT_EQ(bytesOf(out), (std::vector<uint8_t>{0, 0, 0, 1, 7}));
  EXPECT_EQ(readBack<TxQueue>(bytesOf(out)), queue(Pfc::mcqueue, 7));
  EXPECT_EQ(readBack<TxQueue>({0, 0, 0, 0, 200}).id().value(), 200);  // untested, as sent
  // Unlike the number, the type is checked on receipt: 2 names no queue type, so the key is
  // refused.
  EXPECT_EQ(errorOf([] { readBack<TxQueue>({0, 0, 0, 2, 7}); }), "QueueType");
  // The four type bytes are complete here; it is the missing number byte that throws.
  EXPECT_THROW(readBack<TxQueue>({0, 0, 0, 1}), Qoz::RangeException);
}

TEST(TxQueue, KeyHashAndItsBuckets) {
  // reversed is the hash with its 32 bits in opposite order, and bucketOf16 is the top four bits
  // of that. For ucqueue 3 the hash ends in 4, binary 0100, which reverses to 0010, so bucket 2.
  // Its neighbour mcqueue 7 has another hash but also ends in 4 and shares the bucket.
  struct Case {
    TxQueue key;
    uint32_t hash, reversed;
    unsigned bucketOf16;
  } const cases[] = {
      {queue(Pfc::ucqueue, 0), 0, 0, 0},
      {queue(Pfc::ucqueue, 3), 0xf2e36bd4, 0x2bd6c74f, 2},
      {queue(Pfc::mcqueue, 7), 0xe3cd0214, 0x2840b3c7, 2},
      {queue(Pfc::mcqueue, 0), 0x009dbee6, 0x677db900, 6},
      {queue(Pfc::ucqueue, 16), 0x280bcdce, 0x73b3d014, 7},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(Pfc::valueToStrep(k.key).str());
    EXPECT_EQ(k.key.hash(), k.hash);
    // The free function and the key's own method must agree, or code using one would look in a
    // different bucket from code using the other.
    EXPECT_EQ(Pfc::qozKeyHash(k.key), k.hash);
    EXPECT_EQ(Qoz::bitReverse(k.key.hash()), k.reversed);
    EXPECT_EQ(k.reversed >> 28, k.bucketOf16);
  }
  // With four buckets only the top two bits count: 0x2b starts 0010, so the bucket is 0. Buckets 0
  // to 3 of sixteen thus correspond to bucket 0 of four, which is where bucket 2 above falls.
  EXPECT_EQ(Qoz::bitReverse(queue(Pfc::ucqueue, 3).hash()) >> 30, 0u);  // of 4 buckets
  // A hashed map keyed by a queue finds its members through that hash.
  struct Member : Qoz::PtrInterface {
    explicit Member(TxQueue k) : key(k) {}
    TxQueue key;
    Qoz::Ptr<Member> qozChainNext_;
    // Returns a reference to the key stored in the member, so the key must not change while a
    // table holds the member, or its bucket would no longer match.
    TxQueue const& qozMapKey() const { return key; }
  };
  using Table = Qoz::HashMapVTable<Member, TxQueue>;
  // The table works with the bit-reversed hash, not the plain one: mcqueue 7 hashes to 0xe3cd0214
  // and appears here as 0x2840b3c7.
  EXPECT_EQ(Table::memberHash(queue(Pfc::mcqueue, 7)), 0x2840b3c7u);
  Qoz::Ptr<Member> m(new Member(queue(Pfc::ucqueue, 3)));
  // Starting from a member instead of a key gives the same reversed form, taken from the key the
  // member carries.
  EXPECT_EQ(Table::instance()->hash(m.ptr()), 0x2bd6c74fu);
}

TEST(TxQueue, Reflection) {
  auto w = TxQueue::GenericIf_::GenericIf_Is(queue(Pfc::mcqueue, 7), true);
  // hash is read like a call, with its argument list passed as the index. The list has to be there
  // and has to be empty: null is refused below, and so is a list of one.
  auto hash = w->attributeOp({4, Op::opGet}, emptyList(), nullptr);
  EXPECT_EQ(hash->type(), Qoz::Builtin<unsigned int>::_fwkType());
  EXPECT_EQ(hash->valueAs<unsigned int>(Qoz::Builtin<unsigned int>::_fwkType()), 0xe3cd0214u);
  EXPECT_TRUE(hash->isConst());
  EXPECT_EQ(w->attributeId("hash"), 4);
  auto type = w->attributeOp({2, Op::opGet}, nullptr, nullptr);
  EXPECT_EQ(type->strRep().str(), "'mcqueue'");
  EXPECT_EQ(w->attributeOp({3, Op::opGet}, nullptr, nullptr)->strRep().str(), "7");

  auto m = TxQueue::GenericIf_::GenericIf_Is(TxQueue(), false);
  // Values read from the const wrapper serve as operands for a writable one. The two writes take m
  // from the default, ucqueue 16, to mcqueue 7 one field at a time.
  m->attributeOp({2, Op::opSet}, nullptr, type);
  m->attributeOp({3, Op::opSet}, nullptr, w->attributeOp({3, Op::opGet}, nullptr, nullptr));
  EXPECT_EQ(m->val(), queue(Pfc::mcqueue, 7));
  // Equality is attribute 0 with the other wrapper passed as the index. It compares contents, so a
  // const and a writable wrapper can be equal.
  EXPECT_EQ(m->attributeOp({0, Op::opEquals}, w, nullptr)->strRep().str(), "True");
  // A proper list with one element, so that the refusal is about the number of arguments and not
  // about the operand's type.
  auto one = Qoz::GenericIf::List_::List_Is({builtin<unsigned int>(1)});
  // The order of the checks shows in the two sets of hash: the writable wrapper answers that the
  // operation is not supported, the const one that it is const. Constness is therefore tested
  // before the operation.
  RefusedOp const cases[] = {
      {m.ptr(), {4, Op::opGet}, nullptr, nullptr, "bad or missing Qoz::GenericIf::List_"},
      {m.ptr(),
       {4, Op::opGet},
       builtin<unsigned int>(1),
       nullptr,
       "bad or missing Qoz::GenericIf::List_"},
      {m.ptr(), {4, Op::opGet}, one, nullptr, "too many arguments for hash"},
      {m.ptr(),
       {4, Op::opSet},
       emptyList(),
       builtin<unsigned int>(1),
       "operation 128 not supported by hash"},
      {m.ptr(), {4, Op::opCount}, emptyList(), nullptr, "operation 1 not supported by hash"},
      {w.ptr(),
       {4, Op::opSet},
       emptyList(),
       builtin<unsigned int>(1),
       "attempting to modify a const instance"},
      {m.ptr(), {2, Op::opGet}, emptyList(), nullptr, "type takes no index"},
      {m.ptr(), {3, Op::opSet}, nullptr, nullptr, "bad or missing id"},
      {m.ptr(), {0, Op::opEquals}, nullptr, nullptr, "bad or missing qozOpArg"},
  };
  expectRefused(cases);
}

// ---- list constructors and descriptors

TEST(StatusValues, ListConstructorsAndDescriptors) {
  using List = Qoz::GenericIf::List_;
  auto str = [](std::string const& s) { return builtin<Qoz::String8>(Qoz::String8(s)); };
  // TxQueue and TxQueueId take no constructor arguments: the empty list yields the default value.
  EXPECT_EQ(TxQueue::GenericIf_::genericIfListConstructor(emptyList())->strRep(),
            Pfc::valueToStrep(TxQueue()));
  EXPECT_EQ(TxQueueId::GenericIf_::genericIfListConstructor(emptyList())->strRep().str(), "16");
  EXPECT_EQ(
      errorOf([&] { TxQueue::GenericIf_::genericIfListConstructor(List::List_Is({builtin(1)})); }),
      "too many arguments for TxQueue");
  // A null element still counts as an argument, so it is refused for being one too many.
  EXPECT_EQ(
      errorOf([&] { TxQueueId::GenericIf_::genericIfListConstructor(List::List_Is({nullptr})); }),
      "too many arguments for TxQueueId");
  // This constructor needs both fields in declaration order, lastOccurence and then count. Given
  // one value, it names the missing count instead of defaulting it.
  auto event = EventInfo::GenericIf_::genericIfListConstructor(
      List::List_Is({builtin(1.5), builtin<unsigned int>(2)}));
  EXPECT_EQ(event->valueAs<EventInfo>(EventInfo::_fwkType()), EventInfo(1.5, 2));
  EXPECT_EQ(errorOf([&] {
              EventInfo::GenericIf_::genericIfListConstructor(List::List_Is({builtin(1.5)}));
            }),
            "bad or missing count");
  // The note takes exactly one string, and its bound applies here as well: 45 bytes get the range
  // error, a null is a missing value, and a second string is one too many.
  auto note = BoundedString44::GenericIf_::genericIfListConstructor(List::List_Is({str("abc")}));
  EXPECT_EQ(note->valueAs<BoundedString44>(BoundedString44::_fwkType()).value().str(), "abc");
  EXPECT_EQ(errorOf([&] {
              BoundedString44::GenericIf_::genericIfListConstructor(
                  List::List_Is({str(std::string(45, 'x'))}));
            }),
            kNoteRange);
  EXPECT_EQ(errorOf([&] {
              BoundedString44::GenericIf_::genericIfListConstructor(List::List_Is({nullptr}));
            }),
            "bad or missing value");
  EXPECT_EQ(
      errorOf([&] {
        BoundedString44::GenericIf_::genericIfListConstructor(List::List_Is({str("a"), str("b")}));
      }),
      "too many arguments for BoundedString44");

  // A null pointer gives the default value.
  struct Default {
    Qoz::QozType const* type;
    char const* text;
  } const defaults[] = {
      {TxQueue::_fwkType(), "Value('Pfc::TxQueue', ** {'type': 'ucqueue', 'id': 16})"},
      {TxQueueId::_fwkType(), "16"},
      {Pfc::_fwkType_QueueType(), "'ucqueue'"},
      {Pfc::_fwkType_WatchdogQueueState(), "'transmitting'"},
      {EventInfo::_fwkType(),
       "Value('Pfc::WatchdogQueueStuckRecoveryEventInfo', ** {'lastOccurence': 0.0, 'count': 0})"},
      {BoundedString44::_fwkType(), "''"},
  };
  for (auto const& d : defaults) {
    SCOPED_TRACE(d.type->name().str());
    // The descriptor makes a wrapper either from a pointer to a value or from text. The loop uses
    // both: null yields the default, and the default's text must parse back to itself.
    auto w = d.type->genericIf(static_cast<void const*>(nullptr), true);
    EXPECT_EQ(w->strRep().str(), d.text);
    EXPECT_TRUE(w->isConst());
    EXPECT_EQ(d.type->genericIf(Qoz::String8(d.text), false)->strRep().str(), d.text);
    // Among these types only the note has a base type, String8; the others must report null.
    EXPECT_EQ(d.type->base(), d.type == BoundedString44::_fwkType()
                                  ? Qoz::Builtin<Qoz::String8>::_fwkType()
                                  : nullptr);
  }
  EXPECT_EQ(errorOf([] { TxQueueId::_fwkType()->genericIf(Qoz::String8("17"), false); }),
            kQueueIdRange);
  EXPECT_EQ(
      errorOf([] {
        // The wrapper holds a TxQueueId, so a request that names TxQueue's type is refused, and
        // the error gives the type the wrapper does hold.
        TxQueueId::GenericIf_::GenericIf_Is(TxQueueId(), false)->voidPtrIs(TxQueue::_fwkType());
      }),
      "bad or missing TxQueueId");
}

// ---- the watchdog event record

TEST(WatchdogEventInfo, FieldsTextAndWire) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  EventInfo const d;
  EXPECT_EQ(d.lastOccurence(), 0.0);
  EXPECT_EQ(d.count(), 0u);
  EXPECT_EQ(EventInfo(1.5, 2), EventInfo(1.5, 2));
  EXPECT_NE(EventInfo(1.5, 2), EventInfo(1.5, 3));
  // Fields compare as plain numbers, so a NaN time makes a record unequal even to one built from
  // the same arguments. A test for change based on this equality would see a change each time.
  EXPECT_NE(EventInfo(kNaN, 2), EventInfo(kNaN, 2));
  EXPECT_EQ(
      Pfc::valueToStrep(EventInfo(2.5, 7)).str(),
      "Value('Pfc::WatchdogQueueStuckRecoveryEventInfo', ** {'lastOccurence': 2.5, 'count': 7})");
  // A field left out of the text keeps its default, here 0.0, and 4294967295 is the largest count
  // that 32 bits hold.
  EXPECT_EQ(parse<EventInfo>(
                "Value('Pfc::WatchdogQueueStuckRecoveryEventInfo', ** {'count': 4294967295})"),
            EventInfo(0.0, 4294967295u));
  // Taken modulo 2^32, 4294967297 would have become 1. Field names must match exactly: the key is
  // spelled lastOccurence, so the spelling with a double r is an unknown attribute.
  struct Case {
    char const* text;
    char const* error;
  } const cases[] = {
      // Too wide for the 32-bit count: refused, not taken modulo 2^32.
      {"Value('Pfc::WatchdogQueueStuckRecoveryEventInfo', ** {'count': 4294967297})",
       "count: 4294967297 is out of range"},
      {"Value('Pfc::WatchdogQueueStuckRecoveryEventInfo', ** {'count': -1})",
       "count: number out of range: -1"},
      {"Value('Pfc::WatchdogQueueStuckRecoveryEventInfo', ** {'lastOccurrence': 1.0})",
       "WatchdogQueueStuckRecoveryEventInfo has no such attribute: lastOccurrence"},
      {"Value('Pfc::WatchdogQueueStuckRecoveryEventInfo', ** {",
       "premature end of value type WatchdogQueueStuckRecoveryEventInfo"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(errorOf([&] { parse<EventInfo>(c.text); }), c.error);
  }
  auto out = wire();
  out << EventInfo(1.0, 0x01020304);
  // Twelve bytes, high byte first: eight for the double, where 1.0 is 3f f0 followed by zeros,
  // then four for the count.
  EXPECT_EQ(bytesOf(out), (std::vector<uint8_t>{0x3f, 0xf0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
  EXPECT_EQ(readBack<EventInfo>(bytesOf(out)), EventInfo(1.0, 0x01020304));
  auto w = EventInfo::GenericIf_::GenericIf_Is(EventInfo(), false);
  w->attributeOp({3, Op::opSet}, nullptr, builtin<unsigned int>(9));
  w->attributeOp({2, Op::opSet}, nullptr, builtin(0.5));
  EXPECT_EQ(w->val(), EventInfo(0.5, 9));
  EXPECT_EQ(w->attributeId("lastOccurence"), 2);
}

// ---- the bounded note

TEST(BoundedString44, TheBoundHoldsOnEveryRoad) {
  // The longest length allowed, the first one refused, and one far past the bound.
  std::string const at(44, 'a'), over(45, 'b'), long100(100, 'c');
  EXPECT_EQ(BoundedString44().value().size(), 0u);
  EXPECT_EQ(BoundedString44(Qoz::String8(at)).value().str(), at);
  EXPECT_EQ(errorOf([&] { BoundedString44{Qoz::String8(over)}; }), kNoteRange);

  BoundedString44 note(Qoz::String8("abc"));
  EXPECT_EQ(errorOf([&] { note.valueIs(Qoz::String8(over)); }), kNoteRange);
  // The setter checks before it stores, so the old note survives the refusal.
  EXPECT_EQ(note.value().str(), "abc");
  note.valueIs(Qoz::String8(at));
  EXPECT_EQ(note.value().str(), at);

  // Text and wire: a note a receiver would refuse is refused here too.
  EXPECT_EQ(parse<BoundedString44>("'" + at + "'").value().str(), at);
  EXPECT_EQ(errorOf([&] { parse<BoundedString44>("'" + long100 + "'"); }), kNoteRange);
  // The long string is written as a plain String8, because a BoundedString44 of 100 bytes cannot
  // be built. The reader must apply the bound itself.
  auto out = wire();
  out << Qoz::String8(long100);
  EXPECT_EQ(errorOf([&] { readBack<BoundedString44>(bytesOf(out)); }), kNoteRange);
  out = wire();
  out << BoundedString44(Qoz::String8(at));
  auto expected = wire();
  expected << Qoz::String8(at);
  // A note has the same wire form as a String8 with the same bytes. The bound is not sent, so each
  // receiver enforces its own.
  EXPECT_EQ(bytesOf(out), bytesOf(expected));
  EXPECT_EQ(readBack<BoundedString44>(bytesOf(out)).value().str(), at);

  // Reflection: a refused write leaves the wrapper's string as it was.
  auto w = BoundedString44::GenericIf_::GenericIf_Is(note, false);
  EXPECT_EQ(errorOf([&] {
              w->attributeOp({4, Op::opSet}, nullptr, builtin<Qoz::String8>(Qoz::String8(over)));
            }),
            kNoteRange);
  // The wrapper was made from the note while it held 44 letters, and that is what must remain.
  EXPECT_EQ(w->val().value().str(), at);
  EXPECT_EQ(errorOf([&] {
              BoundedString44::_fwkType()->genericIf(Qoz::String8("'" + over + "'"), false);
            }),
            kNoteRange);
}

TEST(BoundedString44, TextStreamAndReflection) {
  BoundedString44 const note(Qoz::String8("it's"));
  // The apostrophe makes this more than a plain copy: the note's text has to treat a quote inside
  // the string just as String8's does.
  EXPECT_EQ(Pfc::valueToStrep(note), Qoz::valueToStrep(Qoz::String8("it's")));
  std::ostringstream stream;
  stream << note;
  EXPECT_EQ(stream.str(), "it's");  // the raw bytes
  // A word without quotes is accepted too.
  EXPECT_EQ(parse<BoundedString44>("bare").value().str(), "bare");
  // Its text is its String8's, with the String8 parser's own errors.
  EXPECT_EQ(errorOf([] { parse<BoundedString44>("'open"); }),
            errorOf([] { parse<Qoz::String8>("'open"); }));

  auto w = BoundedString44::GenericIf_::GenericIf_Is(note, true);
  // The note's single attribute has the framework's id for a string value; the table below reaches
  // the same attribute as 4.
  EXPECT_EQ(w->attributeId("value"), Qoz::stringValueAttrId);
  auto value = w->attributeOp({Qoz::stringValueAttrId, Op::opGet}, nullptr, nullptr);
  EXPECT_EQ(value->type(), Qoz::Builtin<Qoz::String8>::_fwkType());
  EXPECT_TRUE(value->isConst());
  EXPECT_EQ(value->valueAs<Qoz::String8>(Qoz::Builtin<Qoz::String8>::_fwkType()).str(), "it's");
  auto same = BoundedString44::GenericIf_::GenericIf_Is(note, false);
  EXPECT_EQ(w->attributeOp({0, Op::opEquals}, same, nullptr)->strRep().str(), "True");
  auto m = BoundedString44::GenericIf_::GenericIf_Is(BoundedString44(), false);
  // The operand must be a String8: a Name holding the same kind of text is refused by its own
  // wrapper, not converted.
  RefusedOp const cases[] = {
      {w.ptr(),
       {4, Op::opSet},
       nullptr,
       builtin<Qoz::String8>("x"),
       "attempting to modify a const instance"},
      {m.ptr(), {4, Op::opGet}, emptyList(), nullptr, "value takes no index"},
      {m.ptr(), {4, Op::opSet}, nullptr, nullptr, "bad or missing value"},
      {m.ptr(), {4, Op::opDel}, nullptr, nullptr, "operation 129 not supported by value"},
      {m.ptr(), {4, Op::opSet}, nullptr, builtin<Qoz::Name>(Qoz::Name("x")), "bad or missing Name"},
  };
  expectRefused(cases);
  // The refusals leave the writable wrapper usable: a valid string is stored afterwards.
  m->attributeOp({4, Op::opSet}, nullptr, builtin<Qoz::String8>("ok"));
  EXPECT_EQ(m->val().value().str(), "ok");
  EXPECT_EQ(errorOf([&] { m->voidPtrIs(TxQueue::_fwkType()); }), "bad or missing BoundedString44");
}

}  // namespace
