// Per-type attribute tables.
#pragma once

#include <cstdint>
#include <span>

#include "qoz/types.h"

namespace dcbstate::internal {

// The names of a type's own attributes, indexed from its first id.
struct AttrNames {
  Qoz::AttributeId first;
  std::span<char const* const> names;

  char const* find(Qoz::AttributeId id) const noexcept {
    // In unsigned arithmetic: id - first overflows an int for ids far below first.
    auto i = static_cast<std::size_t>(static_cast<uint32_t>(id) - static_cast<uint32_t>(first));
    return i < names.size() ? names[i] : nullptr;
  }
};

}  // namespace dcbstate::internal
