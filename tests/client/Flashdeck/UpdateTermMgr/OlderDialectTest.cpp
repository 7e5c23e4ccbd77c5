// The talk build's control client speaks the older dialect: its requests and reply parsing
// against a simulated terminal of that dialect over loopback UDP.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "QXNetControl.h"
#include "QXSchedule.h"
#include "NetInfoReplies.h"
#include "support/SimControlTerminal.h"
#include "support/SimOlderControlDialect.h"

namespace {

// Compiling this file fails unless the build flag is set, because these expectations hold only for
// the older dialect.
static_assert(MERVANE_TALK_BUILD, "the older dialect is the talk build's");

constexpr uint32_t kLoopback = 0x7F000001;

using SimOlderControlDialect::Header;
using SimOlderControlDialect::Request;

// Fills a text field with `fill` up to its capacity (the last byte stays the NUL).
template <size_t N>
void fillToCapacity(char (&field)[N], char fill) {
  // Writes N-1 fill bytes and then the NUL, so each text is exactly one shorter than its field.
  std::memset(field, fill, N - 1);
  field[N - 1] = '\0';
}

class OlderDialectTest : public ::testing::Test {
 protected:
  // The simulated terminal must be open before its port is handed over. The reply record is
  // global, so it is cleared to drop replies from earlier tests. The callback and deadline are set
  // before open, and the schedule is started last.
  void SetUp() override {
    ASSERT_TRUE(terminal_.ok());
    Replies::instance().received.clear();
    control_.setControlPort(terminal_.port());
    control_.setReplyCallback(&Replies::record);
    // Short deadline: a lost request fails the test quickly instead of after 30 s.
    control_.setDeadlineSeconds(5);
    ASSERT_EQ(control_.open(0), 0);
    schedule_.start();
  }
  void TearDown() override { schedule_.stop(); }

  // Uses the loopback address so requests reach the simulated terminal. newId differs from id, so
  // the ID header can be seen to carry newId.
  TerminalNetInfo settingsFor(const char* server, uint16_t port) {
    TerminalNetInfo info{};
    info.ip = kLoopback;
    info.id = 4;
    info.newId = 9;
    std::strcpy(info.type, "IP");
    std::strcpy(info.server, server);
    info.serverPort = port;
    info.rebootMode = 1;
    return info;
  }

  SimControlTerminal terminal_;
  QXSchedule schedule_;
  // Declared after schedule_, so it is built on an existing schedule and destroyed before it.
  QXNetControl control_{schedule_};
};

TEST_F(OlderDialectTest, SettingsCarryServerAndBootHeadersOnlyWithAServer) {
  struct Case {
    const char* server;
    std::vector<std::string> server1;
    std::vector<std::string> boot;
  };
  const Case cases[] = {
      {"10.1.1.1", {"10.1.1.1:6000"}, {"10.1.1.1:59000"}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    TerminalNetInfo info = settingsFor(c.server, 6000);
    // sendSettings blocks until the reply, so it runs on another thread while this thread plays
    // the terminal. If an ASSERT returns early, the std::async future's destructor still waits for
    // the send, which the 5-second deadline bounds.
    auto status = std::async(std::launch::async, [&] { return control_.sendSettings(&info); });
    std::optional<Request> request = terminal_.answerOlder(200);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(status.get(), 200);
    ASSERT_TRUE(request->complete);
    EXPECT_EQ(request->lineTokens, (std::vector<std::string>{"4", "IP", "TLX/1.0"}));
    // The CSeq is read back from info, because sendSettings stores the number it used there.
    EXPECT_EQ(request->values("CSeq"), std::vector<std::string>{std::to_string(info.cseq)});
    EXPECT_EQ(request->values("ID"), std::vector<std::string>{"9"});
    EXPECT_EQ(request->values("Server"), c.server1);
    // With a server, Boot pairs the server address with port 59000. With an empty server, both
    // Server and Boot are left out.
    EXPECT_EQ(request->values("Boot"), c.boot);
    // Reboot comes twice: once as the bare mode and once as the reboot code with the mode.
    EXPECT_EQ(request->values("Reboot"), (std::vector<std::string>{"1", "RB735,1"}));
    for (const char* absent : {"Server2", "Speed", "SvcConfig"}) EXPECT_FALSE(request->has(absent)) << absent;
  }
}

TEST_F(OlderDialectTest, SettingsWithEveryTextAtCapacityArriveWhole) {
  TerminalNetInfo info = settingsFor("", 65535);
  info.id = 4000000000u;
  info.newId = 4000000001u;
  fillToCapacity(info.type, 't');
  fillToCapacity(info.mac, 'm');
  fillToCapacity(info.ipText, 'i');
  fillToCapacity(info.mask, 'k');
  fillToCapacity(info.gateway, 'g');
  fillToCapacity(info.server, 's');
  fillToCapacity(info.dns1, 'd');
  fillToCapacity(info.dns2, 'e');
  fillToCapacity(info.website, 'w');
  info.rebootMode = 255;
  const std::string text = control_.buildSettingsRequest(info);
  EXPECT_GT(text.size(), 513u);

  auto status = std::async(std::launch::async, [&] { return control_.sendSettings(&info); });
  std::optional<Request> request = terminal_.answerOlder(200);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(status.get(), 200);
  ASSERT_TRUE(request->complete);
  // The ID texts are the 32-bit values read as signed: 4000000000 − 4294967296 = −294967296, and
  // newId gives −294967295.
  EXPECT_EQ(request->lineTokens, (std::vector<std::string>{"-294967296", std::string(31, 't'), "TLX/1.0"}));
  const std::vector<std::pair<const char*, std::string>> expected = {
      {"Type", std::string(31, 't')},          {"ID", "-294967295"},
      {"MAC", std::string(31, 'm')},           {"IP", std::string(31, 'i')},
      {"Mask", std::string(31, 'k')},          {"Gateway", std::string(31, 'g')},
      {"Server", std::string(31, 's') + ":65535"}, {"Boot", std::string(31, 's') + ":59000"},
      {"DNS1", std::string(31, 'd')},          {"DNS2", std::string(31, 'e')},
      {"Website", std::string(128, 'w')},
  };
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(request->values(name), std::vector<std::string>{value}) << name;
  }
  EXPECT_EQ(request->values("Reboot"), (std::vector<std::string>{"255", "RB735,255"}));
}

TEST_F(OlderDialectTest, RebootAlwaysAsksForMode2AndThe200CompletesIt) {
  TerminalNetInfo info = settingsFor("", 0);
  std::strcpy(info.mac, "00:11:22:33:44:55");
  // sendReboot takes no mode here. The request asks for mode 2 even though settingsFor set
  // rebootMode to 1, and the MAC does not appear on the first line.
  auto status = std::async(std::launch::async, [&] { return control_.sendReboot(&info); });
  std::optional<Request> request = terminal_.answerOlder(200);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(status.get(), 200);
  ASSERT_TRUE(request->complete);
  EXPECT_EQ(request->lineTokens, (std::vector<std::string>{"4", "IP", "TLX/1.0"}));
  EXPECT_EQ(request->headers, (std::vector<Header>{{"CSeq", std::to_string(info.cseq)},
                                                   {"Type", "IP"},
                                                   {"Reboot", "RB735,2"}}));
}

TEST_F(OlderDialectTest, RepliesAreReadInTheOlderDialect) {
  TerminalNetInfo info = settingsFor("", 0);
  auto status = std::async(std::launch::async, [&] { return control_.sendReboot(&info); });
  const std::vector<Header> headers = {
      {"ID", "7"},           {"Type", "MIC"},          {"Ver", "V1.2"},
      {"MAC", "aa:bb"},      {"IP", "10.0.0.7"},       {"Mask", "255.0.0.0"},
      {"Gateway", "10.0.0.1"}, {"Server", "10.0.0.2:6000"}, {"Boot", "10.0.0.3:7000"},
      {"DNS1", "8.8.8.8"},   {"DNS2", "8.8.4.4"},      {"Website", "www.example.test"},
      {"UseDNS", "5"},       {"AutoIP", "1"},          {"Mode", "M2"},
      {"Speed", "100"},      {"SvcConfig", "a b"},     {"Reboot", "RB735,2"},
      {"SN", "S123"},        {"IsBroadcast", "1"},     {"Server2", "10.0.0.9:59139"},
  };
  // The reply carries every header, including ones the older dialect does not read, so the test
  // can check they leave their fields untouched.
  ASSERT_TRUE(terminal_.answerOlder(200, headers).has_value());
  EXPECT_EQ(status.get(), 200);
  // The callback runs on the control's thread, so the test waits for the record instead of reading
  // it right away.
  ASSERT_TRUE(Replies::instance().waitFor(1));
  const TerminalNetInfo& reply = Replies::instance().received.at(0);

  // Every field as the older dialect fills it: Boot without its port, and nothing of
  // Speed, SvcConfig, Server2, Reboot, SN or IsBroadcast.
  EXPECT_EQ(reply.id, 7u);
  // The ID header fills id; newId stays 0. ip is the loopback address that requests were sent to.
  EXPECT_EQ(reply.newId, 0u);
  EXPECT_EQ(reply.cseq, info.cseq);
  EXPECT_EQ(reply.ip, kLoopback);
  const std::vector<std::pair<const char*, std::string>> texts = {
      {reply.type, "MIC"},        {reply.ver, "V1.2"},       {reply.mac, "aa:bb"},
      {reply.ipText, "10.0.0.7"}, {reply.mask, "255.0.0.0"}, {reply.gateway, "10.0.0.1"},
      {reply.server, "10.0.0.2"}, {reply.boot, "10.0.0.3"},  {reply.dns1, "8.8.8.8"},
      {reply.dns2, "8.8.4.4"},    {reply.website, "www.example.test"}, {reply.mode, "M2"},
  };
  for (const auto& [field, value] : texts) EXPECT_EQ(std::string(field), value);
  EXPECT_EQ(reply.serverPort, 6000);
  EXPECT_EQ(reply.useDns, 1);
  EXPECT_EQ(reply.autoIp, 1);
  EXPECT_EQ(reply.rebootMode, 0);
  EXPECT_EQ(reply.isBroadcast, 0);
  EXPECT_EQ(QXNetControl::headerIndex("Speed: 100\r\n"), QXNetControl::kUnknownHeader);
  EXPECT_EQ(QXNetControl::headerIndex("Boot: 1.2.3.4:5\r\n"), 10);
  // In this dialect, Boot takes index 10 and the unknown index is 22, so Speed is unknown.
  EXPECT_EQ(QXNetControl::kUnknownHeader, 22);
}

TEST_F(OlderDialectTest, PendingRequestsHaveThirtySecondsByDefault) {
  QXSchedule schedule;
  QXNetControl control(schedule);
  int64_t now = 1000;
  control.setSecondsClock([&now] { return now; });
  // A fresh control, so the default deadline applies. No status is ever set: the request reads 0
  // until 1030 and 100 from 1031 on.
  control.addRequest(5, ReplySources::only(kLoopback));
  now += 30;
  EXPECT_EQ(control.getStatus(5), 0);
  now += 1;
  EXPECT_EQ(control.getStatus(5), 100);
}

TEST_F(OlderDialectTest, BasePollAsksToRunInTheNextPass) {
  EXPECT_EQ(control_.poll(), 0);
}

}  // namespace
