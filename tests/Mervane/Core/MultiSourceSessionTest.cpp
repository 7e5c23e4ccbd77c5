// The multi-source session: its WAV loop and pacing, the switches between file and live
// input, a flood of datagrams, and a file that yields no block.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "Mervane/Core/LiveSessionTestSupport.h"
#include "Mervane/Core/TLXWavSource.h"
#include "Mervane/Core/ZWMultiSourceSession.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kRate = 8000;
constexpr size_t kBlockSamples = 505;
constexpr double kBlockMs = 1000.0 * kBlockSamples / kRate;  // 63.125 ms
constexpr size_t kFilePacket = 12 + 256;

double MsBetween(const SimMediaDatagram& a, const SimMediaDatagram& b) {
  return (b.arrival.tv_sec - a.arrival.tv_sec) * 1e3 + (b.arrival.tv_nsec - a.arrival.tv_nsec) / 1e6;
}

// The packets the product's WAV source makes of `path`, in order, `count` of them.
std::vector<std::vector<uint8_t>> FileBlocks(const std::string& path, size_t count) {
  TLXWavSource source;
  uint8_t* const* buffer = nullptr;
  const int* length = nullptr;
  std::vector<std::vector<uint8_t>> blocks;
  if (source.open(path.c_str(), 12, &buffer, &length) != 0) return blocks;
  while (blocks.size() < count && source.read() > 0) {
    std::vector<uint8_t> block(*buffer, *buffer + *length);
    std::fill(block.begin(), block.begin() + 12, 0);
    blocks.push_back(block);
  }
  return blocks;
}

// Where `packet` stands in `blocks`; blocks.size() when nowhere.
size_t IndexOf(const std::vector<std::vector<uint8_t>>& blocks, const std::vector<uint8_t>& packet) {
  return static_cast<size_t>(std::find(blocks.begin(), blocks.end(), packet) - blocks.begin());
}

class MultiSourceSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }

  ZWMultiSourceSession* start(size_t blocks) {
    path_ = dir_.path() + "/loop.wav";
    WriteToneWav(path_, kRate, blocks * kBlockSamples);
    return ZWMultiSourceSession::create(path_.c_str(), ShortLiveSettings());
  }

  TempDir dir_;
  std::string path_;
};

TEST_F(MultiSourceSessionTest, LoopsItsFileAtTheFilesRateAndAnnounces16000) {
  ZWMultiSourceSession* session = start(3);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->getSampleRate(), 16000);
  EXPECT_EQ(session->getFormat(), 2);
  SimMediaTerminal terminal(LoopbackHost(2));
  ASSERT_TRUE(JoinAndWait(terminal, 1, session->getLocalPort(), session, 1));
  ASSERT_TRUE(terminal.waitForCount(10));
  ASSERT_TRUE(KillSession(session));

  const std::vector<SimMediaDatagram> got = terminal.datagrams();
  const std::vector<std::vector<uint8_t>> blocks = FileBlocks(path_, 3);
  ASSERT_EQ(blocks.size(), 3u);
  // The file plays from creation on; the terminal came in somewhere in the loop.
  const size_t first = IndexOf(blocks, got[0].bytes);
  ASSERT_LT(first, 3u);
  for (size_t i = 0; i < 10; i++) {
    EXPECT_EQ(got[i].bytes, blocks[(first + i) % 3]) << "packet " << i;
  }
  // Eight intervals at the file's own rate, within the scheduler's noise.
  const double span = MsBetween(got[1], got[9]);
  EXPECT_GT(span, 8 * kBlockMs * 0.8);
  EXPECT_LT(span, 8 * kBlockMs * 1.5);
}

TEST_F(MultiSourceSessionTest, AFloodOfDatagramsDoesNotRaiseThePacketRate) {
  ZWMultiSourceSession* session = start(400);
  ASSERT_NE(session, nullptr);
  SimMediaTerminal terminal(LoopbackHost(2));
  ASSERT_TRUE(JoinAndWait(terminal, 1, session->getLocalPort(), session, 1));
  ASSERT_TRUE(terminal.waitForCount(2));

  SimStreamPeer flooder(LoopbackHost(6));
  const size_t before = terminal.count();
  const auto start = std::chrono::steady_clock::now();
  const std::vector<uint8_t> junk(40, 0x5A);
  for (int slice = 0; slice < 100; slice++) {
    for (int i = 0; i < 100; i++) flooder.sendTo(junk, kLoopbackHost, session->getLocalPort());
    std::this_thread::sleep_until(start + (slice + 1) * 10ms);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t sent = terminal.count() - before;
  ASSERT_TRUE(KillSession(session));
  // At the file's rate about 16 packets go out per second; a packet per datagram would
  // be thousands.
  EXPECT_LE(static_cast<double>(sent), seconds * 1000.0 / kBlockMs * 1.5 + 2);
}

TEST_F(MultiSourceSessionTest, SwitchesToTheLiveInputAndResumesTheFileWhereItStopped) {
  ZWMultiSourceSession* session = start(200);
  ASSERT_NE(session, nullptr);
  SimMediaTerminal terminal(LoopbackHost(2));
  ASSERT_TRUE(JoinAndWait(terminal, 1, session->getLocalPort(), session, 1));
  ASSERT_TRUE(terminal.waitForCount(3));

  SimStreamPeer live(LoopbackHost(9));
  // Live packets before the switch are dropped.
  ASSERT_TRUE(live.sendTo(SimStreamPeer::Packet(999, 100), kLoopbackHost,
                          session->getSourcePort()));
  ASSERT_TRUE(session->switchToLive());
  ASSERT_TRUE(PollUntil([&] { return session->isLiveMode(); }));
  const size_t fileBefore = terminal.count();
  live.startStream(kLoopbackHost, session->getSourcePort(), {100, 20, 100});
  ASSERT_TRUE(live.waitStreamDone());
  ASSERT_TRUE(terminal.waitForCount(fileBefore + 20));
  ASSERT_TRUE(session->switchToFile());
  ASSERT_TRUE(terminal.waitForCount(fileBefore + 20 + 3));
  ASSERT_TRUE(KillSession(session));

  std::vector<std::vector<uint8_t>> filePackets;
  std::vector<std::vector<uint8_t>> livePackets;
  bool liveSeen = false;
  for (const SimMediaDatagram& d : terminal.datagrams()) {
    if (d.bytes.size() == kFilePacket) {
      // No file packet while the live input is relayed.
      if (liveSeen) EXPECT_EQ(livePackets.size(), 20u);
      filePackets.push_back(d.bytes);
    } else {
      liveSeen = true;
      livePackets.push_back(d.bytes);
    }
  }
  EXPECT_EQ(livePackets, StreamPackets(20, 100));
  const std::vector<std::vector<uint8_t>> blocks = FileBlocks(path_, 200);
  const size_t first = IndexOf(blocks, filePackets[0]);
  ASSERT_LT(first + filePackets.size(), blocks.size());
  // The file went on where it stopped: one unbroken run of its blocks.
  EXPECT_EQ(filePackets, std::vector<std::vector<uint8_t>>(
                             blocks.begin() + first, blocks.begin() + first + filePackets.size()));
}

TEST_F(MultiSourceSessionTest, AFileWithoutAWholeBlockEndsTheSession) {
  path_ = dir_.path() + "/short.wav";
  WriteToneWav(path_, kRate, 100);
  ZWMultiSourceSession* session = ZWMultiSourceSession::create(path_.c_str(), ShortLiveSettings());
  if (session == nullptr) return;  // refused at once is as good
  const uint32_t handle = session->handle();
  ASSERT_TRUE(PollUntil([&] { return !SessionExists(handle); }));
}

}  // namespace
