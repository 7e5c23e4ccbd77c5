// Where captured sound comes from: a sound device or, for tests and machines without
// sound, a file. A backend delivers raw little-endian PCM to one sink on a thread of its
// own (or, for a pumped file backend, on the pumping thread) between start and stop.
#ifndef MERVANE_CORE_CAPTURE_CAPTUREBACKEND_H_
#define MERVANE_CORE_CAPTURE_CAPTUREBACKEND_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct CaptureFormat {
  uint32_t sampleRate = 16000;
  uint16_t channels = 1;
  uint16_t bitsPerSample = 16;
};

class CaptureBackend {
 public:
  static constexpr int kOK = 0;
  static constexpr int kFailed = -1;
  static constexpr int kTimedOut = -2;

  // Receives captured bytes; called on the backend's thread, never after stop returns.
  using Sink = std::function<void(const uint8_t* bytes, size_t count)>;

  CaptureBackend() = default;
  virtual ~CaptureBackend() = default;
  CaptureBackend(const CaptureBackend&) = delete;
  CaptureBackend& operator=(const CaptureBackend&) = delete;

  // Starts capture in `format` into `sink`. kOK, or kFailed / kTimedOut with *why saying
  // what failed (device and reason).
  virtual int start(const CaptureFormat& format, Sink sink, std::string* why) = 0;
  // Stops capture and waits until the sink is no longer called. Safe to call twice.
  virtual void stop() = 0;

  // True once a started capture has ended by itself: a device error or the end of input.
  bool ended() const { return ended_.load(std::memory_order_acquire); }

 protected:
  void setEnded(bool ended) { ended_.store(ended, std::memory_order_release); }

 private:
  std::atomic<bool> ended_{false};
};

#endif  // MERVANE_CORE_CAPTURE_CAPTUREBACKEND_H_
