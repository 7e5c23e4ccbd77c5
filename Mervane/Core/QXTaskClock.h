// "Now" for the scheduled broadcast tasks and their scheduler: whole seconds since 1970 from
// an injectable wall source (the system's by default). Any thread may read it; tests set
// the source before the tasks run.
#ifndef MERVANE_CORE_QXTASKCLOCK_H_
#define MERVANE_CORE_QXTASKCLOCK_H_

#include <cstdint>

#include "runtime/OSClock.h"

class QXTaskClock {
 public:
  QXTaskClock() = delete;

  // Returns the wall time in seconds since 1970.
  static int64_t now();
  // Makes `source` the wall source; null restores the system's.
  static void setSource(OSClock::WallSource source);
};

#endif  // MERVANE_CORE_QXTASKCLOCK_H_
