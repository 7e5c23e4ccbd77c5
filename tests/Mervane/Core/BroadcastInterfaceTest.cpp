// The broadcast interface end to end over loopback TCP: broadcast clients (simulated peers)
// log in, their requests become kind-11 records carrying the session's handle, and the host
// answers and commands them through the broadcast-interface entries by that handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostSessionSupport.h"
#include "Mervane/Core/QXBroadcastInterfaceListenerSocket.h"
#include "Mervane/Core/QXManagerListenerSocket.h"
#include "Mervane/Core/TLXBroadcastInterface.h"
#include "Mervane/Core/TLXManagerInterface.h"
#include "SessionTestSupport.h"
#include "support/SimTlxPeer.h"

namespace {

// Offsets of the kind-11 records, read without the product's structs.
constexpr size_t kHandle = 4;
// kUser and kPassword are read only from the login record (event 1), and kBodyLength and kDataId
// only from request records, so kUser and kBodyLength can share offset 16.
constexpr size_t kCSeq = 8;
constexpr size_t kUser = 16;
constexpr size_t kPassword = 48;
constexpr size_t kBodyLength = 16;
constexpr size_t kDataId = 20;

// Event 0 keeps 8 bytes (kind at 0, event at 2, handle at 4); event 1 keeps 80 to cover user at 16
// and password from 48; events 10, 12, 21 and 24 keep 40 bytes and follow the pointers at 24 and
// 32, which the table test reads as the Data text and the body.
std::map<uint16_t, RecordLayout> broadcastLayouts() {
  std::map<uint16_t, RecordLayout> layouts{{0, {8}}, {1, {80}}};
  for (uint16_t event : {10, 12, 21, 24}) layouts[event] = {40, {24, 32}};
  return layouts;
}

// Runs the broadcast family through the shared host-session harness with its start and stop
// entries, capturing bus kind 11 by the layouts above.
class BroadcastInterfaceTest : public HostSessionTest {
 protected:
  BroadcastInterfaceTest()
      : HostSessionTest({&QXBroadcastInterfaceListenerSocket::family(),
                         &tlx_startBroadcastInterface, &tlx_stopBroadcastInterface},
                        11, broadcastLayouts()) {}

  // Returns the session handle from the login record (event 1); the host's entries and later
  // records of this peer use the same handle.
  uint32_t loggedIn(SimTlxPeer& peer) {
    const CapturedRecord login =
        recordOf(peer, tlxRequest("LOGIN", {{"CSeq", "1"}, {"User", "bc"}, {"Passwd", "pw"}}));
    EXPECT_EQ(login.u16(2), 1);
    return login.u32(kHandle);
  }
};

// A LOGIN without User is still posted, with an empty user, and the peer gets nothing until the
// host answers by handle; the password travels in the record but must not appear in the log.
TEST_F(BroadcastInterfaceTest, LoginWithoutUserIsPostedEmptyAndNotAnswered) {
  LogCapture log;
  SimTlxPeer& peer = connect();
  const std::string secret = "Bc-s3cret-word";
  const CapturedRecord login =
      recordOf(peer, tlxRequest("LOGIN", {{"CSeq", "3"}, {"Passwd", secret}}));
  EXPECT_EQ(login.u16(0), 11);
  EXPECT_EQ(login.u16(2), 1);
  EXPECT_EQ(login.text(kCSeq), "3");
  EXPECT_EQ(login.text(kUser), "");
  EXPECT_EQ(login.text(kPassword), secret);
  const uint32_t handle = login.u32(kHandle);
  ASSERT_NE(handle, 0u);
  ASSERT_EQ(tlx_broadcastIfReplyOk(handle, "3"), 0);
  EXPECT_EQ(peer.receiveRaw(okReply("3").size()), okReply("3"));
  // Waiting for the connect line makes sure the session's logging has happened before the password
  // is counted in the log.
  EXPECT_TRUE(log.waitForLine({"QXBroadcastInterfaceSession client: connect"}));
  EXPECT_EQ(log.count(secret), 0);
}

TEST_F(BroadcastInterfaceTest, DispatchTable) {
  SimTlxPeer& peer = connect();
  const uint32_t handle = loggedIn(peer);
  struct Row {
    const char* name;
    std::string request;
    std::string reply;
    int event = -1;  // the record posted, -1: none
    uint32_t id = 0;
    std::string data = "";
    std::string body = "";
  };
  const std::string error = errorReply("20");
  // Requests that post a record get no direct reply (empty `reply`), ONLINE is answered at once,
  // and unhandled methods, or a status line sent as if it were a request, get an error reply with
  // the same CSeq.
  std::vector<Row> rows = {
      {"online", tlxRequest("ONLINE", {{"CSeq", "20"}}), okReply("20")},
      {"broadcast", tlxRequest("BROADCAST", {{"CSeq", "20"}, {"Data", "Zone1"}}, "0123456789"),
       "", 24, 0, "Zone1", "0123456789"},
      {"set", tlxRequest("SET", {{"CSeq", "20"}, {"Data", "Cfg"}, {"Id", "4"}}, "ab"), "", 12, 4,
       "Cfg", "ab"},
      {"get", tlxRequest("GET", {{"CSeq", "20"}, {"Data", "Cfg"}}), "", 10, 0, "Cfg", ""},
      {"end", tlxRequest("END", {{"CSeq", "20"}, {"Data", "P"}, {"Mission", "5"}}), "", 21, 5,
       "P", ""},
  };
  for (const char* method : {"RUN", "DELETE", "KEEP", "ADD", "CAPTURE", "TALKBACK", "PLAY",
                             "MOVE", "UPDATE", "FINISH", "QUERY"}) {
    rows.push_back({method, tlxRequest(method, {{"CSeq", "20"}}), error});
  }
  rows.push_back({"status line", "TLX/1.0 200 OK\r\nCSeq: 20\r\n\r\n", error});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each request is followed by ONLINE with CSeq 99, whose reply marks the end of what the row
    // produced; for "set" the expected bytes are only okReply("99"), for "online" okReply("20") +
    // okReply("99").
    ASSERT_TRUE(peer.send(row.request + tlxRequest("ONLINE", {{"CSeq", "99"}})));
    const std::string expected = row.reply + okReply("99");
    EXPECT_EQ(peer.receiveRaw(expected.size()), expected);
    if (row.event < 0) continue;
    auto record = records().next();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->u16(0), 11);
    EXPECT_EQ(record->u16(2), row.event);
    EXPECT_EQ(record->u32(kHandle), handle);
    EXPECT_EQ(record->text(kCSeq), "20");
    // END (event 21) carries no body, so its length field is not checked.
    if (row.event != 21) EXPECT_EQ(record->u32(kBodyLength), row.body.size());
    // SET puts its Id (4) here and END its Mission (5); the other rows expect 0.
    EXPECT_EQ(record->u32(kDataId), row.id);
    ASSERT_EQ(record->texts.size(), 2u);
    EXPECT_EQ(record->texts[0].text, row.data);
    EXPECT_EQ(record->texts[1].text, row.body);
  }
  peer.close();
  auto bye = records().next();  // nothing else was posted
  ASSERT_TRUE(bye.has_value());
  // The next record after the rows is the disconnect (event 0), with the same handle as the login.
  EXPECT_EQ(bye->u16(2), 0);
  EXPECT_EQ(bye->u32(kHandle), handle);
}

TEST_F(BroadcastInterfaceTest, BroadcastCSeqIsCutToSixCharacters) {
  SimTlxPeer& peer = connect();
  loggedIn(peer);
  // The 7-character CSeq "1234567" reaches the record as its first six characters, "123456".
  const CapturedRecord record =
      recordOf(peer, tlxRequest("BROADCAST", {{"CSeq", "1234567"}, {"Data", "Z"}}, "b"));
  EXPECT_EQ(record.u16(2), 24);
  EXPECT_EQ(record.text(kCSeq), "123456");
}

// With a short session timeout: silent clients end with a disconnect record, one that sends
// ONLINE more often stays.
TEST_F(BroadcastInterfaceTest, SilenceEndsTheSessionOnlineKeepsItAlive) {
  constexpr int64_t kTimeoutMs = 1000;
  // A 1 s timeout lets each silent client end well inside the 10 s wait; the default is restored
  // before the talker is checked.
  family().setSessionTimeout(kTimeoutMs);
  SimTlxPeer& talker = connect();
  const uint32_t handle = loggedIn(talker);
  // A keep-alive every 200 ms, a fifth of the timeout, keeps the talker's session from running
  // out.
  talker.startKeepAlive(200);
  // Two silent clients, one after the other: each ends by the timeout.
  for (int i = 0; i < 2; ++i) {
    SimTlxPeer& silent = connect();
    const uint32_t silentHandle = loggedIn(silent);
    EXPECT_EQ(silent.countUntilClosed(10000), 0);
    auto bye = records().next();
    ASSERT_TRUE(bye.has_value());
    EXPECT_EQ(bye->u16(2), 0);
    EXPECT_EQ(bye->u32(kHandle), silentHandle);
  }
  family().setSessionTimeout(QXCtrlFamily::kDefaultSessionTimeoutMs);
  // The talker lived through both.
  ASSERT_EQ(tlx_broadcastIfReplyOk(handle, "7"), 0);
  SimTlxMessage reply;
  ASSERT_TRUE(talker.receive(&reply));
  EXPECT_EQ(reply.startLine, "TLX/1.0 200 OK");
  EXPECT_EQ(reply.header("CSeq"), "7");
}

TEST_F(BroadcastInterfaceTest, SendersWriteTheseBytes) {
  SimTlxPeer& peer = connect();
  const uint32_t handle = loggedIn(peer);
  // Each sender numbers its own CSeq, 1, 2, 3 in call order, and ContextLength counts body bytes
  // ("x\r\n" is 3). SET writes Data before CSeq and BROADCAST after it, and the delete sender
  // copies its header text as given.
  const std::vector<SenderRow> rows = {
      {"set data", [](uint32_t h) { return tlx_broadcastIfSetData(h, "Cfg", "abc"); },
       "SET TLX/1.0\r\nData: Cfg\r\nCSeq: 1\r\nContextLength: 3\r\n\r\nabc"},
      {"broadcast data", [](uint32_t h) { return tlx_broadcastIfBroadcastData(h, "Z", "x\r\n"); },
       "BROADCAST TLX/1.0\r\nCSeq: 2\r\nData: Z\r\nContextLength: 3\r\n\r\nx\r\n"},
      {"delete", [](uint32_t h) { return tlx_broadcastIfDelete(h, "Id: 5\r\n\r\n"); },
       "DELETE TLX/1.0\r\nCSeq: 3\r\nId: 5\r\n\r\n"},
      {"reply error", [](uint32_t h) { return tlx_broadcastIfReplyError(h, "6"); },
       errorReply("6")},
  };
  expectSenderBytes(peer, handle, rows);
}

TEST_F(BroadcastInterfaceTest, HeaderValuesWithLineBreaksAreRefused) {
  SimTlxPeer& peer = connect();
  const uint32_t handle = loggedIn(peer);
  // Values holding CR or LF, and null values, return -1 and send nothing, so a value cannot add
  // header lines; the reply at the end shows the session still works.
  EXPECT_EQ(tlx_broadcastIfReplyOk(handle, "1\r\nX: y"), -1);
  EXPECT_EQ(tlx_broadcastIfReplyError(handle, nullptr), -1);
  EXPECT_EQ(tlx_broadcastIfSetData(handle, "Cfg\n", "b"), -1);
  EXPECT_EQ(tlx_broadcastIfBroadcastData(handle, "Z\r", "b"), -1);
  EXPECT_EQ(tlx_broadcastIfDelete(handle, nullptr), -1);
  ASSERT_EQ(tlx_broadcastIfReplyOk(handle, "2"), 0);
  EXPECT_EQ(peer.receiveRaw(okReply("2").size()), okReply("2"));
}

TEST_F(BroadcastInterfaceTest, GoneAndForeignHandlesFindNothing) {
  SimTlxPeer& peer = connect();
  const uint32_t handle = loggedIn(peer);
  // The kill closes the connection and posts the disconnect record, whose handle then names no
  // session.
  ASSERT_EQ(tlx_broadcastIfKill(handle), 0);
  EXPECT_EQ(peer.countUntilClosed(), 0);
  auto bye = records().next();
  ASSERT_TRUE(bye.has_value());
  ASSERT_EQ(bye->u16(2), 0);
  const uint32_t gone = bye->u32(kHandle);
  for (int result : {tlx_broadcastIfKill(gone), tlx_broadcastIfReplyOk(gone, "1"),
                     tlx_broadcastIfReplyError(gone, "1"), tlx_broadcastIfSetData(gone, "d", "b"),
                     tlx_broadcastIfBroadcastData(gone, "d", "b"),
                     tlx_broadcastIfDelete(gone, "\r\n")}) {
    // Every broadcast entry returns -5 for a handle that names no live session.
    EXPECT_EQ(result, -5);
  }

  // A manager's handle names no broadcast client, and the other way round.
  BusCapture managers(1, 8);
  QXCtrlFamily& managerFamily = QXManagerListenerSocket::family();
  managerFamily.setBindAddress(kLoopback);
  ASSERT_EQ(tlx_startManagerService(0), 0);
  auto manager = SimTlxPeer::connectTo(managerFamily.listenerPort());
  ASSERT_NE(manager, nullptr);
  ASSERT_TRUE(manager->send(tlxRequest("LOGIN", {{"CSeq", "1"}, {"User", "op"}})));
  auto managerLogin = managers.next();
  ASSERT_TRUE(managerLogin.has_value());
  const uint32_t managerHandle = managerLogin->u32(kHandle);
  SimTlxPeer& client = connect();
  const uint32_t clientHandle = loggedIn(client);
  // Each family looks up only its own sessions, so a handle from the other family returns -5.
  EXPECT_EQ(tlx_broadcastIfReplyOk(managerHandle, "1"), -5);
  EXPECT_EQ(tlx_managerReplyOk(clientHandle, "1"), -5);
  EXPECT_EQ(tlx_stopManagerService(), 0);
  manager->close();
  // Waiting for the manager's disconnect record (event 0) lets the close finish before the capture
  // and the test end.
  EXPECT_TRUE(managers.waitForCount(0, 1));
}

TEST_F(BroadcastInterfaceTest, SecondStartIsRefused) {
  // The fixture has already started the interface, so a second start returns -6.
  EXPECT_EQ(tlx_startBroadcastInterface(0), -6);
}

}  // namespace
