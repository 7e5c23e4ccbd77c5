#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A simulated terminal in test mode on a loopback address: its control socket answers
// CHECK and Test requests, its test socket answers script lines. Both are on ephemeral
// ports and served by a thread of its own; it has its own small reader of the requests.
// Any thread may configure it and read what it received.
class SimTestTerminal {
 public:
  enum class Socket { kControl, kTest };
  // How a script line is answered.
  enum class Answer { kSuccess, kSuccessWithBlank, kFailure, kVoid, kEchoOnly, kNone };

  struct Datagram {
    Socket socket;
    std::string text;
    sockaddr_in from;
  };

  // A parsed script line "N.text\r\n".
  struct ScriptLine {
    int cseq = -1;
    std::string text;
  };

  // Binds `address` (dotted, within 127.0.0.0/8) and answers CHECK with the terminal `id`.
  explicit SimTestTerminal(const char* address = "127.0.0.1", uint32_t id = 7);
  ~SimTestTerminal();
  SimTestTerminal(const SimTestTerminal&) = delete;
  SimTestTerminal& operator=(const SimTestTerminal&) = delete;

  bool ok() const { return controlFd_ >= 0 && testFd_ >= 0; }
  uint16_t controlPort() const { return controlPort_; }
  uint16_t testPort() const { return testPort_; }
  // The bound address in host order.
  uint32_t address() const { return address_; }

  // Whether CHECK is answered (default true).
  void setAnswersCheck(bool answers) { answersCheck_.store(answers); }
  // Whether Test requests are answered (default true).
  void setAnswersTestMode(bool answers) { answersTestMode_.store(answers); }
  // Status line of the answers to Test requests, after "TLX/1.0 " (default "200 OK").
  void setTestModeStatus(const std::string& status);
  // How a script line with this text is answered (default kSuccess).
  void setAnswer(const std::string& lineText, Answer answer);

  // Waits until at least `count` datagrams have arrived. Returns false on timeout.
  bool waitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<Datagram> received() const;
  // Sends `marker` to both of its own sockets and waits until both have come in: whatever
  // reached a socket before them has been received by then. Returns false on timeout.
  bool drain(const std::string& marker = "drain", std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Sends a datagram from the control socket (to a loopback peer).
  bool send(const std::string& text, const sockaddr_in& to);

  // Returns the value of a request's "CSeq:" header, or -1.
  static int cseqOf(const std::string& request);
  // Returns the value of a request's "Test:" header, or an empty text.
  static std::string testValueOf(const std::string& request);
  // Reads "N.text\r\n"; cseq stays -1 when the text is not a script line.
  static ScriptLine parseScriptLine(const std::string& datagram);

 private:
  void serve();
  void answerControl(const std::string& request, const sockaddr_in& from);
  void answerScriptLine(const std::string& datagram, const sockaddr_in& from);
  static bool sendFrom(int fd, const std::string& text, const sockaddr_in& to);

  int controlFd_ = -1;
  int testFd_ = -1;
  uint16_t controlPort_ = 0;
  uint16_t testPort_ = 0;
  uint32_t address_ = 0;
  const uint32_t id_;
  std::atomic<bool> answersCheck_{true};
  std::atomic<bool> answersTestMode_{true};
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Datagram> received_;               // guarded by mutex_
  std::string testModeStatus_ = "200 OK";         // guarded by mutex_
  std::map<std::string, Answer> answers_;         // guarded by mutex_

  std::thread thread_;
};
