/*
 * Checks TLXRequest parsing of whole message texts: the request or reply line, header lines by
 * name, and the numbers and texts read from them. It also covers reset, fields kept across
 * messages, and OK and Error replies written into a TLXResponseStream. The fixture's parse copies
 * the text into text_, resets the request, sets the text as the full request and returns parse's
 * result, 0 on success and -1 on refusal. The talk build refuses headers outside its table and
 * uses other method and type codes, chosen through kTalkParser.
 */
#include <gtest/gtest.h>

#include <string>

#include "Mervane/Core/TLXRequest.h"
#include "Mervane/Core/TLXResponseStream.h"

namespace {

constexpr bool kTalkParser = MERVANE_TALK_BUILD != 0;

// A null Ptr becomes "", so unset fields compare as empty text.
std::string str(const StrPtrLen& s) { return s.Ptr == nullptr ? "" : std::string(s.Ptr, s.Len); }

class TLXRequestTest : public ::testing::Test {
 protected:
  // Parses `text` as a fresh message; the text stays alive in text_ until the next call.
  int parse(const std::string& text) {
    // Kept in a member so the StrPtrLen fields read from it stay valid after parse returns.
    text_ = text;
    // Clears the previous message's per-message fields before the new text is set.
    request_.reset();
    request_.setFullRequest(StrPtrLen(text_.data(), static_cast<uint32_t>(text_.size())));
    return request_.parse();
  }

  std::string replies() const {
    return std::string(replies_.GetBuffer(), replies_.GetBytesInBuffer());
  }

  std::string text_;
  // Replies written by the request build up in this stream's buffer, which replies() reads.
  TLXResponseStream replies_{nullptr, nullptr};
  // Declared after replies_, so the stream exists when the request is given its address.
  TLXRequest request_{&replies_};
};

struct ParseCase {
  const char* name;
  const char* text;
  int expected;
};

TEST_F(TLXRequestTest, AcceptsAndRefusesMessagesAsTheGrammarSays) {
  // Line ends may be CR LF, LF or CR, blanks may repeat before the token, and a reply line parses
  // too. Refused: an empty text, an unknown method, another version, an extra word, a line with no
  // token or no line end, no empty line, a header without a colon on its line, and an empty or
  // blank-only value. The one exception is CSeq, where a blank-only value is accepted as no
  // digits.
  const ParseCase cases[] = {
      {"login", "LOGIN TLX/1.0\r\nCSeq: 1\r\n\r\n", 0},
      {"lower case method and token", "login tlx/1.0\r\nCSeq: 1\r\n\r\n", 0},
      {"bare LF line ends", "LOGIN TLX/1.0\nId: 5\n\n", 0},
      {"bare CR line ends", "LOGIN TLX/1.0\rId: 5\r\r", 0},
      {"several blanks before the token", "SET    TLX/1.0\r\n\r\n", 0},
      {"reply", "TLX/1.0 200 OK\r\nCSeq: 3\r\n\r\n", 0},
      {"empty message", "", -1},
      {"unknown method", "HELLO TLX/1.0\r\n\r\n", -1},
      {"version 1.1", "LOGIN TLX/1.1\r\n\r\n", -1},
      {"a further word after the version", "LOGIN TLX/1.0 extra\r\n\r\n", -1},
      {"only the method word", "LOGIN\r\n\r\n", -1},
      {"request line without line end", "LOGIN TLX/1.0", -1},
      {"no empty line", "LOGIN TLX/1.0\r\nCSeq: 1\r\n", -1},
      {"header line without colon", "LOGIN TLX/1.0\r\nCSeq 1\r\n\r\n", -1},
      {"colon only on the next line", "LOGIN TLX/1.0\r\nBroken\r\nId: 1\r\n\r\n", -1},
      {"empty value", "LOGIN TLX/1.0\r\nCSeq:\r\n\r\n", -1},
      {"Volume empty", "SET TLX/1.0\r\nVolume:\r\n\r\n", -1},
      {"Volume blanks only", "SET TLX/1.0\r\nVolume:   \r\n\r\n", -1},
      {"User blanks only", "SET TLX/1.0\r\nUser: \t\r\n\r\n", -1},
      {"Type blanks only", "LOGIN TLX/1.0\r\nType:  \r\n\r\n", -1},
      {"CSeq blanks only is kept as no digits", "LOGIN TLX/1.0\r\nCSeq:  \r\n\r\n", 0},
      {"ignored headers", "SET TLX/1.0\r\nLatency: 5\r\nVolLock: 1\r\nCaptureVol: 0\r\n\r\n", 0},
      // The talk build refuses a header that its table does not know.
      {"unknown header", "SET TLX/1.0\r\nX-Zone: 5\r\n\r\n", kTalkParser ? -1 : 0},
      {"Relay, unknown to the talk build", "SET TLX/1.0\r\nRelay: 0\r\n\r\n", kTalkParser ? -1 : 0},
      {"QUERY, no method of the talk build", "QUERY TLX/1.0\r\n\r\n", kTalkParser ? -1 : 0},
      {"header at the end of the text", "LOGIN TLX/1.0\r\nId: 1", -1},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parse(c.text), c.expected) << c.name;
  }
}

TEST_F(TLXRequestTest, LoginFields) {
  // "Type: IP" gives term-type code 2 in both builds. carried records which headers this message
  // held.
  ASSERT_EQ(parse("LOGIN TLX/1.0\r\nCSeq: 7\r\nId: 12\r\nType: IP\r\nVer: 1.2\r\n\r\n"), 0);
  EXPECT_EQ(request_.getMethod(), 0u);
  EXPECT_EQ(str(request_.getCSeq()), "7");
  EXPECT_EQ(request_.getId(), 12u);
  EXPECT_EQ(request_.getTypeCode(), 2u);
  EXPECT_EQ(str(request_.getTypeText()), "IP");
  EXPECT_EQ(str(request_.getVersion()), "1.2");
  EXPECT_TRUE(request_.carried(kTLXHeaderVer));
  EXPECT_FALSE(request_.carried(kTLXHeaderServer));
}

TEST_F(TLXRequestTest, ReplyLineGivesTheTokensMethodAndItsStatus) {
  ASSERT_EQ(parse("TLX/1.0 200 OK\r\nCSeq: 3\r\n\r\n"), 0);
  // A reply line takes the version token's method code, 16 or 17 by build, and the status number
  // after it.
  EXPECT_EQ(request_.getMethod(), kTalkParser ? 16u : 17u);
  EXPECT_EQ(request_.getStatus(), 200u);
  EXPECT_EQ(str(request_.getCSeq()), "3");
#if !MERVANE_TALK_BUILD
  EXPECT_EQ(request_.getExtraHeaders().method, 17u);
  EXPECT_EQ(request_.getExtraHeaders().status, 200u);
#endif
}

TEST_F(TLXRequestTest, NumbersTakeTheLeadingDigitsAndTheLowBits) {
  ASSERT_EQ(parse("SET TLX/1.0\r\nVolume: 300\r\nPower: 70000\r\nCSeq: 12abc\r\n"
                  "Mission: 15 zone\r\nSwitch: x\r\nContextLength: 10\r\n\r\n"),
            0);
  // Volume 300 is stored as 44 (300 - 256, the low 8 bits) and Power 70000 as its low 16 bits,
  // 4464. CSeq keeps the leading digits "12", Mission takes 15 from "15 zone" while its text keeps
  // the whole value, and Switch "x" has no digits, so it is 0.
  EXPECT_EQ(request_.getVolume(), 44);
  EXPECT_EQ(request_.getPower(), 70000 & 0xFFFF);
  EXPECT_EQ(str(request_.getCSeq()), "12");
  EXPECT_EQ(request_.getMission(), 15u);
  EXPECT_EQ(str(request_.getMissionText()), "15 zone");
  EXPECT_EQ(request_.getSwitch(), 0u);
  EXPECT_EQ(request_.getContentLength(), 10u);
}

TEST_F(TLXRequestTest, NamesAndValuesAreTrimmed) {
  // Blanks and tabs are trimmed on both sides of the name and the value.
  ASSERT_EQ(parse("SET TLX/1.0\r\n \tId \t:  \t99\t \r\nData:  Regions  \r\n\r\n"), 0);
  EXPECT_EQ(request_.getId(), 99u);
  EXPECT_EQ(str(request_.getData()), "Regions");
}

TEST_F(TLXRequestTest, ServerSetsOnlyTheServerField) {
  // A Server header fills only the server field. The second parse shows that a Ver given beside it
  // is still read.
  ASSERT_EQ(parse("LOGIN TLX/1.0\r\nServer: 10.0.0.1:59000\r\n\r\n"), 0);
  EXPECT_EQ(str(request_.getServer()), "10.0.0.1:59000");
  EXPECT_EQ(str(request_.getVersion()), "");
  ASSERT_EQ(parse("LOGIN TLX/1.0\r\nVer: 3.1\r\nServer: 10.0.0.2:1\r\n\r\n"), 0);
  EXPECT_EQ(str(request_.getVersion()), "3.1");
}

#if !MERVANE_TALK_BUILD
// Unknown headers go into a map keyed by name, where a repeated name takes the later value. Reset
// empties the map for the next message.
TEST_F(TLXRequestTest, UnknownHeadersLandInTheMapAndTheLaterValueWins) {
  ASSERT_EQ(parse("SET TLX/1.0\r\nX-Zone: 5\r\nX-Other: a\r\nX-Zone: 6\r\n\r\n"), 0);
  const auto& headers = request_.getExtraHeaders().headers;
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers.at("X-Zone"), "6");
  EXPECT_EQ(headers.at("X-Other"), "a");
  ASSERT_EQ(parse("SET TLX/1.0\r\n\r\n"), 0);
  EXPECT_TRUE(request_.getExtraHeaders().headers.empty());
}
#else
TEST_F(TLXRequestTest, UnknownHeaderFailsAfterTheHeadersBeforeIt) {
  // Parsing stops at X-Zone: CSeq and Id before it are set, and Ver after it is never read.
  ASSERT_EQ(parse("LOGIN TLX/1.0\r\nCSeq: 8\r\nId: 4\r\nX-Zone: 5\r\nVer: 1\r\n\r\n"), -1);
  // The CSeq read before it lets the error reply echo it.
  EXPECT_EQ(str(request_.getCSeq()), "8");
  EXPECT_FALSE(request_.carried(kTLXHeaderVer));
  // The error reply echoes the CSeq read before the failure and ends with the empty line.
  request_.sendError();
  EXPECT_EQ(replies(), "TLX/1.0 400 Error\r\nCSeq: 8\r\n\r\n");
}
#endif

TEST_F(TLXRequestTest, UnknownTypeNameGivesTheBuildsOtherCode) {
  // An unknown type name gives 11 in the talk build and 17 otherwise, and keeps its text. "--"
  // gives 10 in the talk build but 17 in the other, where 17 is the code named "--".
  ASSERT_EQ(parse("LOGIN TLX/1.0\r\nType: ABC\r\n\r\n"), 0);
  EXPECT_EQ(request_.getTypeCode(), kTalkParser ? 11u : 17u);
  EXPECT_EQ(str(request_.getTypeText()), "ABC");
  ASSERT_EQ(parse("LOGIN TLX/1.0\r\nType: --\r\n\r\n"), 0);
  EXPECT_EQ(request_.getTypeCode(), kTalkParser ? 10u : 17u);
}

TEST_F(TLXRequestTest, ResetRestoresTheNoneValues) {
  ASSERT_EQ(parse("SET TLX/1.0\r\nCSeq: 4\r\nVolume: 5\r\nPower: 6\r\nSwitch: 1\r\nId: 3\r\n"
                  "Type: IP\r\nUser: u\r\nOption: o\r\n\r\n"),
            0);
  // After reset, volume, power and switch read 255, the id reads 0, and the type code reads the
  // build's code for no type (11 or 18).
  ASSERT_EQ(parse("ONLINE TLX/1.0\r\n\r\n"), 0);
  EXPECT_EQ(request_.getMethod(), 1u);
  EXPECT_EQ(request_.getCSeq().Len, 0u);
  EXPECT_EQ(request_.getVolume(), 255);
  EXPECT_EQ(request_.getPower(), 255);
  EXPECT_EQ(request_.getSwitch(), 255u);
  EXPECT_EQ(request_.getId(), 0u);
  EXPECT_EQ(request_.getTypeCode(), kTalkParser ? 11u : 18u);
  EXPECT_EQ(request_.getUser().Len, 0u);
  EXPECT_EQ(request_.getOption().Len, 0u);
}

TEST_F(TLXRequestTest, KeptFieldsCarryOverAsOwnedCopies) {
  // Ver, Type, Server, Mission, Seek and Length survive reset and a new text in text_, so the
  // request holds its own copies of them.
  ASSERT_EQ(parse("LOGIN TLX/1.0\r\nVer: 2.0\r\nType: IP\r\nServer: s\r\nMission: 9\r\n"
                  "Seek: 4\r\nLength: 8\r\n\r\n"),
            0);
  // The next message overwrites the buffer the values were read from (with a header that
  // the talk build knows, since it refuses unknown ones).
  ASSERT_EQ(parse(kTalkParser ? "ONLINE TLX/1.0\r\nCSeq: 2\r\nData: XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\r\n\r\n"
                        : "ONLINE TLX/1.0\r\nCSeq: 2\r\nXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX: y\r\n\r\n"),
            0);
  EXPECT_EQ(str(request_.getVersion()), "2.0");
  EXPECT_EQ(str(request_.getTypeText()), "IP");
  EXPECT_EQ(str(request_.getServer()), "s");
  EXPECT_EQ(str(request_.getMissionText()), "9");
  EXPECT_EQ(request_.getSeek(), 4u);
  EXPECT_EQ(request_.getLength(), 8u);
  // What the current message carried is still known.
  EXPECT_FALSE(request_.carried(kTLXHeaderVer));
  EXPECT_TRUE(request_.carried(kTLXHeaderCSeq));
}

TEST_F(TLXRequestTest, ReplyStatusIsKeptAcrossRequests) {
  // The status from the earlier reply stays readable after a request is parsed.
  ASSERT_EQ(parse("TLX/1.0 400 Error\r\n\r\n"), 0);
  ASSERT_EQ(parse("ONLINE TLX/1.0\r\n\r\n"), 0);
  EXPECT_EQ(request_.getStatus(), 400u);
}

TEST_F(TLXRequestTest, SendOkAndSendErrorEchoTheCSeq) {
  ASSERT_EQ(parse("ONLINE TLX/1.0\r\nCSeq: 19\r\n\r\n"), 0);
  request_.sendOk();
  request_.sendError();
  // Each reply echoes CSeq 19 and ends with its own empty line. Both accumulate in the same
  // stream.
  EXPECT_EQ(replies(), "TLX/1.0 200 OK\r\nCSeq: 19\r\n\r\nTLX/1.0 400 Error\r\nCSeq: 19\r\n\r\n");

  replies_.Reset();
  // The failed parse read no CSeq, so the error reply has no CSeq line.
  ASSERT_EQ(parse("BOGUS TLX/1.0\r\n\r\n"), -1);
  request_.sendError();
  EXPECT_EQ(replies(), "TLX/1.0 400 Error\r\n\r\n");
}

TEST_F(TLXRequestTest, FieldsReadBeforeAFailureStaySet) {
  // Fields parsed before the failing header keep their values.
  ASSERT_EQ(parse("SET TLX/1.0\r\nCSeq: 5\r\nVolume:\r\n\r\n"), -1);
  EXPECT_EQ(str(request_.getCSeq()), "5");
}

}  // namespace
