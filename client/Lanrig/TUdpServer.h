#pragma once

#include <QHostAddress>
#include <QObject>

class QUdpSocket;

// The tool's UDP endpoint: one socket bound without address sharing (so a taken port is
// seen) and without a proxy, with broadcasting allowed; each received datagram is handed
// to UDPRead. Lives on the GUI thread, where it delivers; call it from that thread only.
class TUdpServer : public QObject {
  Q_OBJECT

 public:
  static constexpr quint16 kDefaultPort = 61166;
  // Receive buffer asked for: a discovery burst of 2000 replies must fit while the GUI
  // thread is busy. Linux charges about 850 bytes per small queued datagram and doubles
  // the value set.
  static constexpr int kReceiveBufferBytes = 2 * 1024 * 1024;

  explicit TUdpServer(QObject* parent = nullptr);
  TUdpServer(const TUdpServer&) = delete;
  TUdpServer& operator=(const TUdpServer&) = delete;

  // Binds to address:port; returns false and fills *error when the bind fails.
  bool Activate(const QHostAddress& address, quint16 port, QString* error);

  // Returns true while bound.
  bool Active() const;

  // Returns the bound port (useful after binding port 0).
  quint16 LocalPort() const;

  // Returns the receive buffer the system granted, in bytes as it counts them.
  int ReceiveBufferSize() const;

  // Sends `data` to host:port; returns false when `host` is not an IPv4 address or the
  // send fails.
  bool Send(const QString& host, quint16 port, const QByteArray& data);

 signals:
  // One datagram arrived from peer:peerPort.
  void UDPRead(const QByteArray& data, const QHostAddress& peer, quint16 peerPort);

 private:
  void ReadPending();
  void EnlargeReceiveBuffer();

  QUdpSocket* m_socket;
};
