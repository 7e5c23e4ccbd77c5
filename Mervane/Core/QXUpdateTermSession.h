// The TCP session of one terminal in boot (update) mode. It answers the terminal's LOGIN and
// ONLINE requests, registers the terminal under its id in the process-wide update-terminal
// table, announces log-in and disconnect on the message bus (TerminalLoginEvent,
// TerminalLogoutEvent), and carries the host's UPDATE and FINISH requests to the terminal.
//
// Request handling runs inside the session's Run on task threads. A host finds a session
// by terminal id (resolve), may call sendUpdate and sendFinish from any thread while it holds
// the reference, and must release it: the destructor waits until every reference is gone.
#ifndef MERVANE_CORE_QXUPDATETERMSESSION_H_
#define MERVANE_CORE_QXUPDATETERMSESSION_H_

#include <atomic>
#include <cstdint>
#include <optional>

#include "Mervane/Core/QXClientSession.h"
#include "Mervane/Core/TLXProtocol.h"
#include "runtime/OSRef.h"
#include "runtime/StrPtrLen.h"

class QXUpdateTermSession : public QXClientSession {
 public:
  static constexpr uint32_t kRegistryBuckets = 1193;

  explicit QXUpdateTermSession(int64_t timeoutMs = kDefaultTimeoutMs);
  // Unregisters the terminal, waiting until no holder keeps a reference to the session.
  // The last session of the process to end hands the allocator's free pages back to the
  // system.
  ~QXUpdateTermSession() override;

  // Queue UPDATE (with `Type` and `Ver`) or FINISH for the terminal and wake the session.
  // Any thread; each returns 0.
  int sendUpdate(const StrPtrLen& type, const StrPtrLen& version);
  int sendFinish();

  // Returns the process-wide update-terminal table, keyed by the 4 bytes of a terminal id.
  static OSRefRegistry* registry();
  // Returns the entry of the session logged in as `terminalId` with a reference held, or
  // null when none is. Its object is the QXUpdateTermSession; hand it back to release.
  static OSRef* resolve(uint32_t terminalId);
  static void release(OSRef* ref);
  // Returns the TCP peer address (host order) of the session logged in as `terminalId`, or
  // nothing when none is.
  static std::optional<uint32_t> peerAddressOf(uint32_t terminalId);

 protected:
  void postProcessingRequest(const StrPtrLen* body) override;
  void clientDisconneted() override;

 private:
  void login();

  uint32_t terminalId_ = 0;  // 0 until a LOGIN is accepted
  // Set by the accepted LOGIN; a session that never logged in reports "empty".
  uint32_t typeCode_ = kTLXTermTypeEmpty;
  OSRef ref_;     // object: this session; key: key_
  StrPtrLen key_; // the 4 bytes of terminalId_

  static std::atomic<uint32_t> liveCount_;  // sessions that exist, logged in or not
};

#endif  // MERVANE_CORE_QXUPDATETERMSESSION_H_
