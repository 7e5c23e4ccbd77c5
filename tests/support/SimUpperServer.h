// A simulated upper server for the core's links: listens on 127.0.0.1 with an ephemeral
// port, logs every message it receives with its arrival time, answers LOGIN with 200 or 400
// or not at all, answers ONLINE when asked to, and sends requests down the newest
// connection. It reads with the simulated peers' own reader, apart from the product's.
//
// Modes: accepting; refusing (a bound port that does not listen, so connects are refused);
// hanging (a listener whose accept queue is kept full, so SYNs go unanswered on loopback).
//
// One thread of its own serves the connections; the test thread calls everything else.
#ifndef MERVANE_TESTS_SUPPORT_SIMUPPERSERVER_H_
#define MERVANE_TESTS_SUPPORT_SIMUPPERSERVER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackPeer.h"
#include "support/SimTlxMessage.h"
#include "support/SimTlxReader.h"

class SimUpperServer {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Mode { kAccepting, kRefusing, kHanging };
  enum class LoginAnswer { kOk, kError, kNone };

  // One received message: the connection it came on (0 = first accepted) and when.
  struct Received {
    int connection;
    Clock::time_point at;
    SimTlxMessage message;
    std::string method() const;  // the first word of the start line
  };

  explicit SimUpperServer(Mode mode = Mode::kAccepting);
  ~SimUpperServer();
  SimUpperServer(const SimUpperServer&) = delete;
  SimUpperServer& operator=(const SimUpperServer&) = delete;

  uint16_t port() const { return port_; }
  // Refusing mode: starts listening on the same port, from now on accepting. False when
  // the server is in another mode or listening fails.
  bool startListening();

  // How LOGIN is answered (200 may carry a body); ONLINE gets 200 when `answerOnline`.
  void setLoginAnswer(LoginAnswer answer, const std::string& body = "");
  void setAnswerOnline(bool answer);

  // Waits until `count` messages whose method is `method` ("TLX/1.0" for replies) have
  // arrived in all; false after `limit`.
  bool waitFor(const std::string& method, size_t count,
               std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Every message so far, in arrival order.
  std::vector<Received> received();
  // The messages of `method` so far.
  std::vector<Received> received(const std::string& method);

  // Sends `bytes` down the newest open connection; false when there is none.
  bool send(const std::string& bytes);
  // Closes every open connection.
  void closeConnections();
  // Waits until `count` connections were accepted in all; false after `limit`.
  bool waitForConnections(int count, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits until connection `index` was closed by the other side; false after `limit`.
  bool waitForPeerClose(int index, std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  struct Connection {
    PeerSocket socket;
    SimTlxReader reader;
    bool open = true;
    bool closedByPeer = false;
  };

  void serve();
  void acceptOne();
  // Reads what is there; false once the peer closed.
  bool readFrom(int index);
  void answer(Connection& connection, const SimTlxMessage& message);
  bool waitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done);
  void fillAcceptQueue();

  const Mode mode_;
  PeerSocket listener_;
  std::vector<PeerSocket> fillers_;
  uint16_t port_ = 0;
  int wake_[2] = {-1, -1};

  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<Received> received_;
  LoginAnswer loginAnswer_ = LoginAnswer::kOk;
  std::string loginBody_;
  bool answerOnline_ = true;
  bool stopping_ = false;
  std::thread thread_;
};

#endif  // MERVANE_TESTS_SUPPORT_SIMUPPERSERVER_H_
