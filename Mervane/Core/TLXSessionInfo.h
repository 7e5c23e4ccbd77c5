// The records a host hands to the task-interface entries. The session information record
// keeps its byte layout; the host owns every record and the entries only fill or read it.
#ifndef MERVANE_CORE_TLXSESSIONINFO_H_
#define MERVANE_CORE_TLXSESSIONINFO_H_

#include <cstddef>
#include <cstdint>

#if MERVANE_TALK_BUILD
// In and out record of the session entries, the talk build's shorter form: the status
// shares byte 0 with the address text.
struct TLXSessionInfo {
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
};
static_assert(sizeof(TLXSessionInfo) == 44);
static_assert(offsetof(TLXSessionInfo, status) == 0);
static_assert(offsetof(TLXSessionInfo, addressText) == 0);
static_assert(offsetof(TLXSessionInfo, port) == 32);
static_assert(offsetof(TLXSessionInfo, taskType) == 34);
static_assert(offsetof(TLXSessionInfo, format) == 36);
static_assert(offsetof(TLXSessionInfo, sampleRate) == 38);
static_assert(offsetof(TLXSessionInfo, sourcePort) == 40);
#else
// In and out record of the session entries.
struct TLXSessionInfo {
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
};
static_assert(sizeof(TLXSessionInfo) == 128);
static_assert(offsetof(TLXSessionInfo, addressText) == 0);
static_assert(offsetof(TLXSessionInfo, status) == 32);
static_assert(offsetof(TLXSessionInfo, name) == 33);
static_assert(offsetof(TLXSessionInfo, port) == 66);
static_assert(offsetof(TLXSessionInfo, taskType) == 70);
static_assert(offsetof(TLXSessionInfo, format) == 80);
static_assert(offsetof(TLXSessionInfo, sampleRate) == 84);
static_assert(offsetof(TLXSessionInfo, zero92) == 92);
static_assert(offsetof(TLXSessionInfo, sourcePort) == 126);
#endif

// Input of tlx_createLiveSession.
struct TLXLiveFormat {
  uint16_t sampleRate;
  uint8_t reserved2[4];
  uint16_t format;
};
static_assert(sizeof(TLXLiveFormat) == 8);
static_assert(offsetof(TLXLiveFormat, sampleRate) == 0);
static_assert(offsetof(TLXLiveFormat, format) == 6);

#endif  // MERVANE_CORE_TLXSESSIONINFO_H_
