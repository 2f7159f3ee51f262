// The outcome of a reflective call, for tables of attribute operations.
#pragma once

#include <functional>
#include <string>

#include "qoz/exception.h"
#include "qoz/generic_if.h"

namespace dcbstate::testing {

// The result's text ("null" for none), or "<Kind>: <message>" for a refusal.
inline std::string outcome(std::function<Qoz::Ptr<Qoz::GenericIf>()> const& f) {
  try {
    Qoz::Ptr<Qoz::GenericIf> r = f();
    return r ? r->strRep().str() : "null";
  } catch (Qoz::Exception const& e) {
    char const* kind = e.id() == Qoz::Exception::range         ? "Range"
                       : e.id() == Qoz::Exception::type        ? "Type"
                       : e.id() == Qoz::Exception::unknownAttr ? "UnknownAttr"
                                                               : "Other";
    return std::string(kind) + ": " + e.message().str();
  }
}

}  // namespace dcbstate::testing
