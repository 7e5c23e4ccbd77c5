// The boot control against simulated terminals on 127.0.0.2 (and a stranger on 127.0.0.3).
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QXSchedule.h"
#include "QXUpdateBootControl.h"
#include "support/SimBootTerminal.h"
#include "support/SimControlTerminal.h"

namespace {

// Bound for every wait in the file, on datagrams and on callback lines alike, so a missing reply
// fails the test instead of hanging it.
constexpr auto kTimeout = std::chrono::seconds(10);
const uint8_t kReplyAddress[4] = {192, 168, 1, 50};

// Copies exactly `length` bytes rather than stopping at a zero byte, so literal frames with
// embedded zeros keep them all.
std::vector<uint8_t> bytes(const char* text, size_t length) {
  return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(text), reinterpret_cast<const uint8_t*>(text) + length);
}

// What the reply callback saw; the test passes it as the context.
struct Lines {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> texts;
  std::vector<std::thread::id> threads;

  // Static so its address fits the control's plain function-pointer callback, with the Lines
  // object passed as the context; each line is stored with the thread that delivered it.
  static void record(void* context, const char* text) {
    auto* self = static_cast<Lines*>(context);
    std::lock_guard<std::mutex> hold(self->mutex);
    self->texts.push_back(text);
    self->threads.push_back(std::this_thread::get_id());
    self->arrived.notify_all();
  }
  // The predicate form also counts lines recorded before the wait began; false means fewer than
  // `count` arrived within kTimeout.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> hold(mutex);
    return arrived.wait_for(hold, kTimeout, [&] { return texts.size() >= count; });
  }
};

// Added to the schedule so the test learns which thread runs the schedule's entries, for
// comparison with the thread that delivers replies.
int recordThread(void* argument) {
  *static_cast<std::thread::id*>(argument) = std::this_thread::get_id();
  return 1000;
}

TEST(BootControlFormatTest, VersionReplies) {
  using SimBootTerminal::versionReply;
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
    std::string line;
  };
  std::vector<uint8_t> good = versionReply(kReplyAddress, 7, "IP", "V1.2");
  // Dropping only the final byte of a good reply is enough for it to be refused.
  std::vector<uint8_t> noVersionEnd(good.begin(), good.end() - 1);
  std::vector<uint8_t> noTypeEnd = bytes("\xAA\x10\x00\x0F\x0A\x00\x00\x01\x02\x00\x00\x00IPV1", 16);
  // Every refused datagram formats to an empty string, and texts of 300 characters come out uncut.
  const Case cases[] = {
      {"a complete reply", good, "IP:192.168.1.50 ID:7 Type:IP Ver:V1.2"},
      {"empty texts", versionReply(kReplyAddress, 255, "", ""), "IP:192.168.1.50 ID:255 Type: Ver:"},
      {"long texts are kept whole", versionReply(kReplyAddress, 1, std::string(300, 't'), std::string(300, 'v')),
       "IP:192.168.1.50 ID:1 Type:" + std::string(300, 't') + " Ver:" + std::string(300, 'v')},
      {"an echo of the query", versionReply(kReplyAddress, 7, "IP", "V1.2", SimBootTerminal::kQueryVersion), ""},
      {"shorter than 13 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 12), ""},
      {"version text not ended", noVersionEnd, ""},
      {"type text not ended", noTypeEnd, ""},
      {"only the type text", std::vector<uint8_t>(good.begin(), good.begin() + 15), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QXUpdateBootControl::formatVersionReply(c.datagram.data(), c.datagram.size()), c.line);
  }
}

TEST(BootControlAddressTest, TextThatIsNotATerminalAddressIsRefused) {
  QXSchedule idle;
  QXUpdateBootControl control(idle);  // no socket: a send that got this far would give 0
  for (const char* address : {static_cast<const char*>(nullptr), "300.1.1.1", "0.0.0.0", "", "abc", "1.2.3",
                              "127.0.0.2 "}) {
    SCOPED_TRACE(address == nullptr ? "(null)" : address);
    EXPECT_EQ(control.enterBoot(address), -1);
    EXPECT_EQ(control.queryVersion(address), -1);
  }
  // The same call on a well-formed address is not refused, which separates -1 (refused address)
  // from 0 (no socket to send on).
  EXPECT_EQ(control.enterBoot("127.0.0.2"), 0);
}

class BootControlE2eTest : public ::testing::Test {
 protected:
  // Both simulated terminals must have bound their loopback addresses; the control gets the
  // terminal's port and the callback before open(0), and the schedule is started last, after every
  // setting is in place.
  void SetUp() override {
    ASSERT_TRUE(terminal_.ok()) << "127.0.0.2 cannot be bound";
    ASSERT_TRUE(stranger_.ok()) << "127.0.0.3 cannot be bound";
    control_.setTerminalPort(terminal_.port());
    control_.setReplyCallback(&Lines::record, &lines_);
    ASSERT_EQ(control_.open(0), 0);
    schedule_.addEntry(recordThread, &schedulerThread_, 0);
    schedule_.start();
  }
  // Stops the schedule so no entry runs while the fixture's members are destroyed.
  void TearDown() override { schedule_.stop(); }

  // Replies are sent straight to the control's bound port on loopback, read back through
  // localPort() because open(0) leaves the choice to the system.
  sockaddr_in controlAddress() const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(control_.localPort());
    return to;
  }

  // Also checks that each frame left from the control's own port; on timeout it returns an empty
  // vector so the caller's comparison fails.
  std::vector<uint8_t> frame() {
    auto datagram = terminal_.receive(kTimeout);
    EXPECT_TRUE(datagram.has_value());
    if (datagram) {
      EXPECT_EQ(ntohs(datagram->from.sin_port), control_.localPort());
    }
    return datagram ? datagram->bytes : std::vector<uint8_t>{};
  }

  void reply(SimControlTerminal& from, const std::vector<uint8_t>& datagram) {
    ASSERT_TRUE(from.send(datagram.data(), datagram.size(), controlAddress()));
  }

  // Order matters: schedule_ is declared before control_, which is built from it, and lines_ and
  // schedulerThread_ come first so they are destroyed after the schedule that writes them.
  Lines lines_;
  std::thread::id schedulerThread_;
  SimControlTerminal terminal_{"127.0.0.2"};
  SimControlTerminal stranger_{"127.0.0.3"};
  QXSchedule schedule_;
  QXUpdateBootControl control_{schedule_};
};

TEST_F(BootControlE2eTest, TerminalReceivesTheExactFrames) {
  // Each nextCSeq call itself uses up a number: if before is n, the boot command takes n+1,
  // afterBoot reads n+2, and after a query that takes none the next read gives n+3.
  uint16_t before = control_.nextCSeq();
  EXPECT_EQ(control_.enterBoot("127.0.0.2"), 1);
  // enterBoot returns 1 on a send, and the frame is compared byte for byte.
  EXPECT_EQ(frame(), bytes("\xAA\x17\x00\x06UubjxCDOTVZYIAk2yNEP", 25));
  uint16_t afterBoot = control_.nextCSeq();
  EXPECT_EQ(afterBoot, static_cast<uint16_t>(before + 2));  // the boot command took one

  EXPECT_EQ(control_.queryVersion("127.0.0.2"), 1);
  EXPECT_EQ(frame(), bytes("\xAA\x02\x00\x0E", 4));
  EXPECT_EQ(control_.nextCSeq(), static_cast<uint16_t>(afterBoot + 1));  // the query took none
}

TEST_F(BootControlE2eTest, VersionReplyReachesTheCallbackOnTheSchedulerThread) {
  EXPECT_EQ(control_.queryVersion("127.0.0.2"), 1);
  frame();
  reply(terminal_, SimBootTerminal::versionReply(kReplyAddress, 7, "IP", "V1.2"));
  ASSERT_TRUE(lines_.waitFor(1));
  // Held while reading because the scheduler thread writes these vectors.
  std::lock_guard<std::mutex> hold(lines_.mutex);
  EXPECT_EQ(lines_.texts[0], "IP:192.168.1.50 ID:7 Type:IP Ver:V1.2");
  // The callback runs on the same thread that ran recordThread, not on the test thread.
  EXPECT_EQ(lines_.threads[0], schedulerThread_);
  EXPECT_NE(lines_.threads[0], std::this_thread::get_id());
}

// Datagrams are read in arrival order, so everything sent before the last good reply has
// been judged by the time that reply shows.
TEST_F(BootControlE2eTest, OnlyCompleteRepliesFromTheQueriedTerminalAreShown) {
  EXPECT_EQ(control_.queryVersion("127.0.0.2"), 1);
  frame();
  std::vector<uint8_t> good = SimBootTerminal::versionReply(kReplyAddress, 7, "IP", "V1.2");
  // Well formed, but from a host that was not queried, so it is dropped.
  reply(stranger_, SimBootTerminal::versionReply(kReplyAddress, 9, "FAKE", "X"));
  reply(terminal_, SimBootTerminal::versionReply(kReplyAddress, 7, "IP", "V1.2", SimBootTerminal::kQueryVersion));
  reply(terminal_, std::vector<uint8_t>(good.begin(), good.begin() + 12));
  reply(terminal_, std::vector<uint8_t>(good.begin(), good.end() - 1));
  // The only acceptable datagram in this batch; waiting for one line therefore proves the four
  // before it were refused.
  reply(terminal_, SimBootTerminal::versionReply(kReplyAddress, 8, "IP", "V2.0"));
  ASSERT_TRUE(lines_.waitFor(1));

  EXPECT_EQ(control_.queryVersion("127.0.0.3"), 1);  // now the stranger is the one asked
  // The terminal that was asked before is now ignored, so only the stranger's line is added.
  reply(terminal_, SimBootTerminal::versionReply(kReplyAddress, 10, "IP", "OLD"));
  reply(stranger_, SimBootTerminal::versionReply(kReplyAddress, 9, "SPK", "V3"));
  ASSERT_TRUE(lines_.waitFor(2));

  std::lock_guard<std::mutex> hold(lines_.mutex);
  EXPECT_EQ(lines_.texts, (std::vector<std::string>{"IP:192.168.1.50 ID:8 Type:IP Ver:V2.0",
                                                    "IP:192.168.1.50 ID:9 Type:SPK Ver:V3"}));
}

// Polled by hand, so that each callback setting meets exactly one reply.
TEST(BootControlPollTest, RepliesWithoutCallbackOrContextAreDropped) {
  SimControlTerminal terminal("127.0.0.2");
  ASSERT_TRUE(terminal.ok());
  QXSchedule idle;
  QXUpdateBootControl control(idle);
  control.setTerminalPort(terminal.port());
  // With an idle schedule nothing reads the socket, so each poll() here reads one reply and may
  // wait up to kTimeout for it.
  control.setReplyWait(kTimeout);
  ASSERT_EQ(control.open(0), 0);
  ASSERT_EQ(control.queryVersion("127.0.0.2"), 1);
  auto query = terminal.receive(kTimeout);
  ASSERT_TRUE(query.has_value());

  Lines lines;
  struct Step {
    QXUpdateBootControl::ReplyCallback callback;
    void* context;
    size_t shown;
  };
  // Only the last step, with callback and context both set, shows a line; a null in either drops
  // the reply.
  const Step steps[] = {{nullptr, nullptr, 0}, {&Lines::record, nullptr, 0}, {nullptr, &lines, 0},
                        {&Lines::record, &lines, 1}};
  for (const Step& step : steps) {
    control.setReplyCallback(step.callback, step.context);
    std::vector<uint8_t> reply = SimBootTerminal::versionReply(kReplyAddress, 1, "IP", "V1");
    ASSERT_TRUE(terminal.send(reply.data(), reply.size(), query->from));
    // poll() gives the same result whether or not the line was shown.
    EXPECT_EQ(control.poll(), 10);
    EXPECT_EQ(lines.texts.size(), step.shown);
  }
}

}  // namespace
