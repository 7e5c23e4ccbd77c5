// One family of terminal-control sessions as the host drives it: the family's session table
// (keyed by the 4 bytes of a terminal id, host byte order), its one listener, the lock that
// serialises its logins, and the settings its listener and sessions take (bind address and
// session timeout).
//
// Each family is a process-wide object made on first use and never destroyed, since sessions
// on any thread use its table until the process ends. start, stop and listenerPort may be
// called on any thread; they are serialised by the family's listener lock.
#ifndef MERVANE_CORE_QXCTRLFAMILY_H_
#define MERVANE_CORE_QXCTRLFAMILY_H_

#include <atomic>
#include <cstdint>
#include <mutex>

#include "runtime/OSRef.h"

class QXCtrlListenerSocket;

class QXCtrlFamily {
 public:
  static constexpr uint32_t kAnyAddress = 0;
  static constexpr int64_t kDefaultSessionTimeoutMs = 30000;
  // Results of start.
  static constexpr int kStarted = 0;
  static constexpr int kAlreadyStarted = -6;

  // Makes the family's listener (not yet open).
  using ListenerFactory = QXCtrlListenerSocket* (*)(QXCtrlFamily* family);

  QXCtrlFamily(uint32_t tableBuckets, ListenerFactory makeListener);
  QXCtrlFamily(const QXCtrlFamily&) = delete;
  QXCtrlFamily& operator=(const QXCtrlFamily&) = delete;

  OSRefRegistry* table() { return &table_; }
  // Held around each login's registration, so that two logins never evict one another's
  // entry at the same time.
  std::mutex& loginMutex() { return loginMutex_; }

  // Opens the listener on the bind address and `port` and arms it. Returns 0; -6 while a
  // listener is set (also after a failed start, until stop); or the runtime's error.
  int start(uint16_t port);
  // Closes the listener's socket and has its task delete it; returns at once, whether or
  // not task threads run, with the port free for the next start. Sessions it made keep
  // running. Returns 0.
  int stop();
  // Returns the port the listener is bound to, or 0 without an open listener.
  uint16_t listenerPort();

  // Seams, default: any address, 30 s. Read at the next start and session creation.
  void setBindAddress(uint32_t address) { bindAddress_.store(address); }
  void setSessionTimeout(int64_t ms) { sessionTimeoutMs_.store(ms); }
  int64_t sessionTimeoutMs() const { return sessionTimeoutMs_.load(); }

 private:
  OSRefRegistry table_;
  const ListenerFactory makeListener_;
  std::mutex loginMutex_;
  std::atomic<uint32_t> bindAddress_{kAnyAddress};
  std::atomic<int64_t> sessionTimeoutMs_{kDefaultSessionTimeoutMs};

  std::mutex listenerMutex_;  // guards listener_
  QXCtrlListenerSocket* listener_ = nullptr;
};

#endif  // MERVANE_CORE_QXCTRLFAMILY_H_
