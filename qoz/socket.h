// Byte streams over operating-system sockets: Unix-domain stream sockets and TCP on
// loopback (or any address), for connecting the attribute logs of two processes.
//
// A SocketStream owns one connected, non-blocking socket. The library starts no thread:
// the caller's loop moves bytes with send() and receive() (or waits with waitReadable()).
// send() queues what the kernel cannot take yet and flush() retries it, so a slow peer
// never blocks the writer. A closed or broken connection is reported by open() turning
// false; nothing is raised for it on the data path, since a peer going away is normal.
// Setting up (listen, accept, connect) raises Qoz::RangeException with the system's
// reason when it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "qoz/ptr.h"

namespace Qoz {

class SocketStream : public PtrInterface {
 public:
  ~SocketStream() override;

  // Connects to a listener; raises RangeException when the connection is refused.
  static Ptr<SocketStream> connectUnix(std::string const& path);
  static Ptr<SocketStream> connectTcp(std::string const& host, uint16_t port);
  // Two connected streams in this process.
  static void pairIs(Ptr<SocketStream>& a, Ptr<SocketStream>& b);

  bool open() const noexcept { return fd_ >= 0; }
  // Queues `size` bytes and sends what the socket takes now.
  void send(void const* data, std::size_t size);
  // Sends queued bytes; true when nothing is left queued.
  bool flush();
  std::size_t queued() const noexcept { return pending_.size() - sent_; }
  // Appends what has arrived (without waiting) to `into`, at most `maxBytes` of it (the
  // rest stays in the socket for the next call); returns the number of bytes.
  std::size_t receive(std::vector<uint8_t>& into,
                      std::size_t maxBytes = std::numeric_limits<std::size_t>::max());
  // The same into `size` bytes at `into`: less than `size` once nothing more has arrived.
  std::size_t receive(uint8_t* into, std::size_t size);
  // Waits up to `timeoutMs` for bytes to read (or for the peer to close); true if ready.
  // A negative timeout waits for as long as it takes. The first 100 microseconds of a wait
  // ask again and again without sleeping (a streaming peer's next bytes are that close),
  // then the thread sleeps for the rest.
  bool waitReadable(int timeoutMs) const;
  void close() noexcept;
  int fd() const noexcept { return fd_; }

 private:
  explicit SocketStream(int fd) noexcept : fd_(fd) {}
  friend class SocketListener;
  // Sends what the socket takes now of `size` bytes at `bytes`; returns how many.
  std::size_t sendSome(uint8_t const* bytes, std::size_t size);

  int fd_;
  std::vector<uint8_t> pending_;
  std::size_t sent_ = 0;
};

class SocketListener : public PtrInterface {
 public:
  ~SocketListener() override;

  // Listens on a Unix-domain path (an existing socket file there is replaced; any other
  // file there is left alone and the listen fails).
  static Ptr<SocketListener> listenUnix(std::string const& path);
  // Listens on a TCP port of the loopback address; port 0 picks a free one (see port()).
  static Ptr<SocketListener> listenTcp(uint16_t port);

  // The next connection, or null when none waits within `timeoutMs`.
  Ptr<SocketStream> accept(int timeoutMs);
  uint16_t port() const noexcept { return port_; }

 private:
  SocketListener(int fd, std::string path, uint16_t port) noexcept
      : fd_(fd), path_(std::move(path)), port_(port) {}

  int fd_;
  std::string path_;
  uint16_t port_;
};

}  // namespace Qoz
