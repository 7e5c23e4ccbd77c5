// Paces the sends of a stored stream by the play duration of each packet: the delay after
// a packet shrinks by the time the sender lagged behind, and sub-millisecond remainders are
// carried. Owned and used by one session task.
#ifndef MERVANE_CORE_TLXSENDPACER_H_
#define MERVANE_CORE_TLXSENDPACER_H_

#include <cstdint>

class TLXSendPacer {
 public:
  // Forgets the schedule; the next packet goes out at once.
  void restart();
  // Milliseconds until the next packet is due at `nowUs` (elapsed microseconds); 0 when due.
  int64_t remainingMs(int64_t nowUs) const;
  // The delay in ms (at least 1) after a packet of `durationUs` sent at `nowUs`.
  int64_t delayAfter(int64_t durationUs, int64_t nowUs);

 private:
  int64_t fNextSendUs = 0;  // 0: restarted
  int64_t fCarryUs = 0;
  int64_t fDueUs = 0;       // when the delay last handed out runs out; 0: restarted
};

#endif  // MERVANE_CORE_TLXSENDPACER_H_
