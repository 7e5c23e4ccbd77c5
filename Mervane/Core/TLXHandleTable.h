// The process-wide table of the 32-bit handles that the core's flat entries give to a host
// for its objects (subscriptions, heartbeats, sessions). A handle is never 0 and is not
// handed out again while the table still holds it, and an object is only reached through a
// handle of its own kind, so an unknown, stale or foreign handle finds nothing.
//
// The table owns only its entries, never the objects. Every operation may be called on any
// thread. To act on an object without it being removed meanwhile, hold mutex() around the
// lookup and the action; an owner that removes its own entry on destruction then waits.
#ifndef MERVANE_CORE_TLXHANDLETABLE_H_
#define MERVANE_CORE_TLXHANDLETABLE_H_

#include <cstdint>
#include <unordered_map>

#include "runtime/OSMutex.h"

class TLXHandleTable {
 public:
  enum Kind : uint32_t { kSubscription = 1, kHeartbeat = 2, kSession = 3 };

  // Returns the process's table, created on the first call and never destroyed.
  static TLXHandleTable* instance();

  TLXHandleTable() = default;
  TLXHandleTable(const TLXHandleTable&) = delete;
  TLXHandleTable& operator=(const TLXHandleTable&) = delete;

  // Returns a new non-zero handle for `object` of `kind`.
  uint32_t add(Kind kind, void* object);
  // Returns the object of `handle` when it has `kind`, else null.
  void* find(uint32_t handle, Kind kind);
  // Removes `handle` when it has `kind`; returns its object, else null.
  void* take(uint32_t handle, Kind kind);
  // Removes `handle` when it still names `object`; returns whether it did.
  bool remove(uint32_t handle, const void* object);
  // Returns the number of handles held.
  size_t size();

  // The lock of every operation (recursive).
  OSMutex* mutex() { return &mutex_; }

 private:
  struct Entry {
    Kind kind;
    void* object;
  };

  OSMutex mutex_;
  std::unordered_map<uint32_t, Entry> entries_;
  uint32_t next_ = 1;
};

#endif  // MERVANE_CORE_TLXHANDLETABLE_H_
