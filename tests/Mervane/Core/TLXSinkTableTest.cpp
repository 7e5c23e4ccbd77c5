// The unicast sink table: destinations added by address and port, one send to all of them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Mervane/Core/MediaSessionTestSupport.h"
#include "Mervane/Core/SessionTestSupport.h"
#include "Mervane/Core/TLXSinkTable.h"
#include "runtime/TestRuntime.h"
#include "runtime/UDPSocket.h"
#include "support/SimMediaTerminal.h"

namespace {

// Each test gets a non-blocking UDP socket bound to the loopback host on port 0, so the system
// picks a free port; every table in the file sends through this socket.
class TLXSinkTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }
  void SetUp() override {
    ASSERT_EQ(socket_.Open(), 0);
    ASSERT_EQ(socket_.Bind(kLoopbackHost, 0), 0);
  }

  LogCapture log_;
  UDPSocket socket_{nullptr, Socket::kNonBlockingSocketType | Socket::kWantsDemuxer};
};

TEST_F(TLXSinkTableTest, AddsEachAddressOnceAndRefusesBadText) {
  TLXSinkTable table(&socket_);
  // The same address and port counts as taken whether it is given as text or as a number, while
  // another port on that address is a new sink, so the table ends with 2 entries.
  EXPECT_EQ(table.addSink("127.0.0.2", 5000), TLXSinkTable::kAdded);
  EXPECT_EQ(table.addSink("127.0.0.2", 5000), TLXSinkTable::kTaken);
  EXPECT_EQ(table.addSink(LoopbackHost(2), 5000), TLXSinkTable::kTaken);
  EXPECT_EQ(table.addSink("127.0.0.2", 5001), TLXSinkTable::kAdded);
  // Malformed text and a null pointer both give kBadText and add nothing.
  for (const char* bad : {"x", "", "1.2.3", "127.0.0.256", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(table.addSink(bad, 5000), TLXSinkTable::kBadText) << (bad ? bad : "null");
  }
  EXPECT_EQ(table.GetTable()->GetNumEntries(), 2u);
  EXPECT_EQ(table.findSink(0xFFFFFFFF, 5000), nullptr);
  ASSERT_NE(table.findSink(LoopbackHost(2), 5000), nullptr);
  // A sink added from text alone has terminal id 0.
  EXPECT_EQ(table.findSink(LoopbackHost(2), 5000)->terminalId(), 0u);
}

TEST_F(TLXSinkTableTest, SendsToEveryTerminalButUnreachableOnes) {
  std::vector<std::unique_ptr<SimMediaTerminal>> terminals;
  {
    TLXSinkTable table(&socket_);
    const std::vector<char> packet(268, 7);
    // With no sinks, sendToAll still returns 0.
    EXPECT_EQ(table.sendToAll(packet.data(), 268), 0);  // empty: nothing to send to

    for (uint32_t n = 0; n < 3; n++) {
      terminals.push_back(std::make_unique<SimMediaTerminal>(LoopbackHost(2 + n)));
      ASSERT_EQ(table.addSink(LoopbackHost(2 + n), terminals.back()->port()), 0);
    }
    EXPECT_EQ(table.sendToAll(packet.data(), 268), 0);
    for (auto& terminal : terminals) {
      ASSERT_TRUE(terminal->waitForCount(1));
      EXPECT_EQ(terminal->datagrams()[0].bytes, std::vector<uint8_t>(268, 7));
    }
    // The table's sinks are its own, not the socket's.
    EXPECT_EQ(socket_.GetDemuxer()->GetTable()->GetNumEntries(), 0u);

    // Calling recv(nullptr, 0) on the second terminal's sink makes the next send skip it: the
    // other terminals reach two datagrams, and it stays at one.
    table.findSink(LoopbackHost(3), terminals[1]->port())->recv(nullptr, 0);
    table.sendToAll(packet.data(), 268);
    ASSERT_TRUE(terminals[0]->waitForCount(2));
    ASSERT_TRUE(terminals[2]->waitForCount(2));
    EXPECT_EQ(terminals[1]->count(), 1u);
  }
  // Destroying the table at the closing brace logs this line once for each of the three sinks.
  EXPECT_EQ(log_.count("will be kill."), 3);
}

}  // namespace
