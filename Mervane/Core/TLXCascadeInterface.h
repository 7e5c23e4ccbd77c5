// The flat entries of the cascade service: start and stop its listener, and answer and
// command one sub-server, named by the session handle that its kind-5 records carry.
//
// Results: 0 success; -1 a null argument or a CSeq or Data value holding CR or LF (nothing
// sent); for a handle that names no sub-server, -5 from tlx_cascadeReplyOk and
// tlx_cascadeReplyError and -1 from the tlx_cascadeSub* entries; -6 from a start while the
// service is started (also after a failed start, until the stop has run); a positive
// runtime error when the listener cannot be opened. Texts are NUL-terminated and copied
// before the call returns; bodies go out unchanged. Every entry may be called from any
// thread; the stop returns once the listening socket is closed.
//
// The core never learns the host's verdict on a sub-server's LOGIN and forwards its
// requests regardless: a host that refuses a sub-server answers with tlx_cascadeReplyError
// and then ends it with tlx_cascadeSubKick.
#ifndef MERVANE_CORE_TLXCASCADEINTERFACE_H_
#define MERVANE_CORE_TLXCASCADEINTERFACE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int tlx_startCascadeService(uint16_t port);
int tlx_stopCascadeService(void);
int tlx_cascadeReplyOk(uint32_t handle, const char* cseq);
int tlx_cascadeReplyError(uint32_t handle, const char* cseq);
int tlx_cascadeSubReplyOk(uint32_t handle, const char* cseq);
int tlx_cascadeSubReplyBody(uint32_t handle, const char* cseq, const char* body);
int tlx_cascadeSubReplyError(uint32_t handle, const char* cseq);
// RUN with Data, then the body.
int tlx_cascadeSubRun(uint32_t handle, const char* data, const char* body);
// END with Data and Mission.
int tlx_cascadeSubEnd(uint32_t handle, const char* data, int mission);
// SET with Data, then the body.
int tlx_cascadeSubSet(uint32_t handle, const char* data, const char* body);
// Stores the sub-server's IPv4 address in host byte order.
int tlx_cascadeSubAddress(uint32_t handle, uint32_t* address);
// SET with Id, Type (the name of the type index) and Volume or Power.
int tlx_cascadeSubVolume(uint32_t handle, int id, uint16_t typeIndex, uint8_t volume);
int tlx_cascadeSubPower(uint32_t handle, int id, uint16_t typeIndex, uint16_t power);
int tlx_cascadeSubPowerValue(uint32_t handle, int id, uint16_t typeIndex, int power);
// Ends the sub-server's session as a timeout does; its disconnect record follows.
int tlx_cascadeSubKick(uint32_t handle);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // MERVANE_CORE_TLXCASCADEINTERFACE_H_
