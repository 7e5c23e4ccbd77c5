// The talk build's control plane end to end over loopback TCP against simulated peers
// (sim_tlx): the older event numbers of every terminal-control family, its login rule for a
// taken id, the microphone's BROADCAST by Data word, the family entries' start and stop, and
// the manager's talk dispatch. Records are read by offset.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CtrlHostFixture.h"
#include "HostSessionSupport.h"
#include "Mervane/Core/QXBroadcastCtrlListenerSocket.h"
#include "Mervane/Core/QXCapCtrListenerSocket.h"
#include "Mervane/Core/QXFireTermCtrlListenerSocket.h"
#include "Mervane/Core/QXManagerListenerSocket.h"
#include "Mervane/Core/QXMicCtrlListenerSocket.h"
#include "Mervane/Core/QXSwitchPowerListenerSocket.h"
#include "Mervane/Core/QXTalkbackMgrListenerSocket.h"
#include "Mervane/Core/QXTermCtrlListenerSocket.h"
#include "Mervane/Core/TLXCtrlInterface.h"
#include "Mervane/Core/TLXFamilyCtrlInterface.h"
#include "Mervane/Core/TLXManagerInterface.h"
#include "SessionTestSupport.h"
#include "runtime/TestRuntime.h"
#include "support/LoopbackPeer.h"

namespace {

// Compilation stops unless this is the talk build.
static_assert(MERVANE_TALK_BUILD, "the talk build's control plane");

// Offsets shared by the kind-0 records: type code, terminal id, CSeq text.
constexpr size_t kType = 4;
// kTerminal is the Id the terminal logged in with; kCSeq is the offset of the request's CSeq text.
constexpr size_t kTerminal = 8;
constexpr size_t kCSeq = 12;
// Status record (24 bytes): value. Forwarded record (48 bytes): value, texts.
constexpr size_t kStatusValue = 20;
constexpr size_t kForwardValue = 20;
// Console volume record (28 bytes): target terminal and volume.
constexpr size_t kConsoleTarget = 20;
constexpr size_t kConsoleVolume = 24;

// Each layout is the record's byte size followed by its text offsets; the status record has no
// texts.
const RecordLayout kStatus{24};
const RecordLayout kForward{48, {32, 40}};
const RecordLayout kTriple{56, {32, 40, 48}};

std::string ok(const std::string& cseq) { return okReply(cseq); }
std::string error(const std::string& cseq) { return errorReply(cseq); }
// Sent after each row's request as a probe; its ok reply marks where the row's own reply must have
// ended.
std::string online(const std::string& cseq) { return tlxRequest("ONLINE", {{"CSeq", cseq}}); }

// One request of a family's terminal, the reply it must get ("" none) and the events it
// posts, each checked by `check` (may be null).
struct Row {
  std::string name;
  std::string request;
  // Exact reply text expected before the probe's reply; empty when the request gets none.
  std::string reply;
  // Events posted in this order; an empty list means the request posts nothing.
  std::vector<uint16_t> events;
  std::function<void(const CapturedRecord&)> check = nullptr;
};

struct TalkFamily {
  std::string name;
  // The family's accessor and its start and stop entries, handed to the fixture.
  CtrlFamilyEntries entries;
  std::map<uint16_t, RecordLayout> layouts;
  // Type sent in the LOGIN request; console families also send User and Passwd.
  std::string type;
  bool console;
  std::vector<Row> rows;
};

// The base dispatch that the terminal-control, capture, switch-power and talkback-manager
// families share.
std::vector<Row> baseRows() {
  // Adds Data and Option headers to a request, as the family's data requests need.
  auto data = [](const std::string& method, const std::string& cseq) {
    return tlxRequest(method, {{"CSeq", cseq}, {"Data", "D"}, {"Option", "o"}});
  };
  auto value = [](uint16_t expected) {
    return [expected](const CapturedRecord& r) { EXPECT_EQ(r.u16(kStatusValue), expected); };
  };
  // SET is routed by its headers: Data gives 10, Volume gives 12 and Power gives 13, with the
  // value at kStatusValue. Both Volume and Power give 12 then 13; neither, or a Name only, is an
  // error. PLAY is an error too.
  return {
      {"GET", data("GET", "2"), "", {8}},
      {"ADD", data("ADD", "3"), "", {9}},
      {"SET with Data", data("SET", "4"), "", {10}},
      {"DELETE", data("DELETE", "5"), "", {11}},
      {"RUN", tlxRequest("RUN", {{"CSeq", "6"}, {"Id", "4"}}), "", {18},
       [](const CapturedRecord& r) { EXPECT_EQ(r.text(kCSeq), "6"); }},
      {"END", tlxRequest("END", {{"CSeq", "7"}, {"Id", "4"}}), "", {19}},
      {"MOVE", data("MOVE", "8"), "", {21}},
      {"TALKBACK", data("TALKBACK", "9"), "", {26}},
      {"volume", tlxRequest("SET", {{"CSeq", "10"}, {"Volume", "30"}}), "", {12}, value(30)},
      {"power", tlxRequest("SET", {{"CSeq", "11"}, {"Power", "1"}}), "", {13}, value(1)},
      {"volume and power", tlxRequest("SET", {{"CSeq", "12"}, {"Volume", "7"}, {"Power", "2"}}),
       "", {12, 13}},
      {"SET with neither Data, Volume nor Power", tlxRequest("SET", {{"CSeq", "13"}}),
       error("13"), {}},
      {"SET with a Name only", tlxRequest("SET", {{"CSeq", "15"}, {"Name", "n"}}), error("15"),
       {}},
      {"PLAY", tlxRequest("PLAY", {{"CSeq", "14"}}), error("14"), {}},
  };
}

std::map<uint16_t, RecordLayout> baseLayouts() {
  // Volume and power events use the 24-byte status record; the data events use the 48-byte
  // forwarded record.
  std::map<uint16_t, RecordLayout> layouts{{12, kStatus}, {13, kStatus}};
  for (uint16_t event : {8, 9, 10, 11, 18, 19, 21, 26}) layouts[event] = kForward;
  return withHead(layouts);
}

std::vector<Row> micRows() {
  // Each BROADCAST carries the Option "opt" + cseq, so every row's option text is distinct.
  auto broadcast = [](const std::string& cseq, const std::string& data) {
    return tlxRequest("BROADCAST", {{"CSeq", cseq}, {"Data", data}, {"Option", "opt" + cseq}});
  };
  auto option = [](const std::string& text) {
    return [text](const CapturedRecord& r) {
      ASSERT_EQ(r.texts.size(), 2u);
      EXPECT_EQ(r.texts[1].text, text);
    };
  };
  // Only these Data words post: "regions" gives 22, "Terminals" 23, "TERMINALCHECK" 24 and
  // "StopTerminals" 25. "Region" and "RegionsX" post nothing, and neither does a BROADCAST without
  // Data. BROADCAST never gets a reply.
  return {
      {"regions", broadcast("2", "regions"), "", {22}, option("opt2")},
      {"Terminals", broadcast("3", "Terminals"), "", {23}, option("opt3")},
      {"TERMINALCHECK", broadcast("4", "TERMINALCHECK"), "", {24}, option("opt4")},
      {"StopTerminals", broadcast("5", "StopTerminals"), "", {25}, option("opt5")},
      {"Region", broadcast("6", "Region"), "", {}},
      {"RegionsX", broadcast("7", "RegionsX"), "", {}},
      {"BROADCAST without Data", tlxRequest("BROADCAST", {{"CSeq", "8"}}, "body"), "", {}},
      {"SET is ignored", tlxRequest("SET", {{"CSeq", "9"}, {"Data", "d"}, {"Volume", "3"}}), "",
       {}},
      {"TALKBACK", tlxRequest("TALKBACK", {{"CSeq", "10"}, {"Id", "9"}, {"Data", "t"}}, "abc"), "",
       {26},
       [](const CapturedRecord& r) {
         // TALKBACK puts its Id 9 at 20 and has three texts: Data first, then the body.
         EXPECT_EQ(r.u32(20), 9u);
         ASSERT_EQ(r.texts.size(), 3u);
         EXPECT_EQ(r.texts[0].text, "t");
         EXPECT_EQ(r.texts[1].text, "abc");
       }},
  };
}

std::vector<Row> consoleRows() {
  auto value = [](uint32_t expected) {
    return [expected](const CapturedRecord& r) { EXPECT_EQ(r.u32(kForwardValue), expected); };
  };
  // GET takes its Id, and SET, RUN and END take their Mission, into the value at 20. The volume
  // SET puts its target Id at 20 and the volume as 16 bits at 24. DELETE is refused.
  return {
      {"GET", tlxRequest("GET", {{"CSeq", "2"}, {"Data", "Cfg"}, {"Id", "4"}}), "", {8}, value(4)},
      {"SET with Data",
       tlxRequest("SET", {{"CSeq", "3"}, {"Data", "Task"}, {"Mission", "7"}}), "", {10}, value(7)},
      {"RUN", tlxRequest("RUN", {{"CSeq", "4"}, {"Mission", "8"}}), "", {18}, value(8)},
      {"END", tlxRequest("END", {{"CSeq", "5"}, {"Mission", "9"}}), "", {19}, value(9)},
      {"volume", tlxRequest("SET", {{"CSeq", "6"}, {"Volume", "30"}, {"Id", "5"}}), "", {12},
       [](const CapturedRecord& r) {
         EXPECT_EQ(r.u32(kConsoleTarget), 5u);
         EXPECT_EQ(r.u16(kConsoleVolume), 30);
       }},
      {"DELETE", tlxRequest("DELETE", {{"CSeq", "7"}}), error("7"), {}},
  };
}

std::vector<TalkFamily> talkFamilies() {
  // The first four families share the same rows and layouts and differ only in the family and the
  // login Type.
  const std::vector<Row> base = baseRows();
  return {
      {"terminal",
       {&QXTermCtrlListenerSocket::family(), &tlx_startTermCtrlService, &tlx_stopTermCtrlService},
       baseLayouts(), "IP", false, base},
      {"capture",
       {&QXCapCtrListenerSocket::family(), &tlx_startCapCtrlService, &tlx_stopCapCtrlService},
       baseLayouts(), "CAP", false, base},
      {"switch",
       {&QXSwitchPowerListenerSocket::family(), &tlx_startSwitchPowerService,
        &tlx_stopSwitchPowerService},
       baseLayouts(), "SW", false, base},
      {"talkback",
       {&QXTalkbackMgrListenerSocket::family(),
        &startFamily<&QXTalkbackMgrListenerSocket::family>,
        &stopFamily<&QXTalkbackMgrListenerSocket::family>},
       baseLayouts(), "01", false, base},
      {"fire",
       {&QXFireTermCtrlListenerSocket::family(), &tlx_startFireCtrlService,
        &tlx_stopFireCtrlService},
       withHead({{13, kStatus}}), "FR", false,
       {{"switch report", tlxRequest("SET", {{"CSeq", "2"}, {"Switch", "1"}}), "", {13},
         [](const CapturedRecord& r) { EXPECT_EQ(r.u16(kStatusValue), 1); }},
        {"volume only", tlxRequest("SET", {{"CSeq", "3"}, {"Volume", "30"}}), "", {}}}},
      {"mic",
       {&QXMicCtrlListenerSocket::family(), &tlx_startMicCtrlService, &tlx_stopMicCtrlService},
       withHead({{22, kForward}, {23, kForward}, {24, kForward}, {25, kForward}, {26, kTriple}}),
       "MIC", false, micRows()},
      {"console",
       {&QXBroadcastCtrlListenerSocket::family(),
        &startFamily<&QXBroadcastCtrlListenerSocket::family>,
        &stopFamily<&QXBroadcastCtrlListenerSocket::family>},
       withHead({{8, kTriple}, {10, kTriple}, {18, kTriple}, {19, kTriple}, {12, {28}}}),
       "BROADCAST", true, consoleRows()},
  };
}

std::string familyLogin(const TalkFamily& family, const std::string& cseq, uint32_t id,
                        const std::string& type) {
  std::vector<std::pair<std::string, std::string>> headers{
      {"CSeq", cseq}, {"Id", std::to_string(id)}, {"Type", type}};
  // Console families also need User and Passwd to log in.
  if (family.console) {
    headers.emplace_back("User", "op");
    headers.emplace_back("Passwd", "pw");
  }
  return tlxRequest("LOGIN", headers);
}

class TalkFamilyTest : public CtrlHostFixture, public ::testing::WithParamInterface<TalkFamily> {
 protected:
  // Each parameter builds its own fixture from the family's entries and layouts.
  TalkFamilyTest() : CtrlHostFixture(GetParam().entries, 0, 0, GetParam().layouts) {}

  // Logs a terminal of the family in as `id`; returns its type code from the login record.
  uint32_t logIn(SimTlxPeer& peer, uint32_t id) {
    EXPECT_TRUE(peer.send(familyLogin(GetParam(), "1", id, GetParam().type)));
    // The login's ok reply is read by its exact size, so nothing else is consumed.
    EXPECT_EQ(peer.receiveRaw(ok("1").size()), ok("1"));
    auto login = records().next();
    if (!login) {
      ADD_FAILURE() << "no login record";
      return 0;
    }
    EXPECT_EQ(login->u16(2), 1);
    EXPECT_EQ(login->u32(kTerminal), id);
    // Returns 0 after recording a failure, so every later type check in the test fails as well.
    return login->u32(kType);
  }
};

TEST_P(TalkFamilyTest, EventCodes) {
  constexpr uint32_t kId = 70;
  SimTlxPeer& peer = connect();
  const uint32_t typeCode = logIn(peer, kId);
  for (const Row& row : GetParam().rows) {
    SCOPED_TRACE(row.name);
    // The ONLINE probe's reply follows the row's reply, or comes first when there is none.
    ASSERT_TRUE(peer.send(row.request + online("99")));
    const std::string expected = row.reply + ok("99");
    EXPECT_EQ(peer.receiveRaw(expected.size()), expected);
    for (uint16_t event : row.events) {
      auto record = records().next();
      ASSERT_TRUE(record.has_value());
      EXPECT_EQ(record->u16(0), 0);
      EXPECT_EQ(record->u16(2), event);
      // Every posted record repeats the type code and Id taken at login.
      EXPECT_EQ(record->u32(kType), typeCode);
      EXPECT_EQ(record->u32(kTerminal), kId);
      if (row.check) row.check(*record);
    }
  }
  // Nothing else was posted: the next record is the logout.
  peer.close();
  auto logout = records().next();
  ASSERT_TRUE(logout.has_value());
  EXPECT_EQ(logout->bytes, headRecord(0, typeCode, kId));
}

INSTANTIATE_TEST_SUITE_P(Families, TalkFamilyTest, ::testing::ValuesIn(talkFamilies()),
                         [](const ::testing::TestParamInfo<TalkFamily>& info) {
                           return info.param.name;
                         });

// ---- Login rule of the terminal-control family ----

class TalkTermCtrlTest : public CtrlHostFixture {
 protected:
  TalkTermCtrlTest()
      : CtrlHostFixture({&QXTermCtrlListenerSocket::family(), &tlx_startTermCtrlService,
                         &tlx_stopTermCtrlService},
                        0, 0, baseLayouts()) {}

  std::string login(const std::string& cseq, uint32_t id, const std::string& type) {
    return tlxRequest("LOGIN", {{"CSeq", cseq}, {"Id", std::to_string(id)}, {"Type", type}});
  }
};

TEST_F(TalkTermCtrlTest, DuplicateLoginEndsTheRegisteredSessionAndKeepsTheNewcomerUnregistered) {
  LogCapture log;
  SimTlxPeer& first = loggedIn(5);
  uint16_t firstPort = 0;
  ASSERT_EQ(tlx_termCtrlGetPort(5, &firstPort), 0);
  EXPECT_EQ(firstPort, first.localPort());

  SimTlxPeer& second = connect();
  // A second login under the taken id 5 gets an error reply.
  ASSERT_TRUE(second.send(login("2", 5, "PR")));
  EXPECT_EQ(second.receiveRaw(error("2").size()), error("2"));
  EXPECT_TRUE(log.waitForLine({"INFO", "TermCtrlSession client:5 duplicate"}));
  // The registered terminal is closed and logs out under its id.
  EXPECT_EQ(first.countUntilClosed(), 0);
  auto logout = records().next();
  ASSERT_TRUE(logout.has_value());
  EXPECT_EQ(logout->bytes, headRecord(0, 2, 5));
  // Polled because the closed session leaves the id's registration a little later; -5 is the
  // no-session answer.
  EXPECT_TRUE(PollUntil([] { return tlx_termCtrlSetVolume(5, 1) == -5; }));

  // The newcomer stays connected with id 0, unregistered, and may log in afresh.
  ASSERT_TRUE(second.send(online("3")));
  EXPECT_EQ(second.receiveRaw(ok("3").size()), ok("3"));
  // Still at id 0 and unregistered, the newcomer's ONLINE is answered ok but its GET is refused.
  ASSERT_TRUE(second.send(tlxRequest("GET", {{"CSeq", "4"}, {"Data", "D"}})));
  EXPECT_EQ(second.receiveRaw(error("4").size()), error("4"));
  ASSERT_TRUE(second.send(login("5", 5, "PR")));
  EXPECT_EQ(second.receiveRaw(ok("5").size()), ok("5"));
  auto again = records().next();
  ASSERT_TRUE(again.has_value());
  // A fresh login under id 5 now succeeds, and the id's port becomes the newcomer's.
  EXPECT_EQ(again->bytes, headRecord(1, 1, 5));
  uint16_t secondPort = 0;
  ASSERT_EQ(tlx_termCtrlGetPort(5, &secondPort), 0);
  EXPECT_EQ(secondPort, second.localPort());
}

TEST_F(TalkTermCtrlTest, RefusedTypeEndsOnlyTheNewSession) {
  SimTlxPeer& owner = loggedIn(6);
  // CAP, an unknown type and H01 are all refused for this family. Only the intruder is closed, and
  // its logout carries id 0 because it never registered.
  for (const std::string& type : {"CAP", "NOSUCHTYPE", "H01"}) {
    SCOPED_TRACE(type);
    SimTlxPeer& intruder = connect();
    ASSERT_TRUE(intruder.send(login("1", 6, type)));
    EXPECT_EQ(intruder.receiveRaw(error("1").size()), error("1"));
    EXPECT_EQ(intruder.countUntilClosed(), 0);
    auto logout = records().next();
    ASSERT_TRUE(logout.has_value());
    EXPECT_EQ(logout->u16(2), 0);
    EXPECT_EQ(logout->u32(kTerminal), 0u);
  }
  // The registered terminal was never touched: still reachable by id and still talking.
  uint16_t port = 0;
  ASSERT_EQ(tlx_termCtrlGetPort(6, &port), 0);
  EXPECT_EQ(port, owner.localPort());
  ASSERT_TRUE(owner.send(online("7")));
  EXPECT_EQ(owner.receiveRaw(ok("7").size()), ok("7"));
}

TEST_F(TalkTermCtrlTest, LogLinesAreInfo) {
  LogCapture log;
  SimTlxPeer& peer = loggedIn(8);
  EXPECT_TRUE(log.waitForLine({"INFO", "TermCtrlSession client:8 connected"}));
  peer.close();
  EXPECT_TRUE(log.waitForLine({"INFO", "TermCtrlSession client:8 disconnect"}));
  ASSERT_TRUE(records().waitForCount(0, 1));
}

TEST_F(TalkTermCtrlTest, NullAndLineBreakArgumentsAreRefusedAndSendNothing) {
  SimTlxPeer& peer = loggedIn(9);
  EXPECT_EQ(tlx_termCtrlStartBroadcast(9, nullptr), -1);
  EXPECT_EQ(tlx_termCtrlStartPlay(9, nullptr), -1);
  EXPECT_EQ(tlx_termCtrlGetAddress(9, nullptr), -1);
  EXPECT_EQ(tlx_termCtrlGetPort(9, nullptr), -1);
  EXPECT_EQ(tlx_termCtrlReplyOk(9, nullptr), -1);
  // An argument holding CRLF is refused, so it cannot add a header line to the command.
  EXPECT_EQ(tlx_termCtrlReplyOk(9, "1\r\nVolume: 0"), -1);
  EXPECT_EQ(tlx_termCtrlSetDataOption(9, "d\r\n", "o"), -1);
  EXPECT_EQ(tlx_termCtrlSetRaw(9, nullptr), -1);
  // The first bytes the terminal sees are those of the one accepted command.
  ASSERT_EQ(tlx_termCtrlSetVolume(9, 12), 0);
  // CSeq 1 on the first bytes shows that none of the refused calls sent anything to the terminal.
  const std::string volume = "SET TLX/1.0\r\nCSeq: 1\r\nVolume: 12\r\n\r\n";
  EXPECT_EQ(peer.receiveRaw(volume.size()), volume);
}

// ---- Start, stop and per-id entries of the families ----

struct FamilyEntries {
  const char* name;
  QXCtrlFamily& (*family)();
  int (*start)(uint16_t port);
  int (*stop)();
};

bool connectRefused(uint16_t port) {
  PeerSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = LoopbackAddress(port);
  // True when the connect fails, i.e. no listener is open on the port.
  return ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
}

TEST(TalkCtrlEntriesTest, StartStopAndStartAgainOnOnePort) {
  StartTestRuntime();
  const FamilyEntries families[] = {
      {"terminal", &QXTermCtrlListenerSocket::family, &tlx_startTermCtrlService,
       &tlx_stopTermCtrlService},
      {"capture", &QXCapCtrListenerSocket::family, &tlx_startCapCtrlService,
       &tlx_stopCapCtrlService},
      {"fire", &QXFireTermCtrlListenerSocket::family, &tlx_startFireCtrlService,
       &tlx_stopFireCtrlService},
      {"mic", &QXMicCtrlListenerSocket::family, &tlx_startMicCtrlService,
       &tlx_stopMicCtrlService},
      {"switch", &QXSwitchPowerListenerSocket::family, &tlx_startSwitchPowerService,
       &tlx_stopSwitchPowerService},
  };
  for (const FamilyEntries& entries : families) {
    SCOPED_TRACE(entries.name);
    entries.family().setBindAddress(0x7F000001);
    // Port 0 lets the system pick; a second start while running is refused with -6.
    ASSERT_EQ(entries.start(0), 0);
    const uint16_t port = entries.family().listenerPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(entries.start(0), -6);
    for (int round = 0; round < 3; ++round) {
      // The stop closes the listener itself: nobody is accepted any more, and the very same
      // port is free for the next start.
      EXPECT_EQ(entries.stop(), 0);
      // After stop the port refuses connections, and a start on that very port succeeds.
      EXPECT_TRUE(connectRefused(port));
      ASSERT_EQ(entries.start(port), 0);
      EXPECT_EQ(entries.family().listenerPort(), port);
    }
    EXPECT_EQ(entries.stop(), 0);
    // A stop while already stopped also returns 0.
    EXPECT_EQ(entries.stop(), 0);
  }
}

TEST(TalkCtrlEntriesTest, PerIdEntriesAnswerNoSessionForAnUnknownId) {
  constexpr uint32_t kUnknown = 4242;
  uint32_t address = 0;
  uint16_t port = 0;
  TermBroadcastInfo broadcast{};
  TermCaptureInfo capture{};
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"termCtrlSetVolume", [&] { return tlx_termCtrlSetVolume(kUnknown, 1); }},
      {"termCtrlGetPort", [&] { return tlx_termCtrlGetPort(kUnknown, &port); }},
      {"termCtrlKill", [&] { return tlx_termCtrlKill(kUnknown); }},
      {"capCtrlStartCapture", [&] { return tlx_capCtrlStartCapture(kUnknown, &capture); }},
      {"capCtrlGetAddress", [&] { return tlx_capCtrlGetAddress(kUnknown, &address); }},
      {"fireCtrlGet", [&] { return tlx_fireCtrlGet(kUnknown, nullptr); }},
      {"fireCtrlReplyOk", [&] { return tlx_fireCtrlReplyOk(kUnknown, "1"); }},
      {"micCtrlStartBroadcast", [&] { return tlx_micCtrlStartBroadcast(kUnknown, &broadcast); }},
      {"micCtrlSendSet", [&] { return tlx_micCtrlSendSet(kUnknown, "X: 1\r\n\r\n"); }},
      {"switchPowerSetPower", [&] { return tlx_switchPowerSetPower(kUnknown, 3); }},
      {"switchPowerKill", [&] { return tlx_switchPowerKill(kUnknown); }},
      {"broadcastCtrlReplyOk", [&] { return tlx_broadcastCtrlReplyOk(kUnknown, "1"); }},
      {"broadcastCtrlSetDataMission",
       [&] { return tlx_broadcastCtrlSetDataMission(kUnknown, "d", "1", "o"); }},
      {"broadcastCtrlKill", [&] { return tlx_broadcastCtrlKill(kUnknown); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    // Each per-id entry answers -5 when no session has that id.
    EXPECT_EQ(call(), -5);
  }
}

// ---- Manager ----

constexpr size_t kManagerHandle = 4;
constexpr size_t kValueId = 16;  // the Id in volume, power and terminal records

std::map<uint16_t, RecordLayout> talkManagerLayouts() {
  // Manager event sizes: 0 is 8 bytes, 1 is 80, 19 is 24 and 12 to 15 are 28; the data events are
  // 40 bytes with texts at 24 and 32.
  std::map<uint16_t, RecordLayout> layouts{{0, {8}}, {1, {80}}, {19, {24}}};
  for (uint16_t event : {12, 13, 14, 15}) layouts[event] = {28};
  for (uint16_t event : {8, 9, 10, 11, 20, 21}) layouts[event] = {40, {24, 32}};
  return layouts;
}

class TalkManagerTest : public HostSessionTest {
 protected:
  TalkManagerTest()
      : HostSessionTest({&QXManagerListenerSocket::family(), &tlx_startManagerService,
                         &tlx_stopManagerService},
                        1, talkManagerLayouts()) {}
};

TEST_F(TalkManagerTest, DispatchTable) {
  LogCapture log;
  SimTlxPeer& peer = connect();
  ASSERT_TRUE(peer.send(tlxRequest("LOGIN", {{"CSeq", "1"}, {"User", "op"}, {"Passwd", "pw"}})));
  auto login = records().next();
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->u16(2), 1);
  // The login's handle at 4 must recur in every later record of the session.
  const uint32_t handle = login->u32(kManagerHandle);
  EXPECT_TRUE(log.waitForLine({"INFO", "ManagerSession client:op connect"}));

  auto id = [](uint32_t expected) {
    return [expected](const CapturedRecord& r) { EXPECT_EQ(r.u32(kValueId), expected); };
  };
  auto dataText = [](const std::string& data) {
    return [data](const CapturedRecord& r) {
      ASSERT_EQ(r.texts.size(), 2u);
      EXPECT_EQ(r.texts[0].text, data);
    };
  };
  // DELETE with Data gives 11, with or without a body; without Data it is reported by its Id as
  // 19, and with neither it is an error. QUERY does not parse and gets the bare error line. SET
  // gives 12 or 13 and KEEP gives 14 or 15.
  const std::vector<Row> rows = {
      {"GET", tlxRequest("GET", {{"CSeq", "2"}, {"Data", "G"}}), "", {8}, dataText("G")},
      {"ADD", tlxRequest("ADD", {{"CSeq", "3"}, {"Data", "A"}}), "", {9}, dataText("A")},
      {"SET with Data", tlxRequest("SET", {{"CSeq", "4"}, {"Data", "S"}}), "", {10},
       dataText("S")},
      {"DELETE with Data", tlxRequest("DELETE", {{"CSeq", "5"}, {"Data", "T"}}, "xy"), "", {11},
       dataText("T")},
      {"DELETE with Data and Option, no body",
       tlxRequest("DELETE", {{"CSeq", "6"}, {"Data", "T"}, {"Option", "o"}}), "", {11},
       dataText("T")},
      {"DELETE without Data is reported by its Id",
       tlxRequest("DELETE", {{"CSeq", "7"}, {"Id", "7"}, {"Option", "o"}}), "", {19},
       id(7)},
      {"DELETE without Data or Id", tlxRequest("DELETE", {{"CSeq", "8"}}), error("8"), {}},
      // Not a method of this build: the request does not parse.
      {"QUERY does not exist",
       tlxRequest("QUERY", {{"CSeq", "9"}, {"Data", "Q"}, {"Option", "o"}}), kErrorLine + "\r\n",
       {}},
      {"SET volume", tlxRequest("SET", {{"CSeq", "10"}, {"Id", "7"}, {"Volume", "20"}}), "", {12},
       id(7)},
      {"KEEP volume", tlxRequest("KEEP", {{"CSeq", "11"}, {"Id", "7"}, {"Volume", "20"}}), "",
       {14}, id(7)},
      {"SET power", tlxRequest("SET", {{"CSeq", "12"}, {"Id", "7"}, {"Power", "1"}}), "", {13},
       id(7)},
      {"KEEP power", tlxRequest("KEEP", {{"CSeq", "13"}, {"Id", "7"}, {"Power", "1"}}), "", {15},
       id(7)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(peer.send(row.request + online("99")));
    const std::string expected = row.reply + ok("99");
    EXPECT_EQ(peer.receiveRaw(expected.size()), expected);
    for (uint16_t event : row.events) {
      auto record = records().next();
      ASSERT_TRUE(record.has_value());
      // Manager records are kind 1.
      EXPECT_EQ(record->u16(0), 1);
      EXPECT_EQ(record->u16(2), event);
      EXPECT_EQ(record->u32(kManagerHandle), handle);
      if (row.check) row.check(*record);
    }
  }
  peer.close();
  auto bye = records().next();
  ASSERT_TRUE(bye.has_value());
  // Closing the peer posts event 0 carrying the same handle.
  EXPECT_EQ(bye->u16(2), 0);
  EXPECT_EQ(bye->u32(kManagerHandle), handle);
}

}  // namespace
