// End-to-end tests of the client session base over loopback TCP: a probe session answers
// every request with "200 OK" and records what reached it; a simulated peer drives it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ClientSessionFixture.h"

namespace {

TEST_F(ClientSessionTest, TwoRequestsInOneSegmentAreBothAnswered) {
  start();
  ASSERT_TRUE(peer_->send(request("ONLINE", "1") + request("KEEP", "2")));
  // An ok reply with a one-digit CSeq is 27 bytes, so 54 bytes hold both replies, in order.
  EXPECT_EQ(peer_->receiveRaw(54), ok("1") + ok("2"));
  auto calls = probe_.waitForCalls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, kTLXMethodOnline);
  EXPECT_EQ(calls[1].method, kTLXMethodKeep);
  EXPECT_FALSE(calls[0].hasBody);
}

TEST_F(ClientSessionTest, ABodyThatArrivesLaterIsHandedOverOnce) {
  start();
  const std::string message = SimTlxWriter::request("SET").header("CSeq", "3").body("hello").text();
  // The headers ride behind a whole ONLINE: once its answer is back, the session has read
  // them, and the body comes in a later read.
  ASSERT_TRUE(peer_->send(request("ONLINE", "2") + message.substr(0, message.size() - 5)));
  EXPECT_EQ(peer_->receiveRaw(27), ok("2"));
  // Only the five-byte body, "hello", completes the SET, which is answered as CSeq 3.
  ASSERT_TRUE(peer_->send(message.substr(message.size() - 5)));
  EXPECT_EQ(peer_->receiveRaw(27), ok("3"));
  // A following ONLINE shows the parser is back at a request boundary after the split body.
  ASSERT_TRUE(peer_->send(request("ONLINE", "4")));
  EXPECT_EQ(peer_->receiveRaw(27), ok("4"));

  auto calls = probe_.waitForCalls(3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].method, kTLXMethodSet);
  EXPECT_TRUE(calls[1].hasBody);
  EXPECT_EQ(calls[1].body, "hello");
  EXPECT_EQ(calls[2].method, kTLXMethodOnline);
}

TEST_F(ClientSessionTest, BodyAndNextRequestInOneSegment) {
  start();
  // ContextLength tells the session where "abc" ends, so the ONLINE in the same send is parsed as
  // a request of its own.
  ASSERT_TRUE(peer_->send(SimTlxWriter::request("SET").header("CSeq", "5").body("abc").text() +
                          request("ONLINE", "6")));
  EXPECT_EQ(peer_->receiveRaw(54), ok("5") + ok("6"));
  auto calls = probe_.waitForCalls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].body, "abc");
  EXPECT_FALSE(calls[1].hasBody);
}

TEST_F(ClientSessionTest, MalformedRequestGetsAnErrorAndTheConnectionStays) {
  start();
  // An unknown version gets a 400 of 21 bytes with no CSeq.
  ASSERT_TRUE(peer_->send("ONLINE TLX/2.0\r\nCSeq: 7\r\n\r\n"));
  EXPECT_EQ(peer_->receiveRaw(21), "TLX/1.0 400 Error\r\n\r\n");
  // An empty Volume value is refused too, but this reply echoes CSeq 8: 21 + 9 = 30 bytes.
  ASSERT_TRUE(peer_->send("ONLINE TLX/1.0\r\nCSeq: 8\r\nVolume:\r\n\r\n"));
  EXPECT_EQ(peer_->receiveRaw(30), "TLX/1.0 400 Error\r\nCSeq: 8\r\n\r\n");
  ASSERT_TRUE(peer_->send(request("ONLINE", "9")));
  EXPECT_EQ(peer_->receiveRaw(27), ok("9"));
  // Neither bad request reached the probe; only CSeq 9 did.
  auto calls = probe_.waitForCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].cseq, "9");
}

TEST_F(ClientSessionTest, RepliesFromThePeerArriveAsMethod17) {
  start();
  // A reply is handed to the probe as kTLXMethodResponse with its status and CSeq, and gets no
  // answer.
  ASSERT_TRUE(peer_->send(SimTlxWriter::reply(200, "OK").header("CSeq", "3").text()));
  ASSERT_TRUE(peer_->send(request("ONLINE", "4")));
  // Only the ONLINE is answered.
  EXPECT_EQ(peer_->receiveRaw(27), ok("4"));
  auto calls = probe_.waitForCalls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, kTLXMethodResponse);
  EXPECT_EQ(calls[0].status, 200u);
  EXPECT_EQ(calls[0].cseq, "3");
}

TEST_F(ClientSessionTest, PeerCloseEndsTheSessionOnce) {
  start();
  session();
  peer_->close();
  // The close is seen as a read error, and the probe records a single deletion.
  EXPECT_TRUE(probe_.waitForDeleted(1));
  EXPECT_TRUE(log_.waitForLine({kSessionEndLevel, "ClientSession read err. errno [1002]"}));
}

TEST_F(ClientSessionTest, KillEndsTheSession) {
  start();
  session()->Signal(TaskEvent::Kill);
  // The peer reads no bytes before the connection closes.
  EXPECT_EQ(peer_->countUntilClosed(), 0);
  EXPECT_TRUE(probe_.waitForDeleted(1));
  EXPECT_TRUE(log_.waitForLine({"ClientSession timeout"}));
}

TEST_F(ClientSessionTest, MessageBeyondTheLargestBufferEndsTheSession) {
  start();
  // A header block that never ends, past 1 MiB (404,600 bytes in the talk build).
  const std::string line = "X-Fill: " + std::string(1000, 'x') + "\r\n";
  // Over 1100 KiB of header lines and never a blank line, so no request ever completes.
  std::string flood = "ONLINE TLX/1.0\r\n";
  while (flood.size() < 1100 * 1024) flood += line;
  peer_->send(flood);  // may fail once the session has closed
  EXPECT_TRUE(probe_.waitForDeleted(1));
  EXPECT_TRUE(log_.waitForLine({kSessionEndLevel, "ClientSession data to big"}));
  // No part of the flood reached a handler.
  EXPECT_TRUE(probe_.waitForCalls(0).empty());
}

TEST_F(ClientSessionTest, QueuedMessagesGoOutWithExactBytes) {
  start();
  QXClientSession* s = session();
  struct Case {
    const char* name;
    std::function<int()> send;
    std::string expected;
  };
  // Order matters. Messages the session starts take CSeq 1, 2, 3 and 4 from its own counter, and
  // the inner CSeq of sendOkDataBody takes 5. Replies echo the CSeq they are given and do not
  // advance the counter.
  const std::vector<Case> cases = {
      {"sendOk", [&] { return s->sendOk(StrPtrLen("12")); }, ok("12")},
      {"sendError", [&] { return s->sendError(StrPtrLen("13")); },
       "TLX/1.0 400 Error\r\nCSeq: 13\r\n\r\n"},
      {"sendData", [&] { return s->sendData(StrPtrLen("Regions"), StrPtrLen("abc")); },
       "SET TLX/1.0\r\nData: Regions\r\nCSeq: 1\r\nContextLength: 3\r\n\r\nabc"},
      {"sendBroadcastData", [&] { return s->sendBroadcastData("Terminals", "1,2"); },
       "BROADCAST TLX/1.0\r\nCSeq: 2\r\nData: Terminals\r\nContextLength: 3\r\n\r\n1,2"},
      {"sendGetData", [&] { return s->sendGetData("Terminals"); },
       "GET TLX/1.0\r\nCSeq: 3\r\nData: Terminals\r\n\r\n"},
      {"sendRaw", [&] { return s->sendRaw("KEEP", "Id: 3\r\n\r\n"); },
       "KEEP TLX/1.0\r\nCSeq: 4\r\nId: 3\r\n\r\n"},
      {"sendOkBody", [&] { return s->sendOkBody(StrPtrLen("14"), "xy"); },
       "TLX/1.0 200 OK\r\nCSeq: 14\r\nContextLength: 2\r\n\r\nxy"},
      {"sendOkDataBody", [&] { return s->sendOkDataBody("15", "Regions", "z"); },
       "TLX/1.0 200 OK\r\nCSeq: 15\r\nData: Regions\r\nCSeq: 5\r\nContextLength: 1\r\n\r\nz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.send(), 0);
    // Reading exactly the expected length means any extra or missing byte shows up in the next
    // case.
    EXPECT_EQ(peer_->receiveRaw(c.expected.size()), c.expected);
  }
}

TEST_F(ClientSessionTest, AQueuedMessageLargerThanTheSocketTakesWaitsForRoom) {
  start();
  QXClientSession* s = session();
  // The peer reads nothing until the whole message is queued, so the socket fills up.
  const std::string body(2 * 1024 * 1024, 'b');
  EXPECT_EQ(s->sendData(StrPtrLen("Big"), StrPtrLen(body.data(), body.size())), 0);
  const std::string head = "SET TLX/1.0\r\nData: Big\r\nCSeq: 1\r\nContextLength: 2097152\r\n\r\n";
  // The longer wait allows the full 2 MiB to pass through a socket that has filled up.
  const std::string got = peer_->receiveRaw(head.size() + body.size(), 60000);
  ASSERT_EQ(got.size(), head.size() + body.size());
  EXPECT_EQ(got.substr(0, head.size()), head);
  EXPECT_TRUE(got.compare(head.size(), body.size(), body) == 0);
  // The session reads again afterwards.
  ASSERT_TRUE(peer_->send(request("ONLINE", "5")));
  EXPECT_EQ(peer_->receiveRaw(27), ok("5"));
}

}  // namespace
