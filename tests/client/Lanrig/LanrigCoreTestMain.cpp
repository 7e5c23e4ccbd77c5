// Test entry for the Lanrig suites without widgets: sockets need one event loop object.
#include <QCoreApplication>
#include <QNetworkProxyFactory>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The tests' own peer sockets must not start the system proxy lookup (a thread of its
  // own); the tool's socket turns the proxy off itself, which a test checks.
  QNetworkProxyFactory::setUseSystemConfiguration(false);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
