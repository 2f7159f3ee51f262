// State adapters: an entity's replication on one attribute-log output.
//
// A state adapter (Entity::QozNboAttrLogSa, generated per entity type as
// T::QozNboAttrLogSa) writes a record to its output for each change of its entity, and
// owns the flow (qoz/flow.h) that sends what could not be written at once. It hears of
// changes through a reactor of its own, registered on the entity and linked at the head
// of its list; the adapter itself is a reactor too, but never registered: it holds the
// entity (counted, unless it is a weak adapter) and carries the adapter's flags.
//
// Ownership: the output's demultiplexer (qoz/demuxer.h) holds every adapter that has an
// entity id on the connection; an adapter holds its output, its flow and its reactor;
// the reactor is weak and holds the adapter by a raw pointer that the adapter clears.
//
// Flags (the reactor bit set of the adapter). The framework's own bits, frameworkBits,
// are never taken from a caller's bit set: notificationFlagsIs keeps them, and the
// constructor decides them from the output --
//   outputEnabled             set when the adapter has an output;
//   flowOnDemand              set when its output says so (NboAttrLog::Out::flowOnDemand);
//   handlingScheduledFlowOut  set only during a flow turn (HandlingScheduledFlowOutAnchor);
//   0x1000000, 0x200000       not used by this framework.
// A child adapter is made from its parent's bits masked with childFlagMask, so it too
// gets these from its constructor; an adapter that already existed keeps its own.
#pragma once

#include "qoz/attr_log.h"
#include "qoz/entity.h"
#include "qoz/flow.h"

namespace Qoz {

class QozAttr;

class StreamAdapter : public Entity::NotifieeConst {
 public:
  using BitSet = PtrInterface::NotifieeConst::BitSet;

  static constexpr BitSet readOnlyAdapter = 0x4;
  static constexpr BitSet readOnlyProxy = 0x8;
  static constexpr BitSet entityReactorActive = 0x10;  // an incoming change is being applied
  static constexpr BitSet staleMark = 0x20;
  static constexpr BitSet weakAdapter = 0x40;
  static constexpr BitSet outputSuppressed = 0x100;
  static constexpr BitSet notificationsMuted = 0x2000;
  static constexpr BitSet wasRegistered = 0x80000;
  static constexpr BitSet flowOnDemand = 0x100000;
  static constexpr BitSet handlingScheduledFlowOut = 0x400000;
  static constexpr BitSet childAnnounceSuppressed = 0x2000000;
  static constexpr BitSet outputEnabled = PtrInterface::NotifieeConst::outputEnabled;
  static constexpr BitSet alwaysDefer = 0x8000000;
  static constexpr BitSet frameworkBits = 0x05700000;
  static constexpr BitSet childFlagMask = 0xffffc3cf;
  static constexpr BitSet notificationBitMask() noexcept { return ~frameworkBits; }

  enum SyncMode : uint32_t { syncModeSynced = 1, syncModeResyncing = 2 };
  enum AttrTransactionType : uint8_t {
    transactionBegin = 0,
    transactionAbort = 1,
    transactionEnd = 2
  };
  using DeserializationOptions = uint32_t;

  // The mode of number n; Qoz::RangeException "SyncMode" for another number.
  static SyncMode SyncModeInstance(uint32_t n);

  // An adapter without output.
  StreamAdapter() noexcept = default;
  // An adapter on `out`: its flags are `bits` masked by notificationBitMask() plus the
  // framework's bits for `out`; `mode` is its first sync mode (1 synced, 2 resyncing);
  // `channel` is its message-channel entry (may be null). It has no entity id yet.
  StreamAdapter(BitSet bits, unsigned mode, Ptr<NboAttrLog::Out> const& out, PtrInterface* channel);
  // Leaves its demultiplexer's table and lets its flow go.
  ~StreamAdapter() override;

  BitSet flags() const noexcept { return qoz_bitSet(); }
  void flagsIs(BitSet flags) noexcept { qoz_bitSetIs(flags); }
  // Takes `bits` for every flag but the framework's.
  void notificationFlagsIs(BitSet bits) noexcept {
    flagsIs((flags() & frameworkBits) | (bits & notificationBitMask()));
  }

  Ptr<NboAttrLog::Out> const& nboAttrLogOut() const noexcept { return out_; }
  // The demultiplexer of the output's connection, or null.
  virtual NboAttrLog::Demuxer* streamDemuxer();
  PtrInterface* channelEntry() const noexcept { return channel_; }
  // The entity, raw; null once a weak adapter's entity is gone.
  virtual Entity* qozNotifierEntity() const noexcept { return qozNotifier(); }
  // What the adapter's type says it is (a generated adapter: its attribute table), so that
  // an adapter's type is told without a dynamic cast; null for the framework's own.
  virtual void const* qozAdapterTag() const noexcept { return nullptr; }

  // ---- Identity on the connection.
  EntityId entityId() const noexcept { return entityId_; }
  // Set when the id came from the peer, so both ends name the entity by it.
  bool hasUnifiedEntityId() const noexcept { return unifiedId_; }
  // Takes `id` (leaving the table of the demultiplexer it was registered with) and, when
  // `demux` is given and the id set, registers with `demux` under it; when another adapter
  // of a live entity holds `id` there, Qoz::RangeException before anything changes.
  virtual void doEntityIdIs(EntityId id, NboAttrLog::Demuxer* demux, bool unified);

  SyncMode syncMode() const noexcept { return static_cast<SyncMode>(syncMode_); }
  virtual void syncModeIs(SyncMode mode) { syncMode_ = static_cast<uint8_t>(mode); }

  // ---- Flows.
  Ptr<NboAttrLog::FlowOut> const& flowOut() const noexcept { return flow_; }
  // Makes this adapter's flow type; the demultiplexer calls it (createFlowOut).
  virtual Ptr<NboAttrLog::FlowOut> flowOutIs(Ptr<NboAttrLog::Out> const& out, ConnectDesc const& cd,
                                             bool incremental, AttributeId start);
  // The flow, made when there is none (through the demultiplexer, which schedules it; an
  // output without one gets an unscheduled flow, which only handleAttrFlowOut runs).
  Ptr<NboAttrLog::FlowOut> flowOutMake(AttributeId start, bool incremental = false);
  // Lets the flow go: the aborts it owes and an abort for a pass it is in are sent, its
  // resync state freed (freeResyncState), and the scheduler forgets it.
  void flowOutDel();
  // One flow turn from attribute `id`: the id to resume at, or 0 at the end. The base
  // answers for the framework's own ids (below firstEntityAttrId), which have nothing to
  // send on a flow: 0.
  virtual AttributeId handleAttrFlowOut(AttributeId id);
  // A turn as the scheduler runs it: handleAttrFlowOut, and when that raises, the flow is
  // let go (closing the passes it was in) and flowFailed set before the exception goes on,
  // for a turn that raised once would raise again on every later one.
  AttributeId flowTurn(AttributeId id);
  // A turn of this adapter's flow, or of the flow of an entity below its entity on the same
  // output, raised since its whole state was last asked for (doThis).
  bool flowFailed() const noexcept { return flowFailed_; }
  // Frees what a flow holds for a pass in progress: its bookmark, by the bookmark's type.
  virtual void freeResyncState(Ptr<NboAttrLog::FlowOut> const& flow);
  // Whether a flow turn may go on: the output has room.
  bool continueFlowOut() const noexcept { return out_ && out_->hasSufficientBuffer(); }
  // Sends every instantiating collection; the base has none.
  virtual void qozInstantiateSerialize() {}
  // Sends the whole state: a new flow from the first entity attribute. A flow the adapter
  // still has is let go first (flowOutDel), for what it holds may be partial: changes
  // only, or a pass half done, which the peer would take for the whole. A queued flow held
  // by nobody but the adapter and the queue is settled the same way and started over in
  // place (Demuxer::flowRestart) rather than let go: the turns and records are a new
  // flow's.
  void doThis();
  // Called after a child adapter was announced. The constructor already gave a new child
  // the framework's bits for its output and a reused child keeps its own, so the base has
  // nothing to fix.
  virtual void doFixChildFlags(StreamAdapter& /*child*/) {}
  // Writes a transaction marker for attribute `id` (qoz/attr_log.h) while the output is
  // enabled; `u` is not sent.
  void sendTransactionMarker(AttributeId id, AttrTransactionType type, unsigned u);
  // Raises Qoz::InternalException naming the attribute (which may be unknown: null).
  [[noreturn]] void doThrowReadOnly(Ptr<QozAttr const> const& attr) const;

  // ---- Incoming records (the receiving side overrides these).
  virtual void handleAttrDeserialization(AttributeId id, DeserializationOptions options, unsigned u,
                                         Ptr<NboAttrLog::In> const& in);
  virtual void handleAttrTransaction(AttributeId id, AttrTransactionType type, unsigned u);
  virtual void doNotification(AttributeId /*id*/, void* /*key*/) {}
  virtual bool readOnlyRemoteOk(AttributeId /*id*/) const { return false; }
  // The framework's handling of a record no type handles: nothing is read.
  void doBaseQozNboAttrLogSaMsg(AttributeId id, DeserializationOptions options, unsigned u,
                                Ptr<NboAttrLog::In> const& in);
  // Moves to output `out` (null: none): the flow goes, the entity id goes with the old
  // connection, the framework's bits follow the new output. qozOnInit gives a new id.
  virtual void doRemountSelf(Ptr<NboAttrLog::Out> const& out);

 private:
  friend class NboAttrLog::Demuxer;

  // Sets flowFailed on the adapters on this output of every entity above this one's.
  void ancestorsFlowFailedIs() noexcept;
  // Sends the aborts `flow` owes the peer (the passes it is in) and frees its resync state.
  // Inline, so that a flow that owes nothing (a restart's usual case) costs one test.
  void flowSettle(Ptr<NboAttrLog::FlowOut> const& flow) {
    if (!flow->pendingAborts().empty() || flow->hasBookmark()) flowAbortsSend(*flow);
    freeResyncState(flow);
  }
  void flowAbortsSend(NboAttrLog::FlowOut const& flow) noexcept;

  // The small members first: they take the two bytes of padding at the end of the reactor
  // base, so that an adapter is 8 bytes smaller. The sync mode is one of two: a byte holds
  // it; the flags are bits of the other.
  uint8_t syncMode_ = syncModeSynced;
  bool unifiedId_ : 1 = false;
  bool flowFailed_ : 1 = false;

 protected:
  bool converted_ : 1 = false;  // Entity::QozNboAttrLogSa's, here for the same padding

 private:
  Ptr<NboAttrLog::Out> out_;
  Ptr<NboAttrLog::FlowOut> flow_;
  EntityId entityId_;
  NboAttrLog::Demuxer* registeredWith_ = nullptr;
  PtrInterface* channel_ = nullptr;
};

class Entity::QozNboAttrLogSa : public StreamAdapter {
 public:
  QozNboAttrLogSa() noexcept = default;
  QozNboAttrLogSa(BitSet bits, unsigned mode, Ptr<NboAttrLog::Out> const& out,
                  PtrInterface* channel)
      : StreamAdapter(bits, mode, out, channel) {}

  QozKind qozKind() const noexcept final { return QozKind::stateAdapter; }
  // `p` as the state adapter it is, or null.
  static QozNboAttrLogSa* qozAdapterOf(PtrInterface* p) noexcept {
    return p && p->qozKind() == QozKind::stateAdapter ? static_cast<QozNboAttrLogSa*>(p) : nullptr;
  }

  // While an incoming pass over attribute `id` is being handled for this entity.
  bool handlingFlowInFor(AttributeId id);
  // Whether this read-only adapter was converted to a writable one; `convert` converts
  // it. The read-only flag stays for the receiving side's bookkeeping.
  bool convertedToWritable(bool convert) noexcept;
  // Whether a record for `id` may be written now. With `noRoom`, the output first hands
  // what it can to the connection, and the answer is whether that made room.
  bool prepareImmediateTransmission(AttributeId id, bool noRoom);
  // Gives the adapter an entity id of its output's connection, registering it there.
  // Raises Qoz::EntityIdUnavailableException when the connection has none left.
  void qozOnInit();
  // A callback raised during a notification pass: counted, and the pass goes on.
  void onNotificationException(AttributeId id) override;
  // The entity's last reference is going (only a weak adapter lets that happen): the
  // adapter leaves its connection's table.
  void onZeroReferences() override;
  // The creation record of the entity, then its whole state (doThis).
  virtual void doSerializeOrphan() {}
  // The flow that a change of `id` which cannot be written now is left to: made when
  // there is none (start emptyFlowStart), pointed at `id`. Null without an output.
  Ptr<NboAttrLog::FlowOut> flowOutDeferred(AttributeId id);

  uint32_t notificationExceptions() const noexcept { return notificationExceptions_; }
  AttributeId lastNotificationExceptionId() const noexcept { return lastExceptionId_; }

  // Sets handlingScheduledFlowOut (or clears it) for its scope, and restores it after.
  class HandlingScheduledFlowOutAnchor {
   public:
    HandlingScheduledFlowOutAnchor(StreamAdapter& sa, bool on) noexcept
        : sa_(sa), saved_(sa.flags() & handlingScheduledFlowOut) {
      sa.flagsIs(on ? sa.flags() | handlingScheduledFlowOut
                    : sa.flags() & ~handlingScheduledFlowOut);
    }
    ~HandlingScheduledFlowOutAnchor() {
      sa_.flagsIs((sa_.flags() & ~handlingScheduledFlowOut) | saved_);
    }
    HandlingScheduledFlowOutAnchor(HandlingScheduledFlowOutAnchor const&) = delete;
    HandlingScheduledFlowOutAnchor& operator=(HandlingScheduledFlowOutAnchor const&) = delete;

   private:
    StreamAdapter& sa_;
    BitSet saved_;
  };

 private:
  uint32_t notificationExceptions_ = 0;
  AttributeId lastExceptionId_ = 0;
};

}  // namespace Qoz
