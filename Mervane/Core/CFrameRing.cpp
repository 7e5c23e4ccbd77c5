/*
 * Keeps a small overwrite-oldest queue per way and refreshes the most and fewest waiting counts
 * after every write and read.
 */
#include "Mervane/Core/CFrameRing.h"

#include <algorithm>
#include <cstring>

int CFrameRing::write(int way, uint32_t value, const uint8_t* frame, size_t length) {
  if (!validWay(way) || length > kFrameCapacity) return -1;
  Way& w = fWays[way];
  Slot& slot = w.slots[w.writePos];
  slot.value = value;
  slot.length = length;
  std::memcpy(slot.data.data(), frame, length);
  w.writePos = (w.writePos + 1) % kSlots;
  // Equal positions mean empty, so when the write catches up, the read position skips the oldest
  // frame, leaving three waiting.
  if (w.writePos == w.readPos) w.readPos = (w.readPos + 1) % kSlots;
  updateCounts();
  return 0;
}

long CFrameRing::read(int way, uint8_t* buffer, size_t capacity) {
  if (!validWay(way)) return 0;
  Way& w = fWays[way];
  Slot& slot = w.slots[w.readPos];
  if (w.readPos == w.writePos || slot.length == 0) return 0;
  // A frame too big for the buffer stays queued.
  if (slot.length > capacity) return -1;
  const size_t length = slot.length;
  std::memcpy(buffer, slot.data.data(), length);
  slot.length = 0;
  slot.value = 0;
  w.readPos = (w.readPos + 1) % kSlots;
  updateCounts();
  return static_cast<long>(length);
}

int CFrameRing::waiting(int way) const {
  if (!validWay(way)) return 0;
  const int n = fWays[way].writePos - fWays[way].readPos;
  // A write position of 1 and a read position of 3 give -2, wrapped to 2.
  return n < 0 ? n + kSlots : n;
}

void CFrameRing::updateCounts() {
  fMost = std::max(waiting(0), waiting(1));
  fFewest = std::min(waiting(0), waiting(1));
}
