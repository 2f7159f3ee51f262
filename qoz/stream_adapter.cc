#include "qoz/stream_adapter.h"

#include <vector>

#include "qoz/demuxer.h"
#include "qoz/exception.h"
#include "qoz/type.h"

namespace Qoz {
namespace {

StreamAdapter::BitSet frameworkBitsFor(Ptr<NboAttrLog::Out> const& out) noexcept {
  if (!out) return 0;
  return StreamAdapter::outputEnabled | (out->flowOnDemand() ? StreamAdapter::flowOnDemand : 0);
}

}  // namespace

// ---- Entity: the attachment family of entities without an attribute-log interface

ValidPtr<Entity::QozNboAttrLogSa> Entity::qozNboAttrLogSaIs(PtrInterface::NotifieeConst::BitSet,
                                                            unsigned, Ptr<NboAttrLog::Out> const&,
                                                            PtrInterface*) {
  throw TypeException(format("%s has no attribute-log interface", name().data()));
}

Ptr<Entity::QozNboAttrLogSa> Entity::qozNboAttrLogSa(Ptr<NboAttrLog::Out const> const&) {
  return nullptr;
}

Ptr<Entity::QozNboAttrLogSa> Entity::qozNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out) const {
  return const_cast<Entity*>(this)->qozNboAttrLogSa(out);
}

Ptr<Entity::QozNboAttrLogSa> Entity::qozNboAttrLogSaDel(Ptr<NboAttrLog::Out const> const&) {
  return nullptr;
}

Ptr<Entity::QozNboAttrLogSa> Entity::qozNboAttrLogSaForMsgChannel(
    Ptr<QozNboAttrLogSa> const&) const {
  return nullptr;
}

// ---- StreamAdapter

StreamAdapter::SyncMode StreamAdapter::SyncModeInstance(uint32_t n) {
  if (n != syncModeSynced && n != syncModeResyncing) throw RangeException("SyncMode");
  return static_cast<SyncMode>(n);
}

StreamAdapter::StreamAdapter(BitSet bits, unsigned mode, Ptr<NboAttrLog::Out> const& out,
                             PtrInterface* channel)
    : syncMode_(mode == syncModeResyncing ? syncModeResyncing : syncModeSynced),
      out_(out),
      channel_(channel) {
  flagsIs((bits & notificationBitMask()) | frameworkBitsFor(out));
}

StreamAdapter::~StreamAdapter() {
  // The demultiplexer's table holds a registered adapter, so it has left it by now; the
  // flow may live on in the scheduler's queue, which drops it.
  if (flow_) flow_->adapterIs(nullptr);
  if (registeredWith_) registeredWith_->adapterForget(entityId_, this);
}

NboAttrLog::Demuxer* StreamAdapter::streamDemuxer() {
  if (!out_) return nullptr;
  NboAttrLog::In* in = out_->reverseIn();
  return in ? in->demuxer() : nullptr;
}

void StreamAdapter::doEntityIdIs(EntityId id, NboAttrLog::Demuxer* demux, bool unified) {
  Ptr<StreamAdapter> self(this);
  Ptr<StreamAdapter> replaced;  // released once all is set
  if (NboAttrLog::Demuxer* old = registeredWith_) {
    if (demux && id) demux->adapterFreeCheck(id, this);  // before anything changes
    registeredWith_ = nullptr;
    old->adapterForget(entityId_, this);
  }
  // Registered nowhere now: the entry checks the id in its own lookup, and a refusal there
  // changes nothing (one after the check above cannot happen).
  if (demux && id) replaced = demux->adapterEnter(id, self);
  entityId_ = id;
  unifiedId_ = unified;
}

Ptr<NboAttrLog::FlowOut> StreamAdapter::flowOutIs(Ptr<NboAttrLog::Out> const& out,
                                                  ConnectDesc const& cd, bool incremental,
                                                  AttributeId start) {
  return new NboAttrLog::FlowOut(out, this, cd, incremental, start);
}

Ptr<NboAttrLog::FlowOut> StreamAdapter::flowOutMake(AttributeId start, bool incremental) {
  if (flow_) return flow_;
  if (!out_) return nullptr;
  if (NboAttrLog::Demuxer* d = streamDemuxer())
    return d->createFlowOut(this, ConnectDesc(), incremental, start);
  flow_ = flowOutIs(out_, ConnectDesc(), incremental, start);
  return flow_;
}

void StreamAdapter::flowOutDel() {
  Ptr<NboAttrLog::FlowOut> flow = std::move(flow_);
  if (!flow) return;
  flowSettle(flow);
  flow->adapterIs(nullptr);
}

void StreamAdapter::flowAbortsSend(NboAttrLog::FlowOut const& flow) noexcept {
  // The peer is never left inside a pass: what the flow owes it is closed with an abort.
  try {
    std::vector<AttributeId> aborts = flow.pendingAborts();
    if (flow.hasBookmark()) aborts.push_back(flow.bookmarkAttrId());
    for (AttributeId id : aborts) sendTransactionMarker(id, transactionAbort, 0);
  } catch (...) {
    // The output cannot take it (or memory ran out); the connection is going wrong
    // anyway, and the flow is let go all the same.
  }
}

AttributeId StreamAdapter::handleAttrFlowOut(AttributeId) { return 0; }

AttributeId StreamAdapter::flowTurn(AttributeId id) {
  Ptr<StreamAdapter> self(this);
  try {
    return handleAttrFlowOut(id);
  } catch (...) {
    flowFailed_ = true;
    flowOutDel();
    ancestorsFlowFailedIs();
    throw;
  }
}

void StreamAdapter::ancestorsFlowFailedIs() noexcept {
  // An entity's children are part of its whole state: theirs did not go out either. The
  // walk only reads (no notification runs while it holds the entities).
  Entity const* e = qozNotifierEntity();
  if (!e || !out_) return;
  for (Entity const* up = e->parent(); up; up = up->parent()) {
    try {
      if (Ptr<Entity::QozNboAttrLogSa> sa = up->qozNboAttrLogSa(out_)) sa->flowFailed_ = true;
    } catch (...) {
      // Finding an adapter allocates nothing; should it raise all the same, the turn's own
      // exception is the one that goes on.
    }
  }
}

void StreamAdapter::freeResyncState(Ptr<NboAttrLog::FlowOut> const& flow) {
  if (flow) flow->bookmarkDel();
}

void StreamAdapter::doThis() {
  flowFailed_ = false;
  // A queued flow nobody else holds starts over in place; it is as good as a new one.
  NboAttrLog::Demuxer* d = flow_ ? flow_->scheduler() : nullptr;
  if (d && d->flowRestart(*this, false, firstEntityAttrId)) return;
  flowOutDel();
  flowOutMake(firstEntityAttrId);
}

void StreamAdapter::doThrowReadOnly(Ptr<QozAttr const> const& attr) const {
  Entity const* e = qozNotifierEntity();
  throw InternalException(format("write through a read-only adapter of %s: %s",
                                 e ? e->name().data() : "<no entity>",
                                 attr ? attr->name().data() : "<unknown attribute>"));
}

void StreamAdapter::handleAttrDeserialization(AttributeId id, DeserializationOptions options,
                                              unsigned u, Ptr<NboAttrLog::In> const& in) {
  doBaseQozNboAttrLogSaMsg(id, options, u, in);
}

void StreamAdapter::handleAttrTransaction(AttributeId, AttrTransactionType, unsigned) {}

void StreamAdapter::doBaseQozNboAttrLogSaMsg(AttributeId, DeserializationOptions, unsigned,
                                             Ptr<NboAttrLog::In> const&) {}

void StreamAdapter::doRemountSelf(Ptr<NboAttrLog::Out> const& out) {
  Ptr<StreamAdapter> self(this);
  flowOutDel();
  doEntityIdIs(EntityId(), nullptr, false);
  out_ = out;
  flagsIs((flags() & ~frameworkBits) | frameworkBitsFor(out) |
          (flags() & frameworkBits & ~(outputEnabled | flowOnDemand)));
}

// ---- Entity::QozNboAttrLogSa

bool Entity::QozNboAttrLogSa::handlingFlowInFor(AttributeId id) {
  NboAttrLog::Demuxer* d = streamDemuxer();
  if (!d || !entityId() || !d->flowsIn()) return false;
  Ptr<NboAttrLog::FlowIn> fi = d->flowIn(entityId());
  return fi && fi->handlingTransaction() && fi->aid() == id;
}

bool Entity::QozNboAttrLogSa::convertedToWritable(bool convert) noexcept {
  if (convert) converted_ = true;
  return converted_;
}

bool Entity::QozNboAttrLogSa::prepareImmediateTransmission(AttributeId, bool noRoom) {
  if (!noRoom) return true;
  Ptr<NboAttrLog::Out> const& out = nboAttrLogOut();
  if (!out) return false;
  out->transmit();
  return out->hasSufficientBuffer();
}

void Entity::QozNboAttrLogSa::qozOnInit() {
  if (entityId()) return;
  if (NboAttrLog::Demuxer* d = streamDemuxer()) doEntityIdIs(d->entityIdNew(), d, false);
}

void Entity::QozNboAttrLogSa::onNotificationException(AttributeId id) {
  ++notificationExceptions_;
  lastExceptionId_ = id;
}

void Entity::QozNboAttrLogSa::onZeroReferences() {
  NboAttrLog::Demuxer* d = streamDemuxer();
  if (!d || !entityId() || d->adapter(entityId()).ptr() != this) return;
  Ptr<StreamAdapter> self(this);  // the table's reference goes first, this one last
  d->reactorDel(entityId());
}

void StreamAdapter::sendTransactionMarker(AttributeId id, AttrTransactionType type, unsigned) {
  Ptr<NboAttrLog::Out> const& out = out_;
  if (!out || !(flags() & outputEnabled)) return;
  RecordWriter record(out, {entityId_, transactionMarkerAttrId, 0, 5, 0, 0});
  out << static_cast<int>(id) << static_cast<unsigned char>(type);
  record.end();
}

Ptr<NboAttrLog::FlowOut> Entity::QozNboAttrLogSa::flowOutDeferred(AttributeId id) {
  Ptr<NboAttrLog::FlowOut> flow = flowOutMake(emptyFlowStart);
  // Only ever back: a turn from an earlier id reaches this one too.
  if (flow && id < flow->attrId()) flow->attrIdIs(id);
  return flow;
}

}  // namespace Qoz
