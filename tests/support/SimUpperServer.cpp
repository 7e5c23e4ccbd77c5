/*
 * Plays the upper server on a loopback TCP port in a behaviour chosen at construction: kRefusing
 * binds without listening until startListening(), kHanging fills its accept queue with filler
 * connections and runs no thread, and any other mode runs serve() on its own thread. serve()
 * accepts connections, feeds their bytes to per-connection readers, records each complete message
 * and answers LOGIN and ONLINE as set. Shared state sits under mutex_, and changed_ is notified on
 * each accept, read and peer close so the wait methods recheck.
 */
#include "support/SimUpperServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/SimTlxWriter.h"

namespace {

constexpr int kFillerLimit = 8;
constexpr int kFillerWaitMs = 300;

// Starts a non-blocking connect to 127.0.0.1:port; returns whether it completed in time.
bool connectFiller(PeerSocket& filler, uint16_t port) {
  filler = PeerSocket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_in to = LoopbackAddress(port);
  if (connect(filler.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd wait{filler.fd(), POLLOUT, 0};
  // A return of 1 counts as connected; 0 means the handshake stalled, which is how a full queue
  // shows.
  return poll(&wait, 1, kFillerWaitMs) == 1;
}

}  // namespace

std::string SimUpperServer::Received::method() const {
  // A start line without a space yields the whole line.
  return message.startLine.substr(0, message.startLine.find(' '));
}

SimUpperServer::SimUpperServer(Mode mode) : mode_(mode) {
  listener_ = PeerSocket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr = LoopbackAddress(0);
  if (bind(listener_.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  port_ = LocalPort(listener_.fd());
  if (mode_ == Mode::kRefusing) return;  // bound, not listening: connects are refused
  if (listen(listener_.fd(), mode_ == Mode::kHanging ? 0 : 16) != 0) return;
  if (mode_ == Mode::kHanging) {
    fillAcceptQueue();
    return;
  }
  if (pipe2(wake_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this] { serve(); });
}

bool SimUpperServer::startListening() {
  // Allowed only for a refusing server, only once, and only when the constructor's bind succeeded.
  if (mode_ != Mode::kRefusing || thread_.joinable() || port_ == 0) return false;
  if (listen(listener_.fd(), 16) != 0 || pipe2(wake_, O_CLOEXEC) != 0) return false;
  thread_ = std::thread([this] { serve(); });
  return true;
}

SimUpperServer::~SimUpperServer() {
  if (thread_.joinable()) {
    {
      // stopping_ is set under the same lock serve() reads it with; the pipe byte then wakes its
      // poll, which loops back to that check.
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
  }
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

// With a backlog of 0 the queue holds one finished connection; once a further connect stays
// unanswered, every later SYN is dropped too.
void SimUpperServer::fillAcceptQueue() {
  for (int i = 0; i < kFillerLimit; ++i) {
    fillers_.emplace_back();
    // Stops at the first filler that does not connect, after at most kFillerLimit tries.
    if (!connectFiller(fillers_.back(), port_)) return;
  }
}

void SimUpperServer::setLoginAnswer(LoginAnswer answer, const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  loginAnswer_ = answer;
  loginBody_ = body;
}

void SimUpperServer::setAnswerOnline(bool answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answerOnline_ = answer;
}

bool SimUpperServer::waitUntil(std::chrono::milliseconds limit,
                               const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate runs with mutex_ held, so it may read received_ and connections_; when limit
  // passes, its last value is returned.
  return changed_.wait_for(lock, limit, done);
}

bool SimUpperServer::waitFor(const std::string& method, size_t count,
                             std::chrono::milliseconds limit) {
  return waitUntil(limit, [&] {
    size_t found = 0;
    for (const Received& r : received_) found += r.method() == method ? 1 : 0;
    return found >= count;
  });
}

std::vector<SimUpperServer::Received> SimUpperServer::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<SimUpperServer::Received> SimUpperServer::received(const std::string& method) {
  std::vector<Received> found;
  for (Received& r : received()) {
    if (r.method() == method) found.push_back(std::move(r));
  }
  return found;
}

bool SimUpperServer::send(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Uses the newest connection that is still open both ways; false when there is none.
  for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) {
    if ((*it)->open && !(*it)->closedByPeer) return SendAll((*it)->socket, bytes);
  }
  return false;
}

void SimUpperServer::closeConnections() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& connection : connections_) {
    if (connection->open) shutdown(connection->socket.fd(), SHUT_RDWR);
    // Entries stay in connections_, so the indexes in Received and waitForPeerClose keep naming
    // the same connection; open set to false drops it from serve()'s poll set.
    connection->open = false;
  }
}

bool SimUpperServer::waitForConnections(int count, std::chrono::milliseconds limit) {
  return waitUntil(limit, [&] { return static_cast<int>(connections_.size()) >= count; });
}

bool SimUpperServer::waitForPeerClose(int index, std::chrono::milliseconds limit) {
  return waitUntil(limit, [&] {
    return index < static_cast<int>(connections_.size()) && connections_[index]->closedByPeer;
  });
}

void SimUpperServer::serve() {
  for (;;) {
    // The poll set is rebuilt each round from a snapshot taken under the lock, since the test
    // thread can close connections meanwhile; indexes maps poll slots back to connections_.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
    std::vector<int> indexes;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      for (size_t i = 0; i < connections_.size(); ++i) {
        if (connections_[i]->open && !connections_[i]->closedByPeer) {
          fds.push_back({connections_[i]->socket.fd(), POLLIN, 0});
          indexes.push_back(static_cast<int>(i));
        }
      }
    }
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) continue;  // stopping: checked at the top
    if (fds[1].revents != 0) acceptOne();
    for (size_t i = 0; i < indexes.size(); ++i) {
      if (fds[i + 2].revents != 0) readFrom(indexes[i]);
    }
  }
}

void SimUpperServer::acceptOne() {
  PeerSocket socket(accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  if (socket.fd() < 0) return;
  auto connection = std::make_unique<Connection>();
  connection->socket = std::move(socket);
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.push_back(std::move(connection));
  changed_.notify_all();
}

bool SimUpperServer::readFrom(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  Connection& connection = *connections_[index];
  if (!connection.open) return false;  // closed by us meanwhile
  char buffer[4096];
  // MSG_DONTWAIT keeps a spurious wake-up from blocking while mutex_ is held.
  const ssize_t got = recv(connection.socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  // Zero is an orderly close; any other error is also taken as a close by the peer.
  if (got <= 0) {
    connection.closedByPeer = true;
    changed_.notify_all();
    return false;
  }
  connection.reader.feed(std::string_view(buffer, static_cast<size_t>(got)));
  SimTlxMessage message;
  // One read may complete several messages or none; a partial one waits in the reader for more
  // bytes, and each complete one is recorded before it is answered.
  while (connection.reader.next(&message)) {
    received_.push_back(Received{index, Clock::now(), message});
    answer(connection, message);
  }
  changed_.notify_all();
  return true;
}

void SimUpperServer::answer(Connection& connection, const SimTlxMessage& message) {
  const std::string method = message.startLine.substr(0, message.startLine.find(' '));
  const std::string cseq = message.header("CSeq");
  // Runs with mutex_ held from readFrom(). kNone sends nothing; kOk sends 200, with loginBody_ and
  // its ContextLength when the body is non-empty; any other answer sends 400 without a body.
  if (method == "LOGIN" && loginAnswer_ != LoginAnswer::kNone) {
    SimTlxWriter reply = loginAnswer_ == LoginAnswer::kOk ? SimTlxWriter::reply(200, "OK")
                                                          : SimTlxWriter::reply(400, "Error");
    reply.header("CSeq", cseq);
    if (loginAnswer_ == LoginAnswer::kOk && !loginBody_.empty()) reply.body(loginBody_);
    SendAll(connection.socket, reply.text());
  } else if (method == "ONLINE" && answerOnline_) {
    SendAll(connection.socket, SimTlxWriter::reply(200, "OK").header("CSeq", cseq).text());
  }
}
