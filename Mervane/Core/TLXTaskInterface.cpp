#include "Mervane/Core/TLXTaskInterface.h"

#include <cstring>

#include "Mervane/Core/TLXHandleTable.h"
#include "Mervane/Core/TLXLocalMicSession.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXSession.h"

namespace {

constexpr int kQueryStopped = 5;

// Runs `action` on the session of `handle` when it is a `Family`, holding the table's lock
// so that the session outlives the action; kNoSession otherwise.
template <class Family, class Action>
int WithSession(uint32_t handle, Action action) {
  TLXHandleTable* table = TLXHandleTable::instance();
  OSMutexLocker lock(table->mutex());
  auto* session = static_cast<TLXSession*>(table->find(handle, TLXHandleTable::kSession));
  auto* member = dynamic_cast<Family*>(session);
  if (member == nullptr) return TLXTaskResult::kNoSession;
  return action(member);
}

// Name and address text of a named session.
void FillName(TLXSession* session, TLXSessionInfo* info) {
  if (!session->hasName()) return;
  session->getName(info->name);
  session->getAddressText(info->addressText, sizeof(info->addressText));
}

// What every creation entry reports of a new session.
uint32_t Created(TLXSession* session, TLXSessionInfo* info) {
  info->status = 0;
  info->port = session->getLocalPort();
  return session->handle();
}

}  // namespace

uint32_t tlx_createLocalMicSession(TLXSessionInfo* info) {
  if (info == nullptr) return 0;
  TLXLocalMicSession* session = TLXLocalMicSession::createLocalMicSession(0);
  if (session == nullptr) return 0;
  return Created(session, info);
}

bool tlx_querySession(uint32_t session, int code) {
  return WithSession<TLXSession>(session, [code](TLXSession* s) {
           return code == kQueryStopped && s->isStopped() ? 1 : 0;
         }) == 1;
}

int tlx_getFileSessionInfo(int /*unused*/, uint32_t session, TLXSessionInfo* info) {
  return WithSession<TLXSession>(session, [info](TLXSession* s) {
    if (info == nullptr) return TLXTaskResult::kFailed;
    info->status = 0;
    FillName(s, info);
    info->port = s->getLocalPort();
    info->format = s->getFormat();
    info->sampleRate = s->getSampleRate();
    return TLXTaskResult::kOK;
  });
}

int tlx_getSessionInfo(uint32_t session, TLXSessionInfo* info) {
  return WithSession<TLXSession>(session, [info](TLXSession* s) {
    if (info == nullptr) return TLXTaskResult::kFailed;
    FillName(s, info);
    info->status = 0;
    info->port = s->getLocalPort();
    info->sampleRate = s->getSampleRate();
    info->format = s->getFormat();
    info->zero92 = 0;
    info->sourcePort = 0;
    return TLXTaskResult::kOK;
  });
}

int tlx_addTerminal(uint32_t session, const char* address, uint16_t port) {
  return WithSession<TLXSession>(session,
                                 [address, port](TLXSession* s) { return s->addSink(address, port); });
}

int tlx_removeTerminal(int /*unused*/, uint32_t session, uint32_t terminalId) {
  return WithSession<TLXSession>(session,
                                 [terminalId](TLXSession* s) { return s->removeTerminal(terminalId); });
}

int tlx_stopSession(uint32_t session) {
  return WithSession<TLXSession>(session, [](TLXSession* s) {
    // Out of the table first: from now on no entry reaches the ending session.
    TLXHandleTable::instance()->remove(s->handle(), s);
    s->Signal(TaskEvent::Kill);
    return TLXTaskResult::kOK;
  });
}

int tlx_stopLiveSession(uint32_t session) { return tlx_stopSession(session); }
