// The terminal-control session, its listener and the control C interface, end to end over
// loopback TCP against simulated terminals: login, dispatch of the terminal's requests,
// every command sender as bytes at the terminal, and the entries' result codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Mervane/Core/QXCtrlById.h"
#include "SessionTestSupport.h"
#include "TermCtrlFixture.h"
#include "support/LoopbackPeer.h"
#include "support/SimTlxWriter.h"
#include "support/TakenEventIds.h"

namespace {

const std::string kOk = "TLX/1.0 200 OK\r\n";
const std::string kError = "TLX/1.0 400 Error\r\n";

// Adds the CSeq line only when cseq is non-empty, then the blank line. For example, reply(kOk,
// "3") gives "TLX/1.0 200 OK\r\nCSeq: 3\r\n\r\n", and reply(kError, "") has no CSeq line, as for
// requests refused before their CSeq is read.
std::string reply(const std::string& status, const std::string& cseq) {
  return status + (cseq.empty() ? "" : "CSeq: " + cseq + "\r\n") + "\r\n";
}

// An empty id or type leaves that header out, which is how the rows test a missing Id or Type. The
// CSeq header is always written.
std::string login(const std::string& cseq, const std::string& id, const std::string& type) {
  SimTlxWriter request = SimTlxWriter::request("LOGIN").header("CSeq", cseq);
  if (!id.empty()) request.header("Id", id);
  if (!type.empty()) request.header("Type", type);
  return request.text();
}

std::string online(const std::string& cseq) {
  return SimTlxWriter::request("ONLINE").header("CSeq", cseq).text();
}

// ---- Login ----

std::vector<LoginRow> loginRows() {
  // Login records carry event 1 and logout records event 0, each with the numeric type and the id.
  // Rows whose login never succeeds expect only out(18, 0).
  auto in = [](uint32_t type, uint32_t id) { return headRecord(1, type, id); };
  auto out = [](uint32_t type, uint32_t id) { return headRecord(0, type, id); };
  // The type text maps to its number regardless of case, so H01 and h01 both give 15. The third
  // field is true only in the rows whose Type is CAP or missing.
  return {
      {"type 01", {{login("1", "31", "01"), reply(kOk, "1")}}, false, {in(0, 31), out(0, 31)}},
      {"type PR", {{login("1", "32", "PR"), reply(kOk, "1")}}, false, {in(1, 32), out(1, 32)}},
      {"type IP", {{login("1", "33", "IP"), reply(kOk, "1")}}, false, {in(2, 33), out(2, 33)}},
      {"type H01", {{login("1", "34", "H01"), reply(kOk, "1")}}, false, {in(15, 34), out(15, 34)}},
      {"type h01", {{login("1", "35", "h01"), reply(kOk, "1")}}, false, {in(15, 35), out(15, 35)}},
      {"type CAP is refused", {{login("1", "36", "CAP"), ""}}, true, {out(18, 0)}},
      {"no type is refused", {{login("1", "37", ""), ""}}, true, {out(18, 0)}},
      {"blank type does not parse",
       {{"LOGIN TLX/1.0\r\nCSeq: 1\r\nId: 38\r\nType:   \r\n\r\n", reply(kError, "1")}},
       false,
       {out(18, 0)}},
      {"no id is ignored, a later login works",
       {{login("1", "", "IP"), ""}, {login("2", "39", "IP"), reply(kOk, "2")}},
       false,
       {in(2, 39), out(2, 39)}},
      {"id 0 is ignored, a later login works",
       {{login("1", "0", "IP"), ""}, {login("2", "40", "IP"), reply(kOk, "2")}},
       false,
       {in(2, 40), out(2, 40)}},
      {"second login on the connection",
       {{login("1", "41", "IP"), reply(kOk, "1")}, {login("2", "41", "IP"), reply(kError, "2")}},
       false,
       {in(2, 41), out(2, 41)}},
      {"online before and after login",
       {{online("5"), reply(kOk, "5")},
        {login("1", "42", "IP"), reply(kOk, "1")},
        {online("6"), reply(kOk, "6")}},
       false,
       {in(2, 42), out(2, 42)}},
      {"requests before login are refused and post nothing",
       {{SimTlxWriter::request("GET").header("CSeq", "7").header("Data", "x").text(),
         reply(kError, "7")},
        {SimTlxWriter::request("SET").header("CSeq", "8").header("Volume", "3").text(),
         reply(kError, "8")},
        {"TLX/1.0 200 OK\r\nCSeq: 9\r\n\r\n", ""}},
       false,
       {out(18, 0)}},
  };
}

// Each row's records end in exactly one logout, and the counter handed to playLoginRow rises by
// one per row. ASSERT_NO_FATAL_FAILURE stops the loop at the first row that fails fatally.
TEST_F(TermCtrlTest, LoginMatrix) {
  size_t logouts = 0;
  for (const LoginRow& row : loginRows()) {
    ASSERT_NO_FATAL_FAILURE(playLoginRow(row, ++logouts));
  }
}

TEST_F(TermCtrlTest, NewerLoginEvictsTheOlderSession) {
  LogCapture log;
  SimTlxPeer& first = loggedIn(5);
  SimTlxPeer& second = connect();
  ASSERT_TRUE(second.loginOk("1", "5"));

  // The older connection must close, with countUntilClosed giving 0.
  EXPECT_EQ(first.countUntilClosed(), 0);
  // The newer login and the evicted session's logout, which names id 0, in either order.
  auto one = records().next();
  auto two = records().next();
  ASSERT_TRUE(one && two);
  // The two records may come in either order, so they are sorted bytewise before comparing. The
  // evicted session's logout names id 0, not 5, so no logout for 5 is seen while the newer session
  // holds it.
  std::vector<std::vector<uint8_t>> got{one->bytes, two->bytes};
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::vector<uint8_t>>{headRecord(0, 2, 0), headRecord(1, 2, 5)}));
  // The log line names both peers by local port, with the newcomer as the one that evicts, which
  // ties the eviction to these two connections.
  EXPECT_TRUE(log.waitForLine({"client:5 taken over",
                               "peer 127.0.0.1:" + std::to_string(second.localPort()) +
                                   " evicts peer 127.0.0.1:" + std::to_string(first.localPort())}));

  // The command reaches the newer peer with CSeq 1, and the table holds a single entry for the id.
  ASSERT_EQ(tlx_termCtrlSetVolume(5, 30), 0);
  const std::string set = "SET TLX/1.0\r\nCSeq: 1\r\nVolume: 30\r\n\r\n";
  EXPECT_EQ(second.receiveRaw(set.size()), set);
  EXPECT_EQ(family().table()->GetCount(), 1u);
}

// ---- Dispatch of the terminal's requests ----

struct Expected {
  // Rows list only the leading fields. Data, option and headers default to empty, which
  // checkRecord reads as no Data, no Option and no extra headers.
  uint16_t event;
  std::string cseq;
  uint32_t value = 0;  // status value, or the forwarded record's id
  std::string data = {};
  std::string option = {};
  std::map<std::string, std::string> headers = {};
};

// The dispatch tests log in as this id with type IP, which is type 2 in the login records.
constexpr uint32_t kDispatchId = 21;
constexpr uint32_t kTypeIP = 2;

// The layout is chosen by event. Events 14 and 15 carry the CSeq text at 12 and a 16-bit value at
// 20. Event 29 has 12 zero bytes, the CSeq at 24 and the header map. Every other event is a
// forwarded request with a 32-bit value at 20, an option flag at 24 and two texts.
void checkRecord(const CapturedRecord& r, const Expected& e) {
  SCOPED_TRACE("event " + std::to_string(e.event));
  // The first field is 0, the family kind this fixture sets up. ASSERT returns at once, so a wrong
  // event is not checked against the wrong layout.
  ASSERT_EQ(r.u16(0), 0);
  ASSERT_EQ(r.u16(2), e.event);
  EXPECT_EQ(r.u32(4), kTypeIP);
  EXPECT_EQ(r.u32(8), kDispatchId);
  if (e.event == 14 || e.event == 15) {
    EXPECT_EQ(r.text(12), e.cseq);
    EXPECT_EQ(r.u16(20), e.value);
    EXPECT_EQ(r.u16(22), 0);  // zero-filled padding
  } else if (e.event == 29) {
    EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin() + 12, r.bytes.begin() + 24),
              std::vector<uint8_t>(12, 0));
    EXPECT_EQ(r.text(24), e.cseq);
    EXPECT_EQ(r.headerMap, e.headers);
  } else {
    EXPECT_EQ(r.text(12), e.cseq);
    EXPECT_EQ(r.u32(20), e.value);
    // The flag is 1 only when an Option was sent: 1 for the GET row with Option "net", 0 for ADD.
    EXPECT_EQ(r.u32(24), e.option.empty() ? 0u : 1u);
    // Both text slots are always present, and they are empty when the request had no Data or
    // Option, as for END.
    ASSERT_EQ(r.texts.size(), 2u);
    EXPECT_EQ(r.texts[0].text, e.data);
    EXPECT_EQ(r.texts[1].text, e.option);
  }
}

struct DispatchRow {
  const char* name;
  std::string request;
  std::string reply;  // empty: none
  // The records expected in order; an empty list means the request must post nothing.
  std::vector<Expected> records;
};

// Headers are written in the order given, so each row controls the exact text on the wire, unknown
// headers such as X-Zone included.
std::string message(const char* method, std::vector<std::pair<std::string, std::string>> headers) {
  SimTlxWriter request = SimTlxWriter::request(method);
  for (const auto& [name, value] : headers) request.header(name, value);
  return request.text();
}

std::vector<DispatchRow> dispatchRows() {
  // A SET with only Volume and Power posts the two reports 14 and 15 and no forward. A SET with
  // only an unknown header posts record 29. A SET with Data is forwarded as 12. GET and DELETE put
  // their Id in the value slot, but RUN puts its Mission there even when an Id is also sent.
  std::vector<DispatchRow> rows = {
      {"volume and power report",
       message("SET", {{"CSeq", "3"}, {"Volume", "30"}, {"Power", "1"}}),
       "",
       {{14, "3", 30}, {15, "3", 1}}},
      {"unknown header only",
       message("SET", {{"CSeq", "4"}, {"X-Zone", "5"}}),
       "",
       {{29, "4", 0, "", "", {{"X-Zone", "5"}}}}},
      {"GET", message("GET", {{"CSeq", "5"}, {"Data", "Cfg"}, {"Option", "net"}, {"Id", "9"}}),
       "", {{10, "5", 9, "Cfg", "net"}}},
      {"ADD", message("ADD", {{"CSeq", "6"}, {"Data", "List"}}), "", {{11, "6", 0, "List"}}},
      {"SET with Data", message("SET", {{"CSeq", "7"}, {"Data", "Vol"}, {"Option", "x"}}), "",
       {{12, "7", 0, "Vol", "x"}}},
      {"DELETE", message("DELETE", {{"CSeq", "8"}, {"Data", "T"}, {"Id", "4"}}), "",
       {{13, "8", 4, "T"}}},
      {"RUN carries the mission",
       message("RUN", {{"CSeq", "9"}, {"Data", "Task"}, {"Mission", "77"}, {"Id", "3"}}), "",
       {{20, "9", 77, "Task"}}},
      {"END carries the mission", message("END", {{"CSeq", "10"}, {"Mission", "78"}}), "",
       {{21, "10", 78}}},
      {"MOVE", message("MOVE", {{"CSeq", "11"}, {"Data", "m"}}), "", {{23, "11", 0, "m"}}},
      {"TALKBACK", message("TALKBACK", {{"CSeq", "12"}, {"Data", "t"}}), "",
       {{25, "12", 0, "t"}}},
      // The parser stops at the request line, before the CSeq.
      {"unknown word", message("HELLO", {{"CSeq", "20"}}), reply(kError, ""), {}},
      {"status line", "TLX/1.0 200 OK\r\nCSeq: 21\r\n\r\n", "", {}},
  };
  // Each refused method gets its own CSeq, counting from 13, and its error reply echoes it: KEEP
  // gets 13, QUERY 19. The status-line rows above use 20 and 21, clear of these.
  int cseq = 13;
  for (const char* method : {"KEEP", "BROADCAST", "CAPTURE", "PLAY", "UPDATE", "FINISH", "QUERY"}) {
    const std::string text = std::to_string(cseq++);
    rows.push_back({method, message(method, {{"CSeq", text}}), reply(kError, text), {}});
  }
  return rows;
}

TEST_F(TermCtrlTest, DispatchTable) {
  SimTlxPeer& peer = loggedIn(kDispatchId);
  // All rows share one session, so a row that posted an extra record would shift the later checks;
  // the closing logout check catches any record left over.
  for (const DispatchRow& row : dispatchRows()) {
    SCOPED_TRACE(row.name);
    // The ONLINE probe's reply comes right after the row's reply, or first when none.
    ASSERT_TRUE(peer.send(row.request + online("99")));
    // An empty row reply leaves only the probe's OK. A reply that should not have been sent, or is
    // missing, shows up as a byte mismatch here.
    const std::string expected = row.reply + reply(kOk, "99");
    EXPECT_EQ(peer.receiveRaw(expected.size()), expected);
    for (const Expected& e : row.records) {
      auto record = records().next();
      ASSERT_TRUE(record.has_value());
      checkRecord(*record, e);
    }
  }
  // Nothing more was posted: the next record is the logout.
  peer.close();
  auto logout = records().next();
  ASSERT_TRUE(logout.has_value());
  // The logout names the dispatch id, since the session was still registered when the peer closed.
  EXPECT_EQ(logout->bytes, headRecord(0, kTypeIP, kDispatchId));
}

// ContextLength 10 announces a body that arrives over three sends 20 ms apart: the header block
// plus "012", then "3456", then "789". The ONLINE reply after it shows that the last bytes were
// read as body and not parsed as a new message.
TEST_F(TermCtrlTest, BodyOverSeveralSegmentsIsForwardedOnce) {
  SimTlxPeer& peer = loggedIn(kDispatchId);
  const std::string head = "SET TLX/1.0\r\nCSeq: 30\r\nData: Blob\r\nContextLength: 10\r\n\r\n";
  for (const std::string& piece : {head + "012", std::string("3456"), std::string("789")}) {
    ASSERT_TRUE(peer.send(piece));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // separate segments
  }
  ASSERT_TRUE(peer.send(online("31")));
  EXPECT_EQ(peer.receiveRaw(reply(kOk, "31").size()), reply(kOk, "31"));
  auto record = records().next();
  ASSERT_TRUE(record.has_value());
  // Only the Data header "Blob" is checked here, not the body.
  checkRecord(*record, {12, "30", 0, "Blob"});
  peer.close();
  auto logout = records().next();
  ASSERT_TRUE(logout.has_value());
  // Only the event is checked. Since the next record is the logout, no second forward was posted.
  EXPECT_EQ(logout->u16(2), 0);
}

// ---- Command senders ----

std::string request(const std::string& method, int cseq, const std::string& lines) {
  // Writes the method line, the CSeq, the caller's header lines and then the blank line. For
  // example, request("SET", 1, "Volume: 9\r\n") is "SET TLX/1.0\r\nCSeq: 1\r\nVolume: 9\r\n\r\n".
  return method + " TLX/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + lines + "\r\n";
}

struct SenderRow {
  const char* name;
  // Calls the entry for the given terminal id, which the test expects to return 0.
  std::function<int(uint32_t id)> call;
  std::function<std::string(int cseq)> bytes;  // given the next CSeq number
  int numbers;                                 // CSeq numbers it takes
};

TermBroadcastInfo broadcastInfo() {
  TermBroadcastInfo info{};
  std::snprintf(info.server, sizeof info.server, "10.0.0.5");
  std::snprintf(info.multicast, sizeof info.multicast, "239.1.1.1");
  info.port = 6000;
  info.latency = 200;
  info.volumeLock = 1;
  info.format = 2;
  info.sampleRate = 8000;
  return info;
}

// Start writes every field. Stop zeroes Server, Samplerate and CaptureVol but still sends Channel
// 2.
TermCaptureInfo captureInfo() {
  TermCaptureInfo info{};
  std::snprintf(info.server, sizeof info.server, "10.0.0.7");
  info.port = 7000;
  info.sampleRate = 16000;
  info.channel = 2;
  info.captureVolume = 50;
  return info;
}

// The registry that the ById helpers look the terminal up in.
OSRefRegistry* table() { return QXTermCtrlListenerSocket::family().table(); }

std::vector<SenderRow> senderRows() {
  // These are static so that the captureless lambdas below can refer to them on every call.
  static const TermBroadcastInfo kBroadcast = broadcastInfo();
  static const TermCaptureInfo kCapture = captureInfo();
  // set(lines) builds the SET expected at whatever CSeq comes next. fixed(text) ignores the CSeq,
  // for replies that echo the caller's CSeq and take no number.
  auto set = [](std::string lines) {
    return [lines](int n) { return request("SET", n, lines); };
  };
  auto fixed = [](std::string text) { return [text](int) { return text; }; };
  // setMainPower and setRelay take two numbers: CSeq n in the head and a second CSeq n+1 among the
  // lines, so the next row starts at n+2.
  return {
      {"setVolume", [](uint32_t id) { return tlx_termCtrlSetVolume(id, 30); },
       set("Volume: 30\r\n"), 1},
      {"setVolumeLock", [](uint32_t id) { return tlx_termCtrlSetVolumeLock(id, 40, 1); },
       set("Volume: 40\r\nVolLock: 1\r\n"), 1},
      {"setPower", [](uint32_t id) { return tlx_termCtrlSetPower(id, 1); }, set("Power: 1\r\n"),
       1},
      {"setBCast", [](uint32_t id) { return tlx_termCtrlSetBCast(id, 3); }, set("BCast: 3\r\n"),
       1},
      {"setForce", [](uint32_t id) { return tlx_termCtrlSetForce(id, 1); }, set("Force: 1\r\n"),
       1},
      {"setMainPower", [](uint32_t id) { return tlx_termCtrlSetMainPower(id, 1); },
       [](int n) { return request("SET", n, "CSeq: " + std::to_string(n + 1) + "\r\nMainPower: 1\r\n"); },
       2},
      {"setRelay", [](uint32_t id) { return tlx_termCtrlSetRelay(id, 0); },
       [](int n) { return request("SET", n, "CSeq: " + std::to_string(n + 1) + "\r\nRelay: 0\r\n"); },
       2},
      {"startBroadcast", [](uint32_t id) { return tlx_termCtrlStartBroadcast(id, &kBroadcast); },
       [](int n) {
         // The multicast address reuses the server's port 6000.
         return request("BROADCAST", n,
                        "Server: 10.0.0.5:6000\r\nMulticast: 239.1.1.1:6000\r\nVolLock: 1\r\n"
                        "Format: IMA,8000\r\nLatency: 200\r\n");
       },
       1},
      {"stopBroadcast", [](uint32_t id) { return tlx_termCtrlStopBroadcast(id); },
       [](int n) { return request("BROADCAST", n, "Server: 0\r\nVolLock: 0\r\nLatency: 0\r\n"); },
       1},
      {"startPlay", [](uint32_t id) { return tlx_termCtrlStartPlay(id, &kBroadcast); },
       [](int n) { return request("PLAY", n, "Server: 10.0.0.5:6000\r\nLatency: 200\r\n"); }, 1},
      {"stopPlay", [](uint32_t id) { return tlx_termCtrlStopPlay(id); },
       [](int n) { return request("PLAY", n, "Server: 0\r\nLatency: 0\r\n"); }, 1},
      {"startCapture", [](uint32_t id) { return ctrlStartCaptureById(table(), id, &kCapture); },
       [](int n) {
         return request("CAPTURE", n,
                        "Server: 10.0.0.7:7000\r\nChannel: 2\r\nSamplerate: 16000\r\n"
                        "CaptureVol: 50\r\n");
       },
       1},
      {"stopCapture keeps the channel",
       [](uint32_t id) { return ctrlStopCaptureById(table(), id, &kCapture); },
       [](int n) {
         return request("CAPTURE", n, "Server: 0\r\nChannel: 2\r\nSamplerate: 0\r\nCaptureVol: 0\r\n");
       },
       1},
      {"get with a null option", [](uint32_t id) { return tlx_termCtrlGet(id, nullptr); },
       [](int n) { return request("GET", n, ""); }, 1},
      {"get with an option", [](uint32_t id) { return tlx_termCtrlGet(id, "net"); },
       [](int n) { return request("GET", n, "Option: net\r\n"); }, 1},
      {"setDataRaw", [](uint32_t id) { return tlx_termCtrlSetDataRaw(id, "Cfg", "X-A: 1\r\n"); },
       set("Data: Cfg\r\nX-A: 1\r\n"), 1},
      {"setDataOption", [](uint32_t id) { return tlx_termCtrlSetDataOption(id, "Cfg", "o"); },
       set("Data: Cfg\r\nOption: o\r\n"), 1},
      {"setRaw is verbatim", [](uint32_t id) { return tlx_termCtrlSetRaw(id, "Volume: 5\r\n\r\n"); },
       set("Volume: 5\r\n"), 1},
      {"setBody", [](uint32_t id) { return ctrlSetBodyById(table(), id, "hello"); },
       [](int n) { return "SET TLX/1.0\r\nCSeq: " + std::to_string(n) + "\r\nContextLength: 5\r\n\r\nhello"; },
       1},
      {"replyOk", [](uint32_t id) { return tlx_termCtrlReplyOk(id, "7"); }, fixed(reply(kOk, "7")),
       0},
      {"replyError", [](uint32_t id) { return tlx_termCtrlReplyError(id, "8"); },
       fixed(reply(kError, "8")), 0},
      {"replyMission", [](uint32_t id) { return tlx_termCtrlReplyMission(id, "9", "m1"); },
       fixed("TLX/1.0 200 OK\r\nCSeq: 9\r\nMission: m1\r\n\r\n"), 0},
      {"replyMissionOption",
       [](uint32_t id) { return tlx_termCtrlReplyMissionOption(id, "10", "m1", "o"); },
       fixed("TLX/1.0 200 OK\r\nCSeq: 10\r\nMission: m1\r\nOption: o\r\n\r\n"), 0},
      {"replyDataOption", [](uint32_t id) { return tlx_termCtrlReplyDataOption(id, "11", "d", "o"); },
       fixed("TLX/1.0 200 OK\r\nCSeq: 11\r\nData: d\r\nOption: o\r\n\r\n"), 0},
      {"replyDataRaw",
       [](uint32_t id) { return tlx_termCtrlReplyDataRaw(id, "12", "d", "X-B: 2\r\n"); },
       fixed("TLX/1.0 200 OK\r\nCSeq: 12\r\nData: d\r\nX-B: 2\r\n\r\n"), 0},
      {"replyBody", [](uint32_t id) { return ctrlReplyBodyById(table(), id, "13", "hi"); },
       fixed("TLX/1.0 200 OK\r\nCSeq: 13\r\nContextLength: 2\r\n\r\nhi"), 0},
  };
}

// One session takes every sender in turn, and next follows its CSeq by each row's count. For
// example, setVolume gets 1, setMainPower 6 and 7, setRelay 8 and 9, and startBroadcast 10.
TEST_F(TermCtrlTest, EverySenderAsBytesAtTheTerminal) {
  SimTlxPeer& peer = loggedIn(51);
  int next = 1;
  for (const SenderRow& row : senderRows()) {
    SCOPED_TRACE(row.name);
    // Reply rows echo the caller's CSeq and add 0 to next.
    ASSERT_EQ(row.call(51), 0);
    const std::string expected = row.bytes(next);
    EXPECT_EQ(peer.receiveRaw(expected.size()), expected);
    next += row.numbers;
  }
  // Each session counts on its own.
  SimTlxPeer& other = loggedIn(52);
  // The new session's first command carries CSeq 1, although the first session has gone far past
  // it.
  ASSERT_EQ(tlx_termCtrlSetVolume(52, 9), 0);
  EXPECT_EQ(other.receiveRaw(request("SET", 1, "Volume: 9\r\n").size()),
            request("SET", 1, "Volume: 9\r\n"));
}

// ---- Result codes ----

TEST_F(TermCtrlTest, UnknownIdsGiveMinusFive) {
  // -5 is the result for an id no session holds, both for an id never seen and for one whose
  // session has logged out.
  EXPECT_EQ(tlx_termCtrlSetVolume(9999, 30), -5);
  uint32_t address = 0;
  EXPECT_EQ(tlx_termCtrlGetAddress(9999, &address), -5);

  SimTlxPeer& peer = loggedIn(61);
  peer.close();
  // The calls after this logout record expect the id to be unknown already.
  auto logout = records().next();
  ASSERT_TRUE(logout.has_value());
  EXPECT_EQ(logout->bytes, headRecord(0, kTypeIP, 61));
  EXPECT_EQ(tlx_termCtrlSetVolume(61, 30), -5);
  EXPECT_EQ(tlx_termCtrlKill(61), -5);
}

TEST_F(TermCtrlTest, AddressAndPortOfTheTerminal) {
  SimTlxPeer& peer = loggedIn(62);
  uint32_t address = 0;
  uint16_t port = 0;
  EXPECT_EQ(tlx_termCtrlGetAddress(62, &address), 0);
  EXPECT_EQ(tlx_termCtrlGetPort(62, &port), 0);
  // The address is loopback, and the port is the peer's own local port, that is, the terminal's
  // end of the TCP connection.
  EXPECT_EQ(address, kLoopback);
  EXPECT_EQ(port, peer.localPort());
  // Kill closes the terminal's connection, and the peer sees it close.
  EXPECT_EQ(tlx_termCtrlKill(62), 0);
  EXPECT_EQ(peer.countUntilClosed(), 0);
}

// Each refused call returns -1: either a null pointer, or a CR or LF in any text that lands in a
// header line. A line break in a value would end that header line and start another, such as
// Power: 0.
TEST_F(TermCtrlTest, RefusedArgumentsSendNothing) {
  SimTlxPeer& peer = loggedIn(63);
  TermBroadcastInfo injected = broadcastInfo();
  // This puts a line break inside the server text, which the broadcast sender must refuse like any
  // other text.
  std::snprintf(injected.server, sizeof injected.server, "1.2.3.4\r\nPower: 0");
  const std::vector<std::pair<const char*, std::function<int()>>> refused = {
      {"null CSeq", [] { return tlx_termCtrlReplyOk(63, nullptr); }},
      {"null option of setDataOption", [] { return tlx_termCtrlSetDataOption(63, "d", nullptr); }},
      {"null text of setRaw", [] { return tlx_termCtrlSetRaw(63, nullptr); }},
      {"null record", [] { return tlx_termCtrlStartBroadcast(63, nullptr); }},
      {"null out address", [] { return tlx_termCtrlGetAddress(63, nullptr); }},
      {"null out port", [] { return tlx_termCtrlGetPort(63, nullptr); }},
      {"CR LF in data", [] { return tlx_termCtrlSetDataOption(63, "x\r\nPower: 0", "o"); }},
      {"LF in option", [] { return tlx_termCtrlGet(63, "a\nb"); }},
      {"CR in CSeq", [] { return tlx_termCtrlReplyMission(63, "1\rX", "m"); }},
      {"CR LF in mission", [] { return tlx_termCtrlReplyMission(63, "1", "m\r\nPower: 0"); }},
      {"CR LF in a server text", [&] { return tlx_termCtrlStartBroadcast(63, &injected); }},
  };
  for (const auto& [name, call] : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), -1);
  }
  // Nothing was queued and no CSeq number was taken.
  EXPECT_TRUE(peer.expectNothing(50));
  // A later good command still gets CSeq 1, so the refused calls took no number.
  ASSERT_EQ(tlx_termCtrlSetVolume(63, 1), 0);
  EXPECT_EQ(peer.receiveRaw(request("SET", 1, "Volume: 1\r\n").size()),
            request("SET", 1, "Volume: 1\r\n"));
}

TEST_F(TermCtrlTest, StartAndStop) {
  // -6 is returned while the service runs, as it does when the test starts.
  EXPECT_EQ(tlx_startTermCtrlService(0), -6);

  // A port that another socket holds: the error, then -6 until stop.
  ASSERT_EQ(tlx_stopTermCtrlService(), 0);
  uint16_t taken = 0;
  PeerSocket holder = TcpListener(&taken);
  ASSERT_GE(holder.fd(), 0);
  // TcpListener fills taken with the port it bound, so the service's listener must fail on that
  // exact port.
  EXPECT_EQ(tlx_startTermCtrlService(taken), 1004);
  EXPECT_EQ(tlx_startTermCtrlService(0), -6);
  ASSERT_EQ(tlx_stopTermCtrlService(), 0);
  {
    // A listener that no event id is left for would never accept: too many sockets.
    TakenEventIds ids;
    // 24 comes back while TakenEventIds holds the ids. Leaving the block gives them back before
    // the stop.
    EXPECT_EQ(tlx_startTermCtrlService(0), 24);
  }
  ASSERT_EQ(tlx_stopTermCtrlService(), 0);

  // Stop, then start at once on the same port.
  ASSERT_EQ(tlx_startTermCtrlService(0), 0);
  // Port 0 lets the system pick one. listenerPort reports the picked port, and 0 once stopped, and
  // starting again on it right away must succeed.
  const uint16_t port = family().listenerPort();
  ASSERT_EQ(tlx_stopTermCtrlService(), 0);
  EXPECT_EQ(family().listenerPort(), 0);
  EXPECT_EQ(tlx_startTermCtrlService(port), 0);
  EXPECT_EQ(family().listenerPort(), port);
}

// Stopping the service closes only the listener: the logged-in session still takes commands and
// answers ONLINE.
TEST_F(TermCtrlTest, SessionsKeepServingAfterTheirListenerStopped) {
  SimTlxPeer& peer = loggedIn(64);
  ASSERT_EQ(tlx_stopTermCtrlService(), 0);
  ASSERT_EQ(tlx_termCtrlSetVolume(64, 12), 0);
  EXPECT_EQ(peer.receiveRaw(request("SET", 1, "Volume: 12\r\n").size()),
            request("SET", 1, "Volume: 12\r\n"));
  ASSERT_TRUE(peer.send(online("3")));
  EXPECT_EQ(peer.receiveRaw(reply(kOk, "3").size()), reply(kOk, "3"));
}

// The 300 ms timeout applies to sessions that log in while it is set, here both 65 and 66, and
// restoring the default afterwards does not change them. Only the keep-alive every 50 ms keeps 66
// open. Session 65 is closed within the 10 s wait, and its logout names its id.
TEST_F(TermCtrlTest, SessionTimeoutSeam) {
  family().setSessionTimeout(300);
  SimTlxPeer& quiet = loggedIn(65);
  SimTlxPeer& talking = loggedIn(66);
  family().setSessionTimeout(QXCtrlFamily::kDefaultSessionTimeoutMs);
  talking.startKeepAlive(50);
  EXPECT_EQ(quiet.countUntilClosed(10000), 0);
  auto logout = records().next();
  ASSERT_TRUE(logout.has_value());
  EXPECT_EQ(logout->bytes, headRecord(0, kTypeIP, 65));
  // The other one is still there.
  uint16_t port = 0;
  EXPECT_EQ(tlx_termCtrlGetPort(66, &port), 0);
  EXPECT_EQ(port, talking.localPort());
}

}  // namespace
