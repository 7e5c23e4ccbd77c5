/*
 * Checks the TLXProtocol tables and helpers against fixed codes and texts. It covers word-to-code
 * lookups for methods, headers and terminal types, the reverse name lookups, format names and data
 * keywords, the version-token and response-text checks, and the OK and Error status lines. The
 * expected codes differ between the talk build and the other build, so kTalk picks them at compile
 * time. Each test stands alone and shares no state.
 */
#include <gtest/gtest.h>

#include <string>

#include "Mervane/Core/TLXProtocol.h"
#include "runtime/ResizeableStringFormatter.h"

namespace {

// Builds a StrPtrLen from the string's data pointer and its size cast to uint32_t, so the string
// must stay alive while the slice is in use.
StrPtrLen slice(const std::string& text) {
  return StrPtrLen(text.data(), static_cast<uint32_t>(text.size()));
}

// Copies exactly GetBytesInBuffer bytes, so the comparison needs no terminator in the formatter's
// buffer.
std::string contents(const StringFormatter& out) {
  return std::string(out.GetBuffer(), out.GetBytesInBuffer());
}

struct LookupCase {
  const char* word;
  uint32_t expected;
};

// Compile-time flag used to select each build's expected codes, so one test body serves both
// builds.
constexpr bool kTalk = MERVANE_TALK_BUILD != 0;

TEST(TLXProtocolTest, LookupMethodIgnoresCaseAndNeedsEqualLength) {
  // The talk build has no QUERY: its reply token is 16 and "not a method" 17.
  const uint32_t query = kTalk ? 17 : 16;
  // In the other build the tail of the table runs QUERY 16, version token 17 and "not a method"
  // 18.
  const uint32_t token = kTalk ? 16 : 17;
  // In the talk build none equals query, so QUERY takes the unknown code there.
  const uint32_t none = kTalk ? 17 : 18;
  // Case is ignored, but only a word of equal length matches: "LOG" and "LOGINX" give none, as do
  // the empty word and "TLX/1.1".
  const LookupCase cases[] = {
      {"login", 0},     {"Login", 0},       {"LOGIN", 0},       {"LOGINX", none}, {"LOG", none},
      {"online", 1},    {"SET", 2},         {"get", 3},         {"DELETE", 4},    {"KEEP", 5},
      {"ADD", 6},       {"RUN", 7},         {"END", 8},         {"broadcast", 9}, {"CAPTURE", 10},
      {"TALKBACK", 11}, {"PLAY", 12},       {"MOVE", 13},       {"UPDATE", 14},   {"FINISH", 15},
      {"QUERY", query}, {"TLX/1.0", token}, {"tlx/1.0", token}, {"", none},       {"TLX/1.1", none},
  };
  for (const LookupCase& c : cases) {
    EXPECT_EQ(TLXProtocol::lookupMethod(slice(c.word)), c.expected) << c.word;
  }
  // methodName reverses lookupMethod; the unknown code has no name and gives nullptr.
  EXPECT_EQ(TLXProtocol::methodName(token), std::string("TLX/1.0"));
  EXPECT_EQ(TLXProtocol::methodName(none), nullptr);
}

TEST(TLXProtocolTest, LookupHeaderCoversTheWholeTable) {
  // Listed in table order, so index i is the header's code.
  const char* names[] = {"CSeq",       "Id",         "Type",      "Volume",        "Power",
                         "User",       "Passwd",     "Data",      "ContextLength", "Name",
                         "Mission",    "Button",     "Server",    "Latency",       "Option",
                         "Ver",        "Seek",       "Length",    "Switch",        "VolLock",
                         "Format",     "BCast",      "Multicast", "Force",         "Channel",
                         "Samplerate", "CaptureVol", "MainPower", "Relay"};
  // The talk build's table ends with CaptureVol; MainPower and Relay are unknown there.
  const uint32_t count = kTalk ? 27 : 29;
  // The first count names must round-trip through lookupHeader and headerName.
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(TLXProtocol::lookupHeader(slice(names[i])), i) << names[i];
    EXPECT_STREQ(TLXProtocol::headerName(i), names[i]);
  }
  // Names past the build's table give count, the unknown code. In the other build count is 29, so
  // this loop runs zero times.
  for (uint32_t i = count; i < std::size(names); ++i) {
    EXPECT_EQ(TLXProtocol::lookupHeader(slice(names[i])), count) << names[i];
  }
  // "cseq" matches CSeq regardless of case. "Content-Length" is unknown, because only
  // ContextLength is in the table.
  EXPECT_EQ(TLXProtocol::lookupHeader(slice("cseq")), 0u);
  EXPECT_EQ(TLXProtocol::lookupHeader(slice("X-Foo")), count);
  EXPECT_EQ(TLXProtocol::lookupHeader(slice("Content-Length")), count);
  // One past the last header has no name.
  EXPECT_EQ(TLXProtocol::headerName(count), nullptr);
}

#if !MERVANE_TALK_BUILD
// In the other build, an unrecognised word gives 17 (the code whose name is "--"), while an empty
// word gives the separate code 18.
TEST(TLXProtocolTest, LookupTermTypeSeparatesUnknownFromEmpty) {
  const LookupCase cases[] = {
      {"01", 0},
      {"PR", 1},
      {"IP", 2},
      {"MIC", 3},
      {"MIC01", 4},
      {"MIC02", 5},
      {"MIC0102", 6},
      {"CAP", 7},
      {"SW", 8},
      {"FR", 9},
      {"BROADCAST", 10},
      {"TALKBACKMGR", 11},
      {"CASCADESERVER", 12},
      {"T01", 13},
      {"H00", 14},
      {"H01", 15},
      {"h01", 15},
      {"--", 17},
      {"ABC", 17},
      {"IPX", 17},
      {"", 18},
  };
  for (const LookupCase& c : cases) {
    EXPECT_EQ(TLXProtocol::lookupTermType(slice(c.word)), c.expected) << c.word;
  }
  // A default-constructed StrPtrLen is treated like the empty word and also gives 18.
  EXPECT_EQ(TLXProtocol::lookupTermType(StrPtrLen()), 18u);
  EXPECT_STREQ(TLXProtocol::termTypeName(17), "--");
  EXPECT_EQ(TLXProtocol::termTypeName(18), nullptr);
}
#else
// Eleven names take codes 0 to 10 in order, and code 11 serves every other input.
TEST(TLXProtocolTest, TalkTermTypesHaveElevenNamesAndOneCodeForTheRest) {
  const char* names[] = {"01", "PR", "IP",        "MIC",         "CAP",          "SW",
                         "FR", "BROADCAST", "TALKBACKMGR", "CASCADESERVER", "--"};
  for (uint32_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(TLXProtocol::lookupTermType(slice(names[i])), i) << names[i];
    EXPECT_STREQ(TLXProtocol::termTypeName(i), names[i]);
  }
  // Every other name gives 11, the empty one included: the Flashdeck-only names, unknown
  // ones, a longer or shorter word.
  const char* others[] = {"", "MIC01", "MIC02", "MIC0102", "T01", "H00", "H01", "H02",
                          "XYZ", "IPX", "I", "ip "};
  // The quotes around each word in the message make an empty or blank-padded name visible on
  // failure.
  for (const char* other : others) {
    EXPECT_EQ(TLXProtocol::lookupTermType(slice(other)), 11u) << '"' << other << '"';
  }
  EXPECT_EQ(TLXProtocol::lookupTermType(StrPtrLen()), 11u);
  // Lowercase still matches, as with the other lookups.
  EXPECT_EQ(TLXProtocol::lookupTermType(slice("ip")), 2u);
  EXPECT_EQ(TLXProtocol::lookupTermType(slice("cascadeserver")), 9u);
  EXPECT_EQ(TLXProtocol::termTypeName(11), nullptr);
}
#endif

// Format codes 0 to 2 and data keywords 0 to 3 have names; one past either range gives nullptr.
TEST(TLXProtocolTest, FormatNamesAndDataKeywords) {
  EXPECT_STREQ(TLXProtocol::formatName(0), "MP3");
  EXPECT_STREQ(TLXProtocol::formatName(1), "PCM");
  EXPECT_STREQ(TLXProtocol::formatName(2), "IMA");
  EXPECT_EQ(TLXProtocol::formatName(3), nullptr);
  EXPECT_STREQ(TLXProtocol::dataKeyword(0), "Regions");
  EXPECT_STREQ(TLXProtocol::dataKeyword(3), "StopTerminals");
  EXPECT_EQ(TLXProtocol::dataKeyword(4), nullptr);
}

TEST(TLXProtocolTest, VersionTokenAndResponseText) {
  // isVersionToken returns 0 on a match and 1 otherwise. A trailing blank fails, so the whole
  // slice must equal the token.
  EXPECT_EQ(TLXProtocol::isVersionToken(slice("TLX/1.0")), 0u);
  EXPECT_EQ(TLXProtocol::isVersionToken(slice("tlx/1.0")), 0u);
  EXPECT_EQ(TLXProtocol::isVersionToken(slice("TLX/1.1")), 1u);
  EXPECT_EQ(TLXProtocol::isVersionToken(slice("TLX/1.0 ")), 1u);

  // Only text that is exactly the version token counts; a request line that merely contains it
  // does not.
  EXPECT_TRUE(TLXProtocol::isResponseText(slice("TLX/1.0")));
  // A complete reply holds more than its first word, so it is never taken as one.
  EXPECT_FALSE(TLXProtocol::isResponseText(slice("TLX/1.0 200 OK\r\nCSeq: 1\r\n\r\n")));
  EXPECT_FALSE(TLXProtocol::isResponseText(slice("LOGIN TLX/1.0\r\n\r\n")));
  // An empty, default StrPtrLen is not response text.
  EXPECT_FALSE(TLXProtocol::isResponseText(StrPtrLen()));
}

// The CSeq line is written only when the given CSeq is non-empty. Neither writer adds the empty
// line that ends the header block.
TEST(TLXProtocolTest, StatusLinesWithAndWithoutCSeq) {
  ResizeableStringFormatter out;
  TLXProtocol::putOkStatus(&out, StrPtrLen());
  EXPECT_EQ(contents(out), "TLX/1.0 200 OK\r\n");

  // Reset empties the formatter so each check sees only the newest status line.
  out.Reset();
  TLXProtocol::putOkStatus(&out, slice("42"));
  EXPECT_EQ(contents(out), "TLX/1.0 200 OK\r\nCSeq: 42\r\n");

  out.Reset();
  TLXProtocol::putErrorStatus(&out, slice("7"));
  EXPECT_EQ(contents(out), "TLX/1.0 400 Error\r\nCSeq: 7\r\n");

  out.Reset();
  TLXProtocol::putErrorStatus(&out, StrPtrLen());
  EXPECT_EQ(contents(out), "TLX/1.0 400 Error\r\n");
}

}  // namespace
