// The ping window: the system ping's output shown live in a window of the tool's own, and
// the main window's ping button opening one. Pings go to loopback only.
#include <signal.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "Flashdeck.h"
#include "PingWindow.h"
#include "QXUpdateFileSource.h"
#include "client/Flashdeck/UiMgr/ScriptedDialogs.h"
#include "client/Flashdeck/UpdateTermMgr/UpdateTestSupport.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

// Qt's font set-up keeps allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

constexpr int kWaitMs = 30000;

class PingWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "flashdeck_ping_window_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }

  // Options of a main window whose dialogs are scripted and whose boot port is free.
  FlashdeckOptions windowOptions() {
    FlashdeckOptions options;
    options.bootLocalPort = 0;
    options.dialogs = &dialogs_;
    options.source = &source_;
    return options;
  }

  static inline QApplication* app_ = nullptr;
  QXUpdateFileSource source_{testPackagePublicKeyDer(), 1};
  ScriptedDialogs dialogs_;
};

TEST_F(PingWindowTest, ShowsThePingOutputAsItComes) {
  QPointer<PingWindow> window = PingWindow::start("127.0.0.1", 2, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Ping 127.0.0.1");
  auto* text = window->findChild<QPlainTextEdit*>("outputEdit");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_TRUE(window->output().startsWith(
      QString("新进程的进程ID号：%1\n").arg(window->process().processId())));

  // The first reply shows while ping still runs; the summary once it ends.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->output().contains("from 127.0.0.1"); },
                              kWaitMs))
      << window->output().toStdString();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return window->process().state() == QProcess::NotRunning; }, kWaitMs));
  EXPECT_TRUE(window->output().contains("2 packets transmitted, 2 received"))
      << window->output().toStdString();
  EXPECT_EQ(window->process().exitCode(), 0);
  window->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, kWaitMs));
}

// An address that nothing answers, routed off-link through a veth pair whose far end takes
// every packet and answers none: no reply comes back, and no "Destination Host Unreachable"
// either. Each line shows while ping still runs, long before its summary.
TEST_F(PingWindowTest, UnansweredRequestsShowALineEachAsTheyGo) {
  if (!EnterOwnNetNamespace()) {
    GTEST_SKIP() << "network namespaces unavailable: " << std::strerror(errno);
  }
  ASSERT_TRUE(RunIp({"link", "add", "ping0", "type", "veth", "peer", "name", "ping1"}));
  ASSERT_TRUE(RunIp({"addr", "add", "10.200.0.1/24", "dev", "ping0"}));
  ASSERT_TRUE(RunIp({"link", "set", "ping0", "up"}));
  ASSERT_TRUE(RunIp({"link", "set", "ping1", "up"}));
  // A fixed neighbour: no address resolution that could fail and be reported.
  ASSERT_TRUE(RunIp({"neigh", "add", "10.200.0.2", "lladdr", "02:00:00:00:00:02", "dev", "ping0",
                     "nud", "permanent"}));
  ASSERT_TRUE(RunIp({"route", "add", "10.99.0.0/16", "via", "10.200.0.2"}));

  QPointer<PingWindow> window = PingWindow::start("10.99.1.1", 3, nullptr);
  ASSERT_NE(window, nullptr);
  // ping waits 10 s for late replies after its last request before it sums up.
  const QString summary = "3 packets transmitted, 0 received";
  for (const QString& line : {QString("PING 10.99.1.1"), QString("no answer yet for icmp_seq=1"),
                             QString("no answer yet for icmp_seq=2")}) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->output().contains(line); }, kWaitMs))
        << line.toStdString() << " never shown:\n" << window->output().toStdString();
    EXPECT_FALSE(window->output().contains(summary))
        << line.toStdString() << " came only with the summary";
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->output().contains(summary); }, kWaitMs))
      << window->output().toStdString();
  EXPECT_FALSE(window->output().contains("Unreachable")) << window->output().toStdString();
  window->close();
}

TEST_F(PingWindowTest, ClosingTheWindowEndsPing) {
  QPointer<PingWindow> window = PingWindow::start("127.0.0.1", 100, nullptr);
  ASSERT_NE(window, nullptr);
  const qint64 pid = window->process().processId();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(static_cast<pid_t>(pid), 0), 0);
  window->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Close)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, kWaitMs));
  // Ended and reaped: the id no longer names a process of ours.
  EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(PingWindowTest, NothingStartsForABadAddressOrAMissingProgram) {
  EXPECT_EQ(PingWindow::start("0.0.0.0", 10, nullptr), nullptr);
  EXPECT_EQ(PingWindow::start("192.168.1.999", 10, nullptr), nullptr);
  EXPECT_EQ(PingWindow::start("127.0.0.1", 0, nullptr), nullptr);
  EXPECT_EQ(PingWindow::start("127.0.0.1", 1, nullptr, "no-such-ping-program"), nullptr);
  // Only a program that cannot start has a reason to give.
  QString refused;
  EXPECT_EQ(PingWindow::start("0.0.0.0", 10, nullptr, "ping", &refused), nullptr);
  EXPECT_TRUE(refused.isEmpty());
  QString missing;
  EXPECT_EQ(PingWindow::start("127.0.0.1", 1, nullptr, "no-such-ping-program", &missing), nullptr);
  EXPECT_FALSE(missing.isEmpty());
  int windows = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<PingWindow*>(widget) != nullptr) ++windows;
  }
  EXPECT_EQ(windows, 0);
}

TEST_F(PingWindowTest, PingButtonOpensAWindowThatDoesNotKeepTheToolRunning) {
  Flashdeck window(windowOptions());
  window.form().IpEdit->setIp("127.0.0.1");
  window.form().PingBtn->click();
  auto* ping = window.findChild<PingWindow*>();
  ASSERT_NE(ping, nullptr);
  EXPECT_TRUE(ping->isWindow());
  EXPECT_TRUE(ping->isVisible());
  EXPECT_FALSE(ping->testAttribute(Qt::WA_QuitOnClose));
  EXPECT_EQ(ping->windowTitle(), "Ping 127.0.0.1");
  // A second press opens a further window.
  window.form().PingBtn->click();
  EXPECT_EQ(window.findChildren<PingWindow*>().size(), 2);
}

TEST_F(PingWindowTest, PingButtonWithoutAPingProgramTellsTheOperator) {
  FlashdeckOptions options = windowOptions();
  options.initialTerminalIp = "127.0.0.1";
  Flashdeck window(options);
  // No program called ping anywhere on PATH.
  TempDir emptyDirectory;
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QByteArray::fromStdString(emptyDirectory.path()));
  window.form().PingBtn->click();
  qputenv("PATH", path);
  EXPECT_EQ(window.findChild<PingWindow*>(), nullptr);
  ASSERT_EQ(dialogs_.warnings.size(), 1);
  EXPECT_TRUE(dialogs_.warnings[0].startsWith("提示|")) << dialogs_.warnings[0].toStdString();
  EXPECT_TRUE(dialogs_.warnings[0].contains("\"ping\"")) << dialogs_.warnings[0].toStdString();

  // An address that ping is never started for says nothing, as before.
  dialogs_.warnings.clear();
  window.form().IpEdit->setIp("0.0.0.0");
  window.form().PingBtn->click();
  EXPECT_TRUE(dialogs_.warnings.isEmpty());
  EXPECT_EQ(window.findChild<PingWindow*>(), nullptr);
}

}  // namespace
