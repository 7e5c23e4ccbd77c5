/*
 * Builds the bus records of the control sessions. Fixed-size records are made with new, filled
 * from the parsed request and posted with tlxDeleteRecord as their deleter. Records with texts
 * come from one zero-filled block, with text pointers leading behind the struct, and are posted
 * with freeRecord. The notify methods build and post in one step; the static allocators only lay
 * out a block for callers that fill and post it themselves. The single instance lives in gInstance
 * between create and destroy.
 */
#include "Mervane/Core/QXMsgNotify.h"

#include <cstdlib>
#include <cstring>

#include "Mervane/Core/CoreUtils.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "Mervane/Core/TLXRequest.h"
#include "runtime/OSMemory.h"

// Consumers read these records by offset; keep the layouts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(QXValueRecord) == 28 && offsetof(QXValueRecord, source) == 4 &&
              offsetof(QXValueRecord, cseq) == 8 && offsetof(QXValueRecord, id) == 16 &&
              offsetof(QXValueRecord, typeCode) == 20 && offsetof(QXValueRecord, value) == 24);
// These asserts pin the byte layouts that consumers read by offset, so adding or reordering a
// field in these structs fails the build.
static_assert(sizeof(QXNameRecord) == 156 && offsetof(QXNameRecord, name) == 24);
static_assert(sizeof(QXTerminalRecord) == 24 && offsetof(QXTerminalRecord, typeCode) == 20);
static_assert(sizeof(QXDisconnectRecord) == 80 && offsetof(QXDisconnectRecord, source) == 4);
#pragma GCC diagnostic pop

namespace {

// A plain pointer with no locking; the header allows create and destroy only while no task thread
// runs.
QXMsgNotify* gInstance = nullptr;

// Events of notifyDataOption that carry the mission number in place of the id, and the
// option event; the talk build numbers them differently.
#if MERVANE_TALK_BUILD
constexpr uint16_t kOptionRunEvent = 18;
constexpr uint16_t kOptionEndEvent = 19;
constexpr uint16_t kOptionEvent = 11;
#else
constexpr uint16_t kOptionRunEvent = 20;
constexpr uint16_t kOptionEndEvent = 21;
constexpr uint16_t kOptionEvent = 13;
#endif
// notifyMission uses 20 and 21 in either build; only the option event numbers above change with
// MERVANE_TALK_BUILD.
constexpr uint16_t kMissionRunEvent = 20;
constexpr uint16_t kMissionEndEvent = 21;
constexpr uint16_t kNameEvent = 18;
constexpr uint16_t kTerminalEvent = 19;
constexpr uint16_t kDisconnectEvent = 0;
constexpr uint16_t kTaskKind = 8;
// The hand-back of a scheduled-task record; the talk build numbers it 28.
constexpr uint16_t kTaskEvent = MERVANE_TALK_BUILD ? 28 : 27;

// One zero-filled block: the record struct followed by `textBytes` for its texts.
template <class Record>
Record* allocRecord(size_t textBytes) {
  // Every byte of the block starts at zero, so pointers, counts and text ends need no clearing;
  // copyText relies on this for its terminating zeros.
  return static_cast<Record*>(OSMemory::AllocateZeroed(sizeof(Record) + textBytes));
}

// The first byte behind the record struct.
template <class Record>
char* textArea(Record* record) {
  // record + 1 steps over one whole struct, so the texts start sizeof(Record) bytes into the
  // block.
  return reinterpret_cast<char*>(record + 1);
}

// Room for a text of `length` characters and its zero.
size_t room(uint32_t length) { return static_cast<size_t>(length) + 1; }

// Writes no zero of its own, because the zero-filled block already holds one after the slice; an
// empty or null slice leaves the text empty.
void copyText(const StrPtrLen& slice, char* dest) {
  if (slice.Len > 0 && slice.Ptr != nullptr) std::memcpy(dest, slice.Ptr, slice.Len);
}

template <class Record>
void postNew(Record* record) {
  // Records made with new go out with tlxDeleteRecord of their own type as the bus deleter.
  tlx_postMessage(record, &tlxDeleteRecord<Record>);
}

// Records from the allocators go out with freeRecord, which releases them with std::free.
void postAllocated(TLXEventRecord* record) { tlx_postMessage(record, &QXMsgNotify::freeRecord); }

QXValueRecord* newValueRecord(uint16_t kind, uint16_t event, uint32_t source,
                              const TLXRequest& request, uint16_t value) {
  auto* record = new QXValueRecord();
  record->kind = kind;
  record->event = event;
  record->source = source;
  copySlice(request.getCSeq(), record->cseq, kQXCSeqSize);
  record->id = request.getId();
  record->typeCode = request.getTypeCode();
  // Power or volume lands in the 16-bit value field at offset 24.
  record->value = value;
  return record;
}

}  // namespace

void QXMsgNotify::create() {
  // A second create keeps the first instance.
  if (gInstance == nullptr) gInstance = new QXMsgNotify();
}

void QXMsgNotify::destroy() {
  // Deleting null does nothing, so destroy without create leaves instance() null, and builders
  // that test it then skip posting.
  delete gInstance;
  gInstance = nullptr;
}

QXMsgNotify* QXMsgNotify::instance() { return gInstance; }

void QXMsgNotify::notifyPower(uint16_t kind, uint16_t event, uint32_t source,
                              const TLXRequest& request) {
  postNew(newValueRecord(kind, event, source, request, request.getPower()));
}

void QXMsgNotify::notifyVolume(uint16_t kind, uint16_t event, uint32_t source,
                               const TLXRequest& request) {
  postNew(newValueRecord(kind, event, source, request, request.getVolume()));
}

void QXMsgNotify::notifyName(uint16_t kind, uint32_t source, const TLXRequest& request) {
  auto* record = new QXNameRecord();
  record->kind = kind;
  record->event = kNameEvent;
  record->source = source;
  copySlice(request.getCSeq(), record->cseq, kQXCSeqSize);
  record->id = request.getId();
  record->typeCode = request.getTypeCode();
  // The bound is kNameChars + 1 = 129 bytes, three short of the 132-byte field, so at most 128
  // characters and a zero are kept.
  copySlice(request.getName(), record->name, QXNameRecord::kNameChars + 1);
  postNew(record);
}

void QXMsgNotify::notifyTerminal(uint16_t kind, uint32_t source, const TLXRequest& request) {
  // Always event 19; notifyTerminalAs posts the same layout under a number the caller picks.
  notifyTerminalAs(kind, kTerminalEvent, source, request);
}

void QXMsgNotify::notifyTerminalAs(uint16_t kind, uint16_t event, uint32_t source,
                                   const TLXRequest& request) {
  auto* record = new QXTerminalRecord();
  record->kind = kind;
  record->event = event;
  record->source = source;
  copySlice(request.getCSeq(), record->cseq, kQXCSeqSize);
  record->id = request.getId();
  record->typeCode = request.getTypeCode();
  postNew(record);
}

void QXMsgNotify::notifyOption(uint16_t kind, const TLXRequest& request) {
  auto* record = new QXOptionRecord();
  record->kind = kind;
  record->event = kOptionEvent;
  copySlice(request.getCSeq(), record->cseq, kQXCSeqSize);
  const StrPtrLen& option = request.getOption();
  // Only a non-empty Option gets a heap copy of Len + 1 bytes, which the consumer frees with
  // delete[]; otherwise hasOption stays 0.
  if (option.Len > 0) {
    record->hasOption = 1;
    record->option = new char[option.Len + 1];
    copySlice(option, record->option, option.Len + 1);
  }
  postNew(record);
}

void QXMsgNotify::notifyMission(uint16_t kind, uint32_t source, const TLXRequest& request,
                                uint8_t run) {
  // Any non-zero run gives event 20, and zero gives 21.
  notifyMissionAs(kind, run != 0 ? kMissionRunEvent : kMissionEndEvent, source, request);
}

void QXMsgNotify::notifyMissionAs(uint16_t kind, uint16_t event, uint32_t source,
                                  const TLXRequest& request) {
  const StrPtrLen& data = request.getData();
  QXDataRecord* record = allocDataRecord(data.Len, 0);
  record->kind = kind;
  record->event = event;
  record->source = source;
  copySlice(request.getCSeq(), record->cseq, kQXCSeqSize);
  // Here the id field carries the mission number, not the request's Id.
  record->id = request.getMission();
  copyText(data, record->data);
  postAllocated(record);
}

void QXMsgNotify::notifyDataBody(uint16_t kind, uint16_t event, uint32_t source,
                                 const TLXRequest& request, const StrPtrLen* body) {
  const StrPtrLen& data = request.getData();
  // A null body is read as this empty slice, which gives a zero-length second text and bodyLength
  // 0.
  const StrPtrLen noBody;
  const StrPtrLen& bodyText = body != nullptr ? *body : noBody;
  QXDataRecord* record = allocDataRecord(data.Len, bodyText.Len);
  record->kind = kind;
  record->event = event;
  record->source = source;
  copySlice(request.getCSeq(), record->cseq, kQXCSeqSize);
  record->bodyLength = bodyText.Len;
  record->id = request.getId();
  copyText(data, record->data);
  copyText(bodyText, record->body);
  postAllocated(record);
}

void QXMsgNotify::notifyDisconnect(uint16_t kind, uint32_t source) {
  auto* record = new QXDisconnectRecord();
  record->kind = kind;
  record->event = kDisconnectEvent;
  record->source = source;
  postNew(record);
}

void QXMsgNotify::notifyTaskEvent(void* task) {
  auto* record = new QXTaskEventRecord();
  record->kind = kTaskKind;
  record->event = kTaskEvent;
  record->task = task;
  postNew(record);
}

void QXMsgNotify::notifyDataOption(uint16_t kind, uint16_t event, uint32_t terminalId,
                                   uint32_t typeCode, const TLXRequest& request) {
  const StrPtrLen& data = request.getData();
  const StrPtrLen& option = request.getOption();
  QXDataOptionRecord* record = allocDataOptionRecord(data.Len, option.Len);
  record->kind = kind;
  record->event = event;
  record->typeCode = typeCode;
  record->terminalId = terminalId;
  copySlice(request.getCSeq(), record->cseq, kQXCSeqSize);
  // In the default build, for example, event 20 or 21 puts getMission() into id, while the
  // microphone's SET with event 12 puts getId() there.
  const bool mission = event == kOptionRunEvent || event == kOptionEndEvent;
  record->id = mission ? request.getMission() : request.getId();
  // hasOption records whether the Option had characters; when it had none, option still points to
  // an empty text.
  record->hasOption = option.Len > 0 ? 1 : 0;
  copyText(data, record->data);
  copyText(option, record->option);
  postAllocated(record);
}

QXDataRecord* QXMsgNotify::allocDataRecord(uint32_t dataLength, uint32_t bodyLength) {
  // For data of 5 and body of 10 characters this reserves 6 + 11 = 17 bytes: data at offset 0 of
  // the text area and body at offset 6, each followed by a zero.
  auto* record = allocRecord<QXDataRecord>(room(dataLength) + room(bodyLength));
  record->data = textArea(record);
  record->body = record->data + room(dataLength);
  return record;
}

QXDataOptionRecord* QXMsgNotify::allocDataOptionRecord(uint32_t dataLength,
                                                       uint32_t optionLength) {
  auto* record = allocRecord<QXDataOptionRecord>(room(dataLength) + room(optionLength));
  record->data = textArea(record);
  record->option = record->data + room(dataLength);
  return record;
}

QXTripleTextRecord* QXMsgNotify::allocTripleTextRecord(uint32_t firstLength,
                                                       uint32_t secondLength,
                                                       uint32_t thirdLength) {
  // Three texts in a row: for lengths 3, 0 and 0 the area is 4 + 1 + 1 = 6 bytes, with the second
  // text at 4 and the third at 5.
  auto* record = allocRecord<QXTripleTextRecord>(room(firstLength) + room(secondLength) +
                                                 room(thirdLength));
  record->first = textArea(record);
  record->second = record->first + room(firstLength);
  record->third = record->second + room(secondLength);
  return record;
}

QXTextRecord* QXMsgNotify::allocTextRecord(uint32_t length) {
  auto* record = allocRecord<QXTextRecord>(room(length));
  // One text right behind the struct; the head words and fields stay zero until the caller fills
  // them.
  record->text = textArea(record);
  return record;
}

// The deleter for allocator blocks only; records made with new are posted with tlxDeleteRecord
// instead.
void QXMsgNotify::freeRecord(TLXEventRecord* record) { std::free(record); }
