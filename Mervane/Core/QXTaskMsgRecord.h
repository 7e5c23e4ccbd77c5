// The bus records of the scheduled broadcast tasks and their levels, posted under the kind
// that the task record names, and the hand-back of a task record to its program. Any thread.
#ifndef MERVANE_CORE_QXTASKMSGRECORD_H_
#define MERVANE_CORE_QXTASKMSGRECORD_H_

#include <cstdint>

#include "Mervane/Core/TLXEventRecord.h"

struct BroadcastTaskRecord;

namespace QXTaskMsg {
constexpr uint16_t kStarted = 2;      // run started (terminal 0) or task started on a terminal
constexpr uint16_t kStopped = 3;      // run stopped (terminal 0) or task interrupted/stopped
constexpr uint16_t kCaptureStart = 4;
constexpr uint16_t kCaptureStop = 5;
constexpr uint16_t kFinished = 6;
constexpr uint16_t kTerminalTaken = 7;  // delay >= 1: taken; delay 0: released
constexpr uint32_t kWholeTask = 0;      // terminal of the records about the run as a whole
}  // namespace QXTaskMsg

// Carries a record pointer, so it is a natural struct.
struct QXTaskMsgRecord : TLXEventRecord {
  uint32_t reserved0 = 0;
  uint32_t terminal = 0;
  uint32_t reserved1 = 0;
  BroadcastTaskRecord* record = nullptr;
  uint16_t delay = 0;  // only event 7 sets it
};

// Posts {record's message kind, event, terminal, record, delay}.
void qxPostTaskMsg(BroadcastTaskRecord* record, uint16_t event, uint32_t terminal,
                   uint16_t delay = 0);

// Hands `record` back to the program for freeing ({8, 27}).
void qxHandBackRecord(BroadcastTaskRecord* record);

#endif  // MERVANE_CORE_QXTASKMSGRECORD_H_
