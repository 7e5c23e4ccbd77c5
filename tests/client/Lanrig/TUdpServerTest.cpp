/*
 * Tests the UDP wrapper against a plain QUdpSocket over loopback. Activate binds it, and with port
 * 0 the system chooses a port that LocalPort reads back. UDPRead carries each datagram with its
 * sender's address and port, and Send writes to an address given as text. Each test binds its own
 * ports and servers, so the tests do not depend on each other.
 */
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "TUdpServer.h"

namespace {

TEST(TUdpServerTest, DeliversDatagramsWithTheSender) {
  TUdpServer server;
  QString error;
  ASSERT_TRUE(server.Activate(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
  EXPECT_TRUE(server.Active());
  QUdpSocket peer;
  ASSERT_TRUE(peer.bind(QHostAddress::LocalHost, 0));
  QSignalSpy reads(&server, &TUdpServer::UDPRead);
  peer.writeDatagram("one", QHostAddress::LocalHost, server.LocalPort());
  peer.writeDatagram("two", QHostAddress::LocalHost, server.LocalPort());
  // One wait can return after only the first datagram, so the wait is repeated, at most 100 times
  // of 100 ms, until both have arrived.
  for (int i = 0; i < 100 && reads.count() < 2; ++i) reads.wait(100);
  ASSERT_EQ(reads.count(), 2);
  EXPECT_EQ(reads.at(0).at(0).toByteArray(), "one");
  EXPECT_EQ(reads.at(1).at(0).toByteArray(), "two");
  EXPECT_EQ(reads.at(0).at(1).value<QHostAddress>().toString(), "127.0.0.1");
  EXPECT_EQ(reads.at(0).at(2).toUInt(), peer.localPort());
}

TEST(TUdpServerTest, SendsOnlyToAddresses) {
  TUdpServer server;
  ASSERT_TRUE(server.Activate(QHostAddress::LocalHost, 0, nullptr));
  QUdpSocket peer;
  ASSERT_TRUE(peer.bind(QHostAddress::LocalHost, 0));
  EXPECT_TRUE(server.Send("127.0.0.1", peer.localPort(), "hello"));
  ASSERT_TRUE(peer.waitForReadyRead(5000));
  EXPECT_EQ(peer.receiveDatagram().data(), "hello");
  // Send refuses empty text, text that is no address, and IPv6 text; only the IPv4 literal went
  // out.
  EXPECT_FALSE(server.Send("", peer.localPort(), "x"));
  EXPECT_FALSE(server.Send("not an address", peer.localPort(), "x"));
  EXPECT_FALSE(server.Send("::1", peer.localPort(), "x"));
}

// With an application proxy that does not exist, a socket that asked for one could
// neither bind nor send.
TEST(TUdpServerTest, BypassesAnyProxy) {
  QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", 1));
  TUdpServer server;
  QString error;
  const bool bound = server.Activate(QHostAddress::LocalHost, 0, &error);
  QUdpSocket peer;
  // The peer opts out of the proxy itself, so the test depends only on the server bypassing it.
  peer.setProxy(QNetworkProxy::NoProxy);
  const bool peerBound = peer.bind(QHostAddress::LocalHost, 0);
  const bool sent = bound && peerBound && server.Send("127.0.0.1", peer.localPort(), "direct");
  // The application proxy is put back before any ASSERT can end the test, so a failure here does
  // not leave a broken proxy for later tests.
  QNetworkProxy::setApplicationProxy(QNetworkProxy::DefaultProxy);
  ASSERT_TRUE(bound) << error.toStdString();
  ASSERT_TRUE(peerBound);
  EXPECT_TRUE(sent);
  ASSERT_TRUE(peer.waitForReadyRead(5000));
  EXPECT_EQ(peer.receiveDatagram().data(), "direct");
}

TEST(TUdpServerTest, ATakenPortIsRefused) {
  TUdpServer first;
  ASSERT_TRUE(first.Activate(QHostAddress::LocalHost, 0, nullptr));
  TUdpServer second;
  QString error;
  // Binding the port the first server holds must fail, fill in the error text and leave the server
  // inactive.
  EXPECT_FALSE(second.Activate(QHostAddress::LocalHost, first.LocalPort(), &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(second.Active());
}

}  // namespace
