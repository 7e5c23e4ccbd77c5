// End-to-end tests of the update-terminal listener and session: simulated terminals log in
// over loopback TCP, the host side is seen through the bus records, the log and the
// update-terminal table.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "UpdateTermSessionFixture.h"
#include "support/TakenEventIds.h"

namespace {

// Picks each case's expected values by build, since the talk build maps type names and versions
// differently.
constexpr bool kTalk = MERVANE_TALK_BUILD != 0;

TEST_F(UpdateTermSessionTest, LoginIsAnsweredAnnouncedLoggedAndRegistered) {
  SimUpdateTermClient& terminal = connect(0x7F000007);
  ASSERT_TRUE(terminal.login("5", "7", "IP", "2.1"));
  // 27 bytes is the whole OK reply with a one-digit CSeq: 16 for the status line and CRLF, 9 for
  // "CSeq: 5" and CRLF, 2 for the blank line.
  EXPECT_EQ(terminal.receiveRaw(27), "TLX/1.0 200 OK\r\nCSeq: 5\r\n\r\n");

  // The login record is the only one on the bus so far, and it comes before the logout checked
  // below.
  auto records = bus_.waitFor(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].bytes, loginBytes(2, 7, "2.1", "IP"));
  EXPECT_TRUE(log_.waitForLine({"login:", "id 7", "[IP]", "[2.1]", peerText(terminal)}));
  // The registry reports the same address the terminal connected from; id 8 never logged in, so it
  // has none.
  EXPECT_EQ(QXUpdateTermSession::peerAddressOf(7), 0x7F000007u);
  EXPECT_EQ(QXUpdateTermSession::peerAddressOf(8), std::nullopt);

  terminal.close();
  records = bus_.waitFor(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].bytes, logoutBytes(2, 7));
  // Polled, because removal from the registry may land after the logout record.
  EXPECT_TRUE(PollUntil([] { return !QXUpdateTermSession::peerAddressOf(7).has_value(); }));
}

struct LoginRecordCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> headers;
  uint32_t typeCode;
  std::string typeText;
  std::string version;
};

TEST_F(UpdateTermSessionTest, LoginRecordTakesTypeAndVersionAsReceived) {
  const std::string longVersion(40, 'v');
  // The talk build knows 11 names, gives 11 to every other one and keeps the version whole.
  const std::vector<LoginRecordCase> cases = {
      {"known type, lower case", {{"Type", "h01"}, {"Ver", "1.0"}}, kTalk ? 11u : 15u, "h01", "1.0"},
      {"lower case in both tables", {{"Type", "cap"}, {"Ver", "1.1"}}, kTalk ? 4u : 7u, "cap", "1.1"},
      {"unknown type", {{"Type", "ABC"}, {"Ver", "3"}}, kTalk ? 11u : 17u, "ABC", "3"},
      {"the name --", {{"Type", "--"}, {"Ver", "4"}}, kTalk ? 10u : 17u, "--", "4"},
      {"no type, no version", {}, kNoTypeCode, "", ""},
      {"long version", {{"Type", "IP"}, {"Ver", longVersion}}, 2, "IP",
       kTalk ? longVersion : longVersion.substr(0, 31)},
  };
  // Ids start at 100, so the case with id n has posted n - 99 login events once its record is in.
  uint32_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimUpdateTermClient& terminal = connect();
    // CSeq and Id always come first and the case's headers are appended, so the empty case sends a
    // LOGIN with no Type and no Ver.
    SimUpdateTermClient::Headers headers = {{"CSeq", "1"}, {"Id", std::to_string(id)}};
    headers.insert(headers.end(), c.headers.begin(), c.headers.end());
    ASSERT_TRUE(terminal.send(SimUpdateTermClient::requestText("LOGIN", headers)));
    EXPECT_EQ(terminal.receiveRaw(27), reply(kOk, "1"));
    ASSERT_TRUE(bus_.waitForEvents(TerminalLoginEvent::kEvent, id - 99));
    // Only the newest record is compared, since the earlier cases' records stay on the bus.
    EXPECT_EQ(bus_.records().back().bytes, loginBytes(c.typeCode, id, c.version, c.typeText));
    ++id;
  }
}

TEST_F(UpdateTermSessionTest, VersionOfAnEarlierMessageDoesNotReachTheRecord) {
  SimUpdateTermClient& terminal = connect();
  // An ONLINE with a `Ver` header, then a LOGIN without one.
  ASSERT_TRUE(terminal.send(SimUpdateTermClient::requestText("ONLINE", {{"CSeq", "1"}, {"Ver", "9.9"}})));
  EXPECT_EQ(terminal.receiveRaw(27), reply(kOk, "1"));
  // This LOGIN carries no Ver, so the record's version must come out empty, not the 9.9 of the
  // ONLINE.
  ASSERT_TRUE(terminal.send(SimUpdateTermClient::requestText("LOGIN", {{"CSeq", "2"}, {"Id", "7"}, {"Type", "IP"}})));
  EXPECT_EQ(terminal.receiveRaw(27), reply(kOk, "2"));
  auto records = bus_.waitFor(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].bytes, loginBytes(2, 7, "", "IP"));
}

TEST_F(UpdateTermSessionTest, DuplicateIdIsRefusedAndTheFirstSessionKeepsIt) {
  SimUpdateTermClient& first = connect(0x7F000002);
  loginOk(first, "1", "7");
  SimUpdateTermClient& second = connect(0x7F000003);
  ASSERT_TRUE(second.login("9", "7", "IP", "2.1"));
  // 30 bytes is the error reply with a one-digit CSeq, three more than the OK form.
  EXPECT_EQ(second.receiveRaw(30), "TLX/1.0 400 Error\r\nCSeq: 9\r\n\r\n");
  EXPECT_TRUE(log_.waitForLine({"refused", "id 7", peerText(second)}));
  // The refused login leaves id 7 with the first connection's address.
  EXPECT_EQ(QXUpdateTermSession::peerAddressOf(7), 0x7F000002u);

  // The refused session may log in with another id.
  loginOk(second, "10", "8");
  EXPECT_EQ(QXUpdateTermSession::peerAddressOf(8), 0x7F000003u);
  second.close();
  ASSERT_TRUE(bus_.waitForEvents(TerminalLogoutEvent::kEvent, 1));

  // Id 7 is still held by the first connection, which stays open, so this login is refused as
  // well.
  SimUpdateTermClient& third = connect();
  ASSERT_TRUE(third.login("4", "7", "IP", "2.1"));
  EXPECT_EQ(third.receiveRaw(30), reply(kError, "4"));
  third.close();
  // Two logouts by now: the second connection's (id 8) and the third's, which never logged in.
  ASSERT_TRUE(bus_.waitForEvents(TerminalLogoutEvent::kEvent, 2));

  auto records = bus_.records();
  // Two logins and two logouts; the first connection is still open, so there is no logout for id 7
  // yet.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].bytes, loginBytes(2, 7, "2.1", "IP"));
  EXPECT_EQ(records[1].bytes, loginBytes(2, 8, "2.1", "IP"));
  EXPECT_EQ(records[2].bytes, logoutBytes(2, 8));
  // A session that never logged in reports id 0 and the "empty" type code.
  EXPECT_EQ(records[3].bytes, logoutBytes(kNoTypeCode, 0));
}

TEST_F(UpdateTermSessionTest, SecondLoginOnOneConnectionIsRefused) {
  SimUpdateTermClient& terminal = connect();
  loginOk(terminal, "1", "7");
  ASSERT_TRUE(terminal.login("2", "8", "IP", "2.1"));
  EXPECT_EQ(terminal.receiveRaw(30), reply(kError, "2"));
  // The log names the id this connection already holds, and id 8 is not registered for it.
  EXPECT_TRUE(log_.waitForLine({"refused", "already logged in as 7", peerText(terminal)}));
  EXPECT_EQ(QXUpdateTermSession::peerAddressOf(8), std::nullopt);
  ASSERT_TRUE(QXUpdateTermSession::peerAddressOf(7).has_value());

  terminal.close();
  auto records = bus_.waitFor(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].bytes, logoutBytes(2, 7));
}

// The three cases: no Id header, Id 0 and an Id that is not a number; each expects no reply and a
// "no terminal id" log line.
TEST_F(UpdateTermSessionTest, LoginWithoutIdGetsNoReply) {
  const std::vector<SimUpdateTermClient::Headers> cases = {
      {{"CSeq", "1"}, {"Type", "IP"}, {"Ver", "2.1"}},
      {{"CSeq", "1"}, {"Id", "0"}, {"Type", "IP"}},
      {{"CSeq", "1"}, {"Id", "abc"}, {"Type", "IP"}},
  };
  for (const auto& headers : cases) {
    SimUpdateTermClient& terminal = connect();
    ASSERT_TRUE(terminal.send(SimUpdateTermClient::requestText("LOGIN", headers)));
    // The next bytes the terminal sees answer the ONLINE that follows: nothing came between.
    ASSERT_TRUE(terminal.online("2"));
    EXPECT_EQ(terminal.receiveRaw(27), reply(kOk, "2"));
    EXPECT_TRUE(log_.waitForLine({"no terminal id", peerText(terminal)}));
    terminal.close();
  }
  // Each of the three closed connections posts one logout, all with id 0 and the empty type code.
  ASSERT_TRUE(bus_.waitForEvents(TerminalLogoutEvent::kEvent, cases.size()));
  for (const auto& record : bus_.records()) EXPECT_EQ(record.bytes, logoutBytes(kNoTypeCode, 0));
}

TEST_F(UpdateTermSessionTest, ConnectionsBeyondTheEventIdsAreClosedAtOnceAndLeaveNoTrace) {
  {
    // Scoped so that the ids are free again once the block ends and the next connect is served.
    TakenEventIds taken;
    for (int i = 0; i < 3; i++) {
      auto refused = SimUpdateTermClient::connect(listener_->port());
      ASSERT_NE(refused, nullptr);
      // Closed at once, not left unanswered until the session's timeout.
      EXPECT_EQ(refused->countUntilClosed(5000), 0) << "connection " << i;
    }
  }
  // Served again once ids are free; the sessions of the refused connections never had
  // them, so they posted no logout and logged no end of their own.
  SimUpdateTermClient& terminal = connect();
  loginOk(terminal, "1", "7");
  terminal.close();
  ASSERT_TRUE(bus_.waitForEvents(TerminalLogoutEvent::kEvent, 1));
  std::vector<RecordedEvent> records = bus_.records();
  // Only the login and the logout of terminal 7: the refused connections added no records.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].bytes, logoutBytes(2, 7));
  // No session of a refused connection reached its inactivity timeout.
  EXPECT_EQ(log_.count("ClientSession timeout"), 0);
}

TEST_F(UpdateTermSessionTest, OnlineIsAnsweredBeforeAndAfterLogin) {
  SimUpdateTermClient& terminal = connect();
  ASSERT_TRUE(terminal.online("3"));
  EXPECT_EQ(terminal.receiveRaw(27), "TLX/1.0 200 OK\r\nCSeq: 3\r\n\r\n");
  // Without a CSeq header the reply has no CSeq line either: 18 bytes, status line plus blank
  // line.
  ASSERT_TRUE(terminal.send("ONLINE TLX/1.0\r\n\r\n"));
  EXPECT_EQ(terminal.receiveRaw(18), "TLX/1.0 200 OK\r\n\r\n");
  loginOk(terminal, "4", "7");
  // A five-digit CSeq gives 31 bytes: 16 + 13 + 2.
  ASSERT_TRUE(terminal.online("65535"));
  EXPECT_EQ(terminal.receiveRaw(31), reply(kOk, "65535"));
}

TEST_F(UpdateTermSessionTest, PipelinedRequestsAreAllAnswered) {
  SimUpdateTermClient& terminal = connect();
  // Both requests go out in one send, so the session must answer the second from the bytes left
  // after the first.
  const std::string both = SimUpdateTermClient::requestText(
                               "LOGIN", {{"CSeq", "1"}, {"Id", "7"}, {"Type", "IP"}, {"Ver", "2.1"}}) +
                           SimUpdateTermClient::requestText("ONLINE", {{"CSeq", "2"}});
  ASSERT_TRUE(terminal.send(both));
  const std::string expected = reply(kOk, "1") + reply(kOk, "2");
  EXPECT_EQ(terminal.receiveRaw(expected.size()), expected);
}

TEST_F(UpdateTermSessionTest, MalformedMessagesGetTheErrorFormAndTheSessionStays) {
  struct Case {
    const char* name;
    std::string request;
    std::string expected;
  };
  // The first three fail on the start line and their reply has an empty CSeq; the last two get
  // their own CSeq back.
  const std::vector<Case> cases = {
      {"other version", "LOGIN TLX/1.1\r\nCSeq: 4\r\nId: 7\r\n\r\n", reply(kError, "")},
      {"unknown method", "HELLO TLX/1.0\r\nCSeq: 4\r\n\r\n", reply(kError, "")},
      {"method alone", "LOGIN\r\nCSeq: 4\r\n\r\n", reply(kError, "")},
      {"blank type", "LOGIN TLX/1.0\r\nCSeq: 4\r\nId: 7\r\nType:   \r\n\r\n", reply(kError, "4")},
      {"header without colon", "LOGIN TLX/1.0\r\nCSeq: 5\r\nId 7\r\n\r\n", reply(kError, "5")},
  };
  SimUpdateTermClient& terminal = connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(terminal.send(c.request));
    EXPECT_EQ(terminal.receiveRaw(c.expected.size()), c.expected);
  }
  // None of them logged the terminal in: a well-formed LOGIN still works.
  loginOk(terminal, "6", "7");
  auto records = bus_.waitFor(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].bytes, loginBytes(2, 7, "2.1", "IP"));
}

TEST_F(UpdateTermSessionTest, HostSendsUpdateAndFinishWithTheSessionsOwnCSeq) {
  SimUpdateTermClient& terminal = connect();
  loginOk(terminal, "41", "7");

  // resolve takes a reference on the session, which must be released; release below gives it back.
  OSRef* ref = QXUpdateTermSession::resolve(7);
  ASSERT_NE(ref, nullptr);
  auto* session = static_cast<QXUpdateTermSession*>(ref->GetObject());
  EXPECT_EQ(session->sendUpdate(StrPtrLen("IP"), StrPtrLen("2.2")), 0);
  EXPECT_EQ(session->sendFinish(), 0);
  QXUpdateTermSession::release(ref);

  // Host-sent messages number their CSeq from 1 on their own, not from the terminal's CSeq 41.
  const std::string expected =
      "UPDATE TLX/1.0\r\nCSeq: 1\r\nType: IP\r\nVer: 2.2\r\n\r\n"
      "FINISH TLX/1.0\r\nCSeq: 2\r\n\r\n";
  EXPECT_EQ(terminal.receiveRaw(expected.size()), expected);

  // The terminal's status replies are dropped: the next bytes answer the ONLINE.
  ASSERT_TRUE(terminal.replyOk("1"));
  // Both status replies are sent before the ONLINE, so any answer to them would show up ahead of
  // the ONLINE's reply.
  ASSERT_TRUE(terminal.replyOk("2"));
  ASSERT_TRUE(terminal.online("42"));
  EXPECT_EQ(terminal.receiveRaw(28), reply(kOk, "42"));
}

TEST_F(UpdateTermSessionTest, UpdateSentWhileTheSessionWaitsGoesOutAtOnce) {
  SimUpdateTermClient& terminal = connect();
  loginOk(terminal, "1", "9");
  // The session is idle, waiting for data; the Read signal runs it.
  OSRef* ref = QXUpdateTermSession::resolve(9);
  ASSERT_NE(ref, nullptr);
  static_cast<QXUpdateTermSession*>(ref->GetObject())->sendUpdate(StrPtrLen("H01"), StrPtrLen("5"));
  QXUpdateTermSession::release(ref);
  SimTlxMessage message;
  // The UPDATE arrives without the terminal sending anything first.
  ASSERT_TRUE(terminal.receive(&message));
  EXPECT_EQ(message.startLine, "UPDATE TLX/1.0");
  EXPECT_EQ(message.header("CSeq"), "1");
  EXPECT_EQ(message.header("Type"), "H01");
  EXPECT_EQ(message.header("Ver"), "5");
}

TEST_F(UpdateTermSessionTest, CloseWhileTheHostHoldsTheSessionWaitsForTheRelease) {
  SimUpdateTermClient& terminal = connect();
  loginOk(terminal, "1", "7");
  OSRef* ref = QXUpdateTermSession::resolve(7);
  ASSERT_NE(ref, nullptr);
  auto* session = static_cast<QXUpdateTermSession*>(ref->GetObject());

  // The connection is dropped while the test still holds the reference taken above.
  terminal.abort();
  ASSERT_TRUE(bus_.waitForEvents(TerminalLogoutEvent::kEvent, 1));
  // The session has ended, but its destructor waits for the reference: it is still
  // registered and can still be written to.
  EXPECT_EQ(session->sendFinish(), 0);
  // The single waiter on the reference's condition is the session's destructor, blocked until the
  // release.
  EXPECT_TRUE(PollUntil([&] { return ref->GetCond()->GetNumWaiters() == 1; }))
      << "the destructor does not wait for the reference";
  // Still registered until the reference is released.
  EXPECT_EQ(QXUpdateTermSession::registry()->GetCount(), 1u);

  QXUpdateTermSession::release(ref);
  EXPECT_TRUE(PollUntil([] { return QXUpdateTermSession::registry()->GetCount() == 0; }));
  // The logout of id 7 stays the last record: the release posts nothing more.
  EXPECT_EQ(bus_.records().back().bytes, logoutBytes(2, 7));
}

#if MERVANE_TALK_BUILD
// The last character differs from the rest, so a cut anywhere before the end changes the record.
TEST_F(UpdateTermSessionTest, TalkLoginRecordCarriesAVersionOfAnyLengthWhole) {
  // Far beyond the 31 characters of Flashdeck's record; the request stream bounds it.
  std::string version(100000, 'v');
  version.back() = 'e';
  SimUpdateTermClient& terminal = connect();
  ASSERT_TRUE(terminal.login("1", "7", "IP", version));
  EXPECT_EQ(terminal.receiveRaw(27), reply(kOk, "1"));
  ASSERT_TRUE(bus_.waitForEvents(TerminalLoginEvent::kEvent, 1));
  const std::vector<uint8_t> bytes = bus_.records().back().bytes;
  EXPECT_EQ(bytes, loginBytes(2, 7, version, ""));
}

// In the talk build a LOGIN with a Relay header is refused with the error form and registers
// nothing.
TEST_F(UpdateTermSessionTest, TalkLoginWithAHeaderNotInTheTableIsRefused) {
  SimUpdateTermClient& terminal = connect();
  ASSERT_TRUE(terminal.send(SimUpdateTermClient::requestText(
      "LOGIN", {{"CSeq", "3"}, {"Id", "7"}, {"Type", "IP"}, {"Relay", "1"}})));
  EXPECT_EQ(terminal.receiveRaw(30), reply(kError, "3"));
  EXPECT_EQ(QXUpdateTermSession::peerAddressOf(7), std::nullopt);
  // The refusal keeps the connection open, so a plain LOGIN on the same connection then succeeds.
  loginOk(terminal, "4", "7");
  EXPECT_EQ(bus_.waitFor(1).size(), 1u);
}
#endif

}  // namespace
