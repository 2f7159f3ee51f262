#include "qoz/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "qoz/exception.h"

namespace Qoz {
namespace {

// `err` is the errno of the failed call, saved before any cleanup could change it.
[[noreturn]] void fail(char const* what, std::string const& where, int err = errno) {
  throw RangeException(format("%s %s: %s", what, where.c_str(), std::strerror(err)));
}

// Closes `fd` after a failed call and raises with that call's errno.
[[noreturn]] void closeAndFail(int fd, char const* what, std::string const& where) {
  int const err = errno;
  ::close(fd);
  fail(what, where, err);
}

void nonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

sockaddr_un unixAddress(std::string const& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    throw RangeException(format("socket path too long: %s", path.c_str()));
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

bool waitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  int n;
  do {
    n = ::poll(&p, 1, timeoutMs);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

// The same for at most `timeout` (an interrupted wait goes on for what is left of it).
bool waitForAtMost(int fd, short events, std::chrono::steady_clock::duration timeout) {
  using Clock = std::chrono::steady_clock;
  auto const until = Clock::now() + timeout;
  pollfd p{fd, events, 0};
  for (;;) {
    auto const left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now());
    if (left.count() < 0) return waitFor(fd, events, 0);  // a last look: the spin overran
    timespec const ts{static_cast<time_t>(left.count() / 1000000000),
                      static_cast<long>(left.count() % 1000000000)};
    int const n = ::ppoll(&p, 1, &ts, nullptr);
    if (n >= 0 || errno != EINTR) return n > 0;
  }
}

// How long waitReadable asks without sleeping before it sleeps (SocketStream::waitReadable).
constexpr std::chrono::microseconds kSpinBeforeSleep{100};

}  // namespace

SocketStream::~SocketStream() { close(); }

Ptr<SocketStream> SocketStream::connectUnix(std::string const& path) {
  sockaddr_un addr = unixAddress(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("cannot open a socket for", path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closeAndFail(fd, "cannot connect to", path);
  }
  nonBlocking(fd);
  return Ptr<SocketStream>(new SocketStream(fd));
}

Ptr<SocketStream> SocketStream::connectTcp(std::string const& host, uint16_t port) {
  std::string where = host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
    throw RangeException(format("cannot resolve %s", where.c_str()));
  }
  int fd = -1;
  int err = 0;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
    } else if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) fail("cannot connect to", where, err);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  nonBlocking(fd);
  return Ptr<SocketStream>(new SocketStream(fd));
}

void SocketStream::pairIs(Ptr<SocketStream>& a, Ptr<SocketStream>& b) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    fail("cannot make", "a socket pair");
  nonBlocking(fds[0]);
  nonBlocking(fds[1]);
  a = Ptr<SocketStream>(new SocketStream(fds[0]));
  b = Ptr<SocketStream>(new SocketStream(fds[1]));
}

void SocketStream::send(void const* data, std::size_t size) {
  auto const* bytes = static_cast<uint8_t const*>(data);
  // Nothing queued: the socket takes what it can straight from the caller's bytes, and
  // only the rest, which it refused just now, is queued (bytes go out in the order given
  // either way).
  if (pending_.empty()) {
    std::size_t const taken = sendSome(bytes, size);
    if (open() && taken < size) pending_.assign(bytes + taken, bytes + size);
    return;
  }
  pending_.insert(pending_.end(), bytes, bytes + size);
  flush();
}

std::size_t SocketStream::sendSome(uint8_t const* bytes, std::size_t size) {
  std::size_t sent = 0;
  while (open() && sent < size) {
    ssize_t n = ::send(fd_, bytes + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      close();
    }
  }
  return sent;
}

bool SocketStream::flush() {
  sent_ += sendSome(pending_.data() + sent_, pending_.size() - sent_);
  if (sent_ == pending_.size()) {
    pending_.clear();
    sent_ = 0;
  } else if (sent_ >= pending_.size() / 2) {
    // Let the sent front go once it is half the queue, so that the queue shrinks while a
    // slow peer reads and each byte moves at most once on average.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sent_));
    sent_ = 0;
  }
  return queued() == 0;
}

std::size_t SocketStream::receive(std::vector<uint8_t>& into, std::size_t maxBytes) {
  std::size_t total = 0;
  uint8_t chunk[16384];
  while (total < maxBytes) {
    std::size_t const want = std::min(sizeof chunk, maxBytes - total);
    std::size_t const n = receive(chunk, want);
    into.insert(into.end(), chunk, chunk + n);
    total += n;
    if (n < want) break;
  }
  return total;
}

std::size_t SocketStream::receive(uint8_t* into, std::size_t size) {
  std::size_t total = 0;
  while (open() && total < size) {
    std::size_t const want = size - total;
    ssize_t n = ::recv(fd_, into + total, want, 0);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      // A stream socket hands over all it holds, up to what was asked: a short read
      // emptied it, and asking again would only hear so.
      if (static_cast<std::size_t>(n) < want) break;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      close();  // 0: the peer closed; otherwise the connection broke
    }
  }
  return total;
}

bool SocketStream::waitReadable(int timeoutMs) const {
  if (!open()) return false;
  if (timeoutMs == 0) return waitFor(fd_, POLLIN, 0);
  // A peer that streams sends again within microseconds: asking without sleeping for a
  // short while first spares this side a sleep and its wakeup, and the sender the waking of
  // it, which cost more than such a wait. The spin counts against the timeout (1 ms at the
  // least, more than the spin).
  using Clock = std::chrono::steady_clock;
  auto const start = Clock::now();
  do {
    if (waitFor(fd_, POLLIN, 0)) return true;
  } while (Clock::now() - start < kSpinBeforeSleep);
  if (timeoutMs < 0) return waitFor(fd_, POLLIN, -1);
  return waitForAtMost(fd_, POLLIN, std::chrono::milliseconds(timeoutMs) - (Clock::now() - start));
}

void SocketStream::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

SocketListener::~SocketListener() {
  if (fd_ >= 0) ::close(fd_);
  struct stat st;
  if (!path_.empty() && ::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
    ::unlink(path_.c_str());
}

Ptr<SocketListener> SocketListener::listenUnix(std::string const& path) {
  sockaddr_un addr = unixAddress(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("cannot open a socket for", path);
  // Only a socket file left at the path is replaced; anything else makes bind fail.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    closeAndFail(fd, "cannot listen on", path);
  }
  return Ptr<SocketListener>(new SocketListener(fd, path, 0));
}

Ptr<SocketListener> SocketListener::listenTcp(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("cannot open a socket for", "TCP");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    closeAndFail(fd, "cannot listen on TCP port", std::to_string(port));
  }
  return Ptr<SocketListener>(new SocketListener(fd, std::string(), ntohs(addr.sin_port)));
}

Ptr<SocketStream> SocketListener::accept(int timeoutMs) {
  if (!waitFor(fd_, POLLIN, timeoutMs)) return nullptr;
  int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly on Unix sockets
  nonBlocking(fd);
  return Ptr<SocketStream>(new SocketStream(fd));
}

}  // namespace Qoz
