/*
 * Implements the microphone source for both builds. Outside the talk build, a capture backend's
 * thread pushes PCM into a ring through captured(). Each Run pulls whole blocks with takeBlock,
 * codes each one into ADPCM behind the header reserve and hands the packet to the sink. Run sends
 * nothing until open has succeeded, because the packet buffer stays empty until then. In the talk
 * build, each read drains a non-blocking device into the ring, codes one block into the base
 * class's packet and returns the block's duration.
 */
#include "Mervane/Core/TLXDspWavSource.h"

#if !MERVANE_TALK_BUILD

#include <string>
#include <utility>

#include "Mervane/Core/Capture/AlsaCaptureBackend.h"
#include "Mervane/Core/TLXLogger.h"

TLXDspWavSource::TLXDspWavSource(std::unique_ptr<CaptureBackend> backend)
    : fBackend(backend ? std::move(backend) : std::make_unique<AlsaCaptureBackend>()) {
  SetName("TLXDspWavSource");
}

TLXDspWavSource::~TLXDspWavSource() {
  fBackend->stop();
  // Last touch of the sink: the session may be deleted as soon as it has heard this.
  if (fSink != nullptr) fSink->captureGone();
}

int TLXDspWavSource::open(int reserve) {
  // A negative reserve is refused before anything else, so a capture that is already running keeps
  // going.
  if (reserve < 0) return kFailed;
  // The earlier capture is stopped and the ring emptied under its mutex before the restart, so no
  // PCM from a previous open is coded into the new stream.
  fBackend->stop();
  {
    std::lock_guard<std::mutex> lock(fRingMutex);
    fRing.reset();
  }
  CaptureFormat format;
  format.sampleRate = kSampleRate;
  std::string why;
  const int rc = fBackend->start(
      format, [this](const uint8_t* bytes, size_t count) { captured(bytes, count); }, &why);
  if (rc != CaptureBackend::kOK) {
    TLX_LOG(TLXLogger::kWarn, "TLXDspWavSource::open", "microphone capture does not start: %s\n",
            why.c_str());
    return kFailed;
  }
  // Set only after the backend has started, so a failed open leaves fPacket as it was. Example: a
  // reserve of 12 gives a packet of 12 + kImaBlockBytes bytes.
  fReserve = reserve;
  fPacket.assign(static_cast<size_t>(reserve) + kImaBlockBytes, 0);
  // The encoder restarts from its default state, so the first block does not continue from the
  // previous stream's state.
  fEncoder = AdpcmState();
  TLX_LOG(TLXLogger::kDebug, "TLXDspWavSource::open", "new source OK\n");
  return kOK;
}

void TLXDspWavSource::captured(const uint8_t* bytes, size_t count) {
  std::lock_guard<std::mutex> lock(fRingMutex);
  fRing.write(bytes, static_cast<uint32_t>(count));
}

bool TLXDspWavSource::takeBlock() {
  std::lock_guard<std::mutex> lock(fRingMutex);
  // Only a whole block is taken; a partial one stays in the ring for a later run.
  if (fRing.dataSize() < static_cast<uint32_t>(kImaBlockPcmBytes)) return false;
  fRing.read(fPcm, kImaBlockPcmBytes);
  return true;
}

int64_t TLXDspWavSource::Run() {
  const uint32_t events = TakeEvents();
  if ((events & TaskEvent::Kill) != 0) {
    // The capture is stopped before -1 is returned, whether or not a sink was ever set.
    fBackend->stop();
    return -1;
  }
  if (fSink == nullptr || fPacket.empty()) return 0;
  while (takeBlock()) {
    int16_t samples[kImaBlockSamples];
    for (int i = 0; i < kImaBlockSamples; ++i) {
      // Joins two little-endian bytes into one sample; going through uint16_t keeps the sign only
      // in bit 15. Example: bytes 0x34 and 0xFF give 0xFF34, which is -204.
      samples[i] = static_cast<int16_t>(static_cast<uint16_t>(fPcm[2 * i] | (fPcm[2 * i + 1] << 8)));
    }
    // The block is coded after the first fReserve bytes, so the header room at the packet's start
    // is left untouched.
    adpcmEncodeBlock(samples, reinterpret_cast<uint8_t*>(fPacket.data()) + fReserve, &fEncoder);
    // The whole packet, reserve included, goes out once for each block, so a run that finds three
    // blocks sends three packets.
    fSink->sendCapturedPacket(fPacket.data(), static_cast<uint32_t>(fPacket.size()));
  }
  return kRunPeriodMs;
}
#endif  // !MERVANE_TALK_BUILD

#if MERVANE_TALK_BUILD
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Mervane/Core/TLXLogger.h"
#include "runtime/OSAssert.h"

namespace {

// The device controls of this build do nothing: rate, size and channels report success and
// the mixer reports failure, which is ignored.
constexpr int kControlDone = 0;
constexpr int kControlFailed = -1;
int SetRate(int /*fd*/, int /*hz*/) { return kControlDone; }
int SetSampleBits(int /*fd*/, int /*bits*/) { return kControlDone; }
int SetChannels(int /*fd*/, int /*channels*/) { return kControlDone; }
int SetMixerInput(int /*fd*/, const char* /*input*/, int /*level*/) { return kControlFailed; }

constexpr int kRate = 8000;
constexpr int kBits = 16;

}  // namespace

TLXDspWavSource::~TLXDspWavSource() { closeDevice(); }

void TLXDspWavSource::closeDevice() {
  if (fDevice >= 0) ::close(fDevice);
  fDevice = -1;
}

int TLXDspWavSource::open(const char* path, int reserve, uint8_t* const** buffer,
                          const int** length) {
  if (path == nullptr || reserve < 0 || buffer == nullptr || length == nullptr) return kFailed;
  // A session opens its entry again at every wrap of its playlist.
  closeDevice();
  // Drops any bytes left from the previous device, so the reopened stream starts with an empty
  // ring.
  fRing.reset();
  if (open_dsp(path) != 0) {
    TLX_LOG(TLXLogger::kInfo, "TLXDspWavSource::open", "open [%s] failed.\n", path);
    return kFailed;
  }
  // The packet is prepared only after a successful open of the device.
  preparePacket(reserve, buffer, length);
  sampleRate_ = kRate;
  TLX_LOG(TLXLogger::kInfo, "TLXDspWavSource::open", "new source OK\n");
  return kOK;
}

int TLXDspWavSource::open_dsp(const char* path) {
  // Holds because open() has already closed any device.
  OS_ASSERT(fDevice < 0);
  // Non-blocking, so a read with nothing waiting returns at once instead of stalling the session
  // task.
  fDevice = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fDevice < 0) {
    TLX_LOG(TLXLogger::kInfo, "TLXDspWavSource::open_dsp", "open [%s] failed. errno [%d]\n",
            path, errno);
    return -1;
  }
  if (SetRate(fDevice, kRate) != kControlDone || SetSampleBits(fDevice, kBits) != kControlDone) {
    // Closing leaves fDevice at -1, so a later read() returns kEnd.
    closeDevice();
    return -1;
  }
  // SetChannels always reports success here, so fStereo is false after every successful open, and
  // read() never takes the left-channel pass.
  if (SetChannels(fDevice, 1) == kControlDone) fStereo = false;
  SetMixerInput(fDevice, "mic", 100);
  fBlockReadSize = kMonoBlockBytes;
  return 0;
}

void TLXDspWavSource::drainDevice() {
  uint8_t chunk[4096];
  while (fDevice >= 0 && fRing.freeSpace() > 0) {
    // Reads at most the ring's free space, so nothing read from the device is dropped; anything
    // more stays in the device for the next drain.
    const size_t want = std::min<size_t>(sizeof chunk, fRing.freeSpace());
    const ssize_t got = ::read(fDevice, chunk, want);
    // An interrupted read is retried at once; EAGAIN from the non-blocking descriptor goes to the
    // next line and ends the drain.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // nothing waiting, no writer, or an error: try at the next read
    fRing.write(chunk, static_cast<uint32_t>(got));
  }
}

int TLXDspWavSource::read() {
  if (fDevice < 0) return kEnd;
  drainDevice();
  // A stereo device delivers twice the bytes for the same samples, so twice the mono block is
  // taken from the ring.
  const uint32_t n = fStereo ? 2 * fBlockReadSize : fBlockReadSize;
  if (fRing.dataSize() < n) {
    packetLength_ = 0;
    return kNothingYet;
  }
  fRing.read(fWork, n);
  if (fStereo) {
    // Only the left channel: the first 2 bytes of every 4-byte stereo frame.
    for (uint32_t i = 0; i < n / 4; i++) {
      // Moves frame i's first two bytes to positions 2i and 2i+1. Example: frame 1 moves bytes 4
      // and 5 to 2 and 3. For i ≥ 1 the write lands below 4i, on frames already read, so working
      // forward never overwrites unread data.
      fWork[2 * i] = fWork[4 * i];
      fWork[2 * i + 1] = fWork[4 * i + 1];
    }
  }
  encodeBlock(fWork, static_cast<int>(kMonoBlockBytes), packet_ + reserve_, kImaBlockBytes);
  // The packet length counts the reserve and the coded block together.
  packetLength_ = reserve_ + kImaBlockBytes;
  const int duration = static_cast<int>(n) * kMicrosPerByte;
  // Example: a mono block of 1010 bytes times 62 gives 62620 µs. While more than 16384 bytes are
  // still waiting, 62620 - 31310 = 31310 µs is returned instead.
  return fRing.dataSize() > kRingBytes / 2 ? duration - duration / 2 : duration;
}
#endif  // MERVANE_TALK_BUILD
