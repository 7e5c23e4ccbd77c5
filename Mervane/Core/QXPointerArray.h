// A growable table of pointers in numbered slots; a null slot is free. The table owns only
// its slots, never what they point to. Not thread-safe: one owner thread.
#ifndef MERVANE_CORE_QXPOINTERARRAY_H_
#define MERVANE_CORE_QXPOINTERARRAY_H_

#include <cstdint>
#include <vector>

class QXPointerArray {
 public:
  // Starts with `capacity` null slots.
  explicit QXPointerArray(uint32_t capacity);
  QXPointerArray(const QXPointerArray&) = delete;
  QXPointerArray& operator=(const QXPointerArray&) = delete;

  // Stores `pointer` in the first null slot, growing the table by half its capacity (at
  // least one slot) when full. Returns 0 and the slot in *outIndex (when given), or -6 when
  // the pointer is present already.
  int add(void* pointer, uint32_t* outIndex);
  // Returns 0 and the slot of `pointer` in *outIndex (when given), or -5.
  int find(const void* pointer, uint32_t* outIndex) const;
  // Returns the pointer in slot `index`, or null past the end.
  void* get(uint32_t index) const;
  // Clears the slot of `pointer`; returns 0, or -5 when it is not present.
  int remove(const void* pointer);

  uint32_t capacity() const { return static_cast<uint32_t>(slots_.size()); }

 private:
  std::vector<void*> slots_;
};

#endif  // MERVANE_CORE_QXPOINTERARRAY_H_
