/*
 * Runs the terminal's two loopback UDP sockets on one thread: the constructor binds both to
 * ephemeral ports and starts serve. serve polls both sockets, records every datagram under mutex_,
 * then answers it: control datagrams through answerControl, test datagrams through
 * answerScriptLine. Setters change the answers from any thread, under mutex_ or through atomics.
 * waitForCount and drain wait on arrived_, which serve signals for each datagram.
 */
#include "SimTestTerminal.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Binds with port 0 and reads back the port the system chose into *port; on any failure the
// descriptor is closed, -1 is returned and *port is left unchanged.
int bindUdp(uint32_t address, uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(address);
  local.sin_port = 0;
  socklen_t length = sizeof local;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(local.sin_port);
  return fd;
}

// The text of header `name` ("CSeq:") up to its line end, or npos when absent.
std::string headerValue(const std::string& request, const std::string& name) {
  // Searching with the CR LF in front matches the name only at a line start, so a name inside
  // another header's value is not taken, and neither is a header on the very first line.
  size_t at = request.find("\r\n" + name);
  if (at == std::string::npos) return std::string();
  // Skips the CR LF, the name and any spaces, so "CSeq:  12\r\n" gives "12"; a value with no CR LF
  // after it runs to the end of the text.
  at += 2 + name.size();
  while (at < request.size() && request[at] == ' ') ++at;
  size_t end = request.find("\r\n", at);
  return request.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

}  // namespace

SimTestTerminal::SimTestTerminal(const char* address, uint32_t id) : id_(id) {
  in_addr parsed{};
  if (inet_pton(AF_INET, address, &parsed) != 1) return;
  address_ = ntohl(parsed.s_addr);
  if ((address_ >> 24) != 127) return;  // loopback only
  controlFd_ = bindUdp(address_, &controlPort_);
  testFd_ = bindUdp(address_, &testPort_);
  // The thread starts only when both sockets are bound, since serve polls both descriptors.
  if (ok()) thread_ = std::thread([this] { serve(); });
}

SimTestTerminal::~SimTestTerminal() {
  // serve sees stopping_ within one 20 ms poll; the descriptors are closed only after the join, so
  // serve never polls a closed one.
  stopping_.store(true);
  if (thread_.joinable()) thread_.join();
  if (controlFd_ >= 0) ::close(controlFd_);
  if (testFd_ >= 0) ::close(testFd_);
}

void SimTestTerminal::setTestModeStatus(const std::string& status) {
  std::lock_guard<std::mutex> hold(mutex_);
  testModeStatus_ = status;
}

void SimTestTerminal::setAnswer(const std::string& lineText, Answer answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  answers_[lineText] = answer;
}

bool SimTestTerminal::waitForCount(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  return arrived_.wait_for(hold, timeout, [&] { return received_.size() >= count; });
}

std::vector<SimTestTerminal::Datagram> SimTestTerminal::received() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return received_;
}

bool SimTestTerminal::drain(const std::string& marker, std::chrono::milliseconds timeout) {
  auto markersIn = [&] {
    size_t seen = 0;
    for (const Datagram& d : received_) {
      if (d.text == marker) ++seen;
    }
    return seen;
  };
  size_t before = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    before = markersIn();
  }
  // The default marker gets no answer on either socket: it is not CHECK, has no Test header and
  // has no dot to read as a script line.
  for (auto [fd, port] : {std::pair{controlFd_, controlPort_}, std::pair{testFd_, testPort_}}) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address_);
    to.sin_port = htons(port);
    if (!sendFrom(fd, marker, to)) return false;
  }
  std::unique_lock<std::mutex> hold(mutex_);
  // Waits for two more markers than were counted before sending, so markers with the same text
  // from earlier drains do not count.
  return arrived_.wait_for(hold, timeout, [&] { return markersIn() >= before + 2; });
}

bool SimTestTerminal::send(const std::string& text, const sockaddr_in& to) { return sendFrom(controlFd_, text, to); }

bool SimTestTerminal::sendFrom(int fd, const std::string& text, const sockaddr_in& to) {
  if ((ntohl(to.sin_addr.s_addr) >> 24) != 127) return false;  // loopback only
  ssize_t sent = ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent == static_cast<ssize_t>(text.size());
}

int SimTestTerminal::cseqOf(const std::string& request) {
  std::string value = headerValue(request, "CSeq:");
  // atoi reads leading digits, so "12 x" gives 12 and a value without digits gives 0; only an
  // absent or empty header gives -1.
  return value.empty() ? -1 : std::atoi(value.c_str());
}

std::string SimTestTerminal::testValueOf(const std::string& request) { return headerValue(request, "Test:"); }

SimTestTerminal::ScriptLine SimTestTerminal::parseScriptLine(const std::string& datagram) {
  ScriptLine line;
  size_t dot = datagram.find('.');
  // A line needs one or more digits before the first dot, then the dot and a closing CR LF;
  // "12.ECHO\r\n" has its dot at 2 and length 9, giving cseq 12 and text "ECHO" (9 - 2 - 3 = 4
  // characters).
  if (dot == 0 || dot == std::string::npos || datagram.size() < dot + 3) return line;
  for (size_t i = 0; i < dot; ++i) {
    if (datagram[i] < '0' || datagram[i] > '9') return line;
  }
  if (datagram.compare(datagram.size() - 2, 2, "\r\n") != 0) return line;
  line.cseq = std::atoi(datagram.substr(0, dot).c_str());
  line.text = datagram.substr(dot + 1, datagram.size() - dot - 3);
  return line;
}

void SimTestTerminal::serve() {
  pollfd fds[2] = {{controlFd_, POLLIN, 0}, {testFd_, POLLIN, 0}};
  char buffer[2048];
  while (!stopping_.load()) {
    if (::poll(fds, 2, 20) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      // A datagram longer than the 2048-byte buffer arrives cut to its first 2048 bytes, as UDP
      // reads do.
      ssize_t n = ::recvfrom(fds[i].fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) continue;
      std::string text(buffer, static_cast<size_t>(n));
      Socket socket = i == 0 ? Socket::kControl : Socket::kTest;
      // Recorded before it is answered: a client that has the answer finds it recorded.
      {
        std::lock_guard<std::mutex> hold(mutex_);
        received_.push_back(Datagram{socket, text, from});
        arrived_.notify_all();
      }
      if (socket == Socket::kControl) {
        answerControl(text, from);
      } else {
        answerScriptLine(text, from);
      }
    }
  }
}

void SimTestTerminal::answerControl(const std::string& request, const sockaddr_in& from) {
  const std::string line = firstLine(request);
  const std::string cseq = std::to_string(cseqOf(request));
  // CHECK is matched on the start line alone and wins over a Test header; a control datagram that
  // is neither gets no answer, and one without CSeq is answered with "CSeq: -1".
  if (line == "CHECK TLX/1.0") {
    if (!answersCheck_.load()) return;
    sendFrom(controlFd_, "TLX/1.0 200 OK\r\nCSeq: " + cseq + "\r\nID: " + std::to_string(id_) + "\r\n\r\n", from);
  } else if (!testValueOf(request).empty()) {
    if (!answersTestMode_.load()) return;
    std::string status;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      status = testModeStatus_;
    }
    sendFrom(controlFd_, "TLX/1.0 " + status + "\r\nCSeq: " + cseq + "\r\n\r\n", from);
  }
}

void SimTestTerminal::answerScriptLine(const std::string& datagram, const sockaddr_in& from) {
  ScriptLine line = parseScriptLine(datagram);
  if (line.cseq < 0) return;
  // Text with no configured answer gets kSuccess, so "3.X\r\n" is answered with "Success:3\r\n"
  // from the test socket.
  Answer answer = Answer::kSuccess;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = answers_.find(line.text);
    if (it != answers_.end()) answer = it->second;
  }
  const std::string n = std::to_string(line.cseq);
  switch (answer) {
    case Answer::kSuccess: sendFrom(testFd_, "Success:" + n + "\r\n", from); break;
    case Answer::kSuccessWithBlank: sendFrom(testFd_, "Success: " + n + "\r\n", from); break;
    case Answer::kFailure: sendFrom(testFd_, "Failure:" + n + "\r\n", from); break;
    case Answer::kVoid: sendFrom(testFd_, "Void:" + n + "\r\n", from); break;
    case Answer::kEchoOnly: sendFrom(testFd_, n + "." + line.text + "\r\n", from); break;
    case Answer::kNone: break;
  }
}
