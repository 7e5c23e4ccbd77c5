/*
 * Tests OSFileSource on real files in a temporary directory. A missing path leaves it closed, with
 * no length and failing reads. ReadAt returns data and moves the current and read offsets. Open
 * reports directories, and reopening closes the earlier descriptor. Close resets the descriptor,
 * length and offset, and 64-bit offsets reach past 4 GiB.
 */
#include "runtime/OSFileSource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/ProcessCounts.h"
#include "support/TempDir.h"

namespace {

void WriteFile(const std::string& path, const std::string& data) {
  // The temporary stream flushes and closes at the end of the statement, so the file is complete
  // before the source opens it.
  std::ofstream(path, std::ios::binary) << data;
}

std::string Pattern(size_t n) {
  std::string data;
  // Bytes cycle a..z, so each offset's byte is known: offset 100 holds 'w'.
  for (size_t i = 0; i < n; i++) data.push_back(static_cast<char>('a' + i % 26));
  return data;
}

TEST(OSFileSourceTest, MissingPathLeavesTheSourceClosed) {
  TempDir dir;
  OSFileSource source;
  source.Open(dir.file("missing").c_str());
  EXPECT_EQ(source.GetFD(), -1);
  EXPECT_EQ(source.GetLength(), 0u);
  char buf[4];
  uint32_t got = 99;
  EXPECT_NE(source.ReadAt(0, buf, sizeof(buf), &got), 0);
  // A failed read leaves the count untouched: the 99 set beforehand stays.
  EXPECT_EQ(got, 99u);
}

TEST(OSFileSourceTest, SequentialReadsAdvanceThePosition) {
  TempDir dir;
  std::string data = Pattern(250);
  WriteFile(dir.file("data"), data);
  OSFileSource source;
  source.Open(dir.file("data").c_str());
  ASSERT_NE(source.GetFD(), -1);
  EXPECT_EQ(source.GetLength(), 250u);
  EXPECT_EQ(source.IsDir(), 0);

  char buf[100];
  uint32_t got = 0;
  ASSERT_EQ(source.ReadAt(0, buf, 100, &got), 0);
  EXPECT_EQ(got, 100u);
  EXPECT_EQ(std::string(buf, got), data.substr(0, 100));
  ASSERT_EQ(source.ReadAt(100, buf, 100, &got), 0);
  EXPECT_EQ(std::string(buf, got), data.substr(100, 100));
  // Both offsets sit just past the last byte read: 100 + 100.
  EXPECT_EQ(source.GetCurOffset(), 200u);
  EXPECT_EQ(source.GetReadOffset(), 200u);

  // Only 50 bytes remain at 200, and a null count pointer is accepted.
  ASSERT_EQ(source.ReadAt(200, buf, 100, nullptr), 0);  // short read, no count wanted
  EXPECT_EQ(source.GetCurOffset(), 250u);
  ASSERT_EQ(source.ReadAt(250, buf, 100, &got), 0);
  EXPECT_EQ(got, 0u) << "a read at the length returns nothing";
}

TEST(OSFileSourceTest, DirectoryAndReopen) {
  TempDir dir;
  WriteFile(dir.file("first"), "first file");
  WriteFile(dir.file("second"), "2nd");
  OSFileSource source;
  source.Open(dir.path().c_str());
  EXPECT_NE(source.IsDir(), 0);

  source.Close();
  // The count is taken after Close, so only the two Opens below change it; opening "second" must
  // close "first", leaving exactly one more.
  size_t before = OpenDescriptorCount();
  source.Open(dir.file("first").c_str());
  EXPECT_EQ(source.IsDir(), 0);
  source.Open(dir.file("second").c_str());
  EXPECT_EQ(source.GetLength(), 3u);
  EXPECT_EQ(OpenDescriptorCount(), before + 1) << "the first file was not closed";

  source.Close();
  EXPECT_EQ(source.GetFD(), -1);
  EXPECT_EQ(source.GetLength(), 0u);
  EXPECT_EQ(source.GetCurOffset(), 0u);
}

// Files of 2 GiB and more: positions and sizes are 64-bit. The file is sparse, so this
// costs no disk space.
TEST(OSFileSourceTest, ReadsBeyondTwoAndFourGiB) {
  TempDir dir;
  std::string path = dir.file("big");
  // 5 GiB + 7 bytes, with data just past 2 GiB and 4 GiB, offsets beyond both signed and unsigned
  // 32-bit range.
  const uint64_t kLength = (5ull << 30) + 7;
  const uint64_t kAt2G = (2ull << 30) + 1;
  const uint64_t kAt4G = (4ull << 30) + 3;
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // ftruncate sets the full length; only the two pwrites store data.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kLength)), 0);
  ASSERT_EQ(pwrite(fd, "two", 3, static_cast<off_t>(kAt2G)), 3);
  ASSERT_EQ(pwrite(fd, "four", 4, static_cast<off_t>(kAt4G)), 4);
  close(fd);

  OSFileSource source;
  source.Open(path.c_str());
  EXPECT_EQ(source.GetLength(), kLength);
  char buf[8];
  uint32_t got = 0;
  ASSERT_EQ(source.ReadAt(kAt2G, buf, 3, &got), 0);
  EXPECT_EQ(std::string(buf, got), "two");
  ASSERT_EQ(source.ReadAt(kAt4G, buf, 4, &got), 0);
  EXPECT_EQ(std::string(buf, got), "four");
  EXPECT_EQ(source.GetCurOffset(), kAt4G + 4);
  // Asking for 8 bytes 2 before the end returns the 2 that remain.
  ASSERT_EQ(source.ReadAt(kLength - 2, buf, 8, &got), 0);
  EXPECT_EQ(got, 2u);
}

}  // namespace
