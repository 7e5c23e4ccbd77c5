/*
 * Tests QXUpdateFileSource by loading packages written with the test private key and checking what
 * the source keeps and serves. It keeps the package's type and version, and it serves chunks whose
 * first byte is a key byte followed by scrambled payload bytes. The source's own key table
 * unscrambles those bytes back to the payload. The cases cover chunk lengths clamped at the
 * payload's end, the -1 and -5 failure codes, a failed load wiping an earlier good one, type names
 * that depend on the build, and how the seed decides the table.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ChunkScrambler.h"
#include "QXUpdateFileSource.h"
#include "support/TempDir.h"
#include "client/Flashdeck/UpdateTermMgr/TestPackageWriter.h"
#include "client/Flashdeck/UpdateTermMgr/UpdateTestSupport.h"

namespace {

class UpdateFileSourceTest : public ::testing::Test {
 protected:
  // Writes a package and returns its path.
  std::string package(const std::string& name, const std::string& type,
                      const std::string& version, const std::vector<uint8_t>& payload) {
    std::string path = dir_.file(name);
    // EXPECT is used because ASSERT macros return void and cannot be used in a function that
    // returns a path.
    EXPECT_TRUE(writeTestPackage(path, type, version, payload));
    return path;
  }

  // Returns the bytes of a chunk of `source` unscrambled with its own key table.
  static std::vector<uint8_t> unscramble(QXUpdateFileSource& source, const uint8_t* chunk,
                                         uint16_t length) {
    ScrambleTable table;
    uint16_t tableLength = 256;
    // tableLength is in and out: asking 256 fetches the whole table.
    EXPECT_EQ(source.getKeyTable(table.data(), &tableLength), 0);
    // A chunk is one key byte followed by `length` scrambled bytes, so the data starts at chunk +
    // 1.
    std::vector<uint8_t> data(chunk + 1, chunk + 1 + length);
    // The test recovers the payload by calling scrambleChunk again with the chunk's key byte on
    // the scrambled bytes.
    scrambleChunk(chunk[0], table, data.data(), length);
    return data;
  }

  TempDir dir_;
  std::vector<uint8_t> firmware_ = test_package::randomBytes(5000, 11);
};

TEST_F(UpdateFileSourceTest, EmbeddedPackageKeyIsReadable) {
  EXPECT_TRUE(QXUpdateFileSource::instance()->hasKey());
  // The process-wide instance holds a readable key but has no package loaded, so its size is 0.
  EXPECT_EQ(QXUpdateFileSource::instance()->size(), 0u);
}

TEST_F(UpdateFileSourceTest, LoadKeepsHeaderAndServesUnscramblableChunks) {
  QXUpdateFileSource source(testPackagePublicKeyDer(), 1);
  ASSERT_EQ(source.load(package("a.bin", "IP", "2.1", firmware_)), 0);
  EXPECT_EQ(source.size(), 5000u);
  EXPECT_EQ(source.terminalType(), "IP");
  EXPECT_EQ(source.version(), "2.1");

  // One key byte plus the 1024 bytes asked for.
  std::vector<uint8_t> chunk(1 + 1024);
  uint16_t length = 1024;
  ASSERT_EQ(source.readChunk(chunk.data(), 3000, &length), 0);
  // Offset 3000 plus 1024 is 4024, within the 5000-byte payload, so the full length is served.
  EXPECT_EQ(length, 1024);
  EXPECT_EQ(unscramble(source, chunk.data(), length),
            std::vector<uint8_t>(firmware_.begin() + 3000, firmware_.begin() + 4024));
}

TEST_F(UpdateFileSourceTest, ChunkLengthsAtTheEndOfThePayload) {
  QXUpdateFileSource source(testPackagePublicKeyDer(), 1);
  ASSERT_EQ(source.load(package("a.bin", "IP", "2.1", firmware_)), 0);
  // Worked example: offset 4500 asking 1024 gets 5000 - 4500 = 500. Offset 5000 succeeds with 0
  // bytes. Past the end, the result is -5 and length keeps the asked value, and 0xFFFFFFFF must
  // not wrap around into the payload.
  struct Case {
    uint32_t offset;
    uint16_t asked;
    int result;
    uint16_t answered;
  } cases[] = {
      {4500, 1024, 0, 500},   // shortened to the end
      {4999, 65535, 0, 1},    // the last byte
      {5000, 1024, 0, 0},     // at the end: only the key byte
      {5001, 1024, -5, 1024}, // past the end
      {0xFFFFFFFF, 1024, -5, 1024},
  };
  for (const Case& c : cases) {
    // Sized for the largest uint16_t length plus the key byte, so any asked length fits.
    std::vector<uint8_t> chunk(1 + 65535);
    uint16_t length = c.asked;
    EXPECT_EQ(source.readChunk(chunk.data(), c.offset, &length), c.result) << c.offset;
    EXPECT_EQ(length, c.answered) << c.offset;
    // Only successful reads carry bytes to compare.
    if (c.result == 0) {
      EXPECT_EQ(unscramble(source, chunk.data(), length),
                std::vector<uint8_t>(firmware_.begin() + c.offset,
                                     firmware_.begin() + c.offset + length));
    }
  }
}

TEST_F(UpdateFileSourceTest, WithoutPackageChunksFailAndTheTableIsStillServed) {
  QXUpdateFileSource source(testPackagePublicKeyDer(), 1);
  uint8_t chunk[2] = {};
  uint16_t length = 1;
  // With no package loaded the result is -1, distinct from the -5 of a read past the end.
  EXPECT_EQ(source.readChunk(chunk, 0, &length), -1);
  EXPECT_EQ(source.size(), 0u);

  uint8_t table[256];
  // Asking 1000 is clamped to the table's 256 bytes, while asking 10 is served as is.
  uint16_t tableLength = 1000;
  EXPECT_EQ(source.getKeyTable(table, &tableLength), 0);
  EXPECT_EQ(tableLength, 256);
  tableLength = 10;
  EXPECT_EQ(source.getKeyTable(table, &tableLength), 0);
  EXPECT_EQ(tableLength, 10);
  EXPECT_EQ(source.getKeyTable(nullptr, &tableLength), -1);
}

TEST_F(UpdateFileSourceTest, FailedLoadAfterGoodOneLeavesNoPackage) {
  QXUpdateFileSource source(testPackagePublicKeyDer(), 1);
  ASSERT_EQ(source.load(package("a.bin", "IP", "2.1", firmware_)), 0);
  std::string garbage = dir_.file("garbage.bin");
  writeBytes(garbage, test_package::randomBytes(256, 3));
  // A good package is reloaded before each bad path, so both the garbage file and the missing file
  // start from a loaded state.
  for (const std::string& path : {garbage, dir_.file("missing.bin")}) {
    ASSERT_EQ(source.load(package("a.bin", "IP", "2.1", firmware_)), 0);
    EXPECT_EQ(source.load(path), -1) << path;
    EXPECT_EQ(source.size(), 0u);
    // The failed load clears the header too, not just the payload.
    EXPECT_EQ(source.terminalType(), "");
    uint8_t chunk[2];
    uint16_t length = 1;
    EXPECT_EQ(source.readChunk(chunk, 0, &length), -1);
  }
}

// Both fields are filled to 16 characters, so neither may run into the other.
TEST_F(UpdateFileSourceTest, SixteenCharacterTypeStaysApartFromTheVersion) {
  QXUpdateFileSource source(testPackagePublicKeyDer(), 1);
  ASSERT_EQ(source.load(package("a.bin", "ABCDEFGHIJKLMNOP", "1234567890123456", firmware_)), 0);
  EXPECT_EQ(source.terminalType(), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(source.version(), "1234567890123456");
}

// UPDATE names the package's type: in the talk build by the table's name for the type's
// code, which ignores letter case; a type the talk table lacks keeps its own text.
TEST_F(UpdateFileSourceTest, UpdateTypeFollowsTheBuildsTypeTable) {
  struct Case {
    const char* type;
    const char* flashdeckUpdateType;
    const char* talkUpdateType;
    uint32_t talkCode;
  };
  const Case cases[] = {
      {"IP", "IP", "IP", 2},
      {"ip", "ip", "IP", 2},
      {"Mic", "Mic", "MIC", 3},
      {"T01", "T01", "T01", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    QXUpdateFileSource source(testPackagePublicKeyDer(), 1);
    ASSERT_EQ(source.load(package("a.bin", c.type, "1", firmware_)), 0);
    // The talk build maps the type to a code and an upper-case name; the other build returns the
    // type's text unchanged.
    if constexpr (MERVANE_TALK_BUILD != 0) {
      EXPECT_EQ(source.updateType(), c.talkUpdateType);
      EXPECT_EQ(source.typeCode(), c.talkCode);
    } else {
      EXPECT_EQ(source.updateType(), c.flashdeckUpdateType);
    }
  }
}

TEST_F(UpdateFileSourceTest, EmptyPayloadIsALoadedPackage) {
  QXUpdateFileSource source(testPackagePublicKeyDer(), 1);
  ASSERT_EQ(source.load(package("empty.bin", "IP", "1", {})), 0);
  uint8_t chunk[2];
  uint16_t length = 1024;
  EXPECT_EQ(source.readChunk(chunk, 0, &length), 0);
  EXPECT_EQ(length, 0);
  // With an empty payload, offset 0 is the end and offset 1 is already past it.
  EXPECT_EQ(source.readChunk(chunk, 1, &length), -5);
}

TEST_F(UpdateFileSourceTest, SeedDecidesTheSessionTable) {
  // Each call builds a fresh source with the given seed and reads its full 256-byte table.
  auto table = [](std::optional<uint32_t> seed) {
    QXUpdateFileSource source(testPackagePublicKeyDer(), seed);
    std::vector<uint8_t> bytes(256);
    uint16_t length = 256;
    source.getKeyTable(bytes.data(), &length);
    return bytes;
  };
  EXPECT_EQ(table(7), table(7));
  EXPECT_NE(table(7), table(8));
  // Unseeded sources all start from the generator's default state.
  EXPECT_EQ(table(std::nullopt), table(std::nullopt));
}

TEST_F(UpdateFileSourceTest, UnreadableKeyLoadsNothing) {
  // A short byte array that the source cannot read as a key.
  const uint8_t notAKey[] = {0x30, 0x03, 0x02, 0x01, 0x05};
  QXUpdateFileSource source(notAKey);
  EXPECT_FALSE(source.hasKey());
  // Without a usable key, load fails even for a well-formed package.
  EXPECT_EQ(source.load(package("a.bin", "IP", "2.1", firmware_)), -1);
}

}  // namespace
