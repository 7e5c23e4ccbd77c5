/*
 * Gives each handle-addressed session its table entry. The constructor takes a handle and fixes
 * the key to its bytes. registerSession enters the family table once, leaveTable drops the entry
 * early, and the destructor unregisters and waits before giving the handle back.
 */
#include "Mervane/Core/QXHandleSession.h"

#include "Mervane/Core/TLXHandleTable.h"

namespace {

// Unregister's holder count that never waits.
constexpr uint32_t kWithAnyHolders = UINT32_MAX;

}  // namespace

QXHandleSession::QXHandleSession(QXCtrlFamily* family, uint32_t bufferSize)
    : QXClientSession(bufferSize, family->sessionTimeoutMs()),
      family_(family),
      handle_(TLXHandleTable::instance()->add(TLXHandleTable::kSession, this)),
      keyBytes_(handle_),
      key_(const_cast<char*>(reinterpret_cast<const char*>(&keyBytes_)), sizeof keyBytes_) {}

QXHandleSession::~QXHandleSession() {
  // Unregistering comes first so that the handle is returned only once no entry can reach this
  // session.
  family_->table()->Unregister(&ref_);
  TLXHandleTable::instance()->remove(handle_, this);
}

bool QXHandleSession::registerSession() {
  if (registerTried_) return false;
  // The flag is set before Register runs, so a failed attempt is never retried.
  registerTried_ = true;
  ref_.Set(key_, this);
  return family_->table()->Register(&ref_) == 0;
}

void QXHandleSession::leaveTable() { family_->table()->Unregister(&ref_, kWithAnyHolders); }
