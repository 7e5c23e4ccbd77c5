// The flat entries with which a host creates, stops and uses this server's link to its
// cascade server (the cascade client). The link's records arrive on the bus as kind 6.
//
// Results: 0 success; -1 a null argument or a header value holding CR or LF (nothing sent);
// -5 no link (or, for the delete, a type index outside 0..17). Texts are NUL-terminated and
// copied before the call returns. Every entry may be called from any thread.
#ifndef MERVANE_CORE_TLXCASCADECLIENTINTERFACE_H_
#define MERVANE_CORE_TLXCASCADECLIENTINTERFACE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if MERVANE_TALK_BUILD
// Ends the current link, if any, and creates a link to `host`:`port` (dotted IPv4) logging
// in with `server`, `id` and `name` (cut at 32 characters). Returns 0, or -1 when the host
// or the name is refused (the current link then stays).
int tlx_createCascadeClient(const char* host, uint16_t port, uint16_t server, uint16_t id,
                            const char* name);
#else
// Returns the current link's handle unchanged when there is one; else creates a link to
// `host`:`port` (dotted IPv4) logging in with `server`, `id` and `name` (cut at 32
// characters) and returns its handle. 0 when the host or the name is refused.
uint32_t tlx_createCascadeClient(const char* host, uint16_t port, uint16_t server, uint16_t id,
                                 const char* name);
#endif
// Ends the link of `handle`; a create right after makes a new link. 0, or -5.
int tlx_stopCascadeClient(uint32_t handle);
// Replies "TLX/1.0 200 OK" / "TLX/1.0 400 Error" with `cseq` on the current link.
int tlx_cascadeClientReplyOk(const char* cseq);
int tlx_cascadeClientReplyError(const char* cseq);
// SET with `Data`, `ContextLength` and the body on the current link.
int tlx_cascadeClientSet(const char* data, const char* body);
// DELETE with `Id` (the text) and `Type` (the name of the type index) on the current link.
int tlx_cascadeClientDelete(int typeIndex, const char* id);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // MERVANE_CORE_TLXCASCADECLIENTINTERFACE_H_
