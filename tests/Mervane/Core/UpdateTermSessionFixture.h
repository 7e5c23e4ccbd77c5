// The fixture of the update-terminal session tests: a listener on an ephemeral loopback port,
// simulated terminals, the bus records of kind 0 and the log; and the expected bytes of
// replies and records.
#ifndef MERVANE_TESTS_CORE_UPDATETERMSESSIONFIXTURE_H_
#define MERVANE_TESTS_CORE_UPDATETERMSESSIONFIXTURE_H_

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Mervane/Core/QXUpdateTermListenSocket.h"
#include "Mervane/Core/QXUpdateTermSession.h"
#include "Mervane/Core/TerminalLoginEvent.h"
#include "Mervane/Core/TerminalLogoutEvent.h"
#include "SessionTestSupport.h"
#include "runtime/TestRuntime.h"
#include "support/SimUpdateTermClient.h"


inline constexpr const char* kOk = "TLX/1.0 200 OK\r\n";
inline constexpr const char* kError = "TLX/1.0 400 Error\r\n";

inline std::string reply(const char* status, const std::string& cseq) {
  return std::string(status) + (cseq.empty() ? "" : "CSeq: " + cseq + "\r\n") + "\r\n";
}

inline std::string peerText(const SimUpdateTermClient& client) {
  const uint32_t a = client.localAddress();
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF) + ":" +
         std::to_string(client.localPort());
}

// The type code of a session that never logged in, and of a LOGIN without `Type`.
inline constexpr uint32_t kNoTypeCode = MERVANE_TALK_BUILD ? 11 : 18;

// The exact bytes of a login record. The talk build's record has no type text: its 12-byte
// head, the whole version, its zero and 4 zero bytes.
inline std::vector<uint8_t> loginBytes(uint32_t typeCode, uint32_t id, const std::string& version,
                                [[maybe_unused]] const std::string& typeText) {
  std::vector<uint8_t> bytes(MERVANE_TALK_BUILD ? version.size() + 17 : 76, 0);
  bytes[2] = 1;  // kind 0, event 1
  std::memcpy(&bytes[4], &typeCode, 4);
  std::memcpy(&bytes[8], &id, 4);
  std::memcpy(&bytes[12], version.data(), version.size());
#if !MERVANE_TALK_BUILD
  std::memcpy(&bytes[44], typeText.data(), typeText.size());
#endif
  return bytes;
}

inline std::vector<uint8_t> logoutBytes(uint32_t typeCode, uint32_t id) {
  std::vector<uint8_t> bytes(12, 0);
  std::memcpy(&bytes[4], &typeCode, 4);
  std::memcpy(&bytes[8], &id, 4);
  return bytes;
}

class UpdateTermSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }

  void SetUp() override { ASSERT_EQ(listener_->openError(), 0); }

  // Every session posts one logout record when it ends; wait for all of them, and for the
  // table to be empty, so that nothing reaches the next test.
  void TearDown() override {
    for (auto& client : clients_) client->close();
    EXPECT_TRUE(bus_.waitForEvents(TerminalLogoutEvent::kEvent, clients_.size()));
    EXPECT_TRUE(PollUntil([] { return QXUpdateTermSession::registry()->GetCount() == 0; }));
  }

  // Opens a listener whose sessions time out after `timeoutMs`, instead of the default one.
  void useListenerTimeout(int64_t timeoutMs) {
    listener_ = std::make_unique<ListenerHandle<QXUpdateTermListenSocket>>(timeoutMs);
    ASSERT_EQ(listener_->openError(), 0);
  }

  SimUpdateTermClient& connect(uint32_t localAddress = 0x7F000001) {
    auto client = SimUpdateTermClient::connect(listener_->port(), localAddress);
    EXPECT_NE(client, nullptr);
    clients_.push_back(std::move(client));
    return *clients_.back();
  }

  // Logs `client` in and checks the reply.
  void loginOk(SimUpdateTermClient& client, const std::string& cseq, const std::string& id) {
    ASSERT_TRUE(client.login(cseq, id, "IP", "2.1"));
    const std::string expected = reply(kOk, cseq);
    ASSERT_EQ(client.receiveRaw(expected.size()), expected);
  }

  BusRecorder bus_;
  LogCapture log_;
  // Long enough that no session of these tests times out on a slow machine.
  std::unique_ptr<ListenerHandle<QXUpdateTermListenSocket>> listener_ =
      std::make_unique<ListenerHandle<QXUpdateTermListenSocket>>(60000);
  std::vector<std::unique_ptr<SimUpdateTermClient>> clients_;
};

#endif  // MERVANE_TESTS_CORE_UPDATETERMSESSIONFIXTURE_H_
