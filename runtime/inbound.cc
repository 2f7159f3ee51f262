#include "runtime/inbound.h"

#include "qoz/exception.h"

namespace dcbstate::internal {
namespace {

using Qoz::AttributeId;
using Qoz::Entity;
using Qoz::EntityId;
using Qoz::Ptr;
using Qoz::PtrInterface;
using Qoz::StreamAdapter;
using Demuxer = Qoz::NboAttrLog::Demuxer;
using In = Qoz::NboAttrLog::In;
using Sa = Qoz::Entity::QozNboAttrLogSa;

constexpr SaBitSet kEra = StreamAdapter::entityReactorActive;

// Sets entityReactorActive for its scope (or, with `on` false, hides it), and puts back
// what it found however the scope is left: a scope nested in an apply leaves the apply's
// flag as it was. The caller holds the adapter for longer than the scope (a counted
// reference made before it), so that the scope need not count one of its own per record.
class EraScope {
 public:
  explicit EraScope(StreamAdapter* sa, bool on = true) noexcept
      : sa_(sa), saved_(sa ? sa->flags() & kEra : 0) {
    if (sa_) sa_->flagsIs(on ? sa_->flags() | kEra : sa_->flags() & ~kEra);
  }
  ~EraScope() {
    if (sa_) sa_->flagsIs((sa_->flags() & ~kEra) | saved_);
  }
  EraScope(EraScope const&) = delete;
  EraScope& operator=(EraScope const&) = delete;

 private:
  StreamAdapter* sa_;  // raw: held by the caller (see above)
  SaBitSet saved_;
};

// The applies running on this thread, innermost first. entityReactorActive is consumed by
// the first change that reaches the adapter's writer, and hidden while an existing child
// is updated, so it alone cannot tell that an apply is still reading its record.
class ApplyScope {
 public:
  explicit ApplyScope(StreamAdapter const& sa) noexcept : sa_(&sa), outer_(innermost) {
    innermost = this;
  }
  ~ApplyScope() { innermost = outer_; }
  ApplyScope(ApplyScope const&) = delete;
  ApplyScope& operator=(ApplyScope const&) = delete;

  static bool running(StreamAdapter const& sa) noexcept {
    for (ApplyScope const* a = innermost; a; a = a->outer_) {
      if (a->sa_ == &sa) return true;
    }
    return false;
  }

 private:
  // initial-exec: read in place rather than through the dynamic loader on every record.
  [[gnu::tls_model("initial-exec")]] static thread_local constinit ApplyScope* innermost;
  StreamAdapter const* sa_;
  ApplyScope* outer_;
};

[[gnu::tls_model("initial-exec")]] thread_local constinit ApplyScope* ApplyScope::innermost =
    nullptr;

// A read-only proxy takes from its peer only what readOnlyRemoteOk lets through, until it
// is converted to a writable adapter: anything else raises ReadOnlyProxyException.
void refuseFromReadOnlyProxy(EntitySa& sa, AttributeId id) {
  if (!(sa.flags() & StreamAdapter::readOnlyProxy) || sa.readOnlyRemoteOk(id) ||
      sa.convertedToWritable(false))
    return;
  Entity const* e = sa.qozNotifierEntity();
  OutPtr const& out = sa.nboAttrLogOut();
  throw Qoz::ReadOnlyProxyException(
      "write-update from readonly proxy: " + (e ? e->fullName().str() : std::string()) +
      " peerName: " + (out ? out->peerName().str() : std::string()));
}

Qoz::String8 idText(EntityId id) { return Qoz::format("%u:%u", id.word0, id.word1); }

// rowOf past its guess. Out of line, so that the guess, the usual case, is inline.
[[gnu::noinline]] InAttr const* rowSought(InInfo const& info, AttributeId id) noexcept {
  for (InAttr const& a : info.attrs) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

inline InAttr const* rowOf(InInfo const& info, AttributeId id) noexcept {
  // Ids are given in declaration order, one apart but where a constant took one: the row
  // of an id is mostly at its distance from the first row's.
  if (info.attrs.empty()) return nullptr;
  size_t const guess = static_cast<size_t>(id) - static_cast<size_t>(info.attrs.front().id);
  if (guess < info.attrs.size() && info.attrs[guess].id == id) return &info.attrs[guess];
  return rowSought(info, id);
}

// The row of a record's attribute id: a removal carries the negated id.
InAttr const* rowOfRecordId(InInfo const& info, AttributeId id) noexcept {
  return id == INT32_MIN ? nullptr : rowOf(info, id < 0 ? -id : id);
}

bool isCollection(InAttr const& a) noexcept {
  return a.kind == InKind::values || a.kind == InKind::children;
}

// Whether the attribute takes part in transactions: its collection, or its single child.
bool transacts(InAttr const& a) noexcept { return isCollection(a) || a.kind == InKind::child; }

bool announcesChildren(InAttr const& a) noexcept {
  return a.kind == InKind::children || a.kind == InKind::child;
}

// The adapter of `child` on `out`, when it is one of the child type. A child without
// adapters (adapterless) is the plain case of a pass's begin on a new connection, told
// without asking the entity's finder.
[[gnu::noinline]] Ptr<EntitySa> childAdapterFound(Entity& child, OutPtr const& out,
                                                  SaInfo const& childInfo) {
  Ptr<Sa> found = child.qozNboAttrLogSa(out);
  return asAdapterOf(found.ptr(), childInfo);
}
inline Ptr<EntitySa> childAdapterOn(Entity& child, OutPtr const& out, SaInfo const& childInfo) {
  if (!out || adapterless(child)) return nullptr;
  return childAdapterFound(child, out, childInfo);
}

// Unwraps an envelope at the start of the fields (see the header): the id the wrapped
// record has, with `in` at its fields and `skip` the entity id's offset; or `id` itself
// when the prefix names no child collection.
AttributeId unwrapEnvelope(InInfo const& info, In& in, size_t bodyStart, AttributeId id,
                           uint16_t& skip) {
  size_t const fields = in.remaining();
  uint16_t const length = in.nextU16();
  uint16_t const at = in.nextU16();
  if (length < 4 || length > fields) {
    Qoz::throwMalformedRecord(Qoz::format(
        "envelope length %u outside the record's %zu bytes of fields", unsigned{length}, fields));
  }
  if (at > fields) {
    Qoz::throwMalformedRecord(Qoz::format(
        "envelope skip %u outside the record's %zu bytes of fields", unsigned{at}, fields));
  }
  AttributeId found = 0;
  while (in.position() - bodyStart < length) {
    if (length - (in.position() - bodyStart) < 4)
      Qoz::throwMalformedRecord("envelope prefix ends inside an i32");
    int32_t const v = in.nextI32();
    InAttr const* row = rowOfRecordId(info, v);
    if (row && announcesChildren(*row)) {
      found = v;
      break;
    }
  }
  if (found) in.positionIs(bodyStart + length);
  AttributeId const result = found ? found : id;
  if (result > 0) in.nextU32();  // the word before a wrapped child record
  skip = found ? at : 0;
  return result;
}

// A sync-mode record (see the header).
void syncModeRecord(EntitySa& sa, In& in, Entity& e) {
  uint32_t const n = in.nextU32();
  if (in.remaining())
    Qoz::throwMalformedRecord(Qoz::format("%zu bytes after the sync mode", in.remaining()));
  StreamAdapter::SyncMode const mode = StreamAdapter::SyncModeInstance(n);
  EntityId const id = sa.entityId();
  if (id.registered()) {
    for (auto d = Qoz::globalNboAttrLogDemuxerManager()->nboDemuxerIterator(); d; ++d) {
      Ptr<StreamAdapter> sa2 = d->adapter(id);
      if (!sa2 || sa2->qozNotifierEntity() != &e) continue;
      SaBitSet const muted = sa2->flags() & StreamAdapter::notificationsMuted;
      sa2->flagsIs(sa2->flags() | StreamAdapter::notificationsMuted);
      try {
        sa2->syncModeIs(mode);
      } catch (...) {
        sa2->flagsIs((sa2->flags() & ~StreamAdapter::notificationsMuted) | muted);
        throw;
      }
      sa2->flagsIs((sa2->flags() & ~StreamAdapter::notificationsMuted) | muted);
    }
  }
  if (auto* entry = dynamic_cast<Qoz::MsgChannel::Constrainer::QozEntry*>(sa.channelEntry())) {
    entry->modeIs(Qoz::MsgChannel::msgChannelModeSync);
  }
  if (mode != StreamAdapter::syncModeSynced) return;
  if (auto* dir = dynamic_cast<Qoz::Dir*>(e.parent())) {
    sa.flagsIs(sa.flags() & ~kEra);
    Ptr<Qoz::Dir::Entry> entry = dir->entry(e.name());
    if (entry && entry->entity().ptr() == &e) entry->stateIs(Qoz::Dir::entrySynced);
  }
}

// Walks the members holding none of them, for a walk that changes neither the map nor what
// keeps a member alive; stops at the first member `f` answers true for, and tells whether
// there was one.
template <class F>
bool walkUntil(MapWalk const& members, F&& f) {
  for (Qoz::MapStep at{members.firstG(), Qoz::kNoPlace}; at.member;) {
    Qoz::MapStep const after = members.nextG(at.member, at.place);
    // The members lie apart in memory: the next one is fetched while this one is read.
    if (after.member) __builtin_prefetch(after.member, 1);
    if (f(at.member)) return true;
    at = after;
  }
  return false;
}

// Marks, or removes what is still marked of, collection `row` (see the header). Only an
// end that closes a begin sweeps: an end alone (a sync mode that was not resyncing, an
// adapter made synced while a change is applied) has no pass behind it, and a child that
// merely has no adapter on this output yet is this side's own.
void sweep(EntitySa& sa, InInfo const& info, InAttr const& row,
           StreamAdapter::AttrTransactionType type) {
  SaAttr const& a = info.saInfo().attrs[row.sa];
  bool const open = sa.qozTransactionOpen(a);
  // An abort leaves the marks, and the transaction open for a later end to sweep.
  if (type != StreamAdapter::transactionAbort)
    sa.qozTransactionOpenIs(a, type == StreamAdapter::transactionBegin);
  if (type == StreamAdapter::transactionEnd && !open) return;
  Ptr<Entity> e(sa.qozNotifierEntity());
  if (!e) return;
  SaCollOps const& c = *a.coll;
  MapWalk const members = c.members(*e);
  OutPtr const out = sa.nboAttrLogOut();
  bool const children = row.kind == InKind::children;
  if (children && type == StreamAdapter::transactionBegin) sa.qozChildRoomIs(a, members.members());
  // A member's mark tells that it was there at the begin and not announced since: a member
  // made meanwhile (by a reactor during this very sweep, say) is this side's own, to be
  // sent once the pass is over, and a child so made has no adapter on this output yet. A
  // child's adapter is marked stale as well.
  SaInfo const* const childInfo = children ? &c.childInfo() : nullptr;
  auto const mark = [&](PtrInterface* m) {
    m->qozMarkedForDeletionIs(true);
    if (!children) return false;
    if (Ptr<EntitySa> csa = childAdapterOn(*c.memberEntity(m), out, *childInfo))
      csa->flagsIs(csa->flags() | StreamAdapter::staleMark);
    return false;
  };
  // Whether the end removes the member: the map clears the mark as it lets go.
  auto const stale = [&](PtrInterface* m) {
    if (!m->qozMarkedForDeletion()) return false;
    if (!children) return true;
    Ptr<EntitySa> csa = childAdapterOn(*c.memberEntity(m), out, *childInfo);
    return !csa || (csa->flags() & StreamAdapter::staleMark);
  };
  e->qozReadCountInc_();
  uint32_t version = members.version();
  for (unsigned walk = 0; walk < sweepWalkLimit; ++walk) {
    // Marking, and looking for what to remove, run nothing that could change the map. A
    // walk that removes holds its place: each removal tells the reactors, which may change
    // the collection. An abort walks nothing.
    if (type == StreamAdapter::transactionBegin) {
      walkUntil(members, mark);
    } else if (type == StreamAdapter::transactionEnd && walkUntil(members, stale)) {
      for (Walker at = Walker::fromFirst(members); PtrInterface* m = at.at(); at.next()) {
        if (PtrInterface const* after = at.ahead()) __builtin_prefetch(after, 1);
        if (!stale(m)) continue;
        EraScope era(&sa);
        row.delKey(*e, c.memberKey(m));
      }
    }
    e->qozReadCountInc_();
    uint32_t const now = members.version();
    if (now == version) break;
    version = now;
  }
}

// A transaction begins on a single child: its adapter on this output is stale until the
// peer announces the child again.
void markChildStale(EntitySa& sa, InInfo const& info, InAttr const& row) {
  Ptr<Entity> e(sa.qozNotifierEntity());
  if (!e) return;
  SaAttr const& a = info.saInfo().attrs[row.sa];
  e->qozReadCountInc_();
  Entity* child = a.single->get(*e);
  if (!child) return;
  e->qozReadCountInc_();
  if (Ptr<EntitySa> csa = childAdapterOn(*child, sa.nboAttrLogOut(), a.single->childInfo()))
    csa->flagsIs(csa->flags() | StreamAdapter::staleMark);
}

}  // namespace

// ---- field readers

void inBytesAfter(InCall const& c) {
  Qoz::throwMalformedRecord(Qoz::format("%zu bytes after the fields", c.in.remaining()));
}

int32_t inEnumOf(InCall const& c, uint32_t n, int32_t (*instance)(unsigned)) {
  Qoz::Expect guard(Qoz::enumConversionExpectId);
  try {
    return instance(n);
  } catch (Qoz::RangeException const&) {
    if (c.demux) c.demux->unknownEnumsInc(1);
    return static_cast<int32_t>(n);
  }
}

void inEcho(InCall& c, void const* key) { c.row.on(c.sa, key); }

// ---- the handlers

namespace {

// An envelope's skip offset: the entity id of a wrapped child record starts there.
void skipToEntityId(InCall& c) {
  if (!c.skip) return;
  size_t const read = c.in.position() - c.bodyStart;
  if (c.skip < read) {
    Qoz::throwMalformedRecord(Qoz::format(
        "envelope skip %u inside the %zu bytes of the child's arguments", unsigned{c.skip}, read));
  }
  c.in.skip(c.skip - read);
}

void channelModeChild(EntitySa& sa) {
  if (auto* entry = dynamic_cast<Qoz::MsgChannel::Constrainer::QozEntry*>(sa.channelEntry())) {
    entry->modeIs(Qoz::MsgChannel::msgChannelModeChild);
  }
}

}  // namespace

void inSingleChildAdded(InCall& c, Qoz::Name const& name, void (*is)(Entity& e, Qoz::Name const&),
                        void (*del)(Entity& e), Ptr<Entity> (*get)(Entity& e)) {
  In& in = c.in;
  skipToEntityId(c);
  if (!c.apply) return inEcho(c, nullptr);
  size_t const eidAt = in.position();
  EntityId const eid = in.nextEntityId();
  inEnd(c);
  in.positionIs(eidAt);  // the incoming child path reads it
  if (c.demux) {
    Ptr<Entity> const old = get(c.entity);
    c.demux->peerIdCheck(eid, old && old->name() == name ? old.ptr() : nullptr);
  }
  {
    Qoz::MsgChannel::DeserializingEidAnchor anchor(eid, &c.entity);
    is(c.entity, name);  // another name, or none: made, and the incoming child path ran
  }
  if (c.sa.flags() & kEra) {
    // The child of that name was there: kept, unless the connection still holds an
    // adapter of an entity that is gone under the id it arrives with.
    Ptr<Entity> const kept = get(c.entity);
    if (c.demux && c.demux->checkEphemeralEntityDeletion(kept.ptr(), eid, false)) {
      del(c.entity);
      c.sa.flagsIs(c.sa.flags() | kEra);
      in.positionIs(eidAt);
      is(c.entity, name);
    } else {
      inEcho(c, nullptr);  // the own writer's incoming child path, for the kept child
    }
  }
  channelModeChild(c.sa);
}

void inChildAdded(InCall& c, void const* key, InChildOps const& ops, void const* args) {
  In& in = c.in;
  skipToEntityId(c);
  size_t const eidAt = in.position();
  Ptr<Entity> child;
  EntityId stale;  // the entity id of the incarnation a clash replaces
  try {
    Qoz::Expect guard(Qoz::childCreationExpectId);
    if (!c.apply) {
      inEcho(c, key);
      return;
    }
    EntityId const eid = in.nextEntityId();
    inEnd(c);
    in.positionIs(eidAt);  // the incoming child path reads it
    // Whether `e` is still the member of the key: a removal or a replacement detaches it.
    auto const member = [&c](Entity const* e) {
      return e && e->parent() == &c.entity && e->parentAttrId() == c.row.id;
    };
    Ptr<Entity> old = ops.existing(c.entity, key);
    if (c.demux) {
      c.demux->peerIdCheck(eid, old.ptr());
      c.demux->checkEphemeralEntityDeletion(old.ptr(), eid, true);
    }
    Ptr<EntitySa> csa =
        old ? childAdapterOn(*old, c.sa.nboAttrLogOut(), c.row.coll->childInfo()) : nullptr;
    if (csa && csa->entityId() && csa->entityId() != eid && c.demux &&
        c.demux->adapter(csa->entityId()).ptr() == csa.ptr()) {
      stale = csa->entityId();
      throw Qoz::NameInUseException(Qoz::format(
          "%s: child %s arrives as entity %s, known here as entity %s", c.entity.fullName().data(),
          ops.keyText(key).c_str(), idText(eid).data(), idText(stale).data()));
    }
    {
      Qoz::MsgChannel::DeserializingEidAnchor anchor(eid, &c.entity);
      EraScope quiet(csa.ptr());  // its constructor arguments came from the peer too
      // An existing child only has its arguments set, which this adapter's writer never
      // hears of: what the child's reactors change on the parent meanwhile is a change of
      // this side's own, to be sent, and must not take the flag from the announcement.
      EraScope hidden(old ? &c.sa : nullptr, false);
      if (member(old.ptr())) {
        ops.update(c.entity, *old, args);  // what the Is mutator does with the child it finds
        child = old;
      } else {
        child = ops.make(c.entity, key, args);
      }
    }
    // Set still: no notification reached this adapter, the child existed. What the
    // adapter's reactor does for the key (qozOnChildKey), with the child at hand while it
    // is still the member of the key; else the key is looked up again.
    if (c.sa.flags() & kEra) {
      if (member(child.ptr())) {
        c.entity.qozReadCountInc_();
        c.sa.qozSendChild(c.row, key, child.ptr());
      } else {
        inEcho(c, key);
      }
    }
  } catch (Qoz::NameInUseException const&) {
    if (!c.apply) throw;  // an echo changes nothing
    if (stale && c.demux) c.demux->reactorDel(stale);
    ops.delKey(c.entity, key);
    c.sa.flagsIs(c.sa.flags() | kEra);
    in.positionIs(eidAt);  // wherever the first attempt left it
    child = ops.make(c.entity, key, args);
  }
  if (child) child->qozMarkedForDeletionIs(false);
  channelModeChild(c.sa);
}

namespace {

// A record once the adapter, its input `in` and its entity are held (and, to apply it, the
// scopes of the apply are open): the envelope unwrapped, the attribute's handler called.
inline void inRecord(EntitySa& sa, InInfo const& info, AttributeId id,
                     StreamAdapter::DeserializationOptions options, unsigned u, Ptr<In> const& echo,
                     In& in, Entity& e) {
  bool const apply = !echo;
  size_t const bodyStart = in.position();
  uint16_t skip = 0;
  if (info.hasChildren && (id == Qoz::envelopeAttrId || id == -Qoz::envelopeAttrId)) {
    id = unwrapEnvelope(info, in, bodyStart, id, skip);
  }
  // An apply reads the connection's own input, whose demultiplexer is the adapter's.
  Demuxer* demux = apply ? in.demuxer() : sa.streamDemuxer();
  if (id == Qoz::syncModeAttrId) return syncModeRecord(sa, in, e);
  InAttr const* row = rowOfRecordId(info, id);
  void (*handler)(InCall&) = row ? (id > 0 ? row->set : row->del) : nullptr;
  if (!handler) return sa.doBaseQozNboAttrLogSaMsg(id, options, u, echo);
  InCall c{sa, e, in, demux, info.saInfo().attrs[row->sa], apply, bodyStart, skip};
  handler(c);
}

// Applies a record read from the adapter's own input `in`, both held by the caller.
inline void inApply(EntitySa& sa, InInfo const& info, AttributeId id,
                    StreamAdapter::DeserializationOptions options, unsigned u, In& in) {
  ApplyScope applying(sa);
  EraScope era(&sa);
  if (sa.flags() & StreamAdapter::readOnlyProxy) refuseFromReadOnlyProxy(sa, id);
  Ptr<Entity> e(sa.qozNotifierEntity());
  if (!e)
    return sa.doBaseQozNboAttrLogSaMsg(id, options, u, nullptr);  // a weak adapter's entity went
  inRecord(sa, info, id, options, u, nullptr, in, *e);
}

// The same, holding the adapter and the input for the apply: no receive loop holds them.
[[gnu::noinline]] void inApplyHeld(EntitySa& sa, InInfo const& info, AttributeId id,
                                   StreamAdapter::DeserializationOptions options, unsigned u,
                                   In& in) {
  Ptr<StreamAdapter> const held(&sa);
  Ptr<In> const heldIn(&in);
  inApply(sa, info, id, options, u, in);
}

// Reads a record from `echo` and answers with the adapter's own state (see the header).
[[gnu::noinline]] void inEchoRecord(EntitySa& sa, InInfo const& info, AttributeId id,
                                    StreamAdapter::DeserializationOptions options, unsigned u,
                                    Ptr<In> const& echo) {
  Ptr<StreamAdapter> const held(&sa);
  Ptr<In> const heldIn(echo);
  Ptr<Entity> e(sa.qozNotifierEntity());
  if (!e) return sa.doBaseQozNboAttrLogSaMsg(id, options, u, echo);
  inRecord(sa, info, id, options, u, echo, *echo, *e);
}

}  // namespace

void inDeserialize(EntitySa& sa, InInfo const& info, AttributeId id,
                   StreamAdapter::DeserializationOptions options, unsigned u, Ptr<In> const& echo) {
  // The adapter (for the scopes of an apply as well) and the input stay alive whatever the
  // reactors let go: held, unless the receive loop holds both for this very apply.
  if (echo) return inEchoRecord(sa, info, id, options, u, echo);
  OutPtr const& out = sa.nboAttrLogOut();
  In* const src = out ? out->reverseIn() : nullptr;
  if (!src) return;
  if ((sa.flags() & kEra) || ApplyScope::running(sa))
    Qoz::throwInternalException("entity reactor is already active");
  if (!Qoz::ReceiveHold::holds(sa, src)) [[unlikely]]
    return inApplyHeld(sa, info, id, options, u, *src);
  inApply(sa, info, id, options, u, *src);
}

void inTransaction(EntitySa& sa, InInfo const& info, AttributeId id,
                   StreamAdapter::AttrTransactionType type, unsigned u) {
  // A marker from the peer is a write like any other; those this side opens itself while
  // applying an incoming record (a sync mode, a new adapter) come with entityReactorActive
  // set, past the check that record already passed.
  if (!(sa.flags() & kEra)) refuseFromReadOnlyProxy(sa, id);
  Ptr<StreamAdapter> held(&sa);
  Demuxer* d = sa.streamDemuxer();
  EntityId const eid = sa.entityId();
  Ptr<Qoz::NboAttrLog::FlowIn> fi = d && eid ? d->flowIn(eid) : nullptr;
  bool ends = false;
  if (!fi) {
    if (d && eid && type == StreamAdapter::transactionBegin &&
        !(sa.flags() & StreamAdapter::notificationsMuted)) {
      fi = d->flowInIs(eid);
      fi->aidIs(id);
    }
  } else if (fi->aid() == id && type != StreamAdapter::transactionBegin) {
    if (type == StreamAdapter::transactionEnd) fi->handlingTransactionIs(true);
    ends = true;
  }
  if (InAttr const* row = rowOf(info, id); row && isCollection(*row)) {
    sweep(sa, info, *row, type);
  } else if (row && row->kind == InKind::child && type == StreamAdapter::transactionBegin) {
    markChildStale(sa, info, *row);
  }
  // The pass is over: the collection's local changes go out again.
  if (ends && d->flowIn(eid) == fi) d->flowInDel(eid);
  sa.Qoz::Entity::QozNboAttrLogSa::handleAttrTransaction(id, type, u);
}

void inSyncModeIs(EntitySa& sa, InInfo const& info, StreamAdapter::SyncMode mode) {
  sa.Qoz::StreamAdapter::syncModeIs(mode);
  Demuxer* d = sa.streamDemuxer();
  if (!d || d->state() > Demuxer::resyncing || !(sa.flags() & kEra)) return;
  auto const type = sa.syncMode() == StreamAdapter::syncModeResyncing
                        ? StreamAdapter::transactionBegin
                        : StreamAdapter::transactionEnd;
  for (InAttr const& a : info.attrs) {
    if (transacts(a)) sa.handleAttrTransaction(a.id, type, 0);
  }
}

void inRemount(EntitySa& sa, InInfo const& info, OutPtr const& out) {
  Ptr<StreamAdapter> held(&sa);
  OutPtr const old = sa.nboAttrLogOut();
  sa.Qoz::Entity::QozNboAttrLogSa::doRemountSelf(out);
  Ptr<Entity> e(sa.qozNotifierEntity());
  if (!e || !old) return;
  // The children's adapters are found on the output this adapter had.
  for (InAttr const& row : info.attrs) {
    if (row.kind == InKind::child) {
      SaAttr const& a = info.saInfo().attrs[row.sa];
      e->qozReadCountInc_();
      if (Entity* child = a.single->get(*e)) {
        if (Ptr<EntitySa> csa = childAdapterOn(*child, old, a.single->childInfo()))
          csa->doRemountSelf(nullptr);
      }
      continue;
    }
    if (row.kind != InKind::children) continue;
    SaCollOps const& c = *info.saInfo().attrs[row.sa].coll;
    for (Walker at = Walker::fromFirst(c.members(*e)); PtrInterface* m = at.at(); at.next()) {
      e->qozReadCountInc_();
      if (Ptr<EntitySa> csa = childAdapterOn(*c.memberEntity(m), old, c.childInfo()))
        csa->doRemountSelf(nullptr);
    }
  }
}

void inNotification(EntitySa& sa, InInfo const& info, AttributeId id, void* key) {
  InAttr const* row = rowOfRecordId(info, id);
  if (!row || row->kind == InKind::ctorArgScalar) return;
  if (row->kind == InKind::child && id < 0) return;  // the slot's own id tells of its child
  SaAttr const& a = info.saInfo().attrs[row->sa];
  a.on(sa, row->kind == InKind::scalar ? nullptr : key);
}

void typeNodesIs(std::span<TypeNodeRow const> rows) {
  for (TypeNodeRow const& r : rows) Qoz::QozType::typeNodeIs(r.type(), Qoz::Name(r.qualifiedName));
}

}  // namespace dcbstate::internal
