#include "qoz/socket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <numeric>
#include <thread>

#include "qoz/exception.h"

namespace {

using Qoz::Ptr;
using Qoz::SocketListener;
using Qoz::SocketStream;

// Sends a large block one way and reads it all on the other side, pumping both.
void exchange(SocketStream& from, SocketStream& to) {
  std::vector<uint8_t> block(1 << 20);
  std::iota(block.begin(), block.end(), uint8_t{0});
  from.send(block.data(), block.size());
  std::vector<uint8_t> got;
  while (got.size() < block.size()) {
    from.flush();
    to.waitReadable(1000);
    ASSERT_TRUE(to.open());
    to.receive(got);
  }
  EXPECT_EQ(got, block);
  EXPECT_EQ(from.queued(), 0u);
}

TEST(Socket, PairCarriesBytesBothWaysAndReportsAClosedPeer) {
  Ptr<SocketStream> a, b;
  SocketStream::pairIs(a, b);
  exchange(*a, *b);
  exchange(*b, *a);
  b->close();
  std::vector<uint8_t> got;
  ASSERT_TRUE(a->waitReadable(1000));
  a->receive(got);
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(a->open());
  a->send("x", 1);  // writing to a closed stream is dropped, not raised
}

// A wait asks without sleeping for a short while, then sleeps: bytes that come once it
// sleeps still end it, a silent peer lets it run out, and a negative timeout waits on.
TEST(Socket, WaitReadableOutlastsItsSpinAndKeepsItsTimeout) {
  Ptr<SocketStream> a, b;
  SocketStream::pairIs(a, b);
  EXPECT_FALSE(b->waitReadable(0));
  EXPECT_FALSE(b->waitReadable(30));  // nothing comes: the timeout ends it
  for (int timeout : {5000, -1}) {
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // well past the spin
      a->send("x", 1);
    });
    EXPECT_TRUE(b->waitReadable(timeout)) << timeout;
    late.join();
    std::vector<uint8_t> got;
    b->receive(got);
    EXPECT_EQ(got, std::vector<uint8_t>{'x'}) << timeout;
  }
  a->close();
  EXPECT_TRUE(b->waitReadable(-1));  // the peer closed: readable, at once
}

TEST(Socket, UnixListenerAcceptsAConnection) {
  std::string path = "/tmp/qoz_socket_test." + std::to_string(::getpid());
  auto listener = SocketListener::listenUnix(path);
  auto client = SocketStream::connectUnix(path);
  auto server = listener->accept(1000);
  ASSERT_TRUE(server);
  exchange(*client, *server);
  EXPECT_EQ(listener->accept(0), nullptr);
}

TEST(Socket, TcpListenerOnLoopbackPicksAFreePort) {
  auto listener = SocketListener::listenTcp(0);
  ASSERT_NE(listener->port(), 0);
  auto client = SocketStream::connectTcp("127.0.0.1", listener->port());
  auto server = listener->accept(1000);
  ASSERT_TRUE(server);
  exchange(*server, *client);
}

TEST(Socket, SetUpFailuresRaiseWithTheReason) {
  EXPECT_THROW(SocketStream::connectUnix("/tmp/qoz_no_such_socket"), Qoz::RangeException);
  EXPECT_THROW(SocketStream::connectUnix(std::string(200, 'x')), Qoz::RangeException);
  auto listener = SocketListener::listenTcp(0);
  uint16_t port = listener->port();
  listener = nullptr;
  EXPECT_THROW(SocketStream::connectTcp("127.0.0.1", port), Qoz::RangeException);
}

}  // namespace

namespace {

TEST(Socket, TheQueueDrainsInOrderWhileThePeerReadsSlowly) {
  Ptr<SocketStream> a, b;
  SocketStream::pairIs(a, b);
  std::vector<uint8_t> block(4 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + i / 251);
  a->send(block.data(), block.size());
  std::vector<uint8_t> got;
  size_t lastQueued = a->queued();
  while (got.size() < block.size()) {
    b->waitReadable(1000);
    ASSERT_TRUE(b->open());
    b->receive(got, 4096);  // a slow reader: a little at a time
    a->flush();
    EXPECT_LE(a->queued(), lastQueued);
    lastQueued = a->queued();
  }
  EXPECT_EQ(got, block);
  EXPECT_EQ(a->queued(), 0u);
}

// Into a vector or into the caller's memory: at most what is asked for, the rest left in
// the socket in order, and less than asked once nothing more has arrived.
TEST(Socket, ReceiveTakesAtMostWhatItIsAskedFor) {
  Ptr<SocketStream> a, b;
  SocketStream::pairIs(a, b);
  std::vector<uint8_t> block(100000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i % 251);
  a->send(block.data(), block.size());
  ASSERT_TRUE(b->waitReadable(1000));
  std::vector<uint8_t> got;
  EXPECT_EQ(b->receive(got, 1000), 1000u);
  EXPECT_EQ(got.size(), 1000u);
  EXPECT_EQ(b->receive(got, 0), 0u);
  uint8_t piece[777];
  EXPECT_EQ(b->receive(piece, sizeof piece), sizeof piece);
  got.insert(got.end(), piece, piece + sizeof piece);
  EXPECT_EQ(b->receive(piece, 0), 0u);
  std::vector<uint8_t> rest(2 * block.size());
  while (got.size() < block.size()) {
    a->flush();
    b->waitReadable(1000);
    ASSERT_TRUE(b->open());
    size_t const n = b->receive(rest.data(), rest.size());
    EXPECT_LT(n, rest.size());
    got.insert(got.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
  }
  EXPECT_EQ(got, block);
  EXPECT_EQ(b->receive(rest.data(), rest.size()), 0u);
  EXPECT_TRUE(b->open());
}

TEST(Socket, AUnixListenerReplacesOnlyASocketFile) {
  std::string path = "/tmp/qoz_socket_test_file." + std::to_string(::getpid());
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  try {
    SocketListener::listenUnix(path);
    ADD_FAILURE() << "listened over a regular file";
  } catch (Qoz::RangeException const& e) {
    // The reason is the bind's, not one a cleanup call left in errno.
    EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
  }
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);  // still there
  ::unlink(path.c_str());

  auto first = SocketListener::listenUnix(path);
  auto second = SocketListener::listenUnix(path);  // a socket file is replaced
  EXPECT_TRUE(SocketStream::connectUnix(path));
}

}  // namespace
