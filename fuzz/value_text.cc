// Every value type's and enumeration's text parser, and the built-ins' they are made of.
// The first byte picks the type (fuzz/value_types.h); the rest is the text. A text is
// refused with Qoz::Exception or read; what is read prints to a text that reads back to
// the same print, and the type's descriptor in the type tree reads the text alike. A
// double must read as the C library reads the same text.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "fuzz/harness.h"
#include "fuzz/value_types.h"

namespace {

using dcbstate::internal::appendText;
using dcbstate::internal::descriptorOf;

[[noreturn]] void fail(char const* what, std::string const& text) {
  std::fprintf(stderr, "%s: '%s'\n", what, text.c_str());
  std::abort();
}

template <class T>
std::string print(T const& v) {
  std::string s;
  appendText(s, v);
  return s;
}

// The whole text read as a T, as a field of that type reads it.
template <class T>
T parse(Qoz::String8 const& text) {
  return Qoz::strepToValue<T>(text, [](Qoz::TextPos& pos, Qoz::TextPos const& end) {
    return dcbstate::internal::parseText<T>(pos, end);
  });
}

// The descriptor entered in the type tree for T (the built-ins are not entered: their
// descriptors are the framework's own).
template <class T>
Qoz::QozType const* registered() {
  Qoz::QozType const* own = descriptorOf<T>();
  if constexpr (std::is_enum_v<T>) {
    // An enumeration's descriptor knows its short name only.
    std::string const name = own->name().str();
    if (Qoz::QozType::typeNode(Qoz::Name("Pfc::" + name)) != own &&
        Qoz::QozType::typeNode(Qoz::Name("Dcbx::" + name)) != own)
      fail("not in the type tree", name);
  } else if constexpr (!dcbstate::internal::isBuiltin<T>) {
    std::string const name = T::qozInfo().qualifiedName;
    if (Qoz::QozType::typeNode(Qoz::Name(name)) != own) fail("not in the type tree", name);
  }
  return own;
}

// Compares a double read from `text` with strtod's reading of the same characters, for
// texts made only of what both grammars share (digits, point, sign, exponent).
void checkDouble(std::string const& text, bool accepted, double value) {
  size_t b = text.find_first_not_of(" \t\n\r");
  size_t e = text.find_last_not_of(" \t\n\r");
  if (b == std::string::npos) return;
  std::string const t = text.substr(b, e - b + 1);
  if (t.find_first_not_of("0123456789.eE+-") != std::string::npos) return;
  if (t.size() > 1 && t[0] == '+' && (t[1] == '+' || t[1] == '-')) return;
  char* stop = nullptr;
  errno = 0;
  double const expected = std::strtod(t.c_str(), &stop);
  bool const whole = stop == t.c_str() + t.size();
  bool const overflow = errno == ERANGE && std::isinf(expected);
  if (!whole) return;
  if (overflow) {
    if (accepted) fail("a double too large was read", text);
    return;
  }
  if (!accepted) fail("a double in range was refused", text);
  bool const underflow = errno == ERANGE;
  if (underflow && value == 0.0 && std::signbit(value) == std::signbit(expected)) return;
  if (std::memcmp(&value, &expected, sizeof value) != 0) fail("a double read differently", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size == 0) return 0;
  std::string const raw(reinterpret_cast<char const*>(data + 1), size - 1);
  Qoz::String8 const text(raw);
  fuzzing::withValueType(data[0], [&]<class T>() {
    Qoz::QozType const* type = registered<T>();
    T value{};
    bool accepted = true;
    try {
      value = parse<T>(text);
    } catch (Qoz::Exception const&) {
      accepted = false;
    }
    Qoz::Ptr<Qoz::GenericIf> wrapped;
    try {
      wrapped = type->genericIf(text, false);
    } catch (Qoz::Exception const&) {
    }
    if (bool(wrapped) != accepted) fail("the descriptor and the type disagree", raw);
    if constexpr (std::is_same_v<T, double>) checkDouble(raw, accepted, value);
    if (!accepted) return;
    std::string const printed = print(value);
    if (wrapped->strRep().str() != printed) fail("the descriptor prints otherwise", raw);
    T again{};
    try {
      again = parse<T>(Qoz::String8(printed));
    } catch (Qoz::Exception const& e) {
      fail("a printed value does not read back", printed);
    }
    if (print(again) != printed) fail("a printed value reads back otherwise", printed);
  });
  return 0;
}
