#include "runtime/flow_out.h"

#include "runtime/state_adapter.h"

namespace dcbstate::internal {

EntityFlowOut::EntityFlowOut(SaInfo const& info, Qoz::Ptr<Qoz::NboAttrLog::Out> const& out,
                             Qoz::Ptr<Qoz::StreamAdapter> const& sa, Qoz::ConnectDesc const& cd,
                             bool incremental, Qoz::AttributeId start)
    : FlowOut(out, sa, cd, incremental, start), info_(info) {
  for (SaAttr const& a : info.attrs) {
    if (a.coll) keys_.push_back(a.coll->newDirtyKeys());
  }
}

namespace {

// The start bits of a flow starting at `start` (EntityFlowOut::qozWordIs). The two starts
// every whole-state flow and every deferred change use (SaInfo::wholeStateBits) take no walk
// of the attributes. Local to this file, so that a restart has it inline.
void startBitsIs(SaInfo const& info, DirtyWord& word, Qoz::AttributeId start) noexcept {
  auto const s = static_cast<uint32_t>(start);
  uint32_t const mask = info.scalarMask | info.syncedMask;
  if (s <= info.lowestId) return word.bitsIs(mask, info.wholeStateBits);
  if (s > info.highestId) return word.bitsIs(mask, info.syncedMask);
  for (SaAttr const& a : info.attrs) {
    auto const id = static_cast<uint32_t>(a.id);
    if (a.kind == SaKind::scalar || a.kind == SaKind::child) {
      word.bitIs(a.bit, s <= id && !a.ctorArg);
    } else {
      word.bitIs(a.bit, s > id);
    }
  }
}

}  // namespace

EntityFlowOut::~EntityFlowOut() {
  while (!keys_.empty()) keys_.pop_back();
}

void EntityFlowOut::restartIs(bool incremental, Qoz::AttributeId start) noexcept {
  // A flow that holds neither a bookmark nor dirty-key maps (a port's, say) restarts
  // without a call; any other through restartHeldIs.
  if (hasBookmark() || !keys_.empty()) [[unlikely]]
    return restartHeldIs(incremental, start);
  FlowOut::restartIs(incremental, start);
  startBitsIs(info_, *word_, start);
}

void EntityFlowOut::restartHeldIs(bool incremental, Qoz::AttributeId start) noexcept {
  FlowOut::restartIs(incremental, start);
  for (auto keys = keys_.rbegin(); keys != keys_.rend(); ++keys) (*keys)->clear();
  startBitsIs(info_, *word_, start);
}

void EntityFlowOut::qozWordIs(DirtyWord* word) noexcept {
  word_ = word;
  startBitsIs(info_, *word, start());
}

void EntityFlowOut::qozDirtyKeyIs(SaAttr const& a, void const* key, bool dirty) {
  if (dirty) {
    a.coll->dirtyIs(qozKeys(a), key);
  } else {
    a.coll->dirtyDel(qozKeys(a), key);
  }
}

bool EntityFlowOut::qozDirtyKeyDel(SaAttr const& a, void const* key) {
  return a.coll->dirtyDel(qozKeys(a), key);
}

bool EntityFlowOut::qozDirtyKey(SaAttr const& a, void const* key) const {
  return a.coll->dirty(*keys_[a.slot], key);
}

bool EntityFlowOut::hasDirtyAttributes() const {
  if (FlowOut::hasDirtyAttributes()) return true;
  for (auto const& keys : keys_) {
    if (keys->members()) return true;
  }
  uint32_t const w = word_->bits();
  return (w & info_.scalarMask) || (w & info_.syncedMask) != info_.syncedMask;
}

}  // namespace dcbstate::internal
