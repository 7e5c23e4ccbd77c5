// Capture fed from bytes instead of a device, for tests and machines without sound. Two
// modes: pumped (the caller hands bytes in with pump, delivered on its own thread) and
// paced (a thread reads a raw PCM file in the capture format and delivers one 16 ms period
// at a time in real time, then ends). Owns the pacing thread. start and stop are called
// from one controlling thread; pump from any thread.
#ifndef MERVANE_CORE_CAPTURE_FILECAPTUREBACKEND_H_
#define MERVANE_CORE_CAPTURE_FILECAPTUREBACKEND_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "Mervane/Core/Capture/CaptureBackend.h"

class FileCaptureBackend : public CaptureBackend {
 public:
  static constexpr uint32_t kPeriodMilliseconds = 16;

  // Pumped mode.
  FileCaptureBackend() = default;
  // Paced mode over the raw little-endian PCM file at `path`.
  explicit FileCaptureBackend(std::string path);
  ~FileCaptureBackend() override;

  int start(const CaptureFormat& format, Sink sink, std::string* why) override;
  void stop() override;

  // Pumped mode: hands `count` bytes to the sink now; ignored unless started.
  void pump(const uint8_t* bytes, size_t count);

 private:
  // The pacing thread: one period per kPeriodMilliseconds until the file ends or stop.
  void pace(int fd, size_t periodBytes);

  const std::string path_;  // empty in pumped mode
  std::mutex mutex_;        // guards sink_ and running_
  std::condition_variable wake_;
  Sink sink_;
  bool running_ = false;
  std::thread thread_;
};

#endif  // MERVANE_CORE_CAPTURE_FILECAPTUREBACKEND_H_
