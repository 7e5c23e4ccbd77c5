#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Mervane/Core/TLXRequestStream.h"
#include "TLXStreamTestSupport.h"
#include "support/SimTlxWriter.h"

namespace {

std::string str(const StrPtrLen* s) {
  return s == nullptr ? "<none>" : std::string(s->Ptr, s->Len);
}

class TLXRequestStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(pair_.peer, nullptr); }

  // Sends `bytes` from the peer and reads them on the product's side.
  int deliver(const std::string& bytes) {
    EXPECT_TRUE(pair_.peer->send(bytes));
    EXPECT_TRUE(pair_.waitReadable());
    return stream_.readRequest();
  }

  LoopbackPair pair_;
  TLXRequestStream stream_{&pair_.socket, 0};
};

TEST_F(TLXRequestStreamTest, OneBytePiecesCompleteExactlyAtTheEmptyLine) {
  const std::string message =
      SimTlxWriter::request("LOGIN").header("CSeq", "1").header("Id", "7").text();
  for (size_t i = 0; i + 1 < message.size(); ++i) {
    ASSERT_EQ(deliver(message.substr(i, 1)), 0) << "byte " << i;
    EXPECT_EQ(stream_.getRequest(), nullptr);
  }
  ASSERT_EQ(deliver(message.substr(message.size() - 1)), TLXRequestStream::kRequestComplete);
  EXPECT_EQ(str(stream_.getRequest()), message);
}

TEST_F(TLXRequestStreamTest, TwoMessagesInOneReceiveAreHandedOutInTurn) {
  const std::string first = SimTlxWriter::request("LOGIN").header("CSeq", "1").text();
  const std::string second = SimTlxWriter::request("ONLINE").header("CSeq", "2").text();
  ASSERT_EQ(deliver(first + second), TLXRequestStream::kRequestComplete);
  EXPECT_EQ(str(stream_.getRequest()), first);
  stream_.consumeRequest();
  EXPECT_EQ(stream_.getRequest(), nullptr);
  // No further bytes arrive: the second comes from the buffer.
  ASSERT_EQ(stream_.readRequest(), TLXRequestStream::kRequestComplete);
  EXPECT_EQ(str(stream_.getRequest()), second);
  stream_.consumeRequest();
  EXPECT_EQ(stream_.readRequest(), 0);
}

TEST_F(TLXRequestStreamTest, BodyArrivingLaterWaitsForItsLastByte) {
  const std::string head = SimTlxWriter::request("SET").header("ContextLength", "10").text();
  ASSERT_EQ(deliver(head + "0123"), TLXRequestStream::kRequestComplete);
  EXPECT_TRUE(stream_.expectBody(10));
  EXPECT_TRUE(stream_.isBodyExpected());
  EXPECT_EQ(stream_.readRequest(), 0);
  ASSERT_EQ(deliver("45678"), 0);
  ASSERT_EQ(deliver("9"), TLXRequestStream::kRequestComplete);
  EXPECT_TRUE(stream_.isBodyExpected());
  EXPECT_EQ(str(stream_.getRequest()), head + "0123456789");
  stream_.consumeRequest();
  EXPECT_FALSE(stream_.isBodyExpected());
}

TEST_F(TLXRequestStreamTest, BodyAlreadyStoredIsCoveredAtOnce) {
  const std::string message = SimTlxWriter::request("SET").body("abc").text();
  ASSERT_EQ(deliver(message + "NEXT"), TLXRequestStream::kRequestComplete);
  EXPECT_FALSE(stream_.expectBody(3));
  EXPECT_EQ(str(stream_.getRequest()), message);
  stream_.consumeRequest();
  EXPECT_EQ(stream_.readRequest(), 0);
}

TEST_F(TLXRequestStreamTest, ConsumeWaitsForAnIncompleteBody) {
  const std::string head = SimTlxWriter::request("SET").header("ContextLength", "4").text();
  ASSERT_EQ(deliver(head + "ab"), TLXRequestStream::kRequestComplete);
  ASSERT_TRUE(stream_.expectBody(4));
  stream_.consumeRequest();  // too early: nothing happens
  EXPECT_TRUE(stream_.isBodyExpected());
  ASSERT_EQ(deliver("cd"), TLXRequestStream::kRequestComplete);
  EXPECT_EQ(str(stream_.getRequest()), head + "abcd");
}

TEST_F(TLXRequestStreamTest, GrowsFrom512To1024ForA600ByteRequest) {
  const std::string message =
      SimTlxWriter::request("SET").header("Data", std::string(560, 'd')).text();
  ASSERT_GT(message.size(), 512u);
  ASSERT_LT(message.size(), 1023u);
  ASSERT_EQ(deliver(message), TLXRequestStream::kRequestComplete);
  EXPECT_EQ(stream_.getCapacity(), 1024u);
  EXPECT_EQ(str(stream_.getRequest()), message);
}

TEST_F(TLXRequestStreamTest, GrowingWhileABodyIsAwaitedAsksForANewParse) {
  const std::string head = SimTlxWriter::request("SET").header("ContextLength", "2000").text();
  ASSERT_EQ(deliver(head), TLXRequestStream::kRequestComplete);
  ASSERT_TRUE(stream_.expectBody(2000));
  ASSERT_EQ(deliver(std::string(2000, 'b')), TLXRequestStream::kRequestComplete);
  // The buffer moved, so the message must be parsed again; it is complete and intact.
  EXPECT_FALSE(stream_.isBodyExpected());
  EXPECT_EQ(str(stream_.getRequest()), head + std::string(2000, 'b'));
}

TEST_F(TLXRequestStreamTest, MoreThanOneMebibyteWithoutHeaderEndIsTooBig) {
  std::thread sender([this] { pair_.peer->send(std::string(2 * 1024 * 1024, 'x')); });
  int result = 0;
  while (result == 0 && pair_.waitReadable()) result = stream_.readRequest();
  EXPECT_EQ(result, TLXRequestStream::kRequestTooBig);
  EXPECT_EQ(stream_.getCapacity(), TLXRequestStream::kMaxCapacity);
  // A full buffer is no reason to report a close.
  EXPECT_EQ(stream_.readRequest(), TLXRequestStream::kRequestTooBig);
  pair_.socket.Close();
  sender.join();
}

TEST_F(TLXRequestStreamTest, ContextLengthNearTheTopOfU32IsTooBig) {
  const std::string head =
      SimTlxWriter::request("SET").header("ContextLength", "4294967295").text();
  ASSERT_EQ(deliver(head + "abc"), TLXRequestStream::kRequestComplete);
  EXPECT_TRUE(stream_.expectBody(4294967295u));
  EXPECT_EQ(stream_.readRequest(), TLXRequestStream::kRequestTooBig);
  EXPECT_TRUE(stream_.expectBody(4294967295u - 40));
  EXPECT_EQ(stream_.readRequest(), TLXRequestStream::kRequestTooBig);
}

TEST_F(TLXRequestStreamTest, MessagesBufferedBeforeAPeerCloseComeFirst) {
  const std::string first = SimTlxWriter::request("LOGIN").header("CSeq", "1").text();
  const std::string second = SimTlxWriter::request("ONLINE").header("CSeq", "2").text();
  ASSERT_TRUE(pair_.peer->send(first + second + "PARTIAL"));
  pair_.peer->close();
  ASSERT_TRUE(pair_.waitReadable());
  ASSERT_EQ(stream_.readRequest(), TLXRequestStream::kRequestComplete);
  EXPECT_EQ(str(stream_.getRequest()), first);
  stream_.consumeRequest();
  ASSERT_EQ(stream_.readRequest(), TLXRequestStream::kRequestComplete);
  EXPECT_EQ(str(stream_.getRequest()), second);
  stream_.consumeRequest();
  EXPECT_EQ(stream_.readRequest(), kOSRequestFailed);
}

TEST_F(TLXRequestStreamTest, ManyPipelinedMessagesKeepTheirOrderAndBodies) {
  std::string all;
  for (int i = 0; i < 2000; ++i) {
    all += SimTlxWriter::request("SET")
               .header("CSeq", std::to_string(i))
               .body(std::to_string(i))
               .text();
  }
  std::thread sender([&] { pair_.peer->send(all); });
  int next = 0;
  while (next < 2000) {
    const int result = stream_.readRequest();
    if (result == 0) {
      ASSERT_TRUE(pair_.waitReadable());
      continue;
    }
    ASSERT_EQ(result, TLXRequestStream::kRequestComplete);
    const std::string body = std::to_string(next);
    if (stream_.expectBody(static_cast<uint32_t>(body.size()))) continue;
    const std::string message = str(stream_.getRequest());
    ASSERT_EQ(message, SimTlxWriter::request("SET").header("CSeq", body).body(body).text());
    stream_.consumeRequest();
    ++next;
  }
  sender.join();
  EXPECT_EQ(stream_.readRequest(), 0);
}

}  // namespace
