/*
 * Capture-level hooks: only tasks in capture mode 1 or 5 take part, each under a single terminal
 * key, and a start report is posted as capture start, any other code as capture stop.
 */
#include "Mervane/Core/QXCaptureLevel.h"

#include "Mervane/Core/BroadcastTaskRecord.h"
#include "Mervane/Core/QXBroadcastTask.h"
#include "Mervane/Core/QXTaskMsgRecord.h"

bool QXCaptureLevel::accepts(const QXBroadcastTask* task) const {
  uint8_t mode = task->record()->captureMode;
  return mode == 1 || mode == 5;
}

void QXCaptureLevel::getTerminals(const QXBroadcastTask* task, const uint32_t** terminals,
                                  uint32_t* count) {
  const BroadcastTaskRecord* record = task->record();
  *terminals = new uint32_t[1]{(record->captureSource << 3) | (record->captureChannel & 7u)};
  *count = 1;
}

void QXCaptureLevel::releaseTerminals(const uint32_t* terminals) { delete[] terminals; }

void QXCaptureLevel::sendTaskMsg(uint16_t code, BroadcastTaskRecord* record, uint32_t terminal) {
  uint16_t event = code == QXTaskMsg::kStarted ? QXTaskMsg::kCaptureStart : QXTaskMsg::kCaptureStop;
  qxPostTaskMsg(record, event, terminal);
}
