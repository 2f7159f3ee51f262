// Connection endpoints: an output, an input and a demultiplexer that belong together.
//
// An endpoint's output sends to its peer and its input receives from it; the output's
// reverse log is the input, and the input's demultiplexer is the endpoint's. The library
// moves bytes only when asked (transmit, service): it starts no thread.
//
// localPairIs joins two endpoints in this process, for tests and for programs that keep
// both ends: what one transmits is appended to the other's input, as long as that input
// holds fewer unread bytes than its window (so a peer that does not read pushes back:
// its sender's output fills, and its adapters defer to their flows).
#pragma once

#include <utility>

#include "qoz/demuxer.h"

namespace Qoz {

class Connection::Endpoint : public PtrInterface {
 public:
  static constexpr size_t defaultCapacity = 64 * 1024;

  // Two joined endpoints; side tags 1 and 2 keep their entity ids apart.
  static std::pair<Ptr<Endpoint>, Ptr<Endpoint>> localPairIs(size_t window = NboAttrLog::Out::unbounded);
  // Closes the demultiplexer (every adapter goes) and leaves the peer.
  ~Endpoint() override;
  Endpoint(Endpoint const&) = delete;
  Endpoint& operator=(Endpoint const&) = delete;

  Ptr<NboAttrLog::Out> const& out() const noexcept { return out_; }
  Ptr<NboAttrLog::In> const& in() const noexcept { return in_; }
  NboAttrLog::Demuxer* demuxer() const noexcept { return demuxer_.ptr(); }
  Endpoint* peer() const noexcept { return peer_; }
  // The most unread bytes this endpoint's input takes from its peer.
  size_t window() const noexcept { return window_; }
  void windowIs(size_t bytes) noexcept { window_ = bytes; }

  // Hands the output's whole records to the peer, as far as its window lets; returns the
  // bytes moved.
  size_t transmit();
  // Transmits and runs flows until neither moves anything; returns the bytes moved.
  size_t service();
  // Puts `entity` on this connection: an adapter on the output with `bits`, its entity id,
  // its creation record and a flow with its whole state.
  Ptr<Entity::QozNboAttrLogSa> mount(Ptr<Entity> const& entity,
                                     PtrInterface::NotifieeConst::BitSet bits = 0);

 private:
  Endpoint(uint32_t sideTag, size_t window);
  static size_t deliver(void* self, uint8_t const* bytes, size_t n);

  Ptr<NboAttrLog::Out> out_;
  Ptr<NboAttrLog::In> in_;
  Ptr<NboAttrLog::Demuxer> demuxer_;
  Endpoint* peer_ = nullptr;
  size_t window_;
};

}  // namespace Qoz
