// The flat entries of the manager family: start and stop its listener, and answer and
// command one management console, named by the session handle that its kind-1 records
// carry.
//
// Results: 0 success; -1 a null argument or a header value (CSeq, Data, Type, Id) holding CR
// or LF (nothing sent); -5 no manager session under that handle (never existed, or its
// disconnect record was posted); -6 from a start while the family is started (also after a
// failed start, until the stop has run); a positive runtime error when the listener cannot
// be opened. Texts are NUL-terminated and copied before the call returns; bodies go out
// unchanged. Every entry may be called from any thread; the stop returns once the listening
// socket is closed.
//
// The core never learns the host's verdict on a manager's LOGIN and forwards its requests
// regardless: a host that refuses a manager answers with tlx_managerReplyError and then
// ends it with tlx_managerKill.
#ifndef MERVANE_CORE_TLXMANAGERINTERFACE_H_
#define MERVANE_CORE_TLXMANAGERINTERFACE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int tlx_startManagerService(uint16_t port);
int tlx_stopManagerService(void);
int tlx_managerKill(uint32_t handle);
int tlx_managerReplyOk(uint32_t handle, const char* cseq);
int tlx_managerReplyError(uint32_t handle, const char* cseq);
int tlx_managerReplyBody(uint32_t handle, const char* cseq, const char* body);
// "200 OK" with the bytes of the regular file at `path` as body (empty when it cannot be
// read, is not a regular file or is above 64 MiB). `path` must never be built from the
// text of a request: it names any file this process may read.
int tlx_managerReplyFile(uint32_t handle, const char* cseq, const char* path);
// SET with Data, then the body.
int tlx_managerSetData(uint32_t handle, const char* body, const char* data);
// DELETE with Id and Type.
int tlx_managerDelete(uint32_t handle, const char* type, const char* id);
// SET with Type and Id, then the body.
int tlx_managerSetTypeId(uint32_t handle, const char* type, const char* id, const char* body);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // MERVANE_CORE_TLXMANAGERINTERFACE_H_
