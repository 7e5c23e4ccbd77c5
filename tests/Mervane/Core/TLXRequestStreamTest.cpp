/*
 * Drives TLXRequestStream over a loopback socket pair: the peer sends bytes, the test waits until
 * the product's socket is readable, then calls readRequest. readRequest returns 0 to wait,
 * kRequestComplete once a header block (and any declared body) is buffered, kRequestTooBig when
 * the message cannot fit in the largest buffer, or a failure code after the peer closes. The tests
 * follow a fixed call order: readRequest, then optionally expectBody, getRequest and
 * consumeRequest. Bytes past the current message stay buffered and are handed out by later
 * readRequest calls. Buffer limits and receive behaviour differ in the talk build, which kTalk
 * selects.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Mervane/Core/TLXRequestStream.h"
#include "TLXStreamTestSupport.h"
#include "support/SimTlxWriter.h"

namespace {

constexpr bool kTalk = MERVANE_TALK_BUILD != 0;

std::string str(const StrPtrLen* s) {
  return s == nullptr ? "<none>" : std::string(s->Ptr, s->Len);
}

class TLXRequestStreamTest : public ::testing::Test {
 protected:
  // Stops every test early when the loopback pair has no peer, since all of them send through it.
  void SetUp() override { ASSERT_NE(pair_.peer, nullptr); }

  // Sends `bytes` from the peer and reads them on the product's side.
  int deliver(const std::string& bytes) {
    // Expects a single readRequest to take in all of bytes, so it only suits pieces that fit the
    // free room.
    EXPECT_TRUE(pair_.peer->send(bytes));
    EXPECT_TRUE(pair_.waitReadable());
    return stream_.readRequest();
  }

  // Sends `bytes` and reads until the stream reports something other than "wait": the talk
  // build receives once per call, so a message larger than the room takes several calls.
  int deliverWhole(const std::string& bytes) {
    EXPECT_TRUE(pair_.peer->send(bytes));
    int result = 0;
    while (result == 0 && pair_.waitReadable()) result = stream_.readRequest();
    return result;
  }

  LoopbackPair pair_;
  // Declared after pair_, so the socket exists before the stream is constructed over it.
  TLXRequestStream stream_{&pair_.socket, 0};
};

TEST_F(TLXRequestStreamTest, OneBytePiecesCompleteExactlyAtTheEmptyLine) {
  const std::string message =
      SimTlxWriter::request("LOGIN").header("CSeq", "1").header("Id", "7").text();
  // Sends every byte but the last, one at a time. Each must leave the stream waiting with no
  // request, so completion comes only with the final byte of the empty line.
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
  // Both messages arrive in one send, yet readRequest hands out only the first.
  ASSERT_EQ(deliver(first + second), TLXRequestStream::kRequestComplete);
  EXPECT_EQ(str(stream_.getRequest()), first);
  stream_.consumeRequest();
  EXPECT_EQ(stream_.getRequest(), nullptr);
  // No further bytes arrive: the second comes from the buffer.
  ASSERT_EQ(stream_.readRequest(), TLXRequestStream::kRequestComplete);
  EXPECT_EQ(str(stream_.getRequest()), second);
  stream_.consumeRequest();
  // Both messages are consumed and nothing else is buffered, so the stream waits.
  EXPECT_EQ(stream_.readRequest(), 0);
}

TEST_F(TLXRequestStreamTest, BodyArrivingLaterWaitsForItsLastByte) {
  const std::string head = SimTlxWriter::request("SET").header("ContextLength", "10").text();
  // The header block counts as complete with only 4 of the 10 body bytes present. expectBody(10)
  // then returns true because 6 bytes are still missing.
  ASSERT_EQ(deliver(head + "0123"), TLXRequestStream::kRequestComplete);
  EXPECT_TRUE(stream_.expectBody(10));
  EXPECT_TRUE(stream_.isBodyExpected());
  // While the declared body is incomplete, readRequest keeps returning 0.
  EXPECT_EQ(stream_.readRequest(), 0);
  ASSERT_EQ(deliver("45678"), 0);
  ASSERT_EQ(deliver("9"), TLXRequestStream::kRequestComplete);
  // The body flag stays set after completion until consumeRequest clears it.
  EXPECT_TRUE(stream_.isBodyExpected());
  EXPECT_EQ(str(stream_.getRequest()), head + "0123456789");
  stream_.consumeRequest();
  EXPECT_FALSE(stream_.isBodyExpected());
}

TEST_F(TLXRequestStreamTest, BodyAlreadyStoredIsCoveredAtOnce) {
  const std::string message = SimTlxWriter::request("SET").body("abc").text();
  ASSERT_EQ(deliver(message + "NEXT"), TLXRequestStream::kRequestComplete);
  // All 3 body bytes are already buffered, so expectBody returns false. The trailing "NEXT" is not
  // part of the message.
  EXPECT_FALSE(stream_.expectBody(3));
  EXPECT_EQ(str(stream_.getRequest()), message);
  stream_.consumeRequest();
  // "NEXT" has no header end, so after consuming, the stream waits.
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

// The message is over 512 bytes and under 1023, so it fits in 1024 bytes with one byte kept free.
TEST_F(TLXRequestStreamTest, GrowsFrom512To1024ForA600ByteRequest) {
  const std::string message =
      SimTlxWriter::request("SET").header("Data", std::string(560, 'd')).text();
  ASSERT_GT(message.size(), 512u);
  ASSERT_LT(message.size(), 1023u);
  if constexpr (kTalk) {
    // One receive fills the 511 bytes of room; the buffer grows at the next call.
    ASSERT_EQ(deliver(message), 0);
    EXPECT_EQ(stream_.getCapacity(), 512u);
    ASSERT_EQ(stream_.readRequest(), TLXRequestStream::kRequestComplete);
  } else {
    ASSERT_EQ(deliver(message), TLXRequestStream::kRequestComplete);
  }
  // Both builds end at one doubling of the 512-byte buffer.
  EXPECT_EQ(stream_.getCapacity(), 1024u);
  EXPECT_EQ(str(stream_.getRequest()), message);
}

TEST_F(TLXRequestStreamTest, GrowingWhileABodyIsAwaitedAsksForANewParse) {
  const std::string head = SimTlxWriter::request("SET").header("ContextLength", "2000").text();
  ASSERT_EQ(deliver(head), TLXRequestStream::kRequestComplete);
  ASSERT_TRUE(stream_.expectBody(2000));
  // The 2000-byte body is larger than the current buffer, so reading it forces growth.
  // deliverWhole is used because the talk build may need several receives.
  ASSERT_EQ(deliverWhole(std::string(2000, 'b')), TLXRequestStream::kRequestComplete);
  // The buffer moved, so the message must be parsed again; it is complete and intact.
  EXPECT_FALSE(stream_.isBodyExpected());
  EXPECT_EQ(str(stream_.getRequest()), head + std::string(2000, 'b'));
}

TEST_F(TLXRequestStreamTest, NoHeaderEndWithinTheLargestBufferIsTooBig) {
  // Sends from another thread, because 2 MiB cannot be sent in full while the reader stops at its
  // size limit.
  std::thread sender([this] { pair_.peer->send(std::string(2 * 1024 * 1024, 'x')); });
  int result = 0;
  while (result == 0 && pair_.waitReadable()) result = stream_.readRequest();
  EXPECT_EQ(result, TLXRequestStream::kRequestTooBig);
  // Growth stops at 404,600 bytes in the talk build and at 1 MiB otherwise.
  EXPECT_EQ(stream_.getCapacity(), kTalk ? 404600u : 1024u * 1024u);
  // A full buffer is no reason to report a close.
  EXPECT_EQ(stream_.readRequest(), TLXRequestStream::kRequestTooBig);
  // Closing the product's socket lets the sender's unfinished send end, so join returns.
  pair_.socket.Close();
  sender.join();
}

TEST_F(TLXRequestStreamTest, ContextLengthNearTheTopOfU32IsTooBig) {
  const std::string head =
      SimTlxWriter::request("SET").header("ContextLength", "4294967295").text();
  ASSERT_EQ(deliver(head + "abc"), TLXRequestStream::kRequestComplete);
  // expectBody reports the body as missing, and the next read is too big. The second length, 40
  // below the top of uint32_t, puts head size plus length near 2^32, and it must also give too
  // big.
  EXPECT_TRUE(stream_.expectBody(4294967295u));
  EXPECT_EQ(stream_.readRequest(), TLXRequestStream::kRequestTooBig);
  EXPECT_TRUE(stream_.expectBody(4294967295u - 40));
  EXPECT_EQ(stream_.readRequest(), TLXRequestStream::kRequestTooBig);
}

TEST_F(TLXRequestStreamTest, MessagesBufferedBeforeAPeerCloseComeFirst) {
  const std::string first = SimTlxWriter::request("LOGIN").header("CSeq", "1").text();
  const std::string second = SimTlxWriter::request("ONLINE").header("CSeq", "2").text();
  // "PARTIAL" has no header end, so it never becomes a message.
  ASSERT_TRUE(pair_.peer->send(first + second + "PARTIAL"));
  pair_.peer->close();
  ASSERT_TRUE(pair_.waitReadable());
  // The close is already pending, yet the fully buffered messages are handed out first.
  ASSERT_EQ(stream_.readRequest(), TLXRequestStream::kRequestComplete);
  EXPECT_EQ(str(stream_.getRequest()), first);
  stream_.consumeRequest();
  ASSERT_EQ(stream_.readRequest(), TLXRequestStream::kRequestComplete);
  EXPECT_EQ(str(stream_.getRequest()), second);
  stream_.consumeRequest();
  // Once only the partial tail is left, the closed connection is reported as kOSRequestFailed.
  EXPECT_EQ(stream_.readRequest(), kOSRequestFailed);
}

TEST_F(TLXRequestStreamTest, ManyPipelinedMessagesKeepTheirOrderAndBodies) {
  std::string all;
  // Message i carries CSeq i and the decimal text of i as its body, so each message can be rebuilt
  // and checked in order.
  for (int i = 0; i < 2000; ++i) {
    all += SimTlxWriter::request("SET")
               .header("CSeq", std::to_string(i))
               .body(std::to_string(i))
               .text();
  }
  // Sends from another thread, because the whole stream may be more than the socket holds at once.
  std::thread sender([&] { pair_.peer->send(all); });
  int next = 0;
  while (next < 2000) {
    const int result = stream_.readRequest();
    // A result of 0 means the stream needs more bytes before it can go on.
    if (result == 0) {
      ASSERT_TRUE(pair_.waitReadable());
      continue;
    }
    ASSERT_EQ(result, TLXRequestStream::kRequestComplete);
    const std::string body = std::to_string(next);
    // A true result means the body is still incomplete: loop back to readRequest, then call
    // expectBody again once it reports completion.
    if (stream_.expectBody(static_cast<uint32_t>(body.size()))) continue;
    const std::string message = str(stream_.getRequest());
    ASSERT_EQ(message, SimTlxWriter::request("SET").header("CSeq", body).body(body).text());
    stream_.consumeRequest();
    ++next;
  }
  sender.join();
  // After 2000 messages nothing is left, so the stream waits.
  EXPECT_EQ(stream_.readRequest(), 0);
}

#if MERVANE_TALK_BUILD
// The header block of a SET whose whole message is `size` bytes (CR LF line ends).
std::string messageOfSize(size_t size) {
  // empty measures a SET whose Data value is empty. Padding the value with size minus that length
  // in 'd's makes the message exactly size bytes.
  const std::string empty = SimTlxWriter::request("SET").header("Data", "").text();
  return SimTlxWriter::request("SET").header("Data", std::string(size - empty.size(), 'd')).text();
}

TEST_F(TLXRequestStreamTest, TalkBufferStopsGrowingAt404600) {
  // 512 doubles to 262,144, and the last growth stops at 404,600: a message of 404,599
  // bytes (one byte stays free) fits, one byte more does not.
  const std::string fits = messageOfSize(404599);
  // One byte below the cap, which leaves the one free byte the buffer needs.
  ASSERT_EQ(fits.size(), 404599u);
  std::thread sender([&] { pair_.peer->send(fits); });
  int result = 0;
  while (result == 0 && pair_.waitReadable()) result = stream_.readRequest();
  sender.join();
  ASSERT_EQ(result, TLXRequestStream::kRequestComplete);
  EXPECT_EQ(stream_.getCapacity(), 404600u);
  EXPECT_EQ(str(stream_.getRequest()), fits);
  stream_.consumeRequest();

  // At 404,600 bytes the message plus the free byte would need 404,601, one more than the cap.
  const std::string tooBig = messageOfSize(404600);
  std::thread second([&] { pair_.peer->send(tooBig); });
  result = 0;
  while (result == 0 && pair_.waitReadable()) result = stream_.readRequest();
  EXPECT_EQ(result, TLXRequestStream::kRequestTooBig);
  EXPECT_EQ(stream_.getCapacity(), 404600u);
  // Closes the product's socket so the blocked sender can finish and be joined.
  pair_.socket.Close();
  second.join();
}

TEST_F(TLXRequestStreamTest, TalkBodyBeyondTheBufferIsTooBigAtOnce) {
  // A body as large as the whole cap cannot fit next to its header, so the first read after
  // expectBody is already too big.
  const std::string head = SimTlxWriter::request("SET").header("ContextLength", "404600").text();
  ASSERT_EQ(deliver(head), TLXRequestStream::kRequestComplete);
  EXPECT_TRUE(stream_.expectBody(404600));
  EXPECT_EQ(stream_.readRequest(), TLXRequestStream::kRequestTooBig);
}

TEST_F(TLXRequestStreamTest, TalkLineWalkTakesBareLFsAndLinesSplitAnywhere) {
  // An empty line ends the header block whether lines end in CR LF or LF alone, and
  // wherever the receives split them.
  const std::string lf = "LOGIN TLX/1.0\nId: 7\n\n";
  const std::string crlf = "ONLINE TLX/1.0\r\nCSeq: 2\r\n\r\n";
  // The third piece carries the final LF of the LF-ended message plus the first 20 bytes of the CR
  // LF one. The last two pieces are the rest of the second message without its final byte, and
  // then that final byte.
  const std::string pieces[] = {"LOGIN TLX/1.0\nI", "d: 7\n", "\n" + crlf.substr(0, 20),
                                crlf.substr(20, crlf.size() - 21), crlf.substr(crlf.size() - 1)};
  const int expected[] = {0, 0, TLXRequestStream::kRequestComplete};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(deliver(pieces[i]), expected[i]) << i;
  EXPECT_EQ(str(stream_.getRequest()), lf);
  stream_.consumeRequest();
  // The 20 bytes of the second message still in the buffer lack a header end, so the stream waits.
  EXPECT_EQ(stream_.readRequest(), 0);
  ASSERT_EQ(deliver(pieces[3]), 0);
  ASSERT_EQ(deliver(pieces[4]), TLXRequestStream::kRequestComplete);
  EXPECT_EQ(str(stream_.getRequest()), crlf);
}
#endif

}  // namespace
