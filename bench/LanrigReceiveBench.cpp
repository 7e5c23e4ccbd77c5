// How much of a discovery burst reaches the tool: a terminal side sends 2000 InfoReply
// frames as fast as loopback takes them while the receiver is busy (it reads only after
// the burst). Compares a plain UDP socket with the tool's socket and its larger buffer.
//   bench_lanrig_receive --benchmark_counters_tabular=true
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TUdpServer.h"

namespace {

const int kBurst = 2000;

// Sends the burst to 127.0.0.1:port; returns how many datagrams left.
int SendBurst(quint16 port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  unsigned char frame[39] = {0xAA, 37, 0x00, 0x0A};
  int sent = 0;
  for (int i = 0; i < kBurst; ++i) {
    frame[18] = static_cast<unsigned char>(i);
    if (sendto(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == sizeof frame) ++sent;
  }
  close(fd);
  return sent;
}

// Runs the event loop until `received` stops growing for 200 ms.
void Drain(const int& received) {
  QElapsedTimer quiet;
  quiet.start();
  int last = received;
  while (quiet.elapsed() < 200) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (received != last) {
      last = received;
      quiet.restart();
    }
  }
}

void Report(benchmark::State& state, int received) {
  state.counters["received"] = received;
  state.counters["dropped"] = kBurst - received;
}

void BM_BurstIntoPlainSocket(benchmark::State& state) {
  for (auto _ : state) {
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    int received = 0;
    QObject::connect(&socket, &QUdpSocket::readyRead, [&] {
      while (socket.hasPendingDatagrams()) {
        socket.receiveDatagram();
        ++received;
      }
    });
    SendBurst(socket.localPort());
    Drain(received);
    Report(state, received);
  }
}
BENCHMARK(BM_BurstIntoPlainSocket)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BurstIntoToolSocket(benchmark::State& state) {
  for (auto _ : state) {
    TUdpServer server;
    server.Activate(QHostAddress::LocalHost, 0, nullptr);
    int received = 0;
    QObject::connect(&server, &TUdpServer::UDPRead, [&] { ++received; });
    SendBurst(server.LocalPort());
    Drain(received);
    Report(state, received);
    state.counters["buffer_bytes"] = server.ReceiveBufferSize();
  }
}
BENCHMARK(BM_BurstIntoToolSocket)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
