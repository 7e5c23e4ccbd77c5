/*
 * Only names the session; all of its behaviour comes from QXTermCtrlSession.
 */
#include "Mervane/Core/QXTalkbackMgrSession.h"

QXTalkbackMgrSession::QXTalkbackMgrSession(QXCtrlFamily* family) : QXTermCtrlSession(family) {
  SetName("QXTalkbackMgrSession");
}
