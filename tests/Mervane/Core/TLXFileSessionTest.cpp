// File sessions end to end over loopback: a simulated terminal joins, times every packet
// and decodes every payload with its own code; the session's end comes on the bus.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Mervane/Core/BusCapture.h"
#include "Mervane/Core/Capture/AlsaCaptureBackend.h"
#include "Mervane/Core/Capture/FileCaptureBackend.h"
#include "Mervane/Core/FileSessionMedia.h"
#include "Mervane/Core/FileSessionTestSupport.h"
#include "Mervane/Core/TLXLogger.h"
#include "support/AudioFixture.h"
#include "support/SimImaBlock.h"
#include "support/SimMpegHeader.h"
#include "support/TempDir.h"

namespace af = audiofixture;
namespace mf = mp3fixture;
using namespace filesession;
using namespace std::chrono_literals;

namespace {

// A 12-byte header plus one 256-byte IMA block, which decodes to 505 samples.
constexpr size_t kImaPacket = 12 + 256;

class FileSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }

  // A 16 kHz sox tone of `samples` samples.
  std::string soxTone(const std::string& name, size_t samples) {
    const std::string path = dir_.file(name);
    // Duration is samples / 16000 seconds; 20 * 505 + 250 samples give 0.646875 s. A failed run
    // fails the calling test through EXPECT_TRUE.
    EXPECT_TRUE(af::runSox({"-n", "-r", "16000", "-b", "16", "-c", "1", path, "synth",
                            std::to_string(double(samples) / 16000), "sine", "440", "vol", "0.7"}));
    return path;
  }

  TempDir dir_;
};

// Checks bytes in [from, to); callers use it on the 12-byte header and on whole 256-byte stop
// packets.
bool AllZero(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  for (size_t i = from; i < to; i++) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST_F(FileSessionTest, WavStreamIsPacedDecodableAndEndsWithStopPacketsThenOver) {
  // Fails rather than skips when sox is missing, so a missing tool cannot make the test pass.
  if (af::soxPath().empty()) FAIL() << af::kNoSox;
  // 20 whole blocks and 500 bytes that are never sent.
  const std::string wav = soxTone("tone.wav", 20 * 505 + 250);
  BusCapture bus(2, 24);
  const auto entries = Playlist({wav});
  // Its address is passed to create and must come back in the over record.
  int context = 0;
  Running<TLXFileSession> session(TLXFileSession::create(
      entries.data(), 1, 0, false, &context, 1, TLXFileSession::kWavSource, 0, false,
      TestSettings()));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->getFormat(), TLXFileSession::kFormatIma);
  EXPECT_EQ(session->getSampleRate(), 16000);

  SimMediaTerminal terminal(LoopbackHost(2));
  ASSERT_TRUE(terminal.sendJoin(77, kLoopbackHost, session.port()));
  ASSERT_TRUE(bus.waitForCount(kOverEvent, 1));
  // The over record comes 2 s after the stop packets: all have arrived by now.
  const std::vector<SimMediaDatagram> got = terminal.datagrams();
  // 20 audio packets and then 9 stop packets; the trailing partial block is never sent.
  ASSERT_EQ(got.size(), 29u) << got.front().bytes.size() << " " << got.back().bytes.size();
  std::string blocks;
  std::vector<int16_t> decoded;
  for (size_t i = 0; i < 20; i++) {
    ASSERT_EQ(got[i].bytes.size(), kImaPacket) << i;
    // File blocks go out with an all-zero 12-byte header.
    EXPECT_TRUE(AllZero(got[i].bytes, 0, 12)) << i;
    blocks.append(got[i].bytes.begin() + 12, got[i].bytes.end());
    const std::vector<int16_t> samples = DecodeSimImaBlock(got[i].bytes.data() + 12, 256);
    decoded.insert(decoded.end(), samples.begin(), samples.end());
  }
  // Stop packets are 256 zero bytes with no header.
  for (size_t i = 20; i < 29; i++) {
    ASSERT_EQ(got[i].bytes.size(), 256u) << i;
    EXPECT_TRUE(AllZero(got[i].bytes, 0, 256)) << i;
  }
  const CapturedRecord over = bus.takeAll().front();
  // The over record holds 2 at offset 0, the event code at 2, the session handle at 12 and the
  // context pointer at 16.
  EXPECT_EQ(over.u16(0), 2);
  EXPECT_EQ(over.u16(2), kOverEvent);
  EXPECT_EQ(over.u32(12), session->handle());
  EXPECT_EQ(over.at<void*>(16), &context);

  // The captured blocks are wrapped in an IMA WAV that sox decodes, which must match the test's
  // own decoder sample for sample; the SNR then compares with the tone's first 20 blocks.
  const std::string ima = dir_.write("ima.wav", af::imaWav(blocks, 16000, 20 * 505));
  const auto sox = af::soxDecode(ima, dir_.file("ima.raw"));
  ASSERT_TRUE(sox.has_value());
  EXPECT_EQ(*sox, decoded);
  const std::vector<int16_t> original =
      af::samplesOf(*af::findChunk(af::readFile(wav), "data"));
  EXPECT_GT(af::snrDb(std::vector<int16_t>(original.begin(), original.begin() + 20 * 505),
                      decoded),
            20.0);
  ExpectPaced(got, 0, 20, kBlockMs, 20, 1.0, 200.0);
  // Stopped already once the over record has come.
  EXPECT_TRUE(session->isStopped());
}

TEST_F(FileSessionTest, Mp3StreamCarriesTheFramesInOrderAndStopsAtTheTag) {
  constexpr int kFrames = 60;
  // Each frame carries mark 7 and its own index, which MarkedFrame reproduces for comparison.
  const std::string mp3 = dir_.write("tagged.mp3", MarkedMp3(7, kFrames));
  BusCapture bus(2, 24);
  const auto entries = Playlist({mp3});
  Running<TLXFileSession> session(TLXFileSession::create(
      entries.data(), 1, 0, false, nullptr, 1, TLXFileSession::kMp3Source, 0, false,
      TestSettings()));
  ASSERT_TRUE(session);
  SimMediaTerminal terminal(LoopbackHost(2));
  ASSERT_TRUE(terminal.sendJoin(78, kLoopbackHost, session.port()));
  ASSERT_TRUE(bus.waitForCount(kOverEvent, 1));
  const std::vector<SimMediaDatagram> got = terminal.datagrams();
  // kFrames frames and then 9 stop packets; nothing else goes out.
  ASSERT_EQ(got.size(), size_t(kFrames) + 9);
  for (int i = 0; i < kFrames; i++) {
    const std::vector<uint8_t>& bytes = got[i].bytes;
    ASSERT_EQ(bytes.size(), 12 + kFrameBytes) << i;
    const auto header = ReadSimMpegHeader(bytes.data() + 12);
    ASSERT_TRUE(header.has_value()) << i;
    // The header's frame size equals the payload, so each packet carries exactly one whole frame.
    EXPECT_EQ(size_t(header->frameBytes), bytes.size() - 12) << i;
    const std::string frame(bytes.begin() + 12, bytes.end());
    EXPECT_EQ(frame, MarkedFrame(7, uint8_t(i))) << i;
  }
  for (size_t i = kFrames; i < got.size(); i++) EXPECT_EQ(got[i].bytes.size(), 256u);
  const double span = Millis(got[kFrames - 1].arrival) - Millis(got[0].arrival);
  // The mean over the 59 gaps must be within 1 ms of kFrameMs.
  EXPECT_NEAR(span / (kFrames - 1), kFrameMs, 1.0);
}

TEST_F(FileSessionTest, NonAsciiPathPlays) {
  if (af::soxPath().empty()) FAIL() << af::kNoSox;
  // 3 * 505 samples make exactly three blocks, and the first must be a full IMA packet.
  const std::string wav = soxTone("广播.wav", 3 * 505);
  BusCapture bus(2, 24);
  const auto entries = Playlist({wav});
  Running<TLXFileSession> session(TLXFileSession::create(
      entries.data(), 1, 0, false, nullptr, 1, TLXFileSession::kWavSource, 0, false,
      TestSettings()));
  ASSERT_TRUE(session);
  SimMediaTerminal terminal(LoopbackHost(2));
  ASSERT_TRUE(terminal.sendJoin(79, kLoopbackHost, session.port()));
  ASSERT_TRUE(terminal.waitForCount(3));
  EXPECT_EQ(terminal.datagrams()[0].bytes.size(), kImaPacket);
}

TEST_F(FileSessionTest, WithoutStartAtOnceNothingIsSentUntilAJoin) {
  const std::string mp3 = dir_.write("wait.mp3", MarkedMp3(1, 400));
  const auto entries = Playlist({mp3});
  Running<TLXFileSession> session(TLXFileSession::create(
      entries.data(), 1, 0, false, nullptr, 0, TLXFileSession::kMp3Source, 0, false,
      TestSettings()));
  ASSERT_TRUE(session);
  // A sink added by address gets nothing while no terminal has joined.
  SimMediaTerminal listener(LoopbackHost(3));
  // addSink returns 0 on success.
  ASSERT_EQ(session->addSink("127.0.0.3", listener.port()), 0);
  // For 300 ms the listener must get nothing, since no terminal has joined.
  EXPECT_FALSE(listener.waitForCount(1, 300ms));
  SimMediaTerminal terminal(LoopbackHost(2));
  const auto joined = std::chrono::steady_clock::now();
  ASSERT_TRUE(terminal.sendJoin(80, kLoopbackHost, session.port()));
  ASSERT_TRUE(listener.waitForCount(1));
  // The join is seen at the next 30-ms poll.
  EXPECT_LT(std::chrono::steady_clock::now() - joined, 1s);
  // Byte 5 of the frame is its index mark, so the stream starts at the first frame.
  EXPECT_EQ(listener.datagrams()[0].bytes[12 + 5], 0);  // from the first frame
}

TEST_F(FileSessionTest, PlayTimeLimitStopsTheSessionAfterItsSeconds) {
  const std::string mp3 = dir_.write("long.mp3", MarkedMp3(2, 200));
  BusCapture bus(2, 24);
  const auto entries = Playlist({mp3});
  // The test moves TestWall::now by hand; the 60-second limit is measured against it.
  TestWall::now = 1700000000;
  Running<TLXFileSession> session(TLXFileSession::create(
      entries.data(), 1, 0, true, nullptr, 0, TLXFileSession::kMp3Source, 60, false,
      TestSettings()));
  ASSERT_TRUE(session);
  SimMediaTerminal terminal(LoopbackHost(2));
  ASSERT_TRUE(terminal.sendJoin(81, kLoopbackHost, session.port()));
  ASSERT_TRUE(terminal.waitForCount(3));
  TestWall::now += 60;  // not yet past the end
  const size_t before = terminal.count();
  // Five more packets with the clock exactly 60 s on show the session still runs at the limit.
  ASSERT_TRUE(terminal.waitForCount(before + 5));
  EXPECT_FALSE(session->isStopped());
  // One second past the limit, the session ends and posts its over record.
  TestWall::now += 1;
  ASSERT_TRUE(bus.waitForCount(kOverEvent, 1));
  EXPECT_TRUE(session->isStopped());
}

TEST_F(FileSessionTest, CaptureSessionSendsTheBlocksOfThePumpedSound) {
  // Ownership passes to the unique_ptr the factory returns, while the test keeps the raw pointer
  // to pump sound.
  auto* backend = new FileCaptureBackend();
  TLXFileSessionSettings settings = TestSettings();
  settings.captureBackend = [backend] { return std::unique_ptr<CaptureBackend>(backend); };
  const auto entries = Playlist({"unused"});
  Running<TLXFileSession> session(TLXFileSession::create(
      entries.data(), 1, 0, true, nullptr, 0, TLXFileSession::kCaptureSource, 0, false,
      settings));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->getFormat(), TLXFileSession::kFormatIma);
  SimMediaTerminal terminal(LoopbackHost(2));
  ASSERT_TRUE(terminal.sendJoin(82, kLoopbackHost, session.port()));
  // Waits until the join has made the terminal a sink, so no pumped block goes unsent.
  ASSERT_TRUE(PollUntil([&] { return session->sinkCount() == 1; }));

  const std::vector<int16_t> pcm = af::tone(16000, 4 * 505, 300, 0.5);
  const std::string bytes = af::pcmBytes(pcm);
  // The ring holds 4096 bytes: pump in pieces that the session drains meanwhile.
  for (size_t off = 0; off < bytes.size(); off += 1010) {
    backend->pump(reinterpret_cast<const uint8_t*>(bytes.data()) + off, 1010);
    ASSERT_TRUE(terminal.waitForCount(off / 1010 + 1));
  }
  std::vector<int16_t> decoded;
  for (const SimMediaDatagram& d : terminal.datagrams()) {
    ASSERT_EQ(d.bytes.size(), kImaPacket);
    const auto samples = DecodeSimImaBlock(d.bytes.data() + 12, 256);
    decoded.insert(decoded.end(), samples.begin(), samples.end());
  }
  // Four blocks of 505 samples give back all 2020 source samples.
  ASSERT_EQ(decoded.size(), pcm.size());
  EXPECT_GT(af::snrDb(pcm, decoded), 20.0);
}

TEST_F(FileSessionTest, AbsentCaptureDeviceEndsTheSessionWithOneWarning) {
  std::mutex mutex;
  std::vector<std::string> warnings;
  // Keeps only warning lines; the mutex guards the vector since lines may arrive from other
  // threads.
  TLXLogger::instance()->setConsoleSink([&](std::string_view text) {
    if (text.find("[WARN]") == std::string_view::npos) return;
    std::lock_guard<std::mutex> lock(mutex);
    warnings.emplace_back(text);
  });
  BusCapture bus(2, 24);
  TLXFileSessionSettings settings = TestSettings();
  // The factory opens "hw:99", a device the test expects to be absent.
  settings.captureBackend = [] { return std::make_unique<AlsaCaptureBackend>("hw:99"); };
  const auto entries = Playlist({"unused"});
  const auto started = std::chrono::steady_clock::now();
  Running<TLXFileSession> session(TLXFileSession::create(
      entries.data(), 1, 0, true, nullptr, 0, TLXFileSession::kCaptureSource, 0, false,
      settings));
  ASSERT_TRUE(session);
  // The over record must come within 5 s, and the elapsed check confirms this against the test's
  // own clock.
  ASSERT_TRUE(bus.waitForCount(kOverEvent, 1, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Stopping before the console sink is detached and the vector is read, so no late warning
  // arrives meanwhile.
  session.stop();
  TLXLogger::instance()->setConsoleSink(nullptr);
  std::lock_guard<std::mutex> lock(mutex);
  // Exactly one warning, and it must name the device.
  ASSERT_EQ(warnings.size(), 1u) << warnings[0] << warnings.back();
  EXPECT_NE(warnings[0].find("hw:99"), std::string::npos) << warnings[0];
}

TEST_F(FileSessionTest, GarbageDoesNotHoldTheThreadOfAnotherSession) {
  // 256 KiB of garbage between two frames, and a clean stream on the same pool.
  const std::string garbage(256 * 1024, '\x11');
  // A prefix of a five-frame file with mark 3, then the garbage, then frames 0 and 1 with mark 5.
  const std::string dirty = dir_.write(
      "dirty.mp3", MarkedMp3(3, 5).substr(0, 74 + 5 * kFrameBytes) + garbage +
                       MarkedFrame(5, 0) + MarkedFrame(5, 1));
  const std::string clean = dir_.write("clean.mp3", MarkedMp3(4, 120));
  const auto dirtyList = Playlist({dirty});
  const auto cleanList = Playlist({clean});
  // The dirty stream starts at its terminal's join, so that no frame before the garbage
  // goes out before anyone listens.
  Running<TLXFileSession> slow(TLXFileSession::create(dirtyList.data(), 1, 0, false, nullptr, 1,
                                                       TLXFileSession::kMp3Source, 0, false,
                                                       TestSettings()));
  Running<TLXFileSession> steady(TLXFileSession::create(cleanList.data(), 1, 0, true, nullptr,
                                                         1, TLXFileSession::kMp3Source, 0,
                                                         false, TestSettings()));
  ASSERT_TRUE(slow && steady);
  SimMediaTerminal dirtyTerminal(LoopbackHost(2));
  SimMediaTerminal cleanTerminal(LoopbackHost(3));
  ASSERT_TRUE(dirtyTerminal.sendJoin(83, kLoopbackHost, slow.port()));
  ASSERT_TRUE(cleanTerminal.sendJoin(84, kLoopbackHost, steady.port()));
  // Both frames after the garbage arrive, and the clean stream never stalls meanwhile.
  // The frames before the garbage, then the two after it.
  auto marks = [&] {
    std::vector<std::pair<int, int>> frames;
    for (const SimMediaDatagram& d : dirtyTerminal.datagrams()) {
      if (d.bytes.size() == 12 + kFrameBytes) frames.emplace_back(d.bytes[16], d.bytes[17]);
    }
    return frames;
  };
  // Waits until the last frame after the garbage, (5, 1), has arrived.
  ASSERT_TRUE(PollUntil([&] { return !marks().empty() && marks().back() == std::make_pair(5, 1); }));
  const auto frames = marks();
  ASSERT_GE(frames.size(), 3u);
  // The frame just before the garbage is the first file's fifth, index 4.
  EXPECT_EQ(frames[frames.size() - 3], std::make_pair(3, 4));
  EXPECT_EQ(frames[frames.size() - 2], std::make_pair(5, 0));
  ASSERT_TRUE(cleanTerminal.waitForCount(40));
  const auto got = cleanTerminal.datagrams();
  for (size_t i = 1; i < got.size(); i++) {
    // While the dirty session scans its garbage, the clean one must keep its packets under 100 ms
    // apart, which holds only if the scan does not hold the pool's thread.
    EXPECT_LT(Millis(got[i].arrival) - Millis(got[i - 1].arrival), 100.0) << i;
  }
}

}  // namespace
