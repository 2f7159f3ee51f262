// Removal from an open-addressed table probed linearly: the tables of adapters by entity
// id (qoz/demuxer.h) and of child ids by key (runtime/state_adapter.h) share it.
#pragma once

#include <cstddef>

namespace Qoz {

// Closes the gap left at slot `gap` (already freed by the caller) of a table of `mask` + 1
// slots, a power of two, by backward shift: each taken slot after it whose probe could not
// reach it across the gap moves into the gap, which moves on to where that slot was, so
// that no lookup stops short at a free slot and no tombstones are left. `taken(j)` tells
// whether slot j is in use, `home(j)` where the probe of slot j's key starts, and
// `move(j, gap)` moves slot j into the gap, leaving j free.
template <class Taken, class Home, class Move>
void closeProbeGap(size_t gap, size_t mask, Taken&& taken, Home&& home, Move&& move) {
  for (size_t j = (gap + 1) & mask; taken(j); j = (j + 1) & mask) {
    size_t const h = home(j);
    // Whether h lies cyclically in (gap, j]: then slot j stays.
    if (gap < j ? (h > gap && h <= j) : (h > gap || h <= j)) continue;
    move(j, gap);
    gap = j;
  }
}

}  // namespace Qoz
