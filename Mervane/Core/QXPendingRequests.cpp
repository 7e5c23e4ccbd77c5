#include "Mervane/Core/QXPendingRequests.h"

namespace {

constexpr int32_t kCSeqSpan = 65535;  // CSeq numbers run 1 .. 65535, then 1 again

// True when `a` was numbered before `b`: within half the span behind it, across the wrap.
bool numberedBefore(uint16_t a, uint16_t b) {
  const int32_t distance = ((static_cast<int32_t>(b) - a) % kCSeqSpan + kCSeqSpan) % kCSeqSpan;
  return distance != 0 && distance < kCSeqSpan / 2;
}

}  // namespace

struct QXPendingRequests::Entry {
  uint16_t cseq;
  uint16_t kind;
  OSHeapElem elem{this};
};

QXPendingRequests::QXPendingRequests() : heap_(kCapacity) {}

QXPendingRequests::~QXPendingRequests() {
  while (size() != 0) dropOldest();
}

void QXPendingRequests::dropOldest() {
  OSHeapElem* elem = heap_.RemoveMin();
  if (elem != nullptr) delete static_cast<Entry*>(elem->Object());
}

void QXPendingRequests::addPending(uint16_t cseq, uint16_t kind) {
  if (size() >= kCapacity) dropOldest();
  auto* entry = new Entry{cseq, kind};
  entry->elem.SetKey(sent_++);
  heap_.Insert(&entry->elem);
}

int QXPendingRequests::takePending(uint16_t cseq, uint16_t* kind) {
  // Entries leave oldest first; numbers only rise along the sending order, so the first
  // entry not numbered before `cseq` ends the older ones.
  for (OSHeapElem* elem = heap_.Min(); elem != nullptr; elem = heap_.Min()) {
    const Entry* entry = static_cast<const Entry*>(elem->Object());
    if (entry->cseq == cseq) {
      if (kind != nullptr) *kind = entry->kind;
      dropOldest();
      return 0;
    }
    if (!numberedBefore(entry->cseq, cseq)) return -1;
    dropOldest();
  }
  return -1;
}
