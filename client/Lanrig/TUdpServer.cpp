#include "TUdpServer.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QUdpSocket>

#include <sys/socket.h>

TUdpServer::TUdpServer(QObject* parent) : QObject(parent), m_socket(new QUdpSocket(this)) {
  // Terminals sit on the local network: binding must not consult the system proxy, whose
  // lookup can stall the window.
  m_socket->setProxy(QNetworkProxy::NoProxy);
  connect(m_socket, &QUdpSocket::readyRead, this, &TUdpServer::ReadPending);
}

bool TUdpServer::Activate(const QHostAddress& address, quint16 port, QString* error) {
  if (!m_socket->bind(address, port, QAbstractSocket::DontShareAddress)) {
    if (error) *error = m_socket->errorString();
    return false;
  }
  EnlargeReceiveBuffer();
  return true;
}

void TUdpServer::EnlargeReceiveBuffer() {
  const int fd = static_cast<int>(m_socket->socketDescriptor());
  const int wanted = kReceiveBufferBytes;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
  // The system caps SO_RCVBUF at net.core.rmem_max; a privileged process may go beyond.
  if (ReceiveBufferSize() < 2 * wanted) setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted);
}

int TUdpServer::ReceiveBufferSize() const {
  int size = 0;
  socklen_t length = sizeof size;
  if (getsockopt(static_cast<int>(m_socket->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size, &length) != 0) return 0;
  return size;
}

bool TUdpServer::Active() const { return m_socket->state() == QAbstractSocket::BoundState; }

quint16 TUdpServer::LocalPort() const { return m_socket->localPort(); }

bool TUdpServer::Send(const QString& host, quint16 port, const QByteArray& data) {
  QHostAddress address;
  if (!address.setAddress(host) || address.protocol() != QAbstractSocket::IPv4Protocol) return false;
  return m_socket->writeDatagram(data, address, port) == data.size();
}

void TUdpServer::ReadPending() {
  // Qt does not re-emit readyRead while a handler below runs a nested loop, so the
  // loop here also picks up what arrived meanwhile, one datagram at a time, in order.
  while (m_socket->hasPendingDatagrams()) {
    const QNetworkDatagram datagram = m_socket->receiveDatagram();
    if (!datagram.isValid()) break;
    QHostAddress peer = datagram.senderAddress();
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    if (isV4) peer = QHostAddress(v4);  // plain dotted text, also from a dual-stack socket
    emit UDPRead(datagram.data(), peer, static_cast<quint16>(datagram.senderPort()));
  }
}
