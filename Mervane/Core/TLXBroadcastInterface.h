// The flat entries of the broadcast interface: start and stop its listener, and answer and
// command one broadcast client, named by the session handle that its kind-11 records carry.
// The talk build has no broadcast interface.
//
// Results: 0 success; -1 a null argument or a CSeq or Data value holding CR or LF (nothing
// sent); -5 no broadcast client under that handle (never existed, or its disconnect record
// was posted); -6 from a start while the interface is started (also after a failed start,
// until the stop has run); a positive runtime error when the listener cannot be opened.
// Texts are NUL-terminated and copied before the call returns; bodies and raw texts go out
// unchanged. Every entry may be called from any thread; the stop returns once the listening
// socket is closed.
//
// The core never learns the host's verdict on a broadcast client's LOGIN and forwards its
// requests regardless: a host that refuses a client answers with tlx_broadcastIfReplyError
// and then ends it with tlx_broadcastIfKill.
#ifndef MERVANE_CORE_TLXBROADCASTINTERFACE_H_
#define MERVANE_CORE_TLXBROADCASTINTERFACE_H_

#if !MERVANE_TALK_BUILD

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int tlx_startBroadcastInterface(uint16_t port);
int tlx_stopBroadcastInterface(void);
int tlx_broadcastIfKill(uint32_t handle);
int tlx_broadcastIfReplyOk(uint32_t handle, const char* cseq);
int tlx_broadcastIfReplyError(uint32_t handle, const char* cseq);
// SET with Data, then the body.
int tlx_broadcastIfSetData(uint32_t handle, const char* data, const char* body);
// BROADCAST with Data, then the body.
int tlx_broadcastIfBroadcastData(uint32_t handle, const char* data, const char* body);
// DELETE with a CSeq line, then `text` (the caller's header lines and the empty line).
int tlx_broadcastIfDelete(uint32_t handle, const char* text);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // !MERVANE_TALK_BUILD

#endif  // MERVANE_CORE_TLXBROADCASTINTERFACE_H_
