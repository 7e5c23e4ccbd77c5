#include "support/SimFlashTerminal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <thread>

#include "support/SimTlxWriter.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

}  // namespace

SimFlashTerminal::SimFlashTerminal(uint32_t id, std::string type, std::string version)
    : id_(id), type_(std::move(type)), version_(std::move(version)), udp_(id, kLoopback) {}

SimFlashTerminal::~SimFlashTerminal() = default;

bool SimFlashTerminal::connect(uint16_t port, std::chrono::milliseconds limit) {
  auto giveUp = std::chrono::steady_clock::now() + limit;
  for (;;) {
    tcp_ = SimTlxPeer::connectTo(port);
    if (tcp_ != nullptr) return true;
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string SimFlashTerminal::login(int timeoutMs) {
  if (tcp_ == nullptr) return "";
  std::string text = SimTlxWriter::request("LOGIN")
                         .header("CSeq", std::to_string(++cseq_))
                         .header("Id", std::to_string(id_))
                         .header("Type", type_)
                         .header("Ver", version_)
                         .text();
  if (!tcp_->send(text)) return "";
  SimTlxMessage reply;
  if (!tcp_->receive(&reply, timeoutMs)) return "";
  return reply.startLine;
}

bool SimFlashTerminal::receiveRequest(SimTlxMessage* request, int timeoutMs) {
  if (tcp_ == nullptr || !tcp_->receive(request, timeoutMs)) return false;
  return tcp_->send(SimTlxWriter::reply(200, "OK").header("CSeq", request->header("CSeq")).text());
}

bool SimFlashTerminal::pull(uint16_t dataPort, std::chrono::milliseconds limit) {
  // One terminal, served from this thread.
  if (!udp_.ok()) return false;
  using Clock = SimUpdateTerminal::Clock;
  auto giveUp = Clock::now() + limit;
  udp_.start(kLoopback, dataPort);
  while (!udp_.done()) {
    if (Clock::now() >= giveUp) return false;
    pollfd ready{udp_.fd(), POLLIN, 0};
    if (::poll(&ready, 1, 10) > 0) udp_.onReadable();
    udp_.onTick(Clock::now());
  }
  return true;
}

bool SimFlashTerminal::sendEndRequest(uint16_t dataPort) {
  uint8_t request[12] = {':'};
  for (int i = 0; i < 4; i++) request[1 + i] = static_cast<uint8_t>(id_ >> (24 - 8 * i));
  request[5] = 0xFF;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(dataPort);
  to.sin_addr.s_addr = htonl(kLoopback);
  return ::sendto(udp_.fd(), request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof(to)) == static_cast<ssize_t>(sizeof(request));
}

int SimFlashTerminal::waitForFinish(int count, int timeoutMs) {
  int finished = 0;
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (finished < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        giveUp - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    SimTlxMessage request;
    if (!receiveRequest(&request, static_cast<int>(left.count()))) break;
    if (request.startLine == "FINISH TLX/1.0") finished++;
  }
  return finished;
}

void SimFlashTerminal::disconnect() { tcp_.reset(); }
