#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

// The practical ceiling for the update-data service: a bare UDP responder on its own thread
// on 127.0.0.1 that answers every request with a reply of the asked size in the service's
// format, for a payload of `payloadSize` bytes. No bus, no scrambling, no checks.
class RawUpdateResponder {
 public:
  // The serving thread inherits the creating thread's cores.
  explicit RawUpdateResponder(uint32_t payloadSize);
  ~RawUpdateResponder();
  RawUpdateResponder(const RawUpdateResponder&) = delete;
  RawUpdateResponder& operator=(const RawUpdateResponder&) = delete;

  uint16_t port() const { return port_; }

 private:
  void serve();

  const uint32_t payloadSize_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
