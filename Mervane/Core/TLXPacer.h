// The send schedule of a paced stream: from each packet's play duration in microseconds it
// gives the delay until the next send, carrying sub-millisecond remainders and taking off
// the lateness of the current send, so that the long-run rate stays exact. Used by one
// session under that session's source mutex.
#ifndef MERVANE_CORE_TLXPACER_H_
#define MERVANE_CORE_TLXPACER_H_

#include <cstdint>

class TLXPacer {
 public:
  static constexpr int64_t kMinDelayMs = 1;

  // Forgets the schedule: the next packet starts it again at its own send time.
  void restart() {
    nextSend_ = 0;
    due_ = 0;
  }
  // Forgets the schedule and the carried remainder.
  void reset() {
    restart();
    carry_ = 0;
  }
  // The delay in ms after sending a packet of `durationMicros` at `nowMicros` (an elapsed
  // clock that is never 0 once running); at least kMinDelayMs.
  int64_t delayFor(int64_t durationMicros, int64_t nowMicros);
  // Milliseconds, rounded up, until the delay last handed out has run out at `nowMicros`;
  // 0 when it has, or when the schedule was restarted. For senders woken early.
  int64_t remainingMs(int64_t nowMicros) const;

  int64_t nextSend() const { return nextSend_; }
  int64_t carry() const { return carry_; }

 private:
  int64_t nextSend_ = 0;  // microseconds of the elapsed clock; 0: not started
  int64_t carry_ = 0;     // sub-millisecond remainder, microseconds
  int64_t due_ = 0;       // when the last delay runs out, microseconds; 0: restarted
};

#endif  // MERVANE_CORE_TLXPACER_H_
