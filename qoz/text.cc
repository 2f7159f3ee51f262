/*
 * Turns doubles, booleans, integers and strings into text and parses them back, and raises the
 * errors of parsing and narrowing. A value parser skips whitespace on a copy of the caller's
 * position, remembers where the value began for its messages, and stores the copy back only once
 * the value is complete, so a parse that throws leaves the caller's position unmoved. needString
 * treats punctuation the same way. Both integer parsers take sign and magnitude from readMagnitude
 * and then apply their own range; the double parser turns to decimalMagnitude only when the
 * library reports a number out of range.
 */
#include "qoz/text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace Qoz {

namespace {

constexpr std::size_t snippetLength = 20;

// Compares characters directly, so the answer does not depend on the locale and a negative char
// simply matches nothing.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
// Commas, brackets, quotes and '=' are left out, so a bare token ends before the punctuation of a
// composite form.
bool isBareTokenChar(char c) {
  return isWordChar(c) || c == ':' || c == '.' || c == '+' || c == '-';
}

// The start of the rest of the text, for error messages.
std::string snippet(TextPos pos, TextPos end) {
  // pos must not lie past end: the difference is cast to unsigned and would become huge.
  std::size_t n = static_cast<std::size_t>(end - pos);
  return std::string(pos, n < snippetLength ? n : snippetLength);
}

[[noreturn]] void throwNumberOutOfRange(TextPos begin, TextPos end) {
  throw RangeException(String8("number out of range: " + std::string(begin, end)));
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads an optional sign and a run of decimal digits from p; returns the magnitude and
// leaves p after the digits. start is where the number began, for messages.
unsigned long long readMagnitude(TextPos& p, TextPos const& end, bool* negative) {
  TextPos const start = p;
  *negative = false;
  if (p != end && (*p == '+' || *p == '-')) {
    *negative = *p == '-';
    ++p;
  }
  // The digits are marked apart from the sign because from_chars takes no '+', and no '-' for an
  // unsigned type.
  TextPos const digits = p;
  while (p != end && isDigit(*p)) ++p;
  // A sign alone fails here too, and the message shows it because start lies before it.
  if (p == digits) throwExpected("an integer", start, end);
  unsigned long long magnitude = 0;
  // The run holds at least one digit and nothing else, so the only error left is a magnitude above
  // 18446744073709551615.
  if (std::from_chars(digits, p, magnitude).ec != std::errc()) throwNumberOutOfRange(start, p);
  return magnitude;
}

}  // namespace

// ---- printing

String8 valueToStrep(double v) {
  // The sign of a NaN is dropped here; to_chars could print it.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308, so
  // to_chars has room enough.
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, result.ptr);
  // 5 comes out of to_chars as "5" and gets ".0"; "1e+20" already has an 'e' and stays as it is.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return String8(s);
}

String8 valueToStrep(bool v) { return v ? "True" : "False"; }

String8 valueToStrep(unsigned long long v) { return format("%llu", v); }

String8 valueToStrep(long long v) { return format("%lld", v); }

String8 valueToStrep(String8 const& v) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(v.size() + 2);
  out += '\'';
  for (char ch : v.view()) {
    // Unsigned, so that the shift below gives an index from 0 to 15; a negative char would index
    // before the start of hex.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Both digits are written even for small values (byte 1 gives \x01), because the parser
        // requires exactly two.
        if (c < 0x20 || c >= 0x7f) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '\'';
  return String8(out);
}

// ---- parsing primitives

void skipSpace(TextPos& pos, TextPos const& end) {
  while (pos != end && isSpace(*pos)) ++pos;
}

void throwExpected(char const* what, TextPos pos, TextPos end) {
  if (pos == end) throw RangeException(format("expected %s at end of text", what));
  // The temporary string lives until the whole expression ends, so its c_str() stays valid while
  // format reads it.
  throw RangeException(format("expected %s at '%s'", what, snippet(pos, end).c_str()));
}

void needString(TextPos& pos, TextPos const& end, char const* literal) {
  TextPos p = pos;
  for (char const* l = literal; *l; ++l) {
    if (*l == ' ') {
      skipSpace(p, end);
    } else if (p != end && *p == *l) {
      ++p;
    } else {
      std::string expected = "'";
      for (char const* c = literal; *c; ++c) {
        if (*c != ' ') expected += *c;
      }
      expected += '\'';
      // The message starts at the first non-blank text after pos, not at the character that failed
      // to match, so it shows the construct from its beginning.
      TextPos at = pos;
      skipSpace(at, end);
      throwExpected(expected.c_str(), at, end);
    }
  }
  pos = p;
}

// ---- parsers of the built-in types

String8 sequenceToValue(TextPos& pos, TextPos const& end, String8*) {
  TextPos p = pos;
  skipSpace(p, end);
  TextPos const start = p;
  if (p == end || (*p != '\'' && *p != '"')) {
    while (p != end && isBareTokenChar(*p)) ++p;
    if (p == start) throwExpected("a string", start, end);
    pos = p;
    return String8(std::string_view(start, static_cast<std::size_t>(p - start)));
  }
  char const quote = *p++;
  std::string out;
  for (;;) {
    // Tested at the top of every round, so that a text ending in a lone backslash also arrives
    // here, through the continue below.
    if (p == end) {
      throw RangeException(format("unterminated string at '%s'", snippet(start, end).c_str()));
    }
    char c = *p;
    if (c == quote) break;
    if (c != '\\') {
      out += c;
      ++p;
      continue;
    }
    // Kept at the backslash, so that an error message shows the whole escape.
    TextPos const escape = p++;
    if (p == end) continue;  // unterminated
    char e = *p++;
    switch (e) {
      case '\\':
        out += '\\';
        break;
      case '\'':
        out += '\'';
        break;
      case '"':
        out += '"';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x': {
        int high = p != end ? hexValue(*p) : -1;
        // The second digit is read only if the first was valid and another character follows. A
        // bad first digit makes low -1 as well, so the one test below covers both.
        int low = high >= 0 && p + 1 != end ? hexValue(p[1]) : -1;
        if (low < 0) throwExpected("two hex digits after \\x", escape, end);
        out += static_cast<char>(high * 16 + low);
        p += 2;
        break;
      }
      default:
        throwExpected("an escape of \\\\ \\' \\\" \\n \\r \\t or \\xNN", escape, end);
    }
  }
  // p stands on the closing quote, which is consumed too.
  pos = p + 1;
  return String8(out);
}

namespace {

// The power of ten of the first significant digit of the unsigned decimal number in
// [p, stop), which has one ("120" gives 2, "0.05e+3" gives 1). An exponent too long to
// hold saturates: no double is near it either way.
long long decimalMagnitude(TextPos p, TextPos stop) {
  constexpr long long kSaturated = 1'000'000'000'000LL;
  long long wholeDigits = 0, leadingZeros = 0;
  bool significant = false;
  for (; p != stop && isDigit(*p); ++p) {
    significant |= *p != '0';
    // Zeros in front of the first significant digit are not counted: "00120" has three whole
    // digits.
    if (significant) ++wholeDigits;
  }
  if (p != stop && *p == '.') {
    for (++p; p != stop && isDigit(*p); ++p) {
      if (!significant && *p == '0') ++leadingZeros;
      significant |= *p != '0';
    }
  }
  long long exponent = 0;
  if (p != stop && (*p == 'e' || *p == 'E')) {
    ++p;
    bool const negative = p != stop && *p == '-';
    if (p != stop && (*p == '+' || *p == '-')) ++p;
    for (; p != stop && isDigit(*p); ++p) {
      // The test comes before the multiplication, so the exponent stops growing at 9999999999999
      // at most, far from overflowing.
      if (exponent < kSaturated) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  // "1000e-1" has four whole digits: 3 - 1 = 2. "0.001e+1" has two zeros after the point: -3 + 1 =
  // -2.
  return (wholeDigits > 0 ? wholeDigits - 1 : -(leadingZeros + 1)) + exponent;
}

}  // namespace

double sequenceToValue(TextPos& pos, TextPos const& end, double*) {
  TextPos p = pos;
  skipSpace(p, end);
  // Taken before a '+' is dropped, so messages show the number as written. In "+-1" the '+' stays,
  // which makes from_chars refuse the text instead of reading -1.
  TextPos const start = p;
  // from_chars takes a leading '-' but not '+'.
  if (p != end && *p == '+' && !(p + 1 != end && (p[1] == '+' || p[1] == '-'))) ++p;
  double value = 0;
  auto result = std::from_chars(p, end, value);
  if (result.ec == std::errc::invalid_argument) throwExpected("a number", start, end);
  if (result.ec == std::errc::result_out_of_range) {
    // Overflow is refused; a value too small for a double reads as zero of its sign. Which
    // one it was is the magnitude's business, not the exponent's sign ("1000e-1" is large,
    // "0.001e+1" small): a number out of range is at least about 1e308 or at most about
    // 1e-308, so the sign of its decimal magnitude tells.
    bool const negative = *p == '-';
    // Even for a number out of range, result.ptr lies after its last character, so the digits and
    // exponent can be scanned again.
    if (decimalMagnitude(negative ? p + 1 : p, result.ptr) >= 0) {
      throwNumberOutOfRange(start, result.ptr);
    }
    value = negative ? -0.0 : 0.0;
  }
  pos = result.ptr;
  return value;
}

bool sequenceToValue(TextPos& pos, TextPos const& end, bool*) {
  TextPos p = pos;
  skipSpace(p, end);
  TextPos const start = p;
  while (p != end && isWordChar(*p)) ++p;
  // The whole word is taken before comparing, so "Truest" is refused rather than read as True with
  // "st" left over.
  std::string_view word(start, static_cast<std::size_t>(p - start));
  bool value;
  if (word == "True" || word == "true") {
    value = true;
  } else if (word == "False" || word == "false") {
    value = false;
  } else {
    throwExpected("True or False", start, end);
  }
  pos = p;
  return value;
}

long long sequenceToValue(TextPos& pos, TextPos const& end, long long*) {
  TextPos p = pos;
  skipSpace(p, end);
  TextPos const start = p;
  bool negative;
  unsigned long long magnitude = readMagnitude(p, end, &negative);
  constexpr unsigned long long maxPositive = std::numeric_limits<long long>::max();
  long long value;
  if (!negative) {
    if (magnitude > maxPositive) throwNumberOutOfRange(start, p);
    value = static_cast<long long>(magnitude);
  } else {
    if (magnitude > maxPositive + 1) throwNumberOutOfRange(start, p);
    // The lowest value has a magnitude one above the largest positive value, so it cannot be made
    // by negating a long long.
    value = magnitude == maxPositive + 1 ? std::numeric_limits<long long>::min()
                                         : -static_cast<long long>(magnitude);
  }
  pos = p;
  return value;
}

unsigned long long sequenceToValue(TextPos& pos, TextPos const& end, unsigned long long*) {
  TextPos p = pos;
  skipSpace(p, end);
  TextPos const start = p;
  bool negative;
  unsigned long long value = readMagnitude(p, end, &negative);
  // "-0" is accepted as 0; a minus sign before anything else is out of range.
  if (negative && value != 0) throwNumberOutOfRange(start, p);
  pos = p;
  return value;
}

// ---- checked narrowing

void throwOutOfRange(long long v) { throw RangeException(format("%lld is out of range", v)); }

void throwOutOfRange(unsigned long long v) {
  throw RangeException(format("%llu is out of range", v));
}

// ---- errors while reading a named attribute

void rethrowFromDeserializeAttr(Exception const& e, String8 const& attrName) {
  // What leaves is a RangeException whatever the type of e.
  if (attrName.empty()) throw RangeException(e.message());
  throw RangeException(String8(attrName.str() + ": " + e.message().str()));
}

namespace internal {
void throwJunk(String8 const& text, TextPos junk) {
  // A byte offset counted from 0. junk must point into this same text object, since a short
  // string's copy has its bytes elsewhere.
  long long column = junk - text.begin();
  throw RangeException(
      format("junk at column %lld deserializing %s", (long long)column, text.data()));
}
}  // namespace internal

}  // namespace Qoz
