// Whole runs of the tool as separate processes: the single-instance hand-over and the
// end of a run whose port is taken.
#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QUdpSocket>
#include <gtest/gtest.h>

namespace {

const int kStartTimeout = 60000;

QString InstanceName(const char* what) {
  return QString("lanrig-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(what);
}

// Starts the driver as an instance of `name` and gathers its output.
class Instance {
 public:
  Instance(const QString& name, const QStringList& more = {}) {
    process_.setProgram(LANRIG_TEST_DRIVER);
    process_.setArguments(QStringList{"instance", name} + more);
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
