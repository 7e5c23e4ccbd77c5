// The requests a link has sent to its upper server and still waits a reply for, each a
// CSeq (1 to 65535, then 1 again) and a request kind, kept in sending order.
//
// Owned by one link and used only inside its runs; not thread-safe.
#ifndef MERVANE_CORE_QXPENDINGREQUESTS_H_
#define MERVANE_CORE_QXPENDINGREQUESTS_H_

#include <cstdint>

#include "runtime/OSHeap.h"

class QXPendingRequests {
 public:
  // Entries beyond this drop the oldest: a server that never answers must not grow the heap.
  static constexpr uint32_t kCapacity = 1024;

  QXPendingRequests();
  QXPendingRequests(const QXPendingRequests&) = delete;
  QXPendingRequests& operator=(const QXPendingRequests&) = delete;
  // Frees every entry still held.
  ~QXPendingRequests();

  // Adds the request `cseq` of `kind` as the newest entry.
  void addPending(uint16_t cseq, uint16_t kind);
  // Removes the entry of `cseq` and every entry sent before it. Returns 0 with its kind in
  // *kind; -1 when `cseq` is not pending, after removing only the entries older than it
  // (newer entries stay).
  int takePending(uint16_t cseq, uint16_t* kind);
  // Returns the number of entries.
  uint32_t size() const { return heap_.CurrentHeapSize(); }

 private:
  struct Entry;
  // Removes the oldest entry and frees it.
  void dropOldest();

  OSHeap heap_;
  int64_t sent_ = 0;  // sending order: the heap key of the next entry
};

#endif  // MERVANE_CORE_QXPENDINGREQUESTS_H_
