// Which media session each terminal belongs to, so that a terminal receives one stream at a
// time: a session admits a terminal's join only when the map does not give it to another
// session, and assigning a terminal to a new session takes it out of its previous one.
//
// One process-wide instance. Every operation may be called on any thread; each holds the
// map's mutex, and release and releaseIfOwner call the session's removeTerminal while
// holding it: the lock order is the map, then the session.
#ifndef MERVANE_CORE_TLXTERMINALSESSIONMGR_H_
#define MERVANE_CORE_TLXTERMINALSESSIONMGR_H_

#include <cstdint>

#include "runtime/OSHashTable.h"
#include "runtime/OSMutex.h"

// What the map needs of a media session. The map does not own sessions.
class TLXTerminalHolder {
 public:
  // Takes the terminal's sink out of the session; 0, or -1 when it has none.
  virtual int removeTerminal(uint32_t terminalId) = 0;

 protected:
  ~TLXTerminalHolder() = default;
};

struct TLXTerminalSessionEntry {
  uint32_t terminalId = 0;
  TLXTerminalSessionEntry* fNextHashEntry = nullptr;
  TLXTerminalHolder* session = nullptr;  // may be null
};

// The hash key of an entry: the terminal id itself, so the bucket is id & 511.
class TLXTerminalSessionKey {
 public:
  explicit TLXTerminalSessionKey(uint32_t terminalId) : terminalId_(terminalId) {}
  explicit TLXTerminalSessionKey(const TLXTerminalSessionEntry* entry)
      : terminalId_(entry->terminalId) {}
  uint32_t GetHashKey() const { return terminalId_; }
  bool operator==(const TLXTerminalSessionKey& other) const {
    return terminalId_ == other.terminalId_;
  }

 private:
  uint32_t terminalId_;
};

class TLXTerminalSessionMgr {
 public:
  static constexpr uint32_t kBuckets = 512;

  // Returns the map, created on the first call.
  static TLXTerminalSessionMgr* instance();
  // Deletes the map and clears the pointer; only while no other thread uses it.
  static void destroy();

  TLXTerminalSessionMgr();
  TLXTerminalSessionMgr(const TLXTerminalSessionMgr&) = delete;
  TLXTerminalSessionMgr& operator=(const TLXTerminalSessionMgr&) = delete;
  virtual ~TLXTerminalSessionMgr();

  // Returns true when the map holds `terminalId`, with its session (maybe null) in
  // *outSession when given.
  bool find(uint32_t terminalId, TLXTerminalHolder** outSession = nullptr);
  // Gives `terminalId` to `session`, releasing it from its previous session first; 0.
  int assign(uint32_t terminalId, TLXTerminalHolder* session);
  // Forgets `terminalId` and takes it out of its session. 0; -5 when the map did not hold
  // it or it named no session.
  int release(uint32_t terminalId);
  // Returns false only when `terminalId` belongs to another session than `session`.
  bool isAdmitted(uint32_t terminalId, const TLXTerminalHolder* session);
  // Like release, but only for the owning session: 0; -5 when the map does not hold the id
  // or `session` is null; -1 when it belongs to another session (nothing changes).
  int releaseIfOwner(uint32_t terminalId, TLXTerminalHolder* session);
  // Unlinks `session` from every terminal it holds, without calling it back: the terminals
  // stay in the map with no session. A session calls this as it is destroyed.
  void forgetSession(const TLXTerminalHolder* session);

 private:
  using Table = OSHashTable<TLXTerminalSessionEntry, TLXTerminalSessionKey>;

  // Returns the entry of `terminalId`, or null. Called with mutex_ held.
  TLXTerminalSessionEntry* lookup(uint32_t terminalId);
  // Unlinks and frees `entry`. Called with mutex_ held.
  void erase(TLXTerminalSessionEntry* entry);

  OSMutex mutex_;  // guards table_ and the entries
  Table table_;
};

#endif  // MERVANE_CORE_TLXTERMINALSESSIONMGR_H_
