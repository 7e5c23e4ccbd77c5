// One scheduled broadcast task: holds the program's task record, plans its runs with the
// scheduler (QXStartTask) from the record's weekly schedule, and at each start hands
// itself to the task levels, which decide per terminal whether it plays. Every step is
// posted on the bus under the record's message kind; the record goes back to the program
// ({8, 27}) when the task is done with it.
//
// The task owns its heap elements and, between registration and hand-back, the record.
// Run executes on a task thread under the task mutex; setPendingRecord and isRunning may be
// called on any thread and never wait for the task mutex (the pending record has a lock of
// its own), so a caller may hold the task's table entry while it calls them; the scheduler
// signals the task from its own thread.
#ifndef MERVANE_CORE_QXBROADCASTTASK_H_
#define MERVANE_CORE_QXBROADCASTTASK_H_

#include <atomic>
#include <cstdint>
#include <mutex>

#include "runtime/OSHeap.h"
#include "runtime/OSMutex.h"
#include "runtime/OSRef.h"
#include "runtime/StrPtrLen.h"
#include "runtime/Task.h"

struct BroadcastTaskRecord;
class QXTaskLevels;

// Event bits of a broadcast task beyond the runtime's.
namespace BroadcastTaskEvent {
constexpr uint32_t kRecordUpdate = 0x20;  // apply the pending record
constexpr uint32_t kEnd = 0x40;           // end of a run: stop it and plan the next
constexpr uint32_t kTerminalSet = 0x80;   // apply the pending record's terminal set
constexpr uint32_t kFinish = 0x100;       // stop the run and report the task finished
}  // namespace BroadcastTaskEvent

class QXBroadcastTask : public Task {
 public:
  static constexpr uint32_t kTableBuckets = 256;
  static constexpr uint16_t kCaptureType = 16;  // gives way to any other type
  static constexpr int kPlanned = 0;
  static constexpr int kPlanExists = -6;
  static constexpr int kPlanError = -1;

  // Registers `record` under its address. When another task has it, the new task kills
  // itself and never reports on it. Signal Timeout or kEnd to plan the first run.
  explicit QXBroadcastTask(BroadcastTaskRecord* record);
  // Stops a run still active, reports the task finished (event 6) and hands back the
  // records it holds.
  ~QXBroadcastTask() override;

  // Keeps `record` for the next kRecordUpdate or kTerminalSet; a pending record it
  // replaces goes back to the program.
  void setPendingRecord(BroadcastTaskRecord* record);
  // True while a run is active.
  bool isRunning() const { return running_.load(); }

  // Returns the next start (seconds since 1970) from the record's schedule, or -1.
  int64_t nextRunTime();

  // Returns true when this task comes before the task of `other` on a terminal.
  virtual bool outranks(const BroadcastTaskRecord* other) const;

  // Kills every task, registered or not, and waits until every task has been destroyed.
  static void stopAllTasks();
  // The table of registered tasks, keyed by the 8 bytes of their record's address.
  static OSRefRegistry* table();
  // Returns the key of `record` in the table; `storage` holds its bytes.
  static StrPtrLen keyOf(BroadcastTaskRecord* record, char (&storage)[sizeof(void*)]);

  BroadcastTaskRecord* record() const { return record_; }
  uint32_t taskId() const { return taskId_; }
  // The result of the latest planning: kPlanned, kPlanExists or kPlanError.
  int planningResult();

  int64_t Run() override;

 private:
  friend class QXStartTask;

  bool hasPreparation() const;
  bool registerRecord(BroadcastTaskRecord* record);
  // Takes the pending record; null when there is none.
  BroadcastTaskRecord* takePending();
  // Keeps the run flag of the task and of its record.
  void setRunning(bool running);
  void schedule();
  void execTask();
  void stopTask();
  void finish();
  void updateTask();
  void applyTerminalSet();
  // Moves the task in the levels from the terminals of `current` to those of `next`.
  // Called with the pre-broadcast level's mutex held.
  void moveLevels(const QXTaskLevels& levels, const BroadcastTaskRecord& current,
                  const BroadcastTaskRecord& next);
  void leavePreBroadcast();
  // Hands `record` back unless another task holds it.
  static void handBackIfFree(BroadcastTaskRecord* record);

  OSRef ref_;
  char keyBytes_[sizeof(void*)] = {};
  OSHeapElem startElem_;
  OSHeapElem endElem_;
  OSHeapElem prepElem_;
  int planning_ = kPlanned;
  OSMutex mutex_;
  std::mutex pendingMutex_;  // guards pending_, and record_ against other threads
  BroadcastTaskRecord* record_;
  BroadcastTaskRecord* pending_ = nullptr;
  const uint32_t taskId_;
  std::atomic<bool> running_{false};
  bool registered_ = false;
};

#endif  // MERVANE_CORE_QXBROADCASTTASK_H_
