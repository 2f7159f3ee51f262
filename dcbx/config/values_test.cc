// The DCBX configuration's enumerations and its application-priority entry and key:
// numbers and names, order and hash, wire bytes, text and its refusals, read-only
// reflection and the list constructors, with the exact texts of every refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "Dcbx.h"
#include "tests/error_of.h"
#include "tests/refused_op.h"
#include "tests/value_forms.h"

namespace {

using dcbstate::testing::builtin;
using dcbstate::testing::bytesOf;
using dcbstate::testing::list;
using dcbstate::testing::parse;
using dcbstate::testing::readBack;
using dcbstate::testing::wire;
using Dcbx::ApplicationPriorityEntry;
using Dcbx::ApplicationPrioritySel;
using Key = Dcbx::ApplicationPriorityEntry::Key;
using Entry = Dcbx::ApplicationPriorityEntry;
using Op = Qoz::GenericIf::AttributeOp;
using Qoz::GenericIf;
using Qoz::Ptr;

// The constructor, the setter, the text reader and the list constructor must all give this exact
// text for a priority of 8. The wire reader and valIs do not apply the bound, so the tests below
// also meet entries that hold 9.
constexpr char const* kPriorityRange = "ApplicationPriorityEntry::priority > 7 not allowed";

using dcbstate::testing::errorOf;
using dcbstate::testing::expectRefused;
using dcbstate::testing::RefusedOp;

// A plain cast does no checking, whereas ApplicationPrioritySelInstance throws from 8 upwards.
// This is how the tests get hold of selectors such as 8, 9 and -1.
ApplicationPrioritySel unnamed(int n) { return static_cast<ApplicationPrioritySel>(n); }

// A key with any selector number, as memory could hold one though no road builds it.
Key rawKey(int32_t sel, uint16_t protocolId) {
  // The copy below relies on both properties: bytes may be copied over an object only if its type
  // is trivially copyable, and the first field is sure to sit at offset 0 only in a
  // standard-layout type. A change to Key that loses either one stops the build here.
  static_assert(std::is_standard_layout_v<Key> && std::is_trivially_copyable_v<Key>);
  // The constructor refuses an unnamed selector, so the key is built with a named one and just its
  // selector bytes are replaced afterwards; the protocol number stays as constructed.
  Key k(Dcbx::reserved0, protocolId);
  std::memcpy(static_cast<void*>(&k), &sel, sizeof sel);  // the selector is the first field
  return k;
}

// The expected text is spelled out by hand instead of being taken from valueToStrep, so printer
// and parser are both held to an independent form. protocolId is a plain unsigned so that numbers
// too large for a key, such as 65536, can be written as well.
std::string keyText(char const* sel, unsigned protocolId) {
  return std::string("Value('Dcbx::ApplicationPriorityEntry::Key', ** {'sel': '") + sel +
         "', 'protocolId': " + std::to_string(protocolId) + "})";
}

// ---- enumerations

TEST(DcbxEnums, NumbersNamesAndTexts) {
  // The width matters to rawKey, which copies an int32_t over the selector, and to the four
  // selector bytes on the wire. The signedness is what makes unnamed(-1) print as -1 further down.
  static_assert(sizeof(ApplicationPrioritySel) == 4 &&
                std::is_signed_v<std::underlying_type_t<ApplicationPrioritySel>>);
  static_assert(sizeof(Dcbx::DcbxMode) == 4);
  // 7 is the highest selector number accepted; 8 heads the refused rows below.
  EXPECT_EQ(Dcbx::ApplicationPrioritySelInstance(7u), Dcbx::reserved7);
  EXPECT_EQ(Dcbx::ApplicationPrioritySelInstance(3u), Dcbx::udp);
  EXPECT_EQ(Dcbx::DcbxModeInstance(Qoz::String8("modeCee")), Dcbx::modeCee);
  EXPECT_EQ(Dcbx::DcbxModeInstance(2u), Dcbx::modeCee);
  // Each row is a call that has to throw, with the whole text of its error. An unknown number or
  // name is answered with the bare type name, and names must match exactly: a capital letter or a
  // trailing space is enough to be refused.
  struct Refused {
    std::function<void()> f;
    char const* error;
  } const refused[] = {
      {[] { Dcbx::ApplicationPrioritySelInstance(8u); }, "ApplicationPrioritySel"},
      {[] { Dcbx::ApplicationPrioritySelInstance(0xffffffffu); }, "ApplicationPrioritySel"},
      {[] { Dcbx::DcbxModeInstance(3u); }, "DcbxMode"},
      {[] { Dcbx::DcbxModeInstance(Qoz::String8("ModeCee")); }, "DcbxMode"},
      {[] { Dcbx::DcbxModeInstance(Qoz::String8("modeCee ")); }, "DcbxMode"},
      // The fallback text prints but is no name.
      {[] { Dcbx::ApplicationPrioritySelInstance(Qoz::String8("ApplicationPrioritySel(9)")); },
       "ApplicationPrioritySel"},
      {[] { parse<Dcbx::DcbxMode>("'modeOff'"); }, "DcbxMode"},
      {[] { parse<ApplicationPrioritySel>("'udp' x"); }, "junk at column 6 deserializing 'udp' x"},
  };
  for (auto const& r : refused) EXPECT_EQ(errorOf(r.f), r.error);
  // A number without a name still prints, as the type name with the number in parentheses. That
  // form goes one way only, since reading it back is refused above.
  EXPECT_EQ(Dcbx::stringValue(unnamed(9)).str(), "ApplicationPrioritySel(9)");
  EXPECT_EQ(Dcbx::valueToStrep(unnamed(9)).str(), "'ApplicationPrioritySel(9)'");
  // The number is printed as signed: -1 stays -1 and does not become 4294967295.
  EXPECT_EQ(Dcbx::stringValue(unnamed(-1)).str(), "ApplicationPrioritySel(-1)");
  EXPECT_EQ(Dcbx::stringValue(static_cast<Dcbx::DcbxMode>(-1)).str(), "DcbxMode(-1)");
  EXPECT_EQ(Dcbx::valueToStrep(Dcbx::modeIeee).str(), "'modeIeee'");
  // The stream operator writes the bare name, while valueToStrep puts quotes around it.
  std::ostringstream stream;
  stream << Dcbx::tcpSctp;
  EXPECT_EQ(stream.str(), "tcpSctp");
  EXPECT_EQ(parse<ApplicationPrioritySel>(Dcbx::valueToStrep(Dcbx::udp).str()), Dcbx::udp);
  // Every number from 0 to 7 has a name that the parser takes back, so a name changed on just one
  // side fails here.
  for (int n = 0; n < 8; ++n) {
    auto e = static_cast<ApplicationPrioritySel>(n);
    EXPECT_EQ(parse<ApplicationPrioritySel>(Dcbx::valueToStrep(e).str()), e);
  }
}

TEST(DcbxEnums, WrappersAndDescriptors) {
  auto sel = Dcbx::_fwkType_ApplicationPrioritySel();
  auto mode = Dcbx::_fwkType_DcbxMode();
  EXPECT_EQ(sel->name().str(), "ApplicationPrioritySel");
  EXPECT_EQ(mode->name().str(), "DcbxMode");
  // A null value pointer yields a wrapper of the type's default value. The cast picks the overload
  // that takes a value pointer, since genericIf also accepts text or a wrapped list.
  EXPECT_EQ(sel->genericIf(static_cast<void const*>(nullptr), false)->strRep().str(),
            "'reserved0'");
  EXPECT_EQ(mode->genericIf(static_cast<void const*>(nullptr), false)->strRep().str(),
            "'modeDisabled'");
  EXPECT_EQ(sel->genericIf(Qoz::String8("'udp'"), true)->strRep().str(), "'udp'");
  // The creator of its own name, switched on, with the const flag it is given.
  Ptr<Dcbx::DcbxMode_GenericIf_> c = Dcbx::DcbxMode_GenericIf_Is(Dcbx::modeIeee, true);
  EXPECT_TRUE(c->isConst());
  EXPECT_TRUE(c->notificationActive());
  EXPECT_EQ(c->type(), mode);
  // Any operation on `value` answers a non-const copy and writes nothing.
  Ptr<GenericIf> v = c->attributeOp({1, Op::opSet}, nullptr, nullptr);
  // Setting through this const wrapper does not throw, unlike the const entry wrapper in the
  // reflection test, because the operation works on a copy. The wrapper's own value is checked two
  // lines down.
  EXPECT_FALSE(v->isConst());
  EXPECT_EQ(v->strRep().str(), "'modeIeee'");
  EXPECT_EQ(c->val(), Dcbx::modeIeee);
  // Id 1 is the single attribute reached here; id 2 is refused with the type name in the error.
  EXPECT_EQ(c->attributeId("value"), 1);
  EXPECT_EQ(errorOf([&] {
              c->attributeOp({2, Op::opGet}, nullptr, nullptr);
            }),
            "unknown attribute: DcbxMode");
  auto s = Dcbx::ApplicationPrioritySel_GenericIf_Is(Dcbx::ether, false);
  EXPECT_EQ(s->strRep().str(), "'ether'");
  // The descriptor passed in belongs to the other enumeration. The error names the type that was
  // expected, not the one received.
  EXPECT_EQ(errorOf([&] { s->voidPtrIs(Ptr<Qoz::QozType const>(mode)); }),
            "bad or missing ApplicationPrioritySel");
  EXPECT_EQ(s->clone()->strRep().str(), "'ether'");
}

// ---- the key

TEST(ApplicationPriorityKey, OrderIsSelectorSignedThenProtocolUnsigned) {
  // Each row states only a < b. In the first, selector 1 against 2 decides although the protocols
  // are 65535 and 0. The second would flip if protocols compared as signed 16-bit numbers, since
  // 65535 would then read as -1.
  struct Pair {
    Key a, b;
    bool less;  // a < b
  } const pairs[] = {
      {{Dcbx::ether, 65535}, {Dcbx::tcpSctp, 0}, true},
      {{Dcbx::udp, 1}, {Dcbx::udp, 65535}, true},
      {{Dcbx::udp, 65535}, {Dcbx::udp, 1}, false},
      {{Dcbx::udp, 53}, {Dcbx::udp, 53}, false},
      {{Dcbx::reserved7, 0}, {Dcbx::reserved0, 9}, false},
  };
  for (auto const& p : pairs) {
    SCOPED_TRACE(Dcbx::valueToStrep(p.a).str() + " vs " + Dcbx::valueToStrep(p.b).str());
    // This is the one check against the table. The five after it tie the other operators to < and
    // to each other, so an operator that disagrees with the order shows up on some row.
    EXPECT_EQ(p.a < p.b, p.less);
    EXPECT_EQ(p.a <= p.b, !(p.b < p.a));
    EXPECT_EQ(p.a > p.b, !(p.a <= p.b));
    EXPECT_EQ(p.a >= p.b, !(p.a < p.b));
    // Equality has to mean that neither key is less than the other; the row with two keys of udp
    // and 53 exercises the equal case.
    EXPECT_EQ(p.a == p.b, !(p.a < p.b) && !(p.b < p.a));
    EXPECT_EQ(p.a != p.b, !(p.a == p.b));
  }
}

TEST(ApplicationPriorityKey, HashIsSelectorHighProtocolLow) {
  // The selector is 3, so the hash is 3 * 65536 + 53 = 196608 + 53 = 196661.
  EXPECT_EQ(Key(Dcbx::udp, 53).hash(), 196661u);
  // The largest protocol number fills the low 16 bits without carrying into the selector: 7 above,
  // 0xffff below.
  EXPECT_EQ(Key(Dcbx::reserved7, 65535).hash(), 0x7ffffu);
  EXPECT_EQ(Key().hash(), 0u);
  // Unsigned arithmetic throughout: a default-built key holds a named selector, and the
  // computation itself is defined for every bit pattern.
  static_assert(dcbstate::internal::highLow16(static_cast<ApplicationPrioritySel>(-1),
                                              static_cast<unsigned short>(1)) == 0xffff0001u);
}

// A key whose selector has no name could be sent but not received, so no road builds one.
TEST(ApplicationPriorityKey, AnUnnamedSelectorIsRefusedWhereAKeyIsBuilt) {
  // The wrapper starts with a valid key, which the last line of the test expects to find unchanged
  // after the refused valIs.
  auto w = Key::GenericIf_::GenericIf_Is(Key(Dcbx::udp, 1), false);
  Ptr<GenericIf> nine = Dcbx::ApplicationPrioritySel_GenericIf_Is(Dcbx::udp, false);
  // The enumeration's own wrapper takes an unnamed number without complaint, so the refusal in the
  // list constructor row has to come from the key. The variable is a Ptr<GenericIf> to fit into
  // the list, hence the cast back to reach valIs.
  static_cast<Dcbx::ApplicationPrioritySel_GenericIf_&>(*nine).valIs(unnamed(9));
  Key k(Dcbx::ether, 2);
  // Every row tries to get an unnamed selector into a key by a different road, and the label tells
  // which road failed. A new way of building or changing a key belongs in this table.
  struct Case {
    char const* what;
    std::function<void()> f;
  } const cases[] = {
      {"field constructor", [] { Key(unnamed(8), 1); }},
      {"negative selector", [] { Key(unnamed(-1), 1); }},
      {"setter", [&] { k.selIs(unnamed(8)); }},
      {"wrapper valIs", [&] { w->valIs(rawKey(8, 1)); }},
      {"list constructor",
       [&] {
         Key::GenericIf_::genericIfListConstructor(list({nine, builtin<unsigned short>(1)}));
       }},
      {"wire",
       [] {
         readBack<Key>({0, 0, 0, 8, 0, 1});
       }},
      {"text",
       [] {
         // This is the fallback text that the printer would give for number 8; printing it is
         // allowed, reading it is not.
         parse<Key>(
             "Value('Dcbx::ApplicationPriorityEntry::Key', ** {'sel': "
             "'ApplicationPrioritySel(8)'})");
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string const e = errorOf(c.f);
    // Only the type name is searched for, because the roads word their errors differently: the
    // text reader, for one, puts the attribute name and a colon in front.
    EXPECT_NE(e.find("ApplicationPrioritySel"), std::string::npos) << e;
  }
  // A refusal must come before anything is stored, so both targets still hold what they held
  // before the loop.
  EXPECT_EQ(k, Key(Dcbx::ether, 2));
  EXPECT_EQ(w->val(), Key(Dcbx::udp, 1));
}

TEST(ApplicationPriorityKey, WireIsSixBytes) {
  auto out = wire();
  out << Key(Dcbx::udp, 3260);
  // Four bytes of selector are followed by two of protocol, high byte first: 3 gives 0, 0, 0, 3
  // and 3260 is 0x0cbc.
  EXPECT_EQ(bytesOf(out), (std::vector<uint8_t>{0, 0, 0, 3, 0x0c, 0xbc}));
  EXPECT_EQ(readBack<Key>(bytesOf(out)), Key(Dcbx::udp, 3260));
  EXPECT_EQ(errorOf([] { readBack<Key>({0, 0, 0, 8, 0, 1}); }), "ApplicationPrioritySel");
  // Four bytes of 0xff are -1 in the signed selector, so the check has to reject numbers below
  // zero as well as those above 7.
  EXPECT_EQ(errorOf([] {
              readBack<Key>({0xff, 0xff, 0xff, 0xff, 0, 1});
            }),
            "ApplicationPrioritySel");
  // One byte short of a key: running out of input is a RangeException, distinct from the refusal
  // of a selector.
  EXPECT_THROW(readBack<Key>({0, 0, 0, 3, 0}), Qoz::RangeException);
  // A selector without a name is refused once the whole key is read: the input never
  // stops inside it.
  std::vector<uint8_t> const unnamed = {0, 0, 0, 8, 0, 1};
  // The input is built here instead of through readBack so that its position can still be examined
  // after the constructor has thrown.
  Qoz::NboAttrLog::In in(unnamed.data(), unnamed.size());
  EXPECT_EQ(errorOf([&] { Key(&in, Qoz::streamBogon); }), "ApplicationPrioritySel");
  // Nothing is left over, so the protocol bytes were consumed too before the selector was refused.
  EXPECT_EQ(in.remaining(), 0u);
}

TEST(ApplicationPriorityKey, TextAndItsRefusals) {
  EXPECT_EQ(Dcbx::valueToStrep(Key(Dcbx::udp, 3260)).str(), keyText("udp", 3260));
  // For a key the stream operator gives the same text as valueToStrep, quotes included, unlike the
  // bare name printed for an enumerator.
  std::ostringstream stream;
  stream << Key(Dcbx::ether, 1);
  EXPECT_EQ(stream.str(), keyText("ether", 1));
  // Attributes may come in either order, a missing one keeps its default (reserved0 or 0), and of
  // a repeated one the last wins, so 'ether' followed by 'udp' reads as udp.
  struct Good {
    std::string text;
    Key key;
  } const good[] = {
      {keyText("udp", 3260), {Dcbx::udp, 3260}},
      {keyText("reserved7", 65535), {Dcbx::reserved7, 65535}},
      {"Value('Dcbx::ApplicationPriorityEntry::Key', ** {'protocolId': 9})", {Dcbx::reserved0, 9}},
      {"Value('Dcbx::ApplicationPriorityEntry::Key', ** {'protocolId': 9, 'sel': 'ether'})",
       {Dcbx::ether, 9}},
      {"Value('Dcbx::ApplicationPriorityEntry::Key', ** {'sel': 'ether', 'sel': 'udp'})",
       {Dcbx::udp, 0}},
      {"Value('Dcbx::ApplicationPriorityEntry::Key', ** {})", {}},
  };
  for (auto const& g : good) {
    SCOPED_TRACE(g.text);
    EXPECT_EQ(parse<Key>(g.text), g.key);
  }
  // The text stops just after the opening brace, so each row below can supply a faulty attribute
  // or leave the value unfinished.
  std::string const head = "Value('Dcbx::ApplicationPriorityEntry::Key', ** {";
  // A bad value is reported behind its attribute's name, an unknown attribute behind the type's.
  // The hash can be read by reflection but is computed, so the text form does not accept it.
  struct Bad {
    std::string text;
    char const* error;
  } const bad[] = {
      // The whole number is checked before it is narrowed: 65536 is no protocol number
      // (its low 16 bits would read as 0).
      {head + "'protocolId': 65536})", "protocolId: 65536 is out of range"},
      {head + "'protocolId': -1})", "protocolId: number out of range: -1"},
      {head + "'proto': 5})", "Key has no such attribute: proto"},
      {head + "'sel': 'udp'", "premature end of value type Key"},
      {head + "'sel': 'UDP'})", "sel: ApplicationPrioritySel"},
      {head + "'hash': 5})", "Key has no such attribute: hash"},
  };
  for (auto const& b : bad) {
    SCOPED_TRACE(b.text);
    EXPECT_EQ(errorOf([&] { parse<Key>(b.text); }), b.error);
  }
}

// ---- the entry

TEST(ApplicationPriorityEntry, FieldsDerivedFieldsAndEquality) {
  // The selector and protocol read from the entry are those of its key.
  Entry e(Key(Dcbx::udp, 3260), 4);
  EXPECT_EQ(e.key(), Key(Dcbx::udp, 3260));
  EXPECT_EQ(e.sel(), Dcbx::udp);
  EXPECT_EQ(e.protocolId(), 3260);
  EXPECT_EQ(e.priority(), 4u);
  // Equality covers the priority as well as the key: the same key with 3 and with 4 makes two
  // different entries.
  EXPECT_NE(Entry(Key(Dcbx::udp, 1), 3), Entry(Key(Dcbx::udp, 1), 4));
  EXPECT_EQ(Entry(Key(Dcbx::udp, 1), 3), Entry(Key(Dcbx::udp, 1), 3));
  EXPECT_NE(Entry(Key(Dcbx::udp, 1), 3), Entry(Key(Dcbx::udp, 2), 3));
  EXPECT_EQ(Entry(), Entry(Key(Dcbx::reserved0, 0), 0));
  // 8 is the first priority refused; 7, used just below, is the highest one accepted.
  EXPECT_EQ(errorOf([] { Entry(Key(), 8); }), kPriorityRange);
  Entry kept(Key(), 7);
  EXPECT_EQ(errorOf([&] { kept.priorityIs(8); }), kPriorityRange);
  // The setter checks before it stores, so the old priority survives the refusal.
  EXPECT_EQ(kept.priority(), 7u);
}

TEST(ApplicationPriorityEntry, WireIsTenBytesAndKeepsAnyPriority) {
  auto out = wire();
  out << Entry(Key(Dcbx::tcpSctp, 80), 5);
  // The six bytes of the key come first, 2 for tcpSctp and then 80, followed by the priority as
  // four bytes, high byte first.
  std::vector<uint8_t> const bytes = {0, 0, 0, 2, 0, 80, 0, 0, 0, 5};
  EXPECT_EQ(bytesOf(out), bytes);
  EXPECT_EQ(readBack<Entry>(bytes), Entry(Key(Dcbx::tcpSctp, 80), 5));
  // A priority above 7 from the wire is kept as sent, and prints as it is.
  Entry nine = readBack<Entry>({0, 0, 0, 3, 0, 1, 0, 0, 0, 9});
  // The constructor would refuse 9, so code that reads a priority must not assume that it is at
  // most 7.
  EXPECT_EQ(nine.priority(), 9u);
  EXPECT_NE(Dcbx::valueToStrep(nine).str().find("'priority': 9})"), std::string::npos);
  // The leniency covers the priority alone; an unnamed selector inside an entry is refused as it
  // is in a lone key.
  EXPECT_EQ(errorOf([] {
              readBack<Entry>({0, 0, 0, 8, 0, 1, 0, 0, 0, 1});
            }),
            "ApplicationPrioritySel");
  // The last of the ten bytes is missing, so the input ends inside the priority.
  EXPECT_THROW(readBack<Entry>({0, 0, 0, 3, 0, 1, 0, 0, 0}), Qoz::RangeException);
}

TEST(ApplicationPriorityEntry, TextAndItsRefusals) {
  std::string const text =
      "Value('Dcbx::ApplicationPriorityEntry', ** {'key': " + keyText("udp", 3260) +
      ", 'priority': 4})";
  Entry const e(Key(Dcbx::udp, 3260), 4);
  EXPECT_EQ(Dcbx::valueToStrep(e).str(), text);
  std::string const head = "Value('Dcbx::ApplicationPriorityEntry', ** {";
  // The rules for order, repeats and missing attributes are those of the key, and the key's text
  // nests inside the entry's.
  struct Good {
    std::string text;
    Entry entry;
  } const good[] = {
      {text, e},
      {head + "'priority': 4, 'key': " + keyText("udp", 3260) + "})", e},
      {head + "'priority': 2, 'priority': 4, 'key': " + keyText("udp", 3260) + "})", e},
      {head + "})", Entry()},
      {head + "'key': " + keyText("ether", 1) + "})", Entry(Key(Dcbx::ether, 1), 0)},
      {head + "'priority': 6})", Entry(Key(), 6)},
      // Only the last of a repeated priority is bounded.
      {head + "'priority': 9, 'priority': 1})", Entry(Key(), 1)},
  };
  for (auto const& g : good) {
    SCOPED_TRACE(g.text);
    EXPECT_EQ(parse<Entry>(g.text), g.entry);
  }
  // Each nesting level adds its attribute name in front, hence "key: protocolId:". The range error
  // for 8 carries no such prefix. The junk column counts from 1 and points just past the value:
  // for a text of n characters it is n + 1.
  struct Bad {
    std::string text;
    std::string error;
  } const bad[] = {
      {head + "'priority': 8})", kPriorityRange},
      // Not narrowed first: the low 32 bits of 2^32 + 3 would read as 3.
      {head + "'priority': 4294967299})", "priority: 4294967299 is out of range"},
      {head + "'key': " + keyText("udp", 65536) + "})", "key: protocolId: 65536 is out of range"},
      {head + "'sel': 'udp'})", "ApplicationPriorityEntry has no such attribute: sel"},
      {head + "'priority': 1", "premature end of value type ApplicationPriorityEntry"},
      {text + " x",
       "junk at column " + std::to_string(text.size() + 1) + " deserializing " + text + " x"},
  };
  for (auto const& b : bad) {
    SCOPED_TRACE(b.text);
    EXPECT_EQ(errorOf([&] { parse<Entry>(b.text); }), b.error);
  }
}

// ---- reflection: read only, with the derived and computed attributes

TEST(ApplicationPriorityReflection, EveryAttributeReadsAndNoneWrites) {
  // Both wrappers hold the same entry and differ only in the const flag. On an entry, id 2 is the
  // key, 3 the selector, 4 the protocol and 5 the priority, while 0 serves for equality.
  auto w = Entry::GenericIf_::GenericIf_Is(Entry(Key(Dcbx::udp, 53), 4), false);
  auto c = Entry::GenericIf_::GenericIf_Is(Entry(Key(Dcbx::udp, 53), 4), true);
  EXPECT_EQ(w->attributeOp({3, Op::opGet}, nullptr, nullptr)->strRep().str(), "'udp'");
  // The selector comes back as the enumeration's own type, not as a plain number.
  EXPECT_EQ(w->attributeOp({3, Op::opGet}, nullptr, nullptr)->type(),
            Dcbx::_fwkType_ApplicationPrioritySel());
  EXPECT_EQ(w->attributeOp({4, Op::opGet}, nullptr, nullptr)->strRep().str(), "53");
  EXPECT_EQ(w->attributeOp({5, Op::opGet}, nullptr, nullptr)->strRep().str(), "4");
  EXPECT_EQ(w->attributeOp({2, Op::opGet}, nullptr, nullptr)->strRep().str(), keyText("udp", 53));
  // Reading through a const wrapper gives a const result, even for an attribute derived from the
  // key.
  EXPECT_TRUE(c->attributeOp({3, Op::opGet}, nullptr, nullptr)->isConst());
  auto k = Key::GenericIf_::GenericIf_Is(Key(Dcbx::udp, 53), false);
  // Ids are counted per type: 4 on a key is the hash, not the protocol. The hash takes an argument
  // list, which must be present even though it is empty.
  EXPECT_EQ(k->attributeOp({4, Op::opGet}, list({}), nullptr)->strRep().str(), "196661");
  Ptr<GenericIf> other = Entry::GenericIf_::GenericIf_Is(Entry(Key(Dcbx::udp, 53), 4), false);
  EXPECT_EQ(w->attributeOp({0, Op::opEquals}, other, nullptr)->strRep().str(), "True");
  // A row holds the wrapper, the operation, its index, its value and the error. 128 is set, 129
  // delete and 1 count. On a const wrapper the const check comes before the attribute lookup, so
  // even the unknown id 99 gets the const error. Plain attributes refuse any index, even an empty
  // list.
  RefusedOp const cases[] = {
      {w.ptr(),
       {5, Op::opSet},
       nullptr,
       builtin<unsigned int>(1),
       "operation 128 not supported by priority"},
      {w.ptr(), {2, Op::opSet}, nullptr, k, "operation 128 not supported by key"},
      {w.ptr(), {3, Op::opSet}, nullptr, nullptr, "operation 128 not supported by sel"},
      {w.ptr(), {4, Op::opDel}, nullptr, nullptr, "operation 129 not supported by protocolId"},
      {w.ptr(), {5, Op::opCount}, nullptr, nullptr, "operation 1 not supported by priority"},
      {c.ptr(),
       {5, Op::opSet},
       nullptr,
       builtin<unsigned int>(1),
       "attempting to modify a const instance"},
      {c.ptr(), {99, Op::opSet}, nullptr, nullptr, "attempting to modify a const instance"},
      {w.ptr(), {3, Op::opGet}, list({}), nullptr, "sel takes no index"},
      {w.ptr(), {0, Op::opEquals}, nullptr, nullptr, "bad or missing qozOpArg"},
      {w.ptr(), {0, Op::opEquals}, k, nullptr, "bad or missing Key"},
      {k.ptr(),
       {2, Op::opSet},
       nullptr,
       builtin<unsigned short>(1),
       "operation 128 not supported by sel"},
      {k.ptr(), {4, Op::opGet}, nullptr, nullptr, "bad or missing Qoz::GenericIf::List_"},
      {k.ptr(),
       {4, Op::opGet},
       list({builtin<unsigned int>(1)}),
       nullptr,
       "too many arguments for hash"},
      {k.ptr(), {4, Op::opSet}, list({}), nullptr, "operation 128 not supported by hash"},
      {k.ptr(), {3, Op::opGet}, list({}), nullptr, "protocolId takes no index"},
  };
  expectRefused(cases);
  // None of the refused operations may have changed the entry behind the wrapper.
  EXPECT_EQ(w->val(), Entry(Key(Dcbx::udp, 53), 4));
  EXPECT_EQ(errorOf([&] { w->voidPtrIs(Ptr<Qoz::QozType const>(Key::_fwkType())); }),
            "bad or missing ApplicationPriorityEntry");
  // valIs takes any priority, as the wire does.
  w->valIs(readBack<Entry>({0, 0, 0, 3, 0, 1, 0, 0, 0, 9}));
  // A wrapper can therefore hold an entry that the checking constructor would have refused.
  EXPECT_EQ(w->val().priority(), 9u);
}

TEST(ApplicationPriorityReflection, ListConstructorsAndDescriptors) {
  // Both are declared as the base pointer so that they fit into one list. The key's wrapper is
  // const on purpose: a const argument is accepted, and the result still comes out non-const.
  Ptr<GenericIf> sel = Dcbx::ApplicationPrioritySel_GenericIf_Is(Dcbx::udp, false);
  Ptr<GenericIf> key = Key::GenericIf_::GenericIf_Is(Key(Dcbx::udp, 7), true);
  // An empty list makes the default value, and a full list gives every field in order.
  struct Good {
    std::function<Ptr<GenericIf>()> make;
    std::string text;
  } const good[] = {
      {[] { return Key::GenericIf_::genericIfListConstructor(list({})); }, keyText("reserved0", 0)},
      {[&] {
         return Key::GenericIf_::genericIfListConstructor(list({sel, builtin<unsigned short>(7)}));
       },
       keyText("udp", 7)},
      {[&] {
         return Entry::GenericIf_::genericIfListConstructor(list({key, builtin<unsigned int>(7)}));
       },
       "Value('Dcbx::ApplicationPriorityEntry', ** {'key': " + keyText("udp", 7) +
           ", 'priority': 7})"},
  };
  for (auto const& g : good) {
    Ptr<GenericIf> w = g.make();
    EXPECT_EQ(w->strRep().str(), g.text);
    EXPECT_FALSE(w->isConst());
  }
  // Apart from the empty list, a list must match the fields exactly. A short one is refused with
  // the name of the first absent field, a long one with the name of the type. A priority of 8
  // meets the same bound as in the constructor.
  struct Bad {
    std::function<void()> f;
    char const* error;
  } const bad[] = {
      {[&] { Key::GenericIf_::genericIfListConstructor(list({sel})); },
       "bad or missing protocolId"},
      {[&] {
         Key::GenericIf_::genericIfListConstructor(
             list({sel, builtin<unsigned short>(1), builtin<unsigned short>(1)}));
       },
       "too many arguments for Key"},
      {[&] { Key::GenericIf_::genericIfListConstructor(sel); },
       "bad or missing Qoz::GenericIf::List_"},
      {[&] { Entry::GenericIf_::genericIfListConstructor(list({key})); },
       "bad or missing priority"},
      {[&] {
         Entry::GenericIf_::genericIfListConstructor(list({key, builtin<unsigned int>(8)}));
       },
       kPriorityRange},
      {[&] {
         Entry::GenericIf_::genericIfListConstructor(
             list({key, builtin<unsigned int>(1), builtin<unsigned int>(1)}));
       },
       "too many arguments for ApplicationPriorityEntry"},
  };
  for (auto const& b : bad) EXPECT_EQ(errorOf(b.f), b.error);
  Qoz::QozType const* kt = Key::_fwkType();
  // The descriptor carries the short name, while the text form of the value spells out the
  // enclosing types.
  EXPECT_EQ(kt->name().str(), "Key");
  EXPECT_EQ(Entry::_fwkType()->name().str(), "ApplicationPriorityEntry");
  // An object answers the very descriptor that the static function returns, so descriptors can be
  // compared by pointer.
  EXPECT_EQ(Key().fwkType(), kt);
  EXPECT_EQ(kt->genericIf(static_cast<void const*>(nullptr), true)->strRep().str(),
            keyText("reserved0", 0));
  EXPECT_EQ(kt->genericIf(Qoz::String8(keyText("udp", 3)), true)->strRep().str(),
            keyText("udp", 3));
  EXPECT_TRUE(kt->genericIf(Qoz::String8(keyText("udp", 3)), true)->isConst());
  // The cast selects the overload that takes a list. The temporary list lives until the end of the
  // full expression, so the raw pointer stays valid throughout the call.
  EXPECT_EQ(Entry::_fwkType()
                ->genericIf(static_cast<GenericIf const*>(list({}).ptr()), true)
                ->strRep()
                .str(),
            Dcbx::valueToStrep(Entry()).str());
}

}  // namespace
