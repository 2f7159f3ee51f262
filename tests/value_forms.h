// A value's text, wire and reflective forms, for tests of value types and reflection.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qoz/builtin.h"
#include "qoz/generic_if.h"
#include "qoz/nbo.h"
#include "qoz/text.h"

namespace dcbstate::testing {

// The value of type `T` that `text` is (its text form), or the framework's exception.
template <class T>
T parse(std::string const& text) {
  return Qoz::strepToValue(Qoz::String8(text), static_cast<T*>(nullptr));
}

// An empty output to write values to in wire form.
inline Qoz::Ptr<Qoz::NboAttrLog::Out> wire() {
  return Qoz::Ptr<Qoz::NboAttrLog::Out>(new Qoz::NboAttrLog::Out);
}

inline std::vector<uint8_t> bytesOf(Qoz::Ptr<Qoz::NboAttrLog::Out> const& out) {
  return std::vector<uint8_t>(out->data(), out->data() + out->size());
}

// The value of type `T` that `bytes` hold in wire form, or the framework's exception.
template <class T>
T readBack(std::vector<uint8_t> const& bytes) {
  Qoz::NboAttrLog::In in(bytes.data(), bytes.size());
  return T(&in, Qoz::streamBogon);
}

// The reflection wrapper of a built-in value.
template <class T>
Qoz::Ptr<Qoz::GenericIf> builtin(T v) {
  return Qoz::Builtin<T>::_fwkType()->genericIf(&v, false);
}

// A reflective list, as a list constructor or a keyed write takes it.
inline Qoz::Ptr<Qoz::GenericIf> list(std::vector<Qoz::Ptr<Qoz::GenericIf const>> items) {
  return Qoz::GenericIf::List_::List_Is(std::move(items));
}

}  // namespace dcbstate::testing
