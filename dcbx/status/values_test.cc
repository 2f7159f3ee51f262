// The DCBX peer TLV values: the traffic classes (at most 15 on every road that builds or
// changes one, the wire included), the peer's PFC configuration and its CEE control
// numbers: wire bytes, text and its refusals, reflection and the list constructors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "Dcbx.h"
#include "tests/error_of.h"
#include "tests/value_forms.h"

namespace {

using dcbstate::testing::builtin;
using dcbstate::testing::list;
using dcbstate::testing::parse;
using dcbstate::testing::readBack;
using Dcbx::CeeControlTlvInfo;
using Dcbx::TrafficClasses;
using Op = Qoz::GenericIf::AttributeOp;
using Pfcci = Dcbx::PriorityFlowControlConfigInfo;
using dcbstate::testing::errorOf;
using Qoz::GenericIf;
using Qoz::Ptr;

// The whole text of the refusal. Where the number sits inside a larger value's text, the field's
// name and a colon come before it, so those tests build the expected message from this one.
constexpr char const* kTcRange = "TrafficClasses::value > 15 not allowed";
// What errorOf yields when the callable throws nothing. The tables below store this very pointer
// to mark a number that is taken.
constexpr char const* kNoError = "(no error)";
// Both heads stop just after the opening brace, so a test appends its fields and the closing "})".
// A head used alone is a text that ends too early.
std::string const kPfcciHead = "Value('Dcbx::PriorityFlowControlConfigInfo', ** {";
std::string const kCeeHead = "Value('Dcbx::CeeControlTlvInfo', ** {";

// Writes a value to a fresh output log and copies the bytes out, since the log goes away when the
// function returns.
std::vector<uint8_t> bytesOf(auto const& v) {
  Ptr<Qoz::NboAttrLog::Out> out(new Qoz::NboAttrLog::Out);
  out << v;
  return std::vector<uint8_t>(out->data(), out->data() + out->size());
}

// Most significant byte first, the order the wire uses: 257 gives {0, 0, 1, 1}.
std::vector<uint8_t> u32Bytes(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// The false makes the wrapper changeable; true would make every set on it fail as a change to a
// const instance. The number must be at most 15, or the TrafficClasses constructor throws before
// there is a wrapper.
Ptr<GenericIf> tcWrapper(uint32_t v) {
  return TrafficClasses::GenericIf_::GenericIf_Is(TrafficClasses(v), false);
}

// A TrafficClasses holding any number, as memory could hold one though no road builds it.
TrafficClasses rawTc(uint32_t n) {
  // The memcpy below is defined only for a trivially copyable type, and standard layout puts the
  // first member at the start of the object. If the class loses either property, this stops the
  // build rather than letting the tests forge garbage.
  static_assert(std::is_standard_layout_v<TrafficClasses> &&
                std::is_trivially_copyable_v<TrafficClasses>);
  TrafficClasses t;
  // Overwrites the held number without passing the constructor's or the setter's test, which is
  // how 16 or more gets in.
  std::memcpy(static_cast<void*>(&t), &n, sizeof n);
  return t;
}

Pfcci pfcci(bool willing, bool macSec, uint32_t capability, uint8_t enable) {
  return Pfcci::PriorityFlowControlConfigInfoIs(willing, macSec, TrafficClasses(capability),
                                                enable);
}

CeeControlTlvInfo cee(uint32_t seq, uint32_t ack) {
  return CeeControlTlvInfo::CeeControlTlvInfoIs(seq, ack);
}

// ---- traffic classes: 0 to 15 wherever one is made

// Every road that builds or changes a TrafficClasses, with the number given to it; each
// starts from a held 3 and must leave it unchanged when it refuses.
struct Road {
  char const* name;
  // Takes 64 bits so that one signature serves all roads, but only the text road uses them whole;
  // the others narrow to 32 bits. A refusal leaves run as an exception, for errorOf to turn into
  // text.
  std::function<uint32_t(uint64_t)> run;  // the held number afterwards
};

std::vector<Road> roads() {
  return {
      {"field constructor", [](uint64_t n) { return TrafficClasses(uint32_t(n)).value(); }},
      {"setter",
       [](uint64_t n) {
         // Starting from 3 lets the catch block tell a refusal that changed nothing from one that
         // stored the number first. The rethrow is needed, or the caller would see no error at
         // all.
         TrafficClasses t(3);
         try {
           t.valueIs(uint32_t(n));
         } catch (...) {
           EXPECT_EQ(t.value(), 3u);
           throw;
         }
         return t.value();
       }},
      {"text constructor",
       [](uint64_t n) { return parse<TrafficClasses>(std::to_string(n)).value(); }},
      {"list constructor",
       [](uint64_t n) {
         // The list holds one boxed uint32_t, the single argument this constructor accepts.
         Ptr<GenericIf> w =
             TrafficClasses::GenericIf_::genericIfListConstructor(list({builtin(uint32_t(n))}));
         return w->valueAs<TrafficClasses>(TrafficClasses::_fwkType()).value();
       }},
      {"wrapper valIs",
       [](uint64_t n) {
         Ptr<GenericIf> w = tcWrapper(3);
         // valIs belongs to the concrete wrapper, not to GenericIf. The cast is unchecked and
         // holds because tcWrapper has just made exactly that type.
         auto& typed = static_cast<TrafficClasses::GenericIf_&>(*w);
         try {
           // The number must be forged here: TrafficClasses(16) would throw by itself and valIs
           // would never be reached.
           typed.valIs(rawTc(uint32_t(n)));
         } catch (...) {
           EXPECT_EQ(typed.val().value(), 3u);
           throw;
         }
         return typed.val().value();
       }},
      {"reflective set",
       [](uint64_t n) {
         Ptr<GenericIf> w = tcWrapper(3);
         try {
           // Attribute 2 is "value", as the reflection test below checks. The null is the index,
           // which this attribute does not need.
           w->attributeOp(Op(2, Op::opSet), nullptr, builtin(uint32_t(n)));
         } catch (...) {
           EXPECT_EQ(w->strRep().str(), "3");
           throw;
         }
         return w->valueAs<TrafficClasses>(TrafficClasses::_fwkType()).value();
       }},
      {"wire reader", [](uint64_t n) { return readBack<TrafficClasses>(u32Bytes(n)).value(); }},
  };
}

// Runs 7 roads with 5 numbers each. 15 and 16 sit on either side of the limit; 257 has the low
// byte 1, so a road that looked at one byte would take it; 0xffffffff is -1 when read as signed,
// so a signed comparison would take it too.
TEST(TrafficClasses, FifteenIsTheMostOnEveryRoad) {
  struct Case {
    uint64_t n;
    char const* error;  // kNoError when taken
  } const cases[] = {
      {0, kNoError}, {15, kNoError}, {16, kTcRange}, {257, kTcRange}, {0xffffffffu, kTcRange}};
  for (Road const& road : roads()) {
    for (Case const& c : cases) {
      SCOPED_TRACE(std::string(road.name) + " " + std::to_string(c.n));
      uint32_t held = 0;
      EXPECT_EQ(errorOf([&] { held = road.run(c.n); }), c.error);
      // Compares pointers, not text. That works because the table's entries are copies of kNoError
      // itself; an equal literal written in the table might not match.
      if (c.error == kNoError) {
        EXPECT_EQ(held, c.n);
      }
    }
  }
}

TEST(TrafficClasses, TextIsTheBareNumberAndTheWholeNumberIsTested) {
  EXPECT_EQ(Dcbx::valueToStrep(TrafficClasses(15)).str(), "15");
  std::ostringstream stream;
  stream << TrafficClasses(9);
  EXPECT_EQ(stream.str(), "9");
  EXPECT_EQ(bytesOf(TrafficClasses(15)), (std::vector<uint8_t>{0, 0, 0, 15}));
  // Blanks on either side of the number are skipped, while anything else after it is refused as
  // junk, as the "7 x" case shows.
  EXPECT_EQ(parse<TrafficClasses>(" 7 "), TrafficClasses(7));
  struct Bad {
    std::string text;
    std::string error;
  } const bad[] = {
      // 2^32 + 1 is refused whole, not read as its low 32 bits (1).
      {"4294967297", "value: 4294967297 is out of range"},
      {"16", kTcRange},
      {"-1", "value: number out of range: -1"},
      {"7 x", "junk at column 2 deserializing 7 x"},
  };
  for (auto const& b : bad) {
    SCOPED_TRACE(b.text);
    std::string error = errorOf([&] { parse<TrafficClasses>(b.text); });
    // Looks for the expected words inside the message instead of comparing the whole, so extra
    // context around them does not fail the test.
    EXPECT_NE(error.find(b.error), std::string::npos) << error;
  }
  // Three bytes where the number needs four: the reader must report a truncated record and not
  // make a number from what is there.
  EXPECT_EQ(errorOf([] {
              readBack<TrafficClasses>({0, 0, 15});
            }),
            Qoz::RangeException(Qoz::attrRecordTruncatedText).what());
}

TEST(TrafficClasses, ReflectionAndListConstructor) {
  Ptr<GenericIf> w = tcWrapper(3);
  EXPECT_EQ(w->attributeId(Qoz::String8("value")), 2);
  EXPECT_EQ(w->attributeOp(Op(2, Op::opGet), nullptr, nullptr)->strRep().str(), "3");
  // Setting the held number again is no change and raises nothing.
  EXPECT_EQ(w->attributeOp(Op(2, Op::opSet), nullptr, builtin(3u)), nullptr);
  // Attribute id 0 addresses the value as a whole. The answer comes back as a boxed boolean, hence
  // the text "True".
  EXPECT_EQ(w->attributeOp(Op(0, Op::opEquals), tcWrapper(3), nullptr)->strRep().str(), "True");
  // The set below uses 2, a valid number different from the held 1, so constness is the only
  // ground left for refusing it.
  Ptr<GenericIf> constant = TrafficClasses::GenericIf_::GenericIf_Is(TrafficClasses(1), true);
  EXPECT_EQ(errorOf([&] { constant->attributeOp(Op(2, Op::opSet), nullptr, builtin(2u)); }),
            "attempting to modify a const instance");
  // With no argument the list constructor gives the default value, 0, in a wrapper that can still
  // be changed. The checks after it cover a null element and one argument too many.
  Ptr<GenericIf> empty = TrafficClasses::GenericIf_::genericIfListConstructor(list({}));
  EXPECT_EQ(empty->strRep().str(), "0");
  EXPECT_FALSE(empty->isConst());
  EXPECT_EQ(errorOf([] { TrafficClasses::GenericIf_::genericIfListConstructor(list({nullptr})); }),
            "bad or missing value");
  EXPECT_EQ(
      errorOf([] {
        TrafficClasses::GenericIf_::genericIfListConstructor(list({builtin(1u), builtin(1u)}));
      }),
      "too many arguments for TrafficClasses");
  Qoz::QozType const* t = TrafficClasses::_fwkType();
  EXPECT_EQ(t->name().str(), "TrafficClasses");
  // A null pointer yields the default value. The cast selects the overload that takes a pointer to
  // a value, as opposed to the one that takes text; the second argument is the const flag.
  EXPECT_EQ(t->genericIf(static_cast<void const*>(nullptr), true)->strRep().str(), "0");
  EXPECT_TRUE(t->genericIf(Qoz::String8("12"), true)->isConst());
  EXPECT_EQ(errorOf([&] { t->genericIf(Qoz::String8("16"), false); }), kTcRange);
}

// ---- the peer's PFC configuration

TEST(PriorityFlowControlConfigInfo, EqualityLooksAtEveryField) {
  // A default-made value has both flags false and both numbers zero.
  EXPECT_EQ(Pfcci(), pfcci(false, false, 0, 0));
  Pfcci const base = pfcci(true, false, 8, 0x81);
  EXPECT_EQ(base, pfcci(true, false, 8, 0x81));
  // Each of the four values differs from base in exactly one field, so an equality that forgot a
  // field would fail on that field's entry.
  for (Pfcci const& other : {pfcci(false, false, 8, 0x81), pfcci(true, true, 8, 0x81),
                             pfcci(true, false, 7, 0x81), pfcci(true, false, 8, 0x80)}) {
    EXPECT_NE(base, other);
    EXPECT_FALSE(base == other);
  }
}

TEST(PriorityFlowControlConfigInfo, WireIsSevenBytesReadWholeBeforeItIsTested) {
  // One byte for willing, one for macSecBypassCapability, four for the capability with the high
  // byte first, one for pfcEnable: 1 + 1 + 4 + 1 = 7.
  std::vector<uint8_t> const bytes = {1, 0, 0, 0, 0, 8, 0x81};
  EXPECT_EQ(bytesOf(pfcci(true, false, 8, 0x81)), bytes);
  EXPECT_EQ(readBack<Pfcci>(bytes), pfcci(true, false, 8, 0x81));
  // Two 32-bit numbers and nothing else, so 8 bytes.
  EXPECT_EQ(bytesOf(CeeControlTlvInfo()).size(), 8u);
  struct Case {
    uint32_t capability;
    char const* error;
  } const cases[] = {{15, kNoError}, {16, kTcRange}, {257, kTcRange}, {0x80000001u, kTcRange}};
  // 0x80000001 is negative when read as signed and has the low byte 1, so it catches both a signed
  // comparison and a test of the low byte alone.
  for (Case const& c : cases) {
    SCOPED_TRACE(c.capability);
    std::vector<uint8_t> record = {0, 1};
    for (uint8_t b : u32Bytes(c.capability)) record.push_back(b);
    // The pfcEnable byte comes after the capability. A reader that threw as soon as it saw a bad
    // capability would leave this byte unread, and remaining() would be 1.
    record.push_back(3);
    // The input is made here, not through readBack, because it has to outlive the refusal to be
    // asked what remains.
    Qoz::NboAttrLog::In in(record.data(), record.size());
    EXPECT_EQ(errorOf([&] { Pfcci(&in, Qoz::streamBogon); }), c.error);
    // A refused record is still read to its end: the input never stops inside it.
    EXPECT_EQ(in.remaining(), 0u);
  }
  // Six bytes, so the record ends just before pfcEnable.
  EXPECT_THROW(readBack<Pfcci>({1, 0, 0, 0, 0, 8}), Qoz::RangeException);
  // A bool byte of 2 is refused, not taken as true.
  EXPECT_EQ(errorOf([] {
              readBack<Pfcci>({2, 0, 0, 0, 0, 8, 1});
            }),
            "bad bool byte 2 in attribute record");
}

TEST(PriorityFlowControlConfigInfo, TextAndItsRefusals) {
  // 255 fills the byte and must print as a number, not as a character.
  Pfcci const v = pfcci(true, false, 8, 255);
  std::string const text = kPfcciHead +
                           "'willing': True, 'macSecBypassCapability': False, "
                           "'pfcCapability': 8, 'pfcEnable': 255})";
  EXPECT_EQ(Dcbx::valueToStrep(v).str(), text);
  std::ostringstream stream;
  stream << v;
  EXPECT_EQ(stream.str(), text);
  // Together these show that a missing field keeps its default, that the order of fields is free,
  // and that the last of two entries for the same field wins (1 then 2 gives 2).
  struct Good {
    std::string text;
    Pfcci value;
  } const good[] = {
      {text, v},
      {kPfcciHead + "})", Pfcci()},
      {kPfcciHead + "'pfcEnable': 7})", pfcci(false, false, 0, 7)},
      {kPfcciHead + "'pfcCapability': 15, 'willing': True})", pfcci(true, false, 15, 0)},
      {kPfcciHead + "'pfcEnable': 1, 'pfcEnable': 2})", pfcci(false, false, 0, 2)},
      {kPfcciHead + "'macSecBypassCapability': True})", pfcci(false, true, 0, 0)},
  };
  for (auto const& g : good) {
    SCOPED_TRACE(g.text);
    EXPECT_EQ(parse<Pfcci>(g.text), g.value);
  }
  struct Bad {
    std::string text;
    std::string error;
  } const bad[] = {
      // The whole number is tested: 257 is not taken as its low byte, 1.
      {kPfcciHead + "'pfcEnable': 257})", "pfcEnable: 257 is out of range"},
      {kPfcciHead + "'pfcEnable': 256})", "pfcEnable: 256 is out of range"},
      {kPfcciHead + "'pfcEnable': -1})", "pfcEnable: number out of range: -1"},
      {kPfcciHead + "'pfcCapability': 16})", std::string("pfcCapability: ") + kTcRange},
      {kPfcciHead + "'pfcCapability': 4294967297})",
       "pfcCapability: value: 4294967297 is out of range"},
      {kPfcciHead + "'pfc': 1})", "PriorityFlowControlConfigInfo has no such attribute: pfc"},
      {kPfcciHead + "'pfcEnable': 1", "premature end of value type PriorityFlowControlConfigInfo"},
  };
  for (auto const& b : bad) {
    SCOPED_TRACE(b.text);
    // The whole message is compared here, prefixes included. A fault inside the traffic classes
    // carries both names, the outer first: "pfcCapability: value: 4294967297 is out of range".
    EXPECT_EQ(errorOf([&] { parse<Pfcci>(b.text); }), b.error);
  }
}

TEST(PriorityFlowControlConfigInfo, ReflectionOfEachField) {
  // Each field starts with a value other than the one the table sets, so every set is a real
  // change.
  Ptr<GenericIf> w = Pfcci::GenericIf_::GenericIf_Is(pfcci(false, true, 4, 9), false);
  struct Field {
    char const* name;
    Qoz::AttributeId id;
    // The box must have the field's own type: a uint8_t for pfcEnable and a TrafficClasses wrapper
    // for the capability, not a plain number.
    Ptr<GenericIf> value;
    std::string text;
  } const fields[] = {
      {"willing", 2, builtin(true), "True"},
      {"macSecBypassCapability", 3, builtin(false), "False"},
      {"pfcCapability", 4, tcWrapper(15), "15"},
      {"pfcEnable", 5, builtin(uint8_t(200)), "200"},
  };
  for (Field const& f : fields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(w->attributeId(Qoz::String8(f.name)), f.id);
    EXPECT_EQ(w->attributeOp(Op(f.id, Op::opSet), nullptr, f.value), nullptr);
    EXPECT_EQ(w->attributeOp(Op(f.id, Op::opGet), nullptr, nullptr)->strRep().str(), f.text);
    // None of these fields is a collection, so an index is an error and is not ignored.
    EXPECT_EQ(errorOf([&] { w->attributeOp(Op(f.id, Op::opGet), builtin(1u), nullptr); }),
              std::string(f.name) + " takes no index");
    EXPECT_EQ(errorOf([&] { w->attributeOp(Op(f.id, Op::opSet), nullptr, nullptr); }),
              std::string("bad or missing ") + f.name);
  }
  // All four sets show together, which also proves that the refused ones, with an index or without
  // a value, changed nothing.
  EXPECT_EQ(static_cast<Pfcci::GenericIf_&>(*w).val(), pfcci(true, false, 15, 200));
  // The capability field takes only a TrafficClasses, which never holds more than 15.
  EXPECT_EQ(errorOf([&] { w->attributeOp(Op(4, Op::opSet), nullptr, builtin(3u)); }),
            "bad or missing U32");
  EXPECT_EQ(w->attributeOp(Op(0, Op::opEquals), w->clone(), nullptr)->strRep().str(), "True");
  // valIs tests the traffic classes inside the value too, and keeps what it holds.
  auto& typed = static_cast<Pfcci::GenericIf_&>(*w);
  Pfcci forged;
  // This call stands outside errorOf and must not throw: the forged 16 has to get into the value
  // so that valIs is the one to refuse it.
  forged.pfcCapabilityIs(rawTc(16));
  EXPECT_EQ(errorOf([&] { typed.valIs(forged); }), kTcRange);
  EXPECT_EQ(typed.val(), pfcci(true, false, 15, 200));
  typed.valIs(pfcci(false, false, 1, 1));
  EXPECT_EQ(typed.val(), pfcci(false, false, 1, 1));
  Ptr<GenericIf> constant = Pfcci::GenericIf_::GenericIf_Is(Pfcci(), true);
  // The uint8_t is the type pfcEnable takes, so the refusal can only come from constness. A clone
  // of a const wrapper stays const, as the next check shows.
  EXPECT_EQ(errorOf([&] { constant->attributeOp(Op(5, Op::opSet), nullptr, builtin(uint8_t(1))); }),
            "attempting to modify a const instance");
  EXPECT_TRUE(constant->clone()->isConst());
  EXPECT_EQ(Pfcci::GenericIf_::genericIfListConstructor(list({}))->strRep().str(),
            Dcbx::valueToStrep(Pfcci()).str());
  // Unlike the one for TrafficClasses, this list constructor takes no arguments: a single one,
  // even of the first field's type, is too many.
  EXPECT_EQ(errorOf([] { Pfcci::GenericIf_::genericIfListConstructor(list({builtin(true)})); }),
            "too many arguments for PriorityFlowControlConfigInfo");
  EXPECT_EQ(Pfcci::_fwkType()->name().str(), "PriorityFlowControlConfigInfo");
}

// ---- 15, 16, 257 and 2^32 + 1 in every numeric field, by text and by wire

struct NumericField {
  // Does double duty: it labels the trace and must also appear in the error for a refused text.
  // "value" is found in "TrafficClasses::value > 15 not allowed".
  char const* name;
  uint64_t max;
  std::function<std::string(uint64_t)> text;       // the value's text with the number in it
  std::function<std::string(std::string)> parsed;  // that text parsed and printed again
  // Narrows the number to the field's width, so the caller must first skip numbers that do not
  // fit; otherwise 257 in a one-byte field would silently become 1.
  std::function<std::vector<uint8_t>(uint64_t)> bytes;
  std::function<std::string(std::vector<uint8_t>)> read;  // those bytes read and printed
  unsigned width;                                         // of the number on the wire, in bytes
};

// Parses and prints again, so that fields of different types share one signature. A refusal by
// parse passes through as an exception.
template <class T>
std::string reprinted(std::string const& text) {
  return Dcbx::valueToStrep(parse<T>(text)).str();
}
template <class T>
std::string reread(std::vector<uint8_t> const& bytes) {
  return Dcbx::valueToStrep(readBack<T>(bytes)).str();
}

std::vector<NumericField> numericFields() {
  // Builds the text of a value with just one field set: for "pfcEnable" and 15 it ends in
  // "{'pfcEnable': 15})". The inner lambda captures by copy because it is called long after this
  // one has returned.
  auto framed = [](std::string const& head, char const* field) {
    return
        [head, field](uint64_t n) { return head + "'" + field + "': " + std::to_string(n) + "})"; };
  };
  // Joins the pieces of a record in order. The lambdas in the table copy it, since they outlive
  // this function's locals.
  auto cat = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto const& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  return {
      {"value", 15, [](uint64_t n) { return std::to_string(n); }, reprinted<TrafficClasses>,
       [](uint64_t n) { return u32Bytes(uint32_t(n)); }, reread<TrafficClasses>, 4},
      {"pfcCapability", 15, framed(kPfcciHead, "pfcCapability"), reprinted<Pfcci>,
       [=](uint64_t n) {
         // Two flag bytes, the capability, then a zero pfcEnable: the seven bytes of the record.
         return cat({{0, 0}, u32Bytes(uint32_t(n)), {0}});
       },
       reread<Pfcci>, 4},
      {"pfcEnable", 255, framed(kPfcciHead, "pfcEnable"), reprinted<Pfcci>,
       [](uint64_t n) { return std::vector<uint8_t>{0, 0, 0, 0, 0, 0, uint8_t(n)}; }, reread<Pfcci>,
       1},
      {"seqNum", 0xffffffffu, framed(kCeeHead, "seqNum"), reprinted<CeeControlTlvInfo>,
       [=](uint64_t n) {
         // seqNum comes first on the wire and ackNum second, so the zeros follow here and lead in
         // the next entry.
         return cat({u32Bytes(uint32_t(n)), {0, 0, 0, 0}});
       },
       reread<CeeControlTlvInfo>, 4},
      {"ackNum", 0xffffffffu, framed(kCeeHead, "ackNum"), reprinted<CeeControlTlvInfo>,
       [=](uint64_t n) {
         return cat({{0, 0, 0, 0}, u32Bytes(uint32_t(n))});
       },
       reread<CeeControlTlvInfo>, 4},
  };
}

// A number the field holds goes through text and wire unchanged; any other is refused by
// both, by the text under the field's name and never as its low bits.
TEST(PeerValues, TheFourNumbersByTextAndByWire) {
  for (NumericField const& f : numericFields()) {
    // The last number, 2^32 + 1, has the low 32 bits 1, which any field would take if it cut the
    // number down first. The shift is done in 64 bits because 32 bits could not hold it.
    for (uint64_t n : {uint64_t{15}, uint64_t{16}, uint64_t{257}, (uint64_t{1} << 32) + 1}) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(n));
      std::string const text = f.text(n);
      std::string printed;
      std::string const error = errorOf([&] { printed = f.parsed(text); });
      if (n <= f.max) {
        EXPECT_EQ(error, kNoError);
        EXPECT_NE(printed.find(std::to_string(n)), std::string::npos) << printed;
      } else {
        // Raised under the field's name ("pfcEnable: ...", or "TrafficClasses::value > 15").
        EXPECT_NE(error.find(f.name), std::string::npos) << error;
        EXPECT_NE(error, kNoError);
      }
      // For pfcEnable, one byte wide, 16 >> 8 is 0 and goes on, while 257 >> 8 is 1 and is
      // skipped. For the four-byte fields only 2^32 + 1 is skipped.
      if (n >> (8 * f.width)) continue;  // the wire has no room for it
      std::vector<uint8_t> const bytes = f.bytes(n);
      std::string reread;
      std::string const wireError = errorOf([&] { reread = f.read(bytes); });
      if (n <= f.max) {
        EXPECT_EQ(wireError, kNoError);
        // Text and wire must lead to the same value, so both print alike.
        EXPECT_EQ(reread, printed);
      } else {
        // Only the two traffic-class fields get here, with 16 and 257. The other fields accept
        // every number their bytes can hold, so a number too big for them was skipped above.
        EXPECT_EQ(wireError, kTcRange);
      }
    }
  }
}

// ---- the CEE control numbers

TEST(CeeControlTlvInfo, WireTextListAndReflection) {
  // 0xfffffffe is 4294967294 and would print as -2 if the number were handled as signed.
  CeeControlTlvInfo const v = cee(0xfffffffeu, 7);
  EXPECT_EQ(bytesOf(v), (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xfe, 0, 0, 0, 7}));
  EXPECT_EQ(readBack<CeeControlTlvInfo>(bytesOf(v)), v);
  std::string const text = kCeeHead + "'seqNum': 4294967294, 'ackNum': 7})";
  EXPECT_EQ(Dcbx::valueToStrep(v).str(), text);
  EXPECT_EQ(parse<CeeControlTlvInfo>(text), v);
  EXPECT_EQ(parse<CeeControlTlvInfo>(kCeeHead + "'ackNum': 1, 'ackNum': 2})"), cee(0, 2));
  // Each pair differs in one number only, so equality has to look at both.
  EXPECT_NE(cee(1, 2), cee(1, 3));
  EXPECT_NE(cee(1, 2), cee(2, 2));
  struct Bad {
    std::string text;
    std::string error;
  } const bad[] = {
      // 2^32 + 1 is refused whole, not read as 1.
      {kCeeHead + "'seqNum': 4294967297})", "seqNum: 4294967297 is out of range"},
      {kCeeHead + "'seq': 1})", "CeeControlTlvInfo has no such attribute: seq"},
      {kCeeHead, "premature end of value type CeeControlTlvInfo"},
  };
  for (auto const& b : bad) {
    SCOPED_TRACE(b.text);
    EXPECT_EQ(errorOf([&] { parse<CeeControlTlvInfo>(b.text); }), b.error);
  }
  EXPECT_EQ(CeeControlTlvInfo::GenericIf_::genericIfListConstructor(list({}))->strRep().str(),
            kCeeHead + "'seqNum': 0, 'ackNum': 0})");
  EXPECT_EQ(
      errorOf([] { CeeControlTlvInfo::GenericIf_::genericIfListConstructor(list({builtin(1u)})); }),
      "too many arguments for CeeControlTlvInfo");
  Ptr<GenericIf> w = CeeControlTlvInfo::_fwkType()->genericIf(&v, false);
  // Id 3 is ackNum, the field after seqNum, whose id 2 is checked below. v holds 7 there, so 9 is
  // a real change.
  EXPECT_EQ(w->attributeOp(Op(3, Op::opSet), nullptr, builtin(9u)), nullptr);
  EXPECT_EQ(w->attributeOp(Op(3, Op::opGet), nullptr, nullptr)->strRep().str(), "9");
  EXPECT_EQ(w->attributeId(Qoz::String8("seqNum")), 2);
}

}  // namespace
