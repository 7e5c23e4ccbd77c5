// The flat entries through which a host creates, steers, queries and stops the media
// sessions of its broadcast tasks. Every session is named by a non-zero u32 handle of kind
// kSession; creation entries return it, or 0 when no session could be built (the
// information record is then untouched). Entries that take a session return -5 for an
// unknown, stale or foreign handle and for a session of another family (the query: false).
// The entries run on the host's threads; they hold the handle table's lock while they use a
// session, so a session is never deleted under them.
#ifndef MERVANE_CORE_TLXTASKINTERFACE_H_
#define MERVANE_CORE_TLXTASKINTERFACE_H_

#include <cstdint>

#include "Mervane/Core/BroadcastTaskRecord.h"
#include "Mervane/Core/TLXSessionInfo.h"

namespace TLXTaskResult {
constexpr int kOK = 0;
constexpr int kFailed = -1;
constexpr int kNoSession = -5;
}  // namespace TLXTaskResult

extern "C" {

// A local-mic session on a pool port; info status 0 and port. 0 when the socket or the
// capture device cannot be opened.
uint32_t tlx_createLocalMicSession(TLXSessionInfo* info);

// code 5: whether the session has stopped; other codes and unknown handles: false.
bool tlx_querySession(uint32_t session, int code);
// Status 0; for a named session its name and address text; port, format and sample rate.
// -5 no session, -1 without info, else 0.
int tlx_getFileSessionInfo(int unused, uint32_t session, TLXSessionInfo* info);
// As tlx_getFileSessionInfo, and byte 92 = 0 and the live source's port (0 outside the live
// family). -5 no session, -1 without info, else 0.
int tlx_getSessionInfo(uint32_t session, TLXSessionInfo* info);
// Adds a sink for the dotted address text and port; -1 for bad text or a taken pair.
int tlx_addTerminal(uint32_t session, const char* address, uint16_t port);
// Removes the terminal's sink; -1 when it has none.
int tlx_removeTerminal(int unused, uint32_t session, uint32_t terminalId);
// Asks the session to end; its handle is unknown from now on. 0.
int tlx_stopSession(uint32_t session);
// As tlx_stopSession, and a live session reports no end on the bus. 0.
int tlx_stopLiveSession(uint32_t session);

}  // extern "C"

#endif  // MERVANE_CORE_TLXTASKINTERFACE_H_
