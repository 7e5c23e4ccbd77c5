// Captures from an ALSA PCM device: S16_LE at the requested rate and channels, in periods
// of 256 frames, four periods to the buffer. Opening, set-up and reading run on the
// backend's own reader thread, which waits on the device with a timeout so that stop never
// hangs; start waits a bounded time for the open's result. Owns the thread and the device.
// start and stop are called from one controlling thread.
#ifndef MERVANE_CORE_CAPTURE_ALSACAPTUREBACKEND_H_
#define MERVANE_CORE_CAPTURE_ALSACAPTUREBACKEND_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "Mervane/Core/Capture/CaptureBackend.h"

typedef struct _snd_pcm snd_pcm_t;

class AlsaCaptureBackend : public CaptureBackend {
 public:
  static constexpr unsigned kPeriodFrames = 256;  // 16 ms at 16000 Hz
  static constexpr unsigned kPeriods = 4;
  static constexpr int kWaitMilliseconds = 500;
  static constexpr std::chrono::milliseconds kStartTimeout{2000};
  static constexpr const char* kDeviceVariable = "MERVANE_CAPTURE_DEVICE";
  static constexpr const char* kDefaultDevice = "default";

  // The device named by MERVANE_CAPTURE_DEVICE, else "default".
  static std::string configuredDevice();

  explicit AlsaCaptureBackend(std::string device = configuredDevice());
  ~AlsaCaptureBackend() override;

  int start(const CaptureFormat& format, Sink sink, std::string* why) override;
  void stop() override;

  // Overruns recovered since start.
  uint64_t overruns() const { return overruns_.load(std::memory_order_relaxed); }
  const std::string& device() const { return device_; }

 private:
  // The reader thread: open and set up, report, then read until stopped or failed.
  void run(CaptureFormat format);
  // Opens and configures the device; 0 or a negative ALSA error with *step naming the call.
  int openDevice(const CaptureFormat& format, snd_pcm_t** pcm, const char** step);
  // Reads periods into the sink until stop or an error other than an overrun.
  void readLoop(snd_pcm_t* pcm, const CaptureFormat& format);
  // Hands the open result to start.
  void report(int result, std::string text);
  // The text for `error` of `step`, naming the device.
  std::string describe(const char* step, int error) const;

  const std::string device_;
  Sink sink_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> overruns_{0};

  std::mutex startMutex_;  // guards the three start fields
  std::condition_variable started_;
  bool reported_ = false;
  int startResult_ = kOK;
  std::string startText_;
};

#endif  // MERVANE_CORE_CAPTURE_ALSACAPTUREBACKEND_H_
