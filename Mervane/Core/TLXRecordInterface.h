// The flat entries with which a host creates and uses the core's link to a record server.
// The link's records arrive on the bus as kind 9 and carry its handle.
//
// Results: 0 success; -1 a null argument or a header value holding CR or LF (nothing sent);
// -5 no link has the handle. Texts are NUL-terminated and copied before the call returns.
// Every entry may be called from any thread.
#ifndef MERVANE_CORE_TLXRECORDINTERFACE_H_
#define MERVANE_CORE_TLXRECORDINTERFACE_H_

#include <stdint.h>

#include "Mervane/Core/TermBroadcastInfo.h"

#ifdef __cplusplus
extern "C" {
#endif

// Ends the current link, if any, and creates a link to `host`:`port` (dotted IPv4) logging
// in with `id` and `name` (cut at 32 characters). 0; -1 when the host or the name is
// refused (the current link stays).
int tlx_createRecordServer(const char* host, uint16_t port, uint16_t id, const char* name);
// Replies "TLX/1.0 200 OK" / "TLX/1.0 400 Error" with `cseq`.
int tlx_recordServerReplyOk(uint32_t handle, const char* cseq);
int tlx_recordServerReplyError(uint32_t handle, const char* cseq);
// SET with `Data`, `ContextLength` and the body.
int tlx_recordServerSet(uint32_t handle, const char* data, const char* body);
// END with `Data` and `Mission`.
int tlx_recordServerEnd(uint32_t handle, const char* data, int mission);
// BROADCAST written from `info`.
int tlx_recordServerBroadcast(uint32_t handle, const TermBroadcastInfo* info);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // MERVANE_CORE_TLXRECORDINTERFACE_H_
