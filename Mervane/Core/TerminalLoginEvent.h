// The bus record (kind 0, event 1) that an update-terminal session posts when a terminal's
// LOGIN is accepted. Allocated with new by the poster and freed by the bus; its 76-byte
// layout is fixed, since the host reads it field by field.
#ifndef MERVANE_CORE_TERMINALLOGINEVENT_H_
#define MERVANE_CORE_TERMINALLOGINEVENT_H_

#include <cstddef>
#include <cstdint>

#include "Mervane/Core/TLXEventRecord.h"
#include "Mervane/Core/TLXProtocol.h"

struct TerminalLoginEvent : TLXEventRecord {
  static constexpr uint16_t kKind = 0;
  static constexpr uint16_t kEvent = 1;
  static constexpr uint32_t kTextSize = 32;  // at most 31 characters and a terminating zero

  TerminalLoginEvent() : TLXEventRecord{kKind, kEvent} {}

  uint32_t typeCode = kTLXTermTypeEmpty;  // of the `Type` header; 17 unknown, 18 absent
  uint32_t terminalId = 0;
  char version[kTextSize] = {};   // `Ver`; empty when absent
  char typeText[kTextSize] = {};  // `Type` as received; empty when absent
};

static_assert(sizeof(TerminalLoginEvent) == 76);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(TerminalLoginEvent, typeCode) == 4);
static_assert(offsetof(TerminalLoginEvent, terminalId) == 8);
static_assert(offsetof(TerminalLoginEvent, version) == 12);
static_assert(offsetof(TerminalLoginEvent, typeText) == 44);
#pragma GCC diagnostic pop

#endif  // MERVANE_CORE_TERMINALLOGINEVENT_H_
