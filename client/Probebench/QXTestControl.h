#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QXNetControl.h"

// The test tool's client for the terminal test protocol: finds a terminal with a CHECK
// broadcast, switches a terminal into or out of test mode, and sends the lines of a test
// script to the found terminal's test port, waiting for each answer. Answers count only
// from the address the request went to; any terminal may answer CHECK.
//
// Owns the control client's socket. The requests block and run on a requester's thread
// (GUI or test-run thread, never the scheduler thread); poll(), handleReply() and the reply
// callback run on the scheduler thread. The found terminal and the callback are guarded by
// their own mutexes. Configure the seams before open().
class QXTestControl : public QXNetControl {
 public:
  // Receives every reply datagram's raw text; runs on the scheduler thread.
  using TextCallback = void (*)(void* context, const char* text);

  static constexpr uint16_t kTestPort = 61166;
  static constexpr uint16_t kLeaveTestPort = 0;
  static constexpr int kDeadlineSeconds = 30;
  static constexpr std::chrono::milliseconds kReplyWait{200};
  // The longest reply text that is recognised.
  static constexpr size_t kLongestReply = 100;

  // classifyReply() results.
  static constexpr int kIdAnswer = 0;
  static constexpr int kLineEcho = 1;
  static constexpr int kSuccessAnswer = 2;
  static constexpr int kFailureAnswer = 3;
  static constexpr int kVoidAnswer = 4;
  static constexpr int kControlReply = 200;
  static constexpr int kUnrecognised = 400;

  explicit QXTestControl(QXSchedule& schedule = QXSchedule::instance());
  ~QXTestControl() override;

  // Broadcasts CHECK and waits for an answer. On 200 the answering terminal's ID and
  // address become the found terminal; any other outcome leaves none. Returns the status.
  int checkTerminal();
  // Sends the Test request (port kTestPort enters test mode, 0 leaves it) to `address`.
  // Returns the status, or -1 for an address that is not a dotted IPv4 address or 0.0.0.0.
  int setTestMode(uint32_t id, const char* address, uint16_t port);
  // Sends the Test request entering test mode to the found terminal. Returns the status,
  // or -1 without sending when no terminal was found.
  int enterFoundTerminal();
  // Sends one script line, numbered with its CSeq, byte for byte to the found terminal's
  // test port. Returns the status, or -1 without sending when no terminal was found.
  int sendScriptLine(std::string_view line);

  // Returns the class of a reply text: kIdAnswer ... kVoidAnswer, kControlReply, or
  // kUnrecognised for a text that is too long or matches no form.
  static int classifyReply(const char* text);
  // Reads one reply into the current answer. Returns the status it gives its request.
  int handleReply(const char* text);
  // Stores the status for the last CSeq read, when `sender` (host order) may answer that
  // request, and hands the raw text to the callback.
  void reportReply(int status, const char* text, uint32_t sender);
  // Reads one reply datagram, if any (waiting up to kReplyWait). Returns 0: poll again
  // in the next pass.
  int poll() override;

  // Sets the callback and its context; both must be set for it to be called. Waits for a
  // running callback, so that a context being destroyed is not called afterwards.
  void setTextCallback(TextCallback callback, void* context);

  // Ends every waiting request with 100 at once and refuses later ones (they return 100
  // without sending). For shutting down a test run promptly.
  void cancelRequests();

  // Script list with a cursor, for callers that step through a script themselves.
  void setScript(std::vector<std::string> lines);
  // Stores the text under the cursor and steps on. Returns false past the last text.
  bool nextScriptText(std::string* text);

  // The terminals' port for test mode and script lines (seam; the code is a setting).
  void setTestPort(uint16_t port) { testPort_ = port; }
  uint16_t testPort() const { return testPort_; }

  // Returns true and the found terminal's ID and address (host order) when there is one.
  bool foundTerminal(uint32_t* id, uint32_t* ip) const;

 private:
  struct Terminal {
    uint32_t id = 0;
    uint32_t ip = 0;
  };

  std::string buildTestRequest(uint16_t cseq, uint32_t id, uint16_t port) const;
  // Registers the request, sends it and waits for its status (-1 on a failed send).
  int sendRequest(uint16_t cseq, const std::string& text, uint32_t ip, uint16_t port, ReplySources sources);

  uint16_t testPort_ = kTestPort;

  // Scheduler thread only. It is kept across datagrams: an Id answer, an echo or an
  // unrecognised text counts for the request named last.
  uint16_t lastCSeq_ = 0;

  std::atomic<int> checkCSeq_{-1};  // CSeq of the CHECK being waited for, or -1

  mutable std::mutex foundMutex_;
  bool checkAnswered_ = false;  // guarded by foundMutex_
  Terminal checkAnswer_;        // guarded by foundMutex_: first answer to checkCSeq_
  bool found_ = false;          // guarded by foundMutex_
  Terminal foundTerminal_;      // guarded by foundMutex_

  std::mutex callbackMutex_;
  TextCallback callback_ = nullptr;  // guarded by callbackMutex_
  void* context_ = nullptr;          // guarded by callbackMutex_

  std::mutex waitMutex_;
  bool cancelled_ = false;       // guarded by waitMutex_
  std::set<uint16_t> inFlight_;  // guarded by waitMutex_

  std::mutex scriptMutex_;
  std::vector<std::string> script_;  // guarded by scriptMutex_
  size_t cursor_ = 0;                // guarded by scriptMutex_
};
