// Keeps the position records (kind 0, event 22) that media sessions post, read by byte
// offsets of the 64-bit three-text record: word at 4, id at 8, low context word at 20, first
// text pointer at 32, whole context at 56. A first text may begin with `leadBytes` bytes
// that can be zero.
#ifndef MERVANE_TESTS_CORE_POSITIONCAPTURE_H_
#define MERVANE_TESTS_CORE_POSITIONCAPTURE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Mervane/Core/TLXMessageCenter.h"

struct CapturedPosition {
  uint16_t kind = 0;
  uint32_t word = 0;
  uint32_t id = 0;
  uint32_t contextLow = 0;
  void* context = nullptr;
  std::string first;  // lead bytes and the text after them
};

class PositionCapture {
 public:
  static constexpr uint16_t kPositionEvent = MERVANE_TALK_BUILD ? 20 : 22;

  explicit PositionCapture(size_t leadBytes = 0) : leadBytes_(leadBytes) {
    TLXMessageCenter::create()->subscribe(0, &PositionCapture::handle, this, &subscription_);
  }
  ~PositionCapture() { TLXMessageCenter::instance()->unsubscribe(&subscription_); }
  PositionCapture(const PositionCapture&) = delete;
  PositionCapture& operator=(const PositionCapture&) = delete;

  bool waitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return records_.size() >= count; });
  }
  std::vector<CapturedPosition> records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
  }

 private:
  static void handle(void* context, TLXEventRecord* record) {
    auto* self = static_cast<PositionCapture*>(context);
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    uint16_t event;
    std::memcpy(&event, bytes + 2, 2);
    if (event != kPositionEvent) return;
    CapturedPosition p;
    std::memcpy(&p.kind, bytes, 2);
    std::memcpy(&p.word, bytes + 4, 4);
    std::memcpy(&p.id, bytes + 8, 4);
    std::memcpy(&p.contextLow, bytes + 20, 4);
    const char* first;
    std::memcpy(&first, bytes + 32, sizeof first);
    std::memcpy(&p.context, bytes + 56, sizeof p.context);
    p.first.assign(first, self->leadBytes_);
    p.first += std::string(first + self->leadBytes_);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->records_.push_back(p);
    self->arrived_.notify_all();
  }

  const size_t leadBytes_;
  TLXSubscription* subscription_ = nullptr;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<CapturedPosition> records_;
};

#endif  // MERVANE_TESTS_CORE_POSITIONCAPTURE_H_
