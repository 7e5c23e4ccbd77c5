// Test helper: scheduled-task records read off the bus by byte offsets, without the
// product's record structs. Task records (kind chosen by the test): event at 2, terminal at
// 8, record pointer at 16, delay at 24. Hand-backs (kind 8): event at 2 (27; 28 in the talk
// build), record at 8.
#ifndef TESTS_MERVANE_CORE_TASKRECORDCAPTURE_H_
#define TESTS_MERVANE_CORE_TASKRECORDCAPTURE_H_

#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include "Mervane/Core/BusCapture.h"

struct TaskMsg {
  uint16_t event = 0;
  uint32_t terminal = 0;
  const void* record = nullptr;
  uint16_t delay = 0;

  bool operator==(const TaskMsg& other) const {
    return event == other.event && terminal == other.terminal && record == other.record &&
           delay == other.delay;
  }
};

inline std::ostream& operator<<(std::ostream& out, const TaskMsg& msg) {
  return out << "{event " << msg.event << ", term " << msg.terminal << ", rec " << msg.record
             << ", delay " << msg.delay << "}";
}

inline const void* pointerAt(const CapturedRecord& record, size_t offset) {
  const void* pointer;
  std::memcpy(&pointer, record.bytes.data() + offset, sizeof(pointer));
  return pointer;
}

class TaskMsgCapture {
 public:
  explicit TaskMsgCapture(uint16_t kind) : bus_(kind, 26) {}

  std::optional<TaskMsg> next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto record = bus_.next(limit);
    if (!record) return std::nullopt;
    return TaskMsg{record->u16(2), record->u32(8), pointerAt(*record, 16), record->u16(24)};
  }
  bool quiet(std::chrono::milliseconds limit = std::chrono::milliseconds(300)) {
    return !bus_.next(limit).has_value();
  }

 private:
  BusCapture bus_;
};

class HandBackCapture {
 public:
  HandBackCapture() : bus_(8, 16) {}

  // The record handed back next, or null when none came.
  const void* next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto record = bus_.next(limit);
    if (!record) return nullptr;
    EXPECT_EQ(record->u16(2), MERVANE_TALK_BUILD ? 28 : 27);
    return pointerAt(*record, 8);
  }
  bool quiet(std::chrono::milliseconds limit = std::chrono::milliseconds(300)) {
    return !bus_.next(limit).has_value();
  }

 private:
  BusCapture bus_;
};

#endif  // TESTS_MERVANE_CORE_TASKRECORDCAPTURE_H_
