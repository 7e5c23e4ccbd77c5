// The test client against a simulated test terminal over loopback UDP.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QXSchedule.h"
#include "QXTestControl.h"
#include "support/SimTestTerminal.h"

namespace {

using namespace std::chrono_literals;
using Socket = SimTestTerminal::Socket;
using Answer = SimTestTerminal::Answer;

constexpr auto kTimeout = std::chrono::seconds(20);

// Raw reply texts handed to the client's callback.
class ReplyLog {
 public:
  static void record(void* context, const char* text) {
    auto* self = static_cast<ReplyLog*>(context);
    std::lock_guard<std::mutex> hold(self->mutex_);
    self->texts_.emplace_back(text);
    self->arrived_.notify_all();
  }
  bool waitFor(const std::string& text) {
    std::unique_lock<std::mutex> hold(mutex_);
    return arrived_.wait_for(hold, kTimeout, [&] {
      for (const auto& seen : texts_) {
        if (seen == text) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> texts_;
};

class TestControlE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(terminal_.ok());
    control_.setControlPort(terminal_.controlPort());
    control_.setBroadcastAddress(terminal_.address());  // CHECK goes to loopback
    control_.setTestPort(terminal_.testPort());
    control_.setSecondsClock([this] { return now_.load(); });
    control_.setTextCallback(&ReplyLog::record, &replies_);
    ASSERT_EQ(control_.open(0), 0);
    schedule_.start();
  }
  void TearDown() override { schedule_.stop(); }

  sockaddr_in clientAddress() const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(control_.localPort());
    return to;
  }

  // Runs a request that will get no answer: waits until the terminal has its datagram
  // number `count`, then moves the clock past the deadline. Returns the request's status.
  int expire(std::future<int>& request, size_t count) {
    EXPECT_TRUE(terminal_.waitForCount(count));
    now_ += QXTestControl::kDeadlineSeconds + 1;
    EXPECT_EQ(request.wait_for(kTimeout), std::future_status::ready);
    return request.get();
  }

  void find() { ASSERT_EQ(control_.checkTerminal(), 200); }

  std::atomic<int64_t> now_{1000};
  SimTestTerminal terminal_{"127.0.0.2", 7};
  ReplyLog replies_;
  QXSchedule schedule_;
  QXTestControl control_{schedule_};
};

TEST_F(TestControlE2eTest, CheckFixesTheAnsweringTerminalForLaterRequests) {
  find();
  auto check = terminal_.received().at(0);
  EXPECT_EQ(check.socket, Socket::kControl);
  int checkCSeq = SimTestTerminal::cseqOf(check.text);
  EXPECT_EQ(check.text, "CHECK TLX/1.0\r\nCSeq: " + std::to_string(checkCSeq) + "\r\n\r\n");
  uint32_t id = 0;
  uint32_t ip = 0;
  ASSERT_TRUE(control_.foundTerminal(&id, &ip));
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(ip, terminal_.address());

  // A datagram from another sender arrives last; the test still goes to the found terminal.
  SimTestTerminal stranger("127.0.0.3", 9);
  ASSERT_TRUE(stranger.ok());
  ASSERT_TRUE(stranger.send("Id:9\r\n", clientAddress()));
  ASSERT_TRUE(replies_.waitFor("Id:9\r\n"));

  EXPECT_EQ(control_.enterFoundTerminal(), 200);
  auto enter = terminal_.received().at(1);
  int enterCSeq = SimTestTerminal::cseqOf(enter.text);
  EXPECT_EQ(enter.text, "7 TLX/1.0\r\nCSeq: " + std::to_string(enterCSeq) + "\r\nTest: 7T204," +
                            std::to_string(terminal_.testPort()) + "\r\n\r\n");
  EXPECT_EQ(control_.sendScriptLine("line"), 200);
  EXPECT_EQ(terminal_.received().at(2).socket, Socket::kTest);
  EXPECT_TRUE(stranger.received().empty());
}

TEST_F(TestControlE2eTest, WithoutAnAnswerToCheckNothingElseIsSent) {
  terminal_.setAnswersCheck(false);
  auto check = std::async(std::launch::async, [this] { return control_.checkTerminal(); });
  ASSERT_TRUE(terminal_.waitForCount(1));
  now_ += QXTestControl::kDeadlineSeconds - 1;  // 30 seconds to answer
  EXPECT_EQ(check.wait_for(600ms), std::future_status::timeout);
  EXPECT_EQ(expire(check, 1), 100);
  EXPECT_EQ(control_.enterFoundTerminal(), -1);
  EXPECT_EQ(control_.sendScriptLine("line"), -1);
  EXPECT_FALSE(terminal_.waitForCount(2, 300ms));
}

TEST_F(TestControlE2eTest, ScriptLinesGoOutNumberedAndByteForByte) {
  find();
  struct LineCase {
    std::string text;
    Answer answer;
  };
  const std::vector<LineCase> cases = {
      {"ok", Answer::kSuccess},
      {"blank", Answer::kSuccessWithBlank},
      {"fail", Answer::kFailure},
      {"void", Answer::kVoid},
      {"\xC4\xE3\xBA\xC3 \x01", Answer::kSuccess},
  };
  for (const auto& line : cases) terminal_.setAnswer(line.text, line.answer);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(control_.sendScriptLine(cases[i].text), 200);
    auto sent = terminal_.received().back();
    EXPECT_EQ(sent.socket, Socket::kTest);
    auto line = SimTestTerminal::parseScriptLine(sent.text);
    EXPECT_GT(line.cseq, 0);
    EXPECT_EQ(sent.text, std::to_string(line.cseq) + "." + cases[i].text + "\r\n");
  }
}

TEST_F(TestControlE2eTest, AnEchoAloneLeavesTheLineWaitingUntilItsDeadline) {
  find();
  terminal_.setAnswer("echo", Answer::kEchoOnly);
  auto line = std::async(std::launch::async, [this] { return control_.sendScriptLine("echo"); });
  ASSERT_TRUE(terminal_.waitForCount(2));
  int cseq = SimTestTerminal::parseScriptLine(terminal_.received().at(1).text).cseq;
  ASSERT_TRUE(replies_.waitFor(std::to_string(cseq) + ".echo\r\n"));
  EXPECT_EQ(line.wait_for(600ms), std::future_status::timeout);
  EXPECT_EQ(expire(line, 2), 100);
}

TEST_F(TestControlE2eTest, SetTestModeSendsTheCodeAndPort) {
  ControlSettings settings;
  settings.testModeCode = "9X999";
  control_.setSettings(settings);
  EXPECT_EQ(control_.setTestMode(42, "127.0.0.2", QXTestControl::kLeaveTestPort), 200);
  auto request = terminal_.received().at(0);
  EXPECT_EQ(request.socket, Socket::kControl);
  EXPECT_EQ(request.text, "42 TLX/1.0\r\nCSeq: " + std::to_string(SimTestTerminal::cseqOf(request.text)) +
                              "\r\nTest: 9X999,0\r\n\r\n");
}

TEST_F(TestControlE2eTest, SetTestModeRefusesAddressesThatAreNotATerminal) {
  for (const char* address : {"300.1.1.1", "0.0.0.0", "", "127.0.0"}) {
    EXPECT_EQ(control_.setTestMode(7, address, QXTestControl::kTestPort), -1) << address;
  }
  EXPECT_EQ(control_.setTestMode(7, nullptr, QXTestControl::kTestPort), -1);
  EXPECT_FALSE(terminal_.waitForCount(1, 300ms));
}

TEST_F(TestControlE2eTest, AnErrorReplyIsAnError) {
  terminal_.setTestModeStatus("400 Error");
  EXPECT_EQ(control_.setTestMode(7, "127.0.0.2", QXTestControl::kTestPort), 400);
}

TEST_F(TestControlE2eTest, EveryDatagramReachesTheCallbackAsRawText) {
  SimTestTerminal stranger("127.0.0.3");
  ASSERT_TRUE(stranger.ok());
  ASSERT_TRUE(stranger.send("hello\r\n", clientAddress()));
  EXPECT_TRUE(replies_.waitFor("hello\r\n"));
  find();
  auto checkCSeq = SimTestTerminal::cseqOf(terminal_.received().at(0).text);
  EXPECT_TRUE(replies_.waitFor("TLX/1.0 200 OK\r\nCSeq: " + std::to_string(checkCSeq) + "\r\nID: 7\r\n\r\n"));
}

TEST_F(TestControlE2eTest, CancellingEndsAWaitAtOnceAndRefusesLaterRequests) {
  terminal_.setAnswersCheck(false);
  auto check = std::async(std::launch::async, [this] { return control_.checkTerminal(); });
  ASSERT_TRUE(terminal_.waitForCount(1));
  control_.cancelRequests();  // the clock stays: only the cancel can end the wait
  ASSERT_EQ(check.wait_for(kTimeout), std::future_status::ready);
  EXPECT_EQ(check.get(), 100);
  EXPECT_EQ(control_.setTestMode(7, "127.0.0.2", QXTestControl::kTestPort), 100);
  EXPECT_FALSE(terminal_.waitForCount(2, 300ms));
}

// Counts the polls that the scheduler runs.
class CountingControl : public QXTestControl {
 public:
  using QXTestControl::QXTestControl;
  ~CountingControl() override { detachFromSchedule(); }
  int poll() override {
    ++polls;
    return QXTestControl::poll();
  }
  std::atomic<int> polls{0};
};

TEST(TestControlPollTest, PollWaitsForDatagramsInsteadOfSpinning) {
  QXSchedule schedule;
  CountingControl control(schedule);
  ASSERT_EQ(control.open(0), 0);
  auto begin = std::chrono::steady_clock::now();
  schedule.start();
  std::this_thread::sleep_for(1s);
  schedule.stop();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  EXPECT_GE(control.polls.load(), 1);
  // Each idle poll waits for the reply wait; a spinning loop would make thousands.
  EXPECT_LE(control.polls.load(), elapsed / QXTestControl::kReplyWait + 2);
}

}  // namespace
