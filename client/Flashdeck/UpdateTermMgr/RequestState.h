#pragma once

#include <cstdint>

// One pending control request.
struct RequestState {
  uint16_t cseq;
  int status;        // 0 pending, else the reply's status code
  int64_t deadline;  // whole seconds of the control client's clock
};
