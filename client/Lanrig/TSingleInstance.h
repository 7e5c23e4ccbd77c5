#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;

// Keeps the tool to one instance per user: the first start holds a lock file and listens
// on a local socket, both named after the program; a later start sends the restore
// message (0x412) there and ends. Owns the lock and the socket until destroyed. GUI
// thread only.
class TSingleInstance : public QObject {
  Q_OBJECT

 public:
  static constexpr quint32 kRestoreMessage = 0x412;

  explicit TSingleInstance(const QString& name, QObject* parent = nullptr);
  ~TSingleInstance() override;
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // Returns true when this is the first instance of the name; it then holds the lock.
  bool Acquire();

  // Sends the restore message to the first instance, trying for up to `timeoutMs` while
  // it is still starting; returns true when the message was delivered.
  bool HandOver(int timeoutMs = 5000);

  // Starts taking hand-overs; returns false when the local socket cannot be opened.
  bool Listen();

  // Returns the local socket's path.
  QString ServerPath() const { return m_serverPath; }

 signals:
  // A later start asked this instance to come to the front.
  void RestoreRequested();

 private:
  void TakeConnection();

  QString m_serverPath;
  QLockFile m_lock;
  QLocalServer* m_server = nullptr;
};
