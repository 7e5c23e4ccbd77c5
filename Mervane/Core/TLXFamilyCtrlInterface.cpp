/*
 * Exposes the terminal-control families (capture units, fire-alarm hosts, paging microphones,
 * power switches and broadcast consoles) as flat C entries. Start and stop go to the family object
 * of each listener class. Every per-terminal entry fetches that family's registry table and hands
 * it, with the id, to a shared by-id helper, so an id is only ever looked up in its own family's
 * table. Entries that need a method only one session class has go through withFamilySession. The
 * send and numbered-2 entries forward to other entries in this file.
 */
#include "Mervane/Core/TLXFamilyCtrlInterface.h"

#include "Mervane/Core/QXBroadcastCtrlListenerSocket.h"
#include "Mervane/Core/QXBroadcastTermCtrlSession.h"
#include "Mervane/Core/QXCapCtrListenerSocket.h"
#include "Mervane/Core/QXCtrlById.h"
#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXFireTermCtrlListenerSocket.h"
#include "Mervane/Core/QXMicCtrlListenerSocket.h"
#include "Mervane/Core/QXMicTermCtrlSession.h"
#include "Mervane/Core/QXSwitchPowerListenerSocket.h"
#include "Mervane/Core/QXSwitchPowerSession.h"

namespace {

// The table is fetched from the family object at each call and not kept here, so an entry always
// sees the table the family currently holds.
OSRefRegistry* capTable() { return QXCapCtrListenerSocket::family().table(); }
OSRefRegistry* fireTable() { return QXFireTermCtrlListenerSocket::family().table(); }
OSRefRegistry* micTable() { return QXMicCtrlListenerSocket::family().table(); }
OSRefRegistry* switchTable() { return QXSwitchPowerListenerSocket::family().table(); }
OSRefRegistry* consoleTable() { return QXBroadcastCtrlListenerSocket::family().table(); }

// Calls `call` with the family's own session class; every entry in a family's table is a
// session of that family.
template <class Session, class Call>
int withFamilySession(OSRefRegistry* table, uint32_t id, Call&& call) {
  // ctrlWithSession does the lookup by id; this lambda adapts the base-class session it gets to
  // the family class, so `call` can reach family-only methods, and hands `call`'s result back to
  // it.
  return ctrlWithSession(table, id, [&](QXTermCtrlSession& session) {
    return call(static_cast<Session&>(session));
  });
}

}  // namespace

extern "C" {

// ---- Capture units ----

int tlx_startCapCtrlService(uint16_t port) { return QXCapCtrListenerSocket::family().start(port); }

int tlx_stopCapCtrlService(void) { return QXCapCtrListenerSocket::family().stop(); }

int tlx_capCtrlGetAddress(uint32_t id, uint32_t* address) {
  // The address is written through `address` by the shared helper; only capture units are found,
  // since only the capture table is searched.
  return ctrlGetAddressById(capTable(), id, address);
}

int tlx_capCtrlKill(uint32_t id) { return ctrlKillById(capTable(), id); }

int tlx_capCtrlStartBroadcast(uint32_t id, const TermBroadcastInfo* info) {
  return ctrlStartBroadcastById(capTable(), id, info);
}

int tlx_capCtrlStopBroadcast(uint32_t id) { return ctrlStopBroadcastById(capTable(), id); }

int tlx_capCtrlStartCapture(uint32_t id, const TermCaptureInfo* info) {
  return ctrlStartCaptureById(capTable(), id, info);
}

int tlx_capCtrlStopCapture(uint32_t id, const TermCaptureInfo* info) {
  return ctrlStopCaptureById(capTable(), id, info);
}

// ---- Fire-alarm hosts ----

int tlx_startFireCtrlService(uint16_t port) {
  return QXFireTermCtrlListenerSocket::family().start(port);
}

int tlx_stopFireCtrlService(void) { return QXFireTermCtrlListenerSocket::family().stop(); }

int tlx_fireCtrlGetAddress(uint32_t id, uint32_t* address) {
  return ctrlGetAddressById(fireTable(), id, address);
}

int tlx_fireCtrlKill(uint32_t id) { return ctrlKillById(fireTable(), id); }

int tlx_fireCtrlGet(uint32_t id, const char* option) {
  return ctrlGetById(fireTable(), id, option);
}

int tlx_fireCtrlReplyOk(uint32_t id, const char* cseq) {
  return ctrlReplyOkById(fireTable(), id, cseq);
}

// ---- Paging microphones ----

int tlx_startMicCtrlService(uint16_t port) { return QXMicCtrlListenerSocket::family().start(port); }

int tlx_stopMicCtrlService(void) { return QXMicCtrlListenerSocket::family().stop(); }

int tlx_micCtrlKill(uint32_t id) { return ctrlKillById(micTable(), id); }

int tlx_micCtrlStartBroadcast(uint32_t id, const TermBroadcastInfo* info) {
  return ctrlStartBroadcastById(micTable(), id, info);
}

int tlx_micCtrlStopBroadcast(uint32_t id) { return ctrlStopBroadcastById(micTable(), id); }

int tlx_micCtrlStartCapture(uint32_t id, const TermCaptureInfo* info) {
  return ctrlStartCaptureById(micTable(), id, info);
}

int tlx_micCtrlStopCapture(uint32_t id, const TermCaptureInfo* info) {
  return ctrlStopCaptureById(micTable(), id, info);
}

int tlx_micCtrlGetAddress(uint32_t id, uint32_t* address) {
  return ctrlGetAddressById(micTable(), id, address);
}

int tlx_micCtrlGetPort(uint32_t id, uint16_t* port) {
  return ctrlGetPortById(micTable(), id, port);
}

// The [10] is not enforced by the parameter type (an array parameter is a pointer), but
// sendRegions reads ten names, so the caller must supply ten pointers, null ones allowed.
int tlx_micCtrlSetRegions(uint32_t id, const char* const names[10]) {
  return withFamilySession<QXMicTermCtrlSession>(
      micTable(), id, [&](QXMicTermCtrlSession& s) { return s.sendRegions(names); });
}

// replyCode exists only on the mic session, so this goes through withFamilySession and not a
// shared by-id helper.
int tlx_micCtrlReplyCode(uint32_t id, uint16_t code) {
  return withFamilySession<QXMicTermCtrlSession>(
      micTable(), id, [&](QXMicTermCtrlSession& s) { return s.replyCode(code); });
}

int tlx_micCtrlTalkback(uint32_t id, const MicTalkbackInfo* info) {
  return withFamilySession<QXMicTermCtrlSession>(
      micTable(), id, [&](QXMicTermCtrlSession& s) { return s.sendTalkback(info); });
}

// The generic mic request; the four entries below differ from it only in the method word they fix.
int tlx_micCtrlSendRequest(uint32_t id, const char* method, const char* text) {
  return ctrlSendRequestById(micTable(), id, method, text);
}

int tlx_micCtrlSendTalkback(uint32_t id, const char* text) {
  // For example tlx_micCtrlSendTalkback(7, text) is tlx_micCtrlSendRequest(7, "TALKBACK", text),
  // so `text` must already hold its header lines and the closing empty line.
  return tlx_micCtrlSendRequest(id, "TALKBACK", text);
}

int tlx_micCtrlSendMicSetting(uint32_t id, const char* text) {
  return tlx_micCtrlSendRequest(id, "MICSETTING", text);
}

int tlx_micCtrlSendSet(uint32_t id, const char* text) {
  return tlx_micCtrlSendRequest(id, "SET", text);
}

int tlx_micCtrlSendBroadcast(uint32_t id, const char* text) {
  return tlx_micCtrlSendRequest(id, "BROADCAST", text);
}

int tlx_micCtrlSetVolume(uint32_t id, uint8_t volume) {
  return ctrlSetVolumeById(micTable(), id, volume);
}

// Both branches use the mic table and the same cseq; any nonzero `ok`, such as 2, picks the OK
// reply.
int tlx_micCtrlReply(uint32_t id, const char* cseq, uint8_t ok) {
  return ok != 0 ? ctrlReplyOkById(micTable(), id, cseq)
                 : ctrlReplyErrorById(micTable(), id, cseq);
}

// ---- Power switches ----

int tlx_startSwitchPowerService(uint16_t port) {
  return QXSwitchPowerListenerSocket::family().start(port);
}

int tlx_stopSwitchPowerService(void) { return QXSwitchPowerListenerSocket::family().stop(); }

int tlx_switchPowerGetAddress(uint32_t id, uint32_t* address) {
  return ctrlGetAddressById(switchTable(), id, address);
}

int tlx_switchPowerKill(uint32_t id) { return ctrlKillById(switchTable(), id); }

// setPowerValue belongs to the switch session, so the lookup casts to QXSwitchPowerSession;
// `value` goes on as a signed 32-bit number unchanged.
int tlx_switchPowerSetPower(uint32_t id, int32_t value) {
  return withFamilySession<QXSwitchPowerSession>(
      switchTable(), id, [&](QXSwitchPowerSession& s) { return s.setPowerValue(value); });
}

int tlx_switchPowerGet(uint32_t id, const char* option) {
  return ctrlGetById(switchTable(), id, option);
}

// ---- Broadcast consoles ----

int tlx_broadcastCtrlGetAddress(uint32_t id, uint32_t* address) {
  return ctrlGetAddressById(consoleTable(), id, address);
}

int tlx_broadcastCtrlKill(uint32_t id) { return ctrlKillById(consoleTable(), id); }

int tlx_broadcastCtrlReplyOk(uint32_t id, const char* cseq) {
  return ctrlReplyOkById(consoleTable(), id, cseq);
}

int tlx_broadcastCtrlReplyError(uint32_t id, const char* cseq) {
  return ctrlReplyErrorById(consoleTable(), id, cseq);
}

int tlx_broadcastCtrlReplyBody(uint32_t id, const char* cseq, const char* body) {
  return ctrlReplyBodyById(consoleTable(), id, cseq, body);
}

int tlx_broadcastCtrlSetBody(uint32_t id, const char* body) {
  return ctrlSetBodyById(consoleTable(), id, body);
}

int tlx_broadcastCtrlSetDataMission(uint32_t id, const char* data, const char* mission,
                                    const char* option) {
  // The three texts go to the console session together in one call, so it sees them as one update.
  return withFamilySession<QXBroadcastTermCtrlSession>(
      consoleTable(), id,
      [&](QXBroadcastTermCtrlSession& s) { return s.setDataMission(data, mission, option); });
}

// Each entry ending in 2 only calls its counterpart, so for the same arguments it gives the same
// result and sends the same reply.
int tlx_broadcastCtrlReplyOk2(uint32_t id, const char* cseq) {
  return tlx_broadcastCtrlReplyOk(id, cseq);
}

int tlx_broadcastCtrlReplyError2(uint32_t id, const char* cseq) {
  return tlx_broadcastCtrlReplyError(id, cseq);
}

int tlx_broadcastCtrlReplyBody2(uint32_t id, const char* cseq, const char* body) {
  return tlx_broadcastCtrlReplyBody(id, cseq, body);
}

int tlx_broadcastCtrlSetBody2(uint32_t id, const char* body) {
  return tlx_broadcastCtrlSetBody(id, body);
}

}  // extern "C"
