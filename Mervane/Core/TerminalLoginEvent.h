// The bus record (kind 0, event 1) that an update-terminal session posts when a terminal's
// LOGIN is accepted. Allocated by the poster and freed by the bus; its layout is fixed, since
// the host reads it field by field: 76 bytes, or the talk build's record that follows the
// version's length.
#ifndef MERVANE_CORE_TERMINALLOGINEVENT_H_
#define MERVANE_CORE_TERMINALLOGINEVENT_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Mervane/Core/TLXEventRecord.h"
#include "Mervane/Core/TLXProtocol.h"
#include "runtime/OSMemory.h"
#include "runtime/StrPtrLen.h"

#if MERVANE_TALK_BUILD
// The talk build's record has no type text and is as long as its version: a 12-byte head,
// then the whole `Ver` text and its zero, in a zero-filled block of version length + 17
// bytes (the 4 bytes behind the zero stay 0). Made by create, freed by destroy.
struct TerminalLoginEvent : TLXEventRecord {
  static constexpr uint16_t kKind = 0;
  static constexpr uint16_t kEvent = 1;
  // Bytes of the block beyond the version's characters: head, zero and 4 spare.
  static constexpr size_t kBytesBeyondText = 17;

  // Returns a new record carrying `version` whole (empty when absent).
  static TerminalLoginEvent* create(uint32_t typeCode, uint32_t terminalId,
                                    const StrPtrLen& version);
  // The bus's deleter of a record made by create.
  static void destroy(TLXEventRecord* record);

  // The version text, zero-terminated, at offset 12.
  const char* version() const { return reinterpret_cast<const char*>(this + 1); }

  uint32_t typeCode;    // of the `Type` header; 11 for a name not in the table or none
  uint32_t terminalId;  // of the `Id` header
};

static_assert(sizeof(TerminalLoginEvent) == 12);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(TerminalLoginEvent, typeCode) == 4);
static_assert(offsetof(TerminalLoginEvent, terminalId) == 8);
#pragma GCC diagnostic pop

inline TerminalLoginEvent* TerminalLoginEvent::create(uint32_t typeCode, uint32_t terminalId,
                                                      const StrPtrLen& version) {
  auto* record = static_cast<TerminalLoginEvent*>(
      OSMemory::AllocateZeroed(size_t{version.Len} + kBytesBeyondText));
  record->kind = kKind;
  record->event = kEvent;
  record->typeCode = typeCode;
  record->terminalId = terminalId;
  if (version.Len != 0) std::memcpy(record + 1, version.Ptr, version.Len);
  return record;
}

inline void TerminalLoginEvent::destroy(TLXEventRecord* record) { std::free(record); }

#else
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
#endif

#endif  // MERVANE_CORE_TERMINALLOGINEVENT_H_
