// Test helper: keeps a copy of every bus record of one kind, read by byte offsets so that
// the checks do not lean on the product's record structs.
#ifndef TESTS_MERVANE_CORE_BUSCAPTURE_H_
#define TESTS_MERVANE_CORE_BUSCAPTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Mervane/Core/TLXMessageCenter.h"

// A text that a pointer field of a record leads to.
struct CapturedText {
  bool present = false;   // the pointer was not null
  std::ptrdiff_t offset = 0;  // where it pointed, from the record's first byte
  std::string text;
};

struct CapturedRecord {
  std::vector<uint8_t> bytes;
  std::vector<CapturedText> texts;

  template <class T>
  T at(size_t offset) const {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
  }
  uint16_t u16(size_t offset) const { return at<uint16_t>(offset); }
  uint32_t u32(size_t offset) const { return at<uint32_t>(offset); }
  // The zero-terminated text stored in the record at `offset`.
  std::string text(size_t offset) const {
    return std::string(reinterpret_cast<const char*>(bytes.data() + offset));
  }
};

class BusCapture {
 public:
  // Subscribes to `kind`; keeps the first `size` bytes of each record and the texts that
  // the pointers at `pointerOffsets` lead to. With `ownsTexts` the texts are freed with
  // delete[] after the copy, as their consumer must.
  BusCapture(uint16_t kind, size_t size, std::vector<size_t> pointerOffsets = {},
             bool ownsTexts = false)
      : size_(size), pointerOffsets_(std::move(pointerOffsets)), ownsTexts_(ownsTexts) {
    TLXMessageCenter::create()->subscribe(kind, &BusCapture::handle, this, &subscription_);
  }
  ~BusCapture() { TLXMessageCenter::instance()->unsubscribe(&subscription_); }

  // Returns the next record, waiting up to 10 s; none when nothing came.
  std::optional<CapturedRecord> next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!arrived_.wait_for(lock, limit, [&] { return !records_.empty(); })) return std::nullopt;
    CapturedRecord record = std::move(records_.front());
    records_.pop_front();
    return record;
  }

 private:
  static void handle(void* context, TLXEventRecord* record) {
    auto* self = static_cast<BusCapture*>(context);
    const auto* base = reinterpret_cast<const uint8_t*>(record);
    CapturedRecord copy;
    copy.bytes.assign(base, base + self->size_);
    for (size_t offset : self->pointerOffsets_) {
      char* pointer;
      std::memcpy(&pointer, base + offset, sizeof(pointer));
      CapturedText text;
      if (pointer != nullptr) {
        text.present = true;
        text.offset = reinterpret_cast<const uint8_t*>(pointer) - base;
        text.text = pointer;
        if (self->ownsTexts_) delete[] pointer;
      }
      copy.texts.push_back(text);
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->records_.push_back(std::move(copy));
    self->arrived_.notify_all();
  }

  const size_t size_;
  const std::vector<size_t> pointerOffsets_;
  const bool ownsTexts_;
  TLXSubscription* subscription_ = nullptr;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<CapturedRecord> records_;
};

#endif  // TESTS_MERVANE_CORE_BUSCAPTURE_H_
