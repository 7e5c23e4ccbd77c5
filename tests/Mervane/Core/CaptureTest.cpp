// Capture: the ALSA backend on alsa-lib's hardware-free "null" device and on a card that
// does not exist, an optional real device, the file-fed backend, and the wave-in source on
// top of it.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Mervane/Core/Capture/AlsaCaptureBackend.h"
#include "Mervane/Core/Capture/FileCaptureBackend.h"
#include "Mervane/Core/ImaAdpcm.h"
#include "Mervane/Core/ImaBlocks.h"
#include "Mervane/Core/QXWaveInSource.h"
#include "Mervane/Core/TLXLogger.h"
#include "support/AudioFixture.h"
#include "support/TempDir.h"

namespace af = audiofixture;
using Clock = std::chrono::steady_clock;

namespace {

// Bytes the wave-in source keeps free at the front of its buffer; each coded block starts this far
// in, so one block leaves the length at kReserve plus kImaBlockBytes.
constexpr int kReserve = 12;
// Upper bound on every wait here, so a backend that delivers nothing fails the test instead of
// hanging it.
constexpr auto kDeadline = std::chrono::seconds(10);

// Collects what a backend delivers and lets a test wait for an amount.
class Collector {
 public:
  // The sink runs on the backend's delivery thread, so each append happens under the mutex and
  // wakes any waitFor.
  CaptureBackend::Sink sink() {
    return [this](const uint8_t* bytes, size_t count) {
      std::lock_guard<std::mutex> lock(mutex_);
      bytes_.insert(bytes_.end(), bytes, bytes + count);
      ++calls_;
      arrived_.notify_all();
    };
  }
  // True once at least `count` bytes have arrived.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns false if the deadline passes first; the predicate also covers data that arrived
    // before the wait began.
    return arrived_.wait_for(lock, kDeadline, [&] { return bytes_.size() >= count; });
  }
  std::vector<uint8_t> bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<uint8_t> bytes_;
  size_t calls_ = 0;
};

// Captures on `device` until 4 periods arrive; returns them and how long stop took.
void captureFourPeriods(const std::string& device, std::vector<uint8_t>* bytes,
                        Clock::duration* stopTime) {
  AlsaCaptureBackend backend(device);
  Collector collector;
  std::string why;
  ASSERT_EQ(backend.start(CaptureFormat(), collector.sink(), &why), CaptureBackend::kOK) << why;
  // Four periods in bytes: kPeriodFrames frames each, two bytes per frame. An ASSERT failure here
  // returns only from this helper, and the calling test then checks an empty result.
  ASSERT_TRUE(collector.waitFor(4 * AlsaCaptureBackend::kPeriodFrames * 2));
  const Clock::time_point before = Clock::now();
  backend.stop();
  *stopTime = Clock::now() - before;
  *bytes = collector.bytes();
  // Stopping on request does not count as the capture having ended; the file backend, by contrast,
  // reports ended() once its input runs out.
  EXPECT_FALSE(backend.ended());
}

}  // namespace

TEST(AlsaCapture, NullDeviceDeliversSilenceAndStopsPromptly) {
  // "null" gives silence at once, unpaced: this proves the code path, not the timing.
  std::vector<uint8_t> bytes;
  Clock::duration stopTime{};
  captureFourPeriods("null", &bytes, &stopTime);
  // With the null device every byte must be zero, and at least four periods' worth must have come
  // through.
  EXPECT_GE(bytes.size(), 4u * 512);
  EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0));
  EXPECT_LT(stopTime, std::chrono::seconds(1));
}

TEST(AlsaCapture, MissingCardFailsInTimeAndNamesTheDevice) {
  // alsa-lib's own lines about the missing card must not reach stderr.
  TempDir dir;
  const std::string errPath = dir.file("stderr");
  // Standard error is pointed at a file for the length of start(), so anything written to
  // descriptor 2 lands there and can be checked.
  const int errFile = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(errFile, 0);
  // Flushing before each swap keeps output buffered for one target from landing in the other.
  std::fflush(stderr);
  const int savedErr = ::dup(2);
  ::dup2(errFile, 2);

  AlsaCaptureBackend backend("hw:99");
  std::string why;
  const Clock::time_point before = Clock::now();
  const int rc = backend.start(CaptureFormat(), [](const uint8_t*, size_t) {}, &why);
  const Clock::duration took = Clock::now() - before;

  std::fflush(stderr);
  ::dup2(savedErr, 2);
  ::close(savedErr);
  ::close(errFile);
  EXPECT_NE(rc, CaptureBackend::kOK);
  // A missing card has to fail quickly, with a reason that names the device.
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_NE(why.find("hw:99"), std::string::npos) << why;
  // The file must be empty: nothing at all reached descriptor 2 during start.
  EXPECT_EQ(af::readFile(errPath), "");
}

TEST(AlsaCapture, DeviceComesFromTheEnvironment) {
  ::unsetenv(AlsaCaptureBackend::kDeviceVariable);
  EXPECT_EQ(AlsaCaptureBackend::configuredDevice(), "default");
  ::setenv(AlsaCaptureBackend::kDeviceVariable, "hw:3,0", 1);
  // The variable is read when the backend is built; it is unset again afterwards so later default
  // backends do not pick it up.
  EXPECT_EQ(AlsaCaptureBackend().device(), "hw:3,0");
  ::unsetenv(AlsaCaptureBackend::kDeviceVariable);
}

TEST(AlsaCapture, RealDeviceWhenOneIsNamed) {
  const char* device = std::getenv("MERVANE_TEST_CAPTURE_DEVICE");
  // Runs only when a device is named, since its data and timing depend on the machine; only the
  // stop time is checked, as real samples need not be silence.
  if (device == nullptr || *device == '\0') {
    GTEST_SKIP() << "set MERVANE_TEST_CAPTURE_DEVICE to an ALSA capture device to run this";
  }
  std::vector<uint8_t> bytes;
  Clock::duration stopTime{};
  captureFourPeriods(device, &bytes, &stopTime);
  EXPECT_LT(stopTime, std::chrono::seconds(1));
}

TEST(FileCapture, PacedModeDeliversTheFileThenEnds) {
  TempDir dir;
  // 1600 samples of 16-bit audio, so 3200 bytes must arrive in file order.
  const std::vector<int16_t> samples = af::tone(16000, 16000 / 10, 440, 0.5);  // 100 ms
  const std::string pcm = af::pcmBytes(samples);
  FileCaptureBackend backend(dir.write("in.raw", pcm));
  Collector collector;
  std::string why;
  ASSERT_EQ(backend.start(CaptureFormat(), collector.sink(), &why), CaptureBackend::kOK);
  ASSERT_TRUE(collector.waitFor(pcm.size()));
  const std::vector<uint8_t> got = collector.bytes();
  EXPECT_EQ(std::string(got.begin(), got.end()), pcm);
  // The backend flags its end on its own thread after the last byte; poll until then, bounded by
  // the deadline.
  const Clock::time_point deadline = Clock::now() + kDeadline;
  while (!backend.ended() && Clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(backend.ended());
  backend.stop();

  FileCaptureBackend missing(dir.file("missing.raw"));
  EXPECT_EQ(missing.start(CaptureFormat(), collector.sink(), &why), CaptureBackend::kFailed);
  EXPECT_NE(why.find("missing.raw"), std::string::npos) << why;
}

class WaveIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // A file backend without a path is fed through pump(); a raw pointer is kept because ownership
    // moves into the source.
    auto backend = std::make_unique<FileCaptureBackend>();
    backend_ = backend.get();
    source_ = std::make_unique<QXWaveInSource>(std::move(backend));
    // open hands back pointers through which the source publishes its buffer and the length of its
    // latest output.
    ASSERT_EQ(source_->open("unused", kReserve, &buffer_, &length_), TLXFileSourceIf::kOK);
  }
  void pump(const std::string& bytes) {
    backend_->pump(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::string block() const {
    return std::string(reinterpret_cast<char*>(*buffer_) + kReserve, kImaBlockBytes);
  }

  FileCaptureBackend* backend_ = nullptr;
  std::unique_ptr<QXWaveInSource> source_;
  uint8_t* const* buffer_ = nullptr;
  const int* length_ = nullptr;
};

TEST_F(WaveIn, CodesABlockOnceAWholeOneIsCaptured) {
  EXPECT_EQ(source_->getSampleRate(), 16000);
  const std::vector<int16_t> samples = af::tone(16000, kImaBlockSamples, 1000, 0.6);
  const std::string pcm = af::pcmBytes(samples);
  // 1009 bytes is less than one block's PCM and odd, so the split falls inside a sample; the
  // source must wait, then join the halves.
  pump(pcm.substr(0, 1009));
  EXPECT_EQ(source_->read(), QXWaveInSource::kWaiting);
  EXPECT_EQ(*length_, 0);
  pump(pcm.substr(1009));
  EXPECT_EQ(source_->read(), QXWaveInSource::kBlockPause);
  EXPECT_EQ(*length_, kReserve + kImaBlockBytes);
  AdpcmState state;
  uint8_t expected[kImaBlockBytes];
  // The expected block is the reference encoder's output for the same samples from a fresh
  // AdpcmState, matched byte for byte.
  adpcmEncodeBlock(samples.data(), expected, &state);
  EXPECT_EQ(block(), std::string(reinterpret_cast<char*>(expected), kImaBlockBytes));
  EXPECT_EQ(source_->read(), QXWaveInSource::kWaiting);
}

TEST_F(WaveIn, PumpedSoxToneDecodesInSoxAsInOurDecoder) {
  // Without sox the test fails rather than skips, so the comparison is never silently lost.
  if (af::soxPath().empty()) {
    FAIL() << af::kNoSox;
  }
  TempDir dir;
  const std::string raw = dir.file("tone.raw");
  ASSERT_TRUE(af::runSox({"-n", "-r", "16000", "-b", "16", "-c", "1", "-e", "signed", "-t", "raw",
                          raw, "synth", "0.2", "sine", "700", "vol", "0.5"}));
  const std::string pcm = af::readFile(raw);
  std::string blocks;
  // Capture arrives in 512-byte periods; the ring holds 4096 bytes, so read as it fills.
  for (size_t at = 0; at < pcm.size(); at += 512) {
    pump(pcm.substr(at, 512));
    while (source_->read() == QXWaveInSource::kBlockPause) blocks += block();
  }
  // Only whole blocks are coded, so a partial tail is left out and the count is the PCM length
  // divided by one block's PCM bytes.
  ASSERT_EQ(blocks.size() / kImaBlockBytes, pcm.size() / kImaBlockPcmBytes);

  const uint32_t count = uint32_t(blocks.size() / kImaBlockBytes * kImaBlockSamples);
  const auto sox = af::soxDecode(dir.write("in.wav", af::imaWav(blocks, 16000, count)),
                                 dir.file("out.raw"));
  ASSERT_TRUE(sox.has_value());
  const std::vector<int16_t> ours = imaDecodeBlocks(blocks);
  EXPECT_EQ(*sox, ours);
  // Both decoders must agree exactly, and the coded audio must stay above 20 dB SNR against the
  // input.
  EXPECT_GT(af::snrDb(af::samplesOf(pcm), ours), 20.0);
}

TEST(WaveInFailure, CaptureThatNeverStartedOrEndedEndsTheSource) {
  uint8_t* const* buffer = nullptr;
  const int* length = nullptr;
  std::string logged;
  // The sink is cleared right after the open so later logging does not write into this test's
  // local string.
  TLXLogger::instance()->setConsoleSink([&](std::string_view text) { logged += text; });
  QXWaveInSource missing(std::make_unique<AlsaCaptureBackend>("hw:99"));
  EXPECT_EQ(missing.open("", kReserve, &buffer, &length), TLXFileSourceIf::kFailed);
  TLXLogger::instance()->setConsoleSink(nullptr);
  // A source whose capture never started reports the end on its next read.
  EXPECT_EQ(missing.read(), TLXFileSourceIf::kEnd);
  // One WARN line that names the device and the reason.
  const size_t warn = logged.find("[WARN]");
  ASSERT_NE(warn, std::string::npos) << logged;
  EXPECT_EQ(logged.find("[WARN]", warn + 1), std::string::npos) << logged;
  EXPECT_NE(logged.find("'hw:99': open: "), std::string::npos) << logged;

  // A capture that ends hands over what it captured, then the source ends.
  TempDir dir;
  // Two whole blocks plus 100 samples: the source must hand over both blocks, drop the short tail,
  // then end.
  const std::string pcm = af::pcmBytes(af::tone(16000, kImaBlockSamples * 2 + 100, 440, 0.5));
  QXWaveInSource source(std::make_unique<FileCaptureBackend>(dir.write("short.raw", pcm)));
  ASSERT_EQ(source.open("", kReserve, &buffer, &length), TLXFileSourceIf::kOK);
  int blocks = 0;
  int rc;
  const Clock::time_point deadline = Clock::now() + kDeadline;
  while ((rc = source.read()) != TLXFileSourceIf::kEnd && Clock::now() < deadline) {
    if (rc == QXWaveInSource::kBlockPause) ++blocks;
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(rc, TLXFileSourceIf::kEnd);
  EXPECT_EQ(blocks, 2);
}
