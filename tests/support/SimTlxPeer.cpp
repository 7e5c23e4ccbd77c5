/*
 * Wraps one connected socket. send writes under sendMutex_, readSome polls and feeds received
 * bytes to reader_, and receive, countUntilClosed and receiveRaw take messages or raw bytes from
 * reader_ until their deadlines. An optional keep-alive thread sends ONLINE requests through the
 * same send, and receive skips their replies by CSeq while that thread runs. close and abort stop
 * the thread before the socket goes.
 */
#include "support/SimTlxPeer.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "support/SimTlxWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::unique_ptr<SimTlxPeer> SimTlxPeer::connectPair(int* productFd) {
  uint16_t port = 0;
  PeerSocket listener = TcpListener(&port);
  *productFd = -1;
  if (listener.fd() < 0) return nullptr;
  PeerSocket peer = TcpConnect(port);
  if (peer.fd() < 0) return nullptr;
  PeerSocket product = TcpAccept(listener);
  if (product.fd() < 0) return nullptr;
  *productFd = product.Release();
  return std::make_unique<SimTlxPeer>(std::move(peer));
}

std::unique_ptr<SimTlxPeer> SimTlxPeer::connectTo(uint16_t port) {
  PeerSocket peer = TcpConnect(port);
  return peer.fd() < 0 ? nullptr : std::make_unique<SimTlxPeer>(std::move(peer));
}

SimTlxPeer::~SimTlxPeer() { close(); }

void SimTlxPeer::close() {
  stopKeepAlive();
  socket_.Close();
}

void SimTlxPeer::finishSending() {
  if (socket_.fd() >= 0) ::shutdown(socket_.fd(), SHUT_WR);
}

void SimTlxPeer::abort() {
  stopKeepAlive();
  if (socket_.fd() >= 0) CloseWithReset(socket_);
}

bool SimTlxPeer::send(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(sendMutex_);
  // The lock keeps a keep-alive ONLINE from interleaving with the bytes of a message sent from the
  // test thread.
  return socket_.fd() >= 0 && SendAll(socket_, std::string(bytes));
}

bool SimTlxPeer::login(const std::string& cseq, const std::string& id, const std::string& type) {
  SimTlxWriter request = SimTlxWriter::request("LOGIN");
  if (!cseq.empty()) request.header("CSeq", cseq);
  if (!id.empty()) request.header("Id", id);
  if (!type.empty()) request.header("Type", type);
  return send(request.text());
}

bool SimTlxPeer::loginOk(const std::string& cseq, const std::string& id,
                         const std::string& type) {
  SimTlxMessage reply;
  // The reply must carry the CSeq header and nothing else, so any extra header fails the check.
  return login(cseq, id, type) && receive(&reply) && reply.startLine == "TLX/1.0 200 OK" &&
         reply.header("CSeq") == cseq && reply.headers.size() == 1;
}

void SimTlxPeer::startKeepAlive(int intervalMs) {
  stopKeepAlive();
  stopping_ = false;
  keepAlive_ = std::thread([this, intervalMs] {
    std::unique_lock<std::mutex> lock(keepAliveMutex_);
    for (uint32_t n = kKeepAliveCSeqBase;; ++n) {
      // keepAliveMutex_ is held while sending, so stopKeepAlive cannot set stopping_ until an
      // ONLINE already under way is done; a stop wakes the wait early.
      if (keepAliveStop_.wait_for(lock, std::chrono::milliseconds(intervalMs),
                                  [&] { return stopping_; })) {
        return;
      }
      send(SimTlxWriter::request("ONLINE").header("CSeq", std::to_string(n)).text());
    }
  });
}

void SimTlxPeer::stopKeepAlive() {
  if (!keepAlive_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(keepAliveMutex_);
    stopping_ = true;
  }
  keepAliveStop_.notify_all();
  keepAlive_.join();
}

bool SimTlxPeer::isKeepAliveReply(const SimTlxMessage& message) const {
  if (!keepAlive_.joinable() || message.startLine.rfind("TLX/1.0 ", 0) != 0) return false;
  // A reply without CSeq parses as 0 and is kept; only numbers in the keep-alive range are
  // dropped.
  return std::strtoul(message.header("CSeq").c_str(), nullptr, 10) >= kKeepAliveCSeqBase;
}

int SimTlxPeer::readSome(int timeoutMs) {
  pollfd p{socket_.fd(), POLLIN, 0};
  const int ready = ::poll(&p, 1, timeoutMs);
  if (ready <= 0) return -1;
  char buf[4096];
  const ssize_t n = ::recv(socket_.fd(), buf, sizeof buf, 0);
  // An interrupted recv reports 1 with no bytes fed, so callers loop and wait again.
  if (n < 0) return errno == EINTR ? 1 : -1;
  if (n == 0) return 0;
  reader_.feed(std::string_view(buf, static_cast<size_t>(n)));
  return 1;
}

bool SimTlxPeer::receive(SimTlxMessage* out, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    while (reader_.next(out)) {
      if (!isKeepAliveReply(*out)) return true;
    }
    const int left = msLeft(deadline);
    if (left <= 0 || readSome(left) != 1) return false;
  }
}

bool SimTlxPeer::expectNothing(int ms) {
  // Bytes already buffered but not yet a whole message count as something received.
  if (reader_.pending() != 0) return false;
  pollfd p{socket_.fd(), POLLIN, 0};
  // A close also makes the socket readable, so poll returning 0 means that neither bytes nor a
  // close came.
  return ::poll(&p, 1, ms) == 0;
}

int SimTlxPeer::countUntilClosed(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int count = 0;
  SimTlxMessage message;
  for (;;) {
    while (reader_.next(&message)) ++count;
    const int left = msLeft(deadline);
    if (left <= 0) return -1;
    const int r = readSome(left);
    if (r == 0) return count;
    if (r < 0) return -1;
  }
}

std::string SimTlxPeer::receiveRaw(size_t count, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (reader_.pending() < count) {
    const int left = msLeft(deadline);
    if (left <= 0 || readSome(left) != 1) break;
  }
  // takeRaw returns all buffered bytes, which may be more than `count` when a read brought extra.
  return reader_.takeRaw();
}
