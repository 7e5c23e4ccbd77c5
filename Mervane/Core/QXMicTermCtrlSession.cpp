#include "Mervane/Core/QXMicTermCtrlSession.h"

#include <strings.h>

#include <cstring>

#include "Mervane/Core/CoreUtils.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "Mervane/Core/TLXProtocol.h"
#include "runtime/OSAssert.h"
#include "runtime/OSMemory.h"

namespace {

// Event codes of the microphone's records; the talk build numbers its talkback differently.
struct MicEvents {
  uint16_t set, broadcast, talkback;
};
#if MERVANE_TALK_BUILD
constexpr MicEvents kEvents{12, 24, 26};
// BROADCAST by its Data word: "Regions" 22, "Terminals" 23, "TerminalCheck" 24,
// "StopTerminals" 25.
constexpr uint16_t kFirstBroadcastEvent = 22;
constexpr uint32_t kBroadcastWordCount = TLXProtocol::kDataKeywordCount;
#else
constexpr MicEvents kEvents{12, 24, 25};
#endif

uint32_t bodyLength(const StrPtrLen* body) { return body != nullptr ? body->Len : 0; }

// Copies the slice and its terminating zero to `dest`.
void copyText(const StrPtrLen& text, char* dest) {
  if (text.Len != 0) std::memcpy(dest, text.Ptr, text.Len);
  dest[text.Len] = '\0';
}

}  // namespace

QXMicTermCtrlSession::QXMicTermCtrlSession(QXCtrlFamily* family) : QXTermCtrlSession(family) {
  SetName("QXMicTermCtrlSession");
}

bool QXMicTermCtrlSession::isValidType(uint32_t) { return true; }

void QXMicTermCtrlSession::handleRequest(const StrPtrLen* body) {
  switch (request().getMethod()) {
    case kTLXMethodBroadcast:
      onBroadcast(body);
      return;
    case kTLXMethodTalkback:
      onTalkback(body);
      return;
#if MERVANE_TALK_BUILD
    case kTLXMethodSet:
      return;  // a microphone's SET is not passed on in this build
#else
    case kTLXMethodSet:
      // Every SET goes to the host, so a microphone never posts volume or power reports.
      if (QXMsgNotify* notify = QXMsgNotify::instance()) {
        notify->notifyDataOption(kKind, kEvents.set, terminalId(), typeCode(), request());
      }
      return;
#endif
    default:
      return;  // nothing is answered
  }
}

#if MERVANE_TALK_BUILD
void QXMicTermCtrlSession::onBroadcast(const StrPtrLen*) {
  // The Data word names what the microphone asks for; its Option text goes to the host.
  const TLXRequest& req = request();
  const StrPtrLen& data = req.getData();
  for (uint32_t i = 0; i < kBroadcastWordCount; ++i) {
    const char* word = TLXProtocol::dataKeyword(i);
    if (data.Len != std::strlen(word) || strncasecmp(data.Ptr, word, data.Len) != 0) continue;
    if (QXMsgNotify* notify = QXMsgNotify::instance()) {
      notify->notifyDataOption(kKind, kFirstBroadcastEvent + i, terminalId(), typeCode(), req);
    }
    return;
  }
}
#else
void QXMicTermCtrlSession::onBroadcast(const StrPtrLen* body) {
  TLXRequest& req = request();
  const StrPtrLen& data = req.getData();
  const StrPtrLen bodyText = body != nullptr ? *body : StrPtrLen();
  auto* record = static_cast<MicBroadcastEvent*>(
      OSMemory::AllocateZeroed(sizeof(MicBroadcastEvent) + data.Len + 1 + bodyText.Len + 1));
  record->kind = kKind;
  record->event = kEvents.broadcast;
  record->typeCode = typeCode();
  record->terminalId = terminalId();
  record->id = req.getId();
  copySlice(req.getCSeq(), record->cseq, MicBroadcastEvent::kCSeqSize);
  record->data = reinterpret_cast<char*>(record + 1);
  record->body = record->data + data.Len + 1;
  copyText(data, record->data);
  copyText(bodyText, record->body);
  tlx_postMessage(record, &QXMsgNotify::freeRecord);
  req.sendOk();
}
#endif

void QXMicTermCtrlSession::onTalkback(const StrPtrLen* body) {
  TLXRequest& req = request();
  // The base session hands over exactly ContextLength body bytes.
  OS_ASSERT(req.getContentLength() == bodyLength(body));
  const StrPtrLen& data = req.getData();
  const StrPtrLen bodyText = body != nullptr ? *body : StrPtrLen();
  QXTripleTextRecord* record = QXMsgNotify::allocTripleTextRecord(data.Len, bodyText.Len, 0);
  record->kind = kKind;
  record->event = kEvents.talkback;
  record->typeCode = typeCode();
  record->terminalId = terminalId();
  copySlice(req.getCSeq(), record->cseq, kQXCSeqSize);
  record->value = req.getId();
  record->bodyLength = bodyText.Len;
  copyText(data, record->first);
  copyText(bodyText, record->second);
  tlx_postMessage(record, &QXMsgNotify::freeRecord);
}

int QXMicTermCtrlSession::sendRegions(const char* const names[kRegionCount]) {
  if (names == nullptr) return kRefused;
  for (uint32_t i = 0; i < kRegionCount; ++i) {
    if (names[i] != nullptr && !isHeaderValue(names[i])) return kRefused;
  }
  return queueCommand([&](TLXRequestWriter& w) { w.buildSetRegions(names); });
}

int QXMicTermCtrlSession::replyCode(uint16_t code) {
  return queueCommand([&](TLXRequestWriter& w) { w.buildStatusLine(code); });
}

int QXMicTermCtrlSession::sendTalkback(const MicTalkbackInfo* info) {
  if (info == nullptr) return kRefused;
  // The name text lies right behind the fixed part of the host's record.
  const char* name = reinterpret_cast<const char*>(info) + sizeof(MicTalkbackInfo);
  if (!isHeaderValue(info->data, sizeof info->data) || !isHeaderValue(name)) return kRefused;
  TLXTalkbackInfo talkback{};
  talkback.id = info->id;
  std::memcpy(talkback.data, info->data, sizeof talkback.data);
  talkback.name = name;
  return queueCommand([&](TLXRequestWriter& w) { w.buildTalkback(talkback); });
}
