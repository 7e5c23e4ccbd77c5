#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "UpdateProgressEvent.h"

class TLXMessageCenter;
struct TLXSubscription;

// The throwaway package key pair made for the tests at configure time.
std::span<const uint8_t> testPackagePublicKeyDer();
std::string testPackagePrivateKeyPath();

// Writes an update package of `payload` under `type` and `version` to `path`, sealed with
// the test key's private half. Returns false on any failure.
bool writeTestPackage(const std::string& path, const std::string& type,
                      const std::string& version, const std::vector<uint8_t>& payload);

// Collects the progress records that reach kind 0 of a bus.
class ProgressRecorder {
 public:
  explicit ProgressRecorder(TLXMessageCenter* bus);
  ~ProgressRecorder();
  ProgressRecorder(const ProgressRecorder&) = delete;
  ProgressRecorder& operator=(const ProgressRecorder&) = delete;

  // Waits until at least `count` records have arrived; false after `limit`.
  bool waitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits until a record with `action` and `offset` has arrived; false after `limit`.
  bool waitForRecord(uint16_t action, uint32_t offset,
                     std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits until `done` holds for the records so far; false after `limit`.
  bool waitUntil(const std::function<bool(const std::vector<UpdateProgressEvent>&)>& done,
                 std::chrono::milliseconds limit);
  // Returns a copy of the records so far, oldest first.
  std::vector<UpdateProgressEvent> records();
  size_t count();

 private:
  static void handle(void* context, TLXEventRecord* record);

  TLXMessageCenter* bus_;
  TLXSubscription* subscription_ = nullptr;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<UpdateProgressEvent> records_;
};
