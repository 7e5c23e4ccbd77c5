// A string-keyed, reference-counted registry of objects.
//
// An owner embeds an OSRef, Sets it to (key, object) and registers it. Any thread may
// Resolve the key, which pins the entry until it calls Release. The owner's teardown calls
// Unregister, which waits until every resolve has been released, so the object can then be
// destroyed. Every registry operation holds the registry's recursive mutex.
#ifndef MERVANE_RUNTIME_OSREF_H_
#define MERVANE_RUNTIME_OSREF_H_

#include <cstdint>

#include "runtime/OSCond.h"
#include "runtime/OSHashTable.h"
#include "runtime/OSMutex.h"
#include "runtime/StrPtrLen.h"

class OSRefKey;

class OSRef {
 public:
  OSRef() = default;
  OSRef(const OSRef&) = delete;
  OSRef& operator=(const OSRef&) = delete;

  // Points the entry at `key` (the characters are not copied and must outlive the
  // registration) and `object`, and computes the key's hash.
  void Set(const StrPtrLen& key, void* object);

  void* GetObject() const { return object_; }
  StrPtrLen* GetString() { return &key_; }
  // Returns the number of resolves not yet released; read it under the registry's mutex.
  uint32_t GetRefCount() const { return refCount_; }
  // The condition that Release signals and Unregister waits on.
  OSCond* GetCond() { return &cond_; }

  // Returns the hash of a key: the sum of the bytes at 0, len/4, len/2, 3*len/4 and
  // len-1, times len (unsigned 32-bit arithmetic). An empty key hashes to 0.
  static uint32_t HashKey(const StrPtrLen& key);

 private:
  friend class OSRefKey;
  friend class OSRefRegistry;
  friend class OSHashTable<OSRef, OSRefKey>;
  friend class OSHashTableIterator<OSRef, OSRefKey>;

  void* object_ = nullptr;
  StrPtrLen key_;
  uint32_t refCount_ = 0;
  OSCond cond_;
  uint32_t hash_ = 0;
  OSRef* fNextHashEntry = nullptr;
};

// The lookup key of the registry's hash table: a slice and its hash.
class OSRefKey {
 public:
  explicit OSRefKey(OSRef* ref) : key_(&ref->key_), hash_(ref->hash_) {}
  explicit OSRefKey(StrPtrLen* key) : key_(key), hash_(OSRef::HashKey(*key)) {}

  uint32_t GetHashKey() const { return hash_; }
  bool operator==(const OSRefKey& other) const { return key_->Equal(*other.key_); }

 private:
  StrPtrLen* key_;
  uint32_t hash_;
};

using OSRefTable = OSHashTable<OSRef, OSRefKey>;
using OSRefTableIterator = OSHashTableIterator<OSRef, OSRefKey>;

class OSRefRegistry {
 public:
  explicit OSRefRegistry(uint32_t buckets) : table_(buckets) {}
  OSRefRegistry(const OSRefRegistry&) = delete;
  OSRefRegistry& operator=(const OSRefRegistry&) = delete;
  // Registered entries are left untouched.
  ~OSRefRegistry() = default;

  // Adds `ref` (count 0); returns 1 when its key is taken (nothing added), else 0.
  uint32_t Register(OSRef* ref);

  // Returns the registered entry with `ref`'s key, resolved (count + 1); or adds `ref`
  // and returns null.
  OSRef* RegisterOrResolve(OSRef* ref);

  // Returns the entry for `key` with its count raised by one, or null.
  OSRef* Resolve(StrPtrLen* key);

  // Lowers the count of a resolved entry and wakes a waiting Unregister.
  void Release(OSRef* ref);

  // Waits until the count is at most `refCount`, then removes the entry. Must be called
  // without this registry's mutex held.
  void Unregister(OSRef* ref, uint32_t refCount = 0);

  // Unregisters and returns true when the count is at most `refCount`; else false at once.
  bool TryUnregister(OSRef* ref, uint32_t refCount);

  // Puts `ref` in place of the registered entry with the same key.
  void Swap(OSRef* ref);

  OSMutex* GetMutex() { return &mutex_; }
  // For iteration under GetMutex().
  OSRefTable* GetTable() { return &table_; }
  // Returns the number of registered entries.
  uint32_t GetCount();

 private:
  OSRefTable table_;
  OSMutex mutex_;
};

#endif  // MERVANE_RUNTIME_OSREF_H_
