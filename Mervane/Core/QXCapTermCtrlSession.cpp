/*
 * A control session for capture units, admitting only the type named "CAP".
 */
#include "Mervane/Core/QXCapTermCtrlSession.h"

QXCapTermCtrlSession::QXCapTermCtrlSession(QXCtrlFamily* family) : QXTermCtrlSession(family) {
  SetName("QXCapTermCtrlSession");
}

bool QXCapTermCtrlSession::isValidType(uint32_t typeCode) { return isTypeNamed(typeCode, "CAP"); }
