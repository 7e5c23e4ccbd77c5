#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/OSHashTable.h"

class QXClientMgr;
class QXClientModelKey;
struct TLXEventRecord;

// The terminal manager's model of one terminal that logged in with the package's terminal
// type. Created at the terminal's first admitted login and kept until the process ends;
// owned by the manager's table. Used on the bus thread only.
class QXClientModel {
 public:
  static constexpr size_t kVersionSize = 17;  // at most 16 characters and a zero

  // A model of terminal `id` with its type code and its version text from the login.
  QXClientModel(QXClientMgr& owner, uint32_t typeCode, uint32_t id, const char* version);
  QXClientModel(const QXClientModel&) = delete;
  QXClientModel& operator=(const QXClientModel&) = delete;
  virtual ~QXClientModel() = default;

  // Fetches the terminal's address and tells the window it logged in. Returns 0.
  virtual int login();
  // Tells the window the terminal went away.
  virtual void logout();
  // Hands a progress record (event 10) to the window; at the end of a transfer sends the
  // terminal FINISH, once for every such record.
  virtual void progress(const TLXEventRecord* record);

  uint32_t terminalId() const { return id_; }
  uint32_t typeCode() const { return typeCode_; }
  // The address fetched at the last login, host order; 0 when none was found.
  uint32_t peerAddress() const { return peerAddress_; }
  const char* version() const { return version_; }

 private:
  friend class OSHashTable<QXClientModel, QXClientModelKey>;
  friend class OSHashTableIterator<QXClientModel, QXClientModelKey>;

  QXClientModel* fNextHashEntry = nullptr;
  QXClientMgr& owner_;
  const uint32_t id_;
  const uint32_t typeCode_;
  uint32_t peerAddress_ = 0;
  char version_[kVersionSize] = {};
};

// The table key of a model: its terminal id, which is also its hash.
class QXClientModelKey {
 public:
  explicit QXClientModelKey(uint32_t id) : id_(id) {}
  explicit QXClientModelKey(const QXClientModel* model) : id_(model->terminalId()) {}

  uint32_t GetHashKey() const { return id_; }
  bool operator==(const QXClientModelKey& other) const { return id_ == other.id_; }

 private:
  uint32_t id_;
};
