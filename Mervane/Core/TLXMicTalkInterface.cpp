/*
 * Provides the flat mic-talk entries. One creates a mic talk session with the current global live
 * settings and fills in the caller's information record. The other joins two sessions, found by
 * handle, to one new voice-activity switch. The settings are guarded by their own mutex and are
 * copied at each creation, so a later change affects only sessions made after it.
 */
#include "Mervane/Core/TLXMicTalkInterface.h"

#include <cstddef>
#include <mutex>
#include <new>

#include "Mervane/Core/TLXHandleTable.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMicTalkSession.h"

// A mic terminal learns where to send from the record's live-source port at byte 40.
static_assert(sizeof(TLXSessionInfo) == 44 && offsetof(TLXSessionInfo, port) == 32 &&
              offsetof(TLXSessionInfo, sourcePort) == 40);

namespace {

std::mutex gSettingsMutex;
TLXLiveSettings gSettings;

TLXLiveSettings Settings() {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  // A copy is returned, so the session keeps its settings even if they change afterwards.
  return gSettings;
}

TLXMicTalkSession* FindMicTalk(TLXHandleTable* table, uint32_t handle) {
  auto* session = static_cast<TLXSession*>(table->find(handle, TLXHandleTable::kSession));
  // A handle naming a session of another kind yields null here and is treated as unknown.
  return dynamic_cast<TLXMicTalkSession*>(session);
}

}  // namespace

void tlxSetMicTalkSettings(const TLXLiveSettings& settings) {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  gSettings = settings;
}

uint32_t tlx_createMicTalkSession(TLXSessionInfo* info) {
  if (info == nullptr) return 0;
  // info->port is read as the requested port before it is overwritten with the port actually
  // bound.
  TLXMicTalkSession* session = TLXMicTalkSession::create(info->port, Settings());
  if (session == nullptr) return 0;
  info->status = 0;
  info->port = session->getLocalPort();
  info->taskType = TLXMicTalkSession::kTaskType;
  info->format = session->getFormat();
  info->sampleRate = session->getSampleRate();
  info->sourcePort = session->getSourcePort();
  return session->handle();
}

int tlx_joinMicTalkSessions(uint32_t a, uint32_t b) {
  TLXHandleTable* table = TLXHandleTable::instance();
  // The table lock is held throughout, so neither session can leave the table while it is being
  // joined.
  OSMutexLocker lock(table->mutex());
  TLXMicTalkSession* first = FindMicTalk(table, a);
  TLXMicTalkSession* second = FindMicTalk(table, b);
  if (first == nullptr || second == nullptr || first == second) return -1;
  if (first->isJoined() || second->isJoined()) {
    TLX_LOG(TLXLogger::kWarn, "TLXMicTalkSession::setVadFilter", "join vad filter failed.");
    return -1;
  }
  auto* filter = new CVadFilter();
  auto* handle = new (std::nothrow) VadFilterHandle(filter);
  if (handle == nullptr) {
    delete filter;
    return -1;
  }
  // Held across both joins, so a failing join cannot delete the switch under the other.
  handle->addReference();
  // && stops early, so the second session is not joined when the first join fails.
  const int result = first->setVadFilter(handle) == 0 && second->setVadFilter(handle) == 0 ? 0 : -1;
  // Drops the reference taken above; each session that joined keeps its own from setVadFilter.
  handle->release();
  return result;
}
