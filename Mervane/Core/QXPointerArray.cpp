/*
 * Pointers live in numbered vector slots. add reuses the lowest free (null) slot before growing
 * the table, and remove only nulls a slot, so the indexes of other pointers never move.
 */
#include "Mervane/Core/QXPointerArray.h"

#include <cstddef>

QXPointerArray::QXPointerArray(uint32_t capacity) : slots_(capacity, nullptr) {}

int QXPointerArray::add(void* pointer, uint32_t* outIndex) {
  uint32_t index = 0;
  if (find(pointer, &index) == 0) return -6;
  // With no free slot the table grows by half its size, at least one slot. Capacity 4 grows to 6
  // with the pointer in slot 4, and capacity 0 or 1 grows by one.
  if (find(nullptr, &index) != 0) {
    index = capacity();
    const size_t growth = slots_.size() / 2;
    slots_.resize(slots_.size() + (growth > 0 ? growth : 1), nullptr);
  }
  slots_[index] = pointer;
  if (outIndex != nullptr) *outIndex = index;
  return 0;
}

int QXPointerArray::find(const void* pointer, uint32_t* outIndex) const {
  for (size_t i = 0; i < slots_.size(); i++) {
    if (slots_[i] == pointer) {
      if (outIndex != nullptr) *outIndex = static_cast<uint32_t>(i);
      return 0;
    }
  }
  return -5;
}

void* QXPointerArray::get(uint32_t index) const {
  return index < slots_.size() ? slots_[index] : nullptr;
}

int QXPointerArray::remove(const void* pointer) {
  uint32_t index = 0;
  if (find(pointer, &index) != 0) return -5;
  slots_[index] = nullptr;
  return 0;
}
