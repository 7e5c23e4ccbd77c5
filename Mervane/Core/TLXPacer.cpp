/*
 * Turns packet durations into send delays from a microsecond schedule, a carried sub-millisecond
 * remainder and the due time of the last delay.
 */
#include "Mervane/Core/TLXPacer.h"

#include <algorithm>

int64_t TLXPacer::delayFor(int64_t durationMicros, int64_t nowMicros) {
  int64_t whole = durationMicros / 1000;
  carry_ += durationMicros % 1000;
  // Two 2500 µs packets give 2 then 3 ms, as the second call carries 1000 µs.
  if (carry_ >= 1000) {
    carry_ -= 1000;
    whole += 1;
  }
  if (nextSend_ == 0) nextSend_ = nowMicros;
  const int64_t lag = nowMicros > nextSend_ ? (nowMicros - nextSend_) / 1000 : 0;
  nextSend_ += durationMicros;
  const int64_t delay = std::max(whole - lag, kMinDelayMs);
  due_ = nowMicros + delay * 1000;
  return delay;
}

int64_t TLXPacer::remainingMs(int64_t nowMicros) const {
  if (due_ == 0 || nowMicros >= due_) return 0;
  return (due_ - nowMicros + 999) / 1000;
}
