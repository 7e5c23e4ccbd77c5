// The bus record (kind 0, event 0) that an update-terminal session posts when it closes,
// whether or not its terminal logged in. Allocated with new by the poster and freed by the
// bus; its 12-byte layout is fixed.
#ifndef MERVANE_CORE_TERMINALLOGOUTEVENT_H_
#define MERVANE_CORE_TERMINALLOGOUTEVENT_H_

#include <cstddef>
#include <cstdint>

#include "Mervane/Core/TLXEventRecord.h"
#include "Mervane/Core/TLXProtocol.h"

struct TerminalLogoutEvent : TLXEventRecord {
  static constexpr uint16_t kKind = 0;
  static constexpr uint16_t kEvent = 0;

  TerminalLogoutEvent() : TLXEventRecord{kKind, kEvent} {}

  uint32_t typeCode = kTLXTermTypeEmpty;  // of the accepted LOGIN; 18 without one
  uint32_t terminalId = 0;                // 0 when the terminal never logged in
};

static_assert(sizeof(TerminalLogoutEvent) == 12);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(TerminalLogoutEvent, typeCode) == 4);
static_assert(offsetof(TerminalLogoutEvent, terminalId) == 8);
#pragma GCC diagnostic pop

#endif  // MERVANE_CORE_TERMINALLOGOUTEVENT_H_
