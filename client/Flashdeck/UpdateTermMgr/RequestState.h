#pragma once

#include <cstdint>

// Who may answer a request: one or two addresses (host order), or anyone for a broadcast.
struct ReplySources {
  uint32_t addresses[2] = {0, 0};
  bool anyone = false;

  // Only `ip` may answer.
  static ReplySources only(uint32_t ip) { return ReplySources{{ip, ip}, false}; }
  // `ip` or `other` may answer (a terminal that may answer from its new address).
  static ReplySources either(uint32_t ip, uint32_t other) { return ReplySources{{ip, other}, false}; }
  // Any sender may answer.
  static ReplySources any() { return ReplySources{{0, 0}, true}; }

  // Returns true when a reply from `sender` (host order) may complete the request.
  bool accepts(uint32_t sender) const { return anyone || sender == addresses[0] || sender == addresses[1]; }
};

// One pending control request.
struct RequestState {
  uint16_t cseq;
  int status;            // 0 pending, else the reply's status code
  int64_t deadline;      // whole seconds of the control client's clock
  ReplySources sources;  // whose replies count for it
};
