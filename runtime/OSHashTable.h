// A chained hash table over elements that carry their own chain link. The table owns only
// its bucket array; elements are never freed by it. Bucket counts are fixed; a power of
// two indexes with a mask, other counts by the remainder. No locking: owners serialise
// access, and hold their mutex while iterating.
//
// Requirements: T has a member `T* fNextHashEntry` (null when in no table) accessible to
// OSHashTable<T, K> and OSHashTableIterator<T, K>. K is constructible from a `T*`, has
// `uint32_t GetHashKey() const`, and `bool operator==(const K&) const`.
#ifndef MERVANE_RUNTIME_OSHASHTABLE_H_
#define MERVANE_RUNTIME_OSHASHTABLE_H_

#include <cstdint>

#include "runtime/OSAssert.h"

template <class T, class K>
class OSHashTable {
 public:
  explicit OSHashTable(uint32_t size) : size_(size > 0 ? size : 1) {
    OS_ASSERT(size > 0);
    table_ = new T*[size_]();
    mask_ = (size_ & (size_ - 1)) == 0 ? size_ - 1 : 0;
  }
  OSHashTable(const OSHashTable&) = delete;
  OSHashTable& operator=(const OSHashTable&) = delete;
  ~OSHashTable() { delete[] table_; }

  // Puts `entry` at the head of its bucket. Duplicate keys are not checked.
  void Add(T* entry) {
    OS_ASSERT(entry->fNextHashEntry == nullptr);
    if (entry->fNextHashEntry != nullptr) return;
    K key(entry);
    uint32_t index = ComputeIndex(key.GetHashKey());
    entry->fNextHashEntry = table_[index];
    table_[index] = entry;
    numEntries_++;
  }

  // Unlinks `entry` (found by identity); nothing when it is not in the table.
  void Remove(T* entry) {
    K key(entry);
    T** link = &table_[ComputeIndex(key.GetHashKey())];
    for (T* cur = *link; cur != nullptr; link = &cur->fNextHashEntry, cur = *link) {
      if (cur == entry) {
        *link = cur->fNextHashEntry;
        cur->fNextHashEntry = nullptr;
        numEntries_--;
        return;
      }
    }
  }

  // Returns the first element whose key equals `key`, or null.
  T* Map(K* key) {
    for (T* cur = table_[ComputeIndex(key->GetHashKey())]; cur != nullptr;
         cur = cur->fNextHashEntry) {
      if (K(cur) == *key) return cur;
    }
    return nullptr;
  }

  uint64_t GetNumEntries() const { return numEntries_; }
  uint32_t GetTableSize() const { return size_; }
  // Returns the first element of bucket `index`, or null.
  T* GetBucket(uint32_t index) const { return index < size_ ? table_[index] : nullptr; }

  // Returns the bucket that `hash` falls into.
  uint32_t ComputeIndex(uint32_t hash) const {
    return mask_ != 0 ? (hash & mask_) : (hash % size_);
  }

 private:
  T** table_;
  uint32_t size_;
  uint32_t mask_;
  uint64_t numEntries_ = 0;
};

template <class T, class K>
class OSHashTableIterator {
 public:
  explicit OSHashTableIterator(OSHashTable<T, K>* table) : table_(table) { First(); }

  // Moves to the first element of the first non-empty bucket.
  void First() {
    index_ = 0;
    current_ = nullptr;
    SkipEmptyBuckets();
  }

  // Moves to the chain successor, else to the next non-empty bucket.
  void Next() {
    if (current_ == nullptr) return;
    current_ = current_->fNextHashEntry;
    if (current_ == nullptr) {
      index_++;
      SkipEmptyBuckets();
    }
  }

  bool IsAtEnd() const { return current_ == nullptr; }
  T* GetCurrent() const { return current_; }

 private:
  void SkipEmptyBuckets() {
    for (; index_ < table_->GetTableSize(); index_++) {
      current_ = table_->GetBucket(index_);
      if (current_ != nullptr) return;
    }
  }

  OSHashTable<T, K>* table_;
  T* current_ = nullptr;
  uint32_t index_ = 0;
};

#endif  // MERVANE_RUNTIME_OSHASHTABLE_H_
