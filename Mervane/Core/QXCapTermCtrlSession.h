// A capture unit's control connection: a terminal-control session that accepts only the
// type "CAP". Threads as its base.
#ifndef MERVANE_CORE_QXCAPTERMCTRLSESSION_H_
#define MERVANE_CORE_QXCAPTERMCTRLSESSION_H_

#include "Mervane/Core/QXTermCtrlSession.h"

class QXCapTermCtrlSession : public QXTermCtrlSession {
 public:
  explicit QXCapTermCtrlSession(QXCtrlFamily* family);

 protected:
  bool isValidType(uint32_t typeCode) override;
};

#endif  // MERVANE_CORE_QXCAPTERMCTRLSESSION_H_
