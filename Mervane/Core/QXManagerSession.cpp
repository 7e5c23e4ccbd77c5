/*
 * Handles a management console's connection. Each parsed request reaches dispatch, which,
 * depending on the method, posts a login record, replies at once, or hands the request to the
 * process-wide notifier as a record carrying the session's handle. Requests missing what their
 * method needs get an error reply. Event codes come from one table picked at build time, and the
 * talk build has neither QUERY nor the extra-headers record. The senders may be called from any
 * thread: they refuse a bad argument with -1, and otherwise queue a message built by a writer
 * callback with a read event.
 */
#include "Mervane/Core/QXManagerSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "Mervane/Core/CoreUtils.h"
#include "Mervane/Core/ManagerEvents.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "Mervane/Core/TLXProtocol.h"

namespace {

constexpr const char* kRequestFunction = "QXManagerSession::postProcessingRequest";
// ContextLength is written as a signed 32-bit number.
constexpr size_t kLargestBody = INT32_MAX;

// Event codes of the kind-1 records; the talk build numbers them differently.
struct EventCodes {
  uint16_t login, get, add, set, remove, query, volumeSet, volumeKeep, powerSet, powerKeep;
};
#if MERVANE_TALK_BUILD
constexpr EventCodes kEvents{1, 8, 9, 10, 11, 0, 12, 14, 13, 15};
constexpr TLXLogger::Level kLineLevel = TLXLogger::kInfo;
#else
constexpr EventCodes kEvents{1, 10, 11, 12, 13, 28, 14, 16, 15, 17};
constexpr uint16_t kExtraHeadersEvent = 29;
constexpr TLXLogger::Level kLineLevel = TLXLogger::kDebug;
#endif

// Reads the regular file at `path` whole into `out` when it holds at most `cap` bytes.
bool readRegularFile(const char* path, size_t cap, std::string* out) {
  // Non-blocking, so that opening a FIFO without a writer does not hang the caller.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // When the open fails, false is returned with out left as the caller passed it.
  if (fd < 0) return false;
  struct stat info;
  // Directories, devices and FIFOs fail S_ISREG, so their reply body goes out empty.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // For example, with a 1 MiB cap a 2 MiB file is logged and never read.
  if (ok && static_cast<uint64_t>(info.st_size) > cap) {
    TLX_LOG(TLXLogger::kWarn, "QXManagerSession::replyFile",
            "ManagerSession reply file above %zu bytes, sent empty: %s\r\n", cap, path);
    ok = false;
  }
  char chunk[4096];
  while (ok) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      // EINTR retries the read; any other error ends the loop with ok false.
      ok = errno == EINTR;
      continue;
    }
    // The file may have grown since fstat, so the cap is checked again on every chunk.
    if (out->size() + static_cast<size_t>(n) > cap) {
      // Grew past the cap after the size check.
      TLX_LOG(TLXLogger::kWarn, "QXManagerSession::replyFile",
              "ManagerSession reply file above %zu bytes, sent empty: %s\r\n", cap, path);
      ok = false;
      break;
    }
    out->append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  // Partial contents are dropped on any failure, so a truncated file is never sent.
  if (!ok) out->clear();
  return ok;
}

QXMsgNotify* notify() { return QXMsgNotify::instance(); }

}  // namespace

// This value is shared by all manager sessions and is read again at each replyFile call.
std::atomic<size_t> QXManagerSession::replyFileCap_{kDefaultReplyFileCap};

QXManagerSession::QXManagerSession(QXCtrlFamily* family) : QXHandleSession(family, kBufferSize) {
  SetName("QXManagerSession");
  // When registration fails, the session still runs, but the host's entries by its handle get -5.
  if (!registerSession()) {
    TLX_LOG(kLineLevel, "QXManagerSession::registerSession",
            "ManagerSession client register error\r\n");
  }
}

void QXManagerSession::postProcessingRequest(const StrPtrLen* body) { dispatch(body); }

void QXManagerSession::dispatch(const StrPtrLen* body) {
  TLXRequest& req = request();
  switch (req.getMethod()) {
    case kTLXMethodLogin:
      login();
      return;
    case kTLXMethodOnline:
      req.sendOk();
      return;
    case kTLXMethodSet:
      // A SET carrying Data is forwarded as data; a SET without Data is a status report.
      if (req.carried(kTLXHeaderData)) {
        forward(kEvents.set, body);
      } else {
        statusReport(false);
      }
      return;
    case kTLXMethodKeep:
      statusReport(true);
      return;
    case kTLXMethodGet:
      forward(kEvents.get, body);
      return;
    case kTLXMethodAdd:
      forward(kEvents.add, body);
      return;
#if !MERVANE_TALK_BUILD
    // QUERY forwards the Option value as the record's body, and the request body is ignored.
    case kTLXMethodQuery: {
      const StrPtrLen option = req.getOption();
      forward(kEvents.query, &option);
      return;
    }
#endif
    case kTLXMethodDelete:
      deleteRequest(body);
      return;
    case kTLXMethodRun:
      mission(true);
      return;
    case kTLXMethodEnd:
      mission(false);
      return;
    default:
      // BROADCAST to FINISH, replies and unknown methods.
      req.sendError();
      return;
  }
}

void QXManagerSession::login() {
  // Ownership of the record passes to tlx_postMessage together with its deleter.
  auto* record = new ManagerLoginEvent();
  record->fill(kKind, kEvents.login, handle(), request());
  TLX_LOG(kLineLevel, kRequestFunction, "ManagerSession client:%s connect\r\n",
          record->user);
  // No reply: the host checks the login and answers it.
  tlx_postMessage(record, &tlxDeleteRecord<ManagerLoginEvent>);
}

void QXManagerSession::forward(uint16_t event, const StrPtrLen* body) {
  TLXRequest& req = request();
  // Without a Data header the request gets an error reply. With no notifier, nothing is posted and
  // no reply is sent.
  if (!req.carried(kTLXHeaderData)) {
    req.sendError();
    return;
  }
  if (notify() != nullptr) notify()->notifyDataBody(kKind, event, handle(), req, body);
}

void QXManagerSession::deleteRequest(const StrPtrLen* body) {
  TLXRequest& req = request();
  const bool withData = req.carried(kTLXHeaderData);
#if !MERVANE_TALK_BUILD
  // An Option with no body makes the Option the removal's body, and then Data is required: for
  // example, DELETE with an Option and no Data gets an error. Otherwise Data forwards the body, an
  // id alone posts a terminal-removal record, and neither gets an error.
  if (req.getOption().Len != 0 && body == nullptr) {
    if (!withData) {
      req.sendError();
      return;
    }
    const StrPtrLen option = req.getOption();
    if (notify() != nullptr) notify()->notifyDataBody(kKind, kEvents.remove, handle(), req, &option);
    return;
  }
#endif
  if (withData) {
    forward(kEvents.remove, body);
  } else if (req.getId() != 0) {
    if (notify() != nullptr) notify()->notifyTerminal(kKind, handle(), req);
  } else {
    req.sendError();
  }
}

void QXManagerSession::mission(bool run) {
  TLXRequest& req = request();
  // A mission of 0 counts as missing. RUN posts 1 and END posts 0 to the notifier.
  if (req.getMission() == 0) {
    req.sendError();
    return;
  }
  if (notify() != nullptr) notify()->notifyMission(kKind, handle(), req, run ? 1 : 0);
}

void QXManagerSession::statusReport(bool keep) {
  TLXRequest& req = request();
  // Each of volume, power and name is posted on its own, so one request can give up to three
  // records plus the extra headers; KEEP or SET selects the event codes.
  if (req.getId() == 0) {
    req.sendError();
    return;
  }
  // With no notifier, nothing at all is posted, extra headers included, and no reply is sent.
  if (notify() == nullptr) return;
  if (req.carried(kTLXHeaderVolume)) {
    notify()->notifyVolume(kKind, keep ? kEvents.volumeKeep : kEvents.volumeSet, handle(), req);
  }
  if (req.carried(kTLXHeaderPower)) {
    notify()->notifyPower(kKind, keep ? kEvents.powerKeep : kEvents.powerSet, handle(), req);
  }
  if (req.getName().Len != 0) notify()->notifyName(kKind, handle(), req);
  postExtraHeaders();
}

void QXManagerSession::postExtraHeaders() {
#if !MERVANE_TALK_BUILD
  const TLXRequest& req = request();
  if (req.getExtraHeaders().headers.empty()) return;
  auto* record = new ManagerExtraHeadersEvent();
  record->kind = kKind;
  record->event = kExtraHeadersEvent;
  record->handle = handle();
  // The CSeq is copied into both the cseq and cseqAgain fields, each cut to kQXCSeqSize.
  copySlice(req.getCSeq(), record->cseq, kQXCSeqSize);
  record->id = req.getId();
  record->typeCode = req.getTypeCode();
  copySlice(req.getCSeq(), record->cseqAgain, kQXCSeqSize);
  record->extra = req.getExtraHeaders();
  tlx_postMessage(record, &tlxDeleteRecord<ManagerExtraHeadersEvent>);
#endif
}

void QXManagerSession::clientDisconneted() {
  // Out of the table before the record is seen, so that the host's entries then find nothing.
  leaveTable();
  // The disconnect record goes out only after the entry is gone.
  if (notify() != nullptr) notify()->notifyDisconnect(kKind, handle());
}

// ---- Senders ----

int QXManagerSession::replyOk(const char* cseq) {
  if (!isHeaderValue(cseq)) return kRefused;
  return queueMessage(TaskEvent::Read, [&](TLXRequestWriter& w) { w.replyOk(StrPtrLen(cseq)); });
}

int QXManagerSession::replyError(const char* cseq) {
  if (!isHeaderValue(cseq)) return kRefused;
  const StrPtrLen text(cseq);
  return queueMessage(TaskEvent::Read, [&](TLXRequestWriter& w) { w.replyError(&text); });
}

int QXManagerSession::replyBody(const char* cseq, const char* body) {
  if (!isHeaderValue(cseq) || body == nullptr) return kRefused;
  return queueMessage(TaskEvent::Read,
                      [&](TLXRequestWriter& w) { w.replyOkBody(StrPtrLen(cseq), StrPtrLen(body)); });
}

int QXManagerSession::replyFile(const char* cseq, const char* path) {
  if (!isHeaderValue(cseq) || path == nullptr) return kRefused;
  std::string bytes;
  // The file's success is not checked: an unreadable or oversized file still gets an OK reply with
  // an empty body.
  readRegularFile(path, std::min(replyFileCap(), kLargestBody), &bytes);
  const StrPtrLen body(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return queueMessage(TaskEvent::Read,
                      [&](TLXRequestWriter& w) { w.replyOkBody(StrPtrLen(cseq), body); });
}

int QXManagerSession::sendSetData(const char* body, const char* data) {
  // Only the data argument is checked as a header value; body is checked just for null, so it may
  // hold CR or LF.
  if (!isHeaderValue(data) || body == nullptr) return kRefused;
  return queueMessage(TaskEvent::Read,
                      [&](TLXRequestWriter& w) { w.buildSetData(StrPtrLen(data), StrPtrLen(body)); });
}

int QXManagerSession::sendDelete(const char* type, const char* id) {
  if (!isHeaderValue(type) || !isHeaderValue(id)) return kRefused;
  return queueMessage(TaskEvent::Read, [&](TLXRequestWriter& w) {
    w.buildDeleteTerminal(StrPtrLen(type), StrPtrLen(id));
  });
}

int QXManagerSession::sendSetTypeId(const char* type, const char* id, const char* body) {
  // type and id must be header values; body is checked only for null.
  if (!isHeaderValue(type) || !isHeaderValue(id) || body == nullptr) return kRefused;
  return queueMessage(TaskEvent::Read, [&](TLXRequestWriter& w) {
    w.buildSetTypeId(StrPtrLen(type), StrPtrLen(id), StrPtrLen(body));
  });
}
