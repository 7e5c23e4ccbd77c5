/*
 * Keeps a process-wide map from terminal id to the holder session that has that terminal, so a
 * terminal belongs to at most one holder at a time. Entries are heap objects owned by the map and
 * freed through erase; holders are only pointed to. When a holder goes away, forgetSession leaves
 * its entries with a null owner, which isAdmitted treats as free. Every public lookup or change
 * holds mutex_ for its whole body.
 */
#include "Mervane/Core/TLXTerminalSessionMgr.h"

namespace {

TLXTerminalSessionMgr* gInstance = nullptr;
OSMutex gInstanceMutex;

}  // namespace

TLXTerminalSessionMgr* TLXTerminalSessionMgr::instance() {
  OSMutexLocker lock(&gInstanceMutex);
  // Built lazily on first use; after destroy, the next call builds a fresh, empty map.
  if (gInstance == nullptr) gInstance = new TLXTerminalSessionMgr();
  return gInstance;
}

void TLXTerminalSessionMgr::destroy() {
  OSMutexLocker lock(&gInstanceMutex);
  delete gInstance;
  gInstance = nullptr;
}

TLXTerminalSessionMgr::TLXTerminalSessionMgr() : table_(kBuckets) {}

TLXTerminalSessionMgr::~TLXTerminalSessionMgr() {
  // The entries are the map's; the sessions are not.
  for (uint32_t i = 0; i < table_.GetTableSize(); i++) {
    while (TLXTerminalSessionEntry* entry = table_.GetBucket(i)) erase(entry);
  }
}

bool TLXTerminalSessionMgr::find(uint32_t terminalId, TLXTerminalHolder** outSession) {
  OSMutexLocker lock(&mutex_);
  TLXTerminalSessionEntry* entry = lookup(terminalId);
  if (entry == nullptr) return false;
  if (outSession != nullptr) *outSession = entry->session;
  return true;
}

int TLXTerminalSessionMgr::assign(uint32_t terminalId, TLXTerminalHolder* session) {
  OSMutexLocker lock(&mutex_);
  // An id that is already mapped is released first, so its old holder drops the terminal before
  // the new entry goes in; the result is always 0.
  if (lookup(terminalId) != nullptr) release(terminalId);
  auto* entry = new TLXTerminalSessionEntry;
  entry->terminalId = terminalId;
  entry->session = session;
  table_.Add(entry);
  return 0;
}

int TLXTerminalSessionMgr::release(uint32_t terminalId) {
  OSMutexLocker lock(&mutex_);
  TLXTerminalSessionEntry* entry = lookup(terminalId);
  if (entry == nullptr) return -5;
  TLXTerminalHolder* session = entry->session;
  // The entry goes even when its holder was forgotten, and the call still reports -5 in that case.
  erase(entry);
  if (session == nullptr) return -5;
  session->removeTerminal(terminalId);
  return 0;
}

bool TLXTerminalSessionMgr::isAdmitted(uint32_t terminalId, const TLXTerminalHolder* session) {
  OSMutexLocker lock(&mutex_);
  TLXTerminalSessionEntry* entry = lookup(terminalId);
  // An id with no entry, or with a forgotten owner, is free to any session.
  return entry == nullptr || entry->session == nullptr || entry->session == session;
}

int TLXTerminalSessionMgr::releaseIfOwner(uint32_t terminalId, TLXTerminalHolder* session) {
  OSMutexLocker lock(&mutex_);
  TLXTerminalSessionEntry* entry = lookup(terminalId);
  if (entry == nullptr || session == nullptr) return -5;
  // Returns -1 and keeps the entry when another holder owns the id.
  if (entry->session != session) return -1;
  session->removeTerminal(terminalId);
  erase(entry);
  return 0;
}

void TLXTerminalSessionMgr::forgetSession(const TLXTerminalHolder* session) {
  OSMutexLocker lock(&mutex_);
  for (OSHashTableIterator<TLXTerminalSessionEntry, TLXTerminalSessionKey> it(&table_);
       !it.IsAtEnd(); it.Next()) {
    if (it.GetCurrent()->session == session) it.GetCurrent()->session = nullptr;
  }
}

TLXTerminalSessionEntry* TLXTerminalSessionMgr::lookup(uint32_t terminalId) {
  TLXTerminalSessionKey key(terminalId);
  return table_.Map(&key);
}

void TLXTerminalSessionMgr::erase(TLXTerminalSessionEntry* entry) {
  table_.Remove(entry);
  delete entry;
}
