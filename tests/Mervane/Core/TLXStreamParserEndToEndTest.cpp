// The request stream, the parser and the writer together, driven the way a session drives
// them, against a simulated peer with its own reader and writer.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Mervane/Core/TLXRequest.h"
#include "Mervane/Core/TLXRequestStream.h"
#include "Mervane/Core/TLXRequestWriter.h"
#include "Mervane/Core/TLXResponseStream.h"
#include "TLXStreamTestSupport.h"
#include "support/SimTlxWriter.h"

namespace {

// Reads, parses and answers messages like a session's Run: each message gets one reply
// whose body is the method word, a "|" and the message body; a malformed one gets 400.
// Every other test expects its replies to go out.
class EchoSession {
 public:
  explicit EchoSession(TCPSocket* socket) : stream_(socket, 0), replies_(socket, nullptr) {}

  // Handles everything that can be handled now. Returns 0 when it waits for bytes, else the
  // stream's result that ends the session.
  int pump() {
    for (;;) {
      const int result = stream_.readRequest();
      if (result != TLXRequestStream::kRequestComplete) return result;
      if (!handle()) continue;
      stream_.consumeRequest();
      // A reply that cannot go out (the peer closed) does not stop the handing out.
      if (replies_.Flush() != 0) ++unsent_;
    }
  }

  int answered() const { return answered_; }
  int unsent() const { return unsent_; }

 private:
  // Returns true when the message was answered and may be consumed.
  bool handle() {
    const StrPtrLen* message = stream_.getRequest();
    if (stream_.isBodyExpected()) {
      const uint32_t length = request_.getContentLength();
      answer(StrPtrLen(message->Ptr + message->Len - length, length));
      return true;
    }
    request_.reset();
    request_.setFullRequest(*message);
    if (request_.parse() != 0) {
      request_.sendError();
      ++answered_;
      return true;
    }
    if (request_.getContentLength() == 0) {
      answer(StrPtrLen());
      return true;
    }
    stream_.expectBody(request_.getContentLength());
    return false;  // the next readRequest hands the whole message out
  }

  void answer(const StrPtrLen& body) {
    std::string echo = TLXProtocol::methodName(request_.getMethod());
    echo += "|" + std::string(body.Ptr == nullptr ? "" : std::string(body.Ptr, body.Len));
    writer_.replyOkBody(request_.getCSeq(),
                        StrPtrLen(echo.data(), static_cast<uint32_t>(echo.size())));
    ++answered_;
  }

  TLXRequestStream stream_;
  TLXResponseStream replies_;
  TLXRequest request_{&replies_};
  TLXRequestWriter writer_{&replies_};
  int answered_ = 0;
  int unsent_ = 0;
};

class TLXStreamParserEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(pair_.peer, nullptr); }

  int deliver(const std::string& bytes) {
    EXPECT_TRUE(pair_.peer->send(bytes));
    EXPECT_TRUE(pair_.waitReadable());
    return session_.pump();
  }

  SimTlxMessage reply() {
    SimTlxMessage message;
    EXPECT_TRUE(pair_.peer->receive(&message));
    return message;
  }

  // Ends the product's side and returns how many further replies the peer saw.
  int repliesAfterClose() {
    pair_.socket.Close();
    return pair_.peer->countUntilClosed();
  }

  void TearDown() override {
    if (!closeExpected_) {
      EXPECT_EQ(session_.unsent(), 0);
    }
  }

  LoopbackPair pair_;
  EchoSession session_{&pair_.socket};
  bool closeExpected_ = false;
};

TEST_F(TLXStreamParserEndToEndTest, MessageInOneBytePiecesIsAnsweredOnceAfterItsLastByte) {
  const std::string message =
      SimTlxWriter::request("LOGIN").header("CSeq", "7").header("Id", "12").body("hello").text();
  for (size_t i = 0; i + 1 < message.size(); ++i) {
    ASSERT_EQ(deliver(message.substr(i, 1)), 0);
    ASSERT_EQ(session_.answered(), 0) << "answered after byte " << i;
  }
  ASSERT_EQ(deliver(message.substr(message.size() - 1)), 0);
  EXPECT_EQ(session_.answered(), 1);
  const SimTlxMessage answer = reply();
  EXPECT_EQ(answer.startLine, "TLX/1.0 200 OK");
  EXPECT_EQ(answer.header("CSeq"), "7");
  EXPECT_EQ(answer.body, "LOGIN|hello");
  EXPECT_EQ(repliesAfterClose(), 0);
}

TEST_F(TLXStreamParserEndToEndTest, TwoPipelinedMessagesGiveTwoRepliesInOrder) {
  const std::string both = SimTlxWriter::request("LOGIN").header("CSeq", "1").text() +
                           SimTlxWriter::request("ONLINE").header("CSeq", "2").text();
  ASSERT_EQ(deliver(both), 0);
  EXPECT_EQ(session_.answered(), 2);
  const SimTlxMessage first = reply();
  const SimTlxMessage second = reply();
  EXPECT_EQ(first.header("CSeq"), "1");
  EXPECT_EQ(first.body, "LOGIN|");
  EXPECT_EQ(second.header("CSeq"), "2");
  EXPECT_EQ(second.body, "ONLINE|");
  EXPECT_EQ(repliesAfterClose(), 0);
}

TEST_F(TLXStreamParserEndToEndTest, BodyArrivingLaterIsWaitedFor) {
  const std::string message =
      SimTlxWriter::request("SET").header("CSeq", "3").body("0123456789").text();
  const size_t split = message.size() - 6;
  ASSERT_EQ(deliver(message.substr(0, split)), 0);
  EXPECT_EQ(session_.answered(), 0);
  ASSERT_EQ(deliver(message.substr(split)), 0);
  EXPECT_EQ(session_.answered(), 1);
  EXPECT_EQ(reply().body, "SET|0123456789");
}

TEST_F(TLXStreamParserEndToEndTest, BodyHoldingAnEmptyLineAndAPipelinedFollower) {
  const std::string message =
      SimTlxWriter::request("SET").header("CSeq", "4").body("a\r\n\r\nb").text() +
      SimTlxWriter::request("GET").header("CSeq", "5").text();
  ASSERT_EQ(deliver(message), 0);
  EXPECT_EQ(reply().body, "SET|a\r\n\r\nb");
  EXPECT_EQ(reply().body, "GET|");
}

TEST_F(TLXStreamParserEndToEndTest, LargeBodyAcrossBufferGrowth) {
  // Beyond half the largest buffer of the build (1 MiB, or 404,600 bytes in the talk build).
  const std::string body(MERVANE_TALK_BUILD ? 300 * 1024 : 600 * 1024, 'z');
  const std::string message = SimTlxWriter::request("SET").header("CSeq", "6").body(body).text() +
                              SimTlxWriter::request("ONLINE").header("CSeq", "7").text();
  std::thread sender([&] { pair_.peer->send(message); });
  while (session_.answered() < 2 && pair_.waitReadable()) ASSERT_EQ(session_.pump(), 0);
  sender.join();
  const SimTlxMessage first = reply();
  EXPECT_EQ(first.header("CSeq"), "6");
  EXPECT_TRUE(first.body == "SET|" + body);
  EXPECT_EQ(reply().header("CSeq"), "7");
}

TEST_F(TLXStreamParserEndToEndTest, MalformedMessageGets400AndTheSessionGoesOn) {
  // A bad request line: no CSeq was read, so none is echoed.
  ASSERT_EQ(deliver("LOGIN TLX/1.1\r\nCSeq: 8\r\n\r\n"), 0);
  const SimTlxMessage badLine = reply();
  EXPECT_EQ(badLine.startLine, "TLX/1.0 400 Error");
  EXPECT_EQ(badLine.headerCount("CSeq"), 0);
  // A bad header after the CSeq: the CSeq is echoed.
  ASSERT_EQ(deliver("SET TLX/1.0\r\nCSeq: 8\r\nType: \r\n\r\n"), 0);
  const SimTlxMessage error = reply();
  EXPECT_EQ(error.startLine, "TLX/1.0 400 Error");
  EXPECT_EQ(error.header("CSeq"), "8");
  ASSERT_EQ(deliver(SimTlxWriter::request("ONLINE").header("CSeq", "9").text()), 0);
  const SimTlxMessage ok = reply();
  EXPECT_EQ(ok.startLine, "TLX/1.0 200 OK");
  EXPECT_EQ(ok.header("CSeq"), "9");
}

TEST_F(TLXStreamParserEndToEndTest, HeaderNotInTheTableIsKeptOrRefusedByBuild) {
  // Flashdeck keeps it aside; the talk build has no room for it and answers 400.
  ASSERT_EQ(deliver(SimTlxWriter::request("LOGIN")
                        .header("CSeq", "4")
                        .header("X-Zone", "5")
                        .header("Id", "9")
                        .text()),
            0);
  const SimTlxMessage answer = reply();
  EXPECT_EQ(answer.startLine, MERVANE_TALK_BUILD ? "TLX/1.0 400 Error" : "TLX/1.0 200 OK");
  EXPECT_EQ(answer.header("CSeq"), "4");
  ASSERT_EQ(deliver(SimTlxWriter::request("ONLINE").header("CSeq", "5").text()), 0);
  EXPECT_EQ(reply().startLine, "TLX/1.0 200 OK");
}

TEST_F(TLXStreamParserEndToEndTest, PeerReplyTravelsThePathOfARequest) {
  ASSERT_EQ(deliver(SimTlxWriter::reply(200, "OK").header("CSeq", "3").text()), 0);
  EXPECT_EQ(reply().body, "TLX/1.0|");
}

TEST_F(TLXStreamParserEndToEndTest, MessagesBeforeACloseAreAnsweredThenTheCloseIsReported) {
  ASSERT_TRUE(pair_.peer->send(SimTlxWriter::request("LOGIN").header("CSeq", "1").text() +
                               SimTlxWriter::request("ONLINE").header("CSeq", "2").text()));
  pair_.peer->finishSending();
  closeExpected_ = true;
  int result = 0;
  while (result == 0 && pair_.waitReadable()) result = session_.pump();
  EXPECT_EQ(result, kOSRequestFailed);
  EXPECT_EQ(session_.answered(), 2);
}

TEST_F(TLXStreamParserEndToEndTest, TooBigWithoutEndOfHeaders) {
  std::thread sender([&] { pair_.peer->send(std::string(1024 * 1024 + 10, 'h')); });
  int result = 0;
  while (result == 0 && pair_.waitReadable()) result = session_.pump();
  EXPECT_EQ(result, TLXRequestStream::kRequestTooBig);
  pair_.socket.Close();
  sender.join();
}

TEST_F(TLXStreamParserEndToEndTest, HugeContextLengthIsTooBig) {
  EXPECT_EQ(
      deliver(SimTlxWriter::request("SET").header("ContextLength", "4294967290").text() + "abc"),
      TLXRequestStream::kRequestTooBig);
}

}  // namespace
