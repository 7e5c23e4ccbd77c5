// The local microphone's capture task: a capture backend's thread writes 16000 Hz mono 16-bit
// PCM into an 8192-byte ring under the task's mutex, and the task's runs take 1010 bytes at a
// time, code them into one IMA ADPCM block behind the header reserve and hand the packet to
// the sink. Owns the backend, the ring and the packet buffer. Runs on a task thread; the
// backend's thread only writes the ring.
#ifndef MERVANE_CORE_TLXDSPWAVSOURCE_H_
#define MERVANE_CORE_TLXDSPWAVSOURCE_H_

#if MERVANE_TALK_BUILD
// The talk build's class of this name is a wave source over a sound device opened by path;
// see the second half of this file.
#else

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Mervane/Core/Capture/CaptureBackend.h"
#include "Mervane/Core/ImaAdpcm.h"
#include "Mervane/Core/QXRingBuffer.h"
#include "Mervane/Core/TLXCaptureTask.h"
#include "runtime/Task.h"

class TLXDspWavSource : public Task, public TLXCaptureTask {
 public:
  static constexpr uint32_t kRingBytes = 8192;
  static constexpr uint32_t kSampleRate = 16000;
  static constexpr int64_t kRunPeriodMs = 10;  // between two looks at the ring

  // Captures through `backend`; null: ALSA on the configured device.
  explicit TLXDspWavSource(std::unique_ptr<CaptureBackend> backend = nullptr);
  // Stops the capture, then tells the sink that the task has gone.
  ~TLXDspWavSource() override;

  // Starts the capture and sizes the packet for `reserve` header bytes. kFailed, with one
  // WARN line naming the device and the reason, when the capture does not start.
  int open(int reserve) override;
  void setSink(TLXCaptureSink* sink) override { fSink = sink; }
  void start() override { Signal(TaskEvent::Idle); }
  void kill() override { Signal(TaskEvent::Kill); }

  // Kill: -1. Without a sink: 0 (wait). Else sends every whole block in the ring and asks to
  // run again after kRunPeriodMs.
  int64_t Run() override;

 private:
  // Called on the backend's thread.
  void captured(const uint8_t* bytes, size_t count);
  // Takes one block's PCM from the ring into fPcm; false when less than a block is there.
  bool takeBlock();

  std::unique_ptr<CaptureBackend> fBackend;
  std::mutex fRingMutex;  // guards fRing
  QXRingBuffer fRing{kRingBytes};
  TLXCaptureSink* fSink = nullptr;
  int fReserve = 0;
  std::vector<char> fPacket;
  AdpcmState fEncoder;
  uint8_t fPcm[kImaBlockPcmBytes] = {};
};

#endif  // !MERVANE_TALK_BUILD

#if MERVANE_TALK_BUILD
#include <cstdint>

#include "Mervane/Core/QXRingBuffer.h"
#include "Mervane/Core/TLXWavSource.h"

// A wave source whose 8000 Hz 16-bit PCM comes from a sound device opened by path (a
// character device or a FIFO fed by a recorder) instead of a file. Each read first drains
// the device into a 32768-byte ring, then codes one whole block of 505 samples into an IMA
// ADPCM packet behind the header reserve. Owns the descriptor and the ring. One session
// task uses it.
class TLXDspWavSource : public TLXWavSource {
 public:
  static constexpr uint32_t kRingBytes = 32768;
  static constexpr uint32_t kMonoBlockBytes = kImaBlockPcmBytes;  // 505 mono samples
  static constexpr int kMicrosPerByte = 62;
  static constexpr int kNothingYet = 1;  // a read without a whole block: no packet

  TLXDspWavSource() = default;
  // Closes an open device.
  ~TLXDspWavSource() override;

  // Opens the device at `path` (closing one left open) and sizes the packet for `reserve`
  // header bytes; kFailed, with the lines "open [%s] failed. errno [%d]" and
  // "open [%s] failed.", when the device cannot be opened.
  int open(const char* path, int reserve, uint8_t* const** buffer, const int** length) override;
  // Drains the device into the ring, then codes one whole block: its duration in
  // microseconds (halved while the ring is more than half full), or kNothingYet with a
  // packet length of 0 while less than a block waits.
  int read() override;
  bool seek(int seconds) override { return false; }

  bool isStereo() const { return fStereo; }

 private:
  // Opens the device read-only and non-blocking and applies the device settings; 0 or -1.
  int open_dsp(const char* path);
  // Moves what the device has into the ring, up to the ring's free space.
  void drainDevice();
  void closeDevice();

  int fDevice = -1;
  QXRingBuffer fRing{kRingBytes};
  uint32_t fBlockReadSize = kMonoBlockBytes;
  bool fStereo = true;  // until the device accepts one channel
  uint8_t fWork[2 * kMonoBlockBytes] = {};
};
#endif  // MERVANE_TALK_BUILD

#endif  // MERVANE_CORE_TLXDSPWAVSOURCE_H_
