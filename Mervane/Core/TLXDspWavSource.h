// The local microphone's capture task: a capture backend's thread writes 16000 Hz mono 16-bit
// PCM into an 8192-byte ring under the task's mutex, and the task's runs take 1010 bytes at a
// time, code them into one IMA ADPCM block behind the header reserve and hand the packet to
// the sink. Owns the backend, the ring and the packet buffer. Runs on a task thread; the
// backend's thread only writes the ring.
#ifndef MERVANE_CORE_TLXDSPWAVSOURCE_H_
#define MERVANE_CORE_TLXDSPWAVSOURCE_H_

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

#endif  // MERVANE_CORE_TLXDSPWAVSOURCE_H_
