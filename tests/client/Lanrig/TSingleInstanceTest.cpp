// The single-instance lock and hand-over within one process.
#include <QCoreApplication>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QtEndian>
#include <gtest/gtest.h>

#include "TSingleInstance.h"

namespace {

// The process id plus a per-process counter makes each name differ between tests in this run and
// between test processes running at once, so no test meets a lock left by another.
QString UniqueName() {
  static int count = 0;
  return QString("lanrig-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++count);
}

TEST(TSingleInstanceTest, OnlyTheFirstHoldsTheName) {
  const QString name = UniqueName();
  {
    // Only the name matters: a second object for the same name is refused while the first holds
    // it, and a different name is not affected.
    TSingleInstance first(name);
    ASSERT_TRUE(first.Acquire());
    TSingleInstance second(name);
    EXPECT_FALSE(second.Acquire());
    TSingleInstance other(UniqueName());
    EXPECT_TRUE(other.Acquire());
  }
  // Leaving the block destroyed all three objects, and that must release the name.
  TSingleInstance next(name);
  EXPECT_TRUE(next.Acquire());  // the first one has gone
}

TEST(TSingleInstanceTest, HandOverAsksTheFirstToRestore) {
  const QString name = UniqueName();
  TSingleInstance first(name);
  ASSERT_TRUE(first.Acquire());
  ASSERT_TRUE(first.Listen());
  QSignalSpy restore(&first, &TSingleInstance::RestoreRequested);

  TSingleInstance second(name);
  ASSERT_FALSE(second.Acquire());
  EXPECT_TRUE(second.HandOver());
  // wait runs the event loop, which lets the first instance accept the hand-over connection and
  // emit the signal.
  ASSERT_TRUE(restore.wait(10000));
  EXPECT_EQ(restore.count(), 1);
}

TEST(TSingleInstanceTest, OtherMessagesAreIgnored) {
  const QString name = UniqueName();
  TSingleInstance first(name);
  ASSERT_TRUE(first.Acquire());
  ASSERT_TRUE(first.Listen());
  QSignalSpy restore(&first, &TSingleInstance::RestoreRequested);

  // Each raw message goes straight to the first instance's server path without HandOver, so only
  // the first instance's reading of unexpected input is tested.
  for (const QByteArray& message : {QByteArray("\x13\x04\0\0", 4), QByteArray("\x12\x04", 2)}) {
    QLocalSocket socket;
    socket.connectToServer(first.ServerPath());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write(message);
    ASSERT_TRUE(socket.waitForBytesWritten(5000));
    socket.disconnectFromServer();
  }
  // A real hand-over after them proves they were read and passed over.
  TSingleInstance(name).HandOver();
  ASSERT_TRUE(restore.wait(10000));
  EXPECT_EQ(restore.count(), 1);
}

TEST(TSingleInstanceTest, HandOverWithoutAListenerGivesUp) {
  const QString name = UniqueName();
  TSingleInstance first(name);
  ASSERT_TRUE(first.Acquire());
  TSingleInstance second(name);
  // Listen was never called, so nothing accepts the hand-over and it must give up with false
  // within the shorter wait it is given.
  EXPECT_FALSE(second.HandOver(300));
}

}  // namespace
