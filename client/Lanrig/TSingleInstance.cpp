#include "TSingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

namespace {

const int kMessageBytes = sizeof(quint32);

// A directory of this user's own, so that another user's instance neither blocks nor
// reaches this one.
QString InstanceDirectory() {
  static const QString directory = [] {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
  }();
  return directory;
}

}  // namespace

TSingleInstance::TSingleInstance(const QString& name, QObject* parent)
    : QObject(parent),
      m_serverPath(InstanceDirectory() + QLatin1Char('/') + name + QStringLiteral(".socket")),
      m_lock(InstanceDirectory() + QLatin1Char('/') + name + QStringLiteral(".lock")) {
  // The lock is stale only when its process is gone, however long the tool runs.
  m_lock.setStaleLockTime(0);
}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::Acquire() { return m_lock.tryLock(0); }

bool TSingleInstance::HandOver(int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  QByteArray message(kMessageBytes, '\0');
  qToLittleEndian(kRestoreMessage, message.data());
  do {
    QLocalSocket socket;
    socket.connectToServer(m_serverPath);
    if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
      socket.write(message);
      const bool sent = socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
      socket.disconnectFromServer();
      return sent;
    }
    // The first instance holds the lock but may not listen yet.
    QThread::msleep(50);
  } while (!deadline.hasExpired());
  return false;
}

bool TSingleInstance::Listen() {
  m_server = new QLocalServer(this);
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  // We hold the lock, so a socket file left behind belongs to a dead instance.
  QLocalServer::removeServer(m_serverPath);
  connect(m_server, &QLocalServer::newConnection, this, &TSingleInstance::TakeConnection);
  return m_server->listen(m_serverPath);
}

void TSingleInstance::TakeConnection() {
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (socket->bytesAvailable() < kMessageBytes) return;
      const QByteArray message = socket->read(kMessageBytes);
      socket->disconnectFromServer();
      if (qFromLittleEndian<quint32>(message.constData()) == kRestoreMessage) emit RestoreRequested();
    });
  }
}
