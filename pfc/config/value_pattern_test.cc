// The text form, parser, wire form and reflection of the configuration value types and of
// the watchdog action, with the exact texts of every refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Pfc.h"
#include "tests/error_of.h"
#include "tests/refused_op.h"

namespace {

using Op = Qoz::GenericIf::AttributeOp;
using dcbstate::testing::errorOf;
using dcbstate::testing::expectRefused;
using dcbstate::testing::RefusedOp;
using Pfc::PortTimerConfig;
using Pfc::WatchdogRecoveryConfig;

// The null T* carries no object; it tells strepToValue by its type which value to read, so one
// helper serves the two configuration types and the enumeration.
template <class T>
T parse(char const* text) {
  return Qoz::strepToValue(Qoz::String8(text), static_cast<T*>(nullptr));
}

TEST(ValueText, PrintsEveryStoredFieldInDeclarationOrder) {
  EXPECT_EQ(
      Pfc::valueToStrep(WatchdogRecoveryConfig(30.0, true)).str(),
      "Value('Pfc::WatchdogRecoveryConfig', ** {'recoveryTime': 30.0, 'forcedRecovery': True})");
  // The nested recovery value appears in its own complete Value(...) form inside the outer braces.
  // portWatchdogMaxAutoPollInterval is absent because it is a constant and not a stored field, and
  // the parser refuses that name too.
  EXPECT_EQ(
      Pfc::valueToStrep(PortTimerConfig(true, 2.5, {0.5, false}, 0.02, 0.0)).str(),
      "Value('Pfc::PortTimerConfig', ** {'usePerPortTimerValues': True, "
      "'portWatchdogTimeout': 2.5, 'portWatchdogRecoveryCfg': "
      "Value('Pfc::WatchdogRecoveryConfig', ** {'recoveryTime': 0.5, 'forcedRecovery': "
      "False}), 'portWatchdogPollingInterval': 0.02, 'portWatchdogOperPollingInterval': 0.0})");
  std::ostringstream stream;
  stream << WatchdogRecoveryConfig(1.0, false);
  EXPECT_EQ(stream.str(), Pfc::valueToStrep(WatchdogRecoveryConfig(1.0, false)).str());
}

TEST(ValueText, EnumerationsPrintQuotedAndStreamBare) {
  EXPECT_EQ(Pfc::valueToStrep(Pfc::errdisable).str(), "'errdisable'");
  // 9 has no enumerator, so the number stands in the text instead of a name, still inside the
  // quotes.
  EXPECT_EQ(Pfc::valueToStrep(static_cast<Pfc::WatchdogAction>(9)).str(), "'WatchdogAction(9)'");
  std::ostringstream stream;
  stream << Pfc::notifyOnly;
  EXPECT_EQ(stream.str(), "notifyOnly");
  // The blank before the opening quote is skipped. A blank inside the name is different:
  // WatchdogActionInstance refuses " drop".
  EXPECT_EQ(parse<Pfc::WatchdogAction>(" 'drop'"), Pfc::drop);
}

// A field that the text leaves out keeps its default, and a repeated field takes the last value:
// recoveryTime 1.0 followed by 3.0 reads as 3.0. Blanks between tokens do not matter, and a whole
// number such as 4 is accepted for a double.
TEST(ValueParse, AcceptsAnyOrderLaterDuplicatesAndMissingFields) {
  struct Case {
    char const* text;
    WatchdogRecoveryConfig expected;
  } const cases[] = {
      {"Value('Pfc::WatchdogRecoveryConfig', ** {})", {}},
      {"Value('Pfc::WatchdogRecoveryConfig', ** {'forcedRecovery': True, 'recoveryTime': 2.0})",
       {2.0, true}},
      {"Value('Pfc::WatchdogRecoveryConfig', ** {'recoveryTime': 1.0, 'recoveryTime': 3.0})",
       {3.0, false}},
      {" Value ( 'Pfc::WatchdogRecoveryConfig' , ** { 'forcedRecovery' : True } ) ", {0.0, true}},
      {"Value('Pfc::WatchdogRecoveryConfig',**{'recoveryTime':4})", {4.0, false}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse<WatchdogRecoveryConfig>(c.text), c.expected);
  }
  // Defaults apply at both levels: the inner text gives just forcedRecovery, so recoveryTime stays
  // 0.0, and the three outer times that are not named stay 0.0 as well.
  EXPECT_EQ(
      parse<PortTimerConfig>("Value('Pfc::PortTimerConfig', ** {'portWatchdogRecoveryCfg': "
                             "Value('Pfc::WatchdogRecoveryConfig', ** {'forcedRecovery': True}), "
                             "'usePerPortTimerValues': True})"),
      PortTimerConfig(true, 0.0, {0.0, true}, 0.0, 0.0));
}

TEST(ValueParse, RefusesWithTheTextOfWhatIsWrong) {
  struct Case {
    char const* text;
    // The whole message is compared, including positions and excerpts. In the junk case 44
    // characters come before the 't' of "tail": 43 up to the closing parenthesis and one blank.
    // The excerpt after "at" stops after 20 characters, which is why 'Pfc::PortTimerConfig' loses
    // its end while the shorter "x})" is shown whole.
    char const* error;
  } const cases[] = {
      {"Value('Pfc::WatchdogRecoveryConfig', ** {",
       "premature end of value type WatchdogRecoveryConfig"},
      {"Value('Pfc::WatchdogRecoveryConfig', ** {'bogus': 1.0})",
       "WatchdogRecoveryConfig has no such attribute: bogus"},
      {"Value('Pfc::WatchdogRecoveryConfig', ** {'recoveryTime': x})",
       "recoveryTime: expected a number at 'x})'"},
      {"Value('Pfc::WatchdogRecoveryConfig', ** {}) tail",
       "junk at column 44 deserializing Value('Pfc::WatchdogRecoveryConfig', ** {}) tail"},
      {"Value('Pfc::PortTimerConfig', ** {})",
       "expected ''Pfc::WatchdogRecoveryConfig'' at ''Pfc::PortTimerConfi'"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    // Each text is read as a WatchdogRecoveryConfig, so the well-formed PortTimerConfig text fails
    // on its type name before any field is looked at.
    EXPECT_EQ(errorOf([&] { parse<WatchdogRecoveryConfig>(c.text); }), c.error);
  }
  EXPECT_EQ(errorOf([] {
              parse<PortTimerConfig>(
                  "Value('Pfc::PortTimerConfig', ** {'portWatchdogMaxAutoPollInterval': 0.1})");
            }),
            "PortTimerConfig has no such attribute: portWatchdogMaxAutoPollInterval");
  // Names are case-sensitive, and the refusal of an enumeration gives just the type name, without
  // the offending text or its position.
  EXPECT_EQ(errorOf([] { parse<Pfc::WatchdogAction>("'Drop'"); }), "WatchdogAction");
}

TEST(ValueWire, WritesStoredFieldsInOrderAndReadsThemBack) {
  Qoz::Ptr<Qoz::NboAttrLog::Out> out(new Qoz::NboAttrLog::Out);
  out << PortTimerConfig(true, 1.0, {2.0, true}, 3.0, 4.0);
  // bool, double, double, bool, double, double: the constant is not written.
  ASSERT_EQ(out->size(), 1u + 8 + 8 + 1 + 8 + 8);
  // The fields are packed without padding. usePerPortTimerValues is byte 0, portWatchdogTimeout
  // bytes 1 to 8, recoveryTime bytes 9 to 16, forcedRecovery byte 17, and the last two doubles
  // begin at bytes 18 and 26, which makes 34 bytes.
  EXPECT_EQ(out->data()[0], 1);
  // 1.0 is 0x3ff0000000000000 as an IEEE double, so its most significant byte, 0x3f, must come
  // first. Host order on a little-endian machine would put 0 here.
  EXPECT_EQ(out->data()[1], 0x3f);  // 1.0 in network byte order
  EXPECT_EQ(out->data()[17], 1);
  Qoz::NboAttrLog::In in(out->data(), out->size());
  EXPECT_EQ(PortTimerConfig(&in, Qoz::streamBogon),
            PortTimerConfig(true, 1.0, {2.0, true}, 3.0, 4.0));
  // A truncated value is refused.
  Qoz::NboAttrLog::In shortIn(out->data(), out->size() - 1);
  // With 33 of the 34 bytes the last double is one byte short, so the reads before it succeed and
  // the constructor throws at the final field.
  EXPECT_THROW(PortTimerConfig(&shortIn, Qoz::streamBogon), Qoz::RangeException);
}

// The nested recovery value's tail padding holds the flag stored after it: each road that
// writes the nested value in place leaves the flag set.
TEST(ValueFields, WritingTheNestedValueKeepsTheFieldStoredBesideIt) {
  WatchdogRecoveryConfig const rc(2.0, true);
  // Copying the nested value as a whole object, tail padding included, would overwrite
  // usePerPortTimerValues. The flag is therefore true in the expected value, so that a stray zero
  // byte shows up.
  PortTimerConfig const expected(true, 1.0, rc, 3.0, 4.0);
  struct Road {
    char const* what;
    // The lambdas below capture nothing, which is what lets them convert to this plain function
    // pointer. Each takes the start value by copy and returns the changed one, so the roads cannot
    // affect each other.
    PortTimerConfig (*write)(PortTimerConfig v, WatchdogRecoveryConfig const& rc);
  } const roads[] = {
      {"setter",
       [](PortTimerConfig v, WatchdogRecoveryConfig const& rc) {
         v.portWatchdogRecoveryCfgIs(rc);
         return v;
       }},
      {"reflection",
       [](PortTimerConfig v, WatchdogRecoveryConfig const& rc) {
         auto w = PortTimerConfig::GenericIf_::GenericIf_Is(v, false);
         // Attribute id 4 is portWatchdogRecoveryCfg. The write goes to the value inside the
         // wrapper and not to v, so the result has to be fetched with val().
         w->attributeOp({4, Op::opSet}, nullptr,
                        WatchdogRecoveryConfig::_fwkType()->genericIf(&rc, false));
         return w->val();
       }},
      {"text, the flag first",
       [](PortTimerConfig, WatchdogRecoveryConfig const&) {
         // This road ignores both arguments and spells out the expected value itself. The flag
         // comes before the nested value in the text because the parser then writes the nested
         // value over a flag that is already set; the reverse order would hide a lost flag.
         return parse<PortTimerConfig>(
             "Value('Pfc::PortTimerConfig', ** {'usePerPortTimerValues': True, "
             "'portWatchdogTimeout': 1.0, 'portWatchdogPollingInterval': 3.0, "
             "'portWatchdogOperPollingInterval': 4.0, 'portWatchdogRecoveryCfg': "
             "Value('Pfc::WatchdogRecoveryConfig', ** {'recoveryTime': 2.0, 'forcedRecovery': "
             "True})})");
       }},
  };
  for (auto const& road : roads) {
    SCOPED_TRACE(road.what);
    PortTimerConfig const got = road.write(PortTimerConfig(true, 1.0, {}, 3.0, 4.0), rc);
    // The start value differs from the expected one just in its nested part. The flag is tested on
    // its own first, so a failure tells a lost flag from a nested value that was not written.
    EXPECT_TRUE(got.usePerPortTimerValues());
    EXPECT_EQ(got, expected);
  }
}

Qoz::Ptr<Qoz::GenericIf> dbl(double v) {
  return Qoz::Builtin<double>::_fwkType()->genericIf(&v, false);
}

TEST(ValueReflection, ReadsAndWritesFieldsByIdAndName) {
  auto w = PortTimerConfig::GenericIf_::GenericIf_Is(PortTimerConfig(), false);
  EXPECT_EQ(w->attributeOp({3, Op::opSet}, nullptr, dbl(7.5)), nullptr);
  EXPECT_EQ(w->val().portWatchdogTimeout(), 7.5);
  // The result of a get is itself a wrapper, so the number is taken out with valueAs and the type
  // descriptor of double. A successful set, by contrast, returns null.
  EXPECT_EQ(w->attributeOp({3, Op::opGet}, nullptr, nullptr)
                ->valueAs<double>(Qoz::Builtin<double>::_fwkType()),
            7.5);
  // Id 5 is the constant portWatchdogMaxAutoPollInterval. It can be read like a field although it
  // is not stored in the value; setting it is refused.
  EXPECT_EQ(w->attributeOp({5, Op::opGet}, nullptr, nullptr)->strRep().str(), "0.1");
  auto nested = w->attributeOp({4, Op::opGet}, nullptr, nullptr);
  EXPECT_EQ(nested->type(), WatchdogRecoveryConfig::_fwkType());
  // Equality through id 0.
  auto other = PortTimerConfig::GenericIf_::GenericIf_Is(w->val(), true);
  // For opEquals the other operand travels in the index position, the second argument, and the
  // value position stays null. The answer is a wrapped boolean, hence the text "True".
  EXPECT_EQ(w->attributeOp({0, Op::opEquals}, other, nullptr)->strRep().str(), "True");
}

TEST(ValueReflection, RefusalsNameWhatIsWrong) {
  auto w = PortTimerConfig::GenericIf_::GenericIf_Is(PortTimerConfig(), false);
  auto c = PortTimerConfig::GenericIf_::GenericIf_Is(PortTimerConfig(), true);
  auto index = dbl(1.0);
  // Each row gives the wrapper, the attribute id with its operation, the index, the value and the
  // exact message. The row with id 999 and operation 200 fixes the order of the checks: on a const
  // wrapper constness is refused before the unknown id or operation is noticed.
  RefusedOp const cases[] = {
      {c.ptr(), {3, Op::opSet}, nullptr, dbl(1.0), "attempting to modify a const instance"},
      {c.ptr(), {999, 200}, nullptr, nullptr, "attempting to modify a const instance"},
      {w.ptr(), {3, Op::opGet}, index, nullptr, "portWatchdogTimeout takes no index"},
      {w.ptr(), {3, Op::opSet}, nullptr, nullptr, "bad or missing portWatchdogTimeout"},
      {w.ptr(),
       {3, Op::opDel},
       nullptr,
       nullptr,
       "operation 129 not supported by portWatchdogTimeout"},
      {w.ptr(),
       {5, Op::opSet},
       nullptr,
       dbl(1.0),
       "operation 128 not supported by portWatchdogMaxAutoPollInterval"},
      {w.ptr(), {5, Op::opGet}, index, nullptr, "portWatchdogMaxAutoPollInterval takes no index"},
      {w.ptr(), {0, Op::opEquals}, nullptr, nullptr, "bad or missing qozOpArg"},
      {w.ptr(), {0, Op::opEquals}, index, nullptr, "bad or missing double"},
      // A value of another type is refused by that value's own wrapper, which names its type.
      {w.ptr(),
       {3, Op::opSet},
       nullptr,
       Pfc::_fwkType_WatchdogAction()->genericIf(static_cast<void const*>(nullptr), false),
       "bad or missing WatchdogAction"},
      {w.ptr(), {42, Op::opGet}, nullptr, nullptr, "unknown attribute: PortTimerConfig"},
  };
  expectRefused(cases);
  // The message names the wrapper's own type, not the type that was asked for.
  EXPECT_EQ(errorOf([&] { w->voidPtrIs(WatchdogRecoveryConfig::_fwkType()); }),
            "bad or missing PortTimerConfig");
}

TEST(ValueReflection, ListConstructorTakesNothingOrExactlyTheStoredFields) {
  using List = Qoz::GenericIf::List_;
  auto b = [](bool v) { return Qoz::Builtin<bool>::_fwkType()->genericIf(&v, false); };
  auto make = [](std::vector<Qoz::Ptr<Qoz::GenericIf const>> items) {
    return WatchdogRecoveryConfig::GenericIf_::genericIfListConstructor(List::List_Is(items));
  };
  EXPECT_EQ(make({})->valueAs<WatchdogRecoveryConfig>(WatchdogRecoveryConfig::_fwkType()),
            WatchdogRecoveryConfig());
  auto made = make({dbl(2.0), b(true)});
  EXPECT_FALSE(made->isConst());
  EXPECT_EQ(made->valueAs<WatchdogRecoveryConfig>(WatchdogRecoveryConfig::_fwkType()),
            WatchdogRecoveryConfig(2.0, true));
  // A short list is refused by the name of the first field without an item, here the second one. A
  // surplus item is refused by the name of the type, since no field corresponds to it.
  EXPECT_EQ(errorOf([&] { make({dbl(2.0)}); }), "bad or missing forcedRecovery");
  EXPECT_EQ(errorOf([&] {
              make({dbl(2.0), b(true), b(true)});
            }),
            "too many arguments for WatchdogRecoveryConfig");
  // The count is right but the first item should be a double. The message names the type of the
  // item given, bool, and not the field recoveryTime.
  EXPECT_EQ(errorOf([&] { make({b(true), b(true)}); }), "bad or missing bool");
  EXPECT_EQ(
      errorOf([&] { WatchdogRecoveryConfig::GenericIf_::genericIfListConstructor(dbl(1.0)); }),
      "bad or missing Qoz::GenericIf::List_");
}

TEST(EnumReflection, ValueIsTheOnlyAttributeAndReadsNonConst) {
  // The cast gives the null a pointer type, which selects the overload taking an address rather
  // than the one taking text that is used further down. A null address yields the enumeration's
  // zero value, invalid.
  auto w = Pfc::_fwkType_WatchdogAction()->genericIf(static_cast<void const*>(nullptr), true);
  EXPECT_EQ(w->strRep().str(), "'invalid'");
  EXPECT_EQ(w->attributeId("value"), 1);
  // Unlike the const PortTimerConfig wrapper, this one does not refuse opSet, even with no value
  // supplied: it returns a wrapper, and that result is non-const although w was made const.
  auto v = w->attributeOp({1, Op::opSet}, nullptr, nullptr);
  EXPECT_FALSE(v->isConst());
  EXPECT_EQ(errorOf([&] {
              w->attributeOp({2, Op::opGet}, nullptr, nullptr);
            }),
            "unknown attribute: WatchdogAction");
  EXPECT_EQ(
      Pfc::_fwkType_WatchdogAction()->genericIf(Qoz::String8("'drop'"), false)->strRep().str(),
      "'drop'");
}

TEST(TextNarrowing, RefusesANumberTooWideForItsFieldWithTheFieldsName) {
  // A 32-bit counter read through the text of an entity's value: the parser refuses rather
  // than keeping the low bits.
  EXPECT_EQ(errorOf([] {
              // 4294967296 is 2 to the power 32, one more than a 32-bit unsigned integer can hold.
              // Its low 32 bits are all zero, so a parser that truncated would quietly report a
              // count of 0.
              Qoz::String8 text("4294967296");
              Qoz::TextPos pos = text.begin();
              try {
                dcbstate::internal::parseText<unsigned int>(pos, text.end());
              } catch (Qoz::RangeException const& e) {
                // The exception raised by the parser does not know which field was being read.
                // Rethrowing it here puts "count: " in front of its text.
                Qoz::rethrowFromDeserializeAttr(e, "count");
              }
            }),
            "count: 4294967296 is out of range");
}

}  // namespace
