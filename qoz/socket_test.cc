#include "qoz/socket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <numeric>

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
