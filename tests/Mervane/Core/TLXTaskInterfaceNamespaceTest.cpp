// Task-interface rows that need fixed ports or multicast: they run in a network namespace
// of their own, with loopback up and the multicast range routed to it, so nothing reaches
// a real interface.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "Mervane/Core/MediaSessionTestSupport.h"
#include "Mervane/Core/TLXHandleTable.h"
#include "Mervane/Core/TLXPortGenerate.h"
#include "Mervane/Core/TLXTaskInterface.h"
#include "Mervane/Core/TaskInterfaceTestSupport.h"
#include "runtime/TestRuntime.h"
#include "support/AudioFixture.h"
#include "support/NetNamespace.h"
#include "support/SimImaBlock.h"
#include "support/SimMediaTerminal.h"
#include "support/TempDir.h"

namespace af = audiofixture;

namespace {

// The pool holds ports 21000..21015, the range the first case below expects.
constexpr uint16_t kPoolBase = 21000;
constexpr uint16_t kPoolSize = 16;

class TaskInterfaceNamespaceTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. If entering the namespace or routing multicast fails,
  // neither the runtime nor the pool is created, and every test of the suite is skipped in SetUp.
  static void SetUpTestSuite() {
    // Every socket of this binary is made after this, inside the namespace.
    entered_ = EnterOwnNetNamespace() && RouteMulticastToLoopback();
    if (!entered_) return;
    StartTestRuntime();
    TLXPortGenerate::create(kPoolBase, kPoolSize);
  }

  void SetUp() override {
    // The suite set-up records only a flag, so each test checks it and skips itself.
    if (!entered_) GTEST_SKIP() << "no network namespace: " << std::strerror(errno);
    backend_ = std::make_shared<FileCaptureBackend>();
    TLXTaskInterfaceSettings settings = PumpedEntrySettings(backend_);
    // Shortens how long a stopping live session polls, so StopAndWait returns sooner.
    settings.live.stopPollMs = 50;
    tlxSetTaskInterfaceSettings(settings);
  }
  // Restores the default settings so the next test starts from them.
  void TearDown() override { tlxSetTaskInterfaceSettings({}); }

  // The port is polled until it is free, because a stopped session lets go of it only after the
  // entry has returned.
  static void StopAndWait(uint32_t session, uint16_t port) {
    ASSERT_EQ(tlx_stopSession(session), 0);
    EXPECT_TRUE(PollUntil([&] { return PortIsFree(port); }));
  }

  static inline bool entered_ = false;
  std::shared_ptr<FileCaptureBackend> backend_;
};

// Task type 2 with source field 3 and the multicast flag set makes a capture session. It encodes
// the pumped backend audio as IMA blocks and sends them to the group.
TEST_F(TaskInterfaceNamespaceTest, MulticastCaptureTaskStreamsImaToTheGroup) {
  TempDir dir;
  auto playlist = Playlist(dir.write("unused.mp3", Mp3Bytes(4)));
  BroadcastTaskRecord task;
  task.type = 2;
  task.sourceField = 3;
  task.multicast = 1;
  TLXSessionInfo info{};
  info.taskType = 2;
  const uint32_t session = tlx_createSession(playlist.data(), 1, &task, &info, 0, 0);
  ASSERT_NE(session, 0u);
  EXPECT_EQ(info.status, 0);

  TLXSessionInfo named{};
  ASSERT_EQ(tlx_getFileSessionInfo(0, session, &named), 0);
  // name holds the group address and addressText the loopback address the session sends from.
  EXPECT_STREQ(named.name, "224.0.0.1");
  EXPECT_STREQ(named.addressText, "127.0.0.1");
  EXPECT_EQ(named.format, 2);
  EXPECT_EQ(named.sampleRate, 16000);
  EXPECT_EQ(named.port, info.port);

  auto terminal = SimMediaTerminal::Multicast(info.port);
  ASSERT_TRUE(terminal->ok());
  // 3 * 505 samples are three IMA blocks' worth, since each 256-byte block decodes to 505 samples.
  const std::vector<int16_t> pcm = af::tone(16000, 3 * 505, 440, 0.5);
  PumpPeriods(backend_.get(), af::pcmBytes(pcm));
  // Waits for three datagrams, one for each pumped block.
  ASSERT_TRUE(terminal->waitForCount(3));
  size_t block = 0;
  for (const SimMediaDatagram& got : terminal->datagrams()) {
    // A 12-byte header followed by one 256-byte IMA block.
    ASSERT_EQ(got.bytes.size(), 12u + 256u);
    EXPECT_EQ(got.fromPort, info.port);
    const std::vector<int16_t> samples = DecodeSimImaBlock(got.bytes.data() + 12, 256);
    ASSERT_EQ(samples.size(), 505u);
    // An IMA block's header carries its first sample unencoded, so sample 0 of block n equals
    // source sample n * 505. Only the first three blocks come from the known tone.
    if (block < 3) EXPECT_EQ(samples[0], pcm[block * 505]) << "block " << block;
    block++;
  }
  StopAndWait(session, info.port);
}

TEST_F(TaskInterfaceNamespaceTest, LiveSessionTakesAPoolPortOrTheOneAskedFor) {
  TLXLiveFormat format{16000, {}, 2};
  BroadcastTaskRecord task;
  struct Case {
    uint16_t asked;
    uint16_t low;
    uint16_t high;
  };
  // Port 0 asks the pool, so the result must fall within 21000..21015. Port 7000 asks for itself.
  for (const Case& c : {Case{0, kPoolBase, kPoolBase + kPoolSize - 1}, Case{7000, 7000, 7000}}) {
    SCOPED_TRACE(c.asked);
    TLXSessionInfo info{};
    info.port = c.asked;
    const uint32_t session = tlx_createLiveSession(&format, &info, &task);
    ASSERT_NE(session, 0u);
    EXPECT_GE(info.port, c.low);
    EXPECT_LE(info.port, c.high);
    EXPECT_EQ(info.format, 2);
    EXPECT_EQ(info.sampleRate, 16000);
    // A live session also opens a port for its incoming stream.
    EXPECT_NE(info.sourcePort, 0);
    StopAndWait(session, info.port);
  }
}

}  // namespace
