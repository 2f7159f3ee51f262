/*
 * Checks the text forms of doubles, booleans, integers and strings in both directions, then
 * punctuation matching, whole-text parsing and the prefixing of errors. Most tests walk a table of
 * cases. parseAll goes through strepToValue, so leftover text is an error, while parseOne calls a
 * parser directly, tolerates what follows the value and reports how many bytes were consumed.
 * rangeError turns a thrown RangeException into its message, so failures are compared as plain
 * strings. Point and palette::Color cover the two ways a type can bring its own parser: a
 * constructor and a free function.
 */
#include "qoz/text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include "qoz/builtin.h"
#include "qoz/generic_if.h"

namespace {

using Qoz::String8;
using Qoz::TextPos;

// The message of the RangeException f raises, or a marker when it raises none.
template <class F>
std::string rangeError(F&& f) {
  // Only a RangeException is caught; an exception of another type passes on to the test framework
  // and fails the test.
  try {
    f();
  } catch (Qoz::RangeException const& e) {
    return e.message().str();
  }
  // No parser produces this text as an error, so a missing exception shows up as a mismatch.
  return "<no exception>";
}

// The null pointer only carries the type: it selects the overload and is not read.
template <class T>
T parseAll(String8 const& text) {
  return Qoz::strepToValue(text, static_cast<T*>(nullptr));
}

// Parses one T from the start of text; returns it and how many bytes were consumed.
template <class T>
std::pair<T, long> parseOne(String8 const& text) {
  // pos and end must come from the same String8, because a short string keeps its bytes inside the
  // object.
  TextPos pos = text.begin();
  T v = Qoz::sequenceToValue(pos, text.end(), static_cast<T*>(nullptr));
  // The count includes any leading whitespace the parser skipped.
  return {v, pos - text.begin()};
}

// ---- doubles

TEST(TextDouble, PrintsTheShortestTextThatReadsAsFloatingPoint) {
  // to_chars takes the shorter of plain and exponent notation: 100 beats 1e+02, while 1e+20 beats
  // its 21 digits. The negative NaN row pins down that the sign is dropped.
  struct Case {
    double value;
    char const* text;
  } const cases[] = {
      {5.0, "5.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {100.0, "100.0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {1e20, "1e+20"},
      {1e-7, "1e-07"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (auto const& c : cases) EXPECT_EQ(Qoz::valueToStrep(c.value).str(), c.text) << c.text;
}

TEST(TextDouble, EveryPrintedValueReadsBackBitForBit) {
  // 0.1 + 0.2 needs all 17 digits (0.30000000000000004). 9007199254740993 is 2^53 + 1, which no
  // double holds, so the literal itself is already rounded to 9007199254740992. The denormal rows
  // are the smallest magnitudes there are.
  std::vector<double> values = {0.0,
                                -0.0,
                                0.1,
                                0.1 + 0.2,
                                1.0 / 3.0,
                                std::numbers::pi,
                                1e300,
                                -1e-300,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::lowest(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::epsilon(),
                                9007199254740993.0,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
  // A fixed seed makes every run test the same values.
  std::mt19937_64 random(7);
  while (values.size() < 2000) {
    // Random bit patterns spread over all exponents, which random numbers from an interval would
    // not. About one in 2048 is an infinity or a NaN and is skipped.
    double d = std::bit_cast<double>(random());
    if (std::isfinite(d)) values.push_back(d);
  }
  for (double v : values) {
    String8 text = Qoz::valueToStrep(v);
    // Compared as bits because == would accept 0.0 for -0.0.
    EXPECT_EQ(std::bit_cast<uint64_t>(parseAll<double>(text)), std::bit_cast<uint64_t>(v)) << text;
  }
  // NaN stands apart: its text keeps neither sign nor payload, so equal bits cannot be asked for.
  EXPECT_TRUE(std::isnan(parseAll<double>(Qoz::valueToStrep(std::nan("")))));
}

TEST(TextDouble, ReadsIntegersSignsAndSpacing) {
  // consumed counts leading whitespace but nothing after the number: "  -7," takes 4 bytes and
  // leaves the comma. The last two rows are too small for a double, yet their whole text is
  // consumed.
  struct Case {
    char const* text;
    double value;
    long consumed;
  } const cases[] = {
      {"42", 42.0, 2},    {"  -7,", -7.0, 4},   {"+2.5", 2.5, 4},     {"\t1e3 ", 1000.0, 4},
      {".5", 0.5, 2},     {"1E-2x", 0.01, 4},   {"inf", INFINITY, 3}, {" -inf", -INFINITY, 5},
      {"1e-400", 0.0, 6}, {"-1e-400", -0.0, 7},
  };
  for (auto const& c : cases) {
    auto [v, consumed] = parseOne<double>(c.text);
    EXPECT_EQ(std::bit_cast<uint64_t>(v), std::bit_cast<uint64_t>(c.value)) << c.text;
    EXPECT_EQ(consumed, c.consumed) << c.text;
  }
}

// Out of a double's range, too large is refused and too small reads as zero of its sign,
// whatever the sign of the exponent that got it there.
TEST(TextDouble, OverflowOrUnderflowIsTheMagnitudes) {
  // Doubles end near 1e308, so 400 zeros alone push a number out of range on either side.
  std::string const zeros(400, '0');
  // The first row has 401 whole digits, so its magnitude is 400 - 10 = 390 despite the negative
  // exponent. In "0." + zeros + "1e+5" it is -401 + 5 = -396 despite the positive one. The last
  // row gives -401 + 700 = 299, which a double holds. value is not looked at in refused rows.
  struct Case {
    std::string text;
    bool refused;
    double value;
  } const cases[] = {
      {"1" + zeros + "e-10", true, 0},      // 1e390
      {"-1" + zeros + ".5e-80", true, 0},   // -1e320
      {"1" + zeros, true, 0},               // 1e400, no exponent
      {"0.0001e+400", true, 0},             // 1e396
      {"1e99999999999999999999", true, 0},  // an exponent too long to hold
      {"0." + zeros + "1e+5", false, 0.0},  // 1e-396
      {"-0." + zeros + "1e+5", false, -0.0},
      {"0." + zeros + "1", false, 0.0},  // no exponent
      {"1000e-400", false, 0.0},         // 1e-397
      {"-1e-99999999999999999999", false, -0.0},
      {"0." + zeros + "1e+700", false, 1e299},  // in range after all
  };
  for (auto const& c : cases) {
    // Cut to 30 characters because many of these texts run to over 400.
    SCOPED_TRACE(c.text.substr(0, 30));
    if (c.refused) {
      // Only the fixed 21-character start of the message is compared; the long number follows it.
      EXPECT_EQ(rangeError([&] { parseOne<double>(c.text.c_str()); }).substr(0, 21),
                "number out of range: ");
    } else {
      auto [v, consumed] = parseOne<double>(c.text.c_str());
      EXPECT_EQ(std::bit_cast<uint64_t>(v), std::bit_cast<uint64_t>(c.value));
      EXPECT_EQ(consumed, static_cast<long>(c.text.size()));
    }
  }
}

TEST(TextDouble, RefusesWhatIsNotANumberAndWhatOverflows) {
  // A text of blanks reports the end of the text, since whitespace is skipped before the error
  // position is taken. The last message stops before the comma, as it quotes the number alone.
  struct Case {
    char const* text;
    char const* error;
  } const cases[] = {
      {"abc", "expected a number at 'abc'"},       {"", "expected a number at end of text"},
      {"   ", "expected a number at end of text"}, {"+-1", "expected a number at '+-1'"},
      {"True", "expected a number at 'True'"},     {"1e400", "number out of range: 1e400"},
      {"-2e999,", "number out of range: -2e999"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(rangeError([&] { parseOne<double>(c.text); }), c.error) << c.text;
  }
}

// ---- booleans

TEST(TextBool, PrintsAndReadsBothSpellings) {
  EXPECT_EQ(Qoz::valueToStrep(true).str(), "True");
  EXPECT_EQ(Qoz::valueToStrep(false).str(), "False");
  struct Case {
    char const* text;
    bool value;
  } const cases[] = {{"True", true}, {" true", true}, {"False", false}, {"\nfalse", false}};
  for (auto const& c : cases) EXPECT_EQ(parseAll<bool>(c.text), c.value) << c.text;
  // The closing bracket is not a word character, so the word ends after 4 bytes and the bracket
  // stays for the caller.
  EXPECT_EQ(parseOne<bool>("True)").second, 4);
}

TEST(TextBool, RefusesOtherWords) {
  EXPECT_EQ(rangeError([] { parseAll<bool>("yes"); }), "expected True or False at 'yes'");
  // A longer word that merely begins with True must not pass.
  EXPECT_EQ(rangeError([] { parseAll<bool>("Truest"); }), "expected True or False at 'Truest'");
  EXPECT_EQ(rangeError([] { parseAll<bool>("TRUE"); }), "expected True or False at 'TRUE'");
  EXPECT_EQ(rangeError([] { parseAll<bool>(""); }), "expected True or False at end of text");
}

// ---- integers

TEST(TextInteger, PrintsDecimalAtEveryWidth) {
  EXPECT_EQ(Qoz::valueToStrep(std::numeric_limits<long long>::min()).str(), "-9223372036854775808");
  EXPECT_EQ(Qoz::valueToStrep(std::numeric_limits<unsigned long long>::max()).str(),
            "18446744073709551615");
  // An int goes through the template for the other integer types, which widens it to long long
  // first.
  EXPECT_EQ(Qoz::valueToStrep(-5).str(), "-5");
  // An 8-bit value prints as a number, not as the character with that code.
  EXPECT_EQ(Qoz::valueToStrep(uint8_t{200}).str(), "200");
  EXPECT_EQ(Qoz::valueToStrep(int16_t{-300}).str(), "-300");
  EXPECT_EQ(Qoz::valueToStrep(uint64_t{7}).str(), "7");
}

TEST(TextInteger, ReadsTheWholeRangeOfEachType) {
  struct Case {
    char const* text;
    long long value;
  } const signedCases[] = {
      {"0", 0},
      {" -12", -12},
      {"+12", 12},
      {"9223372036854775807", std::numeric_limits<long long>::max()},
      {"-9223372036854775808", std::numeric_limits<long long>::min()},
  };
  for (auto const& c : signedCases) EXPECT_EQ(parseAll<long long>(c.text), c.value) << c.text;
  EXPECT_EQ(parseAll<unsigned long long>("18446744073709551615"),
            std::numeric_limits<unsigned long long>::max());
  EXPECT_EQ(parseAll<unsigned long long>("+3"), 3u);
  // A minus sign is refused for unsigned types only when the value is not zero.
  EXPECT_EQ(parseAll<unsigned long long>("-0"), 0u);
  EXPECT_EQ(parseOne<long long>("-45,6").second, 3);
}

TEST(TextInteger, RefusesNumbersOutsideTheType) {
  // The first two numbers fit the unsigned magnitude and fail at the signed limit, while the third
  // already overflows the magnitude itself; the message has the same form either way. For a lone
  // "-" it shows the sign, since the error position is where the number began.
  struct Case {
    bool isSigned;
    char const* text;
    char const* error;
  } const cases[] = {
      {true, "9223372036854775808", "number out of range: 9223372036854775808"},
      {true, "-9223372036854775809", "number out of range: -9223372036854775809"},
      {true, "99999999999999999999999", "number out of range: 99999999999999999999999"},
      {false, "18446744073709551616", "number out of range: 18446744073709551616"},
      {false, "-1", "number out of range: -1"},
      {true, "x1", "expected an integer at 'x1'"},
      {true, "-", "expected an integer at '-'"},
      {false, "", "expected an integer at end of text"},
  };
  for (auto const& c : cases) {
    std::string error = c.isSigned ? rangeError([&] { parseAll<long long>(c.text); })
                                   : rangeError([&] { parseAll<unsigned long long>(c.text); });
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(TextNarrow, RefusesValuesThatDoNotFit) {
  EXPECT_EQ(Qoz::narrowOrThrow<int8_t>(-128LL), -128);
  EXPECT_EQ(Qoz::narrowOrThrow<uint16_t>(65535ULL), 65535);
  EXPECT_EQ(Qoz::narrowOrThrow<int>(5ULL), 5);
  EXPECT_EQ(rangeError([] { Qoz::narrowOrThrow<int8_t>(128LL); }), "128 is out of range");
  // The check compares mathematical values, so -1 does not slip through as 4294967295.
  EXPECT_EQ(rangeError([] { Qoz::narrowOrThrow<uint32_t>(-1LL); }), "-1 is out of range");
  // The source type here is unsigned, so the message prints the large number instead of -1.
  EXPECT_EQ(rangeError([] { Qoz::narrowOrThrow<long long>(~0ULL); }),
            "18446744073709551615 is out of range");
  // The usual use: a number read wide for a narrower field.
  EXPECT_EQ(rangeError([] { Qoz::narrowOrThrow<uint8_t>(parseAll<unsigned long long>("300")); }),
            "300 is out of range");
}

// ---- strings

TEST(TextString, PrintsQuotedWithEscapes) {
  // The last row passes its length because its first byte is NUL, where a plain char pointer would
  // end. Its bytes sit on both sides of the printable range 0x20 to 0x7e. A double quote stays
  // bare, since the printed form is enclosed in single quotes.
  struct Case {
    std::string value;
    char const* text;
  } const cases[] = {
      {"", "''"},
      {"plain text", "'plain text'"},
      {"it's", "'it\\'s'"},
      {"a\\b", "'a\\\\b'"},
      {"\"q\"", "'\"q\"'"},
      {"l1\nl2\r\t", "'l1\\nl2\\r\\t'"},
      {std::string("\0\x01\x1f\x7f\x80\xff", 6), "'\\x00\\x01\\x1f\\x7f\\x80\\xff'"},
  };
  for (auto const& c : cases) EXPECT_EQ(Qoz::valueToStrep(String8(c.value)).str(), c.text);
}

TEST(TextString, EveryByteReadsBack) {
  std::string all;
  // Holds each byte value once, among them NUL, the backslash and both quotes.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  String8 text = Qoz::valueToStrep(String8(all));
  EXPECT_EQ(parseAll<String8>(text).str(), all);
}

// An empty string's bytes are one object wherever it is made, so that a parser walking
// from its begin() to its end() reads nothing; each built-in's descriptor refuses it at
// the end of the text.
TEST(TextEmpty, EveryBuiltInRefusesAnEmptyTextAtItsEnd) {
  // Braces are needed for the last one: with parentheses it would declare a function.
  String8 const empty, fromLiteral(""), fromString{std::string()};
  EXPECT_EQ(empty.begin(), empty.end());
  // These compare addresses, not contents, since both sides are char pointers.
  EXPECT_EQ(empty.data(), fromLiteral.data());
  EXPECT_EQ(empty.data(), fromString.data());
  // All integer widths expect the same message, and float the same one as double.
  struct Case {
    Qoz::QozType const* type;
    char const* error;
  } const cases[] = {
      {Qoz::Builtin<bool>::_fwkType(), "expected True or False at end of text"},
      {Qoz::Builtin<unsigned char>::_fwkType(), "expected an integer at end of text"},
      {Qoz::Builtin<unsigned short>::_fwkType(), "expected an integer at end of text"},
      {Qoz::Builtin<unsigned int>::_fwkType(), "expected an integer at end of text"},
      {Qoz::Builtin<int>::_fwkType(), "expected an integer at end of text"},
      {Qoz::Builtin<float>::_fwkType(), "expected a number at end of text"},
      {Qoz::Builtin<double>::_fwkType(), "expected a number at end of text"},
      {Qoz::Builtin<String8>::_fwkType(), "expected a string at end of text"},
      {Qoz::Builtin<Qoz::Name>::_fwkType(), "expected a string at end of text"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.type->name().str());
    // The list holds copies, so copied empty strings are covered as well.
    for (String8 const& text : {empty, fromLiteral, fromString}) {
      EXPECT_EQ(rangeError([&] { c.type->genericIf(text, false); }), c.error);
    }
  }
}

TEST(TextString, ReadsQuotedAndBareForms) {
  // consumed counts the bytes of the source text, not of the value. In the third row the quotes
  // take 2, the two hex escapes 8 and \n 2, making 12 bytes for a value of three. A quote of the
  // other kind needs no escape.
  struct Case {
    char const* text;
    char const* value;
    long consumed;
  } const cases[] = {
      {" 'a b'", "a b", 6},
      {"\"say \\\"hi\\\"\" rest", "say \"hi\"", 12},
      {"'\\x41\\x6a\\n'", "Aj\n", 12},
      {"\"it's\"", "it's", 6},
      {"a.b:c+1-2_Z, next", "a.b:c+1-2_Z", 11},
      {"  word)", "word", 6},
  };
  for (auto const& c : cases) {
    auto [v, consumed] = parseOne<String8>(c.text);
    EXPECT_EQ(v.str(), c.value) << c.text;
    EXPECT_EQ(consumed, c.consumed) << c.text;
  }
}

TEST(TextString, RefusesMalformedText) {
  // Unterminated strings are quoted from their opening quote, which is why two quotes meet in the
  // message; a bad escape is quoted from its backslash. In the second row the text ends right
  // after a backslash, which counts as unterminated and not as a bad escape.
  struct Case {
    char const* text;
    char const* error;
  } const cases[] = {
      {"'open", "unterminated string at ''open'"},
      {"'ends in \\", "unterminated string at ''ends in \\'"},
      {"'a\\qb'", "expected an escape of \\\\ \\' \\\" \\n \\r \\t or \\xNN at '\\qb''"},
      {"'\\x4'", "expected two hex digits after \\x at '\\x4''"},
      {"(x)", "expected a string at '(x)'"},
      {"", "expected a string at end of text"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(rangeError([&] { parseOne<String8>(c.text); }), c.error) << c.text;
  }
}

// ---- punctuation

TEST(TextNeedString, BlanksMatchAnyWhitespaceOrNone) {
  // The third text puts whitespace in front of the brace, a newline and a tab after it and nothing
  // behind '=', so blanks match both runs and nothing.
  for (char const* text : {"{x=1", "{ x = 1", "  {\n\tx  =1", "{x\r\n=1"}) {
    String8 s(text);
    TextPos pos = s.begin();
    Qoz::needString(pos, s.end(), " { x = ");
    EXPECT_EQ(*pos, '1') << text;
  }
  // A literal without blanks allows no whitespace.
  String8 s(" {");
  TextPos pos = s.begin();
  // The refusal comes from the space before the brace. The message skips whitespace before quoting
  // the text, so it shows '{' on both sides.
  EXPECT_EQ(rangeError([&] { Qoz::needString(pos, s.end(), "{"); }), "expected '{' at '{'");
}

TEST(TextNeedString, MismatchNamesTheLiteralAndTheTextAndDoesNotMove) {
  String8 s("  {y = 1, and a great deal more text");
  TextPos pos = s.begin();
  // The literal is named without its blanks, and the found text is cut after 20 characters.
  EXPECT_EQ(rangeError([&] { Qoz::needString(pos, s.end(), " { x = "); }),
            "expected '{x=' at '{y = 1, and a great '");
  // The brace had matched before 'y' did not, yet pos has not moved at all.
  EXPECT_EQ(pos, s.begin());
  String8 shortText("{ ");
  // pos has to be set anew with each string, as it is only meaningful together with that string's
  // end().
  pos = shortText.begin();
  // The match fails at the end of the text, but the message quotes from where the literal began.
  EXPECT_EQ(rangeError([&] { Qoz::needString(pos, shortText.end(), "{ }"); }),
            "expected '{}' at '{ '");
  String8 blank("  ");
  pos = blank.begin();
  EXPECT_EQ(rangeError([&] { Qoz::needString(pos, blank.end(), " ]"); }),
            "expected ']' at end of text");
}

// ---- whole texts

// A value type with a text constructor, as generated value types have.
struct Point {
  double x, y;
  // strepToValue picks this constructor because it takes (pos, end). Each step moves the caller's
  // pos directly, so a failure halfway leaves pos after the last part that matched.
  Point(TextPos& pos, TextPos const& end) {
    Qoz::needString(pos, end, " ( ");
    x = Qoz::sequenceToValue(pos, end, static_cast<double*>(nullptr));
    Qoz::needString(pos, end, " , ");
    y = Qoz::sequenceToValue(pos, end, static_cast<double*>(nullptr));
    Qoz::needString(pos, end, " )");
  }
};

}  // namespace

namespace palette {
enum class Color { red, green };
// Found by argument-dependent lookup from strepToValue.
Color sequenceToValue(TextPos& pos, TextPos const& end, Color*) {
  // Reading the word as a string means that a quoted 'red' is accepted as well as a bare one.
  String8 word = Qoz::sequenceToValue(pos, end, static_cast<String8*>(nullptr));
  if (word == "red") return Color::red;
  if (word == "green") return Color::green;
  // The word is already consumed when this is thrown.
  throw Qoz::RangeException(Qoz::format("unknown Color %s", word.data()));
}
}  // namespace palette

namespace {

TEST(TextStrepToValue, UsesTheTypesOwnParser) {
  // The blank and newline after the bracket are allowed, because strepToValue skips trailing
  // whitespace before looking for leftovers.
  Point p = parseAll<Point>(" ( 1.5,-2 ) \n");
  EXPECT_EQ(p.x, 1.5);
  EXPECT_EQ(p.y, -2.0);
  EXPECT_EQ(parseAll<palette::Color>("green"), palette::Color::green);
  EXPECT_EQ(rangeError([] { parseAll<palette::Color>("blue"); }), "unknown Color blue");
  auto twice = [](TextPos& pos, TextPos const& end) {
    return 2 * Qoz::sequenceToValue(pos, end, static_cast<long long*>(nullptr));
  };
  // The result type is written out because it cannot be deduced from the callable; 21 is parsed
  // and doubled inside it.
  EXPECT_EQ(Qoz::strepToValue<long long>(" 21 ", twice), 42);
}

TEST(TextStrepToValue, LeftoverTextIsJunkAtItsColumn) {
  // The messages are collected while the table is built, since every row parses a different type.
  // Columns count from 0 and come after skipped whitespace: in "12 x" the digits are 0 and 1, the
  // space 2 and the junk 3. In "1.5.2" the number ends at the second point.
  struct Case {
    std::string error;
    char const* expected;
  } const cases[] = {
      {rangeError([] { parseAll<long long>("12 x"); }), "junk at column 3 deserializing 12 x"},
      {rangeError([] { parseAll<double>("1.5.2"); }), "junk at column 3 deserializing 1.5.2"},
      {rangeError([] { parseAll<bool>("True False"); }),
       "junk at column 5 deserializing True False"},
      {rangeError([] { parseAll<Point>("(1,2))"); }), "junk at column 5 deserializing (1,2))"},
      {rangeError([] { parseAll<String8>("'a'b"); }), "junk at column 3 deserializing 'a'b"},
  };
  for (auto const& c : cases) EXPECT_EQ(c.error, c.expected);
}

TEST(TextRethrow, PrefixesTheAttributeName) {
  // Takes the base class, so that exceptions of different kinds can be passed in.
  auto rethrown = [](Qoz::Exception const& e, char const* name) {
    return rangeError([&] { Qoz::rethrowFromDeserializeAttr(e, name); });
  };
  EXPECT_EQ(rethrown(Qoz::RangeException("number out of range: 1e400"), "speed"),
            "speed: number out of range: 1e400");
  // With an empty name the text comes back without a colon in front.
  EXPECT_EQ(rethrown(Qoz::RangeException("bad"), ""), "bad");
  // Whatever the original kind, what comes out is a RangeException.
  EXPECT_EQ(rethrown(Qoz::TypeException("not a list"), "items"), "items: not a list");
}

}  // namespace
