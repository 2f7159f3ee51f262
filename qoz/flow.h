// Flows: what an adapter still has to send on its output, sent a turn at a time.
//
// A state adapter writes each change at once while its output has room. When it cannot,
// or when the peer needs the whole state (a new connection, a new child), the adapter's
// flow remembers what is left: the generated flow type keeps a dirty bit per attribute
// and a dirty-key map per collection, and the demultiplexer's scheduler
// (qoz/demuxer.h) gives the flow turns (StreamAdapter::handleAttrFlowOut) while the
// output has room. A turn goes through the attributes from the flow's current attribute
// id and answers the id to resume at next time, or 0 when it got to the end.
//
// A collection that the peer has not seen whole is sent in a full pass: a
// transactionBegin marker, every member, a transactionEnd marker. A pass may take several
// turns; between them the flow holds one bookmark, the key of the member to send first in
// the next turn. A bookmark knows its collection and frees its key by its own type, so
// whatever the flow's current attribute id says when it goes, the right key is freed.
//
// One bookmark per flow: a flow holding one never moves its current attribute id past
// the bookmarked collection (see attrIdIs), so no other collection's pass can begin
// before that one ends. Should a bookmark be replaced all the same, the pass it belonged
// to is abandoned: an abort is queued for it (pendingAborts, sent at the start of the next
// turn) and the pass starts again from its beginning.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "qoz/attr_log.h"
#include "qoz/entity.h"

namespace Qoz {

class StreamAdapter;

class EntityUriPath {
 public:
  explicit EntityUriPath(String8 path = String8()) : path_(std::move(path)) {}
  String8 const& path() const noexcept { return path_; }

 private:
  String8 path_;
};

// The two ends a flow connects: the local entity's path and the peer's.
class ConnectDesc {
 public:
  ConnectDesc(EntityUriPath local = EntityUriPath(), EntityUriPath remote = EntityUriPath())
      : local_(std::move(local)), remote_(std::move(remote)) {}
  EntityUriPath const& local() const noexcept { return local_; }
  EntityUriPath const& remote() const noexcept { return remote_; }

 private:
  EntityUriPath local_;
  EntityUriPath remote_;
};

class NboAttrLog::FlowOut : public PtrInterface {
 public:
  // Data bits.
  static constexpr uint8_t incrementalOnly = 0x4;  // collections get no full pass
  static constexpr uint8_t flowBlocked = 0x10;     // the turn cannot go on; cleared at each turn

  // A flow of `adapter` on `out`, its current attribute id `start`. `incremental` starts
  // it with incrementalOnly: the peer already has every collection whole, only changes
  // are to be sent.
  FlowOut(Ptr<Out> const& out, Ptr<StreamAdapter> const& adapter, ConnectDesc const& cd,
          bool incremental, AttributeId start);
  // Frees a bookmark still held.
  ~FlowOut() override;
  FlowOut(FlowOut const&) = delete;
  FlowOut& operator=(FlowOut const&) = delete;

  Ptr<Out> const& out() const noexcept { return out_; }
  ConnectDesc const& connectDesc() const noexcept;
  // The adapter, which owns the flow; null once it let the flow go. A flow let go leaves
  // its scheduler's queue at once (the queue's reference goes: the caller holds the flow).
  StreamAdapter* adapter() const noexcept { return adapter_; }
  void adapterIs(StreamAdapter* adapter) noexcept;
  AttributeId start() const noexcept { return start_; }
  // The demultiplexer whose scheduler queue holds the flow; null while it is in none (an
  // unscheduled flow, or one whose turn is running).
  Demuxer* scheduler() const noexcept { return scheduler_; }
  // Starts the flow over as a new flow of its adapter from `start` would start: no
  // bookmark, no pending aborts, the data bits and attribute id of a new flow. A derived
  // flow resets its own state too. What the flow owed the peer is the caller's to send
  // first (StreamAdapter::doThis).
  virtual void restartIs(bool incremental, AttributeId start) noexcept {
    bookmarkDel();
    pendingAborts_.clear();
    start_ = start;
    attrId_ = start;
    dataBits_ = incremental ? incrementalOnly : 0;
  }

  AttributeId attrId() const noexcept { return attrId_; }
  // Moves the current attribute id; while a bookmark is held, an id after its collection
  // stays at the collection, so that the pass it is in goes on first.
  virtual void attrIdIs(AttributeId id) noexcept;

  uint8_t dataBits() const noexcept { return dataBits_; }
  virtual void qozDataBitsIs(uint8_t bits) noexcept { dataBits_ = bits; }
  bool blocked() const noexcept { return dataBits_ & flowBlocked; }

  // ---- The bookmark.
  bool hasBookmark() const noexcept { return bookmark_.key != nullptr; }
  // The bookmarked collection's id, 0 without a bookmark.
  AttributeId bookmarkAttrId() const noexcept { return bookmark_.attrId; }
  void const* bookmark() const noexcept { return bookmark_.key; }
  // Holds `key`, a heap copy that `release` frees, for collection `id`; a bookmark already
  // held is freed and its pass abandoned (an abort is queued for it). Should queuing the
  // abort raise, `key` is freed and the bookmark held stays.
  virtual void bookmarkIs(AttributeId id, void* key, void (*release)(void*));
  // Hands over the key held for collection `id` (the caller frees it with the release it
  // gave) and clears the bookmark. Null, leaving the bookmark alone, when it is another
  // collection's or there is none.
  void* bookmarkTake(AttributeId id) noexcept;
  // Frees the bookmark, whichever collection it is of.
  void bookmarkDel() noexcept {
    if (hasBookmark()) bookmarkRelease();
  }

  // ---- Aborts to send at the start of the next turn, in the order queued.
  std::vector<AttributeId> const& pendingAborts() const noexcept { return pendingAborts_; }
  void pendingAbortIs(AttributeId id);
  virtual void pendingAbortDel(AttributeId id) noexcept;

  // Anything left to send; the base has only its pending aborts.
  virtual bool hasDirtyAttributes() const { return !pendingAborts_.empty(); }

 private:
  struct Bookmark {
    AttributeId attrId = 0;
    void* key = nullptr;
    void (*release)(void*) = nullptr;
  };

  friend class Demuxer;

  void bookmarkRelease() noexcept;

  Ptr<Out> out_;
  StreamAdapter* adapter_;
  // Held only when either end has a path: the flows the runtime makes for every child carry
  // an empty one, and leaving it out keeps each of them 40 bytes smaller.
  std::unique_ptr<ConnectDesc const> connectDesc_;
  AttributeId start_;
  AttributeId attrId_;
  uint8_t dataBits_;
  Bookmark bookmark_;
  std::vector<AttributeId> pendingAborts_;
  // The scheduler's queue links (qoz/demuxer.h): the queue holds one reference while linked.
  Demuxer* scheduler_ = nullptr;
  FlowOut* schedPrev_ = nullptr;
  FlowOut* schedNext_ = nullptr;
  uint64_t schedStamp_ = 0;  // when it was queued: a round takes the flows queued before it
};

// Typed bookmarks: a heap copy of `key` for collection `id`.
template <class K>
void qozFlowOutBookmarkEnq(NboAttrLog::FlowOut* flow, AttributeId id, K const& key) {
  flow->bookmarkIs(id, new K(key), [](void* k) { delete static_cast<K*>(k); });
}

// The key bookmarked for collection `id`, freed and cleared; none when the bookmark is of
// another collection (which keeps it) or there is none.
template <class K>
std::optional<K> qozFlowOutBookmarkDeq(NboAttrLog::FlowOut* flow, AttributeId id) {
  K* k = static_cast<K*>(flow->bookmarkTake(id));
  if (!k) return std::nullopt;
  std::optional<K> key(std::move(*k));
  delete k;
  return key;
}

// The receiving side's state for one entity: the collection whose pass is coming in.
class NboAttrLog::FlowIn : public PtrInterface {
 public:
  explicit FlowIn(EntityId id) noexcept : entityId_(id) {}
  EntityId entityId() const noexcept { return entityId_; }
  AttributeId aid() const noexcept { return aid_; }
  void aidIs(AttributeId id) noexcept { aid_ = id; }
  bool handlingTransaction() const noexcept { return handlingTransaction_; }
  void handlingTransactionIs(bool on) noexcept { handlingTransaction_ = on; }

 private:
  EntityId entityId_;
  AttributeId aid_ = 0;
  bool handlingTransaction_ = false;
};

}  // namespace Qoz
