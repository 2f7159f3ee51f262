#include "qoz/connection.h"

#include <algorithm>

namespace Qoz {

Connection::Endpoint::Endpoint(uint32_t sideTag, size_t window)
    : out_(new NboAttrLog::Out), in_(new NboAttrLog::In), window_(window) {
  demuxer_ = new NboAttrLog::Demuxer(out_, in_, sideTag);
  out_->capacityIs(defaultCapacity);
  out_->reverseLogIs(in_.ptr());
  out_->sinkIs(&deliver, this);
  in_->reverseLogIs(out_.ptr());
  in_->demuxerIs(demuxer_.ptr());
}

Connection::Endpoint::~Endpoint() {
  if (peer_) peer_->peer_ = nullptr;
  demuxer_->close();
  in_->demuxerIs(nullptr);
  in_->reverseLogIs(nullptr);
  out_->reverseLogIs(nullptr);
  out_->sinkIs(nullptr, nullptr);
}

std::pair<Ptr<Connection::Endpoint>, Ptr<Connection::Endpoint>> Connection::Endpoint::localPairIs(
    size_t window) {
  Ptr<Endpoint> a(new Endpoint(1, window)), b(new Endpoint(2, window));
  a->peer_ = b.ptr();
  b->peer_ = a.ptr();
  return {a, b};
}

size_t Connection::Endpoint::deliver(void* self, uint8_t const* bytes, size_t n) {
  Endpoint* peer = static_cast<Endpoint*>(self)->peer_;
  if (!peer) return 0;
  size_t const unread = peer->in_->unread();
  size_t const take = unread >= peer->window_ ? 0 : std::min(n, peer->window_ - unread);
  if (take) peer->in_->bytesAppend(bytes, take);
  return take;
}

size_t Connection::Endpoint::transmit() { return out_->transmit(); }

size_t Connection::Endpoint::service() {
  size_t moved = 0;
  for (;;) {
    moved += transmit();
    uint64_t const before = out_->position();
    demuxer_->runFlows();
    if (out_->position() == before) break;
  }
  return moved + transmit();
}

Ptr<Entity::QozNboAttrLogSa> Connection::Endpoint::mount(Ptr<Entity> const& entity,
                                                          PtrInterface::NotifieeConst::BitSet bits) {
  Ptr<Entity::QozNboAttrLogSa> sa = entity->qozNboAttrLogSaIs(bits, StreamAdapter::syncModeSynced, out_, nullptr);
  sa->qozOnInit();
  sa->doSerializeOrphan();
  return sa;
}

}  // namespace Qoz
