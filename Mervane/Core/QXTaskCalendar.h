// The weekly calendar of a scheduled broadcast task: the next start at or after "now" from
// the record's schedule, computed on the local calendar (time zone and daylight saving
// time as the C library knows them). Pure functions; callable on any thread.
#ifndef MERVANE_CORE_QXTASKCALENDAR_H_
#define MERVANE_CORE_QXTASKCALENDAR_H_

#include <cstdint>

struct BroadcastTaskRecord;

class QXTaskCalendar {
 public:
  QXTaskCalendar() = delete;

  static constexpr int64_t kNoRun = -1;

  // Returns the next start (seconds since 1970) at or after `now`, or -1 when the schedule
  // has none. Runs fall on the local dates from valid-from's date to valid-until's date;
  // the earliest eligible run time of a day is taken; a time of day inside a skipped hour
  // runs at the normalised time, one that occurs twice at its first occurrence only.
  // Sets the record's current entry; a daily schedule sets its weekday mask to every day.
  static int64_t nextRunTime(BroadcastTaskRecord& record, int64_t now);

  // Returns the weekday-mask bit of a local weekday (0 Sunday .. 6 Saturday).
  static uint32_t weekdayBit(int weekday) { return weekday == 0 ? 1u << 6 : 1u << (weekday - 1); }
};

#endif  // MERVANE_CORE_QXTASKCALENDAR_H_
