#include "qoz/connection.h"

#include <algorithm>
#include <exception>

#include "qoz/attr_log_in.h"
#include "qoz/exception.h"
#include "qoz/type.h"

namespace Qoz {
namespace {}  // namespace

Connection::Endpoint::Endpoint(uint32_t sideTag, size_t window)
    : out_(new NboAttrLog::Out),
      in_(new NboAttrLog::In),
      window_(window),
      dir_(new Dir("remote")),
      rootBits_(StreamAdapter::weakAdapter) {
  demuxer_ = new NboAttrLog::Demuxer(out_, in_, sideTag);
  out_->capacityIs(defaultCapacity);
  out_->reverseLogIs(in_.ptr());
  out_->sinkIs(&deliver, this);
  in_->reverseLogIs(out_.ptr());
  in_->demuxerIs(demuxer_.ptr());
}

Connection::Endpoint::~Endpoint() {
  if (peer_) peer_->peer_ = nullptr;
  syncing_.clear();
  demuxer_->close();
  in_->demuxerIs(nullptr);
  in_->reverseLogIs(nullptr);
  out_->reverseLogIs(nullptr);
  out_->sinkIs(nullptr, nullptr);
  detachReceived();
}

std::pair<Ptr<Connection::Endpoint>, Ptr<Connection::Endpoint>> Connection::Endpoint::localPairIs(
    size_t window) {
  Ptr<Endpoint> a(new Endpoint(1, window)), b(new Endpoint(2, window));
  a->peer_ = b.ptr();
  b->peer_ = a.ptr();
  return {a, b};
}

Ptr<Connection::Endpoint> Connection::Endpoint::streamEndpointIs(Ptr<SocketStream> const& stream,
                                                                 uint32_t sideTag, String8 peerName,
                                                                 size_t window) {
  if (!stream) throwNullValidPtr();
  Ptr<Endpoint> e(new Endpoint(sideTag, window));
  e->stream_ = stream;
  e->out_->sinkIs(&deliverToStream, e.ptr());
  e->out_->peerNameIs(std::move(peerName));
  return e;
}

size_t Connection::Endpoint::deliver(void* self, uint8_t const* bytes, size_t n) {
  auto* e = static_cast<Endpoint*>(self);
  Endpoint* peer = e->peer_;
  if (!peer || peer->window_ == 0 || n == 0) return 0;
  size_t const unread = peer->in_->unread();
  size_t take = unread >= peer->window_ ? 0 : std::min(n, peer->window_ - unread);
  // The output hands over whole records (and the rest of the one cut last time), so a
  // record's length word is at hand wherever one begins.
  auto lengthAt = [&](size_t at) -> size_t {
    if (n - at < 4) return n - at;
    size_t const len = size_t{bytes[at]} << 24 | size_t{bytes[at + 1]} << 16 |
                       size_t{bytes[at + 2]} << 8 | bytes[at + 3];
    return std::max<size_t>(len, 1);  // bad framing: the peer refuses it, the loop below ends
  };
  // A cut record goes on once the input holds nothing else, and bytes that go take the
  // record they are in with them: a window smaller than a record never stalls it.
  bool const onlyTheCut = e->cutRest_ && unread <= e->cutSent_;
  if (take || onlyTheCut)
    take = std::max(take, std::min(n, e->cutRest_ ? e->cutRest_ : lengthAt(0)));
  if (!take) return 0;
  peer->in_->bytesAppend(bytes, take);
  size_t at = std::min(take, e->cutRest_);
  e->cutRest_ -= at;
  e->cutSent_ = e->cutRest_ ? e->cutSent_ + at : 0;
  while (!e->cutRest_ && at < take) {
    size_t const len = lengthAt(at);
    if (at + len > take) {
      e->cutSent_ = take - at;
      e->cutRest_ = len - e->cutSent_;
    }
    at += len;
  }
  return take;
}

size_t Connection::Endpoint::deliverToStream(void* self, uint8_t const* bytes, size_t n) {
  auto* e = static_cast<Endpoint*>(self);
  SocketStream* s = e->stream_.ptr();
  if (!s || !s->open() || e->closed_) return 0;
  if (s->queued() >= e->window_) s->flush();
  size_t const queued = s->queued();
  if (queued >= e->window_) return 0;
  size_t const take = std::min(n, e->window_ - queued);
  s->send(bytes, take);
  return s->open() ? take : 0;
}

bool Connection::Endpoint::open() const noexcept {
  if (closed_) return false;
  return stream_ ? stream_->open() : peer_ != nullptr;
}

void Connection::Endpoint::close() noexcept {
  closed_ = true;
  if (stream_) stream_->close();
  if (peer_) {
    peer_->peer_ = nullptr;
    peer_ = nullptr;
  }
  detachReceived();
}

void Connection::Endpoint::detachReceived() noexcept {
  std::vector<Ptr<Dir::Entry>> roots = std::move(receivedRoots_);
  receivedRoots_.clear();
  for (Ptr<Dir::Entry> const& entry : roots) {
    if (entry->source() != this) continue;  // the next connection took it over
    entry->sourceIs(nullptr);
    try {
      entry->stateIs(Dir::entryDetached);
    } catch (...) {
      // A callback that throws while the connection goes has nowhere to go.
    }
  }
}

void Connection::Endpoint::dirIs(Ptr<Dir> dir) {
  if (!dir) throwNullValidPtr();
  dir_ = std::move(dir);
}

size_t Connection::Endpoint::transmit() { return out_->transmit(); }

size_t Connection::Endpoint::service() {
  size_t moved = 0;
  std::exception_ptr failure;
  for (;;) {
    moved += transmit();
    uint64_t const before = out_->position();
    size_t const flows = demuxer_->flowsOut();
    try {
      demuxer_->runFlows();
    } catch (...) {
      // The flow that raised is gone (StreamAdapter::flowTurn); the others go on, as long
      // as each failure takes a flow with it.
      if (!failure) failure = std::current_exception();
      if (demuxer_->flowsOut() < flows || out_->position() != before) continue;
      break;
    }
    if (out_->position() == before) break;
  }
  if (!syncing_.empty()) sendSynced();
  moved += transmit();
  if (failure) std::rethrow_exception(failure);
  return moved;
}

void Connection::Endpoint::sendSynced() {
  std::vector<Ptr<Entity::QozNboAttrLogSa>> roots = std::move(syncing_);
  syncing_.clear();
  for (Ptr<Entity::QozNboAttrLogSa> const& sa : roots) {
    if (sa->nboAttrLogOut() != out_ || !sa->entityId()) continue;  // remounted, or gone
    // Its own flow or one of an entity below it raised: its whole state did not go out.
    if (sa->flowFailed()) continue;
    // Each root on its own: one whose state has gone out whole is synced while another's
    // transfer goes on (and may be cut). Its children's flows are part of its state.
    Entity const* root = sa->qozNotifierEntity();
    if (!root) continue;
    if (demuxer_->flowsOutUnder(root)) {
      syncing_.push_back(sa);
      continue;
    }
    syncModeRecordIs(out_, sa->entityId(), StreamAdapter::syncModeSynced);
    sa->syncModeIs(StreamAdapter::syncModeSynced);
  }
}

Ptr<Entity::QozNboAttrLogSa> Connection::Endpoint::mount(Ptr<Entity> const& entity,
                                                         PtrInterface::NotifieeConst::BitSet bits) {
  Ptr<Entity::QozNboAttrLogSa> sa =
      entity->qozNboAttrLogSaIs(bits, StreamAdapter::syncModeSynced, out_, nullptr);
  sa->qozOnInit();
  // The peer's copy is resynchronising until the whole state has gone out (service), and
  // so is the adapter: a child it announces meanwhile outside its flow goes whole too.
  StreamAdapter::SyncMode const was = sa->syncMode();
  uint64_t const mark = out_->position();
  try {
    sa->syncModeIs(StreamAdapter::syncModeResyncing);
    sa->doSerializeOrphan();
    syncModeRecordIs(out_, sa->entityId(), StreamAdapter::syncModeResyncing);
  } catch (...) {
    out_->rollbackTo(mark);
    sa->syncModeIs(was);
    throw;
  }
  if (std::find(syncing_.begin(), syncing_.end(), sa) == syncing_.end()) syncing_.push_back(sa);
  return sa;
}

bool Connection::Endpoint::unmount(Ptr<Entity> const& entity) {
  Ptr<Entity::QozNboAttrLogSa> sa = entity ? entity->qozNboAttrLogSa(out_) : nullptr;
  if (!sa) return false;
  std::erase(syncing_, sa);
  sa->doRemountSelf(nullptr);
  return true;
}

// ---- receiving

namespace {

[[noreturn, gnu::noinline]] void throwNoEntity(EntityId id) {
  throw RangeException(format("no entity %u:%u on this connection", id.word0, id.word1));
}

// The adapter of a record's entity id: the look-ahead's slot when it kept one.
inline Ptr<StreamAdapter> recordAdapter(NboAttrLog::Demuxer const& demux,
                                        NboAttrLog::MsgHeader const& h,
                                        AdapterTable::Slot const* found) {
  Ptr<StreamAdapter> sa = found ? found->sa : demux.adapter(h.entityId);
  if (!sa) [[unlikely]]
    throwNoEntity(h.entityId);
  return sa;
}

// What an apply reads its fields from when the receive loop calls it: the adapter's own
// input (an echo would name another).
Ptr<NboAttrLog::In> const noEcho;

}  // namespace

// Inline in the receive loop: most records are plain attribute records.
inline void Connection::Endpoint::dispatch(NboAttrLog::MsgHeader const& h,
                                           AdapterTable::Slot const* found) {
  if (h.attrId == creationAttrId || h.attrId == transactionMarkerAttrId) [[unlikely]]
    return dispatchMarker(h, found);
  Ptr<StreamAdapter> const sa = recordAdapter(*demuxer_, h, found);
  size_t const fields = in_->position();
  try {
    ReceiveHold hold(sa.ptr(), in_.ptr());  // sa here, in_ by `self` in receive()
    sa->handleAttrDeserialization(h.attrId, 0, 0, noEcho);
  } catch (ReadOnlyProxyException const&) {
    // A write the peer may not make: refused, and the peer gets this side's state back.
    in_->positionIs(fields);
    sa->handleAttrDeserialization(h.attrId, 0, 0, in_);
    throw;
  }
}

void Connection::Endpoint::dispatchMarker(NboAttrLog::MsgHeader const& h,
                                          AdapterTable::Slot const* found) {
  if (h.attrId == creationAttrId) {
    if (h.entityId != creationEntityId) throwMalformedRecord("a creation record names an entity");
    creation();
    return;
  }
  Ptr<StreamAdapter> const sa = recordAdapter(*demuxer_, h, found);
  AttributeId const id = in_->nextI32();
  uint8_t const type = in_->nextU8();
  if (in_->remaining())
    throwMalformedRecord(format("%zu bytes after a transaction marker", in_->remaining()));
  if (type > StreamAdapter::transactionEnd)
    throwMalformedRecord(format("transaction type %u", unsigned{type}));
  sa->handleAttrTransaction(id, static_cast<StreamAdapter::AttrTransactionType>(type), 0);
}

size_t Connection::Endpoint::receive() {
  if (receiving_ || closed_) return 0;
  receiving_ = true;
  Ptr<Endpoint> self(this);  // a callback may let the endpoint go
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{receiving_};
  size_t n = 0;
  NboAttrLog::MsgHeader h;
  AdapterLookahead ahead(*in_, *demuxer_);
  for (;;) {
    try {
      if (!in_->nextRecord(h)) break;
    } catch (std::exception const& e) {
      ++refused_;
      lastRefusal_ = format("framing lost, connection closed: %s", e.what());
      close();
      break;
    }
    ++n;
    ++received_;
    AdapterTable::Slot const* found = ahead.next(h.entityId);
    try {
      dispatch(h, found);
    } catch (std::exception const& e) {
      // Qoz::Exception, or any other (a directory callback's, bad_alloc): the record is
      // refused and the next one read.
      ++refused_;
      lastRefusal_ = format("record {%u:%u, %d} refused: %s", h.entityId.word0, h.entityId.word1,
                            h.attrId, e.what());
    }
    if (closed_) break;
  }
  return n;
}

void Connection::Endpoint::creation() {
  NboAttrLog::In& in = *in_;
  bool haveType = false, haveArgs = false, haveId = false;
  TypeId type;
  EntityId id;
  std::vector<uint8_t> args;
  while (in.remaining()) {
    uint8_t const section = in.nextU8();
    uint32_t const length = in.nextU32();
    if (length > in.remaining()) {
      throwMalformedRecord(
          format("section %u of %u bytes past the record's end", unsigned{section}, length));
    }
    switch (section) {
      case sectionTypeId:
        if (length != 8) throwMalformedRecord(format("type id section of %u bytes", length));
        type.word0 = in.nextU32();
        type.word1 = in.nextU32();
        haveType = true;
        break;
      case sectionCtorArgs:
        args.resize(length);
        for (uint8_t& b : args) b = in.nextU8();
        haveArgs = true;
        break;
      case sectionEntityId:
        if (length != 8) throwMalformedRecord(format("entity id section of %u bytes", length));
        id = in.nextEntityId();
        haveId = true;
        break;
      default:
        in.skip(length);  // a section this side does not know
    }
  }
  if (!haveType || !haveArgs || !haveId)
    throwMalformedRecord("creation record without its type, arguments or entity id");
  if (!id) throwMalformedRecord("creation record with the empty entity id");
  QozType const* t = QozType::typeNode(type);
  if (!t) {
    throw RangeException(
        format("no type of id %08x:%08x in this process's type tree", type.word0, type.word1));
  }
  Ptr<NboAttrLog::In> argIn(new NboAttrLog::In(args.data(), args.size()));
  Name const name(argIn->nextString());
  argIn->positionIs(0);

  Ptr<Dir::Entry> entry = dir_->entry(name);
  demuxer_->peerIdCheck(id, entry ? entry->entity().ptr() : nullptr);
  Ptr<Entity> entity;
  if (entry) {
    entity = entry->entity();
    if (entity->fwkType() != t) {
      throw RangeException(format("%s is a %s here, not a %s", name.data(),
                                  entity->fwkType()->name().data(), t->name().data()));
    }
  } else {
    entity = t->newEntity(argIn, rootBits_, StreamAdapter::syncModeSynced, dir_.ptr());
    if (!entity) throw TypeException(format("%s made no entity", t->name().data()));
    if (argIn->remaining())
      throwMalformedRecord(format("%zu bytes after the constructor arguments", argIn->remaining()));
  }
  if (!entity->qozHasAttrLogInterface()) {
    throw TypeException(format("%s has no attribute-log interface", t->name().data()));
  }
  if (Ptr<StreamAdapter> holder = demuxer_->adapter(id);
      holder && holder->qozNotifierEntity() != entity.ptr()) {
    throw RangeException(
        format("entity id %u:%u already names another entity here", id.word0, id.word1));
  }
  // A copy that has its adapter here already (the peer mounted it again) keeps it with
  // the flags this side gave it, a read-only proxy's included: they are not the peer's.
  Ptr<Entity::QozNboAttrLogSa> sa = entity->qozNboAttrLogSa(out_);
  if (!sa) sa = entity->qozNboAttrLogSaIs(rootBits_, StreamAdapter::syncModeSynced, out_, nullptr);
  sa->doEntityIdIs(id, demuxer_.ptr(), true);
  if (entry) {
    entry->sourceIs(this);
    entry->stateIs(Dir::entryResyncing);
  } else {
    entry = dir_->entryIs(entity, Dir::entryMounted);
    entry->sourceIs(this);
  }
  if (std::find(receivedRoots_.begin(), receivedRoots_.end(), entry) == receivedRoots_.end()) {
    receivedRoots_.push_back(entry);
  }
}

// ---- the caller's loop

size_t Connection::Endpoint::pump() {
  Ptr<Endpoint> self(this);
  size_t moved = 0;
  if (stream_ && !closed_) {
    stream_->flush();
    // At most a window of bytes a pump: receive() below applies every whole record, so
    // the input holds no more than a window and one unfinished record. The bytes go
    // straight into the input, a bounded piece at a time.
    constexpr size_t kPiece = 64 * 1024;
    for (size_t left = std::max<size_t>(window_, 1); left;) {
      size_t const want = std::min(left, kPiece);
      size_t const got = stream_->receive(in_->appendRoom(want), want);
      in_->bytesAppended(got);
      moved += got;
      left -= got;
      if (got < want) break;
    }
  }
  receive();
  std::exception_ptr failure;
  try {
    moved += service();
  } catch (...) {
    failure = std::current_exception();
  }
  if (stream_) {
    stream_->flush();
    if (!stream_->open() && !closed_) close();
  } else if (!peer_ && !closed_) {
    close();  // the peer went: what it sent is applied, its roots are detached
  }
  if (failure) std::rethrow_exception(failure);
  return moved;
}

bool Connection::Endpoint::waitReadable(int timeoutMs) const {
  if (stream_) return stream_->waitReadable(timeoutMs);
  return in_->unread() > 0;
}

}  // namespace Qoz
