// Whole runs of the tool as separate processes: the single-instance hand-over, the end of
// a run whose port is taken, and the titles that the window system shows.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include "QtPrinters.h"

namespace {

const int kStartTimeout = 60000;

QString InstanceName(const char* what) {
  return QString("lanrig-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(what);
}

// Starts the driver as an instance of `name` (in the driver's `mode`) and gathers its output.
class Instance {
 public:
  Instance(const QString& name, const QStringList& more = {}, const QString& mode = "instance",
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    process_.setProgram(LANRIG_TEST_DRIVER);
    process_.setArguments(QStringList{mode, name} + more);
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput,
                     [this] { output_ += QString::fromUtf8(process_.readAllStandardOutput()); });
    process_.start();
  }
  ~Instance() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }

  bool WaitFor(const QString& line) {
    return QTest::qWaitFor([&] { return Lines().contains(line) || process_.state() == QProcess::NotRunning; },
                           kStartTimeout) &&
           Lines().contains(line);
  }
  bool WaitForEnd() {
    return QTest::qWaitFor([&] { return process_.state() == QProcess::NotRunning; }, kStartTimeout);
  }
  QStringList Lines() const { return output_.split('\n', Qt::SkipEmptyParts); }
  int ExitCode() const { return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1; }

 private:
  QProcess process_;
  QString output_;
};

// A virtual X display for one test, ended with it.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    // Xvfb picks a free display and writes its number to the given descriptor.
    process_.setProgram("Xvfb");
    process_.setArguments({"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start();
    if (QTest::qWaitFor([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; },
                        kStartTimeout)) {
      number_ = QString::fromLatin1(process_.readLine()).trimmed();
    }
  }
  ~VirtualDisplay() {
    process_.terminate();
    if (!process_.waitForFinished(10000)) process_.kill();
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Returns the display's name, such as ":5", or an empty text when Xvfb did not start.
  QString Name() const { return number_.isEmpty() ? QString() : ":" + number_; }

 private:
  QProcess process_;
  QString number_;
};

// On X11 a window's title is what its title bar and the task bar show: exactly its caption.
TEST(ProgramBodyTest, TheWindowSystemShowsEachWindowsOwnTitle) {
  VirtualDisplay display;
  ASSERT_FALSE(display.Name().isEmpty()) << "Xvfb did not start";
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", display.Name());
  environment.insert("QT_QPA_PLATFORM", "xcb");
  // The X and font libraries keep their caches until the process ends.
  const QString asan = environment.value("ASAN_OPTIONS");
  environment.insert("ASAN_OPTIONS", (asan.isEmpty() ? "" : asan + ":") + "detect_leaks=0");
  Instance tool(InstanceName("titles"), {}, "titles", environment);
  ASSERT_TRUE(tool.WaitForEnd());
  EXPECT_EQ(tool.Lines(), (QStringList{"title: 数字终端初始设置 V5.38", "title: 数字终端属性", "title: 正在设置IP",
                                       "title: 数字终端初始设置"}));
  EXPECT_EQ(tool.ExitCode(), 0);
}

TEST(ProgramBodyTest, ASecondStartHandsOverAndEnds) {
  const QString name = InstanceName("handover");
  Instance first(name);
  ASSERT_TRUE(first.WaitFor("ready")) << first.Lines().join('|').toStdString();

  Instance second(name);
  ASSERT_TRUE(second.WaitForEnd());
  EXPECT_EQ(second.ExitCode(), 0);
  EXPECT_FALSE(second.Lines().contains("ready"));  // no window of its own

  EXPECT_TRUE(first.WaitFor("restored")) << first.Lines().join('|').toStdString();
  ASSERT_TRUE(first.WaitForEnd());
  EXPECT_EQ(first.ExitCode(), 0);
}

TEST(ProgramBodyTest, ATakenPortShowsThePortMessageAndEnds) {
  QUdpSocket holder;
  ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
  Instance tool(InstanceName("port"), {QString::number(holder.localPort())});
  ASSERT_TRUE(tool.WaitForEnd());
  EXPECT_EQ(tool.ExitCode(), 1);
  EXPECT_EQ(tool.Lines(), QStringList{"message: 端口：61166已被其它程序占用或网络配置错误，\r程序无法执行!"});
}

}  // namespace
