// Conversions of enumerations, driven by a per-enumeration table of its enumerators.
#pragma once

#include <cstdint>
#include <span>

#include "qoz/string.h"

namespace dcbstate::internal {

struct EnumEntry {
  char const* name;
  int32_t value;
};

struct EnumInfo {
  char const* typeName;  // the short type name, also the text of a range error
  std::span<EnumEntry const> entries;
};

// The enumerator of number `n` (compared unsigned); raises Qoz::RangeException with the
// type name when no enumerator has it.
int32_t enumByNumber(EnumInfo const& info, unsigned int n);
// The first enumerator whose name equals `name` byte for byte; raises like enumByNumber.
int32_t enumByName(EnumInfo const& info, Qoz::String8 const& name);
// The enumerator's name, or "<Type>(<number>)" for a number without one.
Qoz::String8 enumName(EnumInfo const& info, int32_t value);

}  // namespace dcbstate::internal
