// Scalar vocabulary shared by the framework and every schema.
#pragma once

#include <cstdint>

namespace Qoz {

// The number of an attribute. Entity attributes start at firstEntityAttrId, value-type
// fields at firstValueAttrId; a removal record carries the negated id, hence signed.
using AttributeId = int32_t;
// A double holding seconds: intervals, timeouts and event times.
using Seconds = double;

inline constexpr AttributeId fwkKeyAttrId = 0;
inline constexpr AttributeId zeroReferencesAttrId = 5;
inline constexpr AttributeId qozHasAttrLogInterfaceAttrId = 154;
inline constexpr AttributeId firstEntityAttrId = 258;
inline constexpr AttributeId firstValueAttrId = 2;
// The Expect id of a notification pass.
inline constexpr int notificationExpectId = 0;

}  // namespace Qoz
