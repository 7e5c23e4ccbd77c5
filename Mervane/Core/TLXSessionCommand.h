// A playlist command to a file session, as the host hands it over. Compiles as C too; a C
// host zeroes the record before filling it, as its C++ defaults do.
#ifndef MERVANE_CORE_TLXSESSIONCOMMAND_H_
#define MERVANE_CORE_TLXSESSIONCOMMAND_H_

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#include "Mervane/Core/TLXFlatC.h"

enum { kTLXCommandPathSize = 256 };

typedef struct TLXSessionCommand {
#ifdef __cplusplus
  // Command codes.
  static constexpr uint16_t kLoop = 0;       // play mode 0
  static constexpr uint16_t kOnePass = 1;    // play mode 1
  static constexpr uint16_t kModeFour = 4;   // play mode 4
  static constexpr uint16_t kNext = 5;
  static constexpr uint16_t kPrevious = 6;
  static constexpr uint16_t kPause = 7;
  static constexpr uint16_t kPlay = 8;
  static constexpr uint16_t kSeek = 9;       // 10 and 15 seek as well
  static constexpr uint16_t kSeekAlt = 10;
  static constexpr uint16_t kMoveUp = 11;
  static constexpr uint16_t kMoveDown = 12;
  static constexpr uint16_t kDelete = 13;
  static constexpr uint16_t kAppend = 14;
  static constexpr uint16_t kSeekAlt2 = 15;
  static constexpr uint16_t kReport = 16;
  static constexpr size_t kPathSize = kTLXCommandPathSize;
#endif

  uint16_t code TLX_DEFAULT(0);
  uint16_t value TLX_DEFAULT(0);  // seconds for a seek
  uint8_t unused[4] TLX_DEFAULT({});
  char path[kTLXCommandPathSize] TLX_DEFAULT({});  // append
  uint16_t index TLX_DEFAULT(0);                   // move and delete
} TLXSessionCommand;
static_assert(offsetof(TLXSessionCommand, value) == 2 && offsetof(TLXSessionCommand, path) == 8 &&
                  offsetof(TLXSessionCommand, index) == 264,
              "TLXSessionCommand layout");

#endif  // MERVANE_CORE_TLXSESSIONCOMMAND_H_
