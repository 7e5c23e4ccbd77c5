/*
 * The power-switch session: setPowerValue queues one request built by the writer's
 * buildSetPowerValue, and isValidType admits only the type named "SW".
 */
#include "Mervane/Core/QXSwitchPowerSession.h"

QXSwitchPowerSession::QXSwitchPowerSession(QXCtrlFamily* family) : QXTermCtrlSession(family) {
  SetName("QXSwitchPowerSession");
}

int QXSwitchPowerSession::setPowerValue(int32_t value) {
  return queueCommand([&](TLXRequestWriter& w) { w.buildSetPowerValue(value); });
}

bool QXSwitchPowerSession::isValidType(uint32_t typeCode) { return isTypeNamed(typeCode, "SW"); }
