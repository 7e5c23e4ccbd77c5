// The upper-server links end to end over loopback against the simulated upper server, with
// the link timings scaled to a tenth: the timelines of refused, hanging and accepted
// connections, the login answers, the requests sent down and the records they become, the
// flat entries and the exact bytes the links write; and a link whose bind found every
// ephemeral port taken, in a network namespace of its own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Mervane/Core/QXCascadeClientSession.h"
#include "Mervane/Core/QXRecordServerSession.h"
#include "Mervane/Core/TLXCascadeClientInterface.h"
#include "Mervane/Core/TLXRecordInterface.h"
#include "SessionTestSupport.h"
#include "UpperLinkFixture.h"
#include "runtime/AssertCapture.h"
#include "runtime/TestRuntime.h"
#include "support/LoopbackPeer.h"
#include "support/NetNamespace.h"
#include "support/SimTlxWriter.h"
#include "support/SimUpperServer.h"
#include "support/TakenEventIds.h"

using namespace upperlink;
using Mode = SimUpperServer::Mode;
using LoginAnswer = SimUpperServer::LoginAnswer;

namespace {

// A received message as text again: start line, "Name: value" lines, the empty line, body.
std::string render(const SimTlxMessage& message) {
  // Each line gets its CRLF, then a lone CRLF ends the headers, so a message without a body
  // renders ending in "\r\n\r\n".
  std::string text = message.startLine + "\r\n";
  for (const auto& [name, value] : message.headers) text += name + ": " + value + "\r\n";
  return text + "\r\n" + message.body;
}

// The first message of `method` received after `skip` of them.
SimTlxMessage nth(SimUpperServer& server, const std::string& method, size_t index) {
  // Waits for index + 1 messages of that method, so index 0 waits for the first. If the wait times
  // out, the expectation fails and an empty message is returned rather than indexing past the end.
  EXPECT_TRUE(server.waitFor(method, index + 1));
  auto all = server.received(method);
  return all.size() > index ? all[index].message : SimTlxMessage{};
}

// Helpers that bring each link to the logged-in state and take its logged-in record off the
// capture, so a test's later next() calls see only what follows the login.
class UpperLinkTest : public UpperLinkFixture {
 protected:
  // A cascade client logged in to `server` (which answers 200); returns its handle.
  uint32_t loggedInCascade(SimUpperServer& server) {
    // Server 7, Id 42 and user sub-a are the values CascadeClientWritesExactBytes finds in the
    // LOGIN's Server, Id and User headers.
    const uint32_t handle = tlx_createCascadeClient("127.0.0.1", server.port(), 7, 42, "sub-a");
    EXPECT_NE(handle, 0u);
    // Waits for event 1 (logged in), then takes that record with next() so it is not counted among
    // the test's own records.
    EXPECT_TRUE(cascadeRecords().waitForCount(1, 1));
    auto login = cascadeRecords().next();
    EXPECT_TRUE(login.has_value());
    return handle;
  }
  // The record-server link logged in to `server`; returns its handle.
  uint32_t loggedInRecord(SimUpperServer& server) {
    // The record-server entry returns 0 on success rather than a handle, so the handle is read
    // from currentHandle once the login record has arrived.
    EXPECT_EQ(tlx_createRecordServer("127.0.0.1", server.port(), 9, "recorder"), 0);
    EXPECT_TRUE(recordRecords().waitForCount(1, 1));
    auto login = recordRecords().next();
    EXPECT_TRUE(login.has_value());
    return QXRecordServerSession::currentHandle();
  }
};

// ---- Timelines ----

TEST_F(UpperLinkTest, RefusedConnectGivesOneLinkLostOneCloseDelayAfterTheAttempt) {
  SimUpperServer server(Mode::kRefusing);
  LogCapture log;
  const auto start = Clock::now();
  // Against a refusing server, create still returns a handle; the failure only shows later, as the
  // link-lost record.
  const uint32_t handle = tlx_createCascadeClient("127.0.0.1", server.port(), 1, 2, "sub");
  ASSERT_NE(handle, 0u);

  ASSERT_TRUE(cascadeRecords().waitForCount(0, 1));
  const int64_t lost = msSince(start);
  // With the scaled timings this is 200 + 500 = 700 ms: the first attempt, then one close delay
  // before the loss is reported.
  const int64_t expected = timings().firstAttemptMs + timings().closeDelayMs;
  EXPECT_GE(lost, expected - 20);
  // A refusal left for a second wait would come a whole connect wait later.
  EXPECT_LT(lost, expected + timings().connectWaitMs / 2);
  // After the refused attempt the link is closed (state 0), and its record names it by handle at
  // kSourceOffset.
  EXPECT_EQ(cascadeState(handle), 0);
  EXPECT_EQ(cascadeRecords().next()->u32(kSourceOffset), handle);
  EXPECT_EQ(log.count("Connected return"), 0);
  // Waiting two close delays (1000 ms) more shows that the loss is reported once, not again on
  // each later run of the closed link.
  EXPECT_FALSE(cascadeRecords().waitForCount(0, 2, milliseconds(timings().closeDelayMs * 2)));
}

// A socket that cannot be armed (every event id taken) would never report its connection:
// the attempt fails at once like a refused one, with its warning, rather than waiting on it
// for a whole connect wait. The log tells the two apart, however long a loaded machine takes.
TEST_F(UpperLinkTest, UnarmableSocketFailsTheAttemptAtOnce) {
  SimUpperServer server;
  LogCapture log;
  uint32_t handle = 0;
  {
    // While this object lives every event id is held, so the link's first attempt and its failure
    // both happen inside this block. The ids are freed before the checks below.
    TakenEventIds taken;
    handle = tlx_createCascadeClient("127.0.0.1", server.port(), 1, 2, "sub");
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(cascadeRecords().waitForCount(0, 1));
  }
  EXPECT_EQ(cascadeState(handle), 0);
  // The refusal warning appears once and the connection-wait message never, which tells this
  // failure from an attempt left to wait.
  EXPECT_EQ(log.count("host maybe shutdown"), 1);
  EXPECT_EQ(log.count("waiting connection"), 0);
  EXPECT_EQ(log.count("Connected return"), 0);
}

TEST_F(UpperLinkTest, HangingConnectClosesAfterTheWaitAndReportsOneCloseDelayLater) {
  SimUpperServer server(Mode::kHanging);
  const auto start = Clock::now();
  const uint32_t handle = tlx_createCascadeClient("127.0.0.1", server.port(), 1, 2, "sub");
  ASSERT_NE(handle, 0u);

  // The hanging server never completes the connect, so the link sits in state 2 while it waits and
  // falls back to 0 when the connect wait runs out.
  ASSERT_TRUE(PollUntil([&] { return cascadeState(handle) == 2; }));
  ASSERT_TRUE(PollUntil([&] { return cascadeState(handle) == 0; }));
  const int64_t closed = msSince(start);
  const int64_t attempt = timings().firstAttemptMs;
  // The close comes at 200 + 500 = 700 ms, yet no link-lost record has been posted by then. The
  // record follows one close delay later, near 1200 ms.
  EXPECT_GE(closed, attempt + timings().connectWaitMs - 20);
  EXPECT_LT(closed, attempt + timings().connectWaitMs + 250);
  EXPECT_EQ(cascadeRecords().count(0), 0u);

  ASSERT_TRUE(cascadeRecords().waitForCount(0, 1));
  const int64_t lost = msSince(start);
  const int64_t expected = attempt + timings().connectWaitMs + timings().closeDelayMs;
  EXPECT_GE(lost, expected - 20);
  EXPECT_LT(lost, expected + 300);
  // Waiting one more close delay shows the hanging attempt also yields just one link-lost record.
  EXPECT_FALSE(cascadeRecords().waitForCount(0, 2, milliseconds(timings().closeDelayMs)));
}

TEST_F(UpperLinkTest, AcceptedLinkLogsInAtOnceThenKeepsOnlineSpacing) {
  SimUpperServer server;
  // With no login answer and no ONLINE answers, the LOGIN still goes out at the first attempt and
  // the ONLINE spacing runs without any reply.
  server.setLoginAnswer(LoginAnswer::kNone);
  server.setAnswerOnline(false);
  const auto start = Clock::now();
  ASSERT_NE(tlx_createCascadeClient("127.0.0.1", server.port(), 1, 2, "sub"), 0u);

  ASSERT_TRUE(server.waitFor("LOGIN", 1));
  const auto login = server.received("LOGIN")[0].at;
  EXPECT_GE(msBetween(start, login), timings().firstAttemptMs - 20);
  EXPECT_LT(msBetween(start, login), timings().firstAttemptMs + 250);

  // Four ONLINE messages give four gaps, the first measured from the LOGIN.
  ASSERT_TRUE(server.waitFor("ONLINE", 4));
  expectOnlineGaps(login, server.received("ONLINE"));
}

// A clock that starts near 0: the first attempt is still made at once, not held back as if
// an attempt had been made at time 0.
int64_t clockFromZero() {
  // The start is fixed by the first call, so each later reading counts from that moment.
  static const Clock::time_point start = Clock::now();
  return msSince(start);
}

TEST_F(UpperLinkTest, FirstAttemptIsNotSpacedFromTimeZero) {
  QXLinkTimings fromZero = timings();
  fromZero.clock = &clockFromZero;
  // Called once here so the clock's zero falls just before the link is created, and the link's
  // first readings are close to 0.
  clockFromZero();
  // The fixture's SetUp installs its own timings again in every test, so this clock applies to
  // this test only.
  QXServerSession::setTimings(fromZero);
  SimUpperServer server;
  const auto start = Clock::now();
  ASSERT_NE(tlx_createCascadeClient("127.0.0.1", server.port(), 1, 2, "sub"), 0u);
  ASSERT_TRUE(server.waitFor("LOGIN", 1));
  // The LOGIN must come within the usual bound of 200 + 250 = 450 ms, rather than after an extra
  // spacing counted from a supposed attempt at time 0.
  EXPECT_LT(msBetween(start, server.received("LOGIN")[0].at), timings().firstAttemptMs + 250);
  ASSERT_TRUE(cascadeRecords().waitForCount(1, 1));
}

// ---- Login answers ----

TEST_F(UpperLinkTest, CascadeLoginAcceptedPostsTheLoggedInRecordWithTheBody) {
  SimUpperServer server;
  // Two passes: a body holding UTF-8 bytes, and an empty body that must leave the record's text
  // field marked absent.
  for (const std::string body : {"zone=3;name=\xe5\xb9\xbf\xe6\x92\xad", ""}) {
    SCOPED_TRACE(body);
    server.setLoginAnswer(LoginAnswer::kOk, body);
    const uint32_t handle = tlx_createCascadeClient("127.0.0.1", server.port(), 7, 42, "sub-a");
    // The count covers every event-1 record captured so far, including the one next() took in the
    // first pass, so the second pass waits for 2.
    ASSERT_TRUE(cascadeRecords().waitForCount(1, body.empty() ? 2 : 1));
    auto record = cascadeRecords().next();
    ASSERT_TRUE(record.has_value());
    // Kind 6 is read from byte 0 and event 1 from byte 2.
    EXPECT_EQ(record->u16(0), 6);
    EXPECT_EQ(record->u16(2), 1);
    EXPECT_EQ(record->u32(kSourceOffset), handle);
    EXPECT_EQ(record->texts[0].present, !body.empty());
    EXPECT_EQ(record->texts[0].text, body);
    // The client is stopped and the table emptied before the next pass; otherwise a second create
    // would return the same handle to the existing client, as CascadeClientEntries shows.
    ASSERT_EQ(tlx_stopCascadeClient(handle), 0);
    ASSERT_TRUE(PollUntil([] { return QXCascadeClientSession::table()->GetCount() == 0; }));
  }
}

TEST_F(UpperLinkTest, RecordLoginAcceptedPostsTheSixteenByteRecord) {
  SimUpperServer server;
  ASSERT_EQ(tlx_createRecordServer("127.0.0.1", server.port(), 9, "recorder"), 0);
  ASSERT_TRUE(recordRecords().waitForCount(1, 1));
  auto record = recordRecords().next();
  ASSERT_TRUE(record.has_value());
  std::vector<uint8_t> expected(16, 0);
  // The expected 16 bytes are kind 9 and event 1 as two 16-bit values, then the link's handle,
  // then 8 zero bytes.
  const uint16_t head[2] = {9, 1};
  const uint32_t link = QXRecordServerSession::currentHandle();
  std::memcpy(expected.data(), head, 4);
  std::memcpy(expected.data() + 4, &link, 4);
  EXPECT_EQ(record->bytes, expected);
  // The record link's LOGIN carries Id and User but no Server header. CSeq numbering starts at 1,
  // and the first ONLINE takes 2.
  EXPECT_EQ(render(nth(server, "LOGIN", 0)),
            "LOGIN TLX/1.0\r\nCSeq: 1\r\nId: 9\r\nUser: recorder\r\n\r\n");
  EXPECT_EQ(render(nth(server, "ONLINE", 0)), "ONLINE TLX/1.0\r\nCSeq: 2\r\n\r\n");
}

TEST_F(UpperLinkTest, CascadeLoginRefusedDisconnectsOnce) {
  SimUpperServer server;
  server.setLoginAnswer(LoginAnswer::kError);
  LogCapture log;
  const uint32_t handle = tlx_createCascadeClient("127.0.0.1", server.port(), 1, 2, "sub");
  ASSERT_TRUE(cascadeRecords().waitForCount(0, 1));
  // After the error answer the link closes connection 0 itself.
  EXPECT_TRUE(server.waitForPeerClose(0));
  EXPECT_EQ(cascadeState(handle), 0);
  // The closed link runs again after the close delay and calls its disconnect again.
  EXPECT_FALSE(cascadeRecords().waitForCount(0, 2, milliseconds(timings().closeDelayMs * 2)));
  // The disconnect is still logged once and the loss posted once, and no logged-in record was
  // posted at all.
  EXPECT_EQ(log.count("disconnected to server"), 1);
  EXPECT_EQ(cascadeRecords().count(1), 0u);
}

TEST_F(UpperLinkTest, ServerCloseWhileOnlineReportsOneCloseDelayLater) {
  SimUpperServer server;
  const uint32_t cascade = loggedInCascade(server);
  // Both links log in to the same simulated server, so one closeConnections call drops both.
  const uint32_t record = loggedInRecord(server);

  const auto closedAt = Clock::now();
  server.closeConnections();
  // Both links reach state 0 well within half a close delay (250 ms) of the close, but they post
  // their losses only after the full 500 ms.
  ASSERT_TRUE(PollUntil([&] { return cascadeState(cascade) == 0 && recordState(record) == 0; }));
  EXPECT_LT(msSince(closedAt), timings().closeDelayMs / 2);

  ASSERT_TRUE(cascadeRecords().waitForCount(0, 1));
  ASSERT_TRUE(recordRecords().waitForCount(0, 1));
  const int64_t lost = msSince(closedAt);
  EXPECT_GE(lost, timings().closeDelayMs - 20);
  EXPECT_LT(lost, timings().closeDelayMs + 300);
}

// A lost record-server link stays quiet: one record per loss, also past the session timeout
// and when the host sends to it.
TEST_F(UpperLinkTest, LostRecordLinkPostsOneRecordPerLoss) {
  SimUpperServer server;
  const uint32_t handle = loggedInRecord(server);
  server.closeConnections();
  ASSERT_TRUE(recordRecords().waitForCount(0, 1));
  // Sends to a lost link still return 0 to the host, and they must not lead to a second loss
  // record.
  EXPECT_EQ(tlx_recordServerSet(handle, "Rec", "late"), 0);
  EXPECT_EQ(tlx_recordServerEnd(handle, "Rec", 1), 0);
  // The wait spans the session timeout plus one close delay, 3000 + 500 = 3500 ms.
  EXPECT_FALSE(recordRecords().waitForCount(
      0, 2, milliseconds(timings().sessionTimeoutMs + timings().closeDelayMs)));
  EXPECT_EQ(recordState(handle), 0);
}

// ---- Requests sent down ----

TEST_F(UpperLinkTest, CascadeRequestsBecomeKindSixRecords) {
  SimUpperServer server;
  const uint32_t handle = loggedInCascade(server);
  // Each request comes with the events it should post, in order. A SET with both Volume and Power
  // posts two records, and a SET with Volume but no Id posts none.
  struct Case {
    std::string request;
    std::vector<uint16_t> events;
  };
  const Case cases[] = {
      {SimTlxWriter::request("SET").header("CSeq", "31").header("Data", "Play").body("abc").text(),
       {12}},
      {SimTlxWriter::request("RUN").header("CSeq", "32").header("Data", "Task").body("xyz").text(),
       {20}},
      {SimTlxWriter::request("END").header("CSeq", "33").header("Data", "Task")
           .header("Mission", "5").text(), {21}},
      {SimTlxWriter::request("DELETE").header("CSeq", "34").header("Id", "3")
           .header("Type", "IP").text(), {19}},
      {SimTlxWriter::request("SET").header("CSeq", "35").header("Id", "4")
           .header("Volume", "30").header("Power", "1").text(), {14, 15}},
      {SimTlxWriter::request("SET").header("CSeq", "36").header("Volume", "3").text(), {}},
  };
  // All six requests are sent before any check, and only the last is refused; its 400 reply echoes
  // its CSeq 36.
  for (const Case& c : cases) ASSERT_TRUE(server.send(c.request));
  ASSERT_TRUE(server.waitFor("TLX/1.0", 1));
  EXPECT_EQ(render(server.received("TLX/1.0")[0].message), "TLX/1.0 400 Error\r\nCSeq: 36\r\n\r\n");

  std::vector<CapturedRecord> records;
  // Six records come from five accepted requests, because the Volume and Power SET yields two.
  for (int i = 0; i < 6; ++i) {
    auto record = cascadeRecords().next();
    ASSERT_TRUE(record.has_value());
    records.push_back(*record);
  }
  std::vector<uint16_t> events;
  for (const auto& r : records) {
    events.push_back(r.u16(2));
    EXPECT_EQ(r.u16(0), 6);
    EXPECT_EQ(r.u32(kSourceOffset), handle);
  }
  EXPECT_EQ(events, (std::vector<uint16_t>{12, 20, 21, 19, 14, 15}));
  EXPECT_EQ(records[0].text(kCSeqOffset), "31");
  EXPECT_EQ(records[0].texts[0].text, "Play");
  EXPECT_EQ(records[0].texts[1].text, "abc");
  // The body length field holds the byte count of the body, 3 for "abc".
  EXPECT_EQ(records[0].u32(kBodyLengthOffset), 3u);
  EXPECT_EQ(records[1].texts[1].text, "xyz");
  EXPECT_EQ(records[2].u32(kDataIdOffset), 5u);
  EXPECT_EQ(records[2].texts[0].text, "Task");
  EXPECT_EQ(records[3].u32(kTerminalIdOffset), 3u);
  // The DELETE's Type IP arrives in the record as terminal type 2.
  EXPECT_EQ(records[3].u32(kTerminalTypeOffset), 2u);
  // Volume 30 and Power 1 each land at the value offset of their own record.
  EXPECT_EQ(records[4].u16(kValueOffset), 30);
  EXPECT_EQ(records[5].u16(kValueOffset), 1);
  // No seventh record arrives within one ONLINE interval, so the refused SET posted nothing.
  EXPECT_FALSE(cascadeRecords().next(milliseconds(timings().onlineMs)).has_value());
}

TEST_F(UpperLinkTest, RecordServerRequestsBecomeKindNineRecords) {
  SimUpperServer server;
  const uint32_t handle = loggedInRecord(server);
  ASSERT_TRUE(server.send(
      SimTlxWriter::request("SET").header("CSeq", "41").header("Data", "Rec").body("b1").text()));
  ASSERT_TRUE(server.send(
      SimTlxWriter::request("RUN").header("CSeq", "42").header("Data", "Go").text()));
  ASSERT_TRUE(server.send(SimTlxWriter::request("END").header("CSeq", "43")
                              .header("Data", "Go").header("Mission", "7").text()));
  ASSERT_TRUE(server.send(SimTlxWriter::request("DELETE").header("CSeq", "44").text()));

  std::vector<CapturedRecord> records;
  for (int i = 0; i < 4; ++i) {
    auto record = recordRecords().next();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->u16(0), 9);
    records.push_back(*record);
  }
  EXPECT_EQ(records[0].u16(2), 12);
  EXPECT_EQ(records[0].u32(kSourceOffset), handle);
  EXPECT_EQ(records[0].texts[1].text, "b1");
  EXPECT_EQ(records[1].u16(2), 20);
  // A record-server RUN carries option terminal 0 and option type 17, although the request named
  // neither.
  EXPECT_EQ(records[1].u32(kOptionTerminalOffset), 0u);
  EXPECT_EQ(records[1].u32(kOptionTypeOffset), 17u);
  EXPECT_EQ(records[1].texts[0].text, "Go");
  EXPECT_EQ(records[2].u16(2), 21);
  EXPECT_EQ(records[2].u32(kDataIdOffset), 7u);
  // On this link a DELETE without Id or Type becomes event 13, where the cascade client's DELETE
  // becomes event 19.
  EXPECT_EQ(records[3].u16(2), 13);
  EXPECT_EQ(records[3].text(kCSeqOffset), "44");
}

// The host queued a SET before the link logged in: its reply comes first, and the login's
// reply must still log the link in.
TEST_F(UpperLinkTest, ReplyToAnEarlierRequestKeepsTheLoginPending) {
  SimUpperServer server;
  server.setLoginAnswer(LoginAnswer::kNone);
  const uint32_t handle = tlx_createCascadeClient("127.0.0.1", server.port(), 1, 2, "sub");
  // Called right after creation, before the link has logged in, so this SET is written ahead of
  // the LOGIN and gets the lower CSeq.
  ASSERT_EQ(tlx_cascadeClientSet("Early", "x"), 0);
  const SimTlxMessage set = nth(server, "SET", 0);
  const SimTlxMessage login = nth(server, "LOGIN", 0);
  ASSERT_LT(std::stoi(set.header("CSeq")), std::stoi(login.header("CSeq")));
  // The SET's reply comes first, and the link must not treat it as the answer to its LOGIN.
  ASSERT_TRUE(server.send(SimTlxWriter::reply(200, "OK").header("CSeq", set.header("CSeq")).text()));
  ASSERT_TRUE(
      server.send(SimTlxWriter::reply(200, "OK").header("CSeq", login.header("CSeq")).text()));
  ASSERT_TRUE(cascadeRecords().waitForCount(1, 1));
  EXPECT_EQ(cascadeRecords().next()->u32(kSourceOffset), handle);
}

// ---- Entries ----

TEST_F(UpperLinkTest, CascadeClientEntries) {
  SimUpperServer server;
  // Before any cascade client exists, each send entry returns -5.
  EXPECT_EQ(tlx_cascadeClientSet("D", "b"), -5);
  EXPECT_EQ(tlx_cascadeClientDelete(2, "12"), -5);
  EXPECT_EQ(tlx_cascadeClientReplyOk("1"), -5);
  EXPECT_EQ(tlx_cascadeClientReplyError("1"), -5);
  // A null host, an octet above 255, a host name and an empty string are each refused with handle
  // 0.
  for (const char* host : {static_cast<const char*>(nullptr), "127.0.0.256", "localhost", ""}) {
    EXPECT_EQ(tlx_createCascadeClient(host, server.port(), 1, 2, "sub"), 0u);
  }
  // A null name, or one with a CR or LF that would end the User line early, is refused as well.
  for (const char* name : {static_cast<const char*>(nullptr), "a\r\nUser: b", "a\n"}) {
    EXPECT_EQ(tlx_createCascadeClient("127.0.0.1", server.port(), 1, 2, name), 0u);
  }
  // None of the refused creates left an entry in the table.
  EXPECT_EQ(QXCascadeClientSession::table()->GetCount(), 0u);

  const uint32_t first = tlx_createCascadeClient("127.0.0.1", server.port(), 1, 2, "sub");
  ASSERT_NE(first, 0u);
  // A second create while one client exists returns the existing handle. No second connection
  // opens within two first-attempt delays (400 ms).
  EXPECT_EQ(tlx_createCascadeClient("127.0.0.1", server.port(), 3, 4, "other"), first);
  ASSERT_TRUE(server.waitFor("LOGIN", 1));
  EXPECT_FALSE(server.waitForConnections(2, milliseconds(timings().firstAttemptMs * 2)));
  // With a client present, types 18 and -1 still give -5, while a null id or one with a line break
  // gives -1.
  EXPECT_EQ(tlx_cascadeClientDelete(18, "12"), -5);
  EXPECT_EQ(tlx_cascadeClientDelete(-1, "12"), -5);
  EXPECT_EQ(tlx_cascadeClientDelete(2, nullptr), -1);
  EXPECT_EQ(tlx_cascadeClientDelete(2, "1\r\n2"), -1);
  EXPECT_EQ(tlx_cascadeClientSet("a\rb", "body"), -1);
  EXPECT_EQ(tlx_cascadeClientSet("a", nullptr), -1);
  EXPECT_EQ(tlx_cascadeClientReplyOk(nullptr), -1);
  // A handle that was never issued gives -5.
  EXPECT_EQ(tlx_stopCascadeClient(first + 1000), -5);

  EXPECT_EQ(tlx_stopCascadeClient(first), 0);
  // After the stop, a new create gets a different handle. The old connection 0 is closed, and the
  // new LOGIN arrives on connection 1.
  const uint32_t second = tlx_createCascadeClient("127.0.0.1", server.port(), 1, 2, "sub");
  EXPECT_NE(second, first);
  ASSERT_TRUE(server.waitFor("LOGIN", 2));
  EXPECT_TRUE(server.waitForPeerClose(0));
  EXPECT_EQ(server.received("LOGIN")[1].connection, 1);
}

TEST_F(UpperLinkTest, CascadeClientWritesExactBytes) {
  SimUpperServer server;
  loggedInCascade(server);
  // The cascade LOGIN carries Server, Id and User in that order after CSeq 1.
  EXPECT_EQ(render(nth(server, "LOGIN", 0)),
            "LOGIN TLX/1.0\r\nCSeq: 1\r\nServer: 7\r\nId: 42\r\nUser: sub-a\r\n\r\n");
  EXPECT_EQ(render(nth(server, "ONLINE", 0)), "ONLINE TLX/1.0\r\nCSeq: 2\r\n\r\n");

  ASSERT_EQ(tlx_cascadeClientSet("PlayList", "abc"), 0);
  ASSERT_EQ(tlx_cascadeClientDelete(2, "12"), 0);
  ASSERT_EQ(tlx_cascadeClientReplyOk("77"), 0);
  const SimTlxMessage set = nth(server, "SET", 0);
  // SET writes Data before CSeq and gives the body's byte count in ContextLength. The CSeq is read
  // from what arrived, because it depends on the link's own counter.
  EXPECT_EQ(render(set), "SET TLX/1.0\r\nData: PlayList\r\nCSeq: " + set.header("CSeq") +
                             "\r\nContextLength: 3\r\n\r\nabc");
  const SimTlxMessage del = nth(server, "DELETE", 0);
  EXPECT_EQ(render(del),
            "DELETE TLX/1.0\r\nCSeq: " + del.header("CSeq") + "\r\nId: 12\r\nType: IP\r\n\r\n");
  ASSERT_TRUE(server.waitFor("TLX/1.0", 1));
  // ReplyOk answers with status 200 and the CSeq it was given.
  EXPECT_EQ(render(server.received("TLX/1.0")[0].message), "TLX/1.0 200 OK\r\nCSeq: 77\r\n\r\n");
}

TEST_F(UpperLinkTest, RecordServerEntries) {
  SimUpperServer server;
  // On bad input, the record-server entry returns -1 rather than a handle and leaves no table
  // entry.
  EXPECT_EQ(tlx_createRecordServer("300.1.1.1", server.port(), 9, "r"), -1);
  EXPECT_EQ(tlx_createRecordServer("127.0.0.1", server.port(), 9, "r\r\n"), -1);
  EXPECT_EQ(tlx_createRecordServer("127.0.0.1", server.port(), 9, nullptr), -1);
  EXPECT_EQ(QXRecordServerSession::table()->GetCount(), 0u);

  const uint32_t first = loggedInRecord(server);
  const uint32_t unknown = first + 1000;
  TermBroadcastInfo info{};
  EXPECT_EQ(tlx_recordServerReplyOk(unknown, "1"), -5);
  EXPECT_EQ(tlx_recordServerReplyError(unknown, "1"), -5);
  EXPECT_EQ(tlx_recordServerSet(unknown, "d", "b"), -5);
  EXPECT_EQ(tlx_recordServerEnd(unknown, "d", 1), -5);
  EXPECT_EQ(tlx_recordServerBroadcast(unknown, &info), -5);
  // For a known handle, a null info or a data name with a line break gives -1.
  EXPECT_EQ(tlx_recordServerBroadcast(first, nullptr), -1);
  EXPECT_EQ(tlx_recordServerSet(first, "d\n", "b"), -1);
  // A refused create leaves the current link in place.
  EXPECT_EQ(tlx_createRecordServer("bad", server.port(), 9, "r"), -1);
  EXPECT_EQ(QXRecordServerSession::currentHandle(), first);

  // A valid second create replaces the link: connection 0 is closed, and a LOGIN from User second
  // arrives on connection 1 under a new handle.
  EXPECT_EQ(tlx_createRecordServer("127.0.0.1", server.port(), 10, "second"), 0);
  EXPECT_TRUE(server.waitForPeerClose(0));
  ASSERT_TRUE(server.waitFor("LOGIN", 2));
  const auto logins = server.received("LOGIN");
  EXPECT_EQ(logins[1].connection, 1);
  EXPECT_EQ(logins[1].message.header("User"), "second");
  EXPECT_NE(QXRecordServerSession::currentHandle(), first);
}

TEST_F(UpperLinkTest, RecordServerWritesExactBytes) {
  SimUpperServer server;
  const uint32_t handle = loggedInRecord(server);
  // Zero-initialised, so the fields not set below are 0 and the server text is terminated.
  TermBroadcastInfo info{};
  std::strcpy(info.server, "127.0.0.1");
  info.port = 5000;
  info.latency = 300;
  info.volumeLock = 1;
  info.format = 2;
  info.sampleRate = 16000;
  ASSERT_EQ(tlx_recordServerSet(handle, "Rec", "body1"), 0);
  ASSERT_EQ(tlx_recordServerEnd(handle, "Rec", 9), 0);
  ASSERT_EQ(tlx_recordServerBroadcast(handle, &info), 0);
  ASSERT_EQ(tlx_recordServerReplyError(handle, "55"), 0);

  const SimTlxMessage set = nth(server, "SET", 0);
  EXPECT_EQ(render(set), "SET TLX/1.0\r\nData: Rec\r\nCSeq: " + set.header("CSeq") +
                             "\r\nContextLength: 5\r\n\r\nbody1");
  const SimTlxMessage end = nth(server, "END", 0);
  EXPECT_EQ(render(end),
            "END TLX/1.0\r\nCSeq: " + end.header("CSeq") + "\r\nData: Rec\r\nMission: 9\r\n\r\n");
  const SimTlxMessage broadcast = nth(server, "BROADCAST", 0);
  // Server and port are joined as host:port, format 2 with rate 16000 is written as "IMA,16000",
  // and the headers follow in the order Server, VolLock, Format, Latency.
  EXPECT_EQ(render(broadcast), "BROADCAST TLX/1.0\r\nCSeq: " + broadcast.header("CSeq") +
                                   "\r\nServer: 127.0.0.1:5000\r\nVolLock: 1\r\n"
                                   "Format: IMA,16000\r\nLatency: 300\r\n\r\n");
  ASSERT_TRUE(server.waitFor("TLX/1.0", 1));
  // ReplyError answers with status 400 and the CSeq it was given.
  EXPECT_EQ(render(server.received("TLX/1.0")[0].message), "TLX/1.0 400 Error\r\nCSeq: 55\r\n\r\n");
}

// ---- A link whose bind failed ----

// The ephemeral range the case narrows to; every port of it is then held.
constexpr uint16_t kRangeSize = 8;
// The link's report of an open that failed because no port was free (EADDRINUSE).
constexpr char kNoPortFreeCode[] = "(1004)";

struct LinkKind {
  const char* name;
  bool cascade;  // else the record-server link
};

// Both link kinds run the same case in turn.
const LinkKind kLinkKinds[] = {{"cascade client", true}, {"record-server link", false}};

// The case needs the ephemeral port range of a namespace of its own, and the link opens its
// socket on a task thread; so the whole runtime starts inside the namespace, in a fresh copy
// of this process (a death test whose child exits 0 when the case held).
class UpperLinkBindTest : public UpperLinkFixture {
 protected:
  // Nothing starts in this process: the child starts the runtime inside its namespace.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // Empty, so the parent neither stops links nor drains captures it never opened.
  void TearDown() override {}

  // In the child: every ephemeral port is taken when the link first tries, then freed; the
  // link must log in. Returns "" when it did, else what went wrong.
  std::string logsInOncePortsAreFree(const LinkKind& link) {
    // Entered only in the child, so the parent's network setup is left alone. The errno text
    // explains why the namespace could not be created.
    if (!EnterOwnNetNamespace()) {
      return std::string("no network namespace: ") + std::strerror(errno);
    }
    // The fixture's SetUp runs only now, inside the namespace, so the runtime and its task threads
    // start there.
    UpperLinkFixture::SetUp();
    SimUpperServer server;
    // A range without the server's port, so that the server keeps listening.
    const uint16_t low = server.port() >= 40000 && server.port() < 40000 + kRangeSize ? 41000
                                                                                      : 40000;
    std::vector<PeerSocket> held;
    // Holds each of the 8 ports of the range; a non-empty result says why that could not be done.
    const std::string failure =
        HoldEveryEphemeralPort(SOCK_STREAM, low, low + kRangeSize - 1, &held);
    if (!failure.empty()) return failure;

    // Never ended: the child ends with the runtime running.
    static ScopedAssertCapture checks;
    if (link.cascade) {
      if (tlx_createCascadeClient("127.0.0.1", server.port(), 1, 2, "sub") == 0) {
        return "the cascade client was not created";
      }
    } else if (tlx_createRecordServer("127.0.0.1", server.port(), 9, "recorder") != 0) {
      return "the record-server link was not created";
    }
    // The first check is the link reporting an open that failed while every port was held.
    if (!PollUntil([] { return checks.Count() > 0; })) {
      return "the link reported no failed open while no port was free";
    }
    // Releasing the held sockets frees the range, so the link's next attempt can bind and log in.
    held.clear();

    if (!server.waitFor("LOGIN", 1)) {
      return "no LOGIN once the ports were free; the last check: " + checks.Texts().back();
    }
    BusCapture& records = link.cascade ? cascadeRecords() : recordRecords();
    if (!records.waitForCount(1, 1)) return "no logged-in record";
    // Every check seen must be the no-free-port report; any other check fails the case.
    for (const std::string& text : checks.Texts()) {
      if (text.find(kNoPortFreeCode) == std::string::npos) return "unexpected check: " + text;
    }
    return "";
  }
};

TEST_F(UpperLinkBindTest, LinkWhoseBindFoundNoFreePortLogsInOncePortsAreFree) {
  // Each kind runs in a child of its own, so one kind's namespace and runtime never meet the
  // other's.
  for (const LinkKind& link : kLinkKinds) {
    SCOPED_TRACE(link.name);
    // The child prints any failure to stderr and ends with _exit, which skips static destructors
    // and exit handlers while the runtime's threads still run. Only an exit code of 0 passes.
    EXPECT_EXIT(
        {
          const std::string failure = logsInOncePortsAreFree(link);
          std::fputs(failure.c_str(), stderr);
          _exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
