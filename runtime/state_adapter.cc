#include "runtime/state_adapter.h"

#include <vector>

#include "qoz/exception.h"
#include "runtime/registration.h"

namespace dcbstate::internal {
namespace {

using Qoz::AttributeId;
using Qoz::Entity;
using Qoz::Ptr;
using Qoz::PtrInterface;
using Qoz::StreamAdapter;
using Sa = Qoz::Entity::QozNboAttrLogSa;
using FlowOut = Qoz::NboAttrLog::FlowOut;

constexpr SaBitSet kEra = StreamAdapter::entityReactorActive;
constexpr SaBitSet kQuiet = StreamAdapter::staleMark | StreamAdapter::outputSuppressed;
// The scalar writer's plain case in the flags: an enabled output and none of these gates.
constexpr SaBitSet kScalarPlain = StreamAdapter::notificationsMuted | kEra | kQuiet |
                                  StreamAdapter::readOnlyAdapter | StreamAdapter::alwaysDefer |
                                  StreamAdapter::outputEnabled;

// Clears entityReactorActive however the writer leaves.
class EraClear {
 public:
  explicit EraClear(StreamAdapter& sa) noexcept : sa_(sa) {}
  ~EraClear() { sa_.flagsIs(sa_.flags() & ~kEra); }
  EraClear(EraClear const&) = delete;
  EraClear& operator=(EraClear const&) = delete;

 private:
  StreamAdapter& sa_;
};

// A full pass that began (or resumed) on a flow and is left by an exception queues an
// abort, so that the peer is not left inside it.
class PassGuard {
 public:
  PassGuard(FlowOut* flow, AttributeId id) noexcept : flow_(flow), id_(id) {}
  ~PassGuard() {
    if (!flow_) return;
    try {
      flow_->pendingAbortIs(id_);
    } catch (...) {
    }
  }
  PassGuard(PassGuard const&) = delete;
  PassGuard& operator=(PassGuard const&) = delete;
  void done() noexcept { flow_ = nullptr; }

 private:
  FlowOut* flow_;
  AttributeId id_;
};

// The child collection or single child of that name, or null.
SaAttr const* childRowNamed(SaInfo const& info, Qoz::Name const& name) {
  for (SaAttr const& a : info.attrs) {
    if ((a.kind == SaKind::children || a.kind == SaKind::child) && name == Qoz::Name(a.name))
      return &a;
  }
  return nullptr;
}

// A new adapter of `info`'s type on `e`, its notifications on: what an attachment makes.
Ptr<EntitySa> adapterMade(SaInfo const& info, SaBitSet bits, Entity& e, unsigned n,
                          OutPtr const& out, PtrInterface* channel) {
  Ptr<EntitySa> sa = info.newAdapter(bits, e, n, out, channel);
  sa->hasNotificationActiveIs(true);
  return sa;
}

}  // namespace

EntitySa::EntitySa(SaInfo const& info, SaBitSet bits, unsigned n, OutPtr const& out,
                   PtrInterface* channel)
    : Sa(bits, n, out, channel), info_(info) {}

EntitySa::~EntitySa() {
  if (!reactor_) return;
  Entity::NotifieeConst& reactor = *reactor_;
  // A reactor held by this adapter alone leaves its entity's list as it dies, below. One
  // held elsewhere too, or by a reactor walk that has not counted it yet, is detached now:
  // a reactor without its adapter stays in no list. Detached first, so that unregistering
  // does not park it among the entity's idle weak reactors only to take it out again.
  if (reactor.references() > 1 || Qoz::internal::UncopiedWalk::any()) {
    reactor.notifierIs(nullptr);
    reactor.isRegisteredNotifieeIs(false);
  }
  reactor_ = nullptr;
  info_.reactorLink(reactor).qozBackIs(nullptr);
  reactor.deleteRef();
}

void EntitySa::qozAttach(Entity& entity, Ptr<Entity::NotifieeConst> reactor) {
  // The reference `reactor` holds becomes the adapter's own (see reactor_).
  if (reactor_) reactor_->deleteRef();
  reactor_ = reactor.release();
  // What notifierIs does, but finding the entity, in one step: called from the generated
  // constructor, a virtual call would reach EntitySa's own, and the entity is of the
  // adapter's type. The adapter hears its entity through its reactor: it is attached
  // unregistered, weak when its flags say so.
  if (reactor_ && reactor_->qozNotifier() != &entity)
    reactor_->notifierIs(Ptr<PtrInterface const>(&entity));
  bool const weak = isWeakReference() || (flags() & StreamAdapter::weakAdapter);
  // From the generated constructor the adapter is attached to nothing yet: one step.
  if (!qozNotifier()) return attachIdle(entity, weak);
  attach(&entity, false, weak);
}

void EntitySa::qozOnMade() {
  // An adapter made while an incoming change is applied takes part in the transactions of
  // its collections at once.
  Qoz::NboAttrLog::Demuxer* d = streamDemuxer();
  if (d && d->state() <= Qoz::NboAttrLog::Demuxer::resyncing && (flags() & kEra)) {
    auto type = syncMode() == syncModeResyncing ? transactionBegin : transactionEnd;
    for (SaAttr const& a : info_.attrs) {
      if (a.coll || a.single) handleAttrTransaction(a.id, type, 0);
    }
  }
}

void EntitySa::hasNotificationActiveIs(bool active) {
  if (notificationActive() == active) return;
  Sa::hasNotificationActiveIs(active);
  if (Entity::NotifieeConst* reactor = qozReactorNotifiee())
    reactor->hasNotificationActiveIs(active);
}

void EntitySa::notifierIs(Ptr<PtrInterface const> const& notifier) {
  Entity* e = notifier ? info_.entityOf(notifier.ptr()) : nullptr;
  // A reactor made for the entity is attached to it already (qozAttach).
  Entity::NotifieeConst* reactor = qozReactorNotifiee();
  if (reactor && reactor->qozNotifier() != e) reactor->notifierIs(Ptr<PtrInterface const>(e));
  Sa::notifierIs(Ptr<PtrInterface const>(e));
  isRegisteredNotifieeIs(false);
}

void EntitySa::qozDoZombieReactors(bool zombie) {
  if (qozMarkedForDeletion() == zombie) return;
  if (Entity::NotifieeConst* r = reactor_; r && r->qozMarkedForDeletion() != zombie) {
    if (r->qozNotifier()) r->hasNotificationActiveIs(!zombie);
    r->qozMarkedForDeletionIs(zombie);
  }
  qozMarkedForDeletionIs(zombie);
}

// ---- gates and decisions

Qoz::NboAttrLog::Out* EntitySa::qozWritable(SaAttr const& a, bool& room, bool* inPass) {
  bool const passing = !(flags() & kEra) && qozFlowInFor(a.id);
  if (passing && !inPass) return nullptr;
  SaBitSet const f = flags();
  if (f & kQuiet) return nullptr;
  if (!(f & StreamAdapter::outputEnabled)) return nullptr;
  if (f & kEra) return nullptr;
  Qoz::NboAttrLog::Out* out = nboAttrLogOut().ptr();
  if (!out || !qozNotifierEntity()) return nullptr;
  if (f & StreamAdapter::readOnlyAdapter) qozCheckWritable(a);
  room = out->hasSufficientBuffer();
  if (inPass) *inPass = passing;
  return out;
}

void EntitySa::qozCheckWritable(SaAttr const& a) {
  if (convertedToWritable(false)) return;
  // The descriptor kept at load: null when the type was not registered then.
  doThrowReadOnly(Ptr<Qoz::QozAttr const>(cachedAttr(info_.type(), a.name)));
}

inline bool EntitySa::qozWriteNow(AttributeId id, bool room, bool member) {
  SaBitSet const f = flags();
  // A flow turn writes what it reaches; it asks about room itself, between records.
  if (f & StreamAdapter::handlingScheduledFlowOut) return true;
  if (f & StreamAdapter::flowOnDemand) return room && !(f & StreamAdapter::alwaysDefer);
  if (member) return prepareImmediateTransmission(id, false) && room;
  return prepareImmediateTransmission(id, !room);
}

EntityFlowOut* EntitySa::qozDeferTo(AttributeId id) {
  return static_cast<EntityFlowOut*>(flowOutDeferred(id).ptr());
}

// ---- writers

inline void EntitySa::qozScalarRecord(SaAttr const& a, Entity const& e, OutPtr const& out) {
  // A value of a fixed size goes in one step; the record is whole before its value is put,
  // which raises nothing.
  uint8_t* const at = a.put ? out->recordOfSizeIs(entityId(), a.tail, a.putBytes) : nullptr;
  if (!at) [[unlikely]]
    return qozScalarRecordFramed(a, e, out);
  qozScalarPut(a, e, at);
}

inline void EntitySa::qozScalarPut(SaAttr const& a, Entity const& e, uint8_t* at) {
  if (EntityFlowOut* flow = qozFlow()) flow->qozWord().bitIs(a.bit, false);
  a.put(e, at);
}

void EntitySa::qozWriteScalarOwn(SaAttr const& a) {
  // The plain case, decided in one test of the flags: an enabled output, no gate holding
  // and no incoming pass on the connection, so that every way below would write the record
  // at once if there is room. Its common form, a value of a fixed size with room to spare
  // in the buffer, takes the one-step room test; the rest of it asks about room and fit in
  // full. Whatever else goes through every gate.
  static_assert(Qoz::minRecordBytes + std::numeric_limits<decltype(a.putBytes)>::max() <=
                Qoz::NboAttrLog::Out::stepMaxBytes);
  Entity const* e = qozNotifierEntity();
  OutPtr const& o = nboAttrLogOut();
  // The incoming pass before the room test: its answer is an atomic load, after which the
  // room test's reads would be made again.
  if ((flags() & kScalarPlain) == StreamAdapter::outputEnabled && o && e && !qozAnyFlowIn())
      [[likely]] {
    if (a.put && o->recordAtOnceFits(Qoz::minRecordBytes + a.putBytes)) [[likely]]
      return qozScalarPut(a, *e, o->recordAtOnceIs(entityId(), a.tail, a.putBytes));
    return qozWriteScalarAsked(a, *e, o);
  }
  qozWriteScalarGated(a);
}

void EntitySa::qozWriteScalarAsked(SaAttr const& a, Entity const& e, OutPtr const& o) {
  if (o->hasSufficientBuffer()) return qozScalarRecord(a, e, o);
  qozWriteScalarGated(a);
}

void EntitySa::qozWriteScalarGated(SaAttr const& a) {
  if (flags() & StreamAdapter::notificationsMuted) return;
  OutPtr const& o = nboAttrLogOut();
  EraClear era(*this);
  bool room = false;
  Qoz::NboAttrLog::Out* out = qozWritable(a, room);
  if (!out) return;
  if (!qozWriteNow(a.id, room, false)) {
    if (EntityFlowOut* flow = qozDeferTo(a.id)) flow->qozWord().bitIs(a.bit, true);
    return;
  }
  qozScalarRecord(a, *qozNotifierEntity(), o);
}

void EntitySa::qozScalarRecordFramed(SaAttr const& a, Entity const& e, OutPtr const& out) {
  Qoz::RecordWriter record(out, qozHeader(a));
  a.write(e, out);
  record.end();
  if (EntityFlowOut* flow = qozFlow()) flow->qozWord().bitIs(a.bit, false);
}

bool EntitySa::qozSendValue(SaAttr const& a, void const* key, void const* value, bool removed) {
  if (flags() & StreamAdapter::notificationsMuted) return false;
  EraClear era(*this);
  bool room = false, inPass = false;
  if (!qozWritable(a, room, &inPass)) return false;
  SaCollOps const& c = *a.coll;
  // A change of this side's own while the peer's pass over the collection is handled (a
  // reactor's, told of the sweep's removals) would be lost if dropped, and must not go
  // into the pass: the flow sends it once the pass is over.
  if (inPass || !qozWriteNow(a.id, room, true)) {
    if (EntityFlowOut* flow = qozDeferTo(a.id)) c.dirtyIs(flow->qozKeys(a), key);
    return false;
  }
  OutPtr const& out = nboAttrLogOut();
  RecordShape const shape = removed ? c.removalShape : c.setShape;
  Qoz::RecordWriter record(
      out, {entityId(), removed ? -a.id : a.id, shape.variableSize, shape.fixedSize, 0, 0});
  if (removed || !c.keyInValue) c.writeKey(key, out);
  if (!removed) c.writeValue(value, out);
  record.end();
  if (EntityFlowOut* flow = qozFlow()) c.dirtyDel(flow->qozKeys(a), key);
  return true;
}

bool EntitySa::qozSendChild(SaAttr const& a, void const* key, Entity* child) {
  if (child && qozPlainTurn()) [[likely]] {
    EraClear era(*this);
    return qozPassChild(a, child);
  }
  if (!child) qozChildGone(a, key);  // before every gate: whatever is sent, the adapter goes
  SaBitSet const f0 = flags();
  if (f0 & StreamAdapter::notificationsMuted) return false;
  EraClear era(*this);
  bool incoming = f0 & kEra;
  bool passing = false;  // the peer's pass over the collection is being swept
  if (!incoming) {
    passing = qozFlowInFor(a.id);
    if (!passing && (flags() & kEra)) {
      incoming = true;
    } else if ((flags() & kQuiet) || !(flags() & StreamAdapter::outputEnabled)) {
      return false;
    }
  }
  // Not a copy: the announcement holds the output itself, and the removal record is
  // written before anything could move this adapter to another.
  OutPtr const& out = nboAttrLogOut();
  if (!out) return false;
  if (incoming) {
    qozIncomingChild(a, child);
    return false;
  }
  if (!qozNotifierEntity()) return false;
  if (flags() & StreamAdapter::readOnlyAdapter) qozCheckWritable(a);
  SaCollOps const& c = *a.coll;
  // As a value member's (qozSendValue): a change of this side's own during the sweep goes
  // once the pass is over. The sweep keeps a child made meanwhile without an adapter.
  if (passing || !qozWriteNow(a.id, out->hasSufficientBuffer(), true)) {
    if (EntityFlowOut* flow = qozDeferTo(a.id)) c.dirtyIs(flow->qozKeys(a), key);
    return false;
  }
  if (child) return qozAnnounceChild(a, key, *child);
  Qoz::RecordWriter record(out, {entityId(), -a.id, 1, 0, 0, 0});
  c.writeKey(key, out);
  record.end();
  if (EntityFlowOut* flow = qozFlow()) c.dirtyDel(flow->qozKeys(a), key);
  return true;
}

bool EntitySa::qozAnnounceChild(SaAttr const& a, void const* key, Entity& child,
                                ChildAdapterFound found) {
  OutPtr const out = nboAttrLogOut();
  uint64_t const mark = out->position();
  Ptr<EntitySa> childSa;
  for (int attempt = 1;; ++attempt) {
    try {
      Qoz::Expect guard(Qoz::childAdapterExpectId);
      childSa = qozChildAdapterIs(a, qozChildBits(), child, syncModeSynced, channelEntry(),
                                  std::exchange(found, {}));
      break;
    } catch (Qoz::EntityIdUnavailableException const&) {
      // The flow is made first: the child waits on it, and the flow waits at the child.
      Ptr<FlowOut> flow = flowOut();
      if (!flow) {
        flow = flowOutMake(Qoz::emptyFlowStart);
        if (flow) flow->attrIdIs(a.id);
      }
      if (flow) {
        qozDirtyIs(static_cast<EntityFlowOut&>(*flow), a, key, true);
        flow->qozDataBitsIs(flow->dataBits() | FlowOut::flowBlocked);
      }
      return false;
    } catch (Qoz::AttrLogRecordException const&) {
      out->rollbackTo(mark);  // not half a record, whatever the output left
      if (attempt < childAnnounceAttempts) continue;
      if (EntityFlowOut* flow = qozDeferTo(a.id)) qozDirtyIs(*flow, a, key, true);
      throw;
    }
  }
  qozAnnounced(a, key, *childSa);
  return true;
}

void EntitySa::qozDirtyIs(EntityFlowOut& flow, SaAttr const& a, void const* key, bool dirty) {
  if (a.single) {
    flow.qozWord().bitIs(a.bit, dirty);
  } else if (dirty) {
    a.coll->dirtyIs(flow.qozKeys(a), key);
  } else {
    a.coll->dirtyDel(flow.qozKeys(a), key);
  }
}

void EntitySa::qozOnSingleChild(SaAttr const& a) {
  SaBitSet const f0 = flags();
  if (f0 & StreamAdapter::notificationsMuted) return;
  EraClear era(*this);
  Ptr<Entity> e(qozNotifierEntity());
  if (!e) return;
  Ptr<Entity> child(a.single->get(*e));
  qozChildGone(a, nullptr);  // a replaced child's adapter goes, whatever is sent
  bool const incoming = f0 & kEra;
  if (!incoming) {
    if (qozFlowInFor(a.id)) return;
    if ((flags() & kQuiet) || !(flags() & StreamAdapter::outputEnabled)) return;
  }
  OutPtr const out = nboAttrLogOut();
  if (!out) return;
  // The child is read (through the accessor, as the read count tells) only where it is
  // used: to give it its adapter, or to announce it.
  if (incoming) {
    e->qozReadCountInc_();
    return qozIncomingChild(a, child.ptr());
  }
  if (flags() & StreamAdapter::readOnlyAdapter) qozCheckWritable(a);
  if (!qozWriteNow(a.id, out->hasSufficientBuffer(), false)) {
    if (EntityFlowOut* flow = qozDeferTo(a.id)) flow->qozWord().bitIs(a.bit, true);
    return;
  }
  e->qozReadCountInc_();
  if (child) {
    qozAnnounceChild(a, nullptr, *child);
    return;
  }
  Qoz::RecordWriter record(out, {entityId(), -a.id, 0, 0, 0, 0});
  record.end();
  if (EntityFlowOut* flow = qozFlow()) flow->qozWord().bitIs(a.bit, false);
}

bool EntitySa::qozResyncing() {
  OutPtr const out = nboAttrLogOut();
  Ptr<StreamAdapter> sa(this);
  while (sa) {
    if (sa->syncMode() == syncModeResyncing) return true;
    Entity* e = sa->qozNotifierEntity();
    Entity* parent = e ? e->parent() : nullptr;
    if (!parent || !out) return false;
    sa = parent->qozNboAttrLogSa(out);
  }
  return false;
}

EntitySa::Members& EntitySa::qozMembers() {
  if (!members_) members_ = std::make_unique<Members>();
  return *members_;
}

ChildIdsBase& EntitySa::qozChildIdsMake(SaAttr const& a) {
  std::vector<std::unique_ptr<ChildIdsBase>>& all = qozMembers().childIds;
  if (all.size() <= a.slot) all.resize(a.slot + 1);
  std::unique_ptr<ChildIdsBase>& ids = all[a.slot];
  if (!ids) ids = a.coll->newChildIds();
  return *ids;
}

void EntitySa::qozChildRoomIs(SaAttr const& a, size_t n) {
  if (!n) return;
  ChildIdsBase& ids = qozChildIds(a);
  size_t const noted = ids.size();
  ids.reserve(n);
  // The children with ids noted here have their adapters on the connection already.
  Qoz::NboAttrLog::Demuxer* d = streamDemuxer();
  if (d && n > noted) d->adaptersReserve(d->adapters() + (n - noted));
}

Qoz::EntityId EntitySa::qozChildIdTake(SaAttr const& a, void const* key) {
  if (!members_) return {};
  if (a.single) {
    auto& ids = members_->singleIds;
    for (auto it = ids.begin(); it != ids.end(); ++it) {
      if (it->first != a.id) continue;
      Qoz::EntityId const id = it->second;
      ids.erase(it);
      return id;
    }
    return {};
  }
  auto const& all = members_->childIds;
  if (a.slot >= all.size() || !all[a.slot]) return {};
  return all[a.slot]->idTake(key);
}

void EntitySa::qozSingleIdIs(SaAttr const& a, Qoz::EntityId id) {
  auto& ids = qozMembers().singleIds;
  for (auto& [attr, noted] : ids) {
    if (attr == a.id) {
      noted = id;
      return;
    }
  }
  ids.emplace_back(a.id, id);
}

void EntitySa::qozChildGone(SaAttr const& a, void const* key) {
  Qoz::EntityId const id = qozChildIdTake(a, key);
  if (id && qozChildIdGone(a, key, id)) qozChildIdIs(a, key, id);
}

bool EntitySa::qozChildIdGone(SaAttr const& a, void const* key, Qoz::EntityId id) {
  Qoz::NboAttrLog::Demuxer* d = streamDemuxer();
  if (!d) return false;
  Ptr<StreamAdapter> const found = d->adapter(id);
  EntitySa* sa = asAdapterOf(Sa::qozAdapterOf(found.ptr()), childInfoOf(a));
  if (!sa) return false;  // gone already, or the id names another entity now
  Ptr<Entity> const e(qozNotifierEntity());
  Entity* child = sa->qozNotifierEntity();
  if (e && child && (a.single ? a.single->get(*e) : a.coll->find(*e, key)) == child) return true;
  sa->doRemountSelf(nullptr);
  return false;
}

void EntitySa::qozIncomingChild(SaAttr const& a, Entity* child) {
  if (!child) return;
  OutPtr const out = nboAttrLogOut();
  Ptr<Qoz::NboAttrLog::In> in = out->reverseLog();
  if (!in) return;
  // A child without adapters (the plain case of a new connection) has its adapter made as
  // its attachment would make it, without the entity's finder; any other attaches through
  // its entity.
  Ptr<Sa> childSa;
  if (adapterless(*child)) {
    childSa = adapterMade(childInfoOf(a), qozChildBits(), *child, 1, out, channelEntry());
  } else {
    childSa = child->qozNboAttrLogSaIs(qozChildBits(), 1, out, channelEntry());
  }
  Qoz::NboAttrLog::Demuxer* demux = Qoz::demuxFor(in);
  size_t const at = in->position();
  Qoz::EntityId const id = in->nextEntityId();
  if (a.single) {
    qozChildGone(a, nullptr);
    childSa->doEntityIdIs(id, demux, true);
    qozSingleIdIs(a, id);
  } else {
    // The id noted for the key before is replaced in the same lookup that finds it; should
    // the child's adapter refuse the new one, the ids are left as the former id's handling
    // (qozChildGone) left them. Noted under the child's own key, equal to the record's.
    void const* const own = a.coll->memberKey(child);
    ChildIdsBase& ids = qozChildIds(a);
    Qoz::EntityId const before = ids.idSwap(own, id);
    bool kept = false;
    try {
      kept = before && qozChildIdGone(a, own, before);
      childSa->doEntityIdIs(id, demux, true);
    } catch (...) {
      if (kept) {
        ids.idIs(own, before);
      } else {
        ids.idTake(own);
      }
      throw;
    }
  }
  if (!entityId().registered()) in->entityIdAt(at, entityId());
  childSa->flagsIs(childSa->flags() & ~StreamAdapter::staleMark);
}

Ptr<EntitySa> EntitySa::qozChildAdapterIs(SaAttr const& a, SaBitSet bits, Entity& child, unsigned n,
                                          PtrInterface* channel, ChildAdapterFound found) {
  // The output itself, not a copy: nothing below moves this adapter to another (the callers
  // hold the adapter).
  OutPtr const& own = nboAttrLogOut();
  SaInfo const& childInfo = childInfoOf(a);
  Ptr<EntitySa> childSa;
  void const* const key = a.single ? nullptr : a.coll->memberKey(&child);
  if (!found.known) found.sa = asAdapterOf(qozAdapterOn(child, own), childInfo);
  if (EntitySa* reused = found.sa) {
    childSa = reused;
    if (!qozChildReused(a, key, *reused, bits)) return childSa;
  } else {
    qozChildGone(a, key);  // the adapter of a child that held the key before, should it stay
    childSa = adapterMade(childInfo, bits, child, n, own, channel);
    childSa->qozOnInit();
    qozChildIdIs(a, key, childSa->entityId());
  }
  qozChildRecord(a, key, child, childInfo, childSa->entityId());
  return childSa;
}

void EntitySa::qozAnnounced(SaAttr const& a, void const* key, EntitySa& childSa) {
  qozAnnouncedState(childSa);
  if (EntityFlowOut* flow = qozFlow()) qozDirtyIs(*flow, a, key, false);
}

size_t EntitySa::qozChildFields(SaAttr const& a, void const* key, Entity const& child,
                                SaInfo const& childInfo) noexcept {
  if (!childInfo.ctorArgsFixed) return 0;
  size_t bytes;
  if (a.single) {
    Qoz::String8 const& name = child.name();
    bytes = SaKeyWire<Qoz::String8>::bytes(&name);
  } else if (a.coll->keyPut) {
    bytes = a.coll->keyBytes(key);
  } else {
    return 0;
  }
  return bytes + childInfo.ctorArgBytes + sizeof(uint64_t);
}

void EntitySa::qozChildFieldsPut(SaAttr const& a, void const* key, Entity const& child,
                                 SaInfo const& childInfo, Qoz::EntityId id, uint8_t* at,
                                 size_t fields) noexcept {
  // The key, the constructor arguments, the entity id: the last two known in size.
  uint8_t* const end = at + fields;
  if (a.single) {
    Qoz::String8 const& name = child.name();
    SaKeyWire<Qoz::String8>::put(&name, at);
  } else {
    a.coll->keyPut(key, at);
  }
  qozChildTailPut(child, childInfo, id, end);
}

void EntitySa::qozChildRecord(SaAttr const& a, void const* key, Entity const& child,
                              SaInfo const& childInfo, Qoz::EntityId id) {
  OutPtr const& own = nboAttrLogOut();
  // Every field of a known size: the record is whole before its fields are put, which
  // raises nothing. The output refuses it (null) where the framed way would raise.
  if (size_t const fields = qozChildFields(a, key, child, childInfo)) {
    if (uint8_t* at = own->recordOfSizeIs(qozChildHeader(a), fields))
      return qozChildFieldsPut(a, key, child, childInfo, id, at, fields);
  }
  Qoz::RecordWriter record(own, qozChildHeader(a));
  if (a.single) {
    own << static_cast<Qoz::String8 const&>(child.name());
  } else {
    a.coll->writeKey(key, own);
  }
  for (SaAttr const& arg : childInfo.attrs.first(childInfo.ctorArgsEnd)) {
    if (arg.ctorArg) arg.write(child, own);
  }
  own << id;
  record.end();
}

Ptr<EntitySa> EntitySa::qozChildAdapterDel(SaAttr const& a, Entity* child) {
  if (!child) return nullptr;
  Ptr<Sa> existing = child->qozNboAttrLogSa(nboAttrLogOut());
  EntitySa* sa = asAdapterOf(existing.ptr(), childInfoOf(a));
  if (!sa) return nullptr;
  sa->doRemountSelf(nullptr);
  return sa;
}

Ptr<EntitySa> EntitySa::qozChildAdapter(SaAttr const& a, Entity const* child) const {
  if (!child) return nullptr;
  OutPtr const own = nboAttrLogOut();
  if (!own) return nullptr;
  Ptr<Sa> existing = child->qozNboAttrLogSa(own);
  return asAdapterOf(existing.ptr(), childInfoOf(a));
}

void EntitySa::qozOnValueKey(SaAttr const& a, void const* key) {
  Entity* e = qozNotifierEntity();
  if (!e) return;
  SaCollOps const& c = *a.coll;
  PtrInterface* member = c.find(*e, key);
  qozSendValue(a, key, member ? c.memberValue(member) : c.defaultValue(), member == nullptr);
}

void EntitySa::qozOnChildKey(SaAttr const& a, void const* key) {
  Entity* e = qozNotifierEntity();
  if (!e) return;
  e->qozReadCountInc_();
  PtrInterface* member = a.coll->find(*e, key);
  Ptr<Entity> child(member ? a.coll->memberEntity(member) : nullptr);
  qozSendChild(a, key, child.ptr());
}

inline bool EntitySa::qozSendMember(SaAttr const& a, void const* key, PtrInterface* member) {
  SaCollOps const& c = *a.coll;
  if (a.kind == SaKind::children)
    return qozSendChild(a, key, member ? c.memberEntity(member) : nullptr);
  return qozSendValue(a, key, member ? c.memberValue(member) : c.defaultValue(), member == nullptr);
}

// ---- the flow

bool EntitySa::qozSerializeColl(SaAttr const& a) {
  SaBitSet f = flags();
  if (f & StreamAdapter::notificationsMuted) return false;
  if (!(f & kEra) && qozFlowInFor(a.id)) return false;
  f = flags();
  if ((f & kQuiet) || !(f & StreamAdapter::outputEnabled) || (f & kEra)) return true;
  if (!nboAttrLogOut()) return true;
  Ptr<Entity> e(qozNotifierEntity());
  if (!e) return true;
  if (f & StreamAdapter::readOnlyAdapter) qozCheckWritable(a);

  Ptr<FlowOut> const held = flowOut();
  EntityFlowOut* flow = qozFlow();
  SaCollOps const& c = *a.coll;
  // A record collection is sent whole only on a flow, between its markers: outside one it
  // has no pass to bracket its members, and the peer would take them for changes.
  if (!flow && c.keyInValue) return true;
  if (!flow || (!(flow->dataBits() & FlowOut::incrementalOnly) && !flow->qozWord().test(a.bit))) {
    PassGuard pass(flow, a.id);
    void* resume = flow ? flow->bookmarkTake(a.id) : nullptr;
    if (flow && !resume) sendTransactionMarker(a.id, transactionBegin, 0);
    MapWalk const members = c.members(*e);
    // A whole pass of children notes an id for each, most of them new on the connection:
    // their rooms are made once rather than grown member by member.
    if (a.kind == SaKind::children && !resume) qozChildRoomIs(a, members.members());
    // A bookmarked key that has left the collection resumes at the member after it.
    Walker cursor = resume ? Walker::fromKey(members, resume) : Walker::fromFirst(members);
    if (resume) c.keyFree(resume);
    bool stopped = false, blocked = false;
    // A pass of children in a flow turn's plain case decides its gates once, but the flags,
    // which each member tests again: nothing an announcement runs moves this adapter to
    // another output or entity, or opens an incoming pass on the connection.
    bool const plain = a.kind == SaKind::children && qozPlainTurn();
    while (PtrInterface* m = cursor.at()) {
      // The members lie apart in memory: the next one is fetched while this one is sent.
      if (PtrInterface const* after = cursor.ahead()) __builtin_prefetch(after, 1);
      if (plain && qozTurnFlags()) [[likely]] {
        EraClear era(*this);
        qozPassChild(a, m);
      } else {
        qozSendMember(a, c.memberKey(m), m);
      }
      if (flow) {
        blocked = flow->blocked();
        if (blocked || !continueFlowOut()) {
          stopped = true;
          break;
        }
      }
      cursor.next();
    }
    if (stopped) {
      // Resume at the member that blocked (it is sent again), or at the one after.
      if (!blocked) cursor.next();
      if (PtrInterface* m = cursor.at()) {
        flow->bookmarkIs(a.id, c.keyCopy(c.memberKey(m)), c.keyFree);
        pass.done();
        return false;
      }
    }
    if (flow) {
      // Every Begin gets its End, also when the pass runs outside the flow's turn.
      sendTransactionMarker(a.id, transactionEnd, 0);
      flow->qozWord().bitIs(a.bit, true);
    }
    pass.done();
    if (stopped) return flow->qozKeys(a).members() == 0;
  }

  if (!flow || flow->attrId() != a.id) return true;
  if (!flow->qozWord().test(a.bit)) {
    flow->qozWord().bitIs(a.bit, true);
    sendTransactionMarker(a.id, transactionEnd, 0);
  }
  for (Walker cursor = Walker::fromFirst(flow->qozKeys(a).walk()); PtrInterface* cell = cursor.at();
       cursor.next()) {
    if (!continueFlowOut()) return false;
    void const* key = c.dirtyKey(cell);
    e->qozReadCountInc_();
    qozSendMember(a, key, c.find(*e, key));  // the key goes once its record is written
    if (flow->blocked()) return false;
  }
  return true;
}

AttributeId EntitySa::handleAttrFlowOut(AttributeId id) {
  Ptr<FlowOut> const held = flowOut();
  EntityFlowOut* flow = qozFlow();
  HandlingScheduledFlowOutAnchor anchor(*this, flow != nullptr);
  // Without a flow there is nothing of this entity's own to send, and no flow to tell.
  if (!flow) return id < info_.firstOwnId ? StreamAdapter::handleAttrFlowOut(id) : 0;
  flow->qozDataBitsIs(flow->dataBits() & ~FlowOut::flowBlocked);
  for (AttributeId abort : std::vector<AttributeId>(flow->pendingAborts())) {
    sendTransactionMarker(abort, transactionAbort, 0);
    flow->pendingAbortDel(abort);
  }
  std::span<SaAttr const> const attrs = info_.attrs;
  size_t i = 0;
  // Below the first replicated attribute (the framework's ids, a key, the constants): the
  // framework's part, then on at that attribute.
  AttributeId const first = attrs.empty() ? info_.firstOwnId : attrs[0].id;
  if (id < info_.firstOwnId || id < first) {
    if (AttributeId r = StreamAdapter::handleAttrFlowOut(id)) return r;
    if (!continueFlowOut()) return first;
  } else {
    while (i < attrs.size() && attrs[i].id != id) ++i;
    if (i == attrs.size()) return 0;  // a constant among the attributes, or past the last
  }
  for (; i < attrs.size(); ++i) {
    SaAttr const& a = attrs[i];
    bool const last = i + 1 == attrs.size();
    flow->attrIdIs(a.id);
    if (a.kind == SaKind::scalar || a.kind == SaKind::child) {
      if (flow->qozWord().test(a.bit)) a.on(*this, nullptr);
      if (flow->blocked()) return a.id;
      if (!last && !continueFlowOut()) return attrs[i + 1].id;
    } else {
      bool const done = qozSerializeColl(a);
      if (flow->blocked()) return a.id;
      if (last && !done && info_.lastCollectionResumes) return a.id;
      // A collection not done keeps the turn: its pass (begin marker, bookmark) is its own,
      // and the next collection's pass would take its bookmark for one of its own keys.
      if (!last && !done) return a.id;
      if (!last && !continueFlowOut()) return flow->hasDirtyAttributes() ? attrs[i + 1].id : 0;
    }
  }
  return 0;
}

void EntitySa::qozInstantiateSerialize() {
  StreamAdapter::qozInstantiateSerialize();
  for (SaAttr const& a : info_.attrs) {
    if (a.kind == SaKind::children) qozSerializeColl(a);
    if (a.kind == SaKind::child) a.on(*this, nullptr);
  }
}

void EntitySa::doSerializeOrphan() {
  OutPtr const out = nboAttrLogOut();
  Entity* e = qozNotifierEntity();
  if (!out || !e) return;
  Qoz::RecordWriter record(out, {Qoz::creationEntityId, Qoz::creationAttrId, 1, 0, 0, 0});
  out->currentPayloadSectionIs(Qoz::sectionTypeId);
  out << Qoz::TypeId::of(info_.qualifiedName);
  out->currentPayloadSectionIs(Qoz::sectionCtorArgs);
  info_.writeIdentity(*e, out);
  for (SaAttr const& a : info_.attrs.first(info_.ctorArgsEnd)) {
    if (a.ctorArg) a.write(*e, out);
  }
  out->currentPayloadSectionIs(Qoz::sectionEntityId);
  out << entityId();
  record.end();
  doThis();
}

// ---- the attachment family

Qoz::ValidPtr<Sa> saAttach(Entity& e, SaInfo const& info, SaBitSet bits, unsigned n,
                           OutPtr const& out, PtrInterface* channel) {
  if (!out) Qoz::throwNullValidPtr();
  Ptr<Sa> existing = e.qozNboAttrLogSa(out);
  if (EntitySa* same = asAdapterOf(existing.ptr(), info)) {
    if ((same->flags() & StreamAdapter::notificationBitMask()) != bits)
      same->notificationFlagsIs(bits);
    return Qoz::ValidPtr<Sa>(same);
  }
  if (existing) e.qozNboAttrLogSaDel(out);
  return Qoz::ValidPtr<Sa>(adapterMade(info, bits, e, n, out, channel));
}

Ptr<Sa> saFind(Entity const& e, Ptr<Qoz::NboAttrLog::Out const> const& out) {
  for (Entity::NotifieeConst* r = e.qozReactors().head(); r; r = r->qozListNext()) {
    auto* sa = Sa::qozAdapterOf(r->qozReactor());
    if (!sa) break;  // adapters' reactors all come first
    if (!out) {
      if (sa->hasUnifiedEntityId()) {
        Qoz::NboAttrLog::In* in =
            sa->nboAttrLogOut() ? sa->nboAttrLogOut()->reverseLog().ptr() : nullptr;
        if (in && in->messageChannel()) return sa;
      } else if (!sa->nboAttrLogOut()) {
        return sa;
      }
      continue;
    }
    if (sa->nboAttrLogOut().ptr() == out.ptr()) return sa;
    // An output without a connection has no other adapters to name this one: look on.
    Qoz::NboAttrLog::Demuxer* d = Qoz::demuxFor(out->reverseLog());
    if (d && sa->entityId().registered()) {
      Ptr<StreamAdapter> found = d->adapter(sa->entityId());
      if (found && found->qozNotifierEntity() == &e) return Sa::qozAdapterOf(found.ptr());
    }
  }
  return nullptr;
}

Ptr<Sa> saDel(Entity& e, Ptr<Qoz::NboAttrLog::Out const> const& out) {
  Qoz::NboAttrLog::Demuxer* d = out ? Qoz::demuxFor(out->reverseLog()) : nullptr;
  if (!d) return nullptr;
  Ptr<Sa> sa = e.qozNboAttrLogSa(out);
  if (sa) d->reactorDel(sa->entityId());
  return sa;
}

Ptr<Sa> saForMsgChannel(Entity const& e, Ptr<Sa> const& given) {
  PtrInterface* key = given ? given->channelEntry() : nullptr;
  for (Entity::NotifieeConst* r = e.qozReactors().head(); r; r = r->qozListNext()) {
    auto* sa = Sa::qozAdapterOf(r->qozReactor());
    if (!sa) break;
    if (sa == given.ptr() || !sa->entityId().registered() || !sa->nboAttrLogOut()) continue;
    Qoz::NboAttrLog::In* in = sa->nboAttrLogOut()->reverseLog().ptr();
    if (!in || !in->messageChannel()) continue;
    if ((!key && sa->hasUnifiedEntityId()) || sa->channelEntry() == key) return sa;
  }
  return nullptr;
}

Ptr<Sa> childAttrLogIs(SaInfo const& info, Qoz::QozType const& type,
                       Ptr<Qoz::QozAttr const> const& attr, Ptr<PtrInterface> const& child,
                       OutPtr const& out) {
  SaAttr const* a = attr ? childRowNamed(info, attr->name()) : nullptr;
  if (!a) return type.Qoz::QozType::childAttrLogIs(attr, child, out);
  Entity* member = childInfoOf(*a).entityOf(child.ptr());
  if (!member) {
    throw Qoz::TypeException(
        Qoz::format("%s of %s takes no such child", a->name, info.qualifiedName));
  }
  Entity* parent = member->parent();
  if (!parent || !info.entityOf(parent)) return nullptr;
  EntitySa* sa =
      asAdapterOf(parent->qozNboAttrLogSa(Ptr<Qoz::NboAttrLog::Out const>(out)).ptr(), info);
  if (!sa) return nullptr;
  return sa->qozChildAdapterIs(*a, sa->qozChildBits(), *member, Sa::syncModeSynced,
                               sa->channelEntry());
}

}  // namespace dcbstate::internal
