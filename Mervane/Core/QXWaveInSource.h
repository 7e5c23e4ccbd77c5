// A wave source whose samples come from sound capture (16000 Hz, mono, 16 bits) instead of
// a file. The capture backend's thread writes into a 4096-byte ring under the source's
// mutex; the session task's read takes 1010 bytes at a time under the same mutex and codes
// them into one IMA ADPCM block. Owns the backend and the ring.
#ifndef MERVANE_CORE_QXWAVEINSOURCE_H_
#define MERVANE_CORE_QXWAVEINSOURCE_H_

#include <cstdint>
#include <memory>

#include "Mervane/Core/Capture/CaptureBackend.h"
#include "Mervane/Core/QXRingBuffer.h"
#include "Mervane/Core/TLXWavSource.h"
#include "runtime/OSMutex.h"

class QXWaveInSource : public TLXWavSource {
 public:
  static constexpr uint32_t kRingBytes = 4096;
  static constexpr int kSampleRate = 16000;
  // The pause before the next read after a block: half of the 31562 us a block lasts.
  static constexpr int kBlockPause = 15781;
  // read's result when fewer than 1010 bytes are captured yet: look again in 1 us.
  static constexpr int kWaiting = 1;

  // Captures through `backend`; null selects ALSA on the configured device.
  explicit QXWaveInSource(std::unique_ptr<CaptureBackend> backend = nullptr);
  ~QXWaveInSource() override;

  // Starts capture; `path` is not used. kFailed, with a WARN line, when capture cannot start.
  int open(const char* path, int reserve, uint8_t* const** buffer, const int** length) override;
  // One block when 1010 bytes are captured (kBlockPause); else packet size 0 and kWaiting,
  // or kEnd once capture never started or has ended and the ring is drained.
  int read() override;
  bool seek(int seconds) override { return false; }

 private:
  // Called on the backend's thread.
  void captured(const uint8_t* bytes, size_t count);

  OSMutex mutex_;  // guards ring_
  QXRingBuffer ring_{kRingBytes};
  std::unique_ptr<CaptureBackend> backend_;
  bool capturing_ = false;
  uint8_t pcm_[kImaBlockPcmBytes] = {};
};

#endif  // MERVANE_CORE_QXWAVEINSOURCE_H_
