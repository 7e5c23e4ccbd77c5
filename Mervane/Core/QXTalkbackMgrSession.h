// A talkback manager's control connection: a terminal-control session with the base's type
// check ("01", "PR", "IP", "H01") on a table of its own. Threads as its base.
#ifndef MERVANE_CORE_QXTALKBACKMGRSESSION_H_
#define MERVANE_CORE_QXTALKBACKMGRSESSION_H_

#include "Mervane/Core/QXTermCtrlSession.h"

class QXTalkbackMgrSession : public QXTermCtrlSession {
 public:
  explicit QXTalkbackMgrSession(QXCtrlFamily* family);
};

#endif  // MERVANE_CORE_QXTALKBACKMGRSESSION_H_
