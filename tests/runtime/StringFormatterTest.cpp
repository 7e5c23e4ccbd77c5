/*
 * Tests the fixed-buffer formatter and its growing subclass. The formatter writes into a caller's
 * buffer and keeps two separate counts: the position in the buffer, which Reset moves, and a
 * running byte count, which only ClearBytesWritten zeroes. The resizeable subclass moves the
 * contents into a larger heap buffer when a put would not fit.
 */
#include "runtime/StringFormatter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/ResizeableStringFormatter.h"

namespace {

std::string Contents(const StringFormatter& f) {
  // Reads from the buffer start up to the current position, not up to the running count.
  return std::string(f.GetBuffer(), f.GetBytesInBuffer());
}

TEST(StringFormatterTest, PutsOfEveryKind) {
  char buffer[64];
  StringFormatter f(buffer, sizeof(buffer));
  f.PutCString("Id: ");
  f.PutInteger(-5);
  f.PutChar(' ');
  f.PutInteger(2147483647);
  f.PutString(StrPtrLen("xyz", 2));
  f.PutNul();
  // 20 = "Id: " (4) + "-5" (2) + " " (1) + "2147483647" (10) + "xy" (2) + NUL (1), which leaves 64
  // − 20 = 44 bytes of space.
  EXPECT_EQ(Contents(f), std::string("Id: -5 2147483647xy\0", 20));
  EXPECT_EQ(f.GetBytesWritten(), 20u);
  EXPECT_EQ(f.GetBufferSize(), 64u);
  EXPECT_EQ(f.GetSpaceLeft(), 44u);
  EXPECT_EQ(f.GetCurrentPtr(), buffer + 20);
}

TEST(StringFormatterTest, OverflowKeepsAllButTheLastByteThenOneCharFits) {
  char buffer[8];
  StringFormatter f(buffer, sizeof(buffer));
  // A put too long for the 8-byte buffer stores 7 bytes and stops one short of the end. A later
  // PutChar fills that last byte, after which every put is dropped, and the count includes only
  // stored bytes.
  f.PutCString("0123456789");
  EXPECT_EQ(Contents(f), "0123456");
  EXPECT_EQ(f.GetBytesWritten(), 7u);
  f.PutChar('X');
  EXPECT_EQ(Contents(f), "0123456X");
  EXPECT_EQ(f.GetSpaceLeft(), 0u);
  f.PutChar('Y');
  f.PutCString("more");
  EXPECT_EQ(Contents(f), "0123456X");
  EXPECT_EQ(f.GetBytesWritten(), 8u);
}

TEST(StringFormatterTest, ResetIsClampedToTheBuffer) {
  char guard[16] = {};
  char* buffer = guard;
  StringFormatter f(buffer, 8);
  f.PutCString("abcdef");
  // Moving back to position 2 makes "XY" overwrite "cd", while the count goes to 6 + 2 = 8.
  f.Reset(2);
  f.PutCString("XY");
  EXPECT_EQ(Contents(f), "abXY");
  EXPECT_EQ(f.GetBytesWritten(), 8u) << "Reset does not change the count";

  // A position past the end is clamped to the buffer's 8 bytes, and the guard bytes 8–15 prove
  // that later puts wrote nothing beyond them.
  f.Reset(1000);
  EXPECT_EQ(f.GetBytesInBuffer(), 8u);
  EXPECT_EQ(f.GetSpaceLeft(), 0u);
  f.PutCString("overflow");
  f.PutChar('!');
  for (int i = 8; i < 16; i++) EXPECT_EQ(guard[i], '\0') << "wrote past the buffer at " << i;

  f.Reset();
  EXPECT_EQ(f.GetBytesInBuffer(), 0u);
  f.ClearBytesWritten();
  EXPECT_EQ(f.GetBytesWritten(), 0u);
}

TEST(ResizeableStringFormatterTest, GrowsFrom64ByDoubling) {
  // Starting with no buffer, the first byte allocates 64 and each overflow doubles the size, so
  // 600 bytes pass through 64, 128, 256, 512 and 1024.
  ResizeableStringFormatter f(nullptr, 0);
  std::vector<uint32_t> sizes;
  std::string expected;
  for (int i = 0; i < 600; i++) {
    char c = static_cast<char>('a' + i % 26);
    f.PutChar(c);
    expected.push_back(c);
    if (sizes.empty() || sizes.back() != f.GetBufferSize()) sizes.push_back(f.GetBufferSize());
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{64, 128, 256, 512, 1024}));
  EXPECT_EQ(Contents(f), expected);
  EXPECT_EQ(f.GetBytesWritten(), 600u);
}

TEST(ResizeableStringFormatterTest, LargePutGrowsUntilItFitsAndKeepsTheInitialBuffer) {
  char initial[10];
  {
    ResizeableStringFormatter f(initial, sizeof(initial));
    f.PutCString("head:");
    EXPECT_EQ(f.GetBuffer(), initial);
    std::string big(300, 'z');
    f.PutBytes(big.data(), static_cast<uint32_t>(big.size()));
    EXPECT_NE(f.GetBuffer(), initial);
    // Doubling from 10 gives 20, 40, 80, 160 and then 320, the first size that holds the 305
    // bytes. "head:" is copied over, and the caller's array is left untouched rather than freed.
    EXPECT_EQ(f.GetBufferSize(), 320u);
    EXPECT_EQ(Contents(f), "head:" + big);
    EXPECT_EQ(f.GetBytesWritten(), 305u);
  }  // the destructor frees the heap buffer only; ASan checks it
  EXPECT_EQ(std::string(initial, 5), "head:");
}

}  // namespace
