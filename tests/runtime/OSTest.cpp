/*
 * Tests the OS helpers: directory creation, 64-bit byte order, and the conversion of milliseconds
 * into a 32.32 fixed-point value. It also covers the whole-hour GMT offset under several TZ
 * settings and the processor count checked against the kernel's online list. The assertion
 * functions are tested too; they format a text and hand it to the installed handler, or to
 * standard error when none is set.
 */
#include "runtime/OS.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/AssertCapture.h"
#include "runtime/OSAssert.h"
#include "support/TempDir.h"

namespace {

bool IsDirectory(const std::string& path) { return std::filesystem::is_directory(path); }

TEST(OSTest, MakeDir) {
  TempDir dir;
  std::string sub = dir.file("sub");
  EXPECT_EQ(OS::MakeDir(sub.c_str()), 0);
  EXPECT_TRUE(IsDirectory(sub));
  EXPECT_EQ(OS::MakeDir(sub.c_str()), 0) << "an existing directory is fine";

  std::string file = dir.file("file");
  std::ofstream(file) << "x";
  EXPECT_EQ(OS::MakeDir(file.c_str()), 17);
  EXPECT_EQ(OS::MakeDir(dir.file("missing/child").c_str()), 2);
}

TEST(OSTest, RecursiveMakeDir) {
  TempDir dir;
  // The path mixes a backslash with slashes, and both act as separators, so the result is a/b/c/d.
  std::string deep = dir.file("a/b\\c/d");
  EXPECT_EQ(OS::RecursiveMakeDir(deep.c_str()), 0);
  EXPECT_TRUE(IsDirectory(dir.file("a/b/c/d")));
  EXPECT_EQ(OS::RecursiveMakeDir(deep.c_str()), 0);

  std::ofstream(dir.file("a/file")) << "x";
  // A regular file in the path gives the same nonzero code as MakeDir gives for one.
  EXPECT_EQ(OS::RecursiveMakeDir(dir.file("a/file").c_str()), 17);
}

TEST(OSTest, ByteOrderAndFixedPoint) {
  // Both calls are expected to reverse the eight bytes, which holds on a little-endian host.
  EXPECT_EQ(OS::HostToNetwork64(0x0102030405060708ull), 0x0807060504030201ull);
  EXPECT_EQ(OS::NetworkToHost64(0x0807060504030201ull), 0x0102030405060708ull);

  struct Case {
    uint64_t ms;
    uint64_t fixed;
  };
  // Whole seconds go in the upper 32 bits and the remainder, as a fraction of 2^32, in the lower.
  // 1500 ms is 1 plus 0x80000000, half of 2^32, and 2250 ms is 2 plus a quarter.
  const Case cases[] = {
      {0, 0},
      {1000, 1ull << 32},
      {1500, (1ull << 32) | 0x80000000ull},
      {2250, (2ull << 32) | 0x40000000ull},
      {1, 4294967ull},  // 2^32 / 1000, truncated
  };
  for (const Case& c : cases) EXPECT_EQ(OS::MillisecondsToFixed64(c.ms), c.fixed) << c.ms;
}

TEST(OSTest, GMTOffsetHours) {
  const char* saved = std::getenv("TZ");
  std::string savedTz = saved != nullptr ? saved : "";
  struct Case {
    const char* tz;
    int32_t hours;
  };
  // TZ offsets count west as positive, so CST-8 is 8 hours ahead and EST5EDT 5 behind. A half hour
  // is dropped toward zero, giving 5 for IST-5:30 and -3 for NST3:30.
  const Case cases[] = {{"UTC0", 0}, {"CST-8", 8}, {"EST5EDT", -5}, {"IST-5:30", 5}, {"NST3:30", -3}};
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(OS::GMTOffsetHours(), c.hours) << c.tz;
  }
  if (saved != nullptr) {
    setenv("TZ", savedTz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Reapplies the restored TZ so later code sees the original zone, not the last case.
  tzset();
}

// Counts the processors in the kernel's list of online ones, such as "0-3,6"; 0 when unread.
uint32_t OnlineProcessorsListed() {
  std::ifstream file("/sys/devices/system/cpu/online");
  std::string list;
  if (!std::getline(file, list)) return 0;
  uint32_t count = 0;
  std::stringstream ranges(list);
  // For "0-3,6" the range 0-3 adds 4 and the single 6, read as one field, adds 1, giving 5.
  for (std::string range; std::getline(ranges, range, ',');) {
    unsigned first = 0, last = 0;
    const int fields = std::sscanf(range.c_str(), "%u-%u", &first, &last);
    if (fields == 1) last = first;
    // A range that fails to parse or runs backwards adds nothing.
    if (fields >= 1 && last >= first) count += last - first + 1;
  }
  return count;
}

TEST(OSTest, ProcessorCountIsTheNumberOfOnlineProcessors) {
  const uint32_t listed = OnlineProcessorsListed();
  if (listed == 0) GTEST_SKIP() << "no list of online processors";
  EXPECT_EQ(OS::ProcessorCount(), listed);
}

TEST(OSAssertTest, TextsHandedToTheHandler) {
  ScopedAssertCapture capture;
  OSAssertFailed("Task.cpp", 12);
  OSAssertFailedV("Socket.cpp", 34, 1002);
  // A true condition calls no handler, so only the two explicit failures are captured.
  OS_ASSERT(1 + 1 == 2);
  ASSERT_EQ(capture.Count(), 2u);
  EXPECT_EQ(capture.Texts()[0], "_Assert: Task.cpp, 12");
  EXPECT_EQ(capture.Texts()[1], "_AssertV: Socket.cpp, 34 (1002)");
}

TEST(OSAssertTest, LongTextsAreCutToTheBuffer) {
  ScopedAssertCapture capture;
  std::string longName(400, 'f');
  OSAssertFailed(longName.c_str(), 1);
  ASSERT_EQ(capture.Count(), 1u);
  EXPECT_EQ(capture.Texts()[0].size(), 255u);
}

TEST(OSAssertTest, WithoutHandlerTheTextGoesToStandardError) {
  SetAssertHandler(nullptr);
  testing::internal::CaptureStderr();
  OSAssertFailed("x.cpp", 7);
  std::string err = testing::internal::GetCapturedStderr();
  // The test handler is reinstalled before the text is checked, so later assertions in this binary
  // are captured again.
  InstallTestAssertHandler();
  EXPECT_EQ(err, "_Assert: x.cpp, 7\n");
}

}  // namespace
