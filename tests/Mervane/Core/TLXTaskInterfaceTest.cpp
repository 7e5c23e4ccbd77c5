// The task-interface entries: every entry refuses handles that name no session of its
// family, and a host drives one session of each kind through the entries alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Mervane/Core/MediaSessionTestSupport.h"
#include "Mervane/Core/SessionTestSupport.h"
#include "Mervane/Core/TLXDspWavSource.h"
#include "Mervane/Core/TLXHandleTable.h"
#include "Mervane/Core/TLXTaskInterface.h"
#include "Mervane/Core/TaskInterfaceTestSupport.h"
#include "runtime/TestRuntime.h"
#include "support/AudioFixture.h"
#include "support/SimImaBlock.h"
#include "support/SimMediaTerminal.h"

namespace af = audiofixture;
using namespace std::chrono_literals;

namespace {

constexpr int kNoSession = -5;

// Every entry that takes a session, called with `handle`; -5 (false for the query) expected.
struct HandleEntry {
  const char* name;
  std::function<int(uint32_t)> call;
};

std::vector<HandleEntry> HandleEntries() {
  return {
      {"tlx_querySession", [](uint32_t h) { return tlx_querySession(h, 5) ? 1 : kNoSession; }},
      {"tlx_getFileSessionInfo",
       [](uint32_t h) {
         TLXSessionInfo info{};
         return tlx_getFileSessionInfo(0, h, &info);
       }},
      {"tlx_getSessionInfo",
       [](uint32_t h) {
         TLXSessionInfo info{};
         return tlx_getSessionInfo(h, &info);
       }},
      {"tlx_addTerminal", [](uint32_t h) { return tlx_addTerminal(h, "127.0.0.9", 9000); }},
      {"tlx_removeTerminal", [](uint32_t h) { return tlx_removeTerminal(0, h, 1); }},
      {"tlx_stopSession", [](uint32_t h) { return tlx_stopSession(h); }},
      {"tlx_stopLiveSession", [](uint32_t h) { return tlx_stopLiveSession(h); }},
  };
}

class TaskInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartTestRuntime();
    backend_ = std::make_shared<FileCaptureBackend>();
    TLXDspWavSource::setBackendFactory(
        [backend = backend_] { return std::make_unique<SharedBackend>(backend); });
  }
  void TearDown() override { TLXDspWavSource::setBackendFactory(nullptr); }

  std::shared_ptr<FileCaptureBackend> backend_;
};

TEST_F(TaskInterfaceTest, HandlesThatNameNoSessionGiveNoSession) {
  int object = 0;
  const uint32_t foreign = TLXHandleTable::instance()->add(TLXHandleTable::kSubscription, &object);
  TLXSessionInfo created{};
  const uint32_t stale = tlx_createLocalMicSession(&created);
  ASSERT_NE(stale, 0u);
  ASSERT_EQ(tlx_stopSession(stale), 0);
  EXPECT_TRUE(PollUntil([&] { return PortIsFree(created.port); }));

  for (const HandleEntry& entry : HandleEntries()) {
    for (uint32_t handle : {0u, 0xFFFFFFF0u, foreign, stale}) {
      EXPECT_EQ(entry.call(handle), kNoSession) << entry.name << " with handle " << handle;
    }
  }
  TLXHandleTable::instance()->remove(foreign, &object);
}

TEST_F(TaskInterfaceTest, MissingRecordsAreRefused) {
  EXPECT_EQ(tlx_createLocalMicSession(nullptr), 0u);
  TLXSessionInfo info{};
  const uint32_t session = tlx_createLocalMicSession(&info);
  ASSERT_NE(session, 0u);
  EXPECT_EQ(tlx_getFileSessionInfo(0, session, nullptr), -1);
  EXPECT_EQ(tlx_getSessionInfo(session, nullptr), -1);
  EXPECT_EQ(tlx_addTerminal(session, nullptr, 9000), -1);
  EXPECT_EQ(tlx_stopSession(session), 0);
}

TEST_F(TaskInterfaceTest, AbsentCaptureDeviceGivesNoLocalMicSession) {
  TLXDspWavSource::setBackendFactory(nullptr);  // ALSA, on the device named below
  ASSERT_EQ(setenv("MERVANE_CAPTURE_DEVICE", "hw:99", 1), 0);
  const size_t sessionsBefore = TLXHandleTable::instance()->size();
  TLXSessionInfo info;
  std::memset(&info, 0xA5, sizeof(info));
  uint32_t session;
  {
    LogCapture log;
    session = tlx_createLocalMicSession(&info);
    EXPECT_EQ(log.count("[WARN]"), 1);
    EXPECT_EQ(log.count("microphone capture does not start"), 1);
    EXPECT_EQ(log.count("'hw:99'"), 1);
  }
  unsetenv("MERVANE_CAPTURE_DEVICE");
  EXPECT_EQ(session, 0u);
  EXPECT_EQ(TLXHandleTable::instance()->size(), sessionsBefore);
  TLXSessionInfo untouched;
  std::memset(&untouched, 0xA5, sizeof(untouched));
  EXPECT_EQ(std::memcmp(&info, &untouched, sizeof(info)), 0);
}

// One kind of session as the host test drives it.
struct SessionKind {
  const char* name;
  std::function<uint32_t(TLXSessionInfo*)> create;
  uint16_t format;
  uint16_t sampleRate;
  int controlResult;  // of next, pause, play and seek
  bool hasSourcePort;
  // Makes the session send something a joined terminal receives; null: nothing to check.
  std::function<void()> feed;
  size_t packetBytes;
};

class HostDrivesEveryKind : public TaskInterfaceTest {
 protected:
  std::vector<SessionKind> Kinds() {
    const std::string tone = af::pcmBytes(af::tone(16000, 4 * 505, 440, 0.5));
    return {
        {"local mic", [](TLXSessionInfo* info) { return tlx_createLocalMicSession(info); }, 2,
         16000, kNoSession, false, [this, tone] { PumpPeriods(backend_.get(), tone); },
         12 + 256},
    };
  }
};

TEST_F(HostDrivesEveryKind, ThroughTheEntriesOnly) {
  for (const SessionKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    TLXSessionInfo info{};
    info.status = 0xFF;
    const uint32_t session = kind.create(&info);
    ASSERT_NE(session, 0u);
    EXPECT_EQ(info.status, 0);
    ASSERT_NE(info.port, 0);
    const uint16_t port = info.port;

    EXPECT_FALSE(tlx_querySession(session, 5));
    EXPECT_FALSE(tlx_querySession(session, 4));

    TLXSessionInfo fileInfo{};
    fileInfo.status = 0xFF;
    EXPECT_EQ(tlx_getFileSessionInfo(0, session, &fileInfo), 0);
    EXPECT_EQ(fileInfo.status, 0);
    EXPECT_EQ(fileInfo.port, port);
    EXPECT_EQ(fileInfo.format, kind.format);
    EXPECT_EQ(fileInfo.sampleRate, kind.sampleRate);

    TLXSessionInfo liveInfo;
    std::memset(&liveInfo, 0xFF, sizeof(liveInfo));
    EXPECT_EQ(tlx_getSessionInfo(session, &liveInfo), 0);
    EXPECT_EQ(liveInfo.status, 0);
    EXPECT_EQ(liveInfo.port, port);
    EXPECT_EQ(liveInfo.format, kind.format);
    EXPECT_EQ(liveInfo.sampleRate, kind.sampleRate);
    EXPECT_EQ(liveInfo.zero92, 0);
    if (kind.hasSourcePort) {
      EXPECT_NE(liveInfo.sourcePort, 0);
    } else {
      EXPECT_EQ(liveInfo.sourcePort, 0);
    }

    EXPECT_EQ(tlx_addTerminal(session, "127.0.0", 9000), -1);
    EXPECT_EQ(tlx_addTerminal(session, "terminal.example", 9000), -1);
    SimMediaTerminal added(LoopbackHost(3));
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(tlx_addTerminal(session, "127.0.0.3", added.port()), 0);
    EXPECT_EQ(tlx_addTerminal(session, "127.0.0.3", added.port()), -1);

    SimMediaTerminal joined(LoopbackHost(2));
    ASSERT_TRUE(joined.ok());
    ASSERT_TRUE(joined.sendJoin(4711, kLoopbackHost, port));
    if (kind.feed) {
      ASSERT_TRUE(PollUntil([&] {
        kind.feed();
        return joined.count() > 0 && added.count() > 0;
      }));
      EXPECT_EQ(joined.datagrams()[0].bytes.size(), kind.packetBytes);
      EXPECT_EQ(added.datagrams()[0].bytes.size(), kind.packetBytes);
    }
    EXPECT_EQ(tlx_removeTerminal(0, session, 4711), 0);
    EXPECT_EQ(tlx_removeTerminal(0, session, 4711), -1);

    EXPECT_EQ(tlx_stopSession(session), 0);
    EXPECT_TRUE(PollUntil([&] { return PortIsFree(port); }));
    for (const HandleEntry& entry : HandleEntries()) {
      EXPECT_EQ(entry.call(session), kNoSession) << entry.name;
    }
  }
}

}  // namespace
