// The flat entries of the further terminal-control families: capture units, fire-alarm
// hosts, paging microphones, power switches and broadcast consoles. They work as the
// terminal-control entries do (TLXCtrlInterface.h), each on its own family's table.
//
// Results: 0 success; -1 a null argument or a header value holding CR or LF (nothing sent);
// -5 no session under that id; -6 the family is already started (also after a failed start,
// until its stop has run); a positive runtime error when the listener cannot be opened.
// Texts are NUL-terminated and copied before the call returns. Every entry may be called
// from any thread; a stop returns once the listening socket is closed.
//
// The broadcast console and the talkback manager have no start entry: a host that serves
// them starts their listener class's family itself.
#ifndef MERVANE_CORE_TLXFAMILYCTRLINTERFACE_H_
#define MERVANE_CORE_TLXFAMILYCTRLINTERFACE_H_

#include <stdint.h>

#include "Mervane/Core/MicTalkbackInfo.h"
#include "Mervane/Core/TermBroadcastInfo.h"
#include "Mervane/Core/TermCaptureInfo.h"

#ifdef __cplusplus
extern "C" {
#endif

// Capture units (type "CAP").
int tlx_startCapCtrlService(uint16_t port);
int tlx_stopCapCtrlService(void);
int tlx_capCtrlGetAddress(uint32_t id, uint32_t* address);
int tlx_capCtrlKill(uint32_t id);
int tlx_capCtrlStartBroadcast(uint32_t id, const TermBroadcastInfo* info);
int tlx_capCtrlStopBroadcast(uint32_t id);
int tlx_capCtrlStartCapture(uint32_t id, const TermCaptureInfo* info);
int tlx_capCtrlStopCapture(uint32_t id, const TermCaptureInfo* info);

// Fire-alarm hosts (type "FR").
int tlx_startFireCtrlService(uint16_t port);
int tlx_stopFireCtrlService(void);
int tlx_fireCtrlGetAddress(uint32_t id, uint32_t* address);
int tlx_fireCtrlKill(uint32_t id);
// A null option sends GET with only its CSeq.
int tlx_fireCtrlGet(uint32_t id, const char* option);
int tlx_fireCtrlReplyOk(uint32_t id, const char* cseq);

// Paging microphones (any type).
int tlx_startMicCtrlService(uint16_t port);
int tlx_stopMicCtrlService(void);
int tlx_micCtrlKill(uint32_t id);
int tlx_micCtrlStartBroadcast(uint32_t id, const TermBroadcastInfo* info);
int tlx_micCtrlStopBroadcast(uint32_t id);
int tlx_micCtrlStartCapture(uint32_t id, const TermCaptureInfo* info);
int tlx_micCtrlStopCapture(uint32_t id, const TermCaptureInfo* info);
int tlx_micCtrlGetAddress(uint32_t id, uint32_t* address);
int tlx_micCtrlGetPort(uint32_t id, uint16_t* port);
// SET with `Data` "Regions" and the ten zone names; a null name goes out as one blank.
int tlx_micCtrlSetRegions(uint32_t id, const char* const names[10]);
// The status line "TLX/1.0 <code> OK" with the session's next CSeq number.
int tlx_micCtrlReplyCode(uint32_t id, uint16_t code);
// TALKBACK from the host's record: id, data (at most its 32 bytes) and the name at byte 36.
int tlx_micCtrlTalkback(uint32_t id, const MicTalkbackInfo* info);
// `method` TLX/1.0, a CSeq line, then `text` (the caller's header lines and the empty line).
int tlx_micCtrlSendRequest(uint32_t id, const char* method, const char* text);
int tlx_micCtrlSendTalkback(uint32_t id, const char* text);
int tlx_micCtrlSendMicSetting(uint32_t id, const char* text);
int tlx_micCtrlSendSet(uint32_t id, const char* text);
int tlx_micCtrlSendBroadcast(uint32_t id, const char* text);
int tlx_micCtrlSetVolume(uint32_t id, uint8_t volume);
// "200 OK" when `ok` is not 0, else "400 Error", with that CSeq.
int tlx_micCtrlReply(uint32_t id, const char* cseq, uint8_t ok);

// Power switches (type "SW").
int tlx_startSwitchPowerService(uint16_t port);
int tlx_stopSwitchPowerService(void);
int tlx_switchPowerGetAddress(uint32_t id, uint32_t* address);
int tlx_switchPowerKill(uint32_t id);
int tlx_switchPowerSetPower(uint32_t id, int32_t value);
// A null option sends GET with only its CSeq.
int tlx_switchPowerGet(uint32_t id, const char* option);

// Broadcast consoles (type "BROADCAST"). A console is answered 200 at its LOGIN before the
// host has checked the user and password of its login record; the host refuses a console
// whose credentials fail by killing it with tlx_broadcastCtrlKill.
int tlx_broadcastCtrlGetAddress(uint32_t id, uint32_t* address);
int tlx_broadcastCtrlKill(uint32_t id);
int tlx_broadcastCtrlReplyOk(uint32_t id, const char* cseq);
int tlx_broadcastCtrlReplyError(uint32_t id, const char* cseq);
int tlx_broadcastCtrlReplyBody(uint32_t id, const char* cseq, const char* body);
int tlx_broadcastCtrlSetBody(uint32_t id, const char* body);
int tlx_broadcastCtrlSetDataMission(uint32_t id, const char* data, const char* mission,
                                    const char* option);
// The same as the entries without the 2.
int tlx_broadcastCtrlReplyOk2(uint32_t id, const char* cseq);
int tlx_broadcastCtrlReplyError2(uint32_t id, const char* cseq);
int tlx_broadcastCtrlReplyBody2(uint32_t id, const char* cseq, const char* body);
int tlx_broadcastCtrlSetBody2(uint32_t id, const char* body);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // MERVANE_CORE_TLXFAMILYCTRLINTERFACE_H_
