// A per-terminal task level: for every terminal, the queue of the scheduled broadcast tasks
// that want it, and the one of them that plays (the current task). When a task arrives,
// leaves or outranks the current one, the level posts the records that start, interrupt or
// stop tasks on that terminal. The level owns its queues, never the tasks. Every operation
// may be called on any task thread; the recursive level mutex serialises them.
#ifndef MERVANE_CORE_QXTASKLEVEL_H_
#define MERVANE_CORE_QXTASKLEVEL_H_

#include <cstdint>

#include "runtime/OSHashTable.h"
#include "runtime/OSMutex.h"
#include "runtime/OSQueue.h"

class QXBroadcastTask;
struct BroadcastTaskRecord;

// The tasks of one terminal in arrival order, and the one that plays.
struct QXTerminalTaskQueue {
  explicit QXTerminalTaskQueue(uint32_t id) : terminal(id) {}
  QXTerminalTaskQueue(const QXTerminalTaskQueue&) = delete;
  QXTerminalTaskQueue& operator=(const QXTerminalTaskQueue&) = delete;

  QXTerminalTaskQueue* fNextHashEntry = nullptr;
  uint32_t terminal;
  OSQueue tasks;                       // elements own nothing; object = the task
  QXBroadcastTask* current = nullptr;  // chosen when a start is posted
};

class QXTerminalKey {
 public:
  explicit QXTerminalKey(QXTerminalTaskQueue* queue) : terminal_(queue->terminal) {}
  explicit QXTerminalKey(uint32_t terminal) : terminal_(terminal) {}
  uint32_t GetHashKey() const { return terminal_; }
  bool operator==(const QXTerminalKey& other) const { return terminal_ == other.terminal_; }

 private:
  uint32_t terminal_;
};

// The talk build knows the base level by its older name, QXBroadcastLevel (there is no
// separate broadcast-level class there); shared code calls it QXTaskLevel in both builds.
#if MERVANE_TALK_BUILD
#define QX_LEVEL_BASE QXBroadcastLevel
#else
#define QX_LEVEL_BASE QXTaskLevel
#endif

class QX_LEVEL_BASE {
 public:
  static constexpr int kOk = 0;
  static constexpr int kNotAccepted = -4;
  static constexpr uint32_t kBuckets = 32;

  QX_LEVEL_BASE();
  QX_LEVEL_BASE(const QX_LEVEL_BASE&) = delete;
  QX_LEVEL_BASE& operator=(const QX_LEVEL_BASE&) = delete;
  // Deletes every terminal queue.
  virtual ~QX_LEVEL_BASE();

  // Queues `task` on each of its terminals. Returns 0, or -4 for a null task or one the
  // level does not accept.
  int addTask(QXBroadcastTask* task);
  // Takes `task` off each of its terminals. Returns 0, or -4 as addTask.
  int removeTask(QXBroadcastTask* task);

  // Takes `task` off `terminal`; when it was playing, the next task resumes.
  virtual void stopTerminalTask(uint32_t terminal, QXBroadcastTask* task);
  // Queues `task` on `terminal`; starts it when it outranks the playing task or none
  // plays. Returns false when it was queued already (nothing is posted).
  virtual bool addTerminalTask(uint32_t terminal, QXBroadcastTask* task);
  // Returns true when the level takes part for `task`.
  virtual bool accepts(const QXBroadcastTask* task) const;

  // Returns true when `task` is queued on `terminal`.
  bool holds(uint32_t terminal, const QXBroadcastTask* task);
  // Returns the task playing on `terminal`, or null.
  QXBroadcastTask* currentTask(uint32_t terminal);

  // The level mutex; recursive, so callers may hold it around several calls.
  OSMutex* mutex() { return &mutex_; }

 protected:
  // The keys that `task` occupies in this level: its terminals, by default.
  virtual void getTerminals(const QXBroadcastTask* task, const uint32_t** terminals,
                            uint32_t* count);
  virtual void releaseTerminals(const uint32_t* terminals);
  // Posts start (2) or interrupt (3) of `record` on `terminal`.
  virtual void sendTaskMsg(uint16_t code, BroadcastTaskRecord* record, uint32_t terminal);

  QXTerminalTaskQueue* findQueue(uint32_t terminal);
  QXTerminalTaskQueue* findOrCreateQueue(uint32_t terminal);
  void deleteQueue(QXTerminalTaskQueue* queue);
  static OSQueueElem* findElem(QXTerminalTaskQueue* queue, const QXBroadcastTask* task);
  // Removes and frees the element of `task`; returns false when it was not queued.
  static bool dropTask(QXTerminalTaskQueue* queue, const QXBroadcastTask* task);
  // The highest-ranked task of the queue, the earliest among equals; null when empty.
  static QXBroadcastTask* chooseCurrent(QXTerminalTaskQueue* queue);

  OSMutex mutex_;
  OSHashTable<QXTerminalTaskQueue, QXTerminalKey> table_;
  uint16_t delay_ = 0;  // staggering of the pre-broadcast level's event 7
};

#if MERVANE_TALK_BUILD
using QXTaskLevel = QXBroadcastLevel;
#endif

#endif  // MERVANE_CORE_QXTASKLEVEL_H_
