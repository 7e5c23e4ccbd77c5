// The records a host hands to the task-interface entries. The session information record
// keeps its byte layout; the host owns every record and the entries only fill or read it.
// Compiles as C too; a C host zeroes TLXUnicastInfo, whose C++ defaults are zero.
#ifndef MERVANE_CORE_TLXSESSIONINFO_H_
#define MERVANE_CORE_TLXSESSIONINFO_H_

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#include "Mervane/Core/TLXFlatC.h"

#if MERVANE_TALK_BUILD
// In and out record of the session entries, the talk build's shorter form: the status
// shares byte 0 with the address text.
typedef struct TLXSessionInfo {
  union {
    uint8_t status;        // 0 when the entry succeeded
    char addressText[32];  // the session's local address text, for named sessions
  };
  uint16_t port;        // the session's local port; the requested port of a live session
  uint16_t taskType;    // chooses the session of tlx_createSession
  uint16_t format;      // audio format: 0 MP3, 2 IMA ADPCM
  uint16_t sampleRate;
  uint16_t sourcePort;  // where a live session's stream (a mic terminal's audio) must go
  uint8_t reserved42[2];
} TLXSessionInfo;
static_assert(sizeof(TLXSessionInfo) == 44 && offsetof(TLXSessionInfo, status) == 0 &&
                  offsetof(TLXSessionInfo, addressText) == 0 &&
                  offsetof(TLXSessionInfo, port) == 32 &&
                  offsetof(TLXSessionInfo, taskType) == 34 &&
                  offsetof(TLXSessionInfo, format) == 36 &&
                  offsetof(TLXSessionInfo, sampleRate) == 38 &&
                  offsetof(TLXSessionInfo, sourcePort) == 40,
              "TLXSessionInfo layout");
#else
// In and out record of the session entries.
typedef struct TLXSessionInfo {
  char addressText[32];  // the session's local address text, for named sessions
  uint8_t status;        // 0 when the entry succeeded
  char name[32];         // the session's name, for named sessions
  uint8_t reserved65;
  uint16_t port;  // the session's local port; the requested port of a live session
  uint8_t reserved68[2];
  uint16_t taskType;  // chooses the session of tlx_createSession
  uint8_t reserved72[8];
  uint16_t format;  // audio format: 0 MP3, 2 IMA ADPCM
  uint8_t reserved82[2];
  uint16_t sampleRate;
  uint8_t reserved86[6];
  uint8_t zero92;  // always written as 0
  uint8_t reserved93[33];
  uint16_t sourcePort;  // where a live session's stream must be sent
} TLXSessionInfo;
static_assert(sizeof(TLXSessionInfo) == 128 && offsetof(TLXSessionInfo, addressText) == 0 &&
                  offsetof(TLXSessionInfo, status) == 32 &&
                  offsetof(TLXSessionInfo, name) == 33 &&
                  offsetof(TLXSessionInfo, port) == 66 &&
                  offsetof(TLXSessionInfo, taskType) == 70 &&
                  offsetof(TLXSessionInfo, format) == 80 &&
                  offsetof(TLXSessionInfo, sampleRate) == 84 &&
                  offsetof(TLXSessionInfo, zero92) == 92 &&
                  offsetof(TLXSessionInfo, sourcePort) == 126,
              "TLXSessionInfo layout");
#endif

// Input of tlx_createLiveSession.
typedef struct TLXLiveFormat {
  uint16_t sampleRate;
  uint8_t reserved2[4];
  uint16_t format;
} TLXLiveFormat;
static_assert(sizeof(TLXLiveFormat) == 8 && offsetof(TLXLiveFormat, sampleRate) == 0 &&
                  offsetof(TLXLiveFormat, format) == 6,
              "TLXLiveFormat layout");

// Input of tlx_createUnicastSession: the unicast id and type.
typedef struct TLXUnicastInfo {
  uint32_t id TLX_DEFAULT(0);
  uint16_t type TLX_DEFAULT(0);
} TLXUnicastInfo;
static_assert(offsetof(TLXUnicastInfo, type) == 4, "TLXUnicastInfo layout");

#endif  // MERVANE_CORE_TLXSESSIONINFO_H_
