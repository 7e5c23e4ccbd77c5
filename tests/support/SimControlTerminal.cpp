#include "support/SimControlTerminal.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

SimControlTerminal::SimControlTerminal(const char* address) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (fd < 0 || inet_pton(AF_INET, address, &local.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // Closing here keeps a failed construction from leaking the descriptor.
    if (fd >= 0) close(fd);
    return;
  }
  socklen_t length = sizeof local;
  // Reads back the port the kernel chose for port 0.
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  fd_ = fd;
  port_ = ntohs(local.sin_port);
  address_ = ntohl(local.sin_addr.s_addr);
}

SimControlTerminal::~SimControlTerminal() {
  if (fd_ >= 0) close(fd_);
}

std::optional<SimControlTerminal::Datagram> SimControlTerminal::receive(std::chrono::milliseconds timeout) {
  pollfd readable{fd_, POLLIN, 0};
  if (poll(&readable, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  // A datagram longer than 2048 bytes is cut to 2048; the buffer is then shrunk to the count
  // received.
  Datagram datagram{std::vector<uint8_t>(2048), sockaddr_in{}};
  socklen_t length = sizeof datagram.from;
  ssize_t received = recvfrom(fd_, datagram.bytes.data(), datagram.bytes.size(), 0,
                              reinterpret_cast<sockaddr*>(&datagram.from), &length);
  if (received < 0) return std::nullopt;
  datagram.bytes.resize(static_cast<size_t>(received));
  return datagram;
}

bool SimControlTerminal::send(const void* data, size_t length, const sockaddr_in& to) {
  if ((ntohl(to.sin_addr.s_addr) >> 24) != 127) return false;  // tests stay on loopback
  ssize_t sent = sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent == static_cast<ssize_t>(length);
}

int SimControlTerminal::cseqOf(const std::string& request) {
  const std::string name = "\r\nCSeq: ";
  size_t at = request.find(name);
  if (at == std::string::npos) return -1;
  // The header must follow a CRLF, so a CSeq on the first line is not found. atoi stops at the
  // first non-digit, so "CSeq: 7\r\n" gives 7.
  return std::atoi(request.c_str() + at + name.size());
}

std::optional<SimOlderControlDialect::Request> SimControlTerminal::answerOlder(
    int status, const std::vector<SimOlderControlDialect::Header>& headers,
    std::chrono::milliseconds timeout) {
  std::optional<Datagram> datagram = receive(timeout);
  if (!datagram) return std::nullopt;
  SimOlderControlDialect::Request request = SimOlderControlDialect::readRequest(datagram->text());
  std::vector<SimOlderControlDialect::Header> replyHeaders;
  std::vector<std::string> cseq = request.values("CSeq");
  if (!cseq.empty()) replyHeaders.emplace_back("CSeq", cseq.front());
  replyHeaders.insert(replyHeaders.end(), headers.begin(), headers.end());
  // Status 400 alone gets "Error"; any other status, 500 included, gets "OK". The send result is
  // not checked, and the parsed request is returned either way.
  send(SimOlderControlDialect::writeReply(status, status == 400 ? "Error" : "OK", replyHeaders),
       datagram->from);
  return request;
}
