/*
 * start stores the sink and sets running_ under mutex_; in paced mode it also opens the file and
 * starts pace. pump and pace call the sink only while holding mutex_. stop clears running_ and
 * then the sink under that same mutex, so it cannot return while a sink call is in progress.
 */
#include "Mervane/Core/Capture/FileCaptureBackend.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

FileCaptureBackend::FileCaptureBackend(std::string path) : path_(std::move(path)) {}

FileCaptureBackend::~FileCaptureBackend() { stop(); }

int FileCaptureBackend::start(const CaptureFormat& format, Sink sink, std::string* why) {
  stop();
  setEnded(false);
  int fd = -1;
  if (!path_.empty()) {
    fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (why != nullptr) *why = "capture file '" + path_ + "': " + std::strerror(errno);
      return kFailed;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
    running_ = true;
  }
  if (fd >= 0) {
    const size_t periodBytes =
        size_t(format.sampleRate) * format.channels * (format.bitsPerSample / 8) *
        kPeriodMilliseconds / 1000;
    thread_ = std::thread(&FileCaptureBackend::pace, this, fd, periodBytes);
  }
  return kOK;
}

void FileCaptureBackend::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = nullptr;
}

void FileCaptureBackend::pump(const uint8_t* bytes, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_ && sink_) sink_(bytes, count);
}

void FileCaptureBackend::pace(int fd, size_t periodBytes) {
  // A period too small to hold one byte still reads a single byte at a time.
  std::vector<uint8_t> period(periodBytes == 0 ? 1 : periodBytes);
  auto due = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (running_) {
    const ssize_t got = ::read(fd, period.data(), period.size());
    if (got <= 0) {
      setEnded(true);  // end of the file, or it cannot be read
      break;
    }
    sink_(period.data(), size_t(got));
    due += std::chrono::milliseconds(kPeriodMilliseconds);
    // Deadlines step on from the first read, so lateness does not accumulate. The wait releases
    // mutex_ and returns early when stop clears running_.
    wake_.wait_until(lock, due, [this] { return !running_; });
  }
  ::close(fd);
}
