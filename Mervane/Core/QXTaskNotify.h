// Task timers: one due time (wall-clock seconds) per caller-chosen handle. When a due time
// has passed the service posts the kind-14 expiry record {14, 2, handle} and forgets the
// timer. The service owns its timers; add, remove and clear may be called on any thread,
// Run runs on a task thread and expires at most one timer per run.
#ifndef MERVANE_CORE_QXTASKNOTIFY_H_
#define MERVANE_CORE_QXTASKNOTIFY_H_

#include <cstdint>

#include "Mervane/Core/TLXEventRecord.h"
#include "runtime/OSClock.h"
#include "runtime/OSHashTable.h"
#include "runtime/OSHeap.h"
#include "runtime/OSMutex.h"
#include "runtime/Task.h"

// The expiry record: kind 14, event 2.
struct QXTimerExpiryRecord : TLXEventRecord {
  uint32_t handle;
};
static_assert(sizeof(QXTimerExpiryRecord) == 8);  // {u16 kind, u16 event, u32 handle}

// One live timer: its heap element and its place in the handle table.
class QXHandleRef {
 public:
  QXHandleRef(OSHeapElem* elem, uint32_t handle) : elem_(elem), handle_(handle) {}
  QXHandleRef(const QXHandleRef&) = delete;
  QXHandleRef& operator=(const QXHandleRef&) = delete;

  OSHeapElem* elem() const { return elem_; }
  uint32_t handle() const { return handle_; }

 private:
  friend class OSHashTable<QXHandleRef, class QXHandleKey>;
  friend class OSHashTableIterator<QXHandleRef, QXHandleKey>;
  friend class QXTaskNotify;

  OSHeapElem* elem_;
  uint32_t handle_;
  QXHandleRef* fNextHashEntry = nullptr;
};

class QXHandleKey {
 public:
  explicit QXHandleKey(QXHandleRef* ref) : handle_(ref->handle()) {}
  explicit QXHandleKey(uint32_t handle) : handle_(handle) {}
  uint32_t GetHashKey() const { return handle_; }
  bool operator==(const QXHandleKey& other) const { return handle_ == other.handle_; }

 private:
  uint32_t handle_;
};

class QXTaskNotify : public Task {
 public:
  static constexpr uint16_t kKind = 14;
  static constexpr uint16_t kExpiredEvent = 2;
  static constexpr uint32_t kHeapCapacity = 1024;
  static constexpr uint32_t kBuckets = 1193;
  static constexpr int kOk = 0;
  static constexpr int kNoTimer = -5;
  static constexpr int kHandleTaken = -6;

  // `wall` gives "now" in seconds since 1970. Signal the task to start it.
  explicit QXTaskNotify(OSClock::WallSource wall = &OSClock::SystemWallSeconds);
  // Frees every live timer.
  ~QXTaskNotify() override;

  // Sets a timer for `handle` due at `due` (seconds since 1970). Returns 0, or -6 when the
  // handle has a timer already (that timer stays).
  int add(uint32_t handle, int64_t due);
  // Drops the timer of `handle`. Returns 0, or -5 when it has none.
  int remove(uint32_t handle);
  // Drops every timer.
  void clear();
  // Returns the number of live timers.
  uint32_t count();

  int64_t Run() override;

 private:
  using Table = OSHashTable<QXHandleRef, QXHandleKey>;

  void dropLocked(QXHandleRef* ref);
  // Milliseconds until the next run, from the earliest due time left.
  int64_t nextDelayLocked(int64_t now) const;

  const OSClock::WallSource wall_;
  OSMutex mutex_;
  OSHeap heap_;
  Table table_;
};

#endif  // MERVANE_CORE_QXTASKNOTIFY_H_
