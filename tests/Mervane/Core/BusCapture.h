// Test helper: keeps a copy of every bus record of one kind, read by byte offsets so that
// the checks do not lean on the product's record structs. Records of event 29 may carry a
// header map (std::map of name to value) at a given offset, which is copied too.
#ifndef TESTS_MERVANE_CORE_BUSCAPTURE_H_
#define TESTS_MERVANE_CORE_BUSCAPTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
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
  std::map<std::string, std::string> headerMap;  // event 29 with a map offset only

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

// How the records of one event are copied.
struct RecordLayout {
  size_t size = 4;                             // leading bytes kept
  std::vector<size_t> pointerOffsets = {};     // texts that the pointers there lead to
  std::optional<size_t> headerMapOffset = {};  // where an event-29 record's map lies
};

class BusCapture {
 public:
  static constexpr uint16_t kHeaderMapEvent = 29;

  // Subscribes to `kind`; keeps the first `size` bytes of each record and the texts that
  // the pointers at `pointerOffsets` lead to. With `ownsTexts` the texts are freed with
  // delete[] after the copy, as their consumer must.
  BusCapture(uint16_t kind, size_t size, std::vector<size_t> pointerOffsets = {},
             bool ownsTexts = false)
      : defaultLayout_(RecordLayout{size, std::move(pointerOffsets), {}}), ownsTexts_(ownsTexts) {
    TLXMessageCenter::create()->subscribe(kind, &BusCapture::handle, this, &subscription_);
  }
  // Subscribes to `kind`, copying each event by its layout; of other events only the
  // 4-byte head is kept.
  BusCapture(uint16_t kind, std::map<uint16_t, RecordLayout> layouts)
      : layouts_(std::move(layouts)), ownsTexts_(false) {
    TLXMessageCenter::create()->subscribe(kind, &BusCapture::handle, this, &subscription_);
  }
  ~BusCapture() { TLXMessageCenter::instance()->unsubscribe(&subscription_); }

  // Waits until `count` records of `event` have arrived in all (taken ones included);
  // false after `limit`.
  bool waitForCount(uint16_t event, size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return counts_[event] >= count; });
  }
  // Returns how many records of `event` have arrived in all.
  size_t count(uint16_t event) {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_[event];
  }
  // Takes every record not yet taken.
  std::vector<CapturedRecord> takeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<CapturedRecord> all(std::make_move_iterator(records_.begin()),
                                    std::make_move_iterator(records_.end()));
    records_.clear();
    return all;
  }

  // Returns the next record, waiting up to 10 s; none when nothing came.
  std::optional<CapturedRecord> next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!arrived_.wait_for(lock, limit, [&] { return !records_.empty(); })) return std::nullopt;
    CapturedRecord record = std::move(records_.front());
    records_.pop_front();
    return record;
  }

 private:
  const RecordLayout& layoutOf(uint16_t event) const {
    static const RecordLayout kHeadOnly{};
    if (defaultLayout_) return *defaultLayout_;
    auto found = layouts_.find(event);
    return found != layouts_.end() ? found->second : kHeadOnly;
  }

  static void handle(void* context, TLXEventRecord* record) {
    auto* self = static_cast<BusCapture*>(context);
    const auto* base = reinterpret_cast<const uint8_t*>(record);
    const RecordLayout& layout = self->layoutOf(record->event);
    CapturedRecord copy;
    copy.bytes.assign(base, base + layout.size);
    if (record->event == kHeaderMapEvent && layout.headerMapOffset) {
      copy.headerMap = *reinterpret_cast<const std::map<std::string, std::string>*>(
          base + *layout.headerMapOffset);
    }
    for (size_t offset : layout.pointerOffsets) {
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
    self->counts_[record->event]++;
    self->records_.push_back(std::move(copy));
    self->arrived_.notify_all();
  }

  const std::optional<RecordLayout> defaultLayout_;
  const std::map<uint16_t, RecordLayout> layouts_;
  const bool ownsTexts_;
  std::map<uint16_t, size_t> counts_;
  TLXSubscription* subscription_ = nullptr;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<CapturedRecord> records_;
};

#endif  // TESTS_MERVANE_CORE_BUSCAPTURE_H_
