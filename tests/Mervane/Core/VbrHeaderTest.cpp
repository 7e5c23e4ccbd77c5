/*
 * Tests that VbrHeader turns a fixed-size block of bytes into a VBR flag, a frame count and a byte
 * count. Each case is a four-character tag followed by big-endian numbers, and parsed() pads it
 * with zeros to VbrHeader::kSize. The cases show which counts each tag yields: the Xing flags word
 * decides which counts follow, Info gives counts without the VBR flag, and unknown or lower-case
 * tags give -1 for both. A second test parses twice on one object to check that the earlier counts
 * are cleared.
 */
#include "Mervane/Core/VbrHeader.h"

#include <gtest/gtest.h>

#include <string>

#include "support/Mp3Fixture.h"

namespace {

using mp3fixture::bigEndian;

// Padding to kSize lets parse() read its full block even for the short cases, such as a Xing tag
// followed only by a flags word and one count.
VbrHeader parsed(std::string bytes) {
  bytes.resize(VbrHeader::kSize, '\0');
  VbrHeader header;
  header.parse(reinterpret_cast<const uint8_t*>(bytes.data()));
  return header;
}

struct VbrCase {
  const char* name;
  std::string bytes;
  bool vbr;
  int64_t frames;
  int64_t bytesCount;
};

TEST(VbrHeaderTest, ReadsXingInfoAndVbri) {
  // Flags 1 is followed only by frames, 2 only by bytes, and 3 by frames then bytes. VBRI skips
  // six bytes, then gives bytes before frames. The largest-counts case expects 0xFFFFFFFE to come
  // back as a positive int64, not as -2.
  const VbrCase cases[] = {
      {"xing both", "Xing" + bigEndian(3) + bigEndian(1000) + bigEndian(500000), true, 1000,
       500000},
      {"xing bytes only", "Xing" + bigEndian(2) + bigEndian(777), true, -1, 777},
      {"xing frames only", "Xing" + bigEndian(1) + bigEndian(12), true, 12, -1},
      {"xing no counts", "Xing" + bigEndian(0) + bigEndian(99), true, -1, -1},
      {"info", "Info" + bigEndian(3) + bigEndian(40) + bigEndian(16720), false, 40, 16720},
      {"vbri", "VBRI" + std::string(6, '\x01') + bigEndian(123456) + bigEndian(321), true, 321,
       123456},
      {"largest counts", "Xing" + bigEndian(3) + bigEndian(0xFFFFFFFE) + bigEndian(0xFFFFFFF0),
       true, 0xFFFFFFFE, 0xFFFFFFF0},
      {"other", "LAME" + bigEndian(3) + bigEndian(40) + bigEndian(16720), false, -1, -1},
      {"lower case", "xing" + bigEndian(3) + bigEndian(40) + bigEndian(16720), false, -1, -1},
  };
  for (const VbrCase& c : cases) {
    SCOPED_TRACE(c.name);
    const VbrHeader header = parsed(c.bytes);
    EXPECT_EQ(header.isVbr(), c.vbr);
    EXPECT_EQ(header.frames(), c.frames);
    EXPECT_EQ(header.bytes(), c.bytesCount);
  }
}

// The second block has no known tag, so every field must fall back to kMissing rather than keep 5
// and 6 from the Xing block.
TEST(VbrHeaderTest, ParsingAgainForgetsEarlierCounts) {
  std::string xing = "Xing" + bigEndian(3) + bigEndian(5) + bigEndian(6);
  xing.resize(VbrHeader::kSize, '\0');
  std::string other(VbrHeader::kSize, '\0');
  VbrHeader header;
  header.parse(reinterpret_cast<const uint8_t*>(xing.data()));
  header.parse(reinterpret_cast<const uint8_t*>(other.data()));
  EXPECT_FALSE(header.isVbr());
  EXPECT_EQ(header.frames(), VbrHeader::kMissing);
  EXPECT_EQ(header.bytes(), VbrHeader::kMissing);
}

}  // namespace
