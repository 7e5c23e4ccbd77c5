#include "Mervane/Core/QXTaskMsgRecord.h"

#include "Mervane/Core/BroadcastTaskRecord.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/TLXMessageCenter.h"

void qxPostTaskMsg(BroadcastTaskRecord* record, uint16_t event, uint32_t terminal,
                   uint16_t delay) {
  auto* msg = new QXTaskMsgRecord();
  msg->kind = record->messageKind;
  msg->event = event;
  msg->terminal = terminal;
  msg->record = record;
  msg->delay = delay;
  tlx_postMessage(msg, &tlxDeleteRecord<QXTaskMsgRecord>);
}

void qxHandBackRecord(BroadcastTaskRecord* record) {
  if (record == nullptr) return;
  // The builder keeps no state: a host that never created it still gets its records back.
  QXMsgNotify* notify = QXMsgNotify::instance();
  if (notify != nullptr) {
    notify->notifyTaskEvent(record);
  } else {
    QXMsgNotify().notifyTaskEvent(record);
  }
}
