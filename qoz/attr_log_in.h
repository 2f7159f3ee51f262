// The attribute log's receiving side: what the framework gives the adapters that apply
// incoming records.
//
// A connection endpoint (qoz/connection.h, receive) reads each whole record from its
// input and hands it on by its header:
//   creation record ({1, 0}, creationAttrId)  the endpoint makes the entity (or finds the
//                                             copy its directory has) and its adapter;
//   transaction marker                        the adapter of the entity id,
//                                             handleAttrTransaction;
//   anything else                             the adapter of the entity id,
//                                             handleAttrDeserialization, which reads the
//                                             fields from the output's reverse log (the
//                                             input, positioned at the record's fields).
// A record for an entity id the connection does not know, of a type the process does not
// know, truncated, or with fields the kind does not allow, is refused: it is counted, its
// error kept, and nothing of it is applied. So is a record that names an entity by an id
// of the receiver's own form that the receiver did not give it (Demuxer::peerIdCheck). A
// creation record for a copy whose adapter is on the connection already keeps that
// adapter and the flags the receiver gave it. Framing that cannot be trusted any more (a
// length word below the minimum, a record without its tokens) closes the connection.
//
// Sync-mode records ({eid, syncModeAttrId, 0, 4}, u32 mode) tell a replica where its copy
// of a mounted root stands: the endpoint that mounts a root sends syncModeResyncing after
// the creation record, and syncModeSynced once the whole state has gone out.
#pragma once

#include <cstdint>
#include <vector>

#include "qoz/attr_log.h"
#include "qoz/demuxer.h"

namespace Qoz {

// The Expect ids of an enumeration number's conversion and of a child's creation from a
// record.
inline constexpr int enumConversionExpectId = 12;
inline constexpr int childCreationExpectId = 16;

// Every demultiplexer of the process, for the records that concern an entity on every
// connection it is replicated on (sync-mode records). A demultiplexer enters itself when
// made and leaves when it goes.
class NboAttrLog::DemuxerManager {
 public:
  // A walk over the demultiplexers there were when it was made; each is held while the
  // walk is at it, so one going away meanwhile is still safe to ask (it is closed).
  class Iterator {
   public:
    Demuxer* ptr() const noexcept { return at_ < list_.size() ? list_[at_].ptr() : nullptr; }
    Demuxer* operator->() const noexcept { return ptr(); }
    explicit operator bool() const noexcept { return ptr() != nullptr; }
    Iterator& operator++() noexcept {
      ++at_;
      return *this;
    }

   private:
    friend class DemuxerManager;
    explicit Iterator(std::vector<Ptr<Demuxer>> list) noexcept : list_(std::move(list)) {}
    std::vector<Ptr<Demuxer>> list_;
    size_t at_ = 0;
  };

  Iterator nboDemuxerIterator() const;
  size_t demuxers() const noexcept { return demuxers_.size(); }

  // For Demuxer's constructor and destructor.
  void demuxerIs(Demuxer* demux);
  void demuxerDel(Demuxer* demux) noexcept;

 private:
  std::vector<Demuxer*> demuxers_;  // raw: each leaves before it dies
};

NboAttrLog::DemuxerManager* globalNboAttrLogDemuxerManager() noexcept;

// Message channels: connections whose adapters are told, through a channel entry, what
// the records they apply mean for the channel. The framework keeps the entry's mode; what
// a channel does with it is the channel's.
class MsgChannel {
 public:
  enum Mode : uint32_t { msgChannelModeNone = 0, msgChannelModeChild = 1, msgChannelModeSync = 3 };

  class Constrainer {
   public:
    class QozEntry;
  };
  class DeserializingEidAnchor;

  // The entity id under which a child of `parent` is being made from a record (the
  // innermost anchor of the calling thread for that parent), or the empty id.
  static EntityId deserializingEid(Entity const* parent) noexcept;
};

// The channel entry an adapter carries (StreamAdapter::channelEntry).
class MsgChannel::Constrainer::QozEntry : public PtrInterface {
 public:
  uint32_t mode() const noexcept { return mode_; }
  // msgChannelModeChild once a child announcement was applied, msgChannelModeSync once a
  // sync-mode record was.
  void modeIs(uint32_t mode) noexcept { mode_ = mode; }

 private:
  uint32_t mode_ = msgChannelModeNone;
};

// Names, for its scope, the entity id under which a child of `parent` is being made, so
// that what runs while it is made (its parent's reactors, a channel) can tell.
class MsgChannel::DeserializingEidAnchor {
 public:
  DeserializingEidAnchor(EntityId id, Entity const* parent) noexcept;
  ~DeserializingEidAnchor();
  DeserializingEidAnchor(DeserializingEidAnchor const&) = delete;
  DeserializingEidAnchor& operator=(DeserializingEidAnchor const&) = delete;

 private:
  friend class MsgChannel;
  EntityId id_;
  Entity const* parent_;
  DeserializingEidAnchor* outer_;
};

// What a connection's receive loop holds while it hands one record to an adapter (the
// innermost of these on the calling thread): the adapter, by a counted reference of the
// loop's own, and the input the record is read from, which the loop's endpoint holds for
// the whole batch of records. An apply of that very adapter from that input can count on
// both staying alive however its reactors let things go, without counting references of
// its own; any other call, nested or not, finds no hold for what it has.
class ReceiveHold {
 public:
  ReceiveHold(StreamAdapter const* sa, NboAttrLog::In const* in) noexcept
      : sa_(sa), in_(in), outer_(innermost_) {
    innermost_ = this;
  }
  ~ReceiveHold() { innermost_ = outer_; }
  ReceiveHold(ReceiveHold const&) = delete;
  ReceiveHold& operator=(ReceiveHold const&) = delete;

  static bool holds(StreamAdapter const& sa, NboAttrLog::In const* in) noexcept {
    ReceiveHold const* h = innermost_;
    return h && h->sa_ == &sa && h->in_ == in;
  }

 private:
  // initial-exec: read in place rather than through the dynamic loader on every record.
  [[gnu::tls_model("initial-exec")]] static thread_local constinit ReceiveHold* innermost_;
  StreamAdapter const* sa_;
  NboAttrLog::In const* in_;
  ReceiveHold* outer_;
};

// Writes a sync-mode record of the adapter with entity id `id`.
void syncModeRecordIs(Ptr<NboAttrLog::Out> const& out, EntityId id, uint32_t mode);

}  // namespace Qoz
