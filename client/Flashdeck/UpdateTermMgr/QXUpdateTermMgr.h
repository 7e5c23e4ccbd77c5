#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "QXClientModel.h"
#include "QXUpdateSession.h"
#include "UpdateTermAccess.h"
#include "runtime/OSHashTable.h"

class QXUpdateFileSource;
struct TLXEventRecord;

// How the terminal manager reaches terminals' TCP sessions; tests put their own in place.
struct QXTerminalAccess {
  std::function<int(uint32_t terminalId)> finish = finishTermUpdate;
  std::function<int(uint32_t terminalId, uint32_t* address)> address = getTerminalAddr;
};

// The terminal manager turns the core's bus records about update terminals (logins and
// logouts from the update-terminal sessions, progress from the update-data service) into
// the window's three callbacks, and sends each terminal FINISH when its transfer ends. It
// keeps one QXClientModel per terminal that logged in with the package's terminal type,
// and owns the update-data service.
//
// The handler, the models and the callbacks run on the bus thread, one record at a time;
// create and setCallbacks run on the GUI thread. setCallbacks waits for a callback that is
// running, so once it returns the old callbacks are never called again.
class QXClientMgr {
 public:
  using LoginCallback = void (*)(uint32_t terminalId, uint16_t state);
  using LogoutCallback = void (*)(uint32_t terminalId, uint16_t state);
  using ProgressCallback = void (*)(uint32_t terminalId, uint16_t action, uint32_t offset,
                                    uint32_t total);

  using TerminalAccess = QXTerminalAccess;

  static constexpr uint32_t kTableBuckets = 32;
  static constexpr size_t kTypeSize = 64;  // the package type with its terminating zero

  // Creates the process's manager on the first call, for the package type, with its
  // update-data service on `dataPort` (source null: the process's package source); a later
  // call keeps the manager and gives it `packageType`. Opens the service when it is not
  // open yet. Returns 0; -1 when the manager could not be made or its service not opened
  // (a later call tries again; errno then says why the port could not be opened).
  static int create(const char* packageType, uint16_t dataPort = QXUpdateSession::kDefaultPort,
                    QXUpdateFileSource* source = nullptr);
  // Returns the process's manager, or null before create.
  static QXClientMgr* instance();

  // Subscribes to kind 0 of the process's bus. `source` serves the update-data service.
  QXClientMgr(const char* packageType, QXUpdateFileSource* source,
              TerminalAccess access = TerminalAccess());
  QXClientMgr(const QXClientMgr&) = delete;
  QXClientMgr& operator=(const QXClientMgr&) = delete;
  // Unsubscribes, deletes the models and ends the service.
  virtual ~QXClientMgr();

  // Opens the update-data service on `port` unless it is open. Returns 0, or -1 with errno
  // saying why.
  int openService(uint16_t port);
  // Returns the port the service is bound to, 0 while it is not open.
  uint16_t servicePort() const;
  // Returns true while subscribed to the bus.
  bool subscribed() const { return handle_ != 0; }

  // Serves terminals of `packageType` from now on.
  void setPackageType(const char* packageType);

  // Stores the window's callbacks (null: none); waits for a running callback.
  void setCallbacks(LoginCallback login, LogoutCallback logout, ProgressCallback progress);

  // Returns the model of the terminal, or null.
  QXClientModel* findClient(uint32_t terminalId);
  // Returns the number of models.
  size_t clientCount();

  // Returns true: every terminal-type code is accepted; the type text decides. In the talk
  // build: true for the package's code and for "--"; nothing calls it there.
  virtual bool acceptType(uint32_t typeCode);
  // Returns a new model for a terminal's first admitted login.
  virtual QXClientModel* newModel(uint32_t typeCode, uint32_t terminalId, const char* version);
  // Hands a progress record to its terminal's model. Returns 0; -1 for a terminal
  // without a model.
  virtual int onEvent(const TLXEventRecord* record);
  // Handles one record of kind 0. Returns -1 (the bus does not use it).
  int eventHandler1(const TLXEventRecord* record);
  // The bus handler; `context` is the manager.
  static void clientMgrMsgHandler(void* context, TLXEventRecord* record);

  // Used by the models on the bus thread.
  void notifyLogin(uint32_t terminalId);
  void notifyLogout(uint32_t terminalId);
  void notifyProgress(uint32_t terminalId, uint16_t action, uint32_t offset, uint32_t total);
  int finishTerminal(uint32_t terminalId);
  int terminalAddress(uint32_t terminalId, uint32_t* address);

 private:
  using ModelTable = OSHashTable<QXClientModel, QXClientModelKey>;

  void handleLogin(const TLXEventRecord* record);
  void handleLogout(const TLXEventRecord* record);

  std::mutex typeMutex_;  // guards packageType_
  char packageType_[kTypeSize] = {};
  uint32_t packageTypeCode_ = 0;  // guarded by typeMutex_
  QXUpdateFileSource* const source_;
  const TerminalAccess access_;
  uint32_t handle_ = 0;  // bus subscription

  std::mutex callbackMutex_;  // held while a callback runs
  LoginCallback login_ = nullptr;
  LogoutCallback logout_ = nullptr;
  ProgressCallback progress_ = nullptr;

  std::mutex tableMutex_;  // guards table_
  ModelTable table_{kTableBuckets};

  QXUpdateSession* service_ = nullptr;  // a task; set once open succeeded
};
