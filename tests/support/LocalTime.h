#pragma once

#include <cstdint>
#include <ctime>

// Returns the second of the local day (0 .. 86399) at `instant`, seconds since the epoch.
inline int64_t secondOfDay(int64_t instant) {
  time_t value = static_cast<time_t>(instant);
  std::tm local{};
  localtime_r(&value, &local);
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}
