// The capture ring: oldest bytes dropped on overflow, wrap-around, and writes larger than
// the ring, checked against a plain queue.
#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <random>
#include <vector>

#include "Mervane/Core/QXRingBuffer.h"

namespace {

std::vector<uint8_t> counting(uint32_t count, uint8_t first) {
  std::vector<uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

std::vector<uint8_t> drain(QXRingBuffer& ring) {
  // One byte more than the capacity, so a single read empties the ring whatever it holds; read
  // returns the number of bytes copied, which trims the vector.
  std::vector<uint8_t> out(ring.capacity() + 1);
  out.resize(ring.read(out.data(), uint32_t(out.size())));
  return out;
}

}  // namespace

TEST(QXRingBuffer, OverflowDropsTheOldestBytes) {
  QXRingBuffer ring(4096);
  // Writing 4000 + 512 = 4512 bytes into 4096 overflows by 416, so the first 416 old bytes are
  // dropped and the ring ends full.
  const std::vector<uint8_t> old = counting(4000, 0);
  const std::vector<uint8_t> fresh = counting(512, 100);
  EXPECT_EQ(ring.write(old.data(), 4000), 4000u);
  EXPECT_EQ(ring.write(fresh.data(), 512), 512u);
  EXPECT_EQ(ring.dataSize(), 4096u);
  EXPECT_EQ(ring.freeSpace(), 0u);
  std::vector<uint8_t> expected(old.begin() + 416, old.end());
  expected.insert(expected.end(), fresh.begin(), fresh.end());
  EXPECT_EQ(drain(ring), expected);
  EXPECT_EQ(ring.dataSize(), 0u);
  EXPECT_EQ(ring.freeSpace(), 4096u);
}

TEST(QXRingBuffer, WriteLargerThanTheRingKeepsItsNewestBytes) {
  QXRingBuffer ring(4096);
  const std::vector<uint8_t> before = counting(1000, 7);
  ring.write(before.data(), 1000);
  const std::vector<uint8_t> huge = counting(10000, 0);
  EXPECT_EQ(ring.write(huge.data(), 10000), 10000u);
  EXPECT_EQ(ring.dataSize(), 4096u);
  // Of the 11000 bytes written, only the last 4096 of the 10000-byte write survive; none of the
  // earlier 1000 remain.
  EXPECT_EQ(drain(ring), std::vector<uint8_t>(huge.end() - 4096, huge.end()));
}

TEST(QXRingBuffer, MatchesAQueueUnderRandomTraffic) {
  QXRingBuffer ring(1000);
  std::deque<uint8_t> model;
  std::mt19937 random(7);
  uint8_t next = 0;
  for (int step = 0; step < 20000; ++step) {
    // Counts go up to 1299, above the capacity of 1000, so writes larger than the ring and reads
    // asking for more than it holds both occur; the deque, trimmed to 1000 from the front, models
    // the dropping of the oldest bytes.
    const uint32_t count = random() % 1300;
    if (random() % 2 == 0) {
      std::vector<uint8_t> bytes(count);
      for (uint8_t& b : bytes) b = next++;
      ring.write(bytes.data(), count);
      model.insert(model.end(), bytes.begin(), bytes.end());
      while (model.size() > 1000) model.pop_front();
    } else {
      std::vector<uint8_t> out(count);
      out.resize(ring.read(out.data(), count));
      // A read yields at most what the model holds, e.g. 300 bytes asked of 120 held gives 120.
      const size_t n = std::min<size_t>(count, model.size());
      ASSERT_EQ(out, std::vector<uint8_t>(model.begin(), model.begin() + n)) << "step " << step;
      model.erase(model.begin(), model.begin() + n);
    }
    ASSERT_EQ(ring.dataSize(), model.size()) << "step " << step;
  }
}

TEST(QXRingBuffer, CapacityIsSetOnce) {
  QXRingBuffer ring;
  EXPECT_EQ(ring.capacity(), 0u);
  EXPECT_EQ(ring.setCapacity(64), QXRingBuffer::kOK);
  // A second setCapacity is refused and the first capacity stays.
  EXPECT_EQ(ring.setCapacity(128), QXRingBuffer::kRefused);
  EXPECT_EQ(ring.capacity(), 64u);
  const std::vector<uint8_t> bytes = counting(64, 0);
  ring.write(bytes.data(), 64);
  // reset discards the 64 bytes written, so the next read returns nothing.
  ring.reset();
  EXPECT_EQ(ring.dataSize(), 0u);
  EXPECT_TRUE(drain(ring).empty());
}
