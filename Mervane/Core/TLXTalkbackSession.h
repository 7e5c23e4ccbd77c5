// A talkback (intercom) session: one UDP port on which terminals register with the 12-byte
// join datagram, and a relay that passes every other datagram of a registered party to all
// the other parties, unchanged. Datagrams of senders that never registered are dropped, so
// the session relays only for its parties. Parties silent for the sweep time are dropped
// once the session has had no datagram for the sweep interval.
//
// Runs on a task thread; created on the host's thread. Lock order: the talkback mutex, then
// the session mutex.
#ifndef MERVANE_CORE_TLXTALKBACKSESSION_H_
#define MERVANE_CORE_TLXTALKBACKSESSION_H_

#include <atomic>
#include <cstdint>

#include "Mervane/Core/TLXGroupSink.h"
#include "Mervane/Core/TLXSession.h"
#include "runtime/OSMutex.h"
#include "runtime/TimeoutTask.h"

// The talkback session's group sink over the session's socket.
class TLXTalkbackSink : public TLXGroupSink {
 public:
  using TLXGroupSink::TLXGroupSink;
  ~TLXTalkbackSink() override = default;
};

// What a talkback session may be tuned with; the defaults are the production values.
struct TLXTalkbackSettings {
  TLXSessionSettings session;  // the silence time and the party limit of the sweep
  int64_t sweepIntervalMs = 60;  // a sweep follows this long without any datagram
  int64_t endDelayMs = 3000;     // a killed session ends this long after
};

class TLXTalkbackSession : public TLXSession {
 public:
  static constexpr uint32_t kReceiveBytes = 8192;

  // Builds a session bound to `port` (0: the pool or the system chooses); null when the
  // socket cannot be opened or bound.
  static TLXTalkbackSession* createTalkbackSession(uint16_t port,
                                                   const TLXTalkbackSettings& settings = {});
  ~TLXTalkbackSession() override;

  // Kill: stops relaying, also between two datagrams of one read, and ends endDelayMs
  // later. Timeout: sweeps silent parties. Read: takes joins and relays. Returns 0 (wait
  // for the next event).
  int64_t Run() override;

  // Datagrams relayed since creation.
  uint64_t relayedCount() const { return fRelayed.load(); }

 private:
  explicit TLXTalkbackSession(const TLXTalkbackSettings& settings);
  // Opens, binds and arms the socket; 0 or -1.
  int init(uint16_t port);
  // Takes every waiting datagram: joins register or refresh their sender, a party's other
  // datagrams refresh it and go to every other party, strangers' are dropped. Stops before
  // a relay once a kill has arrived, and then returns true.
  bool readAll();
  // Takes the events given since the run began; true when a kill is among them. The others
  // are given again for the next run.
  bool killArrived();

  const TLXTalkbackSettings fTalkbackSettings;
  TimeoutTask fSweepTimeout;
  OSMutex fMutex;  // guards the receive and the relay
  bool fDead = false;  // the task's own thread only
  int64_t fEndAtMs = 0;
  TLXTalkbackSink fTalkbackSink;
  uint32_t fLastAddress = 0;
  uint16_t fLastPort = 0;
  std::atomic<uint64_t> fRelayed{0};
};

#endif  // MERVANE_CORE_TLXTALKBACKSESSION_H_
