// One management console's connection. The session answers ONLINE and refusals itself and
// turns every other request into a bus record of kind 1 that carries its handle; the host
// answers and commands it through the manager entries by that handle. It registers under
// its handle in the manager table as soon as it is made.
//
// Request handling runs in the session's Run on task threads. The senders may be called on
// any thread while the caller holds the session (QXHandleSession::withSession); each queues
// one message under the session mutex and wakes the session.
#ifndef MERVANE_CORE_QXMANAGERSESSION_H_
#define MERVANE_CORE_QXMANAGERSESSION_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Mervane/Core/QXHandleSession.h"

class QXManagerSession : public QXHandleSession {
 public:
  static constexpr uint16_t kKind = 1;
  static constexpr uint32_t kBufferSize = 81920;
  // Files above this size are answered like unreadable ones.
  static constexpr size_t kDefaultReplyFileCap = size_t{64} << 20;

  // A session of the manager family, registered under its handle.
  explicit QXManagerSession(QXCtrlFamily* family);

  // Seam: the largest file replyFile sends, for every manager session.
  static void setReplyFileCap(size_t bytes) { replyFileCap_.store(bytes); }
  static size_t replyFileCap() { return replyFileCap_.load(); }

  // Senders. Each returns 0, or -1 when an argument is null or a header value (CSeq, Data,
  // Type, Id) holds CR or LF; nothing is queued then. Bodies go out unchanged.
  int replyOk(const char* cseq);
  int replyError(const char* cseq);
  int replyBody(const char* cseq, const char* body);
  // "200 OK" with the bytes of the regular file at `path` as its body; a file that cannot be
  // read, is not a regular file or is larger than the cap gives an empty body. The file is
  // read whole before the session is locked, and ContextLength is the number of bytes read.
  // `path` is the host's own: it must never be built from a request's text.
  int replyFile(const char* cseq, const char* path);
  // SET with Data before the CSeq, then the body.
  int sendSetData(const char* body, const char* data);
  // DELETE with Id and Type.
  int sendDelete(const char* type, const char* id);
  // SET with Type and Id before the CSeq, then the body.
  int sendSetTypeId(const char* type, const char* id, const char* body);

 protected:
  void postProcessingRequest(const StrPtrLen* body) override;
  void clientDisconneted() override;

 private:
  // The whole dispatch of a manager's requests by method.
  void dispatch(const StrPtrLen* body);
  void login();
  // Posts the request with `event` (and `body`); 400 without a Data text.
  void forward(uint16_t event, const StrPtrLen* body);
  void deleteRequest(const StrPtrLen* body);
  void mission(bool run);
  void statusReport(bool keep);
  void postExtraHeaders();

  static std::atomic<size_t> replyFileCap_;
};

#endif  // MERVANE_CORE_QXMANAGERSESSION_H_
