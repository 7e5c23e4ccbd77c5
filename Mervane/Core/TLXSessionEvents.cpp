#include "Mervane/Core/TLXSessionEvents.h"

#include <cstring>

#include "Mervane/Core/TLXMessageCenter.h"
#include "runtime/OSMemory.h"

void tlxPostSessionOver(uint32_t session, void* context) {
  auto* record = new TLXSessionOverEvent();
  record->kind = TLXSessionEvent::kMediaKind;
  record->event = TLXSessionEvent::kOver;
  record->session = session;
  record->context = context;
  tlx_postMessage(record, &tlxDeleteRecord<TLXSessionOverEvent>);
}

void tlxPostSessionPosition(uint16_t kind, uint32_t word, uint32_t id, void* context,
                            const char* text, uint32_t length) {
  // One zeroed block: the record, then the first text and its zero, then two empty texts,
  // freed by the bus as the three-text records are.
  const size_t size = sizeof(TLXSessionPositionEvent) + length + 3;
  auto* record = static_cast<TLXSessionPositionEvent*>(OSMemory::AllocateZeroed(size));
  char* texts = reinterpret_cast<char*>(record + 1);
  record->kind = kind;
  record->event = TLXSessionEvent::kPosition;
  record->typeCode = word;
  record->terminalId = id;
  record->value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
  record->context = context;
  record->first = texts;
  record->second = texts + length + 1;
  record->third = record->second + 1;
  if (length > 0) std::memcpy(record->first, text, length);
  tlx_postMessage(record, &QXMsgNotify::freeRecord);
}
