/*
 * Checks the terminal control client and its helpers without a real terminal. It covers the
 * recursive lock, which only its owning thread can release, and the dotted-address parser. The
 * request builders are compared against exact golden texts, and the 16-bit CSeq counter is checked
 * for wrap-around and for distinct values across threads. The pending-request tests swap the
 * control's clock for a settable atomic, so deadlines pass without waiting, and check which
 * senders' statuses are accepted. The reply parser gets status lines and header blocks directly as
 * strings.
 */
#include "QXNetControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RecursiveLock.h"
#include "TerminalAddress.h"

namespace {

// Copies `value` into a fixed text field; a value longer than N-1 characters is cut to N-1, and
// the last byte is always forced to NUL.
template <size_t N>
void put(char (&field)[N], const char* value) {
  std::strncpy(field, value, N - 1);
  field[N - 1] = '\0';
}

// Value-initialised, so every number is zero and every text is empty; the golden texts below
// depend on which headers an empty field leaves out.
TerminalNetInfo emptyInfo() { return TerminalNetInfo{}; }

// ---- Recursive lock ----

TEST(RecursiveLockTest, OwnerRelocksAndOthersCannotUnlock) {
  RecursiveLock lock;
  lock.lock();
  lock.lock();
  // A second thread's unlock must leave the lock untouched, and that thread must not see itself as
  // the holder.
  std::thread([&] {
    lock.unlock();  // not the owner: ignored
    EXPECT_FALSE(lock.isHeldByCurrentThread());
  }).join();
  EXPECT_TRUE(lock.isHeldByCurrentThread());
  // The lock was taken twice, so one unlock still leaves it held; only the second unlock releases
  // it.
  lock.unlock();
  EXPECT_TRUE(lock.isHeldByCurrentThread());
  lock.unlock();
  EXPECT_FALSE(lock.isHeldByCurrentThread());
  // After the count reaches zero, another thread can take the lock; this shows the owner was
  // cleared, not just the count.
  std::thread([&] {
    lock.lock();
    EXPECT_TRUE(lock.isHeldByCurrentThread());
    lock.unlock();
  }).join();
}

TEST(RecursiveLockTest, ExcludesOtherThreads) {
  RecursiveLock lock;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        // Each iteration takes the lock twice in the same thread. A non-recursive lock would hang
        // here, and missing exclusion would lose increments of the plain int, leaving it under 4 ×
        // 5000 = 20000.
        std::lock_guard<RecursiveLock> outer(lock);
        std::lock_guard<RecursiveLock> inner(lock);
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 20000);
}

// ---- Terminal address ----

TEST(TerminalAddressTest, AcceptsOnlyDottedAddressesOtherThanZero) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  };
  // The rejected cases are: the all-zero address, a part above 255, three parts, a trailing blank,
  // trailing text after the fourth part, a non-number, an empty string and a null pointer. The
  // expected value is checked only for accepted cases.
  const Case cases[] = {
      {"192.168.1.99", true, 0xC0A80163}, {"127.0.0.2", true, 0x7F000002}, {"255.255.255.255", true, 0xFFFFFFFF},
      {"0.0.0.0", false, 0},              {"300.1.1.1", false, 0},         {"1.2.3", false, 0},
      {"1.2.3.4 ", false, 0},             {"abc", false, 0},               {"", false, 0},
      {nullptr, false, 0},                {"1.2.3.4;reboot", false, 0},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE cannot take a null pointer, so the null case is labelled instead.
    SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
    uint32_t value = 0;
    EXPECT_EQ(parseTerminalAddress(c.text, &value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// ---- Request builders ----

TEST(NetControlRequestTest, SettingsRequestGolden) {
  QXNetControl control;
  TerminalNetInfo info = emptyInfo();
  info.id = 7;
  put(info.type, "IP");
  put(info.lineToken, "SET");
  info.cseq = 12;
  info.newId = 9;
  put(info.mac, "00-11-22-33-44-55");
  put(info.ipText, "10.0.0.5");
  put(info.mask, "255.255.255.0");
  put(info.gateway, "10.0.0.1");
  put(info.server, "10.0.0.2");
  info.serverPort = 6000;
  put(info.dns1, "8.8.8.8");
  put(info.website, "www.example.com");
  info.speed = 100;
  info.useDns = 1;
  info.rebootMode = 2;
  put(info.svcConfig, "x=1");
  // The golden text fixes the header order. The first line is id, type and lineToken. Server2
  // reuses the server text because server2 is empty. DNS2 is absent because its text is empty.
  // Reboot comes twice: once as the bare mode and once as the reboot code followed by the mode.
  EXPECT_EQ(control.buildSettingsRequest(info),
            "7 IP SET TLX/1.0\r\n"
            "CSeq: 12\r\n"
            "Type: IP\r\n"
            "ID: 9\r\n"
            "MAC: 00-11-22-33-44-55\r\n"
            "IP: 10.0.0.5\r\n"
            "Mask: 255.255.255.0\r\n"
            "Gateway: 10.0.0.1\r\n"
            "Server: 10.0.0.2:6000\r\n"
            "Server2: 10.0.0.2:59139\r\n"
            "DNS1: 8.8.8.8\r\n"
            "Website: www.example.com\r\n"
            "IsBroadcast: 0\r\n"
            "Speed: 100\r\n"
            "UseDNS: 1\r\n"
            "AutoIP: 0\r\n"
            "Reboot: 2\r\n"
            "Reboot: RB735,2\r\n"
            "SvcConfig: x=1\r\n"
            "\r\n");
}

TEST(NetControlRequestTest, SettingsRequestWithoutOptionalTexts) {
  QXNetControl control;
  TerminalNetInfo info = emptyInfo();
  info.cseq = 3;
  info.isBroadcast = 1;
  // With every text empty, the first line becomes "0", two empty words and the dialect token,
  // which gives three blanks. The text headers are dropped, except Type, which is written even
  // when empty.
  info.autoIp = 1;
  // An empty server still yields the second-server header, pointing at the update-data port.
  EXPECT_EQ(control.buildSettingsRequest(info),
            "0   TLX/1.0\r\n"
            "CSeq: 3\r\n"
            "Type: \r\n"
            "ID: 0\r\n"
            "Server2: :59139\r\n"
            "IsBroadcast: 1\r\n"
            "Speed: 0\r\n"
            "UseDNS: 0\r\n"
            "AutoIP: 1\r\n"
            "Reboot: 0\r\n"
            "Reboot: RB735,0\r\n"
            "\r\n");
}

TEST(NetControlRequestTest, SecondServerAndRebootCodeSetting) {
  QXNetControl control;
  ControlSettings settings;
  settings.rebootCode = "XY123";
  // setSettings replaces the default reboot code, so only the new code may appear. A filled
  // server2 gets its own address and port in Server2.
  control.setSettings(settings);
  TerminalNetInfo info = emptyInfo();
  put(info.server, "10.0.0.2");
  info.serverPort = 6000;
  put(info.server2, "10.0.0.3");
  info.server2Port = 7000;
  info.rebootMode = 1;
  std::string request = control.buildSettingsRequest(info);
  EXPECT_NE(request.find("Server: 10.0.0.2:6000\r\nServer2: 10.0.0.3:7000\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("Reboot: XY123,1\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.find("RB735"), std::string::npos);
}

// Texts filled to capacity, without a terminating NUL, make a request far above 513 bytes;
// it is built whole and nothing is read past a field.
TEST(NetControlRequestTest, SettingsRequestWithEveryTextFull) {
  QXNetControl control;
  TerminalNetInfo info = emptyInfo();
  for (char* field : {info.type, info.mac, info.lineToken, info.ipText, info.mask, info.gateway, info.server,
                      info.server2, info.dns1, info.dns2}) {
    // Exactly 32 bytes with no NUL; the Type check below expects all 32, so each field is read up
    // to its array size and no further.
    std::memset(field, 'a', 32);
  }
  std::memset(info.website, 'w', sizeof info.website);
  std::memset(info.svcConfig, 's', sizeof info.svcConfig);
  std::string request = control.buildSettingsRequest(info);
  EXPECT_GT(request.size(), 513u);
  // The website field is filled over its whole size, and all 129 bytes must reach the request.
  EXPECT_NE(request.find("Website: " + std::string(129, 'w') + "\r\n"), std::string::npos);
  EXPECT_NE(request.find("SvcConfig: " + std::string(256, 's') + "\r\n\r\n"), std::string::npos);
  EXPECT_NE(request.find("Type: " + std::string(32, 'a') + "\r\n"), std::string::npos);
}

TEST(NetControlRequestTest, RebootAndQueryGolden) {
  QXNetControl control;
  TerminalNetInfo info = emptyInfo();
  info.id = 7;
  put(info.type, "IP");
  put(info.mac, "00-11-22-33-44-55");
  info.cseq = 3;
  // The reboot request puts the MAC on the first line in place of lineToken and takes the mode as
  // an argument. The GET request is static and carries only the CSeq and the broadcast flag.
  EXPECT_EQ(control.buildRebootRequest(info, 1),
            "7 IP 00-11-22-33-44-55 TLX/1.0\r\nCSeq: 3\r\nType: IP\r\nReboot: RB735,1\r\n\r\n");
  EXPECT_EQ(QXNetControl::buildGetRequest(5, false), "GET TLX/1.0\r\nCSeq: 5\r\nIsBroadcast: 0\r\n\r\n");
  // 65535, the largest uint16 value, is written in full.
  EXPECT_EQ(QXNetControl::buildGetRequest(65535, true), "GET TLX/1.0\r\nCSeq: 65535\r\nIsBroadcast: 1\r\n\r\n");
}

TEST(NetControlRequestTest, SettingsHaveTheTerminalProfileDefaults) {
  ControlSettings settings;
  EXPECT_EQ(settings.rebootCode, "RB735");
  EXPECT_EQ(settings.testModeCode, "7T204");
}

// ---- CSeq counter ----

TEST(NetControlCSeqTest, StartsAtOneAndWrapsToZero) {
  QXNetControl control;
  // The counter's first value is 1. The loop makes calls for 2 through 65534, so the next call
  // returns 65535 and the one after wraps to 0.
  EXPECT_EQ(control.nextCSeq(), 1);
  for (int i = 2; i < 65535; ++i) control.nextCSeq();
  EXPECT_EQ(control.nextCSeq(), 65535);
  EXPECT_EQ(control.nextCSeq(), 0);
  EXPECT_EQ(control.nextCSeq(), 1);
}

TEST(NetControlCSeqTest, ThreadsNeverGetTheSameValue) {
  QXNetControl control;
  std::vector<std::vector<uint16_t>> taken(4);
  std::vector<std::thread> threads;
  for (auto& mine : taken) {
    threads.emplace_back([&control, &mine] {
      // Each thread appends only to its own vector, so the vectors need no lock; only nextCSeq is
      // shared.
      for (int i = 0; i < 5000; ++i) mine.push_back(control.nextCSeq());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<uint16_t> distinct;
  for (const auto& mine : taken) distinct.insert(mine.begin(), mine.end());
  // 20000 calls stay below the 65536 values a uint16 can hold, so a wrap cannot cause repeats;
  // 20000 distinct values mean no two calls got the same number.
  EXPECT_EQ(distinct.size(), 20000u);
}

// ---- Pending requests ----

constexpr uint32_t kTerminal = 0x0A000005;

class PendingTest : public ::testing::Test {
 protected:
  PendingTest() {
    // The control reads time only through this clock, so a test moves deadlines by changing now_.
    // now_ is declared before control_, so it is built first and destroyed last, and it outlives
    // every call to the clock.
    control_.setSecondsClock([this] { return now_.load(); });
  }
  std::atomic<int64_t> now_{1000};
  QXNetControl control_;
};

TEST_F(PendingTest, StatusLifecycleAndDeadline) {
  // Added while the clock reads 1000; the checks below show the deadline is 1005 under this
  // fixture.
  control_.addRequest(5, ReplySources::only(kTerminal));
  EXPECT_EQ(control_.getStatus(5), 0);
  control_.setStatus(6, 200);  // no such request: nothing happens
  EXPECT_EQ(control_.getStatus(6), 0);
  control_.setStatus(5, 200);
  EXPECT_EQ(control_.getStatus(5), 200);
  now_ += 5;  // the deadline itself still counts
  EXPECT_EQ(control_.getStatus(5), 200);
  now_ += 1;  // a status that came too late to be collected becomes 100
  EXPECT_EQ(control_.getStatus(5), 100);
  // waitResponse returns at once with the late-status 100 instead of waiting, and takes the
  // request off the table.
  EXPECT_EQ(control_.waitResponse(5), 100);
  EXPECT_EQ(control_.getStatus(5), 0);  // collected and removed
}

TEST_F(PendingTest, WaitReturnsTheStoredStatusAndRemovesTheRequest) {
  for (int status : {200, 400}) {
    // The same CSeq is added again on each pass, which works only because waitResponse removed the
    // previous entry.
    control_.addRequest(9, ReplySources::only(kTerminal));
    control_.setStatus(9, status);
    EXPECT_EQ(control_.waitResponse(9), status);
    EXPECT_EQ(control_.getStatus(9), 0);
  }
  EXPECT_EQ(control_.waitResponse(77), -1);  // never added: no endless wait
}

TEST_F(PendingTest, RepliesCountOnlyFromTheirSources) {
  constexpr uint32_t kOther = 0x0A000007;
  constexpr uint32_t kStranger = 0x0A000009;
  struct Case {
    const char* what;
    ReplySources sources;
    uint32_t sender;
    int status;
  } cases[] = {
      {"the addressed terminal", ReplySources::only(kTerminal), kTerminal, 200},
      {"a stranger to a unicast request", ReplySources::only(kTerminal), kStranger, 0},
      {"the new address of a settings request", ReplySources::either(kTerminal, kOther), kOther, 200},
      {"a stranger to a settings request", ReplySources::either(kTerminal, kOther), kStranger, 0},
      {"anyone to a broadcast", ReplySources::any(), kStranger, 200},
  };
  for (const Case& c : cases) {
    control_.addRequest(21, c.sources);
    // offerStatus stores the status only if the sender is among the request's sources. A rejected
    // sender leaves the request pending at 0.
    control_.offerStatus(21, 200, c.sender);
    EXPECT_EQ(control_.getStatus(21), c.status) << c.what;
    // Removed so the next case can add CSeq 21 again.
    control_.removeRequest(21);
  }
}

TEST_F(PendingTest, WaitSeesAStatusSetFromAnotherThread) {
  control_.addRequest(11, ReplySources::only(kTerminal));
  // The status may be set before or after waitResponse starts waiting; either order has to yield
  // 200.
  std::thread replier([this] { control_.setStatus(11, 200); });
  EXPECT_EQ(control_.waitResponse(11), 200);
  replier.join();
}

TEST_F(PendingTest, InvalidAddressIsNotSent) {
  // Each of these texts fails the address parser, so nothing is sent and -1 comes back.
  for (const char* address : {static_cast<const char*>(nullptr), "300.1.1.1", "0.0.0.0", "terminal"}) {
    EXPECT_EQ(control_.queryTerminal(address), -1);
  }
  EXPECT_EQ(control_.sendSettings(nullptr), -1);
  EXPECT_EQ(control_.sendReboot(nullptr, 1), -1);
  // No socket: the send fails and the request is taken off again.
  TerminalNetInfo info = emptyInfo();
  info.ip = 0x7F000001;
  // sendReboot writes the CSeq it used into info, so the next line looks up that exact request and
  // finds it gone.
  EXPECT_EQ(control_.sendReboot(&info, 1), -1);
  EXPECT_EQ(control_.getStatus(info.cseq), 0);
}

// ---- Reply parser ----

TEST(NetControlParserTest, HeaderIndexOverEveryHeaderForm) {
  struct Case {
    const char* line;
    int index;
  };
  const Case cases[] = {
      {"CSeq: 1\r\n", 0},       {"ID: 1\r\n", 1},          {"Type: IP\r\n", 2},     {"Ver: 1\r\n", 3},
      {"MAC: m\r\n", 4},        {"IP: 1.2.3.4\r\n", 5},    {"Mask: m\r\n", 6},      {"Gateway: g\r\n", 7},
      {"Server: h:1\r\n", 8},   {"Server2: h:1\r\n", 10},  {"DNS1: d\r\n", 12},     {"DNS2: d\r\n", 13},
      {"Website: w\r\n", 14},   {"UseDNS: 1\r\n", 16},     {"AutoIP: 1\r\n", 17},   {"Reboot: RB735,1\r\n", 18},
      {"SN: 1\r\n", 19},        {"Mode: m\r\n", 20},       {"IsBroadcast: 1\r\n", 21}, {"Speed: 10\r\n", 22},
      {"SvcConfig: x\r\n", 23}, {"cseq: 1\r\n", 24},       {"CSeq 1\r\n", 24},      {"Foo: bar\r\n", 24},
      {"", 24},                 {"Type:IP\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Matching is case-sensitive and needs the colon, but the blank after it is optional
    // ("Type:IP" gives 2). Anything unknown, including an empty line, gives 24.
    EXPECT_EQ(QXNetControl::headerIndex(c.line), c.index);
  }
}

TEST(NetControlParserTest, StatusLine) {
  struct Case {
    const char* text;
    int status;
  };
  const Case cases[] = {
      {"TLX/1.0 200 OK\r\n\r\n", 200},  {"TLX/1.0 400 Error\r\n\r\n", 400}, {"TLX/1.0 404 NotFound\r\n", 200},
      {"TLX/1.0 200 OK", 200},          {"TLX/1.0 200\r\nCSeq: 1\r\n", 0},   {"TLX/1.0 OK 200\r\n", 0},
      {"HTTP/1.1 200 OK\r\n", 0},       {"GET TLX/1.0\r\nCSeq: 1\r\n", 0},   {"", 0},
      {"TLX/1.0 200 AVeryLongReasonPhraseIndeed\r\n", 200},
  };
  // Only a status line starting with the TLX/1.0 token is read. A code followed by a reason phrase
  // counts even without a line end, and the length of the phrase does not matter. A bare "200"
  // with no phrase, reversed words, another protocol, or a request line gives 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TerminalNetInfo reply = emptyInfo();
    EXPECT_EQ(QXNetControl::parseResponse(c.text, &reply), c.status);
  }
}

TEST(NetControlParserTest, HeaderValues) {
  struct Case {
    const char* what;
    const char* headers;
    std::function<void(const TerminalNetInfo&)> check;
  };
  // The cases show these rules. A text keeps only its first word and is cut to the field size
  // minus one, so 40 digits become 31. Any nonzero UseDNS becomes 1. Only speeds 10 and 100 are
  // kept. SvcConfig keeps its leading blank. A server without a port is not taken. Reboot, SN and
  // IsBroadcast are read past without filling anything.
  const Case cases[] = {
      {"CSeq and ID", "CSeq: 12\r\nID: 7\r\n", [](const TerminalNetInfo& r) {
         EXPECT_EQ(r.cseq, 12);
         EXPECT_EQ(r.id, 7u);
       }},
      {"texts", "Type: IP\r\nVer: V1.2\r\nMAC: 00-11\r\nIP: 10.0.0.5\r\nMask: 255.0.0.0\r\nGateway: 10.0.0.1\r\n"
                "DNS1: 8.8.8.8\r\nDNS2: 8.8.4.4\r\nMode: dhcp\r\n",
       [](const TerminalNetInfo& r) {
         EXPECT_STREQ(r.type, "IP");
         EXPECT_STREQ(r.ver, "V1.2");
         EXPECT_STREQ(r.mac, "00-11");
         EXPECT_STREQ(r.ipText, "10.0.0.5");
         EXPECT_STREQ(r.mask, "255.0.0.0");
         EXPECT_STREQ(r.gateway, "10.0.0.1");
         EXPECT_STREQ(r.dns1, "8.8.8.8");
         EXPECT_STREQ(r.dns2, "8.8.4.4");
         EXPECT_STREQ(r.mode, "dhcp");
       }},
      {"servers", "Server: 10.1.1.1:6000\r\nServer2: host.example:59139\r\n", [](const TerminalNetInfo& r) {
         EXPECT_STREQ(r.server, "10.1.1.1");
         EXPECT_EQ(r.serverPort, 6000);
         EXPECT_STREQ(r.server2, "host.example");
         EXPECT_EQ(r.server2Port, 59139);
       }},
      {"server without port does not match", "Server: 10.1.1.1\r\n", [](const TerminalNetInfo& r) {
         EXPECT_STREQ(r.server, "");
         EXPECT_EQ(r.serverPort, 0);
       }},
      {"website", "Website: www.example.com\r\n",
       [](const TerminalNetInfo& r) { EXPECT_STREQ(r.website, "www.example.com"); }},
      {"empty website", "Website: \r\nType: IP\r\n", [](const TerminalNetInfo& r) {
         EXPECT_STREQ(r.website, "");
         EXPECT_STREQ(r.type, "IP");
       }},
      {"website cut off at the end", "Website: w",
       [](const TerminalNetInfo& r) { EXPECT_STREQ(r.website, ""); }},
      {"flags", "UseDNS: 5\r\nAutoIP: 0\r\n", [](const TerminalNetInfo& r) {
         EXPECT_EQ(r.useDns, 1);
         EXPECT_EQ(r.autoIp, 0);
       }},
      {"speed 50 is not kept", "Speed: 50\r\n", [](const TerminalNetInfo& r) { EXPECT_EQ(r.speed, 0); }},
      {"speed 100 is kept", "Speed: 100\r\n", [](const TerminalNetInfo& r) { EXPECT_EQ(r.speed, 100); }},
      {"speed 10 is kept", "Speed: 10\r\n", [](const TerminalNetInfo& r) { EXPECT_EQ(r.speed, 10); }},
      {"service config keeps its leading blank", "SvcConfig: a b\r\n",
       [](const TerminalNetInfo& r) { EXPECT_STREQ(r.svcConfig, " a b"); }},
      {"skipped headers", "Reboot: RB735,2\r\nSN: 99\r\nIsBroadcast: 1\r\nFoo: bar\r\n",
       [](const TerminalNetInfo& r) {
         EXPECT_EQ(r.isBroadcast, 0);
         EXPECT_EQ(r.rebootMode, 0);
         EXPECT_EQ(r.id, 0u);
       }},
      {"one word of a text", "Type: a b\r\n", [](const TerminalNetInfo& r) { EXPECT_STREQ(r.type, "a"); }},
      {"text kept within its field", "Type: 0123456789012345678901234567890123456789\r\n",
       [](const TerminalNetInfo& r) { EXPECT_STREQ(r.type, "0123456789012345678901234567890"); }},
      {"an empty value does not take the next line", "Type: \r\nVer: x\r\n", [](const TerminalNetInfo& r) {
         EXPECT_STREQ(r.type, "");
         EXPECT_STREQ(r.ver, "x");
       }},
      {"non-numeric CSeq does not match", "CSeq: abc\r\n", [](const TerminalNetInfo& r) { EXPECT_EQ(r.cseq, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalNetInfo reply = emptyInfo();
    // The status line comes first, so parseResponse reaches the headers and returns 200 before
    // each check runs.
    std::string text = std::string("TLX/1.0 200 OK\r\n") + c.headers;
    EXPECT_EQ(QXNetControl::parseResponse(text.c_str(), &reply), 200);
    c.check(reply);
  }
}

TEST(NetControlParserTest, ErrorReplyStillCarriesItsCSeq) {
  TerminalNetInfo reply = emptyInfo();
  // The headers after a 400 status line are still parsed, so the CSeq is filled for an error reply
  // too.
  EXPECT_EQ(QXNetControl::parseResponse("TLX/1.0 400 Error\r\nCSeq: 33\r\n\r\n", &reply), 400);
  EXPECT_EQ(reply.cseq, 33);
}

TEST(NetControlParserTest, NextLine) {
  const char* text = "a\r\nb\nc\r\n";
  // Only CRLF ends a line. The first call skips "a\r\n". The second skips the whole of "b\nc\r\n",
  // because the bare LF after b is passed over, and returns the empty end. With no CRLF or a null
  // input, the result is null.
  EXPECT_STREQ(QXNetControl::nextLine(text), "b\nc\r\n");
  EXPECT_STREQ(QXNetControl::nextLine(QXNetControl::nextLine(text)), "");
  EXPECT_EQ(QXNetControl::nextLine("no line end"), nullptr);
  EXPECT_EQ(QXNetControl::nextLine(nullptr), nullptr);
}

}  // namespace
