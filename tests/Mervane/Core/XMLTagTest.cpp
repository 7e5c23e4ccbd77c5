/*
 * Tests XMLTag's parser and writer directly on text in memory. Parse() wraps a copy of the text in
 * a StrPtrLen and a StringParser, then calls ParseTag with an optional XMLVerifier and a full-size
 * error buffer. Format() writes a tag at indent 0 into a growable formatter. The cases check the
 * tree built from text, the exact message and line for each kind of bad input, stopping at the end
 * of unterminated text, the depth cap, and entity decoding and escaping. They also check that a
 * tag holds a value or children but not both, child lookup and editing, and verifier refusals.
 */
#include "Mervane/Core/XMLTag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Mervane/Core/XMLAttribute.h"
#include "Mervane/Core/XMLVerifier.h"
#include "runtime/ResizeableStringFormatter.h"
#include "runtime/StringParser.h"

namespace {

// The flag and the message are separate because a parse can succeed and still leave a message, as
// the stray-text cases show.
struct ParseResult {
  bool ok;
  std::string error;
};

// Parses `text` into `tag` with a full-size error buffer.
ParseResult Parse(const std::string& text, XMLTag* tag, XMLVerifier* verifier = nullptr) {
  // The parser reads from this local copy, which stays alive for the whole ParseTag call.
  std::string copy = text;
  StrPtrLen source(copy.data(), static_cast<uint32_t>(copy.size()));
  StringParser parser(&source);
  // The buffer is zero-filled, so the message is "" when ParseTag writes nothing.
  char error[XMLTag::kMinErrorBufferSize] = {};
  const bool ok = tag->ParseTag(&parser, verifier, error, sizeof error);
  return {ok, error};
}

std::string Format(XMLTag* tag) {
  ResizeableStringFormatter formatter;
  tag->FormatData(&formatter, 0);
  // The length comes from GetBytesInBuffer; the test does not rely on a terminator.
  return std::string(formatter.GetBuffer(), formatter.GetBytesInBuffer());
}

TEST(XMLTagTest, ParsesDeclarationAttributeAndChild) {
  XMLTag root;
  const ParseResult result =
      Parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r a=\"1\">\r\n\t<x>x</x>\r\n</r>\r\n",
            &root);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_STREQ(root.GetTagName(), "r");
  EXPECT_STREQ(root.GetAttributeValue("a"), "1");
  // Whitespace and line breaks around the child do not become a value of r.
  EXPECT_EQ(root.GetValue(), nullptr);
  ASSERT_EQ(root.GetNumEmbeddedTags(), 1u);
  EXPECT_STREQ(root.GetEmbeddedTag(0)->GetTagName(), "x");
  EXPECT_STREQ(root.GetEmbeddedTag(0)->GetValue(), "x");
  EXPECT_EQ(result.error, "");
}

TEST(XMLTagTest, SkipsCommentsAndInstructionsAndReadsEmptyTags) {
  XMLTag root;
  const ParseResult result = Parse(
      "<!-- a <b> in a comment -->\n<?pi <x> ?>\n<r><!-- c --><e k=\"v\"/><?pi?><f />"
      "<g></g></r>",
      &root);
  ASSERT_TRUE(result.ok) << result.error;
  // Only e, f and g count as children. The comment and <?pi?> inside r are dropped, even when they
  // contain '<'.
  ASSERT_EQ(root.GetNumEmbeddedTags(), 3u);
  EXPECT_STREQ(root.GetEmbeddedTag(0)->GetTagName(), "e");
  EXPECT_STREQ(root.GetEmbeddedTag(0)->GetAttributeValue("k"), "v");
  EXPECT_EQ(root.GetEmbeddedTag(0)->GetValue(), nullptr);
  EXPECT_STREQ(root.GetEmbeddedTag(1)->GetTagName(), "f");
  EXPECT_STREQ(root.GetEmbeddedTag(2)->GetTagName(), "g");
  EXPECT_EQ(root.GetEmbeddedTag(2)->GetValue(), nullptr);
}

TEST(XMLTagTest, EachParseErrorGivesItsTextAndLine) {
  // Lines are counted from 1, and each newline before the error adds one. For a mismatched end
  // tag, the line of the end tag and the line of its begin tag are reported separately.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"no tag here", "Couldn't find a valid tag"},
      {"\n</a>", "End tag with no begin tag on line 2"},
      {"<", "Unexpected end of file on line 1"},
      {"<a", "Unexpected end of file on line 1"},
      {"<a ", "Unexpected end of file on line 1"},
      {"\n< a/>", "Unexpected character ( ) on line 2"},
      {"<a b", "Missing '=' after attribute b on line 1"},
      {"<a b=1>", "Attribute b value not in quotes on line 1"},
      {"<a\nb=\"1>", "Attribute b value not in quotes on line 2"},
      {"<a b=\"1\"", "Unexpected end of file on line 1"},
      {"<a/ >", "'>' must follow '/' on line 1"},
      {"<a>\n<b>x</c>\n</a>", "End tag </c> on line 2 doesn't match tag <b> declared on line 2"},
      {"<a>\n\n</b>", "End tag </b> on line 3 doesn't match tag <a> declared on line 1"},
      {"<a>text", "Reached end of file without end for tag <a> declared on line 1"},
      {"\n<a>x</a", "Reached end of file without end for tag <a> declared on line 2"},
      {"<a>x</a x>", "Couldn't find end of tag <a> declared on line 1"},
      {"<a>x</a/>", "Couldn't find end of tag <a> declared on line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    XMLTag tag;
    const ParseResult result = Parse(c.text, &tag);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.error);
  }
}

// Input that ends inside a construct stops at the end of the text, never past it.
TEST(XMLTagTest, TextEndingInsideAConstructStopsAtTheEnd) {
  // An unclosed comment or declaration at the top gives an unexpected end. Inside an open tag, the
  // open tag is reported instead. An end tag cut off at </ab is compared as the name ab.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"<!-- never closed <a></a>", "Unexpected end of file on line 1"},
      {"<?xml never closed", "Unexpected end of file on line 1"},
      {"<a>\n<!-- open <b>x</b></a>", "Reached end of file without end for tag <a> declared on line 1"},
      {"<a><?pi", "Reached end of file without end for tag <a> declared on line 1"},
      {"<a k=\"open", "Attribute k value not in quotes on line 1"},
      {"<a>x</", "Reached end of file without end for tag <a> declared on line 1"},
      {"<a>x</ab", "End tag </ab> on line 1 doesn't match tag <a> declared on line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // An exact-size heap copy without a terminator: ASan reports any read past it.
    const size_t length = std::strlen(c.text);
    std::vector<char> exact(c.text, c.text + length);
    StrPtrLen source(exact.data(), static_cast<uint32_t>(length));
    StringParser parser(&source);
    char error[XMLTag::kMinErrorBufferSize] = {};
    XMLTag tag;
    EXPECT_FALSE(tag.ParseTag(&parser, nullptr, error, sizeof error));
    EXPECT_STREQ(error, c.error);
  }
}

TEST(XMLTagTest, StrayTextBetweenChildrenIsReportedButParses) {
  // Text before or between child tags is reported with its own line, but the parse still succeeds
  // and the text is not kept as a value.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"<r>\n<a/>\nstray\n<b/>\n</r>", "Unexpected text outside of tag on line 4"},
      {"<r>\n<a/>\nstray\n</r>", "Unexpected text outside of tag on line 4"},
      {"<r>lead<a/></r>", "Unexpected text outside of tag on line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    XMLTag root;
    const ParseResult result = Parse(c.text, &root);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(root.GetValue(), nullptr);
  }
}

TEST(XMLTagTest, SmallErrorBufferStaysUntouched) {
  // Any size below kMinErrorBufferSize leaves every byte unchanged, so there is not even a
  // truncated message.
  for (const uint32_t size : {100u, XMLTag::kMinErrorBufferSize - 1}) {
    std::string text = "<a>";
    StrPtrLen source(text.data(), static_cast<uint32_t>(text.size()));
    StringParser parser(&source);
    std::vector<char> error(size, '#');
    XMLTag tag;
    EXPECT_FALSE(tag.ParseTag(&parser, nullptr, error.data(), size));
    EXPECT_EQ(std::string(error.begin(), error.end()), std::string(size, '#'));
  }
}

// A name longer than the buffer is cut to it: nothing is written past the 500 bytes.
TEST(XMLTagTest, LongNamesInErrorsAreCutToTheBuffer) {
  const std::string longName(600, 'n');
  for (const std::string& text : {"<a " + longName + ">", "<" + longName + ">x</b>"}) {
    std::string copy = text;
    StrPtrLen source(copy.data(), static_cast<uint32_t>(copy.size()));
    StringParser parser(&source);
    // Sixteen guard bytes past the size handed to ParseTag must stay '#'. A strlen of size minus
    // one shows that the message was cut and terminated inside the allowed range.
    std::vector<char> error(XMLTag::kMinErrorBufferSize + 16, '#');
    XMLTag tag;
    EXPECT_FALSE(tag.ParseTag(&parser, nullptr, error.data(), XMLTag::kMinErrorBufferSize));
    EXPECT_EQ(std::strlen(error.data()), XMLTag::kMinErrorBufferSize - 1);
    EXPECT_EQ(std::string(error.end() - 16, error.end()), std::string(16, '#'));
  }
}

TEST(XMLTagTest, NestingIsCappedAt256Levels) {
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>\n";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
  };
  XMLTag allowed;
  const ParseResult ok = Parse(nested(256), &allowed);
  EXPECT_TRUE(ok.ok) << ok.error;

  XMLTag tooDeep;
  const ParseResult refused = Parse(nested(257), &tooDeep);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Tags nested too deeply on line 257");

  // Far deeper than any stack holds: refused without recursing further.
  XMLTag hostile;
  const ParseResult deep = Parse(nested(100000), &hostile);
  EXPECT_FALSE(deep.ok);
  EXPECT_EQ(deep.error, "Tags nested too deeply on line 257");
}

TEST(XMLTagTest, PredefinedEntitiesAreDecodedAndOtherAmpersandsKept) {
  XMLTag root;
  const ParseResult result = Parse(
      "<r k=\"&quot;&lt;&amp;&gt;&apos;\"><v>a&lt;b&amp;c &amp &#60; &unknown; &</v></r>", &root);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_STREQ(root.GetAttributeValue("k"), "\"<&>'");
  EXPECT_STREQ(root.GetEmbeddedTagByName("v")->GetValue(), "a<b&c &amp &#60; &unknown; &");
}

// Each attribute is followed by a blank before '>', and an integer attribute is written as decimal
// text such as -7. Each child goes on its own line, indented one tab. A tag with no value and no
// children is written as an open and close pair.
TEST(XMLTagTest, FormatsAttributesWithBlankAndChildrenIndented) {
  XMLTag a("a");
  a.AddAttribute("k", "v");
  ASSERT_TRUE(a.SetValue("1"));
  EXPECT_EQ(Format(&a), "<a k=\"v\" >1</a>\r\n");

  XMLTag r("r");
  XMLTag* c = new XMLTag("c");
  ASSERT_TRUE(c->SetValue("x"));
  ASSERT_TRUE(r.AddEmbeddedTag(c));
  r.AddAttribute("n", -7);
  r.AddAttribute("m", "2");
  EXPECT_EQ(Format(&r), "<r n=\"-7\" m=\"2\" >\r\n\t<c>x</c>\r\n</r>\r\n");

  XMLTag plain("r");
  XMLTag* plainChild = new XMLTag("c");
  ASSERT_TRUE(plainChild->SetValue("x"));
  ASSERT_TRUE(plain.AddEmbeddedTag(plainChild));
  EXPECT_EQ(Format(&plain), "<r>\r\n\t<c>x</c>\r\n</r>\r\n");

  XMLTag empty("e");
  EXPECT_EQ(Format(&empty), "<e></e>\r\n");
}

TEST(XMLTagTest, WriterEscapesWhatItCannotWriteAsIs) {
  XMLTag tag("t");
  // The writer escapes double quotes, <, > and &, but leaves single quotes. Parsing the output
  // again gives back the original strings.
  tag.AddAttribute("q", "say \"<hi>\" & go");
  ASSERT_TRUE(tag.SetValue("1 < 2 && 3 > 2 \"x\" 'y'"));
  const std::string text = Format(&tag);
  EXPECT_EQ(text,
            "<t q=\"say &quot;&lt;hi&gt;&quot; &amp; go\" >"
            "1 &lt; 2 &amp;&amp; 3 &gt; 2 &quot;x&quot; 'y'</t>\r\n");

  XMLTag back;
  const ParseResult result = Parse(text, &back);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_STREQ(back.GetAttributeValue("q"), tag.GetAttributeValue("q"));
  EXPECT_STREQ(back.GetValue(), tag.GetValue());
}

TEST(XMLTagTest, ValueAndChildrenExcludeEachOther) {
  XMLTag withValue("v");
  ASSERT_TRUE(withValue.SetValue("text"));
  XMLTag* child = new XMLTag("c");
  // The refused child stays with the test and is added to withChild below.
  EXPECT_FALSE(withValue.AddEmbeddedTag(child));
  EXPECT_EQ(withValue.GetNumEmbeddedTags(), 0u);
  EXPECT_STREQ(withValue.GetValue(), "text");

  XMLTag withChild("p");
  ASSERT_TRUE(withChild.AddEmbeddedTag(child));
  EXPECT_FALSE(withChild.SetValue("text"));
  EXPECT_EQ(withChild.GetValue(), nullptr);
  EXPECT_EQ(withChild.GetNumEmbeddedTags(), 1u);
  EXPECT_EQ(Format(&withChild), "<p>\r\n\t<c></c>\r\n</p>\r\n");
  // Clearing a value is no conflict; a child that is already in a list is refused.
  EXPECT_TRUE(withChild.SetValue(nullptr));
  XMLTag other("o");
  EXPECT_FALSE(other.AddEmbeddedTag(child));
}

TEST(XMLTagTest, FindsChildrenByNameAndAttributeAndEdits) {
  XMLTag root;
  const ParseResult result = Parse(
      "<r><i id=\"1\" t=\"x\"/><j id=\"1\"/><i id=\"2\" t=\"x\"/><i id=\"3\"/></r>", &root);
  ASSERT_TRUE(result.ok) << result.error;
  // The index counts only matching children: ("i", 1) is the second i, so id 2. ("id", "1", 1) is
  // j, the second child with id 1 whatever its name.
  EXPECT_STREQ(root.GetEmbeddedTagByName("i", 1)->GetAttributeValue("id"), "2");
  EXPECT_EQ(root.GetEmbeddedTagByName("i", 3), nullptr);
  EXPECT_STREQ(root.GetEmbeddedTagByAttr("id", "1", 1)->GetTagName(), "j");
  EXPECT_STREQ(root.GetEmbeddedTagByNameAndAttr("i", "t", "x", 1)->GetAttributeValue("id"), "2");
  EXPECT_EQ(root.GetEmbeddedTagByNameAndAttr("j", "t", "x", 0), nullptr);
  EXPECT_EQ(root.GetEmbeddedTag(4), nullptr);

  XMLTag* j = root.GetEmbeddedTagByName("j");
  // The test deletes j itself afterwards, so the tree must no longer hold it.
  root.RemoveEmbeddedTag(j);
  EXPECT_EQ(root.GetNumEmbeddedTags(), 3u);
  delete j;

  XMLTag* first = root.GetEmbeddedTag(0);
  first->RemoveAttribute("id");
  EXPECT_EQ(first->GetAttributeValue("id"), nullptr);
  // Removing id shifts t down to index 0.
  ASSERT_EQ(first->GetNumAttributes(), 1u);
  EXPECT_STREQ(first->GetAttribute(0)->GetName(), "t");
  first->SetTagName("renamed");
  EXPECT_STREQ(root.GetEmbeddedTagByName("renamed")->GetAttributeValue("t"), "x");
}

// Refuses one thing by name: a child "bad", an attribute "bad", the value "bad" and data in
// a tag "novalue".
class RefusingVerifier : public XMLVerifier {
 public:
  bool IsValidSubtag(const char*, const char* subtag) override { return !Is(subtag); }
  bool IsValidAttributeName(const char*, const char* name) override { return !Is(name); }
  bool IsValidAttributeValue(const char*, const char*, const char* value) override {
    return !Is(value);
  }
  // Only novalue is refused. Whitespace-only content still passes, as the last case below shows.
  bool CanHaveValue(const char* tag) override { return std::strcmp(tag, "novalue") != 0; }

 private:
  static bool Is(const char* text) { return std::strcmp(text, "bad") == 0; }
};

TEST(XMLTagTest, VerifierRefusalsGiveTheirMessages) {
  // Refused children, attribute names and attribute values make the parse fail. Data in a tag
  // refused by CanHaveValue is reported, but the parse still succeeds.
  const struct {
    const char* text;
    bool ok;
    const char* error;
  } cases[] = {
      {"<r>\n<bad/></r>", false, "Tag bad not allowed in tag r on line 2"},
      {"<r\nbad=\"1\"/>", false, "Attribute bad not allowed in tag r on line 2"},
      {"<r k=\"bad\"/>", false, "Bad value for attribute k on line 1"},
      {"<r><novalue>\ndata</novalue></r>", true, "Tag <novalue> on line 2 not allowed to have data"},
      {"<r><novalue> </novalue><ok k=\"1\">v</ok></r>", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RefusingVerifier verifier;
    XMLTag tag;
    const ParseResult result = Parse(c.text, &tag, &verifier);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.error, c.error);
  }
}

}  // namespace
