// Typed operations on one field of a value type (or one stored attribute), written once as
// templates and instantiated per field into the type's constant field table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "qoz/builtin.h"
#include "qoz/exception.h"
#include "qoz/nbo.h"
#include "qoz/text.h"

namespace dcbstate::internal {

template <class F>
constexpr bool isBuiltin =
    std::is_arithmetic_v<F> || std::is_same_v<F, Qoz::String8> || std::is_same_v<F, Qoz::Name>;

// The descriptor of a field type: the framework's for built-ins, the type's own for schema
// types (an enumeration E provides qozDescriptor(E const*) next to its declaration).
template <class F>
Qoz::QozType const* descriptorOf() {
  if constexpr (isBuiltin<F>) {
    return Qoz::Builtin<F>::_fwkType();
  } else if constexpr (std::is_enum_v<F>) {
    return qozDescriptor(static_cast<F const*>(nullptr));
  } else {
    return F::_fwkType();
  }
}

template <class F>
void appendText(std::string& out, F const& v) {
  using Qoz::valueToStrep;
  if constexpr (std::is_same_v<F, float>) {
    out += valueToStrep(static_cast<double>(v)).view();
  } else {
    out += valueToStrep(v).view();
  }
}

template <class F>
F parseText(Qoz::TextPos& pos, Qoz::TextPos const& end) {
  if constexpr (isBuiltin<F>) {
    return Qoz::parseBuiltin<F>(pos, end);
  } else if constexpr (std::is_enum_v<F>) {
    return sequenceToValue(pos, end, static_cast<F*>(nullptr));
  } else {
    return F(pos, end);
  }
}

template <class F>
void writeWire(Qoz::Ptr<Qoz::NboAttrLog::Out> const& out, F const& v) {
  if constexpr (std::is_enum_v<F>) {
    out << static_cast<int>(v);
  } else {
    out << v;
  }
}

// Reads a field; an enumeration number without a name raises the enumeration's range error.
template <class F>
F readWire(Qoz::NboAttrLog::In* in) {
  if constexpr (std::is_same_v<F, bool>) {
    return in->nextbool();
  } else if constexpr (std::is_same_v<F, unsigned char>) {
    return in->nextU8();
  } else if constexpr (std::is_same_v<F, unsigned short>) {
    return in->nextU16();
  } else if constexpr (std::is_same_v<F, unsigned int>) {
    return in->nextU32();
  } else if constexpr (std::is_same_v<F, int>) {
    return in->nextI32();
  } else if constexpr (std::is_same_v<F, float>) {
    return in->nextFloat();
  } else if constexpr (std::is_same_v<F, double>) {
    return in->nextSeconds();
  } else if constexpr (std::is_same_v<F, Qoz::String8>) {
    return in->nextString();
  } else if constexpr (std::is_same_v<F, Qoz::Name>) {
    return Qoz::Name(in->nextString());
  } else if constexpr (std::is_enum_v<F>) {
    return qozEnumInstance(static_cast<F*>(nullptr), in->nextU32());
  } else {
    return F(in, Qoz::streamBogon);
  }
}

// The wrapper of a copy of v, made by its type's descriptor; a built-in's is made here,
// as Builtin<F>::genericIf makes it, without the descriptor's virtual call.
template <class F>
Qoz::Ptr<Qoz::GenericIf> wrap(F const& v, bool constFlag) {
  if constexpr (isBuiltin<F>) {
    return Qoz::GenericIfBuiltin<F>::GenericIfBuiltinIs(v, constFlag);
  } else {
    return descriptorOf<F>()->genericIf(&v, constFlag);
  }
}

// The descriptor of F held counted once, so that unwrapping counts no reference per call.
template <class F>
Qoz::Ptr<Qoz::QozType const> const& descriptorPtrOf() {
  static Qoz::Ptr<Qoz::QozType const> const descriptor(descriptorOf<F>());
  return descriptor;
}

// unwrap's road through the wrapper's voidPtrIs, out of line so that unwrap stays small.
template <class F>
[[gnu::noinline]] F const& unwrapVirtual(Qoz::GenericIf const& v) {
  return *static_cast<F const*>(v.voidPtrIs(descriptorPtrOf<F>()));
}

// The value a wrapper holds as an F; a wrapper of another type raises its voidPtrIs refusal.
// A built-in's own wrapper class, told by its exact type, answers inline without the
// virtual call (which would answer the same): the common argument of a reflection set.
template <class F>
inline F const& unwrap(Qoz::GenericIf const& v) {
  if constexpr (isBuiltin<F>) {
    if (typeid(v) == typeid(Qoz::GenericIfBuiltin<F>)) [[likely]] {
      return static_cast<Qoz::GenericIfBuiltin<F> const&>(v).value();
    }
  }
  return unwrapVirtual<F>(v);
}

// ---- bounds of value-type fields: Qoz::RangeException with the schema's text

template <std::integral F>
void checkAtMost(F v, long long hi, char const* text) {
  if (std::cmp_greater(v, hi)) Qoz::throwRangeException(text);
}
template <std::integral F>
void checkAtLeast(F v, long long lo, char const* text) {
  if (std::cmp_less(v, lo)) Qoz::throwRangeException(text);
}
template <std::integral F>
void checkWithin(F v, long long lo, long long hi, char const* text) {
  if (std::cmp_less(v, lo) || std::cmp_greater(v, hi)) Qoz::throwRangeException(text);
}
inline void checkBytesAtMost(Qoz::String8 const& v, std::size_t max, char const* text) {
  if (v.size() > max) Qoz::throwRangeException(text);
}
// An enumeration field that holds only named enumerators: a number without a name raises
// the enumeration's own range error, as its wire reader does.
template <class E>
requires std::is_enum_v<E>
void checkNamed(E v) { qozEnumInstance(static_cast<E*>(nullptr), static_cast<unsigned int>(v)); }

// The stream form of a field: a string's raw bytes, a number's text, a schema type's own.
template <class F>
std::ostream& streamField(std::ostream& os, F const& v) {
  if constexpr (std::is_same_v<F, Qoz::String8> || std::is_same_v<F, Qoz::Name>) {
    return os << v;
  } else if constexpr (std::is_arithmetic_v<F>) {
    std::string text;
    appendText(text, v);
    return os << text;
  } else {
    return os << v;
  }
}

// ---- functions of computed attributes

// The first field in the upper 16 bits, the second in the lower, in unsigned 32-bit
// arithmetic (a negative enumerator shifts as its two's-complement bits).
template <class A, class B>
constexpr uint32_t highLow16(A const& high, B const& low) noexcept {
  return (static_cast<uint32_t>(high) << 16) | static_cast<uint32_t>(low);
}

// Jenkins's one-at-a-time hash over the fields' bytes, in the order given: an integer or an
// enumeration from its least to its most significant byte, a value type as its stored
// fields in declaration order. All in unsigned 32-bit arithmetic.
namespace oneAtATime_internal {
inline constexpr uint32_t step(uint32_t h, uint32_t byte) noexcept {
  h += byte;
  h += h << 10;
  h ^= h >> 6;
  return h;
}
template <class F>
constexpr uint32_t feed(uint32_t h, F const& v) noexcept {
  if constexpr (std::is_enum_v<F> || std::is_integral_v<F>) {
    static_assert(!std::is_same_v<F, bool>, "a bool has no bytes to hash");
    using U =
        std::make_unsigned_t<typename std::conditional_t<std::is_enum_v<F>, std::underlying_type<F>,
                                                         std::type_identity<F>>::type>;
    auto u = static_cast<U>(v);
    for (std::size_t i = 0; i < sizeof(U); ++i)
      h = step(h, static_cast<uint32_t>(u >> (8 * i)) & 0xffu);
    return h;
  } else {
    std::apply([&](auto const&... f) { ((h = feed(h, f)), ...); }, v.qozFields());
    return h;
  }
}
}  // namespace oneAtATime_internal

template <class... F>
constexpr uint32_t oneAtATime(F const&... fields) noexcept {
  uint32_t h = 0;
  ((h = oneAtATime_internal::feed(h, fields)), ...);
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

}  // namespace dcbstate::internal
