// The text of the framework exception a call raises, for tables of refusals.
#pragma once

#include <string>

#include "qoz/exception.h"

namespace dcbstate::testing {

// "(no error)" when the call returns.
template <class F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (Qoz::Exception const& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace dcbstate::testing
