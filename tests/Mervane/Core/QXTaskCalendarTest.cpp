// The next-run calendar against fixed time zones given by POSIX rule strings in the test's
// environment (TZ), so that daylight-saving transitions are known without tzdata. Expected
// instants are written in UTC.
#include "Mervane/Core/QXTaskCalendar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "Mervane/Core/BroadcastTaskRecord.h"

namespace {

// What nextRunTime returns when no run is due.
constexpr int64_t kNone = -1;
// Weekday bits run from Monday at bit 0 to Sunday at bit 6.
constexpr uint32_t kMonday = 1u << 0;
constexpr uint32_t kSunday = 1u << 6;

// "2024-04-01T06:00:00Z" as seconds since 1970.
int64_t utc(const char* text) {
  std::tm t{};
  EXPECT_NE(strptime(text, "%Y-%m-%dT%H:%M:%SZ", &t), nullptr) << text;
  // timegm reads the fields as UTC, so the instant does not depend on TZ.
  return timegm(&t);
}

// Seconds after local midnight, e.g. hhmm(8, 0) = 28800.
int64_t hhmm(int hour, int minute) { return hour * 3600 + minute * 60; }

struct Row {
  const char* name;
  uint8_t mode;
  uint32_t mask;
  std::vector<int64_t> runTimes;
  const char* now;
  const char* validFrom;   // null: far in the past
  const char* validUntil;  // null: no limit (-1)
  const char* expected;    // null: no run
};

// Builds a record from a row: each run time becomes an entry with only timeOfDay set, validFrom
// defaults to 2000-01-01 and validUntil to -1, and the result is compared with the expected UTC
// instant or kNone.
void check(const Row& row) {
  SCOPED_TRACE(row.name);
  std::vector<BroadcastRunTime> entries(row.runTimes.size());
  for (size_t i = 0; i < entries.size(); i++) entries[i].timeOfDay = row.runTimes[i];
  BroadcastTaskRecord record;
  record.scheduleMode = row.mode;
  record.weekdayMask = row.mask;
  // A row without run times gives a null array with a count of 0.
  record.runTimes = entries.empty() ? nullptr : entries.data();
  record.runTimeCount = static_cast<uint16_t>(entries.size());
  record.validFrom = row.validFrom != nullptr ? utc(row.validFrom) : utc("2000-01-01T00:00:00Z");
  record.validUntil = row.validUntil != nullptr ? utc(row.validUntil) : -1;
  int64_t expected = row.expected != nullptr ? utc(row.expected) : kNone;
  EXPECT_EQ(QXTaskCalendar::nextRunTime(record, utc(row.now)), expected);
}

void expectZone(const char* zone) {
  const char* tz = std::getenv("TZ");
  ASSERT_NE(tz, nullptr) << "the test's environment sets TZ";
  // The zone comes from the environment and the test stops under any other; tzset makes the C
  // library read TZ again before local times are computed.
  ASSERT_EQ(std::string(tz), zone);
  tzset();
}

using BroadcastSchedule::kDaily;
using BroadcastSchedule::kWeekly;

// Central Europe: summer time from the last Sunday of March 02:00 to the last Sunday of
// October 03:00 (2024-03-31 and 2024-10-27).
TEST(TaskCalendarCet, NextRunAcrossWeeksDatesAndTransitions) {
  // Local time is UTC+1, or UTC+2 in summer time, so a local 08:00 is 07:00Z in winter and 06:00Z
  // in summer.
  expectZone("CET-1CEST,M3.5.0,M10.5.0/3");
  // On 2024-03-31, 02:30 does not exist and the run moves an hour on, to 03:30 summer time
  // (01:30Z). On 2024-10-27, 02:30 happens twice and the first pass (00:30Z) is taken; asked at
  // 01:10Z, during the second pass, the second 02:30 (01:30Z) is skipped and the next run is the
  // following day at 01:30Z.
  const Row rows[] = {
      {"Monday 08:00 from Saturday before spring forward", kWeekly, kMonday, {hhmm(8, 0)},
       "2024-03-30T11:00:00Z", nullptr, nullptr, "2024-04-01T06:00:00Z"},
      {"Monday 08:00 from Saturday before fall back", kWeekly, kMonday, {hhmm(8, 0)},
       "2024-10-26T10:00:00Z", nullptr, nullptr, "2024-10-28T07:00:00Z"},
      {"skipped 02:30 runs at 03:30 summer time", kDaily, 0, {hhmm(2, 30)},
       "2024-03-31T00:00:00Z", nullptr, nullptr, "2024-03-31T01:30:00Z"},
      {"repeated 02:30 runs at its first pass", kDaily, 0, {hhmm(2, 30)},
       "2024-10-26T22:00:00Z", nullptr, nullptr, "2024-10-27T00:30:00Z"},
      {"replan during the second pass of 02:xx", kDaily, 0, {hhmm(2, 30)},
       "2024-10-27T01:10:00Z", nullptr, nullptr, "2024-10-28T01:30:00Z"},
      {"a run time equal to now is now", kDaily, 0, {hhmm(8, 0), hhmm(18, 0)},
       "2024-06-12T16:00:00Z", nullptr, nullptr, "2024-06-12T16:00:00Z"},
      {"one second later it is tomorrow morning", kDaily, 0, {hhmm(8, 0), hhmm(18, 0)},
       "2024-06-12T16:00:01Z", nullptr, nullptr, "2024-06-13T06:00:00Z"},
      {"Sunday only, asked on a Wednesday", kWeekly, kSunday, {hhmm(9, 0), hhmm(20, 0)},
       "2024-06-12T08:00:00Z", nullptr, nullptr, "2024-06-16T07:00:00Z"},
      {"valid from a later Thursday, Mondays only", kWeekly, kMonday, {hhmm(8, 0)},
       "2024-06-12T08:00:00Z", "2024-06-19T22:00:00Z", nullptr, "2024-06-24T06:00:00Z"},
      {"valid until before today", kDaily, 0, {hhmm(8, 0)},
       "2024-06-12T08:00:00Z", nullptr, "2024-06-10T22:00:00Z", nullptr},
      {"valid until ends before the next weekday of the mask", kWeekly, kMonday, {hhmm(8, 0)},
       "2024-06-12T08:00:00Z", nullptr, "2024-06-16T12:00:00Z", nullptr},
      {"valid from later the same day counts the whole date", kDaily, 0,
       {hhmm(8, 0), hhmm(18, 0)}, "2024-06-12T08:00:00Z", "2024-06-12T13:00:00Z", nullptr,
       "2024-06-12T16:00:00Z"},
      {"valid until earlier the same day counts the whole date", kDaily, 0, {hhmm(18, 0)},
       "2024-06-12T08:00:00Z", nullptr, "2024-06-12T07:00:00Z", "2024-06-12T16:00:00Z"},
      {"unsorted run times give the earliest eligible", kDaily, 0,
       {hhmm(18, 0), hhmm(8, 0), hhmm(12, 0)}, "2024-06-12T05:00:00Z", nullptr, nullptr,
       "2024-06-12T06:00:00Z"},
      {"mode 2 never runs", 2, BroadcastSchedule::kEveryDay, {hhmm(8, 0)},
       "2024-06-12T05:00:00Z", nullptr, nullptr, nullptr},
      {"weekly without weekdays never runs", kWeekly, 0, {hhmm(8, 0)},
       "2024-06-12T05:00:00Z", nullptr, nullptr, nullptr},
      {"no run times", kDaily, 0, {}, "2024-06-12T05:00:00Z", nullptr, nullptr, nullptr},
  };
  // Validity counts whole local dates: a validUntil of 07:00Z (09:00 local) still allows 18:00
  // that day, and a validFrom of 2024-06-19T22:00Z is local midnight on Thursday the 20th, so the
  // next Monday run is the 24th.
  for (const Row& row : rows) check(row);
}

TEST(TaskCalendarCet, ChoosesTheEntryAndNeedsAValidFrom) {
  expectZone("CET-1CEST,M3.5.0,M10.5.0/3");
  BroadcastRunTime entries[3];
  entries[0].timeOfDay = hhmm(18, 0);
  entries[1].timeOfDay = hhmm(8, 0);
  entries[2].timeOfDay = hhmm(12, 0);
  BroadcastTaskRecord record;
  record.scheduleMode = kDaily;
  record.runTimes = entries;
  record.runTimeCount = 3;
  record.validFrom = utc("2024-01-01T00:00:00Z");
  // With entries at 18:00, 08:00 and 12:00 and now at 09:00 local in summer, the next run is 12:00
  // local (10:00Z), which is entry index 2 of the unsorted array.
  EXPECT_EQ(QXTaskCalendar::nextRunTime(record, utc("2024-06-12T07:00:00Z")),
            utc("2024-06-12T10:00:00Z"));
  EXPECT_EQ(record.currentEntry, 2);
  EXPECT_EQ(record.weekdayMask, BroadcastSchedule::kEveryDay);
  // A validFrom of -1 gives no run at all.
  record.validFrom = -1;
  EXPECT_EQ(QXTaskCalendar::nextRunTime(record, utc("2024-06-12T07:00:00Z")), kNone);
}

// Eastern Australia: summer time from the first Sunday of October 02:00 to the first Sunday
// of April 03:00 (2024-10-06 and 2024-04-07).
TEST(TaskCalendarAest, SouthernTransitions) {
  expectZone("AEST-10AEDT,M10.1.0,M4.1.0/3");
  // Local time is UTC+10, or UTC+11 in summer time: the skipped 02:30 on 2024-10-06 becomes 03:30
  // summer time (16:30Z the day before), the first of the two 02:30s on 2024-04-07 is 15:30Z on
  // the 6th, and Monday 08:00 after summer time ends is 22:00Z on Sunday.
  const Row rows[] = {
      {"skipped 02:30 runs at 03:30 summer time", kDaily, 0, {hhmm(2, 30)},
       "2024-10-05T15:00:00Z", nullptr, nullptr, "2024-10-05T16:30:00Z"},
      {"repeated 02:30 runs at its first pass", kDaily, 0, {hhmm(2, 30)},
       "2024-04-06T13:00:00Z", nullptr, nullptr, "2024-04-06T15:30:00Z"},
      {"Monday 08:00 across the end of summer time", kWeekly, kMonday, {hhmm(8, 0)},
       "2024-04-05T23:00:00Z", nullptr, nullptr, "2024-04-07T22:00:00Z"},
  };
  for (const Row& row : rows) check(row);
}

}  // namespace
