// The program's record of one scheduled broadcast task. The program makes and owns it; a
// broadcast task keeps a pointer to it and hands it back on the bus ({8, 27}) for freeing.
// The scheduled tasks, their scheduler, the task levels and the task-interface entries read
// it; the core writes only `id`, `running`, `lastRun`, `currentEntry`, the weekday mask of
// daily tasks and, on a terminal-set update, the terminal fields.
//
// Compiles as C too. The C++ defaults are zero except `name` (""), `duration`, `validFrom`
// and `validUntil` (-1); a C host sets those itself.
#ifndef MERVANE_CORE_BROADCASTTASKRECORD_H_
#define MERVANE_CORE_BROADCASTTASKRECORD_H_

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#include "Mervane/Core/TLXFlatC.h"

// One run time of a day. Only the time of day is read by the core; the rest belongs to the
// program.
typedef struct BroadcastRunTime {
  int64_t timeOfDay;  // seconds since local midnight
  uint8_t programData[72];
} BroadcastRunTime;
static_assert(sizeof(BroadcastRunTime) == 80 && offsetof(BroadcastRunTime, timeOfDay) == 0,
              "BroadcastRunTime layout");

#ifdef __cplusplus
namespace BroadcastSchedule {
constexpr uint8_t kDaily = 0;
constexpr uint8_t kWeekly = 1;
constexpr uint32_t kEveryDay = 127;  // bit 0 Monday .. bit 6 Sunday
}  // namespace BroadcastSchedule
#endif

typedef struct BroadcastTaskRecord {
  uint32_t id TLX_DEFAULT(0);  // task number; rewritten with the task's id after an update
  uint16_t type TLX_DEFAULT(0);  // chooses the broadcast level; 1 and 13 have a preparation point
  uint8_t enabled TLX_DEFAULT(0);  // 0: starts and terminal-set updates are ignored
  uint8_t running TLX_DEFAULT(0);  // 1 while a run is active (kept by the core)
  const char* name TLX_DEFAULT("");  // shown in the log lines
  // Seconds from start to end; -1: no end point (the session then uses `playMode`).
  int64_t duration TLX_DEFAULT(-1);
  int64_t leadTime TLX_DEFAULT(0);  // seconds before the start of the preparation point
  int32_t priority TLX_DEFAULT(0);  // smaller values come first on a terminal
  uint8_t scheduleMode TLX_DEFAULT(0);  // BroadcastSchedule; any other value: no automatic runs
  int64_t validFrom TLX_DEFAULT(-1);  // first day of the schedule; -1: no automatic runs
  int64_t validUntil TLX_DEFAULT(-1);  // last day of the schedule; -1: no limit
  int64_t lastRun TLX_DEFAULT(0);  // start of the latest run (kept by the core)
  uint32_t weekdayMask TLX_DEFAULT(0);  // bit 0 Monday .. bit 6 Sunday
  BroadcastRunTime* runTimes TLX_DEFAULT(nullptr);
  uint16_t runTimeCount TLX_DEFAULT(0);
  uint16_t currentEntry TLX_DEFAULT(0);  // entry chosen by the latest planning
  uint8_t captureMode TLX_DEFAULT(0);  // the capture level takes part for 1 and 5
  uint32_t captureSource TLX_DEFAULT(0);
  uint8_t captureChannel TLX_DEFAULT(0);
  uint32_t* terminals TLX_DEFAULT(nullptr);
  uint16_t terminalCount TLX_DEFAULT(0);
  uint16_t extraShort TLX_DEFAULT(0);  // copied from the new record on a terminal-set update
  uint32_t extraLong TLX_DEFAULT(0);  // exchanged with the new record on a terminal-set update
  uint16_t messageKind TLX_DEFAULT(0);  // bus kind of the task records

  // Read by the media-session entries.
  uint8_t multicast TLX_DEFAULT(0);  // 1: sessions send to the group 224.0.0.1
  uint8_t sourceField TLX_DEFAULT(0);  // 3 sound-card capture; 7 MP3 image, else WAV image
  uint16_t subLiveSampleRate TLX_DEFAULT(0);
  uint16_t subLiveFormat TLX_DEFAULT(0);
  uint16_t playMode TLX_DEFAULT(0);
  const uint8_t* audioImage TLX_DEFAULT(nullptr);
  uint32_t audioImageSize TLX_DEFAULT(0);
} BroadcastTaskRecord;

#endif  // MERVANE_CORE_BROADCASTTASKRECORD_H_
