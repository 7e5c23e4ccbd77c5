/*
 * Simulates a terminal in the flash exchange. connect opens a TCP control connection, wrapped in
 * SimTlxPeer, over which login sends LOGIN and receiveRequest answers the server's requests. udp_,
 * made with the same id and local address, fetches the data through pull, and sendEndRequest uses
 * its socket. Every TCP call fails while tcp_ is null, that is before connect succeeds or after
 * disconnect.
 */
#include "support/SimFlashTerminal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/SimTlxWriter.h"

namespace {

sockaddr_in ipv4(uint32_t address, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(address);
  return addr;
}

// Returns a connection from `localAddress` to 127.0.0.1:port, or -1.
int connectFrom(uint32_t localAddress, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in local = ipv4(localAddress, 0);
  const sockaddr_in remote = ipv4(kLoopback, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

SimFlashTerminal::SimFlashTerminal(uint32_t id, std::string type, std::string version)
    : SimFlashTerminal(id, std::move(type), std::move(version), kLoopback) {}

SimFlashTerminal::SimFlashTerminal(uint32_t id, std::string type, std::string version,
                                   uint32_t localAddress)
    : id_(id),
      type_(std::move(type)),
      version_(std::move(version)),
      localAddress_(localAddress),
      udp_(id, localAddress) {}

SimFlashTerminal::~SimFlashTerminal() = default;

bool SimFlashTerminal::connect(uint16_t port, std::chrono::milliseconds limit) {
  auto giveUp = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const int fd = connectFrom(localAddress_, port);
    if (fd >= 0) {
      tcp_ = std::make_unique<SimTlxPeer>(fd);
      return true;
    }
    // A refused attempt has already closed its socket; retrying every 50 ms gives about 20
    // attempts for a one-second limit.
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string SimFlashTerminal::login(int timeoutMs) {
  // An empty result means no connection, a failed send or no reply in time; otherwise it is the
  // reply's start line.
  if (tcp_ == nullptr) return "";
  SimTlxWriter writer = SimTlxWriter::request("LOGIN");
  // Each LOGIN gets the next CSeq; the Type header is added only when sendsType_ is set.
  writer.header("CSeq", std::to_string(++cseq_)).header("Id", std::to_string(id_));
  if (sendsType_) writer.header("Type", type_);
  std::string text = writer.header("Ver", version_).text();
  if (!tcp_->send(text)) return "";
  SimTlxMessage reply;
  if (!tcp_->receive(&reply, timeoutMs)) return "";
  return reply.startLine;
}

bool SimFlashTerminal::receiveRequest(SimTlxMessage* request, int timeoutMs) {
  if (tcp_ == nullptr || !tcp_->receive(request, timeoutMs)) return false;
  // Every request received is answered 200 OK with its own CSeq; a failed reply makes the result
  // false.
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
    // The 10 ms poll makes onTick run about every 10 ms even when nothing arrives; the limit is
    // checked once per round.
    if (::poll(&ready, 1, 10) > 0) udp_.onReadable();
    udp_.onTick(Clock::now());
  }
  return true;
}

bool SimFlashTerminal::sendEndRequest(uint16_t dataPort) {
  // Bytes 1 to 4 carry the id, most significant first (id 0x01020304 gives 01 02 03 04), byte 5 is
  // 0xFF and bytes 6 to 11 stay zero. It goes out from udp_'s socket.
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
    // Other requests are answered and not counted. The result can fall short of `count` on a
    // timeout or a failed receive.
    if (request.startLine == "FINISH TLX/1.0") finished++;
  }
  return finished;
}

void SimFlashTerminal::disconnect() { tcp_.reset(); }
