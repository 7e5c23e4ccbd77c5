#include "Mervane/Core/TLXHandleTable.h"

TLXHandleTable* TLXHandleTable::instance() {
  // Never destroyed: threads may still release handles during static destruction.
  static TLXHandleTable* table = new TLXHandleTable;
  return table;
}

uint32_t TLXHandleTable::add(Kind kind, void* object) {
  OSMutexLocker lock(&mutex_);
  // Handles count up, so a released handle stays unknown for a long time; on wrap-around
  // the counter skips 0 and every handle still held.
  while (next_ == 0 || entries_.count(next_) != 0) next_++;
  const uint32_t handle = next_++;
  entries_.emplace(handle, Entry{kind, object});
  return handle;
}

void* TLXHandleTable::find(uint32_t handle, Kind kind) {
  OSMutexLocker lock(&mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end() || it->second.kind != kind) return nullptr;
  return it->second.object;
}

void* TLXHandleTable::take(uint32_t handle, Kind kind) {
  OSMutexLocker lock(&mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end() || it->second.kind != kind) return nullptr;
  void* object = it->second.object;
  entries_.erase(it);
  return object;
}

bool TLXHandleTable::remove(uint32_t handle, const void* object) {
  OSMutexLocker lock(&mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end() || it->second.object != object) return false;
  entries_.erase(it);
  return true;
}

size_t TLXHandleTable::size() {
  OSMutexLocker lock(&mutex_);
  return entries_.size();
}
