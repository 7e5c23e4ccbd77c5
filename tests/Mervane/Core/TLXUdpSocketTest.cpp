/*
 * Tests TLXUdpSocket binding together with the TLXPortGenerate port pool. Opening with port 0
 * takes pool ports in slot order and then falls back to a port the system chooses. Closing a
 * socket gives its port back and logs "Recover port:", which countLines from the PortPoolTest
 * fixture checks. Ports whose bind fails stay taken, and an explicitly requested port bypasses the
 * pool. Under MERVANE_TALK_BUILD only one pool port is tried and the receive buffer is larger.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Mervane/Core/PortPoolTestSupport.h"
#include "Mervane/Core/TLXPortGenerate.h"
#include "Mervane/Core/TLXUdpSocket.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kUnassigned = 0xC0000201;  // 192.0.2.1: no interface has it

using TLXUdpSocketTest = PortPoolTest;

// Returns an opened socket bound with open(address, port), or null when binding failed.
std::unique_ptr<TLXUdpSocket> OpenSocket(uint32_t address, uint16_t port) {
  auto socket = std::make_unique<TLXUdpSocket>();
  // The underlying socket must exist before open binds it; skipping this step gives the unopened
  // case that open rejects with -1.
  EXPECT_EQ(socket->getSocket()->Open(), 0);
  if (socket->open(address, port) != 0) return nullptr;
  return socket;
}

// A plain socket bound to (any, port), standing for another program.
class PortHolder {
 public:
  // sin_addr stays zero, so the port is held on every local address and a pool bind to it fails.
  explicit PortHolder(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  }
  ~PortHolder() { close(fd_); }

 private:
  int fd_;
};

TEST_F(TLXUdpSocketTest, PoolPortsFirstThenTheSystemsChoice) {
  const uint16_t base = FindFreePortRange(3);
  ASSERT_EQ(TLXPortGenerate::create(base, 3), 0);
  std::unique_ptr<TLXUdpSocket> sockets[4];
  for (auto& socket : sockets) {
    socket = OpenSocket(kLoopback, 0);
    ASSERT_NE(socket, nullptr);
  }
  // Slots are handed out in order, base to base+2, and the fourth socket finds the pool empty and
  // gets a port from the system.
  EXPECT_EQ(sockets[0]->getLocalPort(), base);
  EXPECT_EQ(sockets[1]->getLocalPort(), base + 1);
  EXPECT_EQ(sockets[2]->getLocalPort(), base + 2);
  EXPECT_EQ(sockets[0]->getLocalAddress(), kLoopback);
  const uint16_t systemPort = sockets[3]->getLocalPort();
  EXPECT_TRUE(systemPort < base || systemPort > base + 2) << systemPort;

  // Giving back a port logs it, and the next socket takes that port again.
  sockets[1].reset();
  // Closing a pool socket frees its slot and logs exactly one CRLF-terminated line naming the
  // port.
  EXPECT_EQ(countLines("Recover port:" + std::to_string(base + 1) + "\r\n"), 1);
  sockets[1] = OpenSocket(kLoopback, 0);
  ASSERT_NE(sockets[1], nullptr);
  EXPECT_EQ(sockets[1]->getLocalPort(), base + 1);

  // A system-chosen port enters the first slot whose port is taken.
  sockets[0].reset();
  sockets[3].reset();
  EXPECT_EQ(countLines("Recover port:" + std::to_string(systemPort) + "\r\n"), 1);
  TLXPortGenerate* pool = TLXPortGenerate::instance();
  // Trace: closing sockets[0] frees slot 0 (base), while slots 1 and 2 stay taken. The system port
  // then replaces slot 1, the first taken slot. So the pool offers base, then systemPort, then 0,
  // because slot 2 is still held by sockets[2].
  EXPECT_EQ(pool->getPort(), base);
  EXPECT_EQ(pool->getPort(), systemPort);
  EXPECT_EQ(pool->getPort(), 0);
}

TEST_F(TLXUdpSocketTest, SystemChosenPortIsDroppedWhenThePoolIsFull) {
  const uint16_t base = FindFreePortRange(3);
  ASSERT_EQ(TLXPortGenerate::create(base, 3), 0);
  std::unique_ptr<TLXUdpSocket> sockets[4];
  for (auto& socket : sockets) {
    socket = OpenSocket(kLoopback, 0);
    ASSERT_NE(socket, nullptr);
  }
  const uint16_t systemPort = sockets[3]->getLocalPort();
  // Once all three pool ports are back, no slot is taken, so the system port has nowhere to go and
  // is neither kept nor logged.
  for (int i = 0; i < 3; i++) sockets[i].reset();
  sockets[3].reset();
  EXPECT_EQ(countLines("Recover port:"), 3);
  EXPECT_EQ(countLines("Recover port:" + std::to_string(systemPort) + "\r\n"), 0);
  TLXPortGenerate* pool = TLXPortGenerate::instance();
  EXPECT_EQ(pool->getPort(), base);
  EXPECT_EQ(pool->getPort(), base + 1);
  EXPECT_EQ(pool->getPort(), base + 2);
  EXPECT_EQ(pool->getPort(), 0);
}

TEST_F(TLXUdpSocketTest, ExplicitPortBindsAnyAddressWithOrWithoutPool) {
  for (bool withPool : {false, true}) {
    SCOPED_TRACE(withPool ? "with pool" : "without pool");
    const uint16_t base = FindFreePortRange(2);
    if (withPool) {
      ASSERT_EQ(TLXPortGenerate::create(base, 1), 0);
    }
    auto socket = OpenSocket(kLoopback, base + 1);
    ASSERT_NE(socket, nullptr);
    // An explicit port binds address 0 whatever address was requested, and it takes no pool slot,
    // as the pool still offers base.
    EXPECT_EQ(socket->getLocalAddress(), 0u);
    EXPECT_EQ(socket->getLocalPort(), base + 1);
    if (withPool) {
      EXPECT_EQ(TLXPortGenerate::instance()->getPort(), base);
    }
    socket.reset();
    TLXPortGenerate::destroy();
  }
}

TEST_F(TLXUdpSocketTest, PortHeldByAnotherProgramIsSkippedAndStaysTaken) {
  const uint16_t base = FindFreePortRange(3);
  ASSERT_EQ(TLXPortGenerate::create(base, 3), 0);
  PortHolder holder(base);
  auto socket = OpenSocket(0, 0);
  // Both builds first try base, which fails against holder and leaves base taken.
  if constexpr (MERVANE_TALK_BUILD != 0) {
    // The talk build tries one pool port only.
    EXPECT_EQ(socket, nullptr);
    EXPECT_EQ(TLXPortGenerate::instance()->getPort(), base + 1);
  } else {
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(socket->getLocalPort(), base + 1);
  }
  // In either build base is never offered again.
  EXPECT_EQ(TLXPortGenerate::instance()->getPort(), base + 2);
  EXPECT_EQ(TLXPortGenerate::instance()->getPort(), 0);
}

TEST_F(TLXUdpSocketTest, OpenEndsWhenNoBindCanSucceed) {
  const uint16_t base = FindFreePortRange(3);
  ASSERT_EQ(TLXPortGenerate::create(base, 3), 0);
  // No local interface has the address, so even the system's choice fails.
  EXPECT_EQ(OpenSocket(kUnassigned, 0), nullptr);
  // Failed ports stay taken: all of them, or the talk build's single try.
  if constexpr (MERVANE_TALK_BUILD != 0) {
    EXPECT_EQ(TLXPortGenerate::instance()->getPort(), base + 1);
  } else {
    // All three pool ports were tried and stay taken, and the system's choice failed as well.
    EXPECT_EQ(TLXPortGenerate::instance()->getPort(), 0);
  }

  TLXPortGenerate::destroy();
  ASSERT_EQ(TLXPortGenerate::create(base, 3), 0);
  // getSocket()->Open() is never called, so open returns -1 whether or not a pool exists.
  TLXUdpSocket unopened;
  EXPECT_EQ(unopened.open(0), -1);
  TLXPortGenerate::destroy();
  EXPECT_EQ(unopened.open(0), -1);
}

TEST_F(TLXUdpSocketTest, WithoutPoolNothingIsRecovered) {
  auto socket = OpenSocket(kLoopback, 0);
  ASSERT_NE(socket, nullptr);
  EXPECT_NE(socket->getLocalPort(), 0);
  socket.reset();
  EXPECT_EQ(countLines("Recover port"), 0);
}

// The default setting of 2048 payload bytes queues 170 requests of 12 bytes (8192 bytes and
// 682 requests in the talk build).
TEST_F(TLXUdpSocketTest, ReceiveBufferQueuesAsManyRequestsAsItsPayloadSizeHolds) {
  auto socket = OpenSocket(kLoopback, 0);
  ASSERT_NE(socket, nullptr);
  ASSERT_EQ(socket->setBufferSizes(), 0);
  // 2048 / 12 = 170 in the default build, and 8192 / 12 = 682 in the talk build.
  constexpr int kRequests = TLXUdpSocket::kReceiveBufferBytes / 12;
  static_assert(TLXUdpSocket::kReceiveBufferBytes == (MERVANE_TALK_BUILD ? 8192 : 2048));

  int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(socket->getLocalPort());
  to.sin_addr.s_addr = htonl(kLoopback);
  const char request[12] = {':'};
  for (int i = 0; i < kRequests; i++) {
    ASSERT_EQ(
        sendto(sender, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
        12);
  }
  close(sender);

  int queued = 0;
  char buffer[64];
  uint32_t address = 0, length = 0;
  uint16_t port = 0;
  // Reads until ReceiveFrom stops returning 0. The count must equal the number sent, so no
  // datagram may be dropped.
  while (socket->getSocket()->ReceiveFrom(&address, &port, buffer, sizeof(buffer), &length) == 0) {
    queued++;
  }
  EXPECT_EQ(queued, kRequests);
}

TEST_F(TLXUdpSocketTest, SocketsOnSeveralThreadsKeepEveryPoolPort) {
  constexpr uint16_t kCount = 4;
  const uint16_t base = FindFreePortRange(kCount);
  ASSERT_EQ(TLXPortGenerate::create(base, kCount), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    // Eight threads share four pool ports. Each thread opens 200 sockets and closes every one at
    // the end of its iteration, so ports are returned and taken again under contention.
    threads.emplace_back([] {
      for (int i = 0; i < 200; i++) {
        auto socket = OpenSocket(kLoopback, 0);
        EXPECT_NE(socket, nullptr);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // A port given back while still bound would fail its next bind and stay taken for good.
  TLXPortGenerate* pool = TLXPortGenerate::instance();
  // Each of the four slots must still yield a port, and only then is the pool empty.
  for (int i = 0; i < kCount; i++) EXPECT_NE(pool->getPort(), 0) << "slot " << i;
  EXPECT_EQ(pool->getPort(), 0);
}

}  // namespace
