// The test dialog, offscreen, playing scripts to a simulated test terminal over loopback.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "QXIPLineEdit.h"
#include "QXSchedule.h"
#include "QXTestControl.h"
#include "QXTestFormCtr.h"
#include "support/TempDir.h"
#include "support/SimTestTerminal.h"

namespace {

using Answer = SimTestTerminal::Answer;

// Bounds every qWaitFor in this file. A wait that runs out returns false, so the ASSERT fails
// instead of the test hanging.
constexpr int kTimeoutMs = 20000;

class TestDialogE2eTest : public ::testing::Test {
 protected:
  // Points the control at the simulated terminal's control port, address and test port. It then
  // replaces the control's clock with now_, so request deadlines pass only when a test moves the
  // clock. The dialog is made last, over the opened control and the started schedule.
  void SetUp() override {
    ASSERT_TRUE(terminal_.ok());
    control_->setControlPort(terminal_.controlPort());
    control_->setBroadcastAddress(terminal_.address());
    control_->setTestPort(terminal_.testPort());
    control_->setSecondsClock([this] { return now_.load(); });
    ASSERT_EQ(control_->open(0), 0);
    schedule_.start();
    dialog_ = std::make_unique<QXTestFormCtr>(control_.get());
  }
  void TearDown() override {
    // The dialog was given the control's raw pointer, so it is destroyed before the control, and
    // the schedule is stopped last.
    dialog_.reset();
    control_.reset();
    schedule_.stop();
  }

  template <typename T>
  T* widget(const char* name) {
    T* found = dialog_->findChild<T*>(name);
    // A missing widget records a non-fatal failure that names it.
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  void loadScript(const std::string& content) {
    std::string path = dir_.write("script.txt", content);
    // Replaces the file chooser with one that returns the written path, so clicking LoadBtn opens
    // no real dialog.
    dialog_->setScriptChooser([path](QWidget*) { return QString::fromStdString(path); });
    widget<QPushButton>("LoadBtn")->click();
  }

  // Processes events until the terminal has received `count` datagrams.
  bool waitForDatagrams(size_t count) {
    return QTest::qWaitFor([&] { return terminal_.received().size() >= count; }, kTimeoutMs);
  }
  // Moves the clock past the deadline of every request waiting now.
  void expireWaitingRequests() { now_ += QXTestControl::kDeadlineSeconds + 1; }
  // Processes events until the dialog reports that no run is active.
  bool waitForRunEnd() {
    return QTest::qWaitFor([&] { return !dialog_->isTestRunning(); }, kTimeoutMs);
  }

  // In these tests a row turns blue once its line is played and stays blue when it is answered, a
  // Failure answer included. It turns red when its deadline passes with no answer, and black means
  // it has not been played in the current run.
  QColor lineColor(int row) { return widget<QListWidget>("ScriptListWidget")->item(row)->foreground().color(); }
  bool waitForColor(int row, Qt::GlobalColor color) {
    return QTest::qWaitFor([&] { return lineColor(row) == QColor(color); }, kTimeoutMs);
  }

  std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    QListWidget* log = widget<QListWidget>("listWidget");
    for (int row = 0; row < log->count(); ++row) lines.push_back(log->item(row)->text().toStdString());
    return lines;
  }
  bool logContains(const std::string& line) {
    for (const auto& seen : logLines()) {
      if (seen == line) return true;
    }
    return false;
  }

  // Datagrams on the test socket are script lines of the form "<cseq>.<text>\r\n" and are reduced
  // to their text. Any other datagram is cut at its first CR LF, which keeps request lines such as
  // "CHECK TLX/1.0".
  std::vector<std::string> sentTexts() {
    std::vector<std::string> texts;
    for (const auto& datagram : terminal_.received()) {
      auto line = SimTestTerminal::parseScriptLine(datagram.text);
      if (datagram.socket == SimTestTerminal::Socket::kTest) {
        texts.push_back(line.text);
      } else {
        texts.push_back(datagram.text.substr(0, datagram.text.find("\r\n")));
      }
    }
    return texts;
  }

  // The test owns the clock the control reads, through the lambda set in SetUp. schedule_ is
  // declared before control_ because control_'s initializer takes it.
  std::atomic<int64_t> now_{1000};
  TempDir dir_;
  // Terminal id 7 is the 7 in the "7 TLX/1.0" request and in the "7T204,..." test value checked
  // below.
  SimTestTerminal terminal_{"127.0.0.2", 7};
  QXSchedule schedule_;
  std::unique_ptr<QXTestControl> control_ = std::make_unique<QXTestControl>(schedule_);
  std::unique_ptr<QXTestFormCtr> dialog_;
};

TEST_F(TestDialogE2eTest, PlaysAScriptAndColoursEachLineByItsOutcome) {
  // The first line is the raw bytes the shown comment calls GBK. It ends in CR LF and the other
  // two in LF, so both kinds of line end split the script.
  const std::string first = "ok \xC4\xE3";
  terminal_.setAnswer("bad", Answer::kFailure);
  terminal_.setAnswer("mute", Answer::kNone);
  loadScript(first + "\r\nbad\nmute\n");
  QListWidget* script = widget<QListWidget>("ScriptListWidget");
  ASSERT_EQ(script->count(), 3);
  EXPECT_EQ(script->item(0)->text(), QString::fromUtf8("ok 你"));  // GBK, shown decoded

  widget<QPushButton>("TestBtn")->click();
  ASSERT_TRUE(waitForDatagrams(5));  // CHECK, Test, three lines
  // Waiting until row 2 has been played first makes the clock jump expire only the unanswered
  // "mute" request.
  ASSERT_TRUE(waitForColor(2, Qt::blue));
  expireWaitingRequests();
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_TRUE(waitForColor(2, Qt::red));
  EXPECT_EQ(lineColor(0), QColor(Qt::blue));
  EXPECT_EQ(lineColor(1), QColor(Qt::blue));  // a Failure answer is an answer

  auto received = terminal_.received();
  EXPECT_EQ(sentTexts(), (std::vector<std::string>{"CHECK TLX/1.0", "7 TLX/1.0", first, "bad", "mute"}));
  // The Test request carries id 7 and the simulated terminal's test port. Exiting test mode sends
  // 0 in place of the port.
  EXPECT_EQ(SimTestTerminal::testValueOf(received.at(1).text), "7T204," + std::to_string(terminal_.testPort()));
  // Sent byte for byte, though shown decoded.
  EXPECT_EQ(received.at(2).text.substr(received.at(2).text.find('.') + 1), first + "\r\n");

  auto log = logLines();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log.at(0), "checking...");
  EXPECT_EQ(log.at(1), "");
  EXPECT_TRUE(logContains("enter test"));
  EXPECT_TRUE(logContains("begining test..."));
  // The CSeq of "bad" is read from the datagram as sent, because the logged answer
  // "Failure:<cseq>" carries it.
  int badCSeq = SimTestTerminal::parseScriptLine(received.at(3).text).cseq;
  EXPECT_TRUE(QTest::qWaitFor([&] { return logContains("Failure:" + std::to_string(badCSeq)); }, kTimeoutMs));
  // One line expiring is not logged as "time over". Only the run with an unanswered CHECK below
  // logs it.
  EXPECT_FALSE(logContains("time over"));
}

// Every answer of the terminal ends in CR LF; the log shows each once, as one line,
// without an empty line after it, while the bytes both ways stay as they were.
TEST_F(TestDialogE2eTest, EachReplyIsLoggedOnceWithoutItsLineEnd) {
  // reply is the text the terminal sends before the CSeq, so the expected log line is reply
  // followed by the CSeq.
  struct Case {
    const char* line;
    Answer answer;
    const char* reply;  // before the line's CSeq
  };
  const Case cases[] = {
      {"s", Answer::kSuccess, "Success:"},
      {"b", Answer::kSuccessWithBlank, "Success: "},
      {"f", Answer::kFailure, "Failure:"},
      {"v", Answer::kVoid, "Void:"},
  };
  std::string script;
  for (const Case& c : cases) {
    terminal_.setAnswer(c.line, c.answer);
    script += std::string(c.line) + "\r\n";
  }
  loadScript(script);
  widget<QPushButton>("TestBtn")->click();
  ASSERT_TRUE(waitForRunEnd());

  const auto received = terminal_.received();
  // Exactly two control requests plus one datagram per line, here 6: no line is sent twice.
  ASSERT_EQ(received.size(), 2 + std::size(cases));  // CHECK, Test, the lines
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].line);
    const std::string& sent = received.at(2 + i).text;
    const int cseq = SimTestTerminal::parseScriptLine(sent).cseq;
    // Each line goes out byte for byte as "<cseq>.<line>\r\n", with the CR LF kept on the wire.
    EXPECT_EQ(sent, std::to_string(cseq) + "." + cases[i].line + "\r\n");
    EXPECT_EQ(lineColor(static_cast<int>(i)), QColor(Qt::blue));  // each answer was understood
    expected.push_back(cases[i].reply + std::to_string(cseq));
  }
  // The CHECK and Test answers, "TLX/1.0 ..." with their headers, are logged too.
  ASSERT_TRUE(QTest::qWaitFor([&] { return logLines().size() >= 3 + 2 + 2 + std::size(cases); }, kTimeoutMs));

  const auto log = logLines();
  // Exactly two empty rows, one of them at row 1, so no reply adds an empty row after itself.
  EXPECT_EQ(std::count(log.begin(), log.end(), ""), 2) << "only the run's own blank lines";
  EXPECT_EQ(log.at(1), "");
  for (const std::string& reply : expected) EXPECT_EQ(std::count(log.begin(), log.end(), reply), 1) << reply;
  // The last four rows are the replies in script order.
  EXPECT_EQ(std::vector<std::string>(log.end() - std::size(cases), log.end()), expected);
  for (const std::string& line : log) {
    // No row keeps a trailing CR or LF from the reply.
    EXPECT_TRUE(line.empty() || (line.back() != '\n' && line.back() != '\r')) << line;
  }
}

TEST_F(TestDialogE2eTest, WithoutATerminalTheRunEndsWithTimeOver) {
  // The terminal ignores CHECK, so only that one datagram is ever sent. After the clock jump the
  // log holds exactly three rows and row 0 was never played.
  terminal_.setAnswersCheck(false);
  loadScript("a\nb\n");
  widget<QPushButton>("TestBtn")->click();
  ASSERT_TRUE(waitForDatagrams(1));
  expireWaitingRequests();
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_TRUE(QTest::qWaitFor([&] { return logLines().size() >= 3; }, kTimeoutMs));
  EXPECT_EQ(logLines(), (std::vector<std::string>{"checking...", "", "time over"}));
  EXPECT_EQ(terminal_.received().size(), 1u);
  EXPECT_EQ(lineColor(0), QColor(Qt::black));
}

// The first run answers "one" and waits on "mute". The second click does not wait for the first
// run to end. Making "one" silent before the clock jump holds the second run at its first line, so
// it is still running when checked. After the jump the first run ends without sending "three", and
// the second run sends CHECK, Test and "one" again, seven datagrams in all.
TEST_F(TestDialogE2eTest, StartingASecondRunStopsTheFirstAfterItsLineAndStartsOver) {
  terminal_.setAnswer("mute", Answer::kNone);
  loadScript("one\nmute\nthree\n");
  widget<QPushButton>("TestBtn")->click();
  ASSERT_TRUE(waitForDatagrams(4));  // CHECK, Test, one, mute
  ASSERT_TRUE(waitForColor(1, Qt::blue));

  widget<QPushButton>("TestBtn")->click();  // returns at once: the GUI does not wait
  EXPECT_TRUE(dialog_->isTestRunning());
  terminal_.setAnswer("one", Answer::kNone);  // holds the second run at its first line
  expireWaitingRequests();

  ASSERT_TRUE(waitForDatagrams(7));  // CHECK, Test, one again
  ASSERT_TRUE(waitForColor(0, Qt::blue));
  EXPECT_EQ(lineColor(1), QColor(Qt::black));  // red from the first run, reset
  EXPECT_EQ(lineColor(2), QColor(Qt::black));
  EXPECT_EQ(sentTexts(), (std::vector<std::string>{"CHECK TLX/1.0", "7 TLX/1.0", "one", "mute", "CHECK TLX/1.0",
                                                   "7 TLX/1.0", "one"}));
  EXPECT_TRUE(dialog_->isTestRunning());
}

TEST_F(TestDialogE2eTest, ClosingDuringARunEndsItAtOnce) {
  // The clock is never moved, so only destroying the dialog can end the wait on "mute". "never"
  // must not be sent.
  terminal_.setAnswer("mute", Answer::kNone);
  loadScript("mute\nnever\n");
  widget<QPushButton>("TestBtn")->click();
  ASSERT_TRUE(waitForDatagrams(3));
  // The clock stays: the wait for "mute" ends only because the dialog ends it.
  dialog_.reset();
  EXPECT_EQ(terminal_.received().size(), 3u);
  // A reply after the dialog has gone reaches nobody.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(control_->localPort());
  ASSERT_TRUE(terminal_.send("Id:7\r\n", to));
  QTest::qWait(300);
}

TEST_F(TestDialogE2eTest, EnterAndExitButtonsSwitchTheTypedTerminal) {
  // The typed IP is the simulated terminal's address. Each click sends one datagram, so three
  // clicks make three.
  widget<QLineEdit>("IdEdit")->setText("42");
  ASSERT_TRUE(widget<QXIPLineEdit>("IpEdit")->setIp("127.0.0.2"));
  widget<QPushButton>("EnterBtn")->click();
  widget<QPushButton>("ExitBtn")->click();
  // The third Enter gets a "400 Error" status, which is logged as " enter test error".
  terminal_.setTestModeStatus("400 Error");
  widget<QPushButton>("EnterBtn")->click();

  auto received = terminal_.received();
  ASSERT_EQ(received.size(), 3u);
  // Eleven characters take "42 TLX/1.0" plus the CR that starts its line end, so the typed id is
  // used in the request line.
  EXPECT_EQ(received.at(0).text.substr(0, 11), "42 TLX/1.0\r");
  EXPECT_EQ(SimTestTerminal::testValueOf(received.at(0).text), "7T204," + std::to_string(terminal_.testPort()));
  EXPECT_EQ(SimTestTerminal::testValueOf(received.at(1).text), "7T204,0");
  EXPECT_TRUE(logContains(" enter test ok"));
  EXPECT_TRUE(logContains("exit test ok"));
  EXPECT_TRUE(logContains(" enter test error"));
}

TEST_F(TestDialogE2eTest, CancelledFileDialogEmptiesTheScript) {
  loadScript("a\nb\n");
  ASSERT_EQ(widget<QListWidget>("ScriptListWidget")->count(), 2);
  // An empty path stands for a cancelled dialog, and the script list is emptied instead of kept.
  dialog_->setScriptChooser([](QWidget*) { return QString(); });
  widget<QPushButton>("LoadBtn")->click();
  EXPECT_EQ(widget<QListWidget>("ScriptListWidget")->count(), 0);
}

struct DelayCase {
  const char* text;
  uint32_t expected;
};

TEST(TestDialogDelayTest, DelayTextGivesAtLeastTenMilliseconds) {
  // Text that is not a number, a number below 10, a negative number, and anything past 2147483647
  // (one more already fails) all give 10. From "10" up to 2147483647, the value is kept as it is.
  const DelayCase cases[] = {{"abc", 10}, {"", 10}, {"5", 10}, {"2147483648", 10}, {"99999999999999999999", 10},
                             {"-20", 10}, {"10", 10}, {"250", 250}, {"2147483647", 2147483647u}};
  for (const auto& c : cases) EXPECT_EQ(QXTestFormCtr::parseDelay(QString::fromLatin1(c.text)), c.expected) << c.text;
}

}  // namespace
