/*
 * Implements the flat broadcast-interface entries over the listener's client family. Start and
 * stop go straight to the family. Every per-client entry looks the session up by handle and runs
 * one call on it during that lookup, returning the call's result.
 */
#include "Mervane/Core/TLXBroadcastInterface.h"

#if !MERVANE_TALK_BUILD

#include "Mervane/Core/QXBroadcastInterfaceListenerSocket.h"
#include "Mervane/Core/QXBroadcastInterfaceSession.h"
#include "Mervane/Core/QXCtrlFamily.h"

namespace {

using Session = QXBroadcastInterfaceSession;

QXCtrlFamily& broadcastClients() { return QXBroadcastInterfaceListenerSocket::family(); }

template <class Call>
int withSession(uint32_t handle, Call&& call) {
  // The result of `call` is passed through unchanged; a handle with no session gets the lookup's
  // own failure code instead.
  return QXHandleSession::withSession<Session>(broadcastClients(), handle, call);
}

}  // namespace

extern "C" {

int tlx_startBroadcastInterface(uint16_t port) { return broadcastClients().start(port); }

int tlx_stopBroadcastInterface(void) { return broadcastClients().stop(); }

int tlx_broadcastIfKill(uint32_t handle) {
  return withSession(handle, [](Session& s) {
    // Kill is only signalled, so 0 means the event was posted, not that the session has already
    // ended.
    s.Signal(TaskEvent::Kill);
    return 0;
  });
}

int tlx_broadcastIfReplyOk(uint32_t handle, const char* cseq) {
  return withSession(handle, [&](Session& s) { return s.replyOk(cseq); });
}

int tlx_broadcastIfReplyError(uint32_t handle, const char* cseq) {
  return withSession(handle, [&](Session& s) { return s.replyError(cseq); });
}

int tlx_broadcastIfSetData(uint32_t handle, const char* data, const char* body) {
  return withSession(handle, [&](Session& s) { return s.setData(data, body); });
}

int tlx_broadcastIfBroadcastData(uint32_t handle, const char* data, const char* body) {
  return withSession(handle, [&](Session& s) { return s.broadcastData(data, body); });
}

int tlx_broadcastIfDelete(uint32_t handle, const char* text) {
  return withSession(handle, [&](Session& s) { return s.deleteRaw(text); });
}

}  // extern "C"

#endif  // !MERVANE_TALK_BUILD
