#include <gtest/gtest.h>
#include <sys/socket.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXResponseStream.h"
#include "TLXStreamTestSupport.h"

namespace {

class TLXResponseStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(pair_.peer, nullptr);
    // Small socket buffers so that a few hundred KiB fill them.
    const int size = 4096;
    setsockopt(pair_.socket.GetSocketFD(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }

  // Fills the stream with `count` bytes of a repeating pattern and returns them.
  std::string fill(size_t count) {
    std::string data(count, '\0');
    for (size_t i = 0; i < count; ++i) data[i] = static_cast<char>('a' + i % 26);
    stream_.PutBytes(data.data(), static_cast<uint32_t>(data.size()));
    return data;
  }

  LoopbackPair pair_;
  TLXResponseStream stream_{&pair_.socket, nullptr};
};

TEST_F(TLXResponseStreamTest, FlushSendsEverythingAndEmptiesTheBuffer) {
  stream_.PutCString("TLX/1.0 200 OK\r\n\r\n");
  EXPECT_TRUE(stream_.hasPending());
  EXPECT_EQ(stream_.Flush(), 0);
  EXPECT_FALSE(stream_.hasPending());
  EXPECT_EQ(stream_.GetBytesInBuffer(), 0u);
  EXPECT_EQ(stream_.Flush(), 0);  // nothing to do
  SimTlxMessage reply;
  ASSERT_TRUE(pair_.peer->receive(&reply));
  EXPECT_EQ(reply.startLine, "TLX/1.0 200 OK");
}

TEST_F(TLXResponseStreamTest, FullSocketKeepsTheTailUntilWritable) {
  const std::string data = fill(4 * 1024 * 1024);
  ASSERT_EQ(stream_.Flush(), kOSWouldBlock);
  EXPECT_TRUE(stream_.hasPending());

  std::string received;
  std::thread reader([&] { received = pair_.peer->receiveRaw(data.size(), 20000); });
  int result = kOSWouldBlock;
  while (result == kOSWouldBlock && pair_.waitWritable()) result = stream_.Flush();
  reader.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(stream_.hasPending());
  EXPECT_TRUE(received == data);
}

TEST_F(TLXResponseStreamTest, LostConnectionKeepsTheBytes) {
  std::string logged;
  TLXLogger::instance()->setConsoleSink([&](std::string_view text) { logged += text; });
  pair_.peer->abort();
  ASSERT_TRUE(pair_.waitReadable());  // the reset has arrived
  stream_.PutCString("TLX/1.0 200 OK\r\n\r\n");
  const int result = stream_.Flush();
  TLXLogger::instance()->setConsoleSink(nullptr);
  EXPECT_EQ(result, TLXResponseStream::kNotConnected);
  EXPECT_TRUE(stream_.hasPending());
  EXPECT_FALSE(pair_.socket.IsConnected());
  EXPECT_NE(logged.find("socket send failed, errno [32]"), std::string::npos);
}

TEST_F(TLXResponseStreamTest, WriteVSendsBufferedBytesFirst) {
  stream_.PutCString("abc");
  std::string def = "def", ghi = "ghi";
  iovec vectors[3] = {{nullptr, 0}, {def.data(), 3}, {ghi.data(), 3}};
  uint32_t sent = 0;
  EXPECT_EQ(stream_.writeV(vectors, 3, &sent, 1), 0);
  EXPECT_EQ(sent, 9u);
  EXPECT_FALSE(stream_.hasPending());
  EXPECT_EQ(pair_.peer->receiveRaw(9), "abcdefghi");
}

TEST_F(TLXResponseStreamTest, WriteVWithNothingBufferedSendsTheCallersVectors) {
  std::string def = "def";
  iovec vectors[2] = {{nullptr, 0}, {def.data(), 3}};
  uint32_t sent = 0;
  EXPECT_EQ(stream_.writeV(vectors, 2, &sent, 0), 0);
  EXPECT_EQ(sent, 3u);
  EXPECT_EQ(pair_.peer->receiveRaw(3), "def");
}

TEST_F(TLXResponseStreamTest, WriteVOnAFullSocket) {
  fill(4 * 1024 * 1024);
  std::string tail = "TAIL";
  iovec vectors[2] = {{nullptr, 0}, {tail.data(), 4}};
  uint32_t sent = 99;
  // The peer never reads: send buffered bytes until the socket takes nothing more.
  for (int i = 0; i < 1000 && sent != 0; ++i) stream_.writeV(vectors, 1, &sent, 0);
  ASSERT_EQ(sent, 0u);
  ASSERT_TRUE(stream_.hasPending());
  // Mode 1 with nothing sent: would block, nothing added.
  const uint32_t before = stream_.GetBytesInBuffer();
  EXPECT_EQ(stream_.writeV(vectors, 2, &sent, 1), kOSWouldBlock);
  EXPECT_EQ(sent, 0u);
  EXPECT_EQ(stream_.GetBytesInBuffer(), before);
  // Mode 2 keeps the caller's bytes behind the buffered ones.
  EXPECT_EQ(stream_.writeV(vectors, 2, &sent, 2), 0);
  const std::string buffered(stream_.GetBuffer(), stream_.GetBytesInBuffer());
  EXPECT_EQ(buffered.substr(buffered.size() - 4), "TAIL");
}

// A reader that stays behind: a backlog that it never works off, while the session keeps
// writing as much as the reader takes. The pair is a local stream socket pair, whose
// capacity is its send buffer alone.
TEST(TLXResponseStreamSlowReaderTest, BufferStaysBoundedWhileDataFlowsIntactAndInOrder) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const int reader = fds[1];
  const int size = 16384;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  TCPSocket socket(nullptr, Socket::kNonBlockingSocketType);
  socket.Set(fds[0], nullptr);
  socket.InitNonBlocking(fds[0]);
  TLXResponseStream stream(&socket, nullptr);

  std::string written;
  auto put = [&](size_t count) {
    std::string data(count, '\0');
    for (size_t i = 0; i < count; ++i) data[i] = static_cast<char>((written.size() + i) % 251);
    stream.PutBytes(data.data(), static_cast<uint32_t>(data.size()));
    written += data;
  };
  // Takes what has arrived, at most `count` bytes; waits up to five seconds for the first.
  std::string received;
  auto take = [&](size_t count) {
    pollfd ready{reader, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) return size_t{0};
    std::string data(count, '\0');
    const ssize_t got = recv(reader, data.data(), count, MSG_DONTWAIT);
    if (got <= 0) return size_t{0};
    received.append(data.data(), static_cast<size_t>(got));
    return static_cast<size_t>(got);
  };

  put(64 * 1024);
  ASSERT_EQ(stream.Flush(), kOSWouldBlock);
  uint32_t largest = 0;
  for (int step = 0; step < 4000; ++step) {
    const size_t got = take(1000);
    ASSERT_GT(got, 0u) << "nothing arrived at step " << step;
    put(got);
    const int result = stream.Flush();
    ASSERT_TRUE(result == 0 || result == kOSWouldBlock) << result;
    largest = std::max(largest, stream.GetBufferSize());
  }
  EXPECT_GT(received.size(), 2u * 1024 * 1024);
  EXPECT_LE(largest, 256u * 1024u);

  while (stream.hasPending() && take(64 * 1024) > 0) stream.Flush();
  while (received.size() < written.size() && take(64 * 1024) > 0) {
  }
  close(reader);
  ASSERT_EQ(received.size(), written.size());
  EXPECT_TRUE(received == written) << "bytes lost or out of order";
}

}  // namespace
