/*
 * Keeps the process's one terminal manager and turns bus records of kind 0 into model calls:
 * clientMgrMsgHandler hands each record to eventHandler1, which sends logins and logouts to
 * handleLogin and handleLogout and any other event to onEvent, which passes only progress records
 * on to the terminal's model. Models live in a hash table guarded by tableMutex_ and report back
 * through the notify methods, which call the window's callbacks under callbackMutex_. create
 * builds the manager under gInstanceMutex and opens the update-data service; the destructor
 * unsubscribes before it deletes the models.
 */
#include "QXUpdateTermMgr.h"

#include <malloc.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXProtocol.h"
#include "Mervane/Core/TLXSystemInterface.h"
#include "Mervane/Core/TerminalLoginEvent.h"
#include "Mervane/Core/TerminalLogoutEvent.h"
#include "QXUpdateFileSource.h"
#include "UpdateProgressEvent.h"

namespace {

// The bus kind the manager subscribes to; eventHandler1 drops records of any other kind. The two
// states are what the login and logout callbacks receive.
constexpr uint16_t kKind = 0;
constexpr uint16_t kLoginState = 0;
constexpr uint16_t kLogoutState = 1;
// The talk build lists every terminal that logs in, whatever its type.
constexpr bool kEveryType = MERVANE_TALK_BUILD != 0;
// "--": a terminal that accepts any package.
constexpr uint32_t kAnyTypeCode = kTLXTermTypeOther;
// A failed login is logged at info level in the talk build and at debug level otherwise.
constexpr TLXLogger::Level kLoginErrorLevel = kEveryType ? TLXLogger::kInfo : TLXLogger::kDebug;

// glibc's own defaults, see below.
constexpr int kMmapThreshold = 128 * 1024;
constexpr int kTrimThreshold = 128 * 1024;

// Freeing a multi-megabyte block (the package's buffers while it loads) makes glibc raise
// its trim threshold to twice that block, after which no arena gives back less: what the
// sessions, records and rows of terminals that have gone freed stayed with the process.
// Fixing the thresholds at the defaults keeps free space at an arena's top going back to
// the system, and large buffers in their own mappings.
void keepReturningFreedMemory() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

std::mutex gInstanceMutex;
QXClientMgr* gInstance = nullptr;  // guarded by gInstanceMutex; never destroyed

}  // namespace

// The first call needs a package type; with null it returns -1 and keeps no manager. A manager
// that failed to subscribe is deleted, so the next call builds a new one.
int QXClientMgr::create(const char* packageType, uint16_t dataPort, QXUpdateFileSource* source) {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (gInstance == nullptr) {
    if (packageType == nullptr) return -1;
    keepReturningFreedMemory();
    auto* manager = new QXClientMgr(packageType, source != nullptr ? source
                                                                   : QXUpdateFileSource::instance());
    if (!manager->subscribed()) {
      delete manager;
      return -1;
    }
    gInstance = manager;
  } else if (packageType != nullptr) {
    gInstance->setPackageType(packageType);
  }
  // Runs on every call, so a port that failed to open is tried again; once the service is open,
  // the port argument is ignored.
  return gInstance->openService(dataPort);
}

QXClientMgr* QXClientMgr::instance() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  return gInstance;
}

QXClientMgr::QXClientMgr(const char* packageType, QXUpdateFileSource* source,
                         TerminalAccess access)
    : source_(source), access_(std::move(access)) {
  // The type is set before subscribing, so a login delivered as soon as the handler is registered
  // is compared against it.
  if (packageType != nullptr) setPackageType(packageType);
  if (tlx_registerMsgHandler(kKind, &QXClientMgr::clientMgrMsgHandler, this, &handle_) != 0) {
    // A zero handle makes subscribed() false and keeps the destructor from unregistering.
    handle_ = 0;
  }
}

QXClientMgr::~QXClientMgr() {
  // Waits for a delivery in progress; no record reaches the manager afterwards.
  if (handle_ != 0) tlx_unregisterMsgHandler(&handle_);
  {
    std::lock_guard<std::mutex> lock(tableMutex_);
    // Pointers are gathered first and removed afterwards, so the table is not changed during its
    // own walk.
    std::vector<QXClientModel*> models;
    for (OSHashTableIterator<QXClientModel, QXClientModelKey> it(&table_); !it.IsAtEnd();
         it.Next()) {
      models.push_back(it.GetCurrent());
    }
    for (QXClientModel* model : models) {
      table_.Remove(model);
      delete model;
    }
  }
  // The service's task thread deletes it.
  if (service_ != nullptr) service_->Signal(TaskEvent::Kill);
}

int QXClientMgr::openService(uint16_t port) {
  if (service_ != nullptr) return 0;
  // The lambda holds its own copy of access_, not the manager's member; a nonzero result from
  // address becomes "no session".
  auto lookup = [access = access_](uint32_t terminalId) -> std::optional<uint32_t> {
    uint32_t address = 0;
    if (access.address(terminalId, &address) != 0) return std::nullopt;
    return address;
  };
  auto* service = new QXUpdateSession(source_, lookup);
  if (service->open(port) != 0) {
    // The caller reports why the port could not be opened.
    const int reason = errno;
    // Never armed, so no thread knows it yet.
    delete service;
    errno = reason;
    return -1;
  }
  service_ = service;
  return 0;
}

uint16_t QXClientMgr::servicePort() const {
  return service_ != nullptr ? service_->getLocalPort() : 0;
}

void QXClientMgr::setPackageType(const char* packageType) {
  std::lock_guard<std::mutex> lock(typeMutex_);
  // At most 63 bytes are written, so byte 63, zeroed at construction, always ends the text; the
  // code is looked up from the stored, possibly cut, text.
  std::strncpy(packageType_, packageType, kTypeSize - 1);
  packageTypeCode_ = TLXProtocol::lookupTermType(StrPtrLen(packageType_));
}

void QXClientMgr::setCallbacks(LoginCallback login, LogoutCallback logout,
                               ProgressCallback progress) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  login_ = login;
  logout_ = logout;
  progress_ = progress;
}

QXClientModel* QXClientMgr::findClient(uint32_t terminalId) {
  std::lock_guard<std::mutex> lock(tableMutex_);
  QXClientModelKey key(terminalId);
  return table_.Map(&key);
}

size_t QXClientMgr::clientCount() {
  std::lock_guard<std::mutex> lock(tableMutex_);
  return static_cast<size_t>(table_.GetNumEntries());
}

bool QXClientMgr::acceptType([[maybe_unused]] uint32_t typeCode) {
  if constexpr (kEveryType) {
    std::lock_guard<std::mutex> lock(typeMutex_);
    return typeCode == packageTypeCode_ || typeCode == kAnyTypeCode;
  }
  return true;
}

QXClientModel* QXClientMgr::newModel(uint32_t typeCode, uint32_t terminalId,
                                     const char* version) {
  return new QXClientModel(*this, typeCode, terminalId, version);
}

void QXClientMgr::clientMgrMsgHandler(void* context, TLXEventRecord* record) {
  if (context == nullptr || record == nullptr) return;
  static_cast<QXClientMgr*>(context)->eventHandler1(record);
}

int QXClientMgr::eventHandler1(const TLXEventRecord* record) {
  if (record->kind != kKind) return -1;
  switch (record->event) {
    case TerminalLoginEvent::kEvent:
      handleLogin(record);
      break;
    case TerminalLogoutEvent::kEvent:
      handleLogout(record);
      break;
    default:
      onEvent(record);
      break;
  }
  return -1;
}

void QXClientMgr::handleLogin(const TLXEventRecord* record) {
  const auto* login = static_cast<const TerminalLoginEvent*>(record);
#if !MERVANE_TALK_BUILD
  // Outside the talk build two filters apply: acceptType, which a subclass may narrow, then the
  // exact type text; strnlen keeps the read within typeText even without a terminating zero.
  if (!acceptType(login->typeCode)) return;
  // Only terminals of the package's type, spelled exactly so, are served.
  std::string_view received(login->typeText, strnlen(login->typeText, sizeof(login->typeText)));
  {
    std::lock_guard<std::mutex> lock(typeMutex_);
    if (received != std::string_view(packageType_)) return;
  }
#endif

  QXClientModel* model = findClient(login->terminalId);
  // A terminal that logs in again keeps its model; only its first admitted login creates one and
  // adds it to the table.
  if (model == nullptr) {
#if MERVANE_TALK_BUILD
    model = newModel(login->typeCode, login->terminalId, login->version());
#else
    model = newModel(login->typeCode, login->terminalId, login->version);
#endif
    if (model == nullptr) return;
    std::lock_guard<std::mutex> lock(tableMutex_);
    table_.Add(model);
  }
  // A failed login is undone with logout, so the model stays in the table, logged out.
  if (model->login() != 0) {
    model->logout();
    TLX_LOG(kLoginErrorLevel, "QXClientMgr::eventHandler1",
            "TerminalMgr: terminal:%d login err\r\n", static_cast<int>(login->terminalId));
  }
}

void QXClientMgr::handleLogout(const TLXEventRecord* record) {
  const auto* logout = static_cast<const TerminalLogoutEvent*>(record);
  // In the talk build every logout reaches its model; otherwise acceptType filters first. A
  // terminal without a model is ignored.
  if (!kEveryType && !acceptType(logout->typeCode)) return;
  if (QXClientModel* model = findClient(logout->terminalId)) model->logout();
}

int QXClientMgr::onEvent(const TLXEventRecord* record) {
  // Other events give 0, so only progress for a terminal without a model gives -1.
  if (record->event != UpdateProgressEvent::kEvent) return 0;
  const auto* progress = static_cast<const UpdateProgressEvent*>(record);
  QXClientModel* model = findClient(progress->terminalId);
  if (model == nullptr) return -1;
  model->progress(record);
  return 0;
}

void QXClientMgr::notifyLogin(uint32_t terminalId) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  if (login_ != nullptr) login_(terminalId, kLoginState);
}

void QXClientMgr::notifyLogout(uint32_t terminalId) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  if (logout_ != nullptr) logout_(terminalId, kLogoutState);
}

void QXClientMgr::notifyProgress(uint32_t terminalId, uint16_t action, uint32_t offset,
                                 uint32_t total) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  if (progress_ != nullptr) progress_(terminalId, action, offset, total);
}

int QXClientMgr::finishTerminal(uint32_t terminalId) {
  // An empty finish function, which a test's access may leave, gives -1 instead of a call.
  return access_.finish ? access_.finish(terminalId) : -1;
}

int QXClientMgr::terminalAddress(uint32_t terminalId, uint32_t* address) {
  return access_.address ? access_.address(terminalId, address) : -1;
}
