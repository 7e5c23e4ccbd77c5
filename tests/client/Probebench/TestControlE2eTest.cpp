// The test client against a simulated test terminal over loopback UDP.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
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

// Upper bound for every real wait in these tests. The deadlines under test run on the fake clock,
// so this only limits how long a failing test hangs.
constexpr auto kTimeout = std::chrono::seconds(20);

// Raw reply texts handed to the client's callback.
class ReplyLog {
 public:
  // Fits the callback's C-style form: the context pointer is the ReplyLog. Texts may arrive on
  // another thread, which is why the log is locked and waiters are notified.
  static void record(void* context, const char* text) {
    auto* self = static_cast<ReplyLog*>(context);
    std::lock_guard<std::mutex> hold(self->mutex_);
    self->texts_.emplace_back(text);
    self->arrived_.notify_all();
  }
  // True once an identical text is anywhere in the log, whether it came before or during the wait;
  // false after kTimeout.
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
    // The clock returns now_, which only the tests move, and counts each read so a test can tell
    // when a waiting request has looked at the time again.
    control_.setSecondsClock([this] {
      std::lock_guard<std::mutex> hold(clockMutex_);
      ++clockReads_;
      clockRead_.notify_all();
      return now_.load();
    });
    control_.setTextCallback(&ReplyLog::record, &replies_);
    ASSERT_EQ(control_.open(0), 0);
    schedule_.start();
  }
  void TearDown() override { schedule_.stop(); }

  // The loopback address with the client's own port, for simulated hosts that send to the client
  // without being asked.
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
    // One second past the deadline, so the request's next look at the clock gives up; the callers
    // expect status 100 for that.
    now_ += QXTestControl::kDeadlineSeconds + 1;
    EXPECT_EQ(request.wait_for(kTimeout), std::future_status::ready);
    return request.get();
  }

  void find() { ASSERT_EQ(control_.checkTerminal(), 200); }

  // Waits until the deadline clock has been read `more` times after this call: a waiting
  // request reads it once per look at its status.
  bool waitForClockReads(int more) {
    std::unique_lock<std::mutex> hold(clockMutex_);
    // The target counts from the reads made so far, so reads from before the call do not satisfy
    // it.
    const int target = clockReads_ + more;
    return clockRead_.wait_for(hold, kTimeout, [&] { return clockReads_ >= target; });
  }

  // Returns the datagrams the terminal got from the client, once nothing else can be on
  // its way.
  std::vector<SimTestTerminal::Datagram> sentByClient() {
    EXPECT_TRUE(terminal_.drain());
    std::vector<SimTestTerminal::Datagram> sent;
    // The terminal's own "drain" datagrams appear in its log too, and are left out.
    for (const auto& d : terminal_.received()) {
      if (d.text != "drain") sent.push_back(d);
    }
    return sent;
  }

  std::mutex clockMutex_;
  std::condition_variable clockRead_;
  int clockReads_ = 0;  // guarded by clockMutex_
  // Atomic because tests move it while the clock reads it on the threads that wait for requests.
  std::atomic<int64_t> now_{1000};
  SimTestTerminal terminal_{"127.0.0.2", 7};
  ReplyLog replies_;
  // schedule_ is declared before control_, so it exists when control_ is built from it and is
  // destroyed after control_.
  QXSchedule schedule_;
  QXTestControl control_{schedule_};
};

TEST_F(TestControlE2eTest, CheckFixesTheAnsweringTerminalForLaterRequests) {
  find();
  auto check = terminal_.received().at(0);
  EXPECT_EQ(check.socket, Socket::kControl);
  // The client chooses the CSeq, so the test reads it back from the text before comparing the
  // whole request.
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

  // Entering reuses the found id 7 and names the terminal's test port in the Test header.
  EXPECT_EQ(control_.enterFoundTerminal(), 200);
  auto enter = terminal_.received().at(1);
  int enterCSeq = SimTestTerminal::cseqOf(enter.text);
  EXPECT_EQ(enter.text, "7 TLX/1.0\r\nCSeq: " + std::to_string(enterCSeq) + "\r\nTest: 7T204," +
                            std::to_string(terminal_.testPort()) + "\r\n\r\n");
  EXPECT_EQ(control_.sendScriptLine("line"), 200);
  EXPECT_EQ(terminal_.received().at(2).socket, Socket::kTest);
  // Neither the enter request nor the script line reached the stranger.
  EXPECT_TRUE(stranger.received().empty());
}

TEST_F(TestControlE2eTest, WithoutAnAnswerToCheckNothingElseIsSent) {
  terminal_.setAnswersCheck(false);
  // checkTerminal blocks until it gets an answer or gives up, so it runs on its own thread while
  // the test moves the clock.
  auto check = std::async(std::launch::async, [this] { return control_.checkTerminal(); });
  ASSERT_TRUE(terminal_.waitForCount(1));
  now_ += QXTestControl::kDeadlineSeconds - 1;  // 30 seconds to answer
  // Two reads rather than one, because a read already under way when the clock moved would not
  // prove the new time was seen.
  ASSERT_TRUE(waitForClockReads(2));             // looked again after the clock moved
  EXPECT_EQ(check.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(expire(check, 1), 100);
  // No terminal was found, so both calls fail with -1, and the count below shows they sent
  // nothing.
  EXPECT_EQ(control_.enterFoundTerminal(), -1);
  EXPECT_EQ(control_.sendScriptLine("line"), -1);
  EXPECT_EQ(sentByClient().size(), 1u);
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
  // Every answer kind makes sendScriptLine return 200, failure and void included, so 200 means a
  // reply came, not that the line succeeded.
  for (const auto& line : cases) terminal_.setAnswer(line.text, line.answer);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(control_.sendScriptLine(cases[i].text), 200);
    auto sent = terminal_.received().back();
    EXPECT_EQ(sent.socket, Socket::kTest);
    auto line = SimTestTerminal::parseScriptLine(sent.text);
    EXPECT_GT(line.cseq, 0);
    // Each line goes out as "<cseq>.<text>\r\n" on the test socket, with bytes above 127 and
    // control bytes unchanged.
    EXPECT_EQ(sent.text, std::to_string(line.cseq) + "." + cases[i].text + "\r\n");
  }
}

TEST_F(TestControlE2eTest, AnEchoAloneLeavesTheLineWaitingUntilItsDeadline) {
  find();
  terminal_.setAnswer("echo", Answer::kEchoOnly);
  auto line = std::async(std::launch::async, [this] { return control_.sendScriptLine("echo"); });
  ASSERT_TRUE(terminal_.waitForCount(2));
  int cseq = SimTestTerminal::parseScriptLine(terminal_.received().at(1).text).cseq;
  // The terminal sends the numbered line back; it reaches the log but does not complete the
  // request.
  ASSERT_TRUE(replies_.waitFor(std::to_string(cseq) + ".echo\r\n"));
  ASSERT_TRUE(waitForClockReads(2));  // looked again after the echo
  EXPECT_EQ(line.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(expire(line, 2), 100);
}

TEST_F(TestControlE2eTest, SetTestModeSendsTheCodeAndPort) {
  ControlSettings settings;
  settings.testModeCode = "9X999";
  control_.setSettings(settings);
  // kLeaveTestPort puts 0 as the port after the configured code.
  EXPECT_EQ(control_.setTestMode(42, "127.0.0.2", QXTestControl::kLeaveTestPort), 200);
  auto request = terminal_.received().at(0);
  EXPECT_EQ(request.socket, Socket::kControl);
  EXPECT_EQ(request.text, "42 TLX/1.0\r\nCSeq: " + std::to_string(SimTestTerminal::cseqOf(request.text)) +
                              "\r\nTest: 9X999,0\r\n\r\n");
}

TEST_F(TestControlE2eTest, SetTestModeRefusesAddressesThatAreNotATerminal) {
  // A malformed, zero or empty address, and also nullptr, is refused with -1 before anything is
  // sent.
  for (const char* address : {"300.1.1.1", "0.0.0.0", "", "127.0.0"}) {
    EXPECT_EQ(control_.setTestMode(7, address, QXTestControl::kTestPort), -1) << address;
  }
  EXPECT_EQ(control_.setTestMode(7, nullptr, QXTestControl::kTestPort), -1);
  EXPECT_TRUE(sentByClient().empty());
}

TEST_F(TestControlE2eTest, AnErrorReplyIsAnError) {
  terminal_.setTestModeStatus("400 Error");
  // The status is the code in the reply's status line, here 400.
  EXPECT_EQ(control_.setTestMode(7, "127.0.0.2", QXTestControl::kTestPort), 400);
}

TEST_F(TestControlE2eTest, EveryDatagramReachesTheCallbackAsRawText) {
  SimTestTerminal stranger("127.0.0.3");
  ASSERT_TRUE(stranger.ok());
  // A datagram that answers no request, sent before any request, still reaches the callback
  // unchanged.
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
  // After cancelRequests, later requests return 100 at once and send nothing, leaving the CHECK as
  // the only datagram.
  EXPECT_EQ(control_.setTestMode(7, "127.0.0.2", QXTestControl::kTestPort), 100);
  EXPECT_EQ(sentByClient().size(), 1u);
}

// Another host answers first, naming the pending request: that completes nothing, and the
// answer of the terminal the request went to still does.
TEST_F(TestControlE2eTest, OnlyTheAddressedTerminalCompletesARequest) {
  find();
  SimTestTerminal stranger("127.0.0.3", 9);
  ASSERT_TRUE(stranger.ok());
  // The terminal is told not to answer these requests, so only the datagrams the test sends can
  // complete them.
  terminal_.setAnswersTestMode(false);
  terminal_.setAnswer("quiet", Answer::kNone);
  struct Case {
    const char* what;
    std::function<int()> request;
    std::string (*answer)(int cseq);
  };
  const Case cases[] = {
      {"enter test mode", [this] { return control_.setTestMode(7, "127.0.0.2", QXTestControl::kTestPort); },
       [](int cseq) { return "TLX/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n"; }},
      {"enter the found terminal", [this] { return control_.enterFoundTerminal(); },
       [](int cseq) { return "TLX/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n"; }},
      {"script line", [this] { return control_.sendScriptLine("quiet"); },
       [](int cseq) { return "Success:" + std::to_string(cseq) + "\r\n"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = terminal_.received().size();
    auto status = std::async(std::launch::async, c.request);
    ASSERT_TRUE(terminal_.waitForCount(before + 1));
    const auto sent = terminal_.received().at(before);
    // Script lines carry their CSeq as a number prefix; control requests carry it in a CSeq
    // header.
    int cseq = sent.socket == Socket::kTest ? SimTestTerminal::parseScriptLine(sent.text).cseq
                                            : SimTestTerminal::cseqOf(sent.text);
    const std::string answer = c.answer(cseq);
    ASSERT_TRUE(stranger.send(answer, clientAddress()));
    ASSERT_TRUE(replies_.waitFor(answer));  // the status was offered before the log saw it
    ASSERT_TRUE(waitForClockReads(2));      // and the request looked again and went on waiting
    EXPECT_EQ(status.wait_for(0ms), std::future_status::timeout);
    // The same text from the terminal the request went to completes it with 200.
    ASSERT_TRUE(terminal_.send(answer, clientAddress()));
    ASSERT_EQ(status.wait_for(kTimeout), std::future_status::ready);
    EXPECT_EQ(status.get(), 200);
  }
}

TEST_F(TestControlE2eTest, AnyTerminalMayAnswerCheck) {
  terminal_.setAnswersCheck(false);
  SimTestTerminal other("127.0.0.3", 9);
  ASSERT_TRUE(other.ok());
  // checkTerminal accepts an answer with its CSeq from any host, and the host that answers becomes
  // the found terminal.
  auto check = std::async(std::launch::async, [this] { return control_.checkTerminal(); });
  ASSERT_TRUE(terminal_.waitForCount(1));
  int cseq = SimTestTerminal::cseqOf(terminal_.received().at(0).text);
  ASSERT_TRUE(other.send("TLX/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\nID: 9\r\n\r\n", clientAddress()));
  ASSERT_EQ(check.wait_for(kTimeout), std::future_status::ready);
  EXPECT_EQ(check.get(), 200);
  uint32_t id = 0;
  uint32_t ip = 0;
  ASSERT_TRUE(control_.foundTerminal(&id, &ip));
  EXPECT_EQ(id, 9u);
  EXPECT_EQ(ip, other.address());
}

// Counts the polls that the scheduler runs.
class CountingControl : public QXTestControl {
 public:
  using QXTestControl::QXTestControl;
  // Runs in the derived destructor, while mutex_ and polled_ still exist; the base destructor runs
  // only after they are gone.
  ~CountingControl() override { detachFromSchedule(); }
  int poll() override {
    // Counting after the base poll returns means each count stands for a finished poll.
    int delay = QXTestControl::poll();
    std::lock_guard<std::mutex> hold(mutex_);
    ++polls_;
    polled_.notify_all();
    return delay;
  }
  bool waitForPolls(int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return polled_.wait_for(hold, kTimeout, [&] { return polls_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable polled_;
  int polls_ = 0;  // guarded by mutex_
};

TEST(TestControlPollTest, PollWaitsForDatagramsInsteadOfSpinning) {
  constexpr int kPolls = 4;
  QXSchedule schedule;
  CountingControl control(schedule);
  ASSERT_EQ(control.open(0), 0);
  auto begin = std::chrono::steady_clock::now();
  schedule.start();
  ASSERT_TRUE(control.waitForPolls(kPolls));
  // Four idle polls must take at least four reply waits; the factor 9/10 leaves room for timer
  // granularity.
  auto elapsed = std::chrono::steady_clock::now() - begin;
  schedule.stop();
  // Each idle poll waits the reply wait out; a spinning loop would be done at once.
  EXPECT_GE(elapsed, kPolls * QXTestControl::kReplyWait * 9 / 10);
}

}  // namespace
