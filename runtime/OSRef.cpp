/*
 * Keeps OSRef entries in a hash table keyed by the entry's slice and cached hash. Each call takes
 * the recursive mutex_, so the Resolve nested inside RegisterOrResolve takes it again. Resolve and
 * Release move the count, and Unregister waits on the entry's condition until Release has brought
 * the count low enough.
 */
#include "runtime/OSRef.h"

#include "runtime/OSAssert.h"

uint32_t OSRef::HashKey(const StrPtrLen& key) {
  if (key.Ptr == nullptr || key.Len == 0) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(key.Ptr);
  uint32_t len = key.Len;
  uint32_t q = len / 4;
  // Samples five bytes at 0, q, 2q, 3q and len-1. For "abcd" q is 1, giving 97+98+99+100+100 = 494
  // and a hash of 494 × 4 = 1976.
  uint32_t sum = uint32_t{b[0]} + b[q] + b[2 * q] + b[3 * q] + b[len - 1];
  return sum * len;
}

void OSRef::Set(const StrPtrLen& key, void* object) {
  key_.Set(key.Ptr, key.Len);
  object_ = object;
  // The hash is taken from the stored slice, which OSRefKey(ref) reads later without hashing
  // again.
  hash_ = HashKey(key_);
}

uint32_t OSRefRegistry::Register(OSRef* ref) {
  OS_ASSERT(ref != nullptr && ref->refCount_ == 0);
  if (ref == nullptr) return 1;
  OSMutexLocker locker(&mutex_);
  OSRefKey key(ref);
  if (table_.Map(&key) != nullptr) return 1;
  table_.Add(ref);
  return 0;
}

OSRef* OSRefRegistry::RegisterOrResolve(OSRef* ref) {
  OS_ASSERT(ref != nullptr && ref->refCount_ == 0);
  if (ref == nullptr) return nullptr;
  OSMutexLocker locker(&mutex_);
  OSRef* existing = Resolve(&ref->key_);
  if (existing != nullptr) return existing;
  table_.Add(ref);
  return nullptr;
}

OSRef* OSRefRegistry::Resolve(StrPtrLen* key) {
  OS_ASSERT(key != nullptr);
  if (key == nullptr) return nullptr;
  OSMutexLocker locker(&mutex_);
  OSRefKey lookup(key);
  OSRef* ref = table_.Map(&lookup);
  if (ref == nullptr) return nullptr;
  ref->refCount_++;
  OS_ASSERT(ref->refCount_ > 0);
  return ref;
}

void OSRefRegistry::Release(OSRef* ref) {
  OS_ASSERT(ref != nullptr);
  if (ref == nullptr) return;
  OSMutexLocker locker(&mutex_);
  OS_ASSERT(ref->refCount_ > 0);
  if (ref->refCount_ > 0) ref->refCount_--;
  ref->cond_.Signal();
}

void OSRefRegistry::Unregister(OSRef* ref, uint32_t refCount) {
  OS_ASSERT(ref != nullptr);
  if (ref == nullptr) return;
  // The wait below loops because Signal wakes one waiter and the count may still be above the
  // limit. The wait drops the mutex so that Release can run.
  OSMutexLocker locker(&mutex_);
  while (ref->refCount_ > refCount) ref->cond_.Wait(&mutex_, 0);
  table_.Remove(ref);
}

bool OSRefRegistry::TryUnregister(OSRef* ref, uint32_t refCount) {
  OSMutexLocker locker(&mutex_);
  if (ref->refCount_ > refCount) return false;
  Unregister(ref, refCount);
  return true;
}

void OSRefRegistry::Swap(OSRef* ref) {
  OSMutexLocker locker(&mutex_);
  OSRefKey key(ref);
  OSRef* registered = table_.Map(&key);
  OS_ASSERT(registered != nullptr);
  if (registered == nullptr) return;
  table_.Remove(registered);
  table_.Add(ref);
}

uint32_t OSRefRegistry::GetCount() {
  OSMutexLocker locker(&mutex_);
  uint64_t count = table_.GetNumEntries();
  OS_ASSERT(count < 0xFFFFFFFF);
  return static_cast<uint32_t>(count);
}
