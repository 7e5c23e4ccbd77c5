// A fire-alarm host's control connection: a terminal-control session that accepts only the
// type "FR" and reports its switch instead of volume and power. Threads as its base.
#ifndef MERVANE_CORE_QXFIRETERMCTRLSSSION_H_
#define MERVANE_CORE_QXFIRETERMCTRLSSSION_H_

#include "Mervane/Core/QXTermCtrlSession.h"

class QXFireTermCtrlSssion : public QXTermCtrlSession {
 public:
  explicit QXFireTermCtrlSssion(QXCtrlFamily* family);

 protected:
  // A SET without `Data`: posts the `Switch` value; nothing else is looked at.
  void onStatusReport() override;
  bool isValidType(uint32_t typeCode) override;
};

#endif  // MERVANE_CORE_QXFIRETERMCTRLSSSION_H_
