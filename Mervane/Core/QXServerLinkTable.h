// The upper-server links' states, timings, pending-request kinds and bus event codes, in one
// table per build: the state machine in QXServerSession::Run and the links' record builders
// read everything that differs between builds from here.
#ifndef MERVANE_CORE_QXSERVERLINKTABLE_H_
#define MERVANE_CORE_QXSERVERLINKTABLE_H_

#include <cstdint>

#include "runtime/OS.h"

namespace QXServerLink {

// Link states.
#if MERVANE_TALK_BUILD
enum State : uint16_t {
  kConnecting = 0,  // each run makes a connect attempt until one is under way
  kLoggingIn = 1,   // LOGIN once connected, again after each login-repeat interval
  kOnline = 2,      // the login was answered: ONLINE keep-alives
};
#else
enum State : uint16_t {
  kClosed = 0,      // the link is lost; it reports that once and waits for its end
  kConnecting = 1,  // the next run makes a connect attempt
  kWaiting = 2,     // the attempt is under way
  kLoggingIn = 3,   // the next run queues LOGIN
  kOnline = 4,      // ONLINE keep-alives; the upper server's requests are handled
};
#endif

// Kinds of the requests a link waits a reply for.
constexpr uint16_t kLoginPending = MERVANE_TALK_BUILD ? 1 : 3;
constexpr uint16_t kOnlinePending = MERVANE_TALK_BUILD ? 2 : 4;

// Bus kinds of the links' records.
constexpr uint16_t kCascadeClientKind = 6;
constexpr uint16_t kRecordServerKind = 9;

// Event codes of one link's records.
struct Events {
  uint16_t linkLost;
  uint16_t loggedIn;
  uint16_t setData;  // SET with `Data`
  uint16_t run;
  uint16_t end;
  uint16_t remove;   // DELETE
  uint16_t volume;   // SET without `Data`
  uint16_t power;
};

constexpr Events kCascadeClientEvents{0, 1, 12, 20, 21, 19, 14, 15};
constexpr Events kRecordServerEvents{0, 1, 12, 20, 21, 13, 0, 0};

// Type code that the record-server link's RUN record carries: the "--" entry.
constexpr uint32_t kRecordRunTypeCode = 17;

}  // namespace QXServerLink

// The timings of a link, in milliseconds, and the clock it reads (ms since 1970, monotonic).
// The talk build has neither a connect wait nor a close delay: each run retries a failed
// attempt, and a lost link ends at once.
struct QXLinkTimings {
  int64_t firstAttemptMs = MERVANE_TALK_BUILD ? 20000 : 2000;  // from connect to the first attempt
  int64_t connectWaitMs = 5000;   // an attempt's time to complete; also the spacing of attempts
  int64_t onlineMs = MERVANE_TALK_BUILD ? 20000 : 2000;  // ONLINE keep-alives at least this far apart
  int64_t loginRepeatMs = 20000;  // talk build: an unanswered LOGIN is sent again after this
  int64_t runMs = 200;            // runs while connecting, logging in or online
  int64_t closeDelayMs = 5000;    // from the loss of the link to its link-lost record
  // Silence that ends the link while it is online: the client session's timeout.
  int64_t sessionTimeoutMs = MERVANE_TALK_BUILD ? 60000 : 30000;
  int64_t (*clock)() = &OS::NowMilliseconds;
};

#endif  // MERVANE_CORE_QXSERVERLINKTABLE_H_
