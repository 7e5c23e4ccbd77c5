/*
 * Exercises the core helper functions against table-driven cases, checking both the returned value
 * and what each helper writes into the caller's buffers or variables. The slice, text and path
 * helpers are pushed through edge cases: zero capacity, null pointers, empty input and input
 * longer than the room for it. The file helpers round-trip through a temporary directory and
 * through both a resizeable and a fixed formatter. The day helpers run under a time zone set
 * through TZ by ScopedTimeZone and restored afterwards, and the local-address check runs against
 * two addresses injected into SocketUtils.
 */
#include "Mervane/Core/CoreUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "runtime/ResizeableStringFormatter.h"
#include "runtime/SocketUtils.h"
#include "runtime/StringFormatter.h"
#include "support/Mp3Fixture.h"

namespace {

TEST(CoreUtilsTest, CopySliceCutsToTheFieldAndTerminates) {
  const std::string forty(40, 'a');
  const struct {
    uint32_t sliceLength;
    uint32_t capacity;
    size_t copied;
  } cases[] = {{40, 32, 31}, {40, 41, 40}, {40, 40, 39}, {5, 8, 5}, {0, 8, 0}, {40, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sliceLength << " into " << c.capacity);
    // Four guard bytes past the capacity catch any write beyond the field.
    std::string field(c.capacity + 4, '#');
    copySlice(StrPtrLen(forty.data(), c.sliceLength), field.data(), c.capacity);
    EXPECT_EQ(field.substr(0, c.copied), forty.substr(0, c.copied));
    EXPECT_EQ(field[c.copied], '\0');
    // Nothing is written past the field.
    EXPECT_EQ(field.substr(c.capacity), "####");
  }
}

TEST(CoreUtilsTest, CopySliceIntoNoRoomWritesNothing) {
  char field[4] = {'#', '#', '#', '#'};
  // Capacity 0 writes not even a terminator; an empty slice yields just the NUL; a null field is
  // ignored.
  copySlice(StrPtrLen("abc"), field, 0);
  EXPECT_EQ(std::string(field, 4), "####");
  copySlice(StrPtrLen(), field, 4);
  EXPECT_EQ(field[0], '\0');
  copySlice(StrPtrLen("abc"), nullptr, 4);
}

TEST(CoreUtilsTest, NewSliceCopyOwnsItsCopy) {
  std::string text = "terminal";
  StrPtrLen slice;
  newSliceCopy(&slice, text.c_str());
  text[0] = 'X';
  ASSERT_NE(slice.Ptr, nullptr);
  EXPECT_EQ(std::string(slice.Ptr, slice.Len), "terminal");
  EXPECT_EQ(slice.Ptr[slice.Len], '\0');
  // The copy is allocated with new[], so the caller frees it with delete[].
  delete[] slice.Ptr;

  newSliceCopy(&slice, nullptr);
  EXPECT_EQ(slice.Ptr, nullptr);
  EXPECT_EQ(slice.Len, 0u);
}

TEST(CoreUtilsTest, NatOpenBuildAndParse) {
  char buffer[kNatOpenSize];
  uint32_t id = 0x01020304;
  // The 12 bytes are the tag followed by the id in network byte order; buildNatOpen also converts
  // the caller's variable in place.
  ASSERT_TRUE(buildNatOpen(buffer, sizeof buffer, &id));
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("nat_open\x01\x02\x03\x04", 12));
  // The caller's variable now holds the id in network byte order.
  const unsigned char* idBytes = reinterpret_cast<const unsigned char*>(&id);
  EXPECT_EQ(idBytes[0], 1);
  EXPECT_EQ(idBytes[3], 4);

  uint32_t parsed = 0;
  ASSERT_TRUE(parseNatOpen(buffer, sizeof buffer, &parsed));
  EXPECT_EQ(parsed, 0x01020304u);

  uint32_t other = 5;
  // A buffer one byte short fails and leaves the id untouched.
  EXPECT_FALSE(buildNatOpen(buffer, 11, &other));
  EXPECT_EQ(other, 5u);
  const std::string thirteen = std::string("nat_open\0\0\0\x07x", 13);
  // Parsing needs exactly 12 bytes and the tag in its exact case.
  EXPECT_FALSE(parseNatOpen(thirteen.data(), 13, &parsed));
  EXPECT_FALSE(parseNatOpen("nat_opem\0\0\0\x07", 12, &parsed));
  EXPECT_FALSE(parseNatOpen("NAT_OPEN\0\0\0\x07", 12, &parsed));
  EXPECT_TRUE(parseNatOpen("nat_open\0\0\0\x07", 12, &parsed));
  EXPECT_EQ(parsed, 7u);
}

std::vector<uint32_t> testAddresses() { return {0xC000020A, 0x7F000001}; }

TEST(CoreUtilsTest, IsLocalAddressText) {
  // The helper consults this fixed list of local addresses instead of the machine's own.
  SocketUtils::LoadLocalAddresses(false, &testAddresses);
  EXPECT_TRUE(isLocalAddressText("192.0.2.10"));
  EXPECT_TRUE(isLocalAddressText("127.0.0.1"));
  EXPECT_FALSE(isLocalAddressText("192.0.2.11"));
  EXPECT_FALSE(isLocalAddressText("192.0.2"));
  EXPECT_FALSE(isLocalAddressText("host.example"));
  EXPECT_FALSE(isLocalAddressText(""));
  EXPECT_FALSE(isLocalAddressText(nullptr));
}

int32_t findIn(const std::string& bytes) {
  return findFirstAudioFrame(reinterpret_cast<const uint8_t*>(bytes.data()),
                             uint32_t(bytes.size()));
}

TEST(CoreUtilsTest, FindFirstAudioFrame) {
  using namespace mp3fixture;
  // The offset is where the frame header follows the tag; other bytes before a frame are skipped.
  EXPECT_EQ(findIn(id3v2Tag(100) + bigEndian(kMpeg1L3)), 110);
  EXPECT_EQ(findIn("ab" + bigEndian(kMpeg1L3)), 2);
  EXPECT_EQ(findIn(std::string(300, 'x')), -1);
  // The search is bounded: a frame after 204800 bytes of filler is not found.
  EXPECT_EQ(findIn(std::string(204800, 'x') + bigEndian(kMpeg1L3)), -1);
  EXPECT_EQ(findFirstAudioFrame(nullptr, 100), -1);
}

TEST(CoreUtilsTest, EndsWith) {
  // exact 0 compares ignoring case, 1 byte for byte; an empty suffix always matches, and a suffix
  // longer than the text never does.
  const struct {
    const char* text;
    const char* suffix;
    uint8_t exact;
    bool result;
  } cases[] = {
      {"Song.MP3", ".mp3", 0, true},  {"Song.MP3", ".mp3", 1, false},
      {"Song.mp3", ".mp3", 1, true},  {"mp3", "a.mp3", 0, false},
      {"abc", "", 1, true},           {"", "", 0, true},
      {"x\xC4", "X\xE4", 0, false},   {"Song.MP3", "song.mp3", 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(endsWith(c.text, c.suffix, c.exact), c.result) << c.text << " " << c.suffix;
  }
  EXPECT_FALSE(endsWith(nullptr, "a", 0));
  EXPECT_FALSE(endsWith("a", nullptr, 0));
}

TEST(CoreUtilsTest, EqualsIgnoreCase) {
  // Equal only when the lengths match and the letters agree ignoring case; two empty slices are
  // equal.
  EXPECT_TRUE(equalsIgnoreCase(StrPtrLen("Content-Length"), StrPtrLen("content-LENGTH")));
  EXPECT_FALSE(equalsIgnoreCase(StrPtrLen("abc"), StrPtrLen("abcd")));
  EXPECT_FALSE(equalsIgnoreCase(StrPtrLen("abc"), StrPtrLen()));
  EXPECT_TRUE(equalsIgnoreCase(StrPtrLen(), StrPtrLen()));
}

TEST(CoreUtilsTest, IndexOfText) {
  const char* const table[] = {"IP", "MIC", "ip", "MIC"};
  // Returns the first match within the first count entries, comparing case-sensitively.
  EXPECT_EQ(indexOfText("MIC", table, 4), 1);
  EXPECT_EQ(indexOfText("ip", table, 4), 2);
  EXPECT_EQ(indexOfText("Ip", table, 4), -1);
  EXPECT_EQ(indexOfText("ip", table, 2), -1);
  EXPECT_EQ(indexOfText(nullptr, table, 4), -1);
}

TEST(CoreUtilsTest, RemoveDuplicateIds) {
  // Duplicates are dropped keeping first occurrences in order, the count becomes the number kept,
  // and freed tail slots are set to 0; a 0 id counts like any other.
  const struct {
    std::vector<uint32_t> in;
    std::vector<uint32_t> out;
    uint32_t count;
  } cases[] = {
      {{5, 3, 5, 7, 3, 3, 9}, {5, 3, 7, 9, 0, 0, 0}, 4},
      {{1, 2, 3}, {1, 2, 3}, 3},
      {{4, 4, 4}, {4, 0, 0}, 1},
      {{}, {}, 0},
      {{0, 8, 0}, {0, 8, 0}, 2},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> ids = c.in;
    uint32_t count = uint32_t(ids.size());
    removeDuplicateIds(ids.data(), &count);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(ids, c.out);
  }
}

TEST(CoreUtilsTest, FilesRoundTripThroughFormatter) {
  mp3fixture::TempDir dir;
  const std::string path = (dir.path() / "text.txt").string();
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
  ASSERT_GT(text.size(), 1024u);
  ASSERT_TRUE(writeTextToFile(text.c_str(), path.c_str()));
  EXPECT_EQ(mp3fixture::TempDir::read(path), text);

  ResizeableStringFormatter formatter;
  formatter.PutCString("old contents");
  char* read = readFileToFormatter(&formatter, path.c_str());
  ASSERT_NE(read, nullptr);
  // The formatter's old contents are replaced and a NUL is added, hence one byte more than the
  // file.
  EXPECT_EQ(formatter.GetBytesInBuffer(), text.size() + 1);
  EXPECT_EQ(std::string(read), text);

  // Writing again replaces the file.
  ASSERT_TRUE(writeTextToFile("short", path.c_str()));
  EXPECT_EQ(mp3fixture::TempDir::read(path), "short");
}

TEST(CoreUtilsTest, ReadFileFailures) {
  mp3fixture::TempDir dir;
  ResizeableStringFormatter formatter;
  EXPECT_EQ(readFileToFormatter(&formatter, (dir.path() / "absent").c_str()), nullptr);
  // An absent file and an empty one both return nullptr.
  EXPECT_EQ(readFileToFormatter(&formatter, dir.write("empty", "").c_str()), nullptr);
  // A fixed formatter too small for the file does not pass for it.
  char small[8];
  StringFormatter fixed(small, sizeof small);
  EXPECT_EQ(readFileToFormatter(&fixed, dir.write("long", std::string(100, 'a')).c_str()),
            nullptr);
  char exact[8];
  StringFormatter fits(exact, sizeof exact);
  // Seven bytes plus the NUL fill the eight-byte buffer exactly, and the pointer returned is that
  // buffer.
  EXPECT_EQ(readFileToFormatter(&fits, dir.write("seven", "1234567").c_str()), exact);
  EXPECT_STREQ(exact, "1234567");
  // A path under a missing directory fails rather than creating it.
  EXPECT_FALSE(writeTextToFile("x", (dir.path() / "no" / "dir").c_str()));
}

// Runs the time helpers under a chosen time zone.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // tzset makes the C library reread TZ so local-time conversions use the new zone.
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

TEST(CoreUtilsTest, DayHelpersUseLocalTime) {
  ScopedTimeZone zone("CST-8");
  // 2024-05-01 15:30:45 +08:00.
  int64_t time = 1714548645;
  // 15:30:45 is 55845 seconds into the day, also written back through the pointer; startOfDay
  // subtracts it: 1714548645 - 55845 = 1714492800.
  EXPECT_EQ(secondsOfDay(&time), 15 * 3600 + 30 * 60 + 45);
  EXPECT_EQ(time, 15 * 3600 + 30 * 60 + 45);
  time = 1714548645;
  EXPECT_EQ(startOfDay(&time), 1714492800);
  EXPECT_EQ(time, 1714492800);
  int64_t unknown = -1;
  EXPECT_EQ(secondsOfDay(&unknown), -1);
}

TEST(CoreUtilsTest, StartOfDayAcrossSummerTimeChanges) {
  ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
  // 2024-03-10 12:00 EDT; that midnight was still EST (05:00 UTC).
  int64_t spring = 1710086400;
  // That day lost an hour: midnight lies 39600 seconds (11 hours) before local noon, though
  // secondsOfDay still reports 12 hours.
  EXPECT_EQ(startOfDay(&spring), 1710046800);
  int64_t noon = 1710086400;
  EXPECT_EQ(secondsOfDay(&noon), 12 * 3600);
  // 2024-11-03 12:00 EST; that midnight was still EDT (04:00 UTC).
  int64_t autumn = 1730653200;
  // That day gained an hour: midnight lies 46800 seconds (13 hours) before local noon.
  EXPECT_EQ(startOfDay(&autumn), 1730606400);
}

TEST(CoreUtilsTest, NormalizePath) {
  // Backslashes become slashes and repeated slashes collapse. "." and ".." resolve without
  // climbing above the root or drive, a trailing slash goes except on a root, and names like "..b"
  // or "b..." stay.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\\a\\\\b\\..\\c\\", "/a/c"},
      {"C:\\x\\..", "C:/"},
      {"C:/a/b/../..", "C:/"},
      {"C:/..", "C:/"},
      {"C:/", "C:/"},
      {"C:/dir/", "C:/dir"},
      {"/a/./b/.", "/a/b"},
      {"/a/././b", "/a/b"},
      {"/.", "/"},
      {"/..", "/"},
      {"/../x", "/x"},
      {"/", "/"},
      {".", "/"},
      {"..", "/"},
      {"//a///b//", "/a/b"},
      {"/a/b/../../..", "/"},
      {"/a/..b/c", "/a/..b/c"},
      {"/a/b...", "/a/b..."},
      {"/mp3/song.mp3", "/mp3/song.mp3"},
  };
  for (const auto& c : cases) {
    std::string path = c.in;
    EXPECT_TRUE(normalizePath(path.data())) << c.in;
    EXPECT_STREQ(path.c_str(), c.out) << c.in;
  }
  char empty[1] = {'\0'};
  // An empty path and null are both refused.
  EXPECT_FALSE(normalizePath(empty));
  EXPECT_FALSE(normalizePath(nullptr));
}

}  // namespace
