// The types whose text and wire forms the value targets read: every built-in a schema
// field can have, and every enumeration and value type of the schemas. A new schema type
// joins here; the first byte of an input picks the type by its place in the list.
#pragma once

#include <cstddef>
#include <tuple>

#include "Dcbx.h"
#include "Pfc.h"

namespace fuzzing {

using ValueTypes =
    std::tuple<bool, unsigned char, unsigned short, unsigned int, int, float, double, Qoz::String8,
               Qoz::Name, Pfc::WatchdogAction, Pfc::WatchdogRecoveryConfig, Pfc::PortTimerConfig,
               Pfc::QueueType, Pfc::WatchdogQueueState, Pfc::TxQueueId, Pfc::TxQueue,
               Pfc::WatchdogQueueStuckRecoveryEventInfo, Pfc::BoundedString44,
               Dcbx::ApplicationPrioritySel, Dcbx::DcbxMode, Dcbx::ApplicationPriorityEntry::Key,
               Dcbx::ApplicationPriorityEntry, Dcbx::TrafficClasses,
               Dcbx::PriorityFlowControlConfigInfo, Dcbx::CeeControlTlvInfo>;

// Calls fn.template operator()<T>() for the type at `index` (modulo the list's length).
template <class Fn, size_t I = 0>
void withValueType(size_t index, Fn&& fn) {
  constexpr size_t n = std::tuple_size_v<ValueTypes>;
  if constexpr (I < n) {
    if (index % n == I) {
      fn.template operator()<std::tuple_element_t<I, ValueTypes>>();
    } else {
      withValueType<Fn, I + 1>(index, std::forward<Fn>(fn));
    }
  }
}

}  // namespace fuzzing
