/*
 * Reaches a logged-in update-terminal session by its terminal id. The two queueing calls go
 * through withSession, which resolves a reference, runs the call and releases the reference. The
 * address lookup asks the session class directly, holding no reference.
 */
#include "UpdateTermAccess.h"

#include <optional>

#include "Mervane/Core/QXUpdateTermSession.h"

namespace {

// Runs `use` on the session logged in as `terminalId` while holding a reference to it.
template <class Use>
int withSession(uint32_t terminalId, Use use) {
  OSRef* ref = QXUpdateTermSession::resolve(terminalId);
  if (ref == nullptr) return -1;
  int result = use(*static_cast<QXUpdateTermSession*>(ref->GetObject()));
  // The release comes after use returns, so the session stays referenced for the whole call; use's
  // result is passed through unchanged.
  QXUpdateTermSession::release(ref);
  return result;
}

}  // namespace

int startTermUpdate(uint32_t terminalId, const char* type, const char* version) {
  if (type == nullptr || version == nullptr) return -1;
  return withSession(terminalId, [&](QXUpdateTermSession& session) {
    return session.sendUpdate(StrPtrLen(type), StrPtrLen(version));
  });
}

int finishTermUpdate(uint32_t terminalId) {
  return withSession(terminalId, [](QXUpdateTermSession& session) { return session.sendFinish(); });
}

int getTerminalAddr(uint32_t terminalId, uint32_t* address) {
  if (address == nullptr) return -1;
  std::optional<uint32_t> peer = QXUpdateTermSession::peerAddressOf(terminalId);
  if (!peer) return -1;
  *address = *peer;
  return 0;
}
