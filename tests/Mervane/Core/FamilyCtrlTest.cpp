// The further terminal-control families (capture, fire alarm, switch power, talkback
// manager, microphone, broadcast console, telephone gateway), end to end over loopback TCP
// against simulated terminals: login, dispatch of each family's requests, every family
// sender as bytes at the terminal, and the result codes of the families' C entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FamilyCtrlFixture.h"
#include "Mervane/Core/QXCtrlById.h"
#include "SessionTestSupport.h"

namespace {

// Cases print as their family's name.
template <class Case>
auto operator<<(std::ostream& os, const Case& c) -> decltype(c.family, os) {
  // The trailing return type makes this overload exist only for types with a family member, so
  // gtest prints a test parameter as its family's name.
  return os << c.family.name;
}

// Status lines without their CSeq. reply adds the CSeq line and the blank line, e.g. reply(kOk,
// "1") is "TLX/1.0 200 OK\r\nCSeq: 1\r\n\r\n".
const std::string kOk = "TLX/1.0 200 OK\r\n";
const std::string kError = "TLX/1.0 400 Error\r\n";

std::string reply(const std::string& status, const std::string& cseq) {
  return status + "CSeq: " + cseq + "\r\n\r\n";
}

// The ONLINE probe serves as a marker: once its 200 reply arrives, the message sent before it has
// been handled, and any reply that message had comes before it.
std::string online(const std::string& cseq) {
  return SimTlxWriter::request("ONLINE").header("CSeq", cseq).text();
}

// Headers are written in the given order, and a body only when it is non-empty.
std::string message(const char* method, std::vector<std::pair<std::string, std::string>> headers,
                    const std::string& body = "") {
  SimTlxWriter request = SimTlxWriter::request(method);
  for (const auto& [name, value] : headers) request.header(name, value);
  if (!body.empty()) request.body(body);
  return request.text();
}

// The Type header is left out when type is empty; the mic row with an empty type expects type code
// 18 for it.
std::string login(const std::string& cseq, uint32_t id, const std::string& type) {
  SimTlxWriter request = SimTlxWriter::request("LOGIN").header("CSeq", cseq);
  request.header("Id", std::to_string(id));
  if (!type.empty()) request.header("Type", type);
  return request.text();
}

// The bytes of a console's 76-byte login record.
std::vector<uint8_t> consoleRecord(uint32_t id, const std::string& user,
                                   const std::string& password) {
  // User and password each take a 32-byte slot, at 12 and at 44, in a zero-filled 76-byte record,
  // so a 31-character text still ends in a zero byte.
  std::vector<uint8_t> bytes = headRecord(1, 10, id);
  bytes.resize(kConsoleLoginSize, 0);
  std::memcpy(&bytes[12], user.data(), user.size());
  std::memcpy(&bytes[44], password.data(), password.size());
  return bytes;
}

// ---- Login matrix ----

struct LoginCase {
  Family family;
  std::vector<LoginRow> rows;
};

// Login records are event 1 and logout records event 0.
std::vector<uint8_t> in(uint32_t type, uint32_t id) { return headRecord(1, type, id); }
std::vector<uint8_t> out(uint32_t type, uint32_t id) { return headRecord(0, type, id); }

// An accepted login is answered with 200 and leaves the connection open, so playLoginRow probes it
// with ONLINE and closes it. Its records are the login and the logout, both with the family's
// code.
LoginRow accepted(const std::string& type, uint32_t code, uint32_t id) {
  return {"type '" + type + "' accepted",
          {{login("1", id, type), reply(kOk, "1")}},
          false,
          {in(code, id), out(code, id)}};
}

// A dropped login gets no reply and the connection closes. The only record is a logout with type
// code 18 and id 0, the head of a session that never logged in.
LoginRow dropped(const std::string& type, uint32_t id) {
  return {"type '" + type + "' dropped", {{login("1", id, type), ""}}, true, {out(18, 0)}};
}

// Within a family, each row uses an id of its own. The mic family accepts any type: "01" maps to
// code 0, "ZZZ" to 17 and an absent Type to 18. The talkback manager accepts only "01".
std::vector<LoginCase> loginCases() {
  const std::string micBroadcast =
      message("BROADCAST", {{"CSeq", "5"}, {"Data", "Go"}});
  const std::string ring = message("SET", {{"CSeq", "6"}, {"Data", "Ring"}});
  LoginRow consoleOk{"BROADCAST with user and password",
                     {{message("LOGIN", {{"CSeq", "1"},
                                         {"Id", "51"},
                                         {"Type", "BROADCAST"},
                                         {"User", "operator"},
                                         {"Passwd", "pw-51"}}),
                       reply(kOk, "1")}},
                     false,
                     {consoleRecord(51, "operator", "pw-51"), out(10, 51)}};
  // Each 40-character text is expected back as its first 31 characters.
  LoginRow consoleLong{"long user and password are cut to 31 characters",
                       {{message("LOGIN", {{"CSeq", "1"},
                                           {"Id", "52"},
                                           {"Type", "BROADCAST"},
                                           {"User", std::string(40, 'u')},
                                           {"Passwd", std::string(40, 'p')}}),
                         reply(kOk, "1")}},
                       false,
                       {consoleRecord(52, std::string(31, 'u'), std::string(31, 'p')),
                        out(10, 52)}};
  // Unlike the dropped rows, a console of the wrong type is answered with 400 before the close.
  LoginRow consoleWrong{"wrong type gets 400 and a close",
                        {{message("LOGIN", {{"CSeq", "1"}, {"Id", "53"}, {"Type", "01"},
                                            {"User", "u"}, {"Passwd", "p"}}),
                          reply(kError, "1")}},
                        true,
                        {out(18, 0)}};
  // The mic and phone rows that send before login expect a 400 and then a normal login on the same
  // connection.
  return {
      {capFamily(), {accepted("CAP", 7, 11), dropped("01", 12)}},
      {fireFamily(), {accepted("FR", 9, 13), dropped("01", 14)}},
      {switchFamily(), {accepted("SW", 8, 15), dropped("01", 16)}},
      {talkbackFamily(), {accepted("01", 0, 17), dropped("TALKBACKMGR", 18)}},
      {micFamily(),
       {accepted("MIC", 3, 19), accepted("01", 0, 20), accepted("ZZZ", 17, 21),
        accepted("", 18, 22),
        {"BROADCAST before login gets no 200",
         {{micBroadcast, reply(kError, "5")}, {login("1", 23, "MIC"), reply(kOk, "1")}},
         false,
         {in(3, 23), out(3, 23)}}}},
      {consoleFamily(), {consoleOk, consoleLong, consoleWrong}},
      {phoneFamily(),
       {accepted("T01", 13, 24), dropped("01", 25),
        {"SET before login is not acted on",
         {{ring, reply(kError, "6")}, {login("1", 26, "T01"), reply(kOk, "1")}},
         false,
         {in(13, 26), out(13, 26)}}}},
  };
}

using LoginTest = FamilyTest<LoginCase>;

// playLoginRow waits until the capture has seen that many logouts in all. Each row adds exactly
// one, so the counter grows by one per row.
TEST_P(LoginTest, Matrix) {
  size_t logouts = 0;
  for (const LoginRow& row : GetParam().rows) {
    // Stops the matrix at the first row that fails fatally, so later rows do not run against a
    // half-played connection.
    ASSERT_NO_FATAL_FAILURE(playLoginRow(row, ++logouts));
  }
}

INSTANTIATE_TEST_SUITE_P(Families, LoginTest, ::testing::ValuesIn(loginCases()),
                         familyName<LoginCase>);

// ---- Dispatch, family x method ----

constexpr uint32_t kDispatchId = 40;

using Check = std::function<void(const CapturedRecord&)>;

// records holds checks in the order the records are posted; an empty reply means none comes before
// the ONLINE probe's.
struct DispatchRow {
  std::string name;
  std::string request;
  std::string reply;  // empty: none
  std::vector<Check> records;
};

struct DispatchCase {
  Family family;
  std::vector<DispatchRow> rows;
};

// The head every record of the logged-in terminal starts with.
void checkHead(const CapturedRecord& r, uint16_t event, uint32_t typeCode) {
  // Bytes 0 and 1 of the head are zero, as in headRecord.
  EXPECT_EQ(r.u16(0), 0);
  EXPECT_EQ(r.u16(2), event);
  EXPECT_EQ(r.u32(4), typeCode);
  EXPECT_EQ(r.u32(8), kDispatchId);
}

// A status record carries the CSeq as text at 12 and a 16-bit value at 20.
Check status(uint16_t event, uint32_t typeCode, const std::string& cseq, uint16_t value) {
  return [=](const CapturedRecord& r) {
    checkHead(r, event, typeCode);
    EXPECT_EQ(r.text(12), cseq);
    EXPECT_EQ(r.u16(20), value);
  };
}

// A three-text record: value, body length and the three texts.
Check triple(uint16_t event, uint32_t typeCode, const std::string& cseq, uint32_t value,
             const std::string& first, const std::string& second, const std::string& third) {
  // The value sits at 20 and the body length at 24, so the length is checked against the second
  // text. The three texts come from the pointer offsets 32, 40 and 48 of the family's layout.
  return [=](const CapturedRecord& r) {
    checkHead(r, event, typeCode);
    EXPECT_EQ(r.text(12), cseq);
    EXPECT_EQ(r.u32(20), value);
    EXPECT_EQ(r.u32(24), second.size());
    ASSERT_EQ(r.texts.size(), 3u);
    EXPECT_EQ(r.texts[0].text, first);
    EXPECT_EQ(r.texts[1].text, second);
    EXPECT_EQ(r.texts[2].text, third);
  };
}

Check micBroadcast(const std::string& cseq, uint32_t id, const std::string& data,
                   const std::string& body) {
  // The microphone's broadcast record holds the id at 12 and the CSeq text at 16. Its data and
  // body come from the pointers at 24 and 32.
  return [=](const CapturedRecord& r) {
    checkHead(r, 24, 3);
    EXPECT_EQ(r.u32(12), id);
    EXPECT_EQ(r.text(16), cseq);
    ASSERT_EQ(r.texts.size(), 2u);
    EXPECT_TRUE(r.texts[0].present && r.texts[1].present);
    EXPECT_EQ(r.texts[0].text, data);
    EXPECT_EQ(r.texts[1].text, body);
    // Both texts lie in the record's own block, right behind it.
    EXPECT_EQ(r.texts[0].offset, static_cast<std::ptrdiff_t>(kMicBroadcastSize));
  };
}

Check micSet(const std::string& cseq, const std::string& data, const std::string& option) {
  // Uses the 48-byte data-and-option layout, with data and option read through the pointers at 32
  // and 40.
  return [=](const CapturedRecord& r) {
    checkHead(r, 12, 3);
    EXPECT_EQ(r.text(12), cseq);
    ASSERT_EQ(r.texts.size(), 2u);
    EXPECT_EQ(r.texts[0].text, data);
    EXPECT_EQ(r.texts[1].text, option);
  };
}

Check consoleVolume(const std::string& cseq, uint32_t target, uint16_t volume) {
  // The target id is at 20 and the 16-bit volume at 24.
  return [=](const CapturedRecord& r) {
    checkHead(r, 14, 10);
    EXPECT_EQ(r.text(12), cseq);
    EXPECT_EQ(r.u32(20), target);
    EXPECT_EQ(r.u16(24), volume);
  };
}

// Console rows show which headers pick each record: Data or Volume on SET, Mission for the value,
// a body replacing the option. A SET with neither Data nor Volume posts nothing and gets no reply.
std::vector<DispatchCase> dispatchCases() {
  std::vector<DispatchRow> console = {
      {"SET with Data carries the mission",
       message("SET", {{"CSeq", "3"}, {"Data", "Task"}, {"Mission", "7"}, {"Option", "o"}}), "",
       {triple(12, 10, "3", 7, "Task", "", "o")}},
      {"GET carries the Id",
       message("GET", {{"CSeq", "4"}, {"Data", "Cfg"}, {"Id", "4"}}), "",
       {triple(10, 10, "4", 4, "Cfg", "", "")}},
      {"RUN with a body leaves the option out",
       message("RUN", {{"CSeq", "5"}, {"Data", "r"}, {"Mission", "8"}, {"Option", "x"}}, "xyz"),
       "", {triple(20, 10, "5", 8, "r", "xyz", "")}},
      {"END", message("END", {{"CSeq", "6"}, {"Mission", "9"}}), "",
       {triple(21, 10, "6", 9, "", "", "")}},
      {"SET volume for a terminal",
       message("SET", {{"CSeq", "7"}, {"Volume", "30"}, {"Id", "5"}}), "",
       {consoleVolume("7", 5, 30)}},
      {"SET without Data or Volume", message("SET", {{"CSeq", "8"}, {"Power", "1"}}), "", {}},
  };
  // DELETE, KEEP, ADD and PLAY take CSeq 9 to 12, and each expects a 400 with its own CSeq and no
  // record.
  int cseq = 9;
  for (const char* method : {"DELETE", "KEEP", "ADD", "PLAY"}) {
    const std::string text = std::to_string(cseq++);
    console.push_back({method, message(method, {{"CSeq", text}}), reply(kError, text), {}});
  }
  // The 1234567 row expects the CSeq cut to six characters, 123456, in the mic record, while the
  // reply repeats all seven. Rows with no checks, such as the fire family's volume-only SET or the
  // mic GET and PLAY, expect no record.
  return {
      {fireFamily(),
       {{"switch report", message("SET", {{"CSeq", "3"}, {"Switch", "1"}}), "",
         {status(15, 9, "3", 1)}},
        {"volume only", message("SET", {{"CSeq", "4"}, {"Volume", "30"}}), "", {}}}},
      {micFamily(),
       {{"BROADCAST without Data or body", message("BROADCAST", {{"CSeq", "3"}}),
         reply(kOk, "3"), {micBroadcast("3", 0, "", "")}},
        {"BROADCAST with Data, Id and body",
         message("BROADCAST", {{"CSeq", "1234567"}, {"Data", "Go"}, {"Id", "7"}}, "hello"),
         reply(kOk, "1234567"), {micBroadcast("123456", 7, "Go", "hello")}},
        {"TALKBACK", message("TALKBACK", {{"CSeq", "4"}, {"Id", "9"}, {"Data", "t"}}, "abc"), "",
         {triple(25, 3, "4", 9, "t", "abc", "")}},
        {"SET without Data", message("SET", {{"CSeq", "5"}, {"Volume", "30"}}), "",
         {micSet("5", "", "")}},
        {"SET with Data", message("SET", {{"CSeq", "6"}, {"Data", "d"}, {"Option", "o"}}), "",
         {micSet("6", "d", "o")}},
        {"GET", message("GET", {{"CSeq", "7"}, {"Data", "d"}}), "", {}},
        {"PLAY", message("PLAY", {{"CSeq", "8"}}), "", {}}}},
      {consoleFamily(), console},
  };
}

using DispatchTest = FamilyTest<DispatchCase>;

TEST_P(DispatchTest, Table) {
  // The terminal is logged in once, and every row runs on that one session.
  SimTlxPeer& peer = logIn(kDispatchId);
  for (const DispatchRow& row : GetParam().rows) {
    SCOPED_TRACE(row.name);
    // The ONLINE probe's reply comes right after the row's reply, or first when none.
    ASSERT_TRUE(peer.send(row.request + online("99")));
    const std::string expected = row.reply + reply(kOk, "99");
    EXPECT_EQ(peer.receiveRaw(expected.size()), expected);
    // Each check takes the next record in order. A stray record would show up under a later row's
    // check or in place of the logout below.
    for (const Check& check : row.records) {
      auto record = records().next();
      ASSERT_TRUE(record.has_value());
      check(*record);
    }
  }
  // Nothing more was posted: the next record is the logout.
  peer.close();
  auto logout = records().next();
  ASSERT_TRUE(logout.has_value());
  // The logout must come next, with nothing queued between the last row and the close.
  EXPECT_EQ(logout->bytes, headRecord(0, fam().typeCode, kDispatchId));
}

INSTANTIATE_TEST_SUITE_P(Families, DispatchTest, ::testing::ValuesIn(dispatchCases()),
                         familyName<DispatchCase>);

// ---- Family senders as bytes at the terminal ----

constexpr uint32_t kSenderId = 60;

// Builds the exact bytes of a host request. Each entry in lines ends in CRLF, and a blank line
// closes the headers, e.g. request("GET", 3, "") is "GET TLX/1.0\r\nCSeq: 3\r\n\r\n".
std::string request(const std::string& method, int cseq, const std::string& lines) {
  return method + " TLX/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + lines + "\r\n";
}

struct SenderRow {
  std::string name;
  std::function<int(uint32_t id)> call;
  // Replies reuse the terminal's CSeq, so their rows set numbers to 0 and the host's counter does
  // not move.
  std::function<std::string(int cseq)> bytes;  // given the next CSeq number; null: refused
  int numbers = 1;                             // CSeq numbers it takes
};

struct SenderCase {
  Family family;
  std::vector<SenderRow> rows;
};

// A SET request builder, waiting for the CSeq number the test hands it.
std::function<std::string(int)> set(const std::string& lines) {
  return [lines](int n) { return request("SET", n, lines); };
}

// The host's talkback record: the fixed part and the name behind it in one block.
std::vector<char> talkbackRecord(uint32_t id, const std::string& data, const std::string& name) {
  // The block holds the id at 0, up to 32 data bytes at 4 and the name from 36 on, with its
  // terminating zero. The block is sized as the fixed record plus the name and that zero.
  std::vector<char> block(sizeof(MicTalkbackInfo) + name.size() + 1, '\0');
  std::memcpy(block.data(), &id, sizeof id);
  // At most 32 bytes are copied, so 32-character data fills its slot with no terminating zero; the
  // kFullData row depends on that.
  std::memcpy(block.data() + 4, data.data(), std::min<size_t>(data.size(), 32));
  std::memcpy(block.data() + 36, name.c_str(), name.size() + 1);
  return block;
}

const MicTalkbackInfo* asTalkback(const std::vector<char>& block) {
  // Views the block as the entries' record type; the block must outlive the pointer, which is why
  // the blocks below are static.
  return reinterpret_cast<const MicTalkbackInfo*>(block.data());
}

// Rows with a null bytes builder must be refused with -1, and they expect nothing at the terminal.
std::vector<SenderCase> senderCases() {
  static const std::vector<char> kTalk = talkbackRecord(77, "talk", "Desk");
  static const std::vector<char> kFullData = talkbackRecord(78, std::string(32, 'a'), "N");
  static const std::vector<char> kInjectedName = talkbackRecord(79, "t", "a\r\nPower: 0");
  static const std::vector<char> kInjectedData = talkbackRecord(79, "t\nx", "n");
  // Null names come out as a space after the index, so 1 and 3 give "1: " and "3: " in the
  // expected Option.
  static const char* const kRegions[10] = {"Hall", nullptr, "Gym", nullptr, "Lab",
                                           "A",    "B",     "C",   "D",     nullptr};
  // The eight names not listed are null by aggregate initialisation.
  static const char* const kInjectedRegions[10] = {"Hall", "x\r\nPower: 0"};
  // The static is initialised once, on the first call, and the lambdas below reference it without
  // capturing it.
  static TermCaptureInfo capture = [] {
    TermCaptureInfo info{};
    std::snprintf(info.server, sizeof info.server, "10.0.0.7");
    info.port = 7000;
    info.sampleRate = 16000;
    info.channel = 2;
    info.captureVolume = 50;
    return info;
  }();
  return {
      {capFamily(),
       {{"startCapture", [](uint32_t id) { return tlx_capCtrlStartCapture(id, &capture); },
         [](int n) {
           // The Server header joins the server text and the port; the other fields follow in
           // their own headers.
           return request("CAPTURE", n,
                          "Server: 10.0.0.7:7000\r\nChannel: 2\r\nSamplerate: 16000\r\n"
                          "CaptureVol: 50\r\n");
         }},
        {"null capture record", [](uint32_t id) { return tlx_capCtrlStopCapture(id, nullptr); },
         nullptr},
        {"null broadcast record",
         [](uint32_t id) { return tlx_capCtrlStartBroadcast(id, nullptr); }, nullptr},
        {"null out address", [](uint32_t id) { return tlx_capCtrlGetAddress(id, nullptr); },
         nullptr}}},
      {fireFamily(),
       {{"get with a null option", [](uint32_t id) { return tlx_fireCtrlGet(id, nullptr); },
         [](int n) { return request("GET", n, ""); }},
        {"replyOk", [](uint32_t id) { return tlx_fireCtrlReplyOk(id, "4"); },
         [](int) { return reply(kOk, "4"); }, 0},
        {"LF in the option", [](uint32_t id) { return tlx_fireCtrlGet(id, "a\nPower: 0"); },
         nullptr},
        {"null CSeq", [](uint32_t id) { return tlx_fireCtrlReplyOk(id, nullptr); }, nullptr}}},
      {switchFamily(),
       {{"setPowerValue with a negative value",
         [](uint32_t id) { return tlx_switchPowerSetPower(id, -5); }, set("Power: -5\r\n")},
        {"get", [](uint32_t id) { return tlx_switchPowerGet(id, "st"); },
         [](int n) { return request("GET", n, "Option: st\r\n"); }},
        {"CR LF in the option", [](uint32_t id) { return tlx_switchPowerGet(id, "s\r\nX: 1"); },
         nullptr}}},
      {micFamily(),
       {{"sendRegions with null names", [](uint32_t id) { return tlx_micCtrlSetRegions(id, kRegions); },
         set("Data: Regions\r\nOption: 0:Hall,1: ,2:Gym,3: ,4:Lab,5:A,6:B,7:C,8:D,9: \r\n")},
        {"replyCode takes the next CSeq", [](uint32_t id) { return tlx_micCtrlReplyCode(id, 201); },
         [](int n) { return "TLX/1.0 201 OK\r\nCSeq: " + std::to_string(n) + "\r\n\r\n"; }},
        {"sendTalkback", [](uint32_t id) { return tlx_micCtrlTalkback(id, asTalkback(kTalk)); },
         [](int n) { return request("TALKBACK", n, "Data: talk\r\nId: 77\r\nName: 77,: Desk\r\n"); }},
        {"sendTalkback reads data no further than 32 bytes",
         [](uint32_t id) { return tlx_micCtrlTalkback(id, asTalkback(kFullData)); },
         [](int n) {
           // Exactly 32 a's and then the next header, so no byte beyond the data slot leaked into
           // the request.
           return request("TALKBACK", n,
                          "Data: " + std::string(32, 'a') + "\r\nId: 78\r\nName: 78,: N\r\n");
         }},
        {"MICSETTING request",
         [](uint32_t id) { return tlx_micCtrlSendMicSetting(id, "X-A: 1\r\n\r\n"); },
         [](int n) { return request("MICSETTING", n, "X-A: 1\r\n"); }},
        {"reply error", [](uint32_t id) { return tlx_micCtrlReply(id, "12", 0); },
         [](int) { return reply(kError, "12"); }, 0},
        {"CR LF in a region name",
         [](uint32_t id) { return tlx_micCtrlSetRegions(id, kInjectedRegions); }, nullptr},
        {"null region list", [](uint32_t id) { return tlx_micCtrlSetRegions(id, nullptr); },
         nullptr},
        {"CR LF in the talkback name",
         [](uint32_t id) { return tlx_micCtrlTalkback(id, asTalkback(kInjectedName)); }, nullptr},
        {"LF in the talkback data",
         [](uint32_t id) { return tlx_micCtrlTalkback(id, asTalkback(kInjectedData)); }, nullptr},
        {"null talkback record", [](uint32_t id) { return tlx_micCtrlTalkback(id, nullptr); },
         nullptr},
        {"CR in the method", [](uint32_t id) { return tlx_micCtrlSendRequest(id, "A\rB", ""); },
         nullptr}}},
      {consoleFamily(),
       {{"setDataMission",
         [](uint32_t id) { return tlx_broadcastCtrlSetDataMission(id, "Task", "7", "o"); },
         set("Data: Task\r\nMission: 7\r\nOption: o\r\n")},
        {"setBody2", [](uint32_t id) { return tlx_broadcastCtrlSetBody2(id, "hi"); },
         [](int n) {
           // ContextLength is the body's byte count, 2 for "hi", and the body follows the blank
           // line.
           return "SET TLX/1.0\r\nCSeq: " + std::to_string(n) + "\r\nContextLength: 2\r\n\r\nhi";
         }},
        {"replyBody", [](uint32_t id) { return tlx_broadcastCtrlReplyBody(id, "5", "ok"); },
         [](int) { return std::string("TLX/1.0 200 OK\r\nCSeq: 5\r\nContextLength: 2\r\n\r\nok"); },
         0},
        {"replyError2", [](uint32_t id) { return tlx_broadcastCtrlReplyError2(id, "6"); },
         [](int) { return reply(kError, "6"); }, 0},
        {"CR LF in the mission",
         [](uint32_t id) { return tlx_broadcastCtrlSetDataMission(id, "T", "7\r\nX: 1", "o"); },
         nullptr},
        {"null option", [](uint32_t id) { return tlx_broadcastCtrlSetDataMission(id, "T", "7", nullptr); },
         nullptr},
        {"CR LF in a reply CSeq",
         [](uint32_t id) { return tlx_broadcastCtrlReplyOk(id, "1\r\nX: 1"); }, nullptr},
        {"LF in a reply body's CSeq",
         [](uint32_t id) { return tlx_broadcastCtrlReplyBody2(id, "1\n", "b"); }, nullptr},
        {"null body", [](uint32_t id) { return tlx_broadcastCtrlSetBody(id, nullptr); }, nullptr}}},
      {phoneFamily(),
       {{"HandUp", [](uint32_t id) { return tlx_phoneCtrlHandUp(id); }, set("Data: HandUp\r\n")},
        {"HandOff", [](uint32_t id) { return tlx_phoneCtrlHandOff(id); }, set("Data: HandOff\r\n")},
        {"Call 800", [](uint32_t id) { return tlx_phoneCtrlCall(id, 0, "800"); },
         set("Data: Call\r\nOption: 800\r\n")},
        {"CR LF in the number", [](uint32_t id) { return tlx_phoneCtrlCall(id, 0, "8\r\nX: 1"); },
         nullptr},
        {"null number", [](uint32_t id) { return tlx_phoneCtrlCall(id, 0, nullptr); }, nullptr}}},
  };
}

using SenderTest = FamilyTest<SenderCase>;

TEST_P(SenderTest, BytesAtTheTerminal) {
  // next tracks the host's CSeq on this session and starts at 1. In the fire case, the GET takes 1
  // and replyOk takes none, so the closing GET expects 2.
  SimTlxPeer& peer = logIn(kSenderId);
  int next = 1;
  for (const SenderRow& row : GetParam().rows) {
    SCOPED_TRACE(row.name);
    if (!row.bytes) {
      // A refused call must return -1 and then must not write anything.
      EXPECT_EQ(row.call(kSenderId), -1);
      continue;
    }
    ASSERT_EQ(row.call(kSenderId), 0);
    const std::string expected = row.bytes(next);
    EXPECT_EQ(peer.receiveRaw(expected.size()), expected);
    // Adds 0 for replies, 1 for a request.
    next += row.numbers;
  }
  // The refused calls queued nothing and took no CSeq number.
  EXPECT_TRUE(peer.expectNothing(50));
  ASSERT_EQ(ctrlGetById(fam().entries.family->table(), kSenderId, nullptr), 0);
  EXPECT_EQ(peer.receiveRaw(request("GET", next, "").size()), request("GET", next, ""));
}

INSTANTIATE_TEST_SUITE_P(Families, SenderTest, ::testing::ValuesIn(senderCases()),
                         familyName<SenderCase>);

// ---- Result codes of the entries ----

using IdCall = std::function<int(uint32_t id)>;

struct CodesCase {
  Family family;
  std::vector<IdCall> perId;  // every per-id entry of the family
};

std::vector<CodesCase> codesCases() {
  // All static, so the pointers passed by the capture-free lambdas stay valid after this function
  // returns. kRegions holds ten null names.
  static const TermBroadcastInfo kBroadcast{};
  static const TermCaptureInfo kCapture{};
  static const char* const kRegions[10] = {};
  static const std::vector<char> kTalk = talkbackRecord(1, "d", "n");
  return {
      {capFamily(),
       {[](uint32_t id) { uint32_t a; return tlx_capCtrlGetAddress(id, &a); },
        [](uint32_t id) { return tlx_capCtrlKill(id); },
        [](uint32_t id) { return tlx_capCtrlStartBroadcast(id, &kBroadcast); },
        [](uint32_t id) { return tlx_capCtrlStopBroadcast(id); },
        [](uint32_t id) { return tlx_capCtrlStartCapture(id, &kCapture); },
        [](uint32_t id) { return tlx_capCtrlStopCapture(id, &kCapture); }}},
      {fireFamily(),
       {[](uint32_t id) { uint32_t a; return tlx_fireCtrlGetAddress(id, &a); },
        [](uint32_t id) { return tlx_fireCtrlKill(id); },
        [](uint32_t id) { return tlx_fireCtrlGet(id, nullptr); },
        [](uint32_t id) { return tlx_fireCtrlReplyOk(id, "1"); }}},
      {switchFamily(),
       {[](uint32_t id) { uint32_t a; return tlx_switchPowerGetAddress(id, &a); },
        [](uint32_t id) { return tlx_switchPowerKill(id); },
        [](uint32_t id) { return tlx_switchPowerSetPower(id, 1); },
        [](uint32_t id) { return tlx_switchPowerGet(id, "o"); }}},
      {micFamily(),
       {[](uint32_t id) { return tlx_micCtrlKill(id); },
        [](uint32_t id) { return tlx_micCtrlStartBroadcast(id, &kBroadcast); },
        [](uint32_t id) { return tlx_micCtrlStopBroadcast(id); },
        [](uint32_t id) { return tlx_micCtrlStartCapture(id, &kCapture); },
        [](uint32_t id) { return tlx_micCtrlStopCapture(id, &kCapture); },
        [](uint32_t id) { uint32_t a; return tlx_micCtrlGetAddress(id, &a); },
        [](uint32_t id) { uint16_t p; return tlx_micCtrlGetPort(id, &p); },
        [](uint32_t id) { return tlx_micCtrlSetRegions(id, kRegions); },
        [](uint32_t id) { return tlx_micCtrlReplyCode(id, 200); },
        [](uint32_t id) { return tlx_micCtrlTalkback(id, asTalkback(kTalk)); },
        [](uint32_t id) { return tlx_micCtrlSendRequest(id, "SET", ""); },
        [](uint32_t id) { return tlx_micCtrlSendTalkback(id, ""); },
        [](uint32_t id) { return tlx_micCtrlSendMicSetting(id, ""); },
        [](uint32_t id) { return tlx_micCtrlSendSet(id, ""); },
        [](uint32_t id) { return tlx_micCtrlSendBroadcast(id, ""); },
        [](uint32_t id) { return tlx_micCtrlSetVolume(id, 1); },
        [](uint32_t id) { return tlx_micCtrlReply(id, "1", 1); }}},
      {consoleFamily(),
       {[](uint32_t id) { uint32_t a; return tlx_broadcastCtrlGetAddress(id, &a); },
        [](uint32_t id) { return tlx_broadcastCtrlKill(id); },
        [](uint32_t id) { return tlx_broadcastCtrlReplyOk(id, "1"); },
        [](uint32_t id) { return tlx_broadcastCtrlReplyError(id, "1"); },
        [](uint32_t id) { return tlx_broadcastCtrlReplyBody(id, "1", "b"); },
        [](uint32_t id) { return tlx_broadcastCtrlSetBody(id, "b"); },
        [](uint32_t id) { return tlx_broadcastCtrlSetDataMission(id, "d", "1", "o"); },
        [](uint32_t id) { return tlx_broadcastCtrlReplyOk2(id, "1"); },
        [](uint32_t id) { return tlx_broadcastCtrlReplyError2(id, "1"); },
        [](uint32_t id) { return tlx_broadcastCtrlReplyBody2(id, "1", "b"); },
        [](uint32_t id) { return tlx_broadcastCtrlSetBody2(id, "b"); }}},
      {phoneFamily(),
       {[](uint32_t id) { return tlx_phoneCtrlKill(id); },
        [](uint32_t id) { return tlx_phoneCtrlStartBroadcast(id, &kBroadcast); },
        [](uint32_t id) { return tlx_phoneCtrlStopBroadcast(id); },
        [](uint32_t id) { return tlx_phoneCtrlStartCapture(id, &kCapture); },
        [](uint32_t id) { return tlx_phoneCtrlStopCapture(id, &kCapture); },
        [](uint32_t id) { uint32_t a; return tlx_phoneCtrlGetAddress(id, &a); },
        [](uint32_t id) { uint16_t p; return tlx_phoneCtrlGetPort(id, &p); },
        [](uint32_t id) { return tlx_phoneCtrlReplyOk(id, "1"); },
        [](uint32_t id) { return tlx_phoneCtrlReplyError(id, "1"); },
        [](uint32_t id) { return tlx_phoneCtrlHandOff(id); },
        [](uint32_t id) { return tlx_phoneCtrlHandUp(id); },
        [](uint32_t id) { return tlx_phoneCtrlCall(id, 0, "1"); }}},
  };
}

using CodesTest = FamilyTest<CodesCase>;

TEST_P(CodesTest, UnknownIdsAndStartStop) {
  // An id that never logged in, and one that logged in and left.
  SimTlxPeer& peer = logIn(70);
  // Closing the session and reading its logout first ensures that id 70 has left the table before
  // the entries are tried.
  peer.close();
  auto logout = records().next();
  ASSERT_TRUE(logout.has_value());
  EXPECT_EQ(logout->bytes, headRecord(0, fam().typeCode, 70));
  // 9999 never logged in, and 70 has logged out; each of the family's per-id entries must return
  // -5 for both.
  for (uint32_t id : {9999u, 70u}) {
    for (size_t i = 0; i < GetParam().perId.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i) + ", id " + std::to_string(id));
      EXPECT_EQ(GetParam().perId[i](id), -5);
    }
  }
  // Starting a running family gives -6. Stopping it twice gives 0 both times, and it can start
  // again on a new port, so TearDown's own stop finds it running.
  EXPECT_EQ(fam().entries.start(0), -6);
  ASSERT_EQ(fam().entries.stop(), 0);
  EXPECT_EQ(fam().entries.stop(), 0);
  EXPECT_EQ(fam().entries.start(0), 0);
  EXPECT_NE(family().listenerPort(), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, CodesTest, ::testing::ValuesIn(codesCases()),
                         familyName<CodesCase>);

// ---- Broadcast consoles ----

struct ConsoleCase {
  Family family = consoleFamily();
};

class ConsoleTest : public FamilyTest<ConsoleCase> {};

TEST_P(ConsoleTest, TheConsoleAlreadyLoggedInKeepsItsId) {
  SimTlxPeer& first = logIn(80);
  // The second console logs in with the id the first already holds. It must get a 400 and a close
  // with nothing after the 400.
  SimTlxPeer& second = connect();
  ASSERT_TRUE(second.send(familyLogin(fam(), "1", 80)));
  EXPECT_EQ(second.receiveRaw(reply(kError, "1").size()), reply(kError, "1"));
  EXPECT_EQ(second.countUntilClosed(), 0);
  // The refused console's logout names no id; once it is gone the first is still reached.
  auto logout = records().next();
  ASSERT_TRUE(logout.has_value());
  // The refused console's logout carries type 18 and id 0, so it does not name the id the first
  // console holds.
  EXPECT_EQ(logout->bytes, headRecord(0, 18, 0));
  ASSERT_EQ(tlx_broadcastCtrlSetBody(80, "x"), 0);
  // CSeq 1 is the first host request on the first console's session, so the SET is known to reach
  // that console and no other.
  const std::string set = "SET TLX/1.0\r\nCSeq: 1\r\nContextLength: 1\r\n\r\nx";
  EXPECT_EQ(first.receiveRaw(set.size()), set);
  EXPECT_EQ(family().table()->GetCount(), 1u);
}

TEST_P(ConsoleTest, AConsoleRefusedForItsTypeNeverHoldsTheId) {
  for (uint32_t round = 0; round < 10; ++round) {
    // Ids 81 to 90, one per round. Each round adds two logouts, so round r waits for 2r+1 and then
    // 2r+2 logouts in all.
    const uint32_t id = 81 + round;
    SCOPED_TRACE(id);
    SimTlxPeer& wrong = connect();
    ASSERT_TRUE(wrong.send(login("1", id, "01")));
    EXPECT_EQ(wrong.receiveRaw(reply(kError, "1").size()), reply(kError, "1"));
    // At once, while the refused session may still be alive.
    SimTlxPeer& real = connect();
    ASSERT_TRUE(real.send(familyLogin(fam(), "1", id)));
    EXPECT_EQ(real.receiveRaw(reply(kOk, "1").size()), reply(kOk, "1"));
    EXPECT_EQ(wrong.countUntilClosed(), 0);
    ASSERT_TRUE(records().waitForCount(0, 2 * round + 1));
    // The host reply reaching the real console shows that the id maps to its session.
    ASSERT_EQ(tlx_broadcastCtrlReplyOk(id, "3"), 0);
    EXPECT_EQ(real.receiveRaw(reply(kOk, "3").size()), reply(kOk, "3"));
    real.close();
    ASSERT_TRUE(records().waitForCount(0, 2 * round + 2));
    std::vector<std::vector<uint8_t>> got;
    for (const CapturedRecord& record : records().takeAll()) got.push_back(record.bytes);
    // Sorted, because the order between the refused logout and the real login may vary. Bytewise,
    // out(10, id) sorts before out(18, 0), and both before the record starting 00 00 01 00.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::vector<uint8_t>>{out(10, id), out(18, 0),
                                                      consoleRecord(id, "op", "pw")}));
  }
}

TEST_P(ConsoleTest, NoLogLineCarriesThePassword) {
  // The password is distinctive, so counting its occurrences in the log finds any line that
  // carries it.
  const std::string password = "Zq9-secret-word";
  LogCapture log;
  SimTlxPeer& peer = connect();
  ASSERT_TRUE(peer.send(familyLogin(fam(), "1", 92, password)));
  EXPECT_EQ(peer.receiveRaw(reply(kOk, "1").size()), reply(kOk, "1"));
  auto login = records().next();
  ASSERT_TRUE(login.has_value());
  // The password's 32-byte slot starts at 44, as consoleRecord lays it out.
  EXPECT_EQ(login->text(44), password);
  // A second login with the password, a refused duplicate, a malformed one and a logout.
  ASSERT_TRUE(peer.send(familyLogin(fam(), "2", 92, password)));
  EXPECT_EQ(peer.receiveRaw(reply(kError, "2").size()), reply(kError, "2"));
  SimTlxPeer& duplicate = connect();
  ASSERT_TRUE(duplicate.send(familyLogin(fam(), "1", 92, password)));
  // The duplicate connection gets one message before the close, its refusal, which is read here
  // only as a count.
  EXPECT_EQ(duplicate.countUntilClosed(), 1);
  // Ends in a header line with no colon while still carrying the password, so a malformed login is
  // also covered.
  ASSERT_TRUE(peer.send("LOGIN TLX/1.0\r\nCSeq: 3\r\nPasswd: " + password + "\r\nBad line\r\n\r\n"));
  EXPECT_EQ(peer.receiveRaw(reply(kError, "3").size()), reply(kError, "3"));
  peer.close();
  // Two logouts, one for the duplicate and one for the first console.
  ASSERT_TRUE(records().waitForCount(0, 2));
  // Waiting for the disconnect line means the whole session has been logged before the password
  // count is taken.
  EXPECT_TRUE(log.waitForLine({"client:92 disconnect"}));
  EXPECT_GT(log.count("client:92"), 0);
  EXPECT_EQ(log.count(password), 0);
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleTest, ::testing::Values(ConsoleCase{}),
                         familyName<ConsoleCase>);

// ---- Telephone gateways ----

struct PhoneStep {
  // A step is either a gateway report, sent together with an ONLINE probe, or a host call whose
  // SET the gateway reads.
  std::string send;                // a report of the gateway, or empty
  std::function<int()> host = {};  // or a call of the host, whose request the gateway reads
  std::string reply = {};          // the reply to the report; empty: none
  // Each pair is the data and option text of one posted record.
  std::vector<std::pair<std::string, std::string>> posted = {};  // data and option
  std::string cseq = {};           // of the report, which the posted records carry
};

struct PhoneSequence {
  std::string name;
  std::vector<PhoneStep> steps;
  Family family = phoneFamily();
};

PhoneStep report(const std::string& word, const std::string& cseq, const std::string& option,
                 const std::string& replyStatus,
                 std::vector<std::pair<std::string, std::string>> posted = {}) {
  // The Option header is added only when option is non-empty.
  std::vector<std::pair<std::string, std::string>> headers{{"CSeq", cseq}, {"Data", word}};
  if (!option.empty()) headers.emplace_back("Option", option);
  // An empty replyStatus means no reply is expected before the probe's.
  return {message("SET", headers), {}, replyStatus.empty() ? "" : reply(replyStatus, cseq),
          std::move(posted), cseq};
}

PhoneStep ring(int n, std::vector<std::pair<std::string, std::string>> posted = {}) {
  // Ring n carries option "r" plus n, so a caller record posted on the fifth ring carries "r5".
  return report("Ring", std::to_string(n), "r" + std::to_string(n), kOk, std::move(posted));
}

constexpr uint32_t kPhoneId = 95;

std::vector<PhoneSequence> phoneSequences() {
  // The ring count expects a CID record on the fifth ring, carrying that ring's option. Busy and a
  // host HandOff restart the count, so after the HandOff the fifth ring is ring 8. After the
  // gateway's own CID, a second CID is refused with 400 and further rings post nothing.
  return {
      {"five rings report the caller once",
       {ring(1), ring(2), ring(3), ring(4), ring(5, {{"CID", "r5"}}), ring(6)}},
      {"the gateway's own caller report",
       {ring(1), ring(2), report("CID", "3", "12345", "", {{"CID", "12345"}}),
        report("CID", "4", "999", kError), ring(5), ring(6), ring(7)}},
      {"busy starts a new call",
       {ring(1), ring(2), ring(3), ring(4), ring(5, {{"CID", "r5"}}),
        report("Busy", "6", "", "", {{"Busy", ""}}), ring(7), ring(8), ring(9), ring(10),
        ring(11, {{"CID", "r11"}})}},
      {"line words are posted",
       {report("DTMF", "1", "42", "", {{"DTMF", "42"}}), report("HandUp", "2", "", "", {{"HandUp", ""}}),
        report("DeadNum", "3", "", "", {{"DeadNum", ""}})}},
      {"what the gateway may not send",
       {report("ring", "1", "", kError), report("Ringing", "2", "", kError),
        {message("SET", {{"CSeq", "3"}, {"Volume", "3"}}), {}, reply(kError, "3")},
        {message("GET", {{"CSeq", "4"}, {"Data", "Ring"}}), {}, ""}}},
      {"HandOff between rings restarts the count",
       {ring(1), ring(2), ring(3), {"", [] { return tlx_phoneCtrlHandOff(kPhoneId); }}, ring(4),
        ring(5), ring(6), ring(7), ring(8, {{"CID", "r8"}})}},
  };
}

using PhoneTest = FamilyTest<PhoneSequence>;

TEST_P(PhoneTest, Sequence) {
  SimTlxPeer& peer = connect();
  ASSERT_TRUE(peer.send(familyLogin(fam(), "1", kPhoneId)));
  EXPECT_EQ(peer.receiveRaw(reply(kOk, "1").size()), reply(kOk, "1"));
  ASSERT_TRUE(records().next().has_value());
  // The host's CSeq on this session starts at 1, and each host call's SET takes the next number.
  int hostCSeq = 1;
  for (size_t i = 0; i < GetParam().steps.size(); ++i) {
    const PhoneStep& step = GetParam().steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    if (step.host) {
      // Only HandOff appears as a host step, so the expected request is fixed.
      ASSERT_EQ(step.host(), 0);
      const std::string handOff = request("SET", hostCSeq++, "Data: HandOff\r\n");
      EXPECT_EQ(peer.receiveRaw(handOff.size()), handOff);
      continue;
    }
    // As in the dispatch table, the probe's reply comes right after the report's reply, or first
    // when there is none.
    ASSERT_TRUE(peer.send(step.send + online("99")));
    const std::string expected = step.reply + reply(kOk, "99");
    EXPECT_EQ(peer.receiveRaw(expected.size()), expected);
    // Each posted record has event 12 and type 13. Data, option and the report's CSeq sit in text
    // slots at 12, 44 and 76.
    for (const auto& [data, option] : step.posted) {
      auto record = records().next();
      ASSERT_TRUE(record.has_value());
      EXPECT_EQ(record->u16(2), 12);
      EXPECT_EQ(record->u32(4), 13u);
      EXPECT_EQ(record->u32(8), kPhoneId);
      EXPECT_EQ(record->text(12), data);
      EXPECT_EQ(record->text(44), option);
      EXPECT_EQ(record->text(76), step.cseq);
    }
  }
  peer.close();
  auto logout = records().next();
  ASSERT_TRUE(logout.has_value());
  // The logout must come next, so a step that posted more records than listed fails here.
  EXPECT_EQ(logout->bytes, headRecord(0, 13, kPhoneId));
}

INSTANTIATE_TEST_SUITE_P(Phone, PhoneTest, ::testing::ValuesIn(phoneSequences()),
                         [](const ::testing::TestParamInfo<PhoneSequence>& info) {
                           std::string name;
                           // Test names may hold only letters, digits and underscores, so "five
                           // rings report the caller once" becomes
                           // "five_rings_report_the_caller_once".
                           for (char c : info.param.name) name += std::isalnum(c) ? c : '_';
                           return name;
                         });

}  // namespace
