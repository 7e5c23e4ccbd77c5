/*
 * Maps the flat cascade-service entries onto the cascade listener's family. Start and stop act on
 * the family itself. Every per-sub-server entry looks up its handle with
 * QXHandleSession::withSession and runs one call on the QXCascadeServiceSession it finds. The two
 * reply entries return the lookup's no-session result as it is, while the tlx_cascadeSub* entries
 * log the handle and return kNoSubServer instead.
 */
#include "Mervane/Core/TLXCascadeInterface.h"

#include "Mervane/Core/QXCascadeServiceListenerSocket.h"
#include "Mervane/Core/QXCascadeServiceSession.h"
#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/TLXLogger.h"

namespace {

using Session = QXCascadeServiceSession;

// Result of the tlx_cascadeSub* entries for a handle that names no sub-server.
constexpr int kNoSubServer = -1;

// Every entry reaches the family through this accessor, so start, stop and the session lookups all
// go to the same family.
QXCtrlFamily& cascade() { return QXCascadeServiceListenerSocket::family(); }

// The tlx_cascadeReply* entries: -5 for an unknown handle.
template <class Call>
int withSession(uint32_t handle, Call&& call) {
  // Runs `call` on the session under `handle` and returns the call's result, or
  // QXHandleSession::kNoSession when the lookup finds none; the check below relies on that value.
  return QXHandleSession::withSession<Session>(cascade(), handle, call);
}

// The tlx_cascadeSub* entries: -1 and a log line for an unknown handle.
template <class Call>
int withSubServer(uint32_t handle, Call&& call) {
  const int result = withSession(handle, call);
  // Only the no-session result is rewritten; success and the session's own send results pass
  // through unchanged.
  if (result != QXHandleSession::kNoSession) return result;
  TLX_LOG(TLXLogger::kDebug, "QXCascadeServiceSession::resolveSession",
          "resolve session failed. handle [%d]\r\n", static_cast<int>(handle));
  return kNoSubServer;
}

}  // namespace

extern "C" {

int tlx_startCascadeService(uint16_t port) { return cascade().start(port); }

int tlx_stopCascadeService(void) { return cascade().stop(); }

int tlx_cascadeReplyOk(uint32_t handle, const char* cseq) {
  return withSession(handle, [&](Session& s) { return s.replyOk(cseq); });
}

int tlx_cascadeReplyError(uint32_t handle, const char* cseq) {
  return withSession(handle, [&](Session& s) { return s.replyError(cseq); });
}

int tlx_cascadeSubReplyOk(uint32_t handle, const char* cseq) {
  return withSubServer(handle, [&](Session& s) { return s.replyOk(cseq); });
}

int tlx_cascadeSubReplyBody(uint32_t handle, const char* cseq, const char* body) {
  return withSubServer(handle, [&](Session& s) { return s.replyBody(cseq, body); });
}

int tlx_cascadeSubReplyError(uint32_t handle, const char* cseq) {
  return withSubServer(handle, [&](Session& s) { return s.replyError(cseq); });
}

int tlx_cascadeSubRun(uint32_t handle, const char* data, const char* body) {
  return withSubServer(handle, [&](Session& s) { return s.sendRun(data, body); });
}

int tlx_cascadeSubEnd(uint32_t handle, const char* data, int mission) {
  return withSubServer(handle, [&](Session& s) { return s.sendEnd(data, mission); });
}

int tlx_cascadeSubSet(uint32_t handle, const char* data, const char* body) {
  return withSubServer(handle, [&](Session& s) { return s.sendSet(data, body); });
}

int tlx_cascadeSubAddress(uint32_t handle, uint32_t* address) {
  // The null check runs before the lookup, so a null `address` gets kRefused even for an unknown
  // handle, and nothing is logged for it.
  if (address == nullptr) return QXHandleSession::kRefused;
  return withSubServer(handle, [&](Session& s) {
    *address = s.getRemoteAddr();
    return 0;
  });
}

int tlx_cascadeSubVolume(uint32_t handle, int id, uint16_t typeIndex, uint8_t volume) {
  return withSubServer(handle, [&](Session& s) { return s.sendVolume(id, typeIndex, volume); });
}

int tlx_cascadeSubPower(uint32_t handle, int id, uint16_t typeIndex, uint16_t power) {
  return withSubServer(handle, [&](Session& s) { return s.sendPower(id, typeIndex, power); });
}

int tlx_cascadeSubPowerValue(uint32_t handle, int id, uint16_t typeIndex, int power) {
  return withSubServer(handle,
                       [&](Session& s) { return s.sendPowerValue(id, typeIndex, power); });
}

int tlx_cascadeSubKick(uint32_t handle) {
  return withSubServer(handle, [](Session& s) {
    // The session is only signalled here, not closed, so the 0 returned means the Timeout event
    // was signalled, not that the session has ended yet.
    s.Signal(TaskEvent::Timeout);
    return 0;
  });
}

}  // extern "C"
