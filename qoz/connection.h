// Connection endpoints: an output, an input and a demultiplexer that belong together.
//
// An endpoint's output sends to its peer and its input receives from it; the output's
// reverse log is the input, and the input's demultiplexer is the endpoint's. The library
// moves bytes only when asked (transmit, service, receive, pump): it starts no thread.
//
// localPairIs joins two endpoints in this process, for tests and for programs that keep
// both ends: what one transmits is appended to the other's input, as long as that input
// holds fewer unread bytes than its window (so a peer that does not read pushes back:
// its sender's output fills, and its adapters defer to their flows). A record is never
// left cut for want of window: whenever bytes go, the record they begin or continue goes
// whole, and a record cut before goes on once the input holds nothing but it, so a window
// smaller than one record delivers that record all the same. A window of 0 takes nothing
// (the peer has stopped reading).
//
// streamEndpointIs puts an endpoint on a connected socket (qoz/socket.h), whose peer is
// an endpoint in another process: what it transmits is queued on the socket as long as
// fewer than its window of bytes wait there unsent, and what the socket brings is
// appended to its input. The two ends of a connection must differ in side tag, so that
// the entity ids each makes are apart: by convention the end that accepted the
// connection takes 1, the end that made it 2.
//
// The caller's loop calls pump(): it sends what waits, takes what arrived and applies it
// (receive, qoz/attr_log_in.h), and runs the flows; waitReadable() or fd() let the loop
// sleep until the peer sends.
//
// Mounting and receiving roots. mount() puts a root on the connection: its creation record,
// a sync-mode record syncModeResyncing, its whole state through a new flow (one it still
// had is let go: the bracket encloses a full transfer), and, once no flow of the root or of
// an entity below it is left (each root on its own, so that one whose state went out whole
// is synced while another's transfer goes on), a sync-mode record syncModeSynced. From the
// creation record until that last record the root's adapter is resyncing itself, so a child
// it announces outside its flow is sent whole as well. A flow turn that raises is not run
// again: its flow is let go, the first such failure of a service() or pump() reaches its
// caller once the other flows have had their turns, and a root whose own flow failed gets
// no syncModeSynced (its copy stays resyncing until it is mounted again). The receiving end
// keeps each root it is sent in its directory (dir(), qoz/dir.h): a new one is made through
// its type's descriptor (found in the type tree, which the library fills while it is
// loaded), an existing one of the same name and type is brought up to date, and the
// directory's callback hears of the entry as it is mounted (Dir::entryMounted, or
// entryResyncing for an existing copy), synced (entrySynced) and detached (entryDetached)
// when the connection goes. Pass the same directory to the endpoint of the next connection
// to keep the copies across a cut.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qoz/demuxer.h"
#include "qoz/dir.h"
#include "qoz/socket.h"

namespace Qoz {

class Connection::Endpoint : public PtrInterface {
 public:
  static constexpr size_t defaultCapacity = 64 * 1024;
  static constexpr size_t defaultStreamWindow = 256 * 1024;

  // Two joined endpoints; side tags 1 and 2 keep their entity ids apart.
  static std::pair<Ptr<Endpoint>, Ptr<Endpoint>> localPairIs(
      size_t window = NboAttrLog::Out::unbounded);
  // An endpoint over `stream`, to an endpoint of side tag other than `sideTag`. The output
  // names the peer `peerName` (in the errors of refused writes).
  static Ptr<Endpoint> streamEndpointIs(Ptr<SocketStream> const& stream, uint32_t sideTag,
                                        String8 peerName = String8(),
                                        size_t window = defaultStreamWindow);
  // Closes the demultiplexer (every adapter goes), leaves the peer, and detaches the
  // directory entries of the roots it received.
  ~Endpoint() override;
  Endpoint(Endpoint const&) = delete;
  Endpoint& operator=(Endpoint const&) = delete;

  Ptr<NboAttrLog::Out> const& out() const noexcept { return out_; }
  Ptr<NboAttrLog::In> const& in() const noexcept { return in_; }
  NboAttrLog::Demuxer* demuxer() const noexcept { return demuxer_.ptr(); }
  Endpoint* peer() const noexcept { return peer_; }
  Ptr<SocketStream> const& stream() const noexcept { return stream_; }
  // Local pairs: the most unread bytes this endpoint's input takes from its peer, but for
  // the rest of a record it began (see above). Streams: the most bytes this endpoint leaves
  // queued on the socket, and the most one pump() takes from it (so a fast peer cannot
  // grow the input without bound).
  size_t window() const noexcept { return window_; }
  void windowIs(size_t bytes) noexcept { window_ = bytes; }
  // Until the peer went (local pair), the socket closed, or framing was lost.
  bool open() const noexcept;
  // Closes the connection: the socket, or the link to the peer. Adapters stay until the
  // endpoint goes.
  void close() noexcept;

  // Hands the output's whole records to the peer, as far as its window lets; returns the
  // bytes moved.
  size_t transmit();
  // Transmits and runs flows until neither moves anything, then sends the sync-mode
  // record of each mounted root whose whole state has gone out (its flow and those of the
  // entities below it are done); returns the bytes moved.
  // Raises the first exception a flow turn raised, after all that (see above).
  size_t service();
  // Puts `entity` on this connection: an adapter on the output with `bits`, its entity id,
  // its creation record, a sync-mode record and a new flow with its whole state.
  Ptr<Entity::QozNboAttrLogSa> mount(Ptr<Entity> const& entity,
                                     PtrInterface::NotifieeConst::BitSet bits = 0);
  // Takes `entity` off this connection: its adapter is remounted on no output
  // (doRemountSelf), which takes its children's adapters off too. The peer's copy stays
  // as it is and hears no more. False when it was not on this connection.
  bool unmount(Ptr<Entity> const& entity);

  // ---- The receiving side (qoz/attr_log_in.h).
  // Applies every whole record that has arrived; returns how many were read. A refused
  // record is counted (recordsRefused, lastRefusal) and the next one read; lost framing
  // closes the connection. A call made while one is applying returns 0.
  size_t receive();
  // Records read, and refused, so far; the error of the last refused one.
  uint64_t recordsReceived() const noexcept { return received_; }
  uint64_t recordsRefused() const noexcept { return refused_; }
  String8 const& lastRefusal() const noexcept { return lastRefusal_; }
  // Where the roots the peer mounts are kept; every endpoint starts with one of its own.
  Ptr<Dir> const& dir() const noexcept { return dir_; }
  void dirIs(Ptr<Dir> dir);
  // The bits of the adapters made for received roots (their children's follow from
  // them); weakAdapter unless set.
  PtrInterface::NotifieeConst::BitSet rootBits() const noexcept { return rootBits_; }
  void rootBitsIs(PtrInterface::NotifieeConst::BitSet bits) noexcept { rootBits_ = bits; }

  // ---- The caller's loop.
  // Sends what waits, takes what the socket brought, applies it and runs the flows;
  // returns the bytes moved both ways. Raises as service() does, the socket flushed. A
  // connection found cut (the socket closed, or a local pair's peer gone) is closed.
  size_t pump();
  // Waits up to `timeoutMs` for the peer to send (a local pair: whether input waits).
  bool waitReadable(int timeoutMs) const;
  // The socket to poll for reading, or -1 for a local pair.
  int fd() const noexcept { return stream_ ? stream_->fd() : -1; }

 private:
  Endpoint(uint32_t sideTag, size_t window);
  static size_t deliver(void* self, uint8_t const* bytes, size_t n);
  static size_t deliverToStream(void* self, uint8_t const* bytes, size_t n);
  // `found`: the header's table slot, when the receive loop's look-ahead kept it (see
  // AdapterLookahead::next); null to find it here.
  inline void dispatch(NboAttrLog::MsgHeader const& header, AdapterTable::Slot const* found);
  // The creation record and the transaction marker, out of the loop's way.
  [[gnu::noinline]] void dispatchMarker(NboAttrLog::MsgHeader const& header,
                                        AdapterTable::Slot const* found);
  void creation();
  void sendSynced();
  void detachReceived() noexcept;

  Ptr<NboAttrLog::Out> out_;
  Ptr<NboAttrLog::In> in_;
  Ptr<NboAttrLog::Demuxer> demuxer_;
  Endpoint* peer_ = nullptr;
  Ptr<SocketStream> stream_;
  size_t window_;
  bool closed_ = false;
  bool receiving_ = false;
  uint64_t received_ = 0;
  uint64_t refused_ = 0;
  String8 lastRefusal_;
  Ptr<Dir> dir_;
  PtrInterface::NotifieeConst::BitSet rootBits_;
  std::vector<Ptr<Dir::Entry>> receivedRoots_;
  std::vector<Ptr<Entity::QozNboAttrLogSa>> syncing_;  // mounted, synced record not sent yet
  // Local pairs, as a sender: the bytes of the record cut at the last delivery still to
  // go, and those of it gone already (0, 0 at a record boundary).
  size_t cutRest_ = 0;
  size_t cutSent_ = 0;
};

}  // namespace Qoz
