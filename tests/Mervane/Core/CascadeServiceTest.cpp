// The cascade service end to end over loopback TCP: sub-servers (simulated peers) log in,
// their requests become kind-5 records, and the host answers and commands them through the
// cascade entries by the handle those records carry.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "HostSessionSupport.h"
#include "Mervane/Core/QXCascadeServiceListenerSocket.h"
#include "Mervane/Core/TLXCascadeInterface.h"
#include "Mervane/Core/TLXHandleTable.h"
#include "SessionTestSupport.h"
#include "runtime/OSRef.h"
#include "runtime/TestRuntime.h"

namespace {

// Offsets of the kind-5 records, read without the product's structs.
constexpr size_t kHandle = 4;
// The kind-5 record holds the kind as a 16-bit value at 0, the event at 2, the session handle at 4
// and the login id at 8; what follows depends on the event.
constexpr size_t kLoginId = 8;
constexpr size_t kCSeq = 12;
constexpr size_t kUser = 20;
// In the login record the CSeq text starts at 12, the user at 20, and the server number at 84
// closes an 88-byte record.
constexpr size_t kServer = 84;
// Delete and end records reuse offset 20 onward for their own fields.
constexpr size_t kDeleteId = 20;
constexpr size_t kDeleteType = 24;
constexpr size_t kMission = 20;

// For each event number the capture gets a record size and, where the record points at texts, the
// offsets of those pointers; event 12, for example, is 40 bytes with texts at 24 and 32.
std::map<uint16_t, RecordLayout> cascadeLayouts() {
  return {{0, {20}},  {26, {20}},           {1, {88}},           {12, {40, {24, 32}}},
          {20, {40, {24, 32}}}, {13, {40, {32}}}, {19, {40, {32}}}, {21, {32, {24}}}};
}

class CascadeServiceTest : public HostSessionTest {
 protected:
  // Runs the shared host-session fixture on the cascade listener and its start and stop entries,
  // capturing records of kind 5.
  CascadeServiceTest()
      : HostSessionTest({&QXCascadeServiceListenerSocket::family(), &tlx_startCascadeService,
                         &tlx_stopCascadeService},
                        5, cascadeLayouts()) {}

  // Connects and logs in as `id`; returns the session's handle from the login record.
  uint32_t loggedIn(SimTlxPeer& peer, uint32_t id) {
    // recordOf sends the request and returns the record it produces; a LOGIN posts event 1 and
    // gets no answer until the host replies.
    const CapturedRecord login = recordOf(
        peer, tlxRequest("LOGIN", {{"CSeq", "1"}, {"Id", std::to_string(id)}, {"User", "sub"}}));
    EXPECT_EQ(login.u16(2), 1);
    EXPECT_EQ(login.u32(kLoginId), id);
    return login.u32(kHandle);
  }
};

TEST_F(CascadeServiceTest, OnlineBeforeLoginIsRefusedWithoutRecord) {
  SimTlxPeer& peer = connect();
  ASSERT_TRUE(peer.send(tlxRequest("ONLINE", {{"CSeq", "5"}})));
  // A request before login gets an error reply echoing its CSeq and posts nothing, so the first
  // record after closing is the disconnect: event 0, login id 0, but a handle of its own.
  EXPECT_EQ(peer.receiveRaw(errorReply("5").size()), errorReply("5"));
  peer.close();
  auto record = records().next();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->u16(0), 5);
  EXPECT_EQ(record->u16(2), 0);  // the disconnect: nothing was posted before it
  EXPECT_EQ(record->u32(kLoginId), 0u);
  EXPECT_NE(record->u32(kHandle), 0u);
}

TEST_F(CascadeServiceTest, LoginThenEveryRequestCarriesTheLoginId) {
  SimTlxPeer& peer = connect();
  const CapturedRecord login = recordOf(
      peer, tlxRequest("LOGIN", {{"CSeq", "11"}, {"Id", "7"}, {"User", "east wing"}, {"Server", "3"}}));
  EXPECT_EQ(login.u16(0), 5);
  EXPECT_EQ(login.u16(2), 1);
  EXPECT_EQ(login.u32(kLoginId), 7u);
  EXPECT_EQ(login.text(kCSeq), "11");
  EXPECT_EQ(login.text(kUser), "east wing");
  EXPECT_EQ(login.u32(kServer), 3u);
  const uint32_t handle = login.u32(kHandle);
  ASSERT_NE(handle, 0u);

  // Nothing was answered: the host's reply is the first thing the sub-server reads.
  ASSERT_EQ(tlx_cascadeReplyOk(handle, "11"), 0);
  EXPECT_EQ(peer.receiveRaw(okReply("11").size()), okReply("11"));

  struct Row {
    const char* name;
    std::string request;
    uint16_t event;
    std::vector<std::string> texts;  // the texts the record's pointers lead to ("<null>": none)
  };
  // Each request with the event it must post: ONLINE 26, SET 12, DELETE 13 with Data or 19
  // without, RUN 20, END 21; a missing body or Data shows as a null pointer.
  const std::vector<Row> rows = {
      {"online", tlxRequest("ONLINE", {{"CSeq", "12"}}), 26, {}},
      {"set", tlxRequest("SET", {{"CSeq", "13"}, {"Data", "Zone"}}, "0123456789"), 12,
       {"Zone", "0123456789"}},
      {"set without body", tlxRequest("SET", {{"CSeq", "14"}, {"Data", "Zone"}}), 12,
       {"Zone", "<null>"}},
      {"delete with data", tlxRequest("DELETE", {{"CSeq", "15"}, {"Id", "9"}, {"Type", "IP"}, {"Data", "Task"}}),
       13, {"Task"}},
      {"delete without data", tlxRequest("DELETE", {{"CSeq", "16"}, {"Id", "9"}, {"Type", "IP"}}), 19,
       {"<null>"}},
      {"run", tlxRequest("RUN", {{"CSeq", "17"}, {"Data", "Play"}}, "list"), 20, {"Play", "list"}},
      {"end", tlxRequest("END", {{"CSeq", "18"}, {"Data", "Play"}, {"Mission", "4"}}), 21, {"Play"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CapturedRecord record = recordOf(peer, row.request);
    EXPECT_EQ(record.u16(0), 5);
    EXPECT_EQ(record.u16(2), row.event);
    EXPECT_EQ(record.u32(kHandle), handle);
    EXPECT_EQ(record.u32(kLoginId), 7u);
    ASSERT_EQ(record.texts.size(), row.texts.size());
    for (size_t i = 0; i < row.texts.size(); ++i) {
      // Absent texts print as "<null>" so present and missing pointers compare in one table.
      EXPECT_EQ(record.texts[i].present ? record.texts[i].text : "<null>", row.texts[i]);
    }
    if (row.event == 13 || row.event == 19) {
      EXPECT_EQ(record.u32(kDeleteId), 9u);
      // DELETE's Type "IP" is stored as the number 2.
      EXPECT_EQ(record.u32(kDeleteType), 2u);
    }
    if (row.event == 21) EXPECT_EQ(record.u32(kMission), 4u);
  }
  peer.close();
  // Closing the peer posts event 0, still carrying the handle and login id.
  auto bye = records().next();
  ASSERT_TRUE(bye.has_value());
  EXPECT_EQ(bye->u16(2), 0);
  EXPECT_EQ(bye->u32(kHandle), handle);
  EXPECT_EQ(bye->u32(kLoginId), 7u);
}

TEST_F(CascadeServiceTest, LoginWithoutIdIsRefusedAndTheSessionStays) {
  SimTlxPeer& peer = connect();
  // LOGIN without Id, or with Id 0, gets an error reply; the connection stays open and not logged
  // in, so SET is refused too until a valid LOGIN.
  ASSERT_TRUE(peer.send(tlxRequest("LOGIN", {{"CSeq", "1"}, {"User", "sub"}})));
  EXPECT_EQ(peer.receiveRaw(errorReply("1").size()), errorReply("1"));
  ASSERT_TRUE(peer.send(tlxRequest("LOGIN", {{"CSeq", "2"}, {"Id", "0"}})));
  EXPECT_EQ(peer.receiveRaw(errorReply("2").size()), errorReply("2"));
  // Still connected and not logged in; a proper LOGIN then works.
  ASSERT_TRUE(peer.send(tlxRequest("SET", {{"CSeq", "3"}, {"Data", "x"}})));
  EXPECT_EQ(peer.receiveRaw(errorReply("3").size()), errorReply("3"));
  loggedIn(peer, 8);
}

TEST_F(CascadeServiceTest, HandleOfAGoneSessionFindsNothing) {
  SimTlxPeer& peer = connect();
  loggedIn(peer, 7);
  peer.close();
  auto bye = records().next();
  ASSERT_TRUE(bye.has_value());
  ASSERT_EQ(bye->u16(2), 0);
  const uint32_t gone = bye->u32(kHandle);
  uint32_t address = 0;
  // Once the session is gone its handle finds nothing: the service-level replies return -5, every
  // sub-server entry returns -1, and handle 0 gets -5 as well.
  EXPECT_EQ(tlx_cascadeReplyOk(gone, "1"), -5);
  EXPECT_EQ(tlx_cascadeReplyError(gone, "1"), -5);
  EXPECT_EQ(tlx_cascadeSubReplyOk(gone, "1"), -1);
  EXPECT_EQ(tlx_cascadeSubReplyBody(gone, "1", "b"), -1);
  EXPECT_EQ(tlx_cascadeSubReplyError(gone, "1"), -1);
  EXPECT_EQ(tlx_cascadeSubRun(gone, "d", "b"), -1);
  EXPECT_EQ(tlx_cascadeSubEnd(gone, "d", 1), -1);
  EXPECT_EQ(tlx_cascadeSubSet(gone, "d", "b"), -1);
  EXPECT_EQ(tlx_cascadeSubAddress(gone, &address), -1);
  EXPECT_EQ(tlx_cascadeSubVolume(gone, 1, 2, 3), -1);
  EXPECT_EQ(tlx_cascadeSubPower(gone, 1, 2, 3), -1);
  EXPECT_EQ(tlx_cascadeSubPowerValue(gone, 1, 2, 3), -1);
  EXPECT_EQ(tlx_cascadeSubKick(gone), -1);
  EXPECT_EQ(tlx_cascadeReplyOk(0, "1"), -5);
}

TEST_F(CascadeServiceTest, KickEndsTheSessionWithADisconnectRecord) {
  SimTlxPeer& peer = connect();
  const uint32_t handle = loggedIn(peer, 7);
  uint32_t address = 0;
  // The peer's address comes back as the loopback address it connected from.
  ASSERT_EQ(tlx_cascadeSubAddress(handle, &address), 0);
  EXPECT_EQ(address, kLoopback);
  ASSERT_EQ(tlx_cascadeSubKick(handle), 0);
  // A kick closes the connection without sending a byte and posts the same disconnect record a
  // peer closing would.
  EXPECT_EQ(peer.countUntilClosed(), 0);
  auto bye = records().next();
  ASSERT_TRUE(bye.has_value());
  EXPECT_EQ(bye->u16(2), 0);
  EXPECT_EQ(bye->u32(kHandle), handle);
  EXPECT_EQ(bye->u32(kLoginId), 7u);
}

TEST_F(CascadeServiceTest, SecondStartIsRefused) {
  // The fixture already started the service, so a second start returns -6.
  EXPECT_EQ(tlx_startCascadeService(0), -6);
}

TEST_F(CascadeServiceTest, SendersWriteTheseBytes) {
  SimTlxPeer& peer = connect();
  const uint32_t handle = loggedIn(peer, 7);
  // The writer numbers the session's own requests from 1; replies echo the caller's CSeq.
  const std::vector<SenderRow> rows = {
      {"run", [](uint32_t h) { return tlx_cascadeSubRun(h, "Play", "a,b"); },
       "RUN TLX/1.0\r\nCSeq: 1\r\nData: Play\r\nContextLength: 3\r\n\r\na,b"},
      {"end", [](uint32_t h) { return tlx_cascadeSubEnd(h, "Play", 42); },
       "END TLX/1.0\r\nCSeq: 2\r\nData: Play\r\nMission: 42\r\n\r\n"},
      {"volume", [](uint32_t h) { return tlx_cascadeSubVolume(h, 12, 2, 30); },
       "SET TLX/1.0\r\nCSeq: 3\r\nId: 12\r\nType: IP\r\nVolume: 30\r\n\r\n"},
      {"power", [](uint32_t h) { return tlx_cascadeSubPower(h, 13, 15, 500); },
       "SET TLX/1.0\r\nCSeq: 4\r\nId: 13\r\nType: H01\r\nPower: 500\r\n\r\n"},
      {"power value, type outside the table",
       [](uint32_t h) { return tlx_cascadeSubPowerValue(h, 14, 18, -3); },
       "SET TLX/1.0\r\nCSeq: 5\r\nId: 14\r\nType: --\r\nPower: -3\r\n\r\n"},
      {"set", [](uint32_t h) { return tlx_cascadeSubSet(h, "Zone", "x\r\ny"); },
       "SET TLX/1.0\r\nData: Zone\r\nCSeq: 6\r\nContextLength: 4\r\n\r\nx\r\ny"},
      {"reply body", [](uint32_t h) { return tlx_cascadeSubReplyBody(h, "77", "<ok/>"); },
       "TLX/1.0 200 OK\r\nCSeq: 77\r\nContextLength: 5\r\n\r\n<ok/>"},
      {"reply ok", [](uint32_t h) { return tlx_cascadeSubReplyOk(h, "78"); }, okReply("78")},
      {"reply error", [](uint32_t h) { return tlx_cascadeSubReplyError(h, "79"); },
       errorReply("79")},
      {"service reply error", [](uint32_t h) { return tlx_cascadeReplyError(h, "80"); },
       errorReply("80")},
  };
  // Host requests are numbered by the session's own counter from 1, while replies echo the
  // caller's CSeq; type codes pass through a table, 2 to IP, 15 to H01, and 18, outside it, to
  // "--"; ContextLength counts body bytes, four for "x\r\ny".
  expectSenderBytes(peer, handle, rows);
}

TEST_F(CascadeServiceTest, HeaderValuesWithLineBreaksAreRefused) {
  SimTlxPeer& peer = connect();
  const uint32_t handle = loggedIn(peer, 7);
  // A CR or LF in any header value, a null text or a null out-pointer is refused with -1 before
  // anything is written.
  EXPECT_EQ(tlx_cascadeReplyOk(handle, "1\r\nX: y"), -1);
  EXPECT_EQ(tlx_cascadeReplyError(handle, nullptr), -1);
  EXPECT_EQ(tlx_cascadeSubReplyOk(handle, "1\n"), -1);
  EXPECT_EQ(tlx_cascadeSubReplyBody(handle, "1\r", "body"), -1);
  EXPECT_EQ(tlx_cascadeSubReplyBody(handle, "1", nullptr), -1);
  EXPECT_EQ(tlx_cascadeSubSet(handle, "Zone\r\nId: 1", "b"), -1);
  EXPECT_EQ(tlx_cascadeSubRun(handle, "a\nb", "b"), -1);
  EXPECT_EQ(tlx_cascadeSubEnd(handle, "a\rb", 1), -1);
  EXPECT_EQ(tlx_cascadeSubAddress(handle, nullptr), -1);
  // Nothing went out: the next reply is the first thing the sub-server reads.
  ASSERT_EQ(tlx_cascadeSubReplyOk(handle, "2"), 0);
  EXPECT_EQ(peer.receiveRaw(okReply("2").size()), okReply("2"));
}

// A session that cannot register (its handle's key is taken) is deleted and its connection
// refused; LeakSanitizer sees a leak otherwise.
TEST_F(CascadeServiceTest, SessionThatCannotRegisterIsDeleted) {
  // Handles count up: the next session gets the one after this probe.
  int probe = 0;
  TLXHandleTable* handles = TLXHandleTable::instance();
  // Adding and removing a probe entry reveals the current handle; the next session gets the one
  // after it.
  uint32_t next = handles->add(TLXHandleTable::kSession, &probe) + 1;
  handles->remove(next - 1, &probe);
  OSRef squatter;
  // The registry key is the handle's four raw bytes, so a squatter under that key makes the next
  // session's registration fail.
  StrPtrLen key(reinterpret_cast<char*>(&next), sizeof next);
  squatter.Set(key, &probe);
  OSRefRegistry* table = family().table();
  ASSERT_EQ(table->Register(&squatter), 0u);

  auto refused = SimTlxPeer::connectTo(port());
  ASSERT_NE(refused, nullptr);
  // The refused connection closes without any bytes and the session's handle leaves the table,
  // showing the session was deleted.
  EXPECT_EQ(refused->countUntilClosed(), 0);
  EXPECT_TRUE(PollUntil([&] { return handles->find(next, TLXHandleTable::kSession) == nullptr; }));
  // The squatter must leave the registry before it goes out of scope.
  table->Unregister(&squatter);

  // The listener still accepts.
  SimTlxPeer& peer = connect();
  loggedIn(peer, 9);
}

TEST_F(CascadeServiceTest, ThousandSessionsInARowNeverShareAHandle) {
  constexpr int kSessions = 1000;
  TLXHandleTable* handles = TLXHandleTable::instance();
  const size_t before = handles->size();
  for (int i = 0; i < kSessions; ++i) {
    auto peer = SimTlxPeer::connectTo(port());
    ASSERT_NE(peer, nullptr);
    // Waits for the session's handle to appear before closing, and for it to go before the next
    // connect.
    ASSERT_TRUE(PollUntil([&] { return handles->size() == before + 1; }));
    peer->close();
    // Deleted before the next one comes, so that its memory may be reused.
    ASSERT_TRUE(PollUntil([&] { return handles->size() == before; }));
  }
  // Each session posts one disconnect record; all 1000 handles must be nonzero and distinct.
  ASSERT_TRUE(records().waitForCount(0, kSessions));
  std::set<uint32_t> seen;
  for (const CapturedRecord& record : records().takeAll()) {
    EXPECT_NE(record.u32(kHandle), 0u);
    seen.insert(record.u32(kHandle));
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kSessions));
}

}  // namespace
