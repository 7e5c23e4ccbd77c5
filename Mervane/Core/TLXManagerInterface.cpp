/*
 * Exposes the manager family as C entry points. Start and stop act on the family, and each
 * per-session entry looks up a QXManagerSession by its handle through withSession and runs one
 * call on it, returning that call's result.
 */
#include "Mervane/Core/TLXManagerInterface.h"

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXManagerListenerSocket.h"
#include "Mervane/Core/QXManagerSession.h"

namespace {

using Session = QXManagerSession;

QXCtrlFamily& manager() { return QXManagerListenerSocket::family(); }

template <class Call>
int withSession(uint32_t handle, Call&& call) {
  // The result of `call` comes back when the session is found; otherwise
  // QXHandleSession::withSession decides the result.
  return QXHandleSession::withSession<Session>(manager(), handle, call);
}

}  // namespace

extern "C" {

int tlx_startManagerService(uint16_t port) { return manager().start(port); }

int tlx_stopManagerService(void) { return manager().stop(); }

int tlx_managerKill(uint32_t handle) {
  return withSession(handle, [](Session& s) {
    // Only signals the session's task; the kill itself happens on that task, and 0 means the
    // signal was sent.
    s.Signal(TaskEvent::Kill);
    return 0;
  });
}

int tlx_managerReplyOk(uint32_t handle, const char* cseq) {
  // The lambdas capture the arguments by reference, which holds because they run within this call.
  return withSession(handle, [&](Session& s) { return s.replyOk(cseq); });
}

int tlx_managerReplyError(uint32_t handle, const char* cseq) {
  return withSession(handle, [&](Session& s) { return s.replyError(cseq); });
}

int tlx_managerReplyBody(uint32_t handle, const char* cseq, const char* body) {
  return withSession(handle, [&](Session& s) { return s.replyBody(cseq, body); });
}

int tlx_managerReplyFile(uint32_t handle, const char* cseq, const char* path) {
  return withSession(handle, [&](Session& s) { return s.replyFile(cseq, path); });
}

int tlx_managerSetData(uint32_t handle, const char* body, const char* data) {
  return withSession(handle, [&](Session& s) { return s.sendSetData(body, data); });
}

int tlx_managerDelete(uint32_t handle, const char* type, const char* id) {
  return withSession(handle, [&](Session& s) { return s.sendDelete(type, id); });
}

int tlx_managerSetTypeId(uint32_t handle, const char* type, const char* id, const char* body) {
  return withSession(handle, [&](Session& s) { return s.sendSetTypeId(type, id, body); });
}

}  // extern "C"
