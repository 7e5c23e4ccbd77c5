#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>

#include "ControlSettings.h"
#include "QXSchedule.h"
#include "RecursiveLock.h"
#include "RequestState.h"
#include "TerminalNetInfo.h"

// Client for controlling terminals with short TLX/1.0 text messages over UDP: numbers the
// requests with a CSeq, keeps the pending ones with deadlines, and reads the replies in a
// poll that the scheduler runs on its thread. A reply completes a request only when it
// comes from the address the request went to; a broadcast request takes any sender.
//
// The object owns its UDP socket and its schedule entry (added by open(), taken off by the
// destructor). Threads: the senders and waitResponse() run on a requester's thread (never
// the scheduler thread, which must stay free to read the reply); poll(), onResponse(), the
// current reply and the reply callback belong to the scheduler thread; the pending list is
// guarded by the request lock. Configure the seams (setters) before open().
//
// The talk build speaks the older dialect: a two-token request line, a "Boot:" header in
// place of "Server2:", no Speed or SvcConfig, a reboot request always in mode 2, a
// 30-second deadline, and a poll that asks to run again in the next pass.
class QXNetControl {
 public:
  using ReplyCallback = void (*)(const TerminalNetInfo* reply);
  // Whole seconds of the deadline clock.
  using SecondsClock = std::function<int64_t()>;

  static constexpr uint16_t kControlPort = 59137;
  static constexpr uint16_t kUpdateDataPort = 59139;
  static constexpr uint32_t kBroadcastAddress = 0xFFFFFFFFu;
  static constexpr size_t kReceiveBufferSize = 1024;
#if MERVANE_TALK_BUILD
  static constexpr int kUnknownHeader = 22;
  static constexpr int kDefaultDeadlineSeconds = 30;
  static constexpr uint16_t kBootServerPort = 59000;  // the update tool's login port
  static constexpr int kRebootMode = 2;               // the reboot request's mode
  static constexpr int kPollDelayMs = 0;
#else
  static constexpr int kUnknownHeader = 24;
  static constexpr int kDefaultDeadlineSeconds = 5;
  static constexpr int kPollDelayMs = 1;
#endif

  // receiveReply() results.
  static constexpr int kReceiveError = 0;
  static constexpr int kNullBuffer = 1;
  static constexpr int kNothingReceived = 2;
  static constexpr int kReceived = 3;

  // Statuses of the blocking senders.
  static constexpr int kStatusOk = 200;
  static constexpr int kStatusError = 400;
  static constexpr int kStatusTimeout = 100;
  static constexpr int kNotSent = -1;

  // Whole seconds of CLOCK_MONOTONIC: deadlines do not move when the wall clock is set.
  static int64_t nowSeconds();

  explicit QXNetControl(QXSchedule& schedule = QXSchedule::instance());
  QXNetControl(const QXNetControl&) = delete;
  QXNetControl& operator=(const QXNetControl&) = delete;
  virtual ~QXNetControl();

  // Opens the UDP socket on 0.0.0.0:port with broadcast allowed and (Flashdeck build) a
  // large receive buffer, and schedules the poll. Returns 0, or -1 when the socket cannot be made or bound.
  int open(uint16_t port);
  // Returns the local port of the socket, or 0 when it is not open.
  uint16_t localPort() const;

  // Sends one datagram to ip (host order):port. Returns true when every byte was sent.
  bool sendTo(uint32_t ip, const void* data, size_t length, uint16_t port);
  // Receives one datagram; source address and port in host order. Returns false on a
  // socket error or when nothing is waiting.
  bool receiveFrom(uint32_t* ip, uint16_t* port, void* buffer, size_t size, size_t* count);
  // Waits briefly for a datagram and takes at most size - 1 bytes of it, NUL-terminated;
  // clears the current reply and stores the sender in it. Returns kReceived (count set
  // when given), kNothingReceived, kNullBuffer or kReceiveError.
  int receiveReply(char* buffer, size_t size, size_t* count = nullptr);

  // Returns the next CSeq (starts at 1, wraps at 16 bits). Any thread.
  uint16_t nextCSeq();

  // Request texts.
  std::string buildSettingsRequest(const TerminalNetInfo& info) const;
#if MERVANE_TALK_BUILD
  std::string buildRebootRequest(const TerminalNetInfo& info) const;
#else
  std::string buildRebootRequest(const TerminalNetInfo& info, int mode) const;
#endif
  static std::string buildGetRequest(uint16_t cseq, bool broadcast);

  // Blocking senders: return the final status of waitResponse(), or kNotSent for a null
  // argument, an invalid address or a failed send. The settings and reboot senders store
  // the CSeq they used in info->cseq. The settings request is answered by the terminal at
  // info->ip or at its new address (info->ipText), also when it went out as a broadcast.
  int sendSettings(TerminalNetInfo* info);
#if MERVANE_TALK_BUILD
  int sendReboot(TerminalNetInfo* info);
#else
  int sendReboot(TerminalNetInfo* info, int mode);
#endif
  int queryTerminal(const char* address);
  // Broadcasts the query without waiting; replies reach the callback. Returns true when sent.
  bool broadcastQuery();

  // Pending requests (any thread, under the request lock).
  // Registers a request that only replies from `sources` may complete.
  void addRequest(uint16_t cseq, ReplySources sources);
  void removeRequest(uint16_t cseq);
  // Stores the status of a pending request; nothing happens when none has the CSeq.
  void setStatus(uint16_t cseq, int status);
  // Stores the status of a reply from `sender` (host order); nothing happens when no
  // pending request has the CSeq or the sender may not answer it.
  void offerStatus(uint16_t cseq, int status, uint32_t sender);
  // Returns 0 when pending or unknown, else its status; 100 once its deadline has passed.
  int getStatus(uint16_t cseq);
  // Blocks until the request has a status, removes it and returns the status; -1 for a
  // CSeq that is not pending.
  int waitResponse(uint16_t cseq);

  // Scheduler job: runs the object's poll and returns its delay (0 for a null object).
  static int pollCallback(void* object);
  // Reads one reply, if any, and hands its status on. Returns the delay until the next poll.
  virtual int poll();
  // Completes the pending request of the current reply when its sender may answer it; a
  // 200 also reaches the callback, from whichever sender.
  virtual void onResponse(int status);

  // Parses a reply into `reply`. Returns 0 when the text is not a reply, 400 for an error
  // reply and 200 for any other status.
  static int parseResponse(const char* text, TerminalNetInfo* reply);
  // Returns the index of the header format whose name starts the line, else
  // kUnknownHeader.
  static int headerIndex(const char* line);
  // Returns the position after the next CR LF, or null when there is none.
  static const char* nextLine(const char* text);
  void clearReply();

  // Seams. The reply callback may be changed at any time.
  void setReplyCallback(ReplyCallback callback) { callback_.store(callback); }
  void setSettings(const ControlSettings& settings) { settings_ = settings; }
  const ControlSettings& settings() const { return settings_; }
  void setControlPort(uint16_t port) { controlPort_ = port; }
  void setBroadcastAddress(uint32_t hostOrder) { broadcastAddress_ = hostOrder; }
  // Return the terminals' control port and the broadcast target (host order) in use.
  uint16_t controlPort() const { return controlPort_; }
  uint32_t broadcastAddress() const { return broadcastAddress_; }
  void setSecondsClock(SecondsClock clock) { secondsClock_ = std::move(clock); }
  void setDeadlineSeconds(int seconds) { deadlineSeconds_ = seconds; }
  void setReplyWait(std::chrono::microseconds wait) { replyWait_ = wait; }

  // The reply being handled; scheduler thread only.
  const TerminalNetInfo& currentReply() const { return reply_; }

 protected:
  // Takes the poll off the scheduler, waiting for a running poll. A class that overrides
  // poll() calls this first in its destructor, so its poll never runs half-destroyed.
  void detachFromSchedule();

  char receiveBuffer_[kReceiveBufferSize] = {};  // scheduler thread only

 private:
  int sendAndWait(uint16_t cseq, const std::string& text, uint32_t ip, ReplySources sources);
  // Stores the status of the request with the CSeq, when there is one and `sender` (none:
  // a local decision) may answer it.
  void storeStatus(uint16_t cseq, int status, std::optional<uint32_t> sender);
  // Returns false when no request has the CSeq; else its status as getStatus() gives it.
  bool findStatus(uint16_t cseq, int* status);

  QXSchedule& schedule_;
  std::atomic<bool> scheduled_{false};
  int socket_ = -1;
  std::atomic<ReplyCallback> callback_{nullptr};
  std::atomic<uint16_t> cseq_{1};
  ControlSettings settings_;
  uint16_t controlPort_ = kControlPort;
  uint32_t broadcastAddress_ = kBroadcastAddress;
  SecondsClock secondsClock_ = nowSeconds;
  int deadlineSeconds_ = kDefaultDeadlineSeconds;
  std::chrono::microseconds replyWait_{10};

  TerminalNetInfo reply_{};  // scheduler thread only

  RecursiveLock requestLock_;
  std::list<RequestState> requests_;  // guarded by requestLock_
};
