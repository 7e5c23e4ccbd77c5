/*
 * Implements the broadcast-task entries. Each entry keys the task table by the address of the
 * host's record, resolves the task, runs one short action on it while holding the table entry, and
 * releases it. Create first checks that no task holds the record, then builds one whose first
 * event is kEnd. The apply entries park the new record on the task and signal which part to take;
 * the rest only signal event bits.
 */
#include "Mervane/Core/TLXBroadcastTaskInterface.h"

#include "Mervane/Core/BroadcastTaskRecord.h"
#include "Mervane/Core/QXBroadcastTask.h"

namespace {

constexpr int kOk = 0;
constexpr int kBadArgument = -1;
constexpr int kNoTask = -5;
constexpr int kTaken = -6;

// Calls `call` with the task of `record` while holding its table entry.
template <class Call>
int withTask(BroadcastTaskRecord* record, Call&& call) {
  if (record == nullptr) return kBadArgument;
  // keyOf builds the key into this stack buffer, which stays alive until the lookup and release
  // are done.
  char storage[sizeof(void*)];
  StrPtrLen key = QXBroadcastTask::keyOf(record, storage);
  OSRefRegistry* table = QXBroadcastTask::table();
  OSRef* ref = table->Resolve(&key);
  if (ref == nullptr) return kNoTask;
  const int result = call(*static_cast<QXBroadcastTask*>(ref->GetObject()));
  table->Release(ref);
  return result;
}

int signalTask(BroadcastTaskRecord* record, uint32_t events) {
  return withTask(record, [events](QXBroadcastTask& task) {
    task.Signal(events);
    return kOk;
  });
}

}  // namespace

extern "C" {

int tlx_createBroadcastTask(BroadcastTaskRecord* record) {
  if (record == nullptr) return kBadArgument;
  // Any result other than kNoTask means a task already holds this record.
  if (withTask(record, [](QXBroadcastTask&) { return kOk; }) != kNoTask) return kTaken;
  (new QXBroadcastTask(record))->Signal(BroadcastTaskEvent::kEnd);
  return kOk;
}

int tlx_applyBroadcastTaskRecord(BroadcastTaskRecord* record, BroadcastTaskRecord* next) {
  if (next == nullptr) return kBadArgument;
  return withTask(record, [next](QXBroadcastTask& task) {
    task.setPendingRecord(next);
    task.Signal(BroadcastTaskEvent::kRecordUpdate);
    return kOk;
  });
}

int tlx_applyBroadcastTaskTerminals(BroadcastTaskRecord* record, BroadcastTaskRecord* next) {
  if (next == nullptr) return kBadArgument;
  return withTask(record, [next](QXBroadcastTask& task) {
    task.setPendingRecord(next);
    task.Signal(BroadcastTaskEvent::kTerminalSet);
    return kOk;
  });
}

int tlx_isBroadcastTaskRunning(BroadcastTaskRecord* record) {
  const int running = withTask(record, [](QXBroadcastTask& task) { return task.isRunning() ? 1 : 0; });
  // Every failure code (-1 or -5) becomes 0, so a missing task and a task that is not running look
  // the same to the host.
  return running == 1 ? 1 : 0;
}

int tlx_killBroadcastTask(BroadcastTaskRecord* record) {
  return signalTask(record, TaskEvent::Kill);
}

int tlx_startBroadcastTask(BroadcastTaskRecord* record) {
  return signalTask(record, TaskEvent::Start);
}

int tlx_scheduleBroadcastTask(BroadcastTaskRecord* record) {
  return signalTask(record, TaskEvent::Timeout);
}

int tlx_finishBroadcastTask(BroadcastTaskRecord* record) {
  return signalTask(record, BroadcastTaskEvent::kFinish);
}

int tlx_signalBroadcastTask(BroadcastTaskRecord* record, uint32_t events) {
  return signalTask(record, events);
}

}  // extern "C"
