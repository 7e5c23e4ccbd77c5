/*
 * Implements the fire-alarm variant of the terminal-control session. Its type check accepts only
 * "FR", and a status report posts just the switch value, under an event code chosen per build.
 */
#include "Mervane/Core/QXFireTermCtrlSssion.h"

#include "Mervane/Core/TLXRequest.h"

namespace {

// The switch report's event; the talk build numbers it differently.
#if MERVANE_TALK_BUILD
constexpr uint16_t kSwitchEvent = 13;
#else
constexpr uint16_t kSwitchEvent = 15;
#endif

}  // namespace

QXFireTermCtrlSssion::QXFireTermCtrlSssion(QXCtrlFamily* family) : QXTermCtrlSession(family) {
  SetName("QXFireTermCtrlSssion");
}

void QXFireTermCtrlSssion::onStatusReport() {
  const uint32_t value = request().getSwitch();
  // When getSwitch returns kNoSwitch, nothing is posted. Otherwise the value is cut to 16 bits, so
  // 65537 would be posted as 1.
  if (value != TLXRequest::kNoSwitch) postStatus(kSwitchEvent, static_cast<uint16_t>(value));
}

bool QXFireTermCtrlSssion::isValidType(uint32_t typeCode) { return isTypeNamed(typeCode, "FR"); }
