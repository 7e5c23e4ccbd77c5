// The memory file session over loopback: WAV and MP3 images cut into packets, garbage
// skipped, the largest MPEG frames whole, and nothing sent before a terminal joins. The
// diagnostic file is switched off here; its own test binary covers it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Mervane/Core/BusCapture.h"
#include "Mervane/Core/FileSessionMedia.h"
#include "Mervane/Core/FileSessionTestSupport.h"
#include "Mervane/Core/TLXMemoryFileSession.h"
#include "support/AudioFixture.h"
#include "support/SimImaBlock.h"

namespace af = audiofixture;
namespace mf = mp3fixture;
using namespace filesession;
using namespace std::chrono_literals;

namespace {

// MPEG-1 Layer II, 384 kbit/s, 32 kHz: 1728 bytes, 1729 with padding.
constexpr uint32_t kLayer2Largest = 0xFFFDE864;
// The two headers differ only in the padding bit of the third byte (0xE8 against 0xEA), which is
// what adds the one extra byte.
constexpr uint32_t kLayer2LargestPadded = 0xFFFDEA64;

// Returns the first record taken from the capture and drops the rest, so call it only after a wait
// has seen at least one record, since front() of an empty list is undefined.
CapturedRecord over(BusCapture& bus) { return bus.takeAll().front(); }

class MemoryFileSessionTest : public ::testing::Test {
 protected:
  // Runs once before the suite's tests; the diagnostic switch is static, so every session these
  // tests create runs without the file.
  static void SetUpTestSuite() {
    StartTestRuntime();
    TLXMemoryFileSession::setDiagnosticFileEnabled(false);
  }

  // A started session over `image`; null when start failed (the session is then deleted).
  TLXMemoryFileSession* start(const std::string& image, uint16_t format) {
    // The image size is cast to uint32_t, and the format picks how the bytes are parsed
    // (kFormatIma for WAV, kFormatMp3 for MPEG frames).
    auto* session = new TLXMemoryFileSession(&context_,
                                             reinterpret_cast<const uint8_t*>(image.data()),
                                             uint32_t(image.size()), format, 0, false,
                                             TestSettings());
    if (!session->start()) {
      delete session;
      return nullptr;
    }
    // On success the Running wrapper in running_ owns the session until the fixture is destroyed
    // after the test.
    running_.emplace_back(std::make_unique<Running<TLXMemoryFileSession>>(session));
    return session;
  }

  int context_ = 0;
  // The simulated terminal on loopback host 2 that each test joins to the session, and whose
  // received datagrams the checks read.
  SimMediaTerminal terminal_{LoopbackHost(2)};
  std::vector<std::unique_ptr<Running<TLXMemoryFileSession>>> running_;
};

TEST_F(MemoryFileSessionTest, WavImagePlaysWholeBlocksPacedByItsRate) {
  // 12 × 505 + 300 = 6360 samples: twelve whole 505-sample blocks plus 300 samples, too few for
  // another block.
  const std::vector<int16_t> pcm = af::tone(16000, 12 * 505 + 300, 440, 0.6);
  BusCapture bus(2, 24);
  TLXMemoryFileSession* session = start(af::pcmWav(pcm, 16000), TLXFileSession::kFormatIma);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->getSampleRate(), 16000);
  ASSERT_TRUE(terminal_.sendJoin(91, kLoopbackHost, session->getLocalPort()));
  // Datagrams are read only after the over event, when the image has been played to its end.
  ASSERT_TRUE(bus.waitForCount(kOverEvent, 1));
  const std::vector<SimMediaDatagram> got = terminal_.datagrams();
  ASSERT_EQ(got.size(), 12u + 9u);
  std::vector<int16_t> decoded;
  for (size_t i = 0; i < 12; i++) {
    // Each checked datagram is a 12-byte header and a 256-byte IMA block that decodes to 505
    // samples; the nine datagrams after the twelve blocks are not decoded.
    ASSERT_EQ(got[i].bytes.size(), 268u) << i;
    const auto samples = DecodeSimImaBlock(got[i].bytes.data() + 12, 256);
    decoded.insert(decoded.end(), samples.begin(), samples.end());
  }
  // The 12 decoded blocks are compared with the first 6060 input samples, and must match them
  // above 20 dB.
  EXPECT_GT(af::snrDb(std::vector<int16_t>(pcm.begin(), pcm.begin() + 12 * 505), decoded), 20.0);
  ExpectPaced(got, 0, 12, kBlockMs, 12, 1.0, 200.0);
  // The over record carries the session handle at byte offset 12.
  EXPECT_EQ(over(bus).u32(12), session->handle());
}

TEST_F(MemoryFileSessionTest, Mp3GarbageIsSkippedFiveBytesPerTry) {
  // 20 bytes of garbage: four tries of 30 ms each before the second frame.
  const std::string image =
      MarkedFrame(1, 0) + std::string(20, '\x33') + MarkedFrame(1, 1) + MarkedFrame(1, 2);
  TLXMemoryFileSession* session = start(image, TLXFileSession::kFormatMp3);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(terminal_.sendJoin(92, kLoopbackHost, session->getLocalPort()));
  ASSERT_TRUE(terminal_.waitForCount(3));
  const auto got = terminal_.datagrams();
  for (int i = 0; i < 3; i++) {
    // The bytes after the 12-byte header equal each marked frame exactly, so no garbage byte is
    // carried into a packet.
    EXPECT_EQ(std::string(got[i].bytes.begin() + 12, got[i].bytes.end()), MarkedFrame(1, uint8_t(i)));
  }
  // Arrival times: a late read of the first datagram shortens the gap.
  EXPECT_GE(Millis(got[1].arrival) - Millis(got[0].arrival), 4 * 30 - 20);
  // Frames 1 and 2 are adjacent in the image, so no search delay comes between them.
  EXPECT_LT(Millis(got[2].arrival) - Millis(got[1].arrival), 60);
}

TEST_F(MemoryFileSessionTest, LargestMpegFramesGoOutWhole) {
  std::string image;
  for (int i = 0; i < 6; i++) {
    // Even frames use the unpadded header (1728 bytes) and odd ones the padded header (1729
    // bytes).
    image += mf::frame(i % 2 == 0 ? kLayer2Largest : kLayer2LargestPadded, i % 2 == 0 ? 1728 : 1729);
    image[image.size() - 1] = char(0x40 + i);  // the last byte of each frame
  }
  TLXMemoryFileSession* session = start(image, TLXFileSession::kFormatMp3);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(terminal_.sendJoin(93, kLoopbackHost, session->getLocalPort()));
  ASSERT_TRUE(terminal_.waitForCount(6));
  const auto got = terminal_.datagrams();
  for (int i = 0; i < 6; i++) {
    ASSERT_EQ(got[i].bytes.size(), 12u + (i % 2 == 0 ? 1728 : 1729)) << i;
    // Each datagram is exactly one frame long and ends with that frame's own marker, so no frame
    // is split across datagrams or merged with its neighbour.
    EXPECT_EQ(got[i].bytes.back(), 0x40 + i) << i;
  }
}

TEST_F(MemoryFileSessionTest, NothingIsSentWithoutAJoin) {
  TLXMemoryFileSession* session = start(mf::frames(mf::kMpeg1L3, 417, 50), TLXFileSession::kFormatMp3);
  ASSERT_NE(session, nullptr);
  SimMediaTerminal listener(LoopbackHost(3));
  // The sink is added directly on host 3 and the call returns 0, yet the session sends it nothing.
  ASSERT_EQ(session->addSink("127.0.0.3", listener.port()), 0);
  // The session stays kPlaying, but in 300 ms no datagram reaches a sink that has not joined.
  EXPECT_FALSE(listener.waitForCount(1, 300ms));
  EXPECT_EQ(session->state(), TLXFileSession::kPlaying);
}

TEST_F(MemoryFileSessionTest, ImagesThatCannotPlayFailToStart) {
  struct Case {
    const char* what;
    std::string image;
    uint16_t format;
  };
  const Case cases[] = {
      {"no frame in the first 204800 bytes",
       std::string(204800, '\0') + mf::frames(mf::kMpeg1L3, 417, 3), TLXFileSession::kFormatMp3},
      {"not a WAV image", std::string(300, 'x'), TLXFileSession::kFormatIma},
      {"8-bit WAV", af::riff(af::chunk("fmt ", af::pcmFormatBody(1, 16000, 8)) +
                             af::chunk("data", std::string(4000, '\x80'))),
       TLXFileSession::kFormatIma},
      {"WAV of rate 0", af::riff(af::chunk("fmt ", af::pcmFormatBody(1, 0, 16)) +
                                 af::chunk("data", std::string(4040, '\1'))),
       TLXFileSession::kFormatIma},
      {"unknown format", mf::frames(mf::kMpeg1L3, 417, 3), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must fail to start; the helper then deletes the session and returns null, so
    // nothing is added to running_.
    EXPECT_EQ(start(c.image, c.format), nullptr);
  }
}

}  // namespace
