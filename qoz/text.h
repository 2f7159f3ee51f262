// Text forms of values: the printers and parsers that value types build theirs from.
//
// valueToStrep(v) prints a value; sequenceToValue(pos, end, (T*)nullptr) parses one at pos
// and moves pos past what it consumed. A parser skips leading whitespace itself, so a
// composite parser only has to chain the parsers of its parts and needString() for its
// punctuation. strepToValue() parses a whole text and refuses anything left over.
//
// Every parse error is a Qoz::RangeException naming what was expected and the text found.
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>

#include "qoz/exception.h"
#include "qoz/string.h"

namespace Qoz {

using TextPos = String8::IteratorConst;

// ---- printing

// The shortest text that reads back as the same double. It always reads as floating
// point: 5 prints "5.0", -0.0 "-0.0"; the non-finite values print "nan", "inf", "-inf".
String8 valueToStrep(double v);
String8 valueToStrep(bool v);  // "True" / "False"
String8 valueToStrep(unsigned long long v);
String8 valueToStrep(long long v);
// Single-quoted, with \\ \' \n \r \t and \xNN for every other byte below 0x20 or from 0x7f.
String8 valueToStrep(String8 const& v);

// The other integer widths print in decimal too.
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, long long> &&
         !std::same_as<T, unsigned long long>) String8 valueToStrep(T v) {
  if constexpr (std::is_signed_v<T>) {
    return valueToStrep(static_cast<long long>(v));
  } else {
    return valueToStrep(static_cast<unsigned long long>(v));
  }
}

// ---- parsing primitives

void skipSpace(TextPos& pos, TextPos const& end);

// Requires the literal at pos. A blank in the literal stands for optional whitespace (any
// run, also none); every other character must match exactly. On a mismatch pos is left
// unchanged and the error reads "expected '<literal without its blanks>' at '<text>'".
void needString(TextPos& pos, TextPos const& end, char const* literal);

// Raises RangeException "expected <what> at '<up to 20 characters from pos>'", or
// "expected <what> at end of text" when pos is at the end. Parsers of other types use it
// so that all parse errors read alike.
[[noreturn]] void throwExpected(char const* what, TextPos pos, TextPos end);

// ---- parsers of the built-in types (each skips leading whitespace first)

// A quoted string ('...' or "...", with the escapes valueToStrep prints, plus \") returned
// unquoted, or else a bare token of the characters [A-Za-z0-9_:.+-].
String8 sequenceToValue(TextPos& pos, TextPos const& end, String8*);
// Decimal or exponent notation, integers included, and nan, inf, -inf. A number too large
// for a double raises RangeException "number out of range: <text>"; one too small reads as
// zero of its sign.
double sequenceToValue(TextPos& pos, TextPos const& end, double*);
// True or False, also true or false.
bool sequenceToValue(TextPos& pos, TextPos const& end, bool*);
// Decimal with an optional sign. A number outside the type's range raises
// RangeException "number out of range: <text>".
long long sequenceToValue(TextPos& pos, TextPos const& end, long long*);
unsigned long long sequenceToValue(TextPos& pos, TextPos const& end, unsigned long long*);

// ---- checked narrowing

[[noreturn]] void throwOutOfRange(long long v);
[[noreturn]] void throwOutOfRange(unsigned long long v);

// Converts v to the integer type T, raising RangeException "<v> is out of range" when the
// value does not fit, so that a number parsed wide is never silently truncated.
template <std::integral T, std::integral V>
requires(!std::same_as<T, bool> && !std::same_as<V, bool>) T narrowOrThrow(V v) {
  if (!std::in_range<T>(v)) {
    if constexpr (std::is_signed_v<V>) {
      throwOutOfRange(static_cast<long long>(v));
    } else {
      throwOutOfRange(static_cast<unsigned long long>(v));
    }
  }
  return static_cast<T>(v);
}

// ---- errors while reading a named attribute

// Raises RangeException "<attrName>: <e's text>", or e's text unchanged when attrName is
// empty.
[[noreturn]] void rethrowFromDeserializeAttr(Exception const& e, String8 const& attrName);

// ---- whole texts

namespace internal {
[[noreturn]] void throwJunk(String8 const& text, TextPos junk);
}

// Parses all of text with parse(pos, end). Trailing whitespace is allowed; anything else
// left over raises RangeException "junk at column <offset> deserializing <text>".
template <class T, class Parse>
requires std::invocable<Parse, TextPos&, TextPos const&> T strepToValue(String8 const& text,
                                                                        Parse&& parse) {
  TextPos pos = text.begin();
  TextPos const end = text.end();
  T value = std::forward<Parse>(parse)(pos, end);
  skipSpace(pos, end);
  if (pos != end) internal::throwJunk(text, pos);
  return value;
}

// Parses all of text as a T: with the constructor T(pos, end) when T has one, else with
// sequenceToValue(pos, end, (T*)nullptr), which enumerations and other types provide next
// to their own declaration.
template <class T>
T strepToValue(String8 const& text, T*) {
  return strepToValue<T>(text, [](TextPos& pos, TextPos const& end) -> T {
    if constexpr (std::is_constructible_v<T, TextPos&, TextPos const&>) {
      return T(pos, end);
    } else {
      return T(sequenceToValue(pos, end, static_cast<T*>(nullptr)));
    }
  });
}

}  // namespace Qoz
