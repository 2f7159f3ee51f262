// Tables of reflective calls that must be refused, and the message each must raise.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>

#include "qoz/generic_if.h"
#include "tests/error_of.h"

namespace dcbstate::testing {

struct RefusedOp {
  Qoz::GenericIf* wrapper;
  Qoz::GenericIf::AttributeOp op;
  Qoz::Ptr<Qoz::GenericIf const> index;
  Qoz::Ptr<Qoz::GenericIf> value;
  char const* error;
};

// Each call raises its own error; `after`, when given, checks what must hold after each
// (that the refusal changed nothing).
inline void expectRefused(std::span<RefusedOp const> cases,
                          std::function<void()> const& after = {}) {
  for (RefusedOp const& c : cases) {
    SCOPED_TRACE(std::to_string(c.op.attribute) + "/" + std::to_string(c.op.op));
    EXPECT_EQ(errorOf([&] { c.wrapper->attributeOp(c.op, c.index, c.value); }), c.error);
    if (after) after();
  }
}

}  // namespace dcbstate::testing
