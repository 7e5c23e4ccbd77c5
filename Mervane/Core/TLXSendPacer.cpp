/*
 * Spaces packet sends by their play durations, carrying sub-millisecond remainders and subtracting
 * the sender's lag behind the ideal schedule in fNextSendUs.
 */
#include "Mervane/Core/TLXSendPacer.h"

#include <algorithm>

void TLXSendPacer::restart() {
  fNextSendUs = 0;
  fCarryUs = 0;
  fDueUs = 0;
}

int64_t TLXSendPacer::remainingMs(int64_t nowUs) const {
  if (fDueUs == 0 || nowUs >= fDueUs) return 0;
  return std::max<int64_t>((fDueUs - nowUs + 999) / 1000, 1);
}

int64_t TLXSendPacer::delayAfter(int64_t durationUs, int64_t nowUs) {
  int64_t whole = durationUs / 1000;
  fCarryUs += durationUs % 1000;
  if (fCarryUs >= 1000) {
    fCarryUs -= 1000;
    whole++;
  }
  if (fNextSendUs == 0) fNextSendUs = nowUs;
  const int64_t lag = nowUs > fNextSendUs ? (nowUs - fNextSendUs) / 1000 : 0;
  fNextSendUs += durationUs;
  // Example: 20500 µs with 500 carried gives 21 ms; lagging 5 ms behind gives 16.
  const int64_t delay = std::max<int64_t>(whole - lag, 1);
  fDueUs = nowUs + delay * 1000;
  return delay;
}
