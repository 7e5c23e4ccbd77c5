// Sockets against plain loopback peers: connects, peer faults, datagrams and options.
#include "runtime/Socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "support/LoopbackPeer.h"
#include "runtime/TCPSocket.h"
#include "runtime/TestRuntime.h"
#include "runtime/UDPSocket.h"

namespace {

using std::chrono::milliseconds;

// Copies a slice into a string for comparison, showing a null slice as (null) so a failure prints
// instead of crashing.
std::string Text(const StrPtrLen* slice) {
  return slice == nullptr ? std::string("(null)") : std::string(slice->Ptr, slice->Len);
}

class SocketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }

  // Connects `socket` (opened here) to a new loopback peer, which it returns.
  static PeerSocket ConnectToPeer(TCPSocket& socket) {
    uint16_t port = 0;
    PeerSocket listener = TcpListener(&port);
    EXPECT_EQ(socket.Open(), 0);
    // On loopback the non-blocking connect is expected to report kOSWouldBlock, not an immediate
    // success.
    EXPECT_EQ(socket.Connect(kLoopback, port), kOSWouldBlock);
    return TcpAccept(listener);
  }

  // Arms `socket` for read and waits for the notification.
  static bool WaitReadable(Socket& socket, ReadCounter& counter) {
    // The count is read before arming, so only a notification arriving after this call satisfies
    // the wait.
    int before = counter.reads();
    socket.ArmEvent(kEventRead);
    return PollUntil([&] { return counter.reads() > before; });
  }
};

TEST_F(SocketTest, NonBlockingConnectReturns11AndWritableMeansConnected) {
  uint16_t port = 0;
  PeerSocket listener = TcpListener(&port);
  ReadCounter counter;
  TCPSocket socket(counter.task(), Socket::kNonBlockingSocketType);
  ASSERT_EQ(socket.Open(), 0);

  EXPECT_EQ(socket.Connect(kLoopback, port), kOSWouldBlock);
  // IsConnected is already true while the connect may still be pending.
  EXPECT_TRUE(socket.IsConnected());
  EXPECT_EQ(Text(socket.GetRemoteAddressString()), "127.0.0.1");
  EXPECT_EQ(socket.GetRemotePort(), port);

  // Write readiness reaches the task as a Read event.
  socket.ArmEvent(kEventWrite);
  // One notification means the connect finished; only then does the test accept and send.
  ASSERT_TRUE(PollUntil([&] { return counter.reads() == 1; }));
  PeerSocket server = TcpAccept(listener);
  uint32_t sent = 0;
  ASSERT_EQ(socket.Send("hello", 5, &sent), 0);
  EXPECT_EQ(sent, 5u);
  EXPECT_EQ(ReadSome(server, 5), "hello");

  // And data from the peer comes through Receive.
  ASSERT_TRUE(SendAll(server, "back"));
  ASSERT_TRUE(WaitReadable(socket, counter));
  char buf[16];
  uint32_t got = 0;
  ASSERT_EQ(socket.Receive(buf, sizeof(buf), &got), 0);
  EXPECT_EQ(std::string(buf, got), "back");
  // With the data consumed, the next read reports kOSWouldBlock and leaves the connection up.
  EXPECT_EQ(socket.Receive(buf, sizeof(buf), &got), kOSWouldBlock);
  EXPECT_TRUE(socket.IsConnected());
}

TEST_F(SocketTest, OrderlyCloseByThePeerGives1002) {
  ReadCounter counter;
  TCPSocket socket(counter.task(), Socket::kNonBlockingSocketType);
  PeerSocket server = ConnectToPeer(socket);
  server.Close();
  ASSERT_TRUE(WaitReadable(socket, counter));

  char buf[16];
  uint32_t got = 0;
  // An end of stream from the peer reports kOSRequestFailed and marks the socket disconnected;
  // later reads keep failing the same way.
  EXPECT_EQ(socket.Receive(buf, sizeof(buf), &got), kOSRequestFailed);
  EXPECT_FALSE(socket.IsConnected());
  EXPECT_EQ(socket.Receive(buf, sizeof(buf), &got), kOSRequestFailed);
}

TEST_F(SocketTest, ResetByThePeerGives32) {
  ReadCounter counter;
  TCPSocket socket(counter.task(), Socket::kNonBlockingSocketType);
  PeerSocket server = ConnectToPeer(socket);
  CloseWithReset(server);
  ASSERT_TRUE(WaitReadable(socket, counter));

  char buf[16];
  uint32_t got = 0;
  // A reset reports kOSConnectionLost, unlike the orderly close above.
  EXPECT_EQ(socket.Receive(buf, sizeof(buf), &got), kOSConnectionLost);
  EXPECT_FALSE(socket.IsConnected());
}

TEST_F(SocketTest, SendingToAVanishedPeerGives32AndTheProcessSurvives) {
  TCPSocket socket(nullptr, Socket::kNonBlockingSocketType);
  PeerSocket server = ConnectToPeer(socket);
  server.Close();

  // With the default action a broken pipe would end this process.
  struct sigaction previous {};
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &deflt, &previous);
  OS_Error err = kOSNoErr;
  // The first sends after the close can still succeed until the peer's reset comes back. The loop
  // therefore tries up to 200 times, 5 ms apart, about a second in all.
  for (int i = 0; i < 200 && err == kOSNoErr; i++) {
    uint32_t sent = 0;
    err = socket.Send("x", 1, &sent);
    if (err == kOSNoErr) std::this_thread::sleep_for(milliseconds(5));
  }
  // Restores whatever action was set before, so other tests keep their own.
  sigaction(SIGPIPE, &previous, nullptr);

  EXPECT_EQ(err, kOSConnectionLost);
  EXPECT_FALSE(socket.IsConnected());
  uint32_t sent = 0;
  // Once the connection is lost, Send fails with kOSRequestFailed instead of kOSConnectionLost.
  EXPECT_EQ(socket.Send("x", 1, &sent), kOSRequestFailed);
}

TEST_F(SocketTest, SocketsThatNeverConnectedRefuseStreamOperations) {
  TCPSocket unopened(nullptr, Socket::kNonBlockingSocketType);
  UDPSocket udp(nullptr, Socket::kNonBlockingSocketType);
  ASSERT_EQ(udp.Open(), 0);
  char buf[4];
  uint32_t len = 0;
  // Neither an unopened TCP socket nor an unconnected UDP socket may stream, and both return
  // kOSRequestFailed.
  EXPECT_EQ(unopened.Send("x", 1, &len), kOSRequestFailed);
  EXPECT_EQ(unopened.Receive(buf, sizeof(buf), &len), kOSRequestFailed);
  EXPECT_EQ(udp.Send("x", 1, &len), kOSRequestFailed);
}

TEST_F(SocketTest, GatherSendJoinsTheBuffers) {
  TCPSocket socket(nullptr, Socket::kNonBlockingSocketType);
  PeerSocket server = ConnectToPeer(socket);
  char first[] = "ab";
  char second[] = "cde";
  iovec buffers[] = {{first, 2}, {second, 3}};
  uint32_t sent = 0;
  // The two iovec entries of 2 and 3 bytes go out in order as one five-byte stream.
  ASSERT_EQ(socket.SendBuffers(buffers, 2, &sent), 0);
  EXPECT_EQ(sent, 5u);
  EXPECT_EQ(ReadSome(server, 5), "abcde");
}

TEST_F(SocketTest, TakeOverMovesTheConnectionAndItsEvents) {
  ReadCounter oldCounter;
  ReadCounter newCounter;
  TCPSocket original(oldCounter.task(), Socket::kNonBlockingSocketType);
  TCPSocket successor(newCounter.task(), Socket::kNonBlockingSocketType);
  PeerSocket server = ConnectToPeer(original);
  original.ArmEvent(kEventRead);
  // The event id is saved to show that TakeOver keeps it with the connection.
  uint32_t id = original.GetEventId();

  successor.TakeOver(original);
  EXPECT_EQ(original.GetSocketFD(), -1);
  EXPECT_FALSE(original.IsConnected());
  EXPECT_TRUE(successor.IsConnected());
  EXPECT_EQ(successor.GetEventId(), id);

  ASSERT_TRUE(SendAll(server, "x"));
  ASSERT_TRUE(PollUntil([&] { return newCounter.reads() == 1; }));
  // The armed read reaches only the successor's task; the original's counter stays at 0.
  EXPECT_EQ(oldCounter.reads(), 0);
  char buf[4];
  uint32_t got = 0;
  ASSERT_EQ(successor.Receive(buf, sizeof(buf), &got), 0);
  EXPECT_EQ(std::string(buf, got), "x");
}

TEST_F(SocketTest, DatagramsReportTheirSender) {
  UDPSocket socket(nullptr, Socket::kNonBlockingSocketType);
  ASSERT_EQ(socket.Open(), 0);
  ASSERT_EQ(socket.Bind(kLoopback, 0), 0);
  PeerSocket peer = UdpPeer();
  uint16_t peerPort = LocalPort(peer.fd());

  char buf[64];
  uint32_t address = 0;
  uint16_t port = 0;
  uint32_t len = 0;
  // Nothing has been sent yet, so the first read reports kOSWouldBlock.
  EXPECT_EQ(socket.ReceiveFrom(&address, &port, buf, sizeof(buf), &len), kOSWouldBlock);

  ASSERT_TRUE(UdpSendTo(peer, socket.GetLocalPortNumber(), "ping"));
  ASSERT_EQ(socket.ReceiveFrom(&address, &port, buf, sizeof(buf), &len), 0);
  EXPECT_EQ(std::string(buf, len), "ping");
  EXPECT_EQ(address, kLoopback);
  EXPECT_EQ(port, peerPort);

  // A failed read still names the last sender.
  address = 0;
  port = 0;
  EXPECT_EQ(socket.ReceiveFrom(&address, &port, buf, sizeof(buf), &len), kOSWouldBlock);
  EXPECT_EQ(address, kLoopback);
  EXPECT_EQ(port, peerPort);

  // Replies to the recorded sender, and a plain recv on the peer reads it back.
  ASSERT_EQ(socket.SendTo(kLoopback, peerPort, "pong", 4), 0);
  char reply[8] = {};
  ASSERT_EQ(recv(peer.fd(), reply, sizeof(reply), 0), 4);
  EXPECT_EQ(std::string(reply, 4), "pong");
}

TEST_F(SocketTest, TruncatedDatagramFailsWith1002) {
  UDPSocket socket(nullptr, Socket::kNonBlockingSocketType);
  ASSERT_EQ(socket.Open(), 0);
  ASSERT_EQ(socket.Bind(kLoopback, 0), 0);
  PeerSocket peer = UdpPeer();
  ASSERT_TRUE(UdpSendTo(peer, socket.GetLocalPortNumber(), std::string(100, 'x')));
  ASSERT_TRUE(UdpSendTo(peer, socket.GetLocalPortNumber(), "ok"));

  char buf[10];
  uint32_t address = 0;
  uint16_t port = 0;
  uint32_t len = 0;
  // The 100-byte datagram does not fit the 10-byte buffer and fails, yet the sender's port is
  // still filled in. The datagram is used up, so the next read gets ok.
  EXPECT_EQ(socket.ReceiveFrom(&address, &port, buf, sizeof(buf), &len), kOSRequestFailed);
  EXPECT_EQ(port, LocalPort(peer.fd()));
  ASSERT_EQ(socket.ReceiveFrom(&address, &port, buf, sizeof(buf), &len), 0);
  EXPECT_EQ(std::string(buf, len), "ok");
}

TEST_F(SocketTest, ReceiveBufferQueuesAsManySmallDatagramsAsItsSizeCounts) {
  constexpr uint32_t kBufferSize = 2048;
  constexpr uint32_t kDatagram = 12;
  UDPSocket socket(nullptr, Socket::kNonBlockingSocketType);
  ASSERT_EQ(socket.Open(), 0);
  ASSERT_EQ(socket.Bind(kLoopback, 0), 0);
  // The size is set before any datagram arrives, so the whole run below meets the limit.
  ASSERT_EQ(socket.SetReceiveBufferSize(kBufferSize), 0);

  PeerSocket peer = UdpPeer();
  // 2048 / 12 gives 170 datagrams of 12 bytes, all expected to be queued and read back.
  const uint32_t count = kBufferSize / kDatagram;
  for (uint32_t i = 0; i < count; i++) {
    ASSERT_TRUE(UdpSendTo(peer, socket.GetLocalPortNumber(), std::string(kDatagram, 'r')));
  }
  char buf[64];
  uint32_t address = 0;
  uint16_t port = 0;
  uint32_t len = 0;
  uint32_t received = 0;
  while (socket.ReceiveFrom(&address, &port, buf, sizeof(buf), &len) == 0) received++;
  EXPECT_EQ(received, count);
}

TEST_F(SocketTest, DescriptorZeroIsAValidSocket) {
  int savedStdin = dup(0);
  ASSERT_NE(savedStdin, -1);
  // With stdin closed, the lowest free descriptor is 0, so the next socket opened should get it.
  close(0);
  {
    ReadCounter counter;
    UDPSocket socket(counter.task(), Socket::kNonBlockingSocketType);
    // Another thread can hold descriptor 0 for a moment (a file read as the runtime's threads
    // start); open again once it is free.
    for (int attempt = 0; attempt < 5; attempt++) {
      ASSERT_EQ(socket.Open(), 0);
      if (socket.GetSocketFD() == 0) break;
      socket.Close();
      // Waits until descriptor 0 is free again before the next attempt.
      ASSERT_TRUE(PollUntil([] { return fcntl(0, F_GETFD) == -1; }))
          << "descriptor 0 is held: " << std::filesystem::read_symlink("/proc/self/fd/0");
    }
    ASSERT_EQ(socket.GetSocketFD(), 0);
    ASSERT_EQ(socket.Bind(kLoopback, 0), 0);
    socket.ArmEvent(kEventRead);
    PeerSocket peer = UdpPeer();
    ASSERT_TRUE(UdpSendTo(peer, socket.GetLocalPortNumber(), "zero"));
    ASSERT_TRUE(PollUntil([&] { return counter.reads() == 1; }));

    char buf[8];
    uint32_t address = 0;
    uint16_t port = 0;
    uint32_t len = 0;
    ASSERT_EQ(socket.ReceiveFrom(&address, &port, buf, sizeof(buf), &len), 0);
    EXPECT_EQ(std::string(buf, len), "zero");
    socket.Close();
    // fcntl failing on 0 shows that Close released descriptor 0 rather than skipping it.
    EXPECT_EQ(fcntl(0, F_GETFD), -1) << "descriptor 0 was not closed";
  }
  // Puts the saved stdin back on 0 and closes the spare copy.
  dup2(savedStdin, 0);
  close(savedStdin);
}

TEST_F(SocketTest, BindReportsAnAddressInUse) {
  PeerSocket peer = UdpPeer();
  UDPSocket socket(nullptr, Socket::kNonBlockingSocketType);
  ASSERT_EQ(socket.Open(), 0);
  // The peer already holds this port, so Bind fails with kOSAddressInUse.
  EXPECT_EQ(socket.Bind(kLoopback, LocalPort(peer.fd())), kOSAddressInUse);
  EXPECT_FALSE(socket.IsBound());
  // A failed Bind leaves no local port recorded.
  EXPECT_EQ(socket.GetLocalPortNumber(), 0);
}

TEST_F(SocketTest, LocalAddressTexts) {
  UDPSocket socket(nullptr, Socket::kNonBlockingSocketType);
  ASSERT_EQ(socket.Open(), 0);
  ASSERT_EQ(socket.Bind(kLoopback, 0), 0);
  EXPECT_TRUE(socket.IsBound());
  EXPECT_EQ(socket.GetLocalAddress(), kLoopback);
  EXPECT_EQ(Text(socket.GetLocalAddressString()), "127.0.0.1");
  EXPECT_EQ(Text(socket.GetLocalHostName()), "127.0.0.1");
  EXPECT_EQ(Text(socket.GetLocalPortString()), std::to_string(socket.GetLocalPortNumber()));

  UDPSocket anyAddress(nullptr, Socket::kNonBlockingSocketType);
  ASSERT_EQ(anyAddress.Open(), 0);
  ASSERT_EQ(anyAddress.Bind(0, 0), 0);
  // Bound to address 0, the socket has no local address text, and the getter gives null.
  EXPECT_EQ(anyAddress.GetLocalAddressString(), nullptr);
}

TEST_F(SocketTest, MulticastMembershipOnTheLoopbackInterface) {
  constexpr uint32_t kGroup = 0xEFFF4D01;  // 239.255.77.1, administratively scoped
  UDPSocket socket(nullptr, Socket::kNonBlockingSocketType);
  ASSERT_EQ(socket.Open(), 0);
  ASSERT_EQ(socket.Bind(kLoopback, 0), 0);
  EXPECT_EQ(socket.JoinMulticast(kGroup), 0);
  EXPECT_EQ(socket.LeaveMulticast(kGroup), 0);
  // Leaving a group that is no longer joined reports kOSAddressNotAvailable.
  EXPECT_EQ(socket.LeaveMulticast(kGroup), kOSAddressNotAvailable);
  EXPECT_EQ(socket.SetTtl(1), 0);
  // The interface is passed through htonl here, while Bind and the group calls take kLoopback as
  // is.
  EXPECT_EQ(socket.SetMulticastInterface(htonl(kLoopback)), 0);
}

}  // namespace
