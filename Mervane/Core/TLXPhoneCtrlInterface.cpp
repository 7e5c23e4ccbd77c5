/*
 * Exposes the telephone gateways' control operations as C entry points. Each looks the gateway up
 * by id in the phone family's table and forwards to a generic by-id helper or, for HandOff, HandUp
 * and Call, to the gateway session itself. In the talk build the file compiles to nothing.
 */
#include "Mervane/Core/TLXPhoneCtrlInterface.h"

#if !MERVANE_TALK_BUILD

#include "Mervane/Core/QXCtrlById.h"
#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXPhoneCtrlListenerSocket.h"
#include "Mervane/Core/QXPhoneTermCtrlSession.h"

namespace {

// Every entry below goes through this one family and its table.
QXCtrlFamily& phones() { return QXPhoneCtrlListenerSocket::family(); }
OSRefRegistry* phoneTable() { return phones().table(); }

// Calls `call` with the gateway's session; every entry in the table is one.
template <class Call>
int withPhone(uint32_t id, Call&& call) {
  return ctrlWithSession(phoneTable(), id, [&](QXTermCtrlSession& session) {
    return call(static_cast<QXPhoneTermCtrlSession&>(session));
  });
}

}  // namespace

extern "C" {

int tlx_startPhoneCtrlService(uint16_t port) { return phones().start(port); }

int tlx_stopPhoneCtrlService(void) { return phones().stop(); }

int tlx_phoneCtrlKill(uint32_t id) { return ctrlKillById(phoneTable(), id); }

int tlx_phoneCtrlStartBroadcast(uint32_t id, const TermBroadcastInfo* info) {
  return ctrlStartBroadcastById(phoneTable(), id, info);
}

int tlx_phoneCtrlStopBroadcast(uint32_t id) { return ctrlStopBroadcastById(phoneTable(), id); }

int tlx_phoneCtrlStartCapture(uint32_t id, const TermCaptureInfo* info) {
  return ctrlStartCaptureById(phoneTable(), id, info);
}

int tlx_phoneCtrlStopCapture(uint32_t id, const TermCaptureInfo* info) {
  return ctrlStopCaptureById(phoneTable(), id, info);
}

int tlx_phoneCtrlGetAddress(uint32_t id, uint32_t* address) {
  return ctrlGetAddressById(phoneTable(), id, address);
}

int tlx_phoneCtrlGetPort(uint32_t id, uint16_t* port) {
  return ctrlGetPortById(phoneTable(), id, port);
}

int tlx_phoneCtrlReplyOk(uint32_t id, const char* cseq) {
  return ctrlReplyOkById(phoneTable(), id, cseq);
}

int tlx_phoneCtrlReplyError(uint32_t id, const char* cseq) {
  return ctrlReplyErrorById(phoneTable(), id, cseq);
}

// HandOff, HandUp and Call go through withPhone, which casts the table's session to the phone
// session type to reach sendHandOff, sendHandUp and sendCall.
int tlx_phoneCtrlHandOff(uint32_t id) {
  return withPhone(id, [](QXPhoneTermCtrlSession& s) { return s.sendHandOff(); });
}

int tlx_phoneCtrlHandUp(uint32_t id) {
  return withPhone(id, [](QXPhoneTermCtrlSession& s) { return s.sendHandUp(); });
}

// The second argument is unnamed and never read; `number` is captured by reference and passed
// straight to sendCall.
int tlx_phoneCtrlCall(uint32_t id, uint32_t, const char* number) {
  return withPhone(id, [&](QXPhoneTermCtrlSession& s) { return s.sendCall(number); });
}

}  // extern "C"

#endif  // !MERVANE_TALK_BUILD
