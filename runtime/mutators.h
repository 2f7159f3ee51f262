// Scalar, value and counter mutators shared by every entity type.
#pragma once

#include <cstdint>

#include "runtime/notify.h"

namespace dcbstate::internal {

// Stores `v` unless it equals the stored value, counts the write and notifies through
// callback Fn. Equality is the type's operator==, so doubles (and value types with double
// fields) follow IEEE: NaN is never equal and is always a change, +0.0 equals -0.0 and
// keeps the stored bits.
template <NotifyFn Fn, class T>
inline void setAttr(Qoz::Entity& e, T& slot, T const& v, Qoz::AttributeId id) {
  if (slot == v) return;
  slot = v;
  e.qozWriteCountInc_();
  notifyPassOf<Fn>(e, id);
}

// Adds `delta` (modulo 2^32) to a counter read through its accessor (`current`, so the read
// counts); notifies through Fn when the value changed; the write count is left alone.
template <NotifyFn Fn>
inline uint32_t incCounter(Qoz::Entity& e, uint32_t current, uint32_t& slot, uint32_t delta,
                           Qoz::AttributeId id) {
  slot = current + delta;
  if (slot != current) notifyPassOf<Fn>(e, id);
  return slot;
}

}  // namespace dcbstate::internal
