/*
 * Handles a telephone gateway's SET line reports. The Data word is matched against a fixed word
 * table. The ring count and caller flag are updated under the session mutex and reduced to one
 * Outcome, and the bus post and the reply happen after the lock is released. A caller report is
 * posted at most once per call, and Busy or sendHandOff starts a new call.
 */
#include "Mervane/Core/QXPhoneTermCtrlSession.h"

#if !MERVANE_TALK_BUILD

#include <cstring>

#include "Mervane/Core/CoreUtils.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "Mervane/Core/TermCtrlEvents.h"

namespace {

constexpr uint16_t kPhoneEvent = 12;

// The gateway's `Data` words, in table order.
enum PhoneWord : int {
  kRing,
  kCid,
  kBusy,
  kDtmf,
  kHandUp,
  kHandOff,
  kCall,
  kDeadNum,
  kNoWord,
};
constexpr const char* kWords[] = {"Ring", "CID",     "Busy", "DTMF",
                                  "HandUp", "HandOff", "Call", "DeadNum"};

// The word `data` is, byte for byte; kNoWord for any other text.
PhoneWord lookupWord(const StrPtrLen& data) {
  // The length and bytes must match exactly, so "ring" or "Ring " both give kNoWord.
  for (int i = 0; i < kNoWord; ++i) {
    const size_t length = std::strlen(kWords[i]);
    if (data.Len == length && std::memcmp(data.Ptr, kWords[i], length) == 0) {
      return static_cast<PhoneWord>(i);
    }
  }
  return kNoWord;
}

// What one report leads to, decided under the session mutex and done after it.
enum class Outcome { kPostCaller, kRingOnly, kRingAndPostCaller, kPostWord, kRefuse };

}  // namespace

QXPhoneTermCtrlSession::QXPhoneTermCtrlSession(QXCtrlFamily* family)
    : QXTermCtrlSession(family) {
  SetName("QXPhoneTermCtrlSession");
}

bool QXPhoneTermCtrlSession::isValidType(uint32_t typeCode) { return typeCode == kTLXTermTypeT01; }

void QXPhoneTermCtrlSession::handleRequest(const StrPtrLen*) {
  TLXRequest& req = request();
  // Methods other than SET are ignored and get no reply here.
  if (req.getMethod() != kTLXMethodSet) return;
  // A SET without a Data header counts as an unknown word and is refused.
  const PhoneWord word = req.carried(kTLXHeaderData) ? lookupWord(req.getData()) : kNoWord;
  Outcome outcome;
  {
    OSMutexLocker locked(sessionMutex());
    switch (word) {
      case kRing:
        // The count saturates at UINT16_MAX instead of wrapping back to 0.
        if (ringCount_ < UINT16_MAX) ++ringCount_;
        outcome = Outcome::kRingOnly;
        // Example: rings one to four only get OK. The fifth, with no caller yet reported, also
        // posts the caller record. Later rings only get OK again.
        if (ringCount_ >= kRingsBeforeReport && !callerReported_) {
          callerReported_ = true;
          outcome = Outcome::kRingAndPostCaller;
        }
        break;
      case kCid:
        // A CID after the caller was already reported in this call, whether by an earlier CID or
        // by the fifth ring, gets an error.
        outcome = callerReported_ ? Outcome::kRefuse : Outcome::kPostCaller;
        callerReported_ = true;
        break;
      case kBusy:
        ringCount_ = 0;
        callerReported_ = false;
        outcome = Outcome::kPostWord;
        break;
      case kNoWord:
        outcome = Outcome::kRefuse;
        break;
      default:
        // HandUp, HandOff, Call, DeadNum and DTMF are posted with the request's own Data, and this
        // method sends no reply for them.
        outcome = Outcome::kPostWord;
        break;
    }
  }
  // Posted and answered outside the session mutex: posting takes the bus's lock.
  const StrPtrLen caller(kWords[kCid]);
  switch (outcome) {
    case Outcome::kPostCaller:
      postReport(caller);
      return;
    case Outcome::kRingAndPostCaller:
      postReport(caller);
      req.sendOk();
      return;
    case Outcome::kRingOnly:
      req.sendOk();
      return;
    case Outcome::kPostWord:
      postReport(req.getData());
      return;
    case Outcome::kRefuse:
      req.sendError();
      return;
  }
}

void QXPhoneTermCtrlSession::postReport(const StrPtrLen& data) {
  const TLXRequest& req = request();
  auto* event = new PhoneEvent();
  event->kind = kKind;
  event->event = kPhoneEvent;
  event->typeCode = typeCode();
  event->terminalId = terminalId();
  copySlice(data, event->data, PhoneEvent::kTextSize);
  copySlice(req.getOption(), event->option, PhoneEvent::kTextSize);
  copySlice(req.getCSeq(), event->cseq, kQXCSeqSize);
  tlx_postMessage(event, &tlxDeleteRecord<PhoneEvent>);
}

int QXPhoneTermCtrlSession::sendHandUp() {
  return queueCommand([](TLXRequestWriter& w) {
    w.buildSetDataRaw(StrPtrLen(kWords[kHandUp]), StrPtrLen(""));
  });
}

int QXPhoneTermCtrlSession::sendHandOff() {
  // The reset and the queueing both happen under the session mutex, so a report handled on a task
  // thread sees either the old call's state or the new one's.
  OSMutexLocker locked(sessionMutex());
  ringCount_ = 0;
  callerReported_ = false;
  return queueCommand([](TLXRequestWriter& w) {
    w.buildSetDataRaw(StrPtrLen(kWords[kHandOff]), StrPtrLen(""));
  });
}

int QXPhoneTermCtrlSession::sendCall(const char* number) {
  if (!isHeaderValue(number)) return kRefused;
  return queueCommand(
      [&](TLXRequestWriter& w) { w.buildSetDataOptionText(kWords[kCall], number); });
}

#endif  // !MERVANE_TALK_BUILD
