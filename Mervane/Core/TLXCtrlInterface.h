// The flat entries with which a host starts and stops the terminal-control families'
// listeners and sends commands to one connected terminal, named by its terminal id (learnt
// from the login records on the message bus).
//
// Results: 0 success; -1 a null argument or a header value holding CR or LF (nothing sent);
// -5 no session under that id; -6 the family is already started (also after a failed start,
// until its stop has run); a positive runtime error when the listener cannot be opened.
// Texts are NUL-terminated and copied before the call returns. Every entry may be called
// from any thread; a stop returns once the listening socket is closed.
#ifndef MERVANE_CORE_TLXCTRLINTERFACE_H_
#define MERVANE_CORE_TLXCTRLINTERFACE_H_

#include <stdint.h>

#include "Mervane/Core/TermBroadcastInfo.h"
#include "Mervane/Core/TermCaptureInfo.h"

#ifdef __cplusplus
extern "C" {
#endif

// Terminal control: playback terminals of the types "01", "PR", "IP" and "H01".
int tlx_startTermCtrlService(uint16_t port);
int tlx_stopTermCtrlService(void);
int tlx_termCtrlReplyOk(uint32_t id, const char* cseq);
int tlx_termCtrlReplyError(uint32_t id, const char* cseq);
int tlx_termCtrlReplyMission(uint32_t id, const char* cseq, const char* mission);
int tlx_termCtrlReplyMissionOption(uint32_t id, const char* cseq, const char* mission,
                                   const char* option);
int tlx_termCtrlKill(uint32_t id);
int tlx_termCtrlSetVolume(uint32_t id, uint8_t volume);
int tlx_termCtrlSetPower(uint32_t id, uint16_t power);
int tlx_termCtrlSetVolumeLock(uint32_t id, uint8_t volume, uint8_t lock);
int tlx_termCtrlStartBroadcast(uint32_t id, const TermBroadcastInfo* info);
int tlx_termCtrlStopBroadcast(uint32_t id);
int tlx_termCtrlStartPlay(uint32_t id, const TermBroadcastInfo* info);
int tlx_termCtrlStopPlay(uint32_t id);
int tlx_termCtrlGetAddress(uint32_t id, uint32_t* address);
int tlx_termCtrlGetPort(uint32_t id, uint16_t* port);
int tlx_termCtrlReplyDataOption(uint32_t id, const char* cseq, const char* data,
                                const char* option);
int tlx_termCtrlReplyDataRaw(uint32_t id, const char* cseq, const char* data,
                             const char* text);
// A null option sends GET with only its CSeq.
int tlx_termCtrlGet(uint32_t id, const char* option);
int tlx_termCtrlSetDataRaw(uint32_t id, const char* data, const char* text);
int tlx_termCtrlSetDataOption(uint32_t id, const char* data, const char* option);
int tlx_termCtrlSetBCast(uint32_t id, uint16_t value);
int tlx_termCtrlSetForce(uint32_t id, uint8_t value);
#if !MERVANE_TALK_BUILD
// Not in the talk build, whose header table has no MainPower and Relay.
int tlx_termCtrlSetMainPower(uint32_t id, uint8_t value);
int tlx_termCtrlSetRelay(uint32_t id, uint8_t value);
#endif
// SET with a CSeq line, then `text` (the caller's header lines and the empty line) unchanged.
int tlx_termCtrlSetRaw(uint32_t id, const char* text);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // MERVANE_CORE_TLXCTRLINTERFACE_H_
