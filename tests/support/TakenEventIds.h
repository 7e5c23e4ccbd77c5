// Takes every free event id of the process, as thousands of armed sockets would, by filing
// placeholder entries in the event thread's registry: the next first arming finds no id.
// Needs the runtime's event thread; gives the ids back on destruction. An id that a socket
// holds at construction stays that socket's, and is free again once it closes: take them
// when no socket is still closing.
#ifndef MERVANE_TESTS_SUPPORT_TAKENEVENTIDS_H_
#define MERVANE_TESTS_SUPPORT_TAKENEVENTIDS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/EventContext.h"
#include "runtime/EventThread.h"
#include "runtime/OSRef.h"
#include "runtime/Socket.h"

class TakenEventIds {
 public:
  TakenEventIds() : entries_(EventContext::kNumEventIds) {
    for (uint32_t i = 0; i < EventContext::kNumEventIds; i++) {
      Entry& entry = entries_[i];
      entry.id = EventContext::kFirstEventId + i;
      entry.ref.Set(StrPtrLen(reinterpret_cast<char*>(&entry.id), sizeof(entry.id)), nullptr);
      entry.held = Registry()->Register(&entry.ref) == 0;
    }
  }
  ~TakenEventIds() {
    for (Entry& entry : entries_) Release(entry);
  }
  TakenEventIds(const TakenEventIds&) = delete;
  TakenEventIds& operator=(const TakenEventIds&) = delete;

  // Gives one id back, so that one more context can be armed; false when none is held.
  bool ReleaseOne() {
    for (Entry& entry : entries_) {
      if (entry.held) {
        Release(entry);
        return true;
      }
    }
    return false;
  }

 private:
  struct Entry {
    uint32_t id = 0;
    OSRef ref;
    bool held = false;
  };

  static OSRefRegistry* Registry() { return Socket::GetEventThread()->GetRefTable(); }

  static void Release(Entry& entry) {
    if (!entry.held) return;
    Registry()->Unregister(&entry.ref);
    entry.held = false;
  }

  std::vector<Entry> entries_;
};

#endif  // MERVANE_TESTS_SUPPORT_TAKENEVENTIDS_H_
