/*
 * Tests XMLParser's file round trip: a tag tree is built, written with optional header lines into
 * a temporary directory, and parsed back into an equal tree. Writes are checked byte for byte.
 * They are also checked for replacing an existing file while keeping its permission bits, and for
 * leaving no stray file behind when they fail. Reads are checked for refusing missing, empty,
 * non-regular and oversized files with one message, for accepting exactly kMaxXmlFileSize bytes,
 * and for dropping the root tag after a failed parse. The file-check methods are tried on real
 * paths of each kind.
 */
#include "Mervane/Core/XMLParser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Mervane/Core/XMLAttribute.h"
#include "Mervane/Core/XMLFileText.h"
#include "support/TempDir.h"

namespace {

// Binary mode keeps the CRLF pairs exactly as written, so the byte comparisons see them.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Builds <config version="2" >, holding <a k="v" >1</a> and <r> with <c>x</c>.
XMLTag* BuildTree() {
  // The tests never delete these tags themselves; they are handed over through AddEmbeddedTag and
  // SetRootTag.
  XMLTag* root = new XMLTag("config");
  root->AddAttribute("version", 2);
  XMLTag* a = new XMLTag("a");
  a->AddAttribute("k", "v");
  a->AddAttribute("j", "w");
  a->SetValue("1");
  XMLTag* r = new XMLTag("r");
  XMLTag* c = new XMLTag("c");
  c->SetValue("x");
  r->AddEmbeddedTag(c);
  root->AddEmbeddedTag(a);
  root->AddEmbeddedTag(r);
  return root;
}

// Header lines come first, then the tree. Every line ends in CRLF, each nesting level adds one
// tab, and a blank comes before '>' only on tags that have attributes.
constexpr char kTreeBytes[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<!-- written by a test -->\r\n"
    "<config version=\"2\" >\r\n"
    "\t<a k=\"v\" j=\"w\" >1</a>\r\n"
    "\t<r>\r\n"
    "\t\t<c>x</c>\r\n"
    "\t</r>\r\n"
    "</config>\r\n";

// Compares recursively: names, then values (both null or equal text), then attributes by index,
// then children pairwise. The ASSERTs on the counts end this call before it indexes past the
// shorter list.
void ExpectSameTree(XMLTag* expected, XMLTag* actual) {
  ASSERT_NE(actual, nullptr);
  EXPECT_STREQ(actual->GetTagName(), expected->GetTagName());
  if (expected->GetValue() == nullptr) {
    EXPECT_EQ(actual->GetValue(), nullptr);
  } else {
    EXPECT_STREQ(actual->GetValue(), expected->GetValue());
  }
  ASSERT_EQ(actual->GetNumAttributes(), expected->GetNumAttributes());
  for (uint32_t i = 0; i < expected->GetNumAttributes(); ++i) {
    EXPECT_STREQ(actual->GetAttribute(i)->GetName(), expected->GetAttribute(i)->GetName());
    EXPECT_STREQ(actual->GetAttribute(i)->GetValue(), expected->GetAttribute(i)->GetValue());
  }
  ASSERT_EQ(actual->GetNumEmbeddedTags(), expected->GetNumEmbeddedTags());
  for (uint32_t i = 0; i < expected->GetNumEmbeddedTags(); ++i) {
    ExpectSameTree(expected->GetEmbeddedTag(i), actual->GetEmbeddedTag(i));
  }
}

class XMLParserTest : public testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(XMLParserTest, WritesExactBytesAndReadsTheSameTreeBack) {
  const std::string path = dir_.file("config.xml");
  XMLParser writer(path.c_str());
  writer.SetRootTag(BuildTree());
  // The trailing nullptr marks the end of the header lines.
  const char* header[] = {"<?xml version=\"1.0\"?>", "<!-- written by a test -->", nullptr};
  ASSERT_TRUE(writer.WriteToFile(header));
  EXPECT_EQ(ReadBytes(path), kTreeBytes);

  XMLParser reader(path.c_str());
  // A buffer of at least kMinErrorBufferSize is needed; a smaller one is left untouched, so no
  // message would show.
  char error[XMLTag::kMinErrorBufferSize] = {};
  ASSERT_TRUE(reader.ParseFile(error, sizeof error)) << error;
  ExpectSameTree(writer.GetRootTag(), reader.GetRootTag());
  // Nothing but the target is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(XMLParserTest, WriteReplacesTheFileAndKeepsItsMode) {
  const std::string path = dir_.file("config.xml");
  // The old content is longer than the new tree, so any leftover tail would show up in the byte
  // comparison.
  WriteBytes(path, std::string(5000, 'o'));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  XMLParser writer(path.c_str());
  writer.SetRootTag(BuildTree());
  ASSERT_TRUE(writer.WriteToFile(nullptr));
  // With a null header, the file starts directly at <config.
  EXPECT_EQ(ReadBytes(path), std::string(kTreeBytes).substr(std::string(kTreeBytes).find("<config")));
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The replaced file must keep the 0640 mode of the file it replaced.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(XMLParserTest, FailedWriteReportsFalseAndLeavesTheOldFile) {
  // Without a root tag, the write fails and no file is created at all.
  XMLParser noRoot(dir_.file("none.xml").c_str());
  EXPECT_FALSE(noRoot.WriteToFile(nullptr));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("none.xml")));

  // The parent directory does not exist, so the write must fail.
  XMLParser intoMissingDir(dir_.file("missing/config.xml").c_str());
  intoMissingDir.SetRootTag(BuildTree());
  EXPECT_FALSE(intoMissingDir.WriteToFile(nullptr));

  // A directory in the way of the target: the rename fails, the temporary file goes.
  const std::string blocked = dir_.file("blocked");
  // The entry inside keeps the directory non-empty, which makes the rename over it fail. The count
  // of one entry afterwards shows that only "blocked" remains.
  std::filesystem::create_directories(blocked + "/inside");
  XMLParser overDirectory(blocked.c_str());
  overDirectory.SetRootTag(BuildTree());
  EXPECT_FALSE(overDirectory.WriteToFile(nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(blocked + "/inside"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(XMLParserTest, FilesThatCannotBeReadAreRefused) {
  const std::string empty = dir_.file("empty.xml");
  WriteBytes(empty, "");
  const std::string fifo = dir_.file("fifo.xml");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = dir_.file("huge.xml");
  {
    std::ofstream out(huge, std::ios::binary);
    out << "<a>";
  }
  std::filesystem::resize_file(huge, kMaxXmlFileSize + 1);  // sparse: costs no disk

  // The list holds a missing file, a directory, an empty file, a FIFO with no writer, a file one
  // byte over the limit and an endless character device. Each must give the same message and leave
  // no root tag.
  for (const std::string& path :
       {dir_.file("missing.xml"), dir_.path(), empty, fifo, huge,
        std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    XMLParser parser(path.c_str());
    char error[XMLTag::kMinErrorBufferSize] = {};
    EXPECT_FALSE(parser.ParseFile(error, sizeof error));
    EXPECT_STREQ(error, "Couldn't read xml file");
    EXPECT_EQ(parser.GetRootTag(), nullptr);
  }
}

TEST_F(XMLParserTest, ParseFileReadsUpToTheSizeLimitAndFreesAFailedTree) {
  const std::string path = dir_.file("a.xml");
  // A file at the size limit is still read.
  std::string big = "<a>" + std::string(kMaxXmlFileSize - 8, 'v') + "</a>";
  big.resize(kMaxXmlFileSize, ' ');
  WriteBytes(path, big);
  XMLParser parser(path.c_str());
  char error[XMLTag::kMinErrorBufferSize] = {};
  ASSERT_TRUE(parser.ParseFile(error, sizeof error)) << error;
  EXPECT_EQ(std::strlen(parser.GetRootTag()->GetValue()), kMaxXmlFileSize - 8);

  // The same parser is reused: the unclosed <a> makes the second parse fail, and the first tree
  // must not remain.
  WriteBytes(path, "<a><b>x</b>");
  EXPECT_FALSE(parser.ParseFile(error, sizeof error));
  EXPECT_STREQ(error, "Reached end of file without end for tag <a> declared on line 1");
  EXPECT_EQ(parser.GetRootTag(), nullptr);

  // The 100-byte buffer is too small for messages and stays as it is.
  char small[100];
  std::memset(small, '#', sizeof small);
  EXPECT_FALSE(parser.ParseFile(small, sizeof small));
  EXPECT_EQ(std::string(small, sizeof small), std::string(100, '#'));
}

TEST_F(XMLParserTest, FileChecksOnRealPaths) {
  const std::string full = dir_.file("full.xml");
  WriteBytes(full, "<a/>");
  const std::string empty = dir_.file("empty.xml");
  WriteBytes(empty, "");
  const std::string readOnly = dir_.file("readonly.xml");
  WriteBytes(readOnly, "<a/>");
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  const std::string missing = dir_.file("missing.xml");
  const std::string directory = dir_.path();
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const bool root = geteuid() == 0;  // root may write any file

  // DoesFileExist is true only for the non-empty regular files; the empty file and the FIFO give
  // false. CanWriteFile is true for a missing file in a writable directory, false for a directory
  // or a FIFO, and true for a read-only file only when running as root.
  const struct {
    std::string path;
    bool exists;
    bool isDirectory;
    bool canWrite;
  } cases[] = {
      {full, true, false, true},      {empty, false, false, true},
      {readOnly, true, false, root},  {missing, false, false, true},
      {directory, false, true, false}, {fifo, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    XMLParser parser(c.path.c_str());
    EXPECT_EQ(parser.DoesFileExist(), c.exists);
    EXPECT_EQ(parser.DoesFileExistAsDirectory(), c.isDirectory);
    EXPECT_EQ(parser.CanWriteFile(), c.canWrite);
  }
  // Checking never creates the file.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
