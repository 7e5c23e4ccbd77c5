#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "QXNetControl.h"

// Puts one terminal, given by its IP address, into boot mode and asks for its identity and
// firmware version, in terminal frames to the terminal's UDP port 8900. Version replies
// become one line of text for the reply callback.
//
// Owns nothing beyond the control client's socket. enterBoot() and queryVersion() run on
// the GUI thread; poll() and the reply callback run on the scheduler thread.
class QXUpdateBootControl : public QXNetControl {
 public:
  using ReplyCallback = void (*)(void* context, const char* text);

  static constexpr uint16_t kLocalPort = 3601;
  static constexpr uint16_t kTerminalPort = 8900;
  static constexpr int kPollDelayMs = 10;

  explicit QXUpdateBootControl(QXSchedule& schedule = QXSchedule::instance());
  ~QXUpdateBootControl() override;

  // Sends the enter-boot frame. Returns 1 when all of it was sent, 0 when not, and -1 for
  // a null text, one that is not a dotted IPv4 address, and 0.0.0.0.
  int enterBoot(const char* address);
  // Sends the version query and remembers the address: only its replies are taken.
  // Returns 1, 0 or -1 as enterBoot().
  int queryVersion(const char* address);

  // Reads one version reply, if any. Returns 10 (ms until the next poll).
  int poll() override;

  // Both must be set for replies to be handed on. Waits for a running callback.
  void setReplyCallback(ReplyCallback callback, void* context);
  void setTerminalPort(uint16_t port) { terminalPort_ = port; }

  // Returns the version line of a reply datagram, or an empty text when the datagram is
  // not a complete version reply.
  static std::string formatVersionReply(const uint8_t* data, size_t length);

 private:
  int sendFrame(const char* address, const uint8_t* frame, size_t length, bool remember);

  uint16_t terminalPort_ = kTerminalPort;
  std::atomic<uint32_t> queriedAddress_{0};  // 0: no query sent, no reply taken

  std::mutex callbackMutex_;
  ReplyCallback callback_ = nullptr;  // guarded by callbackMutex_
  void* context_ = nullptr;           // guarded by callbackMutex_
};
