// The manager family end to end over loopback TCP: management consoles (simulated peers)
// log in, their requests become kind-1 records carrying the session's handle, and the host
// answers and commands them through the manager entries by that handle.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "HostSessionSupport.h"
#include "Mervane/Core/BroadcastInterfaceEvents.h"
#include "Mervane/Core/ManagerEvents.h"
#include "Mervane/Core/QXManagerListenerSocket.h"
#include "Mervane/Core/QXManagerSession.h"
#include "Mervane/Core/TLXManagerInterface.h"
#include "SessionTestSupport.h"
#include "support/TempDir.h"

namespace {

// Offsets of the kind-1 records, read without the product's structs.
constexpr size_t kHandle = 4;
// One offset serves several layouts: 16 is the user in a login record, the Id in a value record
// and the body length in a data record.
constexpr size_t kCSeq = 8;
constexpr size_t kUser = 16;
constexpr size_t kPassword = 48;
constexpr size_t kValueId = 16;
constexpr size_t kValue = 24;
constexpr size_t kName = 24;
constexpr size_t kBodyLength = 16;
constexpr size_t kDataId = 20;  // the Id, or the mission number of RUN and END
constexpr size_t kExtraHeadersMap = 40;  // the map inside the extra-header holder at 32

// Each event the manager posts is read with one layout, keyed by event number; the value events 14
// to 17 share one, as do the data events read with two texts.
std::map<uint16_t, RecordLayout> managerLayouts() {
  std::map<uint16_t, RecordLayout> layouts{{0, {8}},   {1, {80}},  {18, {156}},
                                           {19, {24}}, {29, {32, {}, kExtraHeadersMap}}};
  for (uint16_t event : {14, 15, 16, 17}) layouts[event] = {28};
  for (uint16_t event : {10, 11, 12, 13, 20, 21, 28}) layouts[event] = {40, {24, 32}};
  return layouts;
}

// Starts the manager service through the host fixture, connects simulated consoles over loopback
// and reads what they cause as kind-1 records.
class ManagerSessionTest : public HostSessionTest {
 protected:
  // The 1 is the record kind that every manager record carries in its first 16 bits.
  ManagerSessionTest()
      : HostSessionTest({&QXManagerListenerSocket::family(), &tlx_startManagerService,
                         &tlx_stopManagerService},
                        1, managerLayouts()) {}

  // Logs in and returns the handle from the login record.
  uint32_t loggedIn(SimTlxPeer& peer) {
    // Sends the request and returns the record it caused.
    const CapturedRecord login =
        recordOf(peer, tlxRequest("LOGIN", {{"CSeq", "1"}, {"User", "op"}, {"Passwd", "pw"}}));
    // Event 1 is a login.
    EXPECT_EQ(login.u16(2), 1);
    return login.u32(kHandle);
  }
};

// A login only posts a record; the session writes nothing until the host answers through the
// handle.
TEST_F(ManagerSessionTest, LoginIsPostedAndAnsweredOnlyByTheHost) {
  LogCapture log;
  SimTlxPeer& peer = connect();
  // Used again at the end to check that the log never shows it.
  const std::string secret = "s3cret-Passw0rd";
  const CapturedRecord login = recordOf(
      peer, tlxRequest("LOGIN", {{"CSeq", "4"}, {"User", "operator"}, {"Passwd", secret}}));
  // The first 16 bits hold the kind, the next 16 the event.
  EXPECT_EQ(login.u16(0), 1);
  EXPECT_EQ(login.u16(2), 1);
  EXPECT_EQ(login.text(kCSeq), "4");
  EXPECT_EQ(login.text(kUser), "operator");
  EXPECT_EQ(login.text(kPassword), secret);
  const uint32_t handle = login.u32(kHandle);
  ASSERT_NE(handle, 0u);

  // Nothing was written back until the host's reply, which is the first thing read.
  ASSERT_EQ(tlx_managerReplyOk(handle, "4"), 0);
  // receiveRaw reads exactly this many bytes, so the OK reply being first proves the login itself
  // wrote nothing.
  EXPECT_EQ(peer.receiveRaw(okReply("4").size()), okReply("4"));

  // A manager may log in again: a second record.
  const CapturedRecord again =
      recordOf(peer, tlxRequest("LOGIN", {{"CSeq", "5"}, {"User", "operator"}, {"Passwd", secret}}));
  EXPECT_EQ(again.u16(2), 1);
  // The same connection keeps its handle across logins.
  EXPECT_EQ(again.u32(kHandle), handle);
  EXPECT_EQ(again.text(kCSeq), "5");

  EXPECT_TRUE(log.waitForLine({"ManagerSession client:operator connect"}));
  // The connect line names the user but the password never reaches the log.
  EXPECT_EQ(log.count(secret), 0);
}

// The bus frees a login record through its destructor (tlxDeleteRecord).
template <class Record>
void expectPasswordWipedOnDestruction() {
  // Raw storage with placement new keeps the bytes readable after the destructor ran.
  alignas(Record) unsigned char storage[sizeof(Record)];
  auto* record = new (storage) Record();
  // The last byte of each field is left as it was.
  std::memset(record->password, 'p', sizeof record->password - 1);
  std::memset(record->user, 'u', sizeof record->user - 1);
  record->~Record();
  // Password bytes 48 to 79 must be zero; 48 plus 32 is 80, the size of the login layout.
  for (size_t i = kPassword; i < kPassword + 32; ++i) EXPECT_EQ(storage[i], 0) << i;
  EXPECT_EQ(storage[kUser], 'u');  // only the password
}

// The manager's and the broadcast family's login records are both checked.
TEST(LoginRecordTest, PasswordIsWipedWhenTheRecordIsFreed) {
  expectPasswordWipedOnDestruction<ManagerLoginEvent>();
  expectPasswordWipedOnDestruction<BroadcastClientLoginEvent>();
}

// One record a row should post; checkRecord reads only the fields its event uses.
struct Expected {
  uint16_t event;
  uint32_t id = 0;              // Id, or the mission number
  uint16_t value = 0;           // volume or power
  std::string data = "";        // first text, or the name of event 18
  std::string body = "";        // second text
  std::map<std::string, std::string> headers = {};
};

// The reply is what the row must write before the probe's reply, and records are listed in posting
// order.
struct DispatchRow {
  const char* name;
  std::string request;
  std::string reply;  // empty: none
  std::vector<Expected> records;
};

// Puts CSeq 20 first, so each row's reply and records carry "20", which checkRecord and
// errorReply("20") expect.
std::string req(const std::string& method,
                const std::vector<std::pair<std::string, std::string>>& headers,
                const std::string& body = "") {
  std::vector<std::pair<std::string, std::string>> all{{"CSeq", "20"}};
  all.insert(all.end(), headers.begin(), headers.end());
  return tlxRequest(method, all, body);
}

std::vector<DispatchRow> dispatchRows() {
  // Rows with this reply are refused and post no record.
  const std::string error = errorReply("20");
  std::vector<DispatchRow> rows = {
      {"online", req("ONLINE", {}), okReply("20"), {}},
      {"set volume", req("SET", {{"Id", "7"}, {"Volume", "20"}}), "", {{14, 7, 20}}},
      {"keep volume", req("KEEP", {{"Id", "7"}, {"Volume", "20"}}), "", {{16, 7, 20}}},
      {"set power", req("SET", {{"Id", "7"}, {"Power", "300"}}), "", {{15, 7, 300}}},
      {"keep power and volume", req("KEEP", {{"Id", "7"}, {"Volume", "9"}, {"Power", "8"}}), "",
       {{16, 7, 9}, {17, 7, 8}}},
      {"set name", req("SET", {{"Id", "7"}, {"Name", "Hall"}}), "", {{18, 7, 0, "Hall"}}},
      {"set extra headers", req("SET", {{"Id", "7"}, {"X-Zone", "north"}}), "",
       {{29, 7, 0, "", "", {{"X-Zone", "north"}}}}},
      {"set without data, id 0", req("SET", {{"Volume", "20"}}), error, {}},
      {"set with data", req("SET", {{"Data", "Cfg"}, {"Id", "3"}}, "0123"), "",
       {{12, 3, 0, "Cfg", "0123"}}},
      {"get", req("GET", {{"Data", "Cfg"}}), "", {{10, 0, 0, "Cfg"}}},
      {"add", req("ADD", {{"Data", "Cfg"}}, "xy"), "", {{11, 0, 0, "Cfg", "xy"}}},
      {"get without data", req("GET", {}), error, {}},
      {"query", req("QUERY", {{"Data", "Log"}, {"Option", "today"}}), "",
       {{28, 0, 0, "Log", "today"}}},
      {"query without data", req("QUERY", {{"Option", "today"}}), error, {}},
      {"run without mission", req("RUN", {{"Data", "P"}}), error, {}},
      {"run", req("RUN", {{"Data", "P"}, {"Mission", "3"}}), "", {{20, 3, 0, "P"}}},
      {"end", req("END", {{"Mission", "4"}}), "", {{21, 4}}},
      {"delete option and data, no body", req("DELETE", {{"Data", "T"}, {"Option", "o1"}}), "",
       {{13, 0, 0, "T", "o1"}}},
      {"delete option without data", req("DELETE", {{"Option", "o1"}}), error, {}},
      {"delete option, data and body", req("DELETE", {{"Data", "T"}, {"Option", "o1"}}, "bb"), "",
       {{13, 0, 0, "T", "bb"}}},
      {"delete data", req("DELETE", {{"Data", "T"}, {"Id", "5"}}), "", {{13, 5, 0, "T"}}},
      {"delete id", req("DELETE", {{"Id", "5"}}), "", {{19, 5}}},
      {"delete nothing", req("DELETE", {}), error, {}},
      {"status line", "TLX/1.0 200 OK\r\nCSeq: 20\r\n\r\n", error, {}},
      // Not parsed: the method is read before the CSeq.
      {"unknown method", req("JUMP", {}), kErrorLine + "\r\n", {}},
  };
  // Methods the manager does not serve are refused with the CSeq-carrying error and post nothing.
  for (const char* method :
       {"BROADCAST", "CAPTURE", "TALKBACK", "PLAY", "MOVE", "UPDATE", "FINISH"}) {
    rows.push_back({method, req(method, {}), error, {}});
  }
  return rows;
}

// Checks the kind, event and handle of every record, then the fields that the event's layout
// holds.
void checkRecord(const CapturedRecord& record, const Expected& e, uint32_t handle) {
  EXPECT_EQ(record.u16(0), 1);
  ASSERT_EQ(record.u16(2), e.event);
  EXPECT_EQ(record.u32(kHandle), handle);
  // The CSeq text is not compared for RUN and END records.
  if (e.event != 21 && e.event != 20) EXPECT_EQ(record.text(kCSeq), "20");
  switch (e.event) {
    // The Id at 16 and a 16-bit value at 24; "keep power and volume" gives two records, 16 with 9
    // and 17 with 8.
    case 14: case 15: case 16: case 17:
      EXPECT_EQ(record.u32(kValueId), e.id);
      EXPECT_EQ(record.u16(kValue), e.value);
      break;
    // The name text starts where a value record keeps its value.
    case 18:
      EXPECT_EQ(record.u32(kValueId), e.id);
      EXPECT_EQ(record.text(kName), e.data);
      break;
    case 19:
      EXPECT_EQ(record.u32(kValueId), e.id);
      break;
    // The extra-header record holds its CSeq at 24, not at 8, and the header map is compared
    // whole.
    case 29:
      EXPECT_EQ(record.u32(16), e.id);
      EXPECT_EQ(record.text(24), "20");
      EXPECT_EQ(record.headerMap, e.headers);
      break;
    // Data events hold two texts, the data first and then the body or option; for "delete option
    // and data, no body" the second text is "o1" and the length at 16 is 2.
    default:
      EXPECT_EQ(record.u32(kDataId), e.id);
      ASSERT_EQ(record.texts.size(), 2u);
      EXPECT_EQ(record.texts[0].text, e.data);
      EXPECT_EQ(record.texts[1].text, e.body);
      if (e.event != 20 && e.event != 21) EXPECT_EQ(record.u32(kBodyLength), e.body.size());
      break;
  }
}

// One logged-in connection goes through every row; each row is sent with an ONLINE probe of CSeq
// 99, whose reply marks where the row's own output ends.
TEST_F(ManagerSessionTest, DispatchTable) {
  SimTlxPeer& peer = connect();
  const uint32_t handle = loggedIn(peer);
  for (const DispatchRow& row : dispatchRows()) {
    SCOPED_TRACE(row.name);
    // The ONLINE probe's reply comes right after the row's reply, or first when none.
    ASSERT_TRUE(peer.send(row.request + tlxRequest("ONLINE", {{"CSeq", "99"}})));
    const std::string expected = row.reply + okReply("99");
    // Reading exactly the expected bytes shows the row wrote no more and no less before the
    // probe's reply.
    EXPECT_EQ(peer.receiveRaw(expected.size()), expected);
    // The probe posts no record, so the next records are the row's.
    for (const Expected& e : row.records) {
      auto record = records().next();
      ASSERT_TRUE(record.has_value());
      checkRecord(*record, e, handle);
    }
  }
  peer.close();
  auto bye = records().next();  // nothing else was posted
  ASSERT_TRUE(bye.has_value());
  // Event 0 marks the session's end and still carries its handle.
  EXPECT_EQ(bye->u16(2), 0);
  EXPECT_EQ(bye->u32(kHandle), handle);
}

// A file reply sends the whole file as the body; an unreadable path or a file above the cap sends
// an empty body instead.
TEST_F(ManagerSessionTest, ReplyFile) {
  TempDir dir;
  std::string bytes(1200, '\0');
  // Each byte is i times 7 cut to 8 bits, so a shifted or truncated body cannot match: byte 37 is
  // 259, stored as 3.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const std::string file = dir.write("reply.bin", bytes);
  const std::string fifo = dir.file("fifo");
  // A FIFO exists but is no regular file.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string empty = "TLX/1.0 200 OK\r\nCSeq: 9\r\nContextLength: 0\r\n\r\n";

  SimTlxPeer& peer = connect();
  const uint32_t handle = loggedIn(peer);
  ASSERT_EQ(tlx_managerReplyFile(handle, "9", file.c_str()), 0);
  const std::string whole = "TLX/1.0 200 OK\r\nCSeq: 9\r\nContextLength: 1200\r\n\r\n" + bytes;
  EXPECT_EQ(peer.receiveRaw(whole.size()), whole);

  // A missing file, a FIFO and a directory each still return 0 and answer with the empty reply.
  for (const std::string& unreadable : {dir.file("missing"), fifo, dir.path()}) {
    SCOPED_TRACE(unreadable);
    ASSERT_EQ(tlx_managerReplyFile(handle, "9", unreadable.c_str()), 0);
    EXPECT_EQ(peer.receiveRaw(empty.size()), empty);
  }

  LogCapture log;
  // One byte below the 1200-byte file, so the file is just over the cap.
  QXManagerSession::setReplyFileCap(1199);
  const int result = tlx_managerReplyFile(handle, "9", file.c_str());
  // Restored before the assertion, so a failed check cannot leave the small cap to later tests.
  QXManagerSession::setReplyFileCap(QXManagerSession::kDefaultReplyFileCap);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(peer.receiveRaw(empty.size()), empty);
  EXPECT_TRUE(log.waitForLine({"WARN", "above 1199 bytes", "reply.bin"}));
}

// Each sender numbers its own CSeq, 1, 2 and 3 in call order; line breaks in a body, as in
// "a\r\nb", pass unchanged and count in ContextLength.
TEST_F(ManagerSessionTest, SendersWriteTheseBytes) {
  SimTlxPeer& peer = connect();
  const uint32_t handle = loggedIn(peer);
  const std::vector<SenderRow> rows = {
      {"set data", [](uint32_t h) { return tlx_managerSetData(h, "a\r\nb", "Cfg"); },
       "SET TLX/1.0\r\nData: Cfg\r\nCSeq: 1\r\nContextLength: 4\r\n\r\na\r\nb"},
      {"delete", [](uint32_t h) { return tlx_managerDelete(h, "IP", "12"); },
       "DELETE TLX/1.0\r\nCSeq: 2\r\nId: 12\r\nType: IP\r\n\r\n"},
      {"set type id", [](uint32_t h) { return tlx_managerSetTypeId(h, "IP", "12", "xy"); },
       "SET TLX/1.0\r\nType: IP\r\nId: 12\r\nCSeq: 3\r\nContextLength: 2\r\n\r\nxy"},
      {"reply body", [](uint32_t h) { return tlx_managerReplyBody(h, "8", "<a/>"); },
       "TLX/1.0 200 OK\r\nCSeq: 8\r\nContextLength: 4\r\n\r\n<a/>"},
      {"reply error", [](uint32_t h) { return tlx_managerReplyError(h, "8"); }, errorReply("8")},
  };
  expectSenderBytes(peer, handle, rows);
}

// A CR or LF in any header value, or a null argument, gives -1 and writes nothing, as the next OK
// reply being the first bytes read shows.
TEST_F(ManagerSessionTest, HeaderValuesWithLineBreaksAreRefused) {
  SimTlxPeer& peer = connect();
  const uint32_t handle = loggedIn(peer);
  EXPECT_EQ(tlx_managerReplyOk(handle, "1\r\nX: y"), -1);
  EXPECT_EQ(tlx_managerReplyError(handle, "1\n"), -1);
  EXPECT_EQ(tlx_managerReplyBody(handle, "1\r", "b"), -1);
  EXPECT_EQ(tlx_managerReplyFile(handle, "1\n", "/dev/null"), -1);
  EXPECT_EQ(tlx_managerReplyFile(handle, "1", nullptr), -1);
  EXPECT_EQ(tlx_managerSetData(handle, "b", "Cfg\r\nId: 1"), -1);
  EXPECT_EQ(tlx_managerSetData(handle, nullptr, "Cfg"), -1);
  EXPECT_EQ(tlx_managerDelete(handle, "IP\n", "1"), -1);
  EXPECT_EQ(tlx_managerDelete(handle, "IP", "1\r\n"), -1);
  EXPECT_EQ(tlx_managerSetTypeId(handle, "IP\r", "1", "b"), -1);
  EXPECT_EQ(tlx_managerSetTypeId(handle, "IP", nullptr, "b"), -1);
  ASSERT_EQ(tlx_managerReplyOk(handle, "2"), 0);
  EXPECT_EQ(peer.receiveRaw(okReply("2").size()), okReply("2"));
}

// Killing closes the connection with no bytes sent, posts event 0 with the handle, and afterwards
// every entry given that handle returns -5.
TEST_F(ManagerSessionTest, KillEndsTheSessionAndItsHandleFindsNothing) {
  SimTlxPeer& peer = connect();
  const uint32_t handle = loggedIn(peer);
  ASSERT_EQ(tlx_managerKill(handle), 0);
  EXPECT_EQ(peer.countUntilClosed(), 0);
  auto bye = records().next();
  ASSERT_TRUE(bye.has_value());
  ASSERT_EQ(bye->u16(2), 0);
  const uint32_t gone = bye->u32(kHandle);
  EXPECT_EQ(gone, handle);
  EXPECT_EQ(tlx_managerKill(gone), -5);
  EXPECT_EQ(tlx_managerReplyOk(gone, "1"), -5);
  EXPECT_EQ(tlx_managerReplyError(gone, "1"), -5);
  EXPECT_EQ(tlx_managerReplyBody(gone, "1", "b"), -5);
  EXPECT_EQ(tlx_managerReplyFile(gone, "1", "/dev/null"), -5);
  EXPECT_EQ(tlx_managerSetData(gone, "b", "d"), -5);
  EXPECT_EQ(tlx_managerDelete(gone, "IP", "1"), -5);
  EXPECT_EQ(tlx_managerSetTypeId(gone, "IP", "1", "b"), -5);
  // Starting the service again, with the fixture's service still running, returns -6.
  EXPECT_EQ(tlx_startManagerService(0), -6);
}

}  // namespace
