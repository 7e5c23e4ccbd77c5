/*
 * Checks that ScriptFile reads a file into lines without their LF or CR LF ends. A lone CR and
 * bytes above 127 stay as data, and a final line end adds no empty line. A missing file gives no
 * lines, and reading another file appends to the lines already held. Each case writes its file
 * into a fresh TempDir.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ScriptFile.h"
#include "support/TempDir.h"

namespace {

using Lines = std::vector<std::string>;

struct LineCase {
  const char* name;
  std::string content;
  Lines expected;
};

// Failure messages then name the parameter by its case name instead of dumping its bytes.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class ScriptFileLinesTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ScriptFileLinesTest, ReadsLinesWithoutTheirEnds) {
  TempDir dir;
  ScriptFile script(dir.write("script.txt", GetParam().content));
  EXPECT_EQ(script.lines(), GetParam().expected);
}

// The last argument names each generated test after its case, so the case names must be unique and
// valid as test names.
INSTANTIATE_TEST_SUITE_P(
    LineEnds, ScriptFileLinesTest,
    ::testing::Values(
        LineCase{"CrLfWithEmptyLine", "a\r\n\r\nb", {"a", "", "b"}},
        LineCase{"LfWithFinalLineEnd", "a\nb\n", {"a", "b"}},
        LineCase{"CrLfWithFinalLineEnd", "a\r\nb\r\n", {"a", "b"}},
        LineCase{"MissingFinalLineEnd", "first\nlast", {"first", "last"}},
        LineCase{"OnlyLineEnds", "\n\r\n", {"", ""}},
        LineCase{"LoneCrIsData", "a\rb\n", {"a\rb"}},
        LineCase{"BytesAbove127Kept", "\xC4\xE3\xBA\xC3 1\r\n", {"\xC4\xE3\xBA\xC3 1"}},
        LineCase{"LongLine", std::string(5000, 'x') + "\n", {std::string(5000, 'x')}},
        LineCase{"EmptyFile", "", {}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(ScriptFileTest, MissingFileGivesNoLines) {
  TempDir dir;
  ScriptFile script(dir.file("absent.txt"));
  EXPECT_TRUE(script.lines().empty());
  // Reading a missing file also reports false, besides adding nothing.
  EXPECT_FALSE(script.readLines(dir.file("absent.txt")));
}

TEST(ScriptFileTest, PathWithNonAsciiCharactersOpens) {
  TempDir dir;
  std::string path = dir.write("\xE6\xB5\x8B\xE8\xAF\x95.txt", "x\n");  // "测试.txt"
  // The path is given as UTF-8 bytes, and the file must open under that name.
  EXPECT_EQ(ScriptFile(path).lines(), Lines{"x"});
}

TEST(ScriptFileTest, ReadingAgainAppendsInFileOrder) {
  TempDir dir;
  ScriptFile script(dir.write("one.txt", "1\n2\n"));
  EXPECT_TRUE(script.readLines(dir.write("two.txt", "3")));
  Lines seen(script.begin(), script.end());
  EXPECT_EQ(seen, (Lines{"1", "2", "3"}));
}

}  // namespace
