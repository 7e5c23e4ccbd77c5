#pragma once

#include <cstddef>
#include <cstdint>

#include "Mervane/Core/TLXEventRecord.h"

#if MERVANE_TALK_BUILD
// The bus record (kind 0, event 8) that the update-data service posts for every request it
// acts on; the terminal manager reads it on the bus thread. It names the package's type by
// its code. Allocated with new by the poster and freed by the bus.
struct UpdateProgressEvent : TLXEventRecord {
  static constexpr uint16_t kKind = 0;
  static constexpr uint16_t kEvent = 8;

  // What became of the request.
  static constexpr uint16_t kAnswered = 0;   // a reply was sent
  static constexpr uint16_t kEnded = 1;      // an end request, or an offset past the end
  static constexpr uint16_t kNoPackage = 2;  // no package is loaded

  UpdateProgressEvent() : TLXEventRecord{kKind, kEvent} {}

  uint32_t typeCode = 0;  // the package's terminal-type code
  uint32_t terminalId = 0;
  uint16_t action = 0;
  uint16_t zero = 0;
  uint32_t total = 0;   // payload size of the package, 0 without one
  uint32_t offset = 0;  // the request's offset; the total for kEnded
};

static_assert(sizeof(UpdateProgressEvent) == 24);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(UpdateProgressEvent, typeCode) == 4);
static_assert(offsetof(UpdateProgressEvent, terminalId) == 8);
static_assert(offsetof(UpdateProgressEvent, action) == 12);
static_assert(offsetof(UpdateProgressEvent, zero) == 14);
static_assert(offsetof(UpdateProgressEvent, total) == 16);
static_assert(offsetof(UpdateProgressEvent, offset) == 20);
#pragma GCC diagnostic pop
#else
// The bus record (kind 0, event 10) that the update-data service posts for every request it
// acts on; the terminal manager reads it on the bus thread. Allocated with new by the
// poster and freed by the bus.
struct UpdateProgressEvent : TLXEventRecord {
  static constexpr uint16_t kKind = 0;
  static constexpr uint16_t kEvent = 10;
  static constexpr size_t kTypeNameSize = 32;

  // What became of the request.
  static constexpr uint16_t kAnswered = 0;   // a reply was sent
  static constexpr uint16_t kEnded = 1;      // an end request, or an offset past the end
  static constexpr uint16_t kNoPackage = 2;  // no package is loaded

  UpdateProgressEvent() : TLXEventRecord{kKind, kEvent} {}

  uint32_t reserved = 0;
  uint32_t terminalId = 0;
  uint16_t action = 0;
  uint32_t total = 0;   // payload size of the package, 0 without one
  uint32_t offset = 0;  // the request's offset; the total for kEnded
  char typeName[kTypeNameSize] = {};  // the package's terminal type, NUL-terminated
};

static_assert(sizeof(UpdateProgressEvent) == 56);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The terminal id sits where the login and logout records keep it.
static_assert(offsetof(UpdateProgressEvent, terminalId) == 8);
static_assert(offsetof(UpdateProgressEvent, action) == 12);
static_assert(offsetof(UpdateProgressEvent, total) == 16);
static_assert(offsetof(UpdateProgressEvent, offset) == 20);
static_assert(offsetof(UpdateProgressEvent, typeName) == 24);
#pragma GCC diagnostic pop
#endif
