// What the live, NAT-client and multi-source sessions may be tuned with; the defaults are
// the production values. Tests shorten the timers and inject the local address.
#ifndef MERVANE_CORE_TLXLIVESETTINGS_H_
#define MERVANE_CORE_TLXLIVESETTINGS_H_

#include <cstdint>

#include "Mervane/Core/TLXSession.h"

struct TLXLiveSettings {
  // Returns the machine's first IPv4 address (host order); null: the local address table.
  using FirstLocalAddress = uint32_t (*)();

  TLXSessionSettings session;   // sink sweep, sink clock and limits of the session base
  int64_t silenceMs = 20000;    // a stream silent this long ends a live session
  int64_t announceMs = 5000;    // between two join datagrams of a sub-live or NAT source
  int64_t stopPollMs = 3000;    // a killing session looks this often for its sources
  FirstLocalAddress firstLocalAddress = nullptr;
};

#endif  // MERVANE_CORE_TLXLIVESETTINGS_H_
