// The talk build's DSP source over a FIFO: a missing device, whole blocks only, and a file
// session whose active source is a FIFO fed at real time with a sox-made sweep, whose
// blocks sox decodes back to the sweep.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Mervane/Core/FileSessionTestSupport.h"
#include "Mervane/Core/SessionTestSupport.h"
#include "Mervane/Core/TLXDspWavSource.h"
#include "support/AudioFixture.h"
#include "support/TempDir.h"

namespace af = audiofixture;
using namespace filesession;
using namespace std::chrono_literals;

namespace {

constexpr int kReserve = 12;
constexpr size_t kPacket = 12 + 256;
constexpr uint32_t kRate = 8000;
constexpr size_t kBlockPcm = 1010;

// The write end of a FIFO, opened once its reader exists.
class FifoWriter {
 public:
  // Opening a FIFO write-only blocks until some reader has it open, so this constructor waits for
  // the source (or session) to open the path; on failure fd_ is -1 and ok() reports false.
  explicit FifoWriter(const std::string& path) : fd_(open(path.c_str(), O_WRONLY | O_CLOEXEC)) {}
  ~FifoWriter() {
    if (fd_ >= 0) close(fd_);
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;
  bool write(const std::string& bytes) {
    // True only when the whole string goes out in one call; a short write counts as failure, just
    // like an error return of -1.
    return ::write(fd_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

class TalkDspSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }
  std::string fifo() {
    const std::string path = dir_.file("dsp");
    // EXPECT rather than ASSERT because a helper that returns a value cannot use ASSERT; the path
    // is returned even if mkfifo failed.
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  }

  TempDir dir_;
  LogCapture log_;
};

TEST_F(TalkDspSourceTest, MissingDeviceLogsItsErrnoAndFails) {
  TLXDspWavSource source;
  uint8_t* const* buffer = nullptr;
  const int* length = nullptr;
  const std::string path = dir_.file("no-such-device");
  EXPECT_EQ(source.open(path.c_str(), kReserve, &buffer, &length), TLXFileSourceIf::kFailed);
  // errno 2 is ENOENT, the path was never created; two log lines are expected, the first at INFO
  // level with the errno.
  EXPECT_TRUE(log_.waitForLine({"[INFO]", "open [" + path + "] failed. errno [2]\n"}));
  EXPECT_TRUE(log_.waitForLine({"open [" + path + "] failed.\n"}));
}

TEST_F(TalkDspSourceTest, OnlyWholeBlocksAreCoded) {
  const std::string path = fifo();
  TLXDspWavSource source;
  uint8_t* const* buffer = nullptr;
  const int* length = nullptr;
  ASSERT_EQ(source.open(path.c_str(), kReserve, &buffer, &length), TLXFileSourceIf::kOK);
  EXPECT_FALSE(source.isStereo());
  EXPECT_EQ(source.getSampleRate(), int(kRate));
  // The source is opened before any writer exists, so the read cannot block on open; 1 is what
  // read returns when no whole block is available.
  EXPECT_EQ(source.read(), 1);  // nothing written yet
  FifoWriter writer(path);
  ASSERT_TRUE(writer.ok());
  // 2 * 505 mono 16-bit samples is 2020 bytes, exactly two blocks of kBlockPcm.
  const std::string pcm = af::pcmBytes(af::tone(kRate, 2 * 505, 440, 0.5));
  // 1009 bytes, one short of a block: read still returns 1 and the coded length stays 0.
  ASSERT_TRUE(writer.write(pcm.substr(0, kBlockPcm - 1)));
  EXPECT_EQ(source.read(), 1);
  EXPECT_EQ(*length, 0);
  // The remaining 1011 bytes complete the first block and supply the whole second one.
  ASSERT_TRUE(writer.write(pcm.substr(kBlockPcm - 1)));
  // Each read that codes a whole block returns the same value, and the coded packet is kPacket
  // (268) bytes.
  EXPECT_EQ(source.read(), int(kBlockPcm) * 62);
  EXPECT_EQ(*length, int(kPacket));
  EXPECT_EQ(source.read(), int(kBlockPcm) * 62);
  // Both blocks are now used up, so read is back to 1; seek fails on a FIFO.
  EXPECT_EQ(source.read(), 1);
  EXPECT_FALSE(source.seek(0));
}

TEST_F(TalkDspSourceTest, FifoFedSessionStreamsTheSweepThatSoxDecodes) {
  if (af::soxPath().empty()) FAIL() << af::kNoSox;
  const std::string raw = dir_.file("sweep.raw");
  ASSERT_TRUE(af::runSox({"-n", "-r", "8000", "-b", "16", "-c", "1", "-e", "signed", "-t", "raw",
                          raw, "synth", "3", "sine", "300-1200", "vol", "0.5"}));
  const std::string pcm = af::readFile(raw);
  // 3 s at 8000 Hz, 2 bytes per sample: 3 * 8000 * 2 = 48000 bytes.
  ASSERT_EQ(pcm.size(), 48000u);
  // 48000 / 1010 = 47 whole blocks, with 530 bytes remaining.
  const size_t blocks = pcm.size() / kBlockPcm;  // 47; the rest never makes a block

  const std::string path = fifo();
  const auto list = Playlist({path});
  int context = 0;
  Running<TLXFileSession> session(TLXFileSession::create(list.data(), 1, 0, true, &context, 0,
                                                         TLXFileSession::kDspSource, 0, false,
                                                         TestSettings()));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->getFormat(), 2);
  SimMediaTerminal terminal(LoopbackHost(2));
  ASSERT_TRUE(terminal.sendJoin(80, kLoopbackHost, session.port()));

  // 16 ms of sound every 16 ms, as a recorder writes it.
  std::thread recorder([&] {
    FifoWriter writer(path);
    // Sleeping until an accumulating deadline keeps the pace at 16 ms per chunk without drift from
    // write time.
    auto due = std::chrono::steady_clock::now();
    // 256 bytes are 128 samples, 16 ms at 8000 Hz; 48000 / 256 is 187.5, so the last substr is
    // clamped to 128 bytes.
    for (size_t at = 0; at < pcm.size(); at += 256) {
      writer.write(pcm.substr(at, 256));
      due += 16ms;
      std::this_thread::sleep_until(due);
    }
  });
  recorder.join();
  // One datagram per whole block, so 47 are expected.
  ASSERT_TRUE(terminal.waitForCount(blocks));
  // The case itself, an absence: the 530 bytes left over must never become a block.
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(terminal.count(), blocks);
  EXPECT_EQ(terminal.fecFault(), "");

  std::string ima;
  for (const SimMediaDatagram& d : terminal.datagrams()) {
    ASSERT_EQ(d.bytes.size(), kPacket);
    // Drop the 12-byte header, leaving the 256-byte coded block of each packet in order.
    ima.append(d.bytes.begin() + 12, d.bytes.end());
  }
  // The WAV header declares 47 * 505 = 23735 samples, one block of 505 per packet.
  const std::string wav = dir_.write("got.wav", af::imaWav(ima, kRate, uint32_t(blocks * 505)));
  const auto decoded = af::soxDecode(wav, dir_.file("got.raw"));
  ASSERT_TRUE(decoded.has_value());
  const std::vector<int16_t> input = af::samplesOf(pcm);
  double best = -1e9;
  // Lags 0 to 8 let the decoded stream start a few samples late; only the best alignment has to
  // reach 25 dB SNR against the sox input.
  for (int lag = 0; lag <= 8; lag++) {
    std::vector<int16_t> shifted(decoded->begin() + lag, decoded->end());
    best = std::max(best, af::snrDb(input, shifted));
  }
  EXPECT_GE(best, 25.0);
}

}  // namespace
