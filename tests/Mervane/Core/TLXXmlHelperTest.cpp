/*
 * Tests TLXXmlHelper's XML text handling: serialising an XMLTag with the declaration line and CRLF
 * line ends, a round trip of a document's value through saveXml and loadXmlText, loading from
 * files, and serialising from two threads at once. ItemDocument is the document both directions go
 * through. saveXml takes the tree its buildDocument returns, and the load calls hand the parsed
 * root to its readDocument, which refuses a root without an item value. A refusal on either side
 * is what makes the helper report failure.
 */
#include "Mervane/Core/TLXXmlHelper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "Mervane/Core/TLXXmlDocument.h"
#include "Mervane/Core/XMLTag.h"
#include "support/TempDir.h"

namespace {

// Keeps the name and value of the root's first child; builds <doc><item>value</item></doc>.
class ItemDocument : public TLXXmlDocument {
 public:
  explicit ItemDocument(std::string value = "") : value_(std::move(value)) {}

  bool readDocument(XMLTag* root) override {
    XMLTag* item = root->GetEmbeddedTagByName("item");
    // A root with no item, or an item with no value, is refused; this makes loadXmlText fail on
    // <doc><other/></doc>.
    if (item == nullptr || item->GetValue() == nullptr) return false;
    value_ = item->GetValue();
    return true;
  }
  XMLTag* buildDocument() override {
    // An empty value builds no tree, which makes saveXml return null.
    if (value_.empty()) return nullptr;
    XMLTag* root = new XMLTag("doc");
    XMLTag* item = new XMLTag("item");
    item->SetValue(value_.c_str());
    root->AddEmbeddedTag(item);
    return root;
  }
  const std::string& value() const { return value_; }

 private:
  std::string value_;
};

TEST(TLXXmlHelperTest, SerialisesWithTheDeclarationLine) {
  XMLTag tag("a");
  tag.AddAttribute("k", "v");
  tag.SetValue("1");
  // Attributes are followed by a space before '>', and both lines end in CRLF.
  EXPECT_STREQ(TLXXmlHelper::serializeXml(&tag),
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
               "<a k=\"v\" >1</a>\r\n");
  EXPECT_EQ(TLXXmlHelper::serializeXml(nullptr), nullptr);
}

TEST(TLXXmlHelperTest, SavedTextLoadsBackIntoADocument) {
  // The value holds <, & and quotes, so escaping on save and unescaping on load must both work for
  // the copy to match.
  ItemDocument source("a < b & \"c\"");
  const char* text = TLXXmlHelper::saveXml(&source);
  ASSERT_NE(text, nullptr);
  ItemDocument copy;
  EXPECT_TRUE(TLXXmlHelper::loadXmlText(&copy, text));
  EXPECT_EQ(copy.value(), source.value());

  ItemDocument nothing;
  EXPECT_EQ(TLXXmlHelper::saveXml(&nothing), nullptr);
  // The item is never closed, so parsing itself fails before readDocument sees anything.
  EXPECT_FALSE(TLXXmlHelper::loadXmlText(&copy, "<doc><item>x</doc>"));
  EXPECT_FALSE(TLXXmlHelper::loadXmlText(&copy, "<doc><other/></doc>"));  // document refuses
  XMLTag tag;
  EXPECT_FALSE(TLXXmlHelper::parseXmlText(nullptr, &tag));
}

TEST(TLXXmlHelperTest, LoadsFilesAndRefusesWhatIsNotOne) {
  TempDir dir;
  const std::string good = dir.file("good.xml");
  // Written in binary so the CRLFs and tab reach the parser unchanged; the whitespace between tags
  // must not end up in the value, which stays "v".
  std::ofstream(good, std::ios::binary) << "<doc>\r\n\t<item>v</item>\r\n</doc>\r\n";
  const std::string empty = dir.file("empty.xml");
  std::ofstream(empty, std::ios::binary).flush();

  ItemDocument document;
  EXPECT_TRUE(TLXXmlHelper::loadXmlFile(&document, good.c_str()));
  EXPECT_EQ(document.value(), "v");
  // A missing path, a directory and a zero-length file are all refused.
  for (const std::string& path : {dir.file("missing.xml"), dir.path(), empty}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(TLXXmlHelper::loadXmlFile(&document, path.c_str()));
  }
}

// Each thread's text stays its own while the other thread serialises.
TEST(TLXXmlHelperTest, TwoThreadsSerialiseAtOnce) {
  constexpr int kRounds = 2000;
  auto serialise = [](const char* name, bool* allMatched) {
    XMLTag tag(name);
    // 200 copies of the name's first letter make the two threads' texts differ all the way
    // through, so any mix-up is caught.
    tag.SetValue(std::string(200, name[0]).c_str());
    const std::string expected =
        std::string(TLXXmlHelper::kDeclaration) + "\r\n<" + name + ">" +
        std::string(200, name[0]) + "</" + name + ">\r\n";
    *allMatched = true;
    for (int i = 0; i < kRounds; ++i) {
      const char* text = TLXXmlHelper::serializeXml(&tag);
      // Yielding between getting the text and comparing it gives the other thread a chance to
      // serialise in between; text shared across threads would then fail the comparison.
      std::this_thread::yield();
      if (expected != text) *allMatched = false;
    }
  };
  bool matchedA = false;
  bool matchedB = false;
  std::thread a(serialise, "a", &matchedA);
  std::thread b(serialise, "b", &matchedB);
  a.join();
  b.join();
  EXPECT_TRUE(matchedA);
  EXPECT_TRUE(matchedB);
}

}  // namespace
