// Live-family sessions whose creation fails: the entry returns no session, frees nothing
// that a thread may still hold, even when datagrams already woke the session, and leaves
// nothing open.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Mervane/Core/LiveSessionTestSupport.h"
#include "Mervane/Core/TLXLiveSession.h"
#include "Mervane/Core/TLXNatClientSession.h"
#include "Mervane/Core/TLXRecordLiveSession.h"
#include "Mervane/Core/TLXSubLiveSession.h"
#include "Mervane/Core/TLXTaskInterface.h"
#include "Mervane/Core/ZWMultiSourceSession.h"
#include "support/LoopbackPeer.h"
#include "support/NetNamespace.h"
#include "support/ProcessCounts.h"
#include "support/TakenEventIds.h"
#include "support/TempDir.h"

namespace {

using Create = std::function<TLXSession*()>;

struct Kind {
  const char* name;
  Create create;
};

// The live sessions whose init arms the session socket before it makes the source.
std::vector<Kind> ArmedBeforeTheirSource(uint16_t port) {
  const TLXLiveSettings settings = ShortLiveSettings();
  return {
      {"live", [=] { return TLXLiveSession::create(port, settings); }},
      {"NAT client", [=] { return TLXNatClientSession::create(port, settings); }},
      {"sub-live", [=] { return TLXSubLiveSession::create("udp://127.0.0.1:9", port, settings); }},
  };
}

constexpr uint16_t kFirstEphemeral = 40000;
constexpr uint16_t kLastEphemeral = 40001;
constexpr uint16_t kSessionPort = 40100;
constexpr uint16_t kFlooderPort = 40200;
constexpr int kCreationsPerKind = 100;

// Sends datagrams to the session port as fast as it can until `stop`, so that a session
// bound there is woken right after it is armed.
void Flood(const PeerSocket& from, const std::atomic<bool>& stop) {
  const sockaddr_in to = LoopbackAddress(kSessionPort);
  const char datagram[4] = {'w', 'a', 'k', 'e'};
  while (!stop.load()) {
    sendto(from.fd(), datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
  }
}

// The body of the flood test, run on a thread of its own in a network namespace of its own.
std::string CreateWhileWokenUntilTheSourceFails() {
  if (!EnterOwnNetNamespace()) return std::string("skip: ") + std::strerror(errno);
  std::vector<PeerSocket> held;
  // Every live source binds port 0, which then fails while the fixed session port works.
  std::string failure =
      HoldEveryEphemeralPort(SOCK_DGRAM, kFirstEphemeral, kLastEphemeral, &held);
  if (!failure.empty()) return failure;
  PeerSocket flooder = BoundSocket(SOCK_DGRAM, kFlooderPort);
  if (flooder.fd() < 0) return "no flooding socket";
  std::atomic<bool> stop{false};
  std::thread flood(Flood, std::cref(flooder), std::cref(stop));

  for (const Kind& kind : ArmedBeforeTheirSource(kSessionPort)) {
    for (int i = 0; i < kCreationsPerKind && failure.empty(); i++) {
      if (kind.create() != nullptr) failure = std::string(kind.name) + ": created without a source";
      // The failed session has ended once its port is free again.
      if (!PollUntil([] { return BoundSocket(SOCK_DGRAM, kSessionPort).fd() >= 0; })) {
        failure = std::string(kind.name) + ": the failed session kept its port";
      }
    }
  }
  // With a port to give again, the same creation works.
  held.clear();
  for (const Kind& kind : ArmedBeforeTheirSource(kSessionPort)) {
    TLXSession* session = kind.create();
    if (session == nullptr) {
      failure += std::string(" ") + kind.name + ": no session once ports were free";
    } else if (!KillSession(session)) {
      failure += std::string(" ") + kind.name + ": not deleted after kill";
    }
  }
  stop.store(true);
  flood.join();
  return failure;
}

TEST(LiveCreationFailureTest, ASourceThatCannotOpenWhileDatagramsWakeTheSessionLeavesNoSession) {
  StartTestRuntime();
  std::string result;
  std::thread body([&] { result = CreateWhileWokenUntilTheSourceFails(); });
  body.join();
  if (result.rfind("skip: ", 0) == 0) GTEST_SKIP() << "no network namespace: " << result;
  EXPECT_EQ(result, "");
}

TEST(LiveCreationFailureTest, ASourceThatGetsNoEventIdEndsItsArmedSession) {
  StartTestRuntime();
  const size_t before = OpenDescriptorCount();
  TakenEventIds taken;
  // One id: the session's socket takes it, and the source finds none. Each failed session
  // gives it back when it ends, for the next kind.
  ASSERT_TRUE(taken.ReleaseOne());
  for (const Kind& kind : ArmedBeforeTheirSource(0)) {
    EXPECT_EQ(kind.create(), nullptr) << kind.name;
    EXPECT_TRUE(PollUntil([&] { return OpenDescriptorCount() == before; }))
        << kind.name << ": the failed session's sockets stayed open";
  }
}

TEST(LiveCreationFailureTest, WithEveryEventIdTakenNoSessionIsMadeAndNothingStaysOpen) {
  StartTestRuntime();
  TempDir dir;
  const std::string wav = dir.path() + "/loop.wav";
  WriteToneWav(wav, 16000, 4 * 505);
  const std::string record = dir.path() + "/record.bin";
  const TLXLiveSettings settings = ShortLiveSettings();
  std::vector<Kind> kinds = ArmedBeforeTheirSource(0);
  kinds.push_back({"record-live", [&] { return TLXRecordLiveSession::create(record.c_str(), settings); }});
  kinds.push_back({"multi-source", [&] { return ZWMultiSourceSession::create(wav.c_str(), settings); }});

  const size_t before = OpenDescriptorCount();
  TLXLiveFormat format{};
  TLXSessionInfo info;
  std::memset(&info, 0xA5, sizeof info);
  info.port = 0;
  const TLXSessionInfo untouched = info;
  {
    TakenEventIds taken;
    for (const Kind& kind : kinds) EXPECT_EQ(kind.create(), nullptr) << kind.name;
    EXPECT_EQ(tlx_createLiveSession(&format, &info, nullptr), 0u);
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0) << "the information record changed";
  }
  EXPECT_EQ(OpenDescriptorCount(), before);

  for (const Kind& kind : kinds) {
    TLXSession* session = kind.create();
    ASSERT_NE(session, nullptr) << kind.name << " once ids were free";
    EXPECT_TRUE(KillSession(session)) << kind.name;
  }
}

}  // namespace
