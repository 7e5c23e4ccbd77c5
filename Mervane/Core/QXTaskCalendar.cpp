/*
 * Finds a task record's next start. It walks local dates from the later of today and valid-from's
 * date, for up to kMaxDaysSearched days, skipping days outside the weekday mask and stopping after
 * valid-until's date. The first eligible day that has a run time not before now gives the earliest
 * such time. Dates are stepped and converted with mktime and localtime_r, so the time zone and
 * daylight saving come from the C library.
 */
#include "Mervane/Core/QXTaskCalendar.h"

#include <algorithm>
#include <ctime>

#include "Mervane/Core/BroadcastTaskRecord.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Every weekday of the mask appears within this many days from any start day.
constexpr int kMaxDaysSearched = 9;

struct LocalDate {
  int year = 0;
  int month = 0;  // 0-11
  int day = 0;    // 1-31
  int weekday = 0;  // 0 Sunday .. 6 Saturday

  // Gives a sortable day number, since months stay below 12 and days below 32. For example, year
  // 124, month 0, day 5 gives (124*12+0)*32+5 = 47621.
  int64_t order() const { return (static_cast<int64_t>(year) * 12 + month) * 32 + day; }
};

LocalDate fromTm(const std::tm& t) { return {t.tm_year, t.tm_mon, t.tm_mday, t.tm_wday}; }

LocalDate dateOf(int64_t instant) {
  time_t value = static_cast<time_t>(instant);
  std::tm local{};
  localtime_r(&value, &local);
  return fromTm(local);
}

std::tm localTm(const LocalDate& date, int64_t secondOfDay, int isdst) {
  std::tm t{};
  t.tm_year = date.year;
  t.tm_mon = date.month;
  t.tm_mday = date.day;
  t.tm_hour = static_cast<int>(secondOfDay / 3600);
  t.tm_min = static_cast<int>(secondOfDay / 60 % 60);
  t.tm_sec = static_cast<int>(secondOfDay % 60);
  t.tm_isdst = isdst;
  return t;
}

LocalDate nextDay(const LocalDate& date) {
  std::tm t = localTm(date, 12 * 3600, -1);  // noon: never inside a transition
  t.tm_mday++;
  // mktime normalises the day past the month's end, so 31 January plus one becomes 1 February,
  // with the weekday filled in.
  mktime(&t);
  return fromTm(t);
}

// The first instant at which the local clock reads `secondOfDay` on `date`. A reading that
// the clock skips gives the normalised instant, the one after the gap.
int64_t localInstant(const LocalDate& date, int64_t secondOfDay) {
  // A second of day outside 0..86399 gets a single mktime with isdst -1, which rolls it onto a
  // neighbouring day.
  if (secondOfDay < 0 || secondOfDay >= kSecondsPerDay) {
    std::tm t = localTm(date, secondOfDay, -1);
    return mktime(&t);
  }
  int64_t first = -1;
  int64_t latest = -1;
  // Each daylight flag is tried, and localtime_r checks whether the result really reads the asked
  // time under that flag. The smaller exact instant is the first of a repeated hour; when neither
  // is exact, as in a skipped hour, the later result is used.
  for (int isdst : {0, 1}) {
    std::tm asked = localTm(date, secondOfDay, isdst);
    std::tm t = asked;
    time_t instant = mktime(&t);
    if (instant == static_cast<time_t>(-1)) continue;
    latest = std::max<int64_t>(latest, instant);
    std::tm back{};
    localtime_r(&instant, &back);
    bool exact = back.tm_isdst == isdst && back.tm_mday == asked.tm_mday &&
                 back.tm_hour == asked.tm_hour && back.tm_min == asked.tm_min &&
                 back.tm_sec == asked.tm_sec;
    if (exact && (first == -1 || instant < first)) first = instant;
  }
  return first != -1 ? first : latest;
}

}  // namespace

int64_t QXTaskCalendar::nextRunTime(BroadcastTaskRecord& record, int64_t now) {
  if (record.scheduleMode == BroadcastSchedule::kDaily) {
    // A daily schedule overwrites the record's mask, so the weekday check below passes for every
    // day.
    record.weekdayMask = BroadcastSchedule::kEveryDay;
  } else if (record.scheduleMode != BroadcastSchedule::kWeekly) {
    return kNoRun;
  }
  // There is no run without a valid-from, without a weekday bit or without run times.
  if (record.validFrom == -1 || (record.weekdayMask & BroadcastSchedule::kEveryDay) == 0 ||
      record.runTimeCount == 0 || record.runTimes == nullptr) {
    return kNoRun;
  }

  LocalDate day = dateOf(now);
  LocalDate first = dateOf(record.validFrom);
  if (first.order() > day.order()) day = first;
  const bool limited = record.validUntil != -1;
  // When there is no valid-until, lastOrder stays 0 and is never compared.
  const int64_t lastOrder = limited ? dateOf(record.validUntil).order() : 0;

  for (int searched = 0; searched < kMaxDaysSearched; searched++, day = nextDay(day)) {
    if (limited && day.order() > lastOrder) return kNoRun;
    if ((record.weekdayMask & weekdayBit(day.weekday)) == 0) continue;
    int64_t best = kNoRun;
    for (uint16_t i = 0; i < record.runTimeCount; i++) {
      int64_t candidate = localInstant(day, record.runTimes[i].timeOfDay);
      // Times before now are skipped, so today's passed times do not count. The strict comparison
      // keeps the earliest instant, and among equal instants the lowest index sets currentEntry.
      if (candidate < now || (best != kNoRun && candidate >= best)) continue;
      best = candidate;
      record.currentEntry = i;
    }
    // The first day that yields a candidate wins; later days are not looked at.
    if (best != kNoRun) return best;
  }
  return kNoRun;
}
