// A byte ring of fixed capacity that always takes a write whole, dropping its oldest bytes
// to make room. Owns its storage. Not locked: the user serialises writer and reader.
#ifndef MERVANE_CORE_QXRINGBUFFER_H_
#define MERVANE_CORE_QXRINGBUFFER_H_

#include <cstdint>
#include <vector>

class QXRingBuffer {
 public:
  static constexpr int kOK = 0;
  static constexpr int kRefused = -1;

  // An empty ring without storage; setCapacity gives it some.
  QXRingBuffer() = default;
  explicit QXRingBuffer(uint32_t capacity);
  QXRingBuffer(const QXRingBuffer&) = delete;
  QXRingBuffer& operator=(const QXRingBuffer&) = delete;

  // Gives a ring without storage `capacity` bytes; kRefused when it has a capacity already.
  int setCapacity(uint32_t capacity);
  // Stores all `count` bytes, dropping the oldest when they do not fit; of a write larger
  // than the capacity only its newest bytes stay. Returns count.
  uint32_t write(const uint8_t* bytes, uint32_t count);
  // Moves up to `count` of the oldest bytes to `out`; returns how many.
  uint32_t read(uint8_t* out, uint32_t count);
  // Bytes stored.
  uint32_t dataSize() const;
  // capacity - dataSize.
  uint32_t freeSpace() const { return capacity() - dataSize(); }
  uint32_t capacity() const { return uint32_t(data_.size()); }
  // Empties the ring.
  void reset();

 private:
  // Copies `count` bytes in at the write position, wrapping around.
  void copyIn(const uint8_t* bytes, uint32_t count);

  std::vector<uint8_t> data_;
  bool empty_ = true;
  uint32_t read_ = 0;   // below the capacity
  uint32_t write_ = 0;  // below the capacity; equal to read_ with empty_ clear means full
};

#endif  // MERVANE_CORE_QXRINGBUFFER_H_
