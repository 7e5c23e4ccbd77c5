// The base of the sessions that a host answers by handle (managers, broadcast clients,
// sub-servers): each takes a non-zero handle of its own from the process's handle table when
// it is made, registers under an immutable copy of the handle's 4 bytes in its family's
// table, and leaves both tables when it is deleted. The handle reaches the host in every
// record the session posts; the host's entries find the session by it (withSession).
//
// Run and the hooks run on task threads; withSession and the senders may be called on any
// thread. The destructor waits until no entry holds the session any more.
#ifndef MERVANE_CORE_QXHANDLESESSION_H_
#define MERVANE_CORE_QXHANDLESESSION_H_

#include <cstddef>
#include <cstdint>

#include "Mervane/Core/QXClientSession.h"
#include "Mervane/Core/QXCtrlFamily.h"
#include "runtime/OSRef.h"
#include "runtime/StrPtrLen.h"

class QXHandleSession : public QXClientSession {
 public:
  // Result of an entry whose handle names no session of the family.
  static constexpr int kNoSession = -5;
  // Result of a sender given a null argument or a header value holding CR or LF.
  static constexpr int kRefused = -1;

  // A session of `family` with a new handle, not yet registered; `bufferSize` 0 means 512.
  QXHandleSession(QXCtrlFamily* family, uint32_t bufferSize);
  // Leaves the family's table, waiting until no entry holds the session, then gives the
  // handle back.
  ~QXHandleSession() override;

  uint32_t handle() const { return handle_; }

  // Registers the session under its handle; only the first call acts. Returns whether the
  // session is registered by this call.
  bool registerSession();

  // Calls `call(Session&)` on the session of `family` registered under `handle`, holding a
  // reference so that it cannot be deleted meanwhile. Returns the call's result, or -5.
  template <class Session, class Call>
  static int withSession(QXCtrlFamily& family, uint32_t handle, Call&& call) {
    StrPtrLen key(reinterpret_cast<char*>(&handle), sizeof handle);
    OSRefRegistry* table = family.table();
    OSRef* ref = table->Resolve(&key);
    if (ref == nullptr) return kNoSession;
    auto* base = static_cast<QXHandleSession*>(ref->GetObject());
    const int result = call(*static_cast<Session*>(base));
    table->Release(ref);
    return result;
  }


 protected:
  // Takes the session out of its family's table without waiting for holders, so that an
  // entry called for a disconnect record already finds nothing. The destructor still waits.
  void leaveTable();

 private:
  QXCtrlFamily* const family_;
  const uint32_t handle_;
  const uint32_t keyBytes_;  // the bytes the key points at; never change while registered
  const StrPtrLen key_;
  OSRef ref_;
  bool registerTried_ = false;
};

#endif  // MERVANE_CORE_QXHANDLESESSION_H_
