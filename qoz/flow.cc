/*
 * Keeps what a flow needs to resume between turns: the current attribute id, at most one
 * bookmarked key and the aborts owed for abandoned passes. Replacing a bookmark queues an abort
 * for the old collection; taking or releasing one queues none. A held key is freed through the
 * release function stored with it, unless bookmarkTake hands it over.
 */
#include "qoz/flow.h"

#include <algorithm>

#include "qoz/demuxer.h"
#include "qoz/stream_adapter.h"

namespace Qoz {

NboAttrLog::FlowOut::FlowOut(Ptr<Out> const& out, Ptr<StreamAdapter> const& adapter,
                             ConnectDesc const& cd, bool incremental, AttributeId start)
    : out_(out),
      adapter_(adapter.ptr()),
      connectDesc_(cd.local().path().empty() && cd.remote().path().empty()
                       ? nullptr
                       : std::make_unique<ConnectDesc const>(cd)),
      start_(start),
      attrId_(start),
      dataBits_(incremental ? incrementalOnly : 0) {}

NboAttrLog::FlowOut::~FlowOut() { bookmarkDel(); }

ConnectDesc const& NboAttrLog::FlowOut::connectDesc() const noexcept {
  static ConnectDesc const none;
  return connectDesc_ ? *connectDesc_ : none;
}

void NboAttrLog::FlowOut::adapterIs(StreamAdapter* adapter) noexcept {
  adapter_ = adapter;
  if (!adapter && scheduler_) scheduler_->flowUnschedule(this);
}

void NboAttrLog::FlowOut::attrIdIs(AttributeId id) noexcept {
  // With a bookmark on collection 5, asking for 8 stores 5, but asking for 3 stores 3.
  attrId_ = hasBookmark() && id > bookmark_.attrId ? bookmark_.attrId : id;
}

void NboAttrLog::FlowOut::bookmarkIs(AttributeId id, void* key, void (*release)(void*)) {
  if (hasBookmark()) {
    try {
      // Comes before the old bookmark is freed, since growing the vector may throw.
      pendingAbortIs(bookmark_.attrId);
    } catch (...) {
      release(key);  // the new key is the caller's no more: not held, so freed here
      throw;
    }
    bookmarkDel();
  }
  bookmark_ = {id, key, release};
}

void* NboAttrLog::FlowOut::bookmarkTake(AttributeId id) noexcept {
  if (!hasBookmark() || bookmark_.attrId != id) return nullptr;
  void* key = bookmark_.key;
  bookmark_ = {};
  return key;
}

void NboAttrLog::FlowOut::bookmarkRelease() noexcept {
  // Cleared before release runs, so the flow never points at a freed key.
  Bookmark gone = bookmark_;
  bookmark_ = {};
  gone.release(gone.key);
}

void NboAttrLog::FlowOut::pendingAbortIs(AttributeId id) {
  // An id already waiting is not queued again, so one abort covers repeated abandonments.
  if (std::find(pendingAborts_.begin(), pendingAborts_.end(), id) == pendingAborts_.end()) {
    pendingAborts_.push_back(id);
  }
}

void NboAttrLog::FlowOut::pendingAbortDel(AttributeId id) noexcept {
  auto at = std::find(pendingAborts_.begin(), pendingAborts_.end(), id);
  if (at != pendingAborts_.end()) pendingAborts_.erase(at);
}

}  // namespace Qoz
