// The flat entries through which a host creates, steers, queries and stops the media
// sessions of its broadcast tasks. Every session is named by a non-zero u32 handle of kind
// kSession; creation entries return it, or 0 when no session could be built (the
// information record is then untouched). Entries that take a session return -5 for an
// unknown, stale or foreign handle and for a session of another family (the query: false);
// after a stop entry the handle names no session any more.
//
// The talk build has only tlx_createSession, tlx_createUnicastSession, tlx_createLiveSession,
// tlx_controlSession, tlx_getFileSessionInfo, tlx_removeTerminal and tlx_stopSession, with
// its shorter information record.
//
// The entries run on the host's threads; they hold the handle table's lock while they use a
// session, so a session is never deleted under them. The entries and their records compile
// as C too; the settings seam is C++ only.
#ifndef MERVANE_CORE_TLXTASKINTERFACE_H_
#define MERVANE_CORE_TLXTASKINTERFACE_H_

#include <stdbool.h>
#include <stdint.h>

#include "Mervane/Core/BroadcastTaskRecord.h"
#include "Mervane/Core/TLXPlaylistEntry.h"
#include "Mervane/Core/TLXSessionCommand.h"
#include "Mervane/Core/TLXSessionInfo.h"

#ifdef __cplusplus
#include "Mervane/Core/TLXFileSession.h"
#include "Mervane/Core/TLXLiveSettings.h"
#if !MERVANE_TALK_BUILD
#include "Mervane/Core/TLXLocalMicSession.h"
#endif
#include "Mervane/Core/TLXUnicastSession.h"

namespace TLXTaskResult {
constexpr int kOK = 0;
constexpr int kFailed = -1;
constexpr int kNoSession = -5;
}  // namespace TLXTaskResult

// How the entries tune the sessions they make; the defaults are the production values.
struct TLXTaskInterfaceSettings {
  TLXFileSessionSettings file;  // file, unicast, capture and memory sessions
  TLXLiveSettings live;         // live, sub-live, record-live, NAT-client, multi-source
#if !MERVANE_TALK_BUILD
  TLXLocalMicSettings localMic;
#endif
};
// Replaces the settings of sessions made from now on. For hosts and tests without sound
// devices or with shorter timers.
void tlxSetTaskInterfaceSettings(const TLXTaskInterfaceSettings& settings);

extern "C" {
#endif

// Creation. Each returns the new session's handle, or 0.

#if MERVANE_TALK_BUILD
// The session for the task type in info->taskType, over `count` entries of `playlist`, with
// `task` as its context; WAV types (7, 8, 18) loop with no limit and no multicast, unicast
// types (5, 6) take `unicastId`, and `limitSeconds` limits the other file sessions' play
// time (0: none). Info status 0 and port.
uint32_t tlx_createSession(const TLXPlaylistEntry* playlist, int count,
                           const BroadcastTaskRecord* task, TLXSessionInfo* info, int unicastId,
                           int limitSeconds);
#else
// The session for the task type in info->taskType, over `count` entries of `playlist`, with
// `task` as its context; `limitSeconds` limits file sessions' play time (0: none). Info
// status 0 and port.
uint32_t tlx_createSession(const TLXPlaylistEntry* playlist, int count,
                           const BroadcastTaskRecord* task, TLXSessionInfo* info, int unused,
                           int limitSeconds);
#endif
// A unicast session over MP3 entries, started at once; info status 0 and port.
uint32_t tlx_createUnicastSession(const TLXPlaylistEntry* playlist, int count,
                                  TLXSessionInfo* info, void* context,
                                  const TLXUnicastInfo* unicast);
// A live session on info->port (0: a pool port), in the format of `format`; a multicast
// task's session sends to 224.0.0.1. Info as tlx_getSessionInfo fills it (the talk build:
// status 0, address text when named, port, format, rate and the live source's port).
uint32_t tlx_createLiveSession(const TLXLiveFormat* format, TLXSessionInfo* info,
                               const BroadcastTaskRecord* task);
#if !MERVANE_TALK_BUILD
// A local-mic session on a pool port; info status 0 and port. 0 when the socket or the
// capture device cannot be opened.
uint32_t tlx_createLocalMicSession(TLXSessionInfo* info);
// A NAT-client session; info status 0 and port.
uint32_t tlx_createNatClientSession(TLXSessionInfo* info);
// A multi-source session looping the WAV file at `path`; info status 0, port, byte 92 = 0
// and the port its live input listens on.
uint32_t tlx_createMultiSourceSession(const char* path, TLXSessionInfo* info);
// A memory session over the task's audio image (MP3 when the source field is 7, else WAV);
// info format, and sample rate 0 (the image is parsed at the start).
uint32_t tlx_createMemoryFileSession(const BroadcastTaskRecord* task, TLXSessionInfo* info);

#endif  // !MERVANE_TALK_BUILD

// Steering and queries of one session.

#if MERVANE_TALK_BUILD
// Obeys the playlist command: `target` 5 with the playlist session's table, any other
// value with the file session's. 0 done, -1 refused, no command or no such session.
int tlx_controlSession(uint32_t session, const TLXSessionCommand* command, int target);
#else
// Obeys the playlist command; file sessions only. 0 done, -1 refused or no command.
int tlx_controlSession(uint32_t session, const TLXSessionCommand* command, int unused);
// code 5: whether the session has stopped; other codes and unknown handles: false.
bool tlx_querySession(uint32_t session, int code);
#endif
// Status 0; for a named session its name and address text; port, format and sample rate.
// -1 without info, else 0.
int tlx_getFileSessionInfo(int unused, uint32_t session, TLXSessionInfo* info);
#if !MERVANE_TALK_BUILD
// As tlx_getFileSessionInfo, and byte 92 = 0 and the port a live stream must be sent to
// (0 for sessions that take no stream). -1 without info, else 0.
int tlx_getSessionInfo(uint32_t session, TLXSessionInfo* info);
// Names the server of a NAT-client session; -1 for text that is not a dotted address.
int tlx_setNatServer(uint32_t session, const char* address, uint16_t port);
// Adds a sink for the dotted address text and port; -1 for bad text or a taken pair.
int tlx_addTerminal(uint32_t session, const char* address, uint16_t port);
// Switch a multi-source session to its live input or back to its file. 0.
int tlx_switchToLive(uint32_t session);
int tlx_switchToFile(uint32_t session);
// As tlx_stopSession, and a live session reports no end on the bus. 0.
int tlx_stopLiveSession(uint32_t session);
#endif  // !MERVANE_TALK_BUILD
// Removes the terminal's sink; -1 when it has none.
int tlx_removeTerminal(int unused, uint32_t session, uint32_t terminalId);
// Asks the session to end; its handle names no session from now on. 0.
int tlx_stopSession(uint32_t session);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // MERVANE_CORE_TLXTASKINTERFACE_H_
