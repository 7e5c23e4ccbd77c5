// The flat entries of the telephone gateways (type "T01"): start and stop of their listener,
// the generic per-id operations on the gateways' table, and the HandUp, HandOff and Call
// commands. Results, texts and threads as in TLXFamilyCtrlInterface.h.
#ifndef MERVANE_CORE_TLXPHONECTRLINTERFACE_H_
#define MERVANE_CORE_TLXPHONECTRLINTERFACE_H_

#include <stdint.h>

#include "Mervane/Core/TermBroadcastInfo.h"
#include "Mervane/Core/TermCaptureInfo.h"

#if !MERVANE_TALK_BUILD

#ifdef __cplusplus
extern "C" {
#endif

int tlx_startPhoneCtrlService(uint16_t port);
int tlx_stopPhoneCtrlService(void);
int tlx_phoneCtrlKill(uint32_t id);
int tlx_phoneCtrlStartBroadcast(uint32_t id, const TermBroadcastInfo* info);
int tlx_phoneCtrlStopBroadcast(uint32_t id);
int tlx_phoneCtrlStartCapture(uint32_t id, const TermCaptureInfo* info);
int tlx_phoneCtrlStopCapture(uint32_t id, const TermCaptureInfo* info);
int tlx_phoneCtrlGetAddress(uint32_t id, uint32_t* address);
int tlx_phoneCtrlGetPort(uint32_t id, uint16_t* port);
int tlx_phoneCtrlReplyOk(uint32_t id, const char* cseq);
int tlx_phoneCtrlReplyError(uint32_t id, const char* cseq);
// Starts a new call (the ring count and the caller report start afresh) and sends HandOff.
int tlx_phoneCtrlHandOff(uint32_t id);
int tlx_phoneCtrlHandUp(uint32_t id);
// Dials `number`; `reserved` is not read.
int tlx_phoneCtrlCall(uint32_t id, uint32_t reserved, const char* number);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // !MERVANE_TALK_BUILD

#endif  // MERVANE_CORE_TLXPHONECTRLINTERFACE_H_
