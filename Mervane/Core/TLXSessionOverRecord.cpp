/*
 * Builds a session-over record for the handle and context and posts it on the process bus; with no
 * bus it returns before allocating.
 */
#include "Mervane/Core/TLXSessionOverRecord.h"

#include "Mervane/Core/TLXMessageCenter.h"

void postSessionOver(uint32_t session, uint32_t context) {
  TLXMessageCenter* bus = TLXMessageCenter::instance();
  if (bus == nullptr) return;
  auto* record = new TLXSessionOverRecord{};
  record->kind = TLXSessionOverRecord::kKind;
  record->event = TLXSessionOverRecord::kSessionOver;
  record->session = session;
  record->context = context;
  bus->post(record);
}
