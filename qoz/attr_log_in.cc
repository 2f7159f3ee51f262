/*
 * Keeps the process-wide list of demultiplexers and the per-thread chain of anchors for children
 * being made from records, and writes sync-mode records. Walks run over a counted copy of the
 * list, so entries may come and go meanwhile. Anchors link through the stack, each restoring the
 * one before it.
 */
#include "qoz/attr_log_in.h"

#include <algorithm>

namespace Qoz {
namespace {

[[gnu::tls_model(
    "initial-exec")]] thread_local constinit MsgChannel::DeserializingEidAnchor* innermostAnchor =
    nullptr;

}  // namespace

[[gnu::tls_model("initial-exec")]] thread_local constinit ReceiveHold* ReceiveHold::innermost_ =
    nullptr;

NboAttrLog::DemuxerManager::Iterator NboAttrLog::DemuxerManager::nboDemuxerIterator() const {
  std::vector<Ptr<Demuxer>> list;
  list.reserve(demuxers_.size());
  for (Demuxer* d : demuxers_) list.emplace_back(d);
  return Iterator(std::move(list));
}

void NboAttrLog::DemuxerManager::demuxerIs(Demuxer* demux) {
  // Entering twice keeps one entry, so the single erase in demuxerDel leaves no dangling pointer
  // behind.
  if (std::find(demuxers_.begin(), demuxers_.end(), demux) == demuxers_.end())
    demuxers_.push_back(demux);
}

void NboAttrLog::DemuxerManager::demuxerDel(Demuxer* demux) noexcept {
  auto at = std::find(demuxers_.begin(), demuxers_.end(), demux);
  if (at != demuxers_.end()) demuxers_.erase(at);
}

NboAttrLog::DemuxerManager* globalNboAttrLogDemuxerManager() noexcept {
  // Never destroyed: demultiplexers of static objects may leave it during exit.
  static auto* manager = new NboAttrLog::DemuxerManager;
  return manager;
}

MsgChannel::DeserializingEidAnchor::DeserializingEidAnchor(EntityId id,
                                                           Entity const* parent) noexcept
    : id_(id), parent_(parent), outer_(innermostAnchor) {
  innermostAnchor = this;
}

// Correct only if anchors end in reverse order on the thread that made them, as scoped locals do.
MsgChannel::DeserializingEidAnchor::~DeserializingEidAnchor() { innermostAnchor = outer_; }

EntityId MsgChannel::deserializingEid(Entity const* parent) noexcept {
  for (DeserializingEidAnchor* a = innermostAnchor; a; a = a->outer_) {
    // Nested creations under other parents are passed over: with A's anchor outside B's, asking
    // for A skips B's id.
    if (a->parent_ == parent) return a->id_;
  }
  return EntityId();
}

void syncModeRecordIs(Ptr<NboAttrLog::Out> const& out, EntityId id, uint32_t mode) {
  // The fixed size 4 must match the u32 written below.
  RecordWriter record(out, {id, syncModeAttrId, 0, 4, 0, 0});
  out << mode;
  record.end();
}

}  // namespace Qoz
