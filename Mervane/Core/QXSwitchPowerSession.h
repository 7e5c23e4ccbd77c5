// A power switch's control connection: a terminal-control session that accepts only the type
// "SW" and takes a 32-bit power value. Threads as its base.
#ifndef MERVANE_CORE_QXSWITCHPOWERSESSION_H_
#define MERVANE_CORE_QXSWITCHPOWERSESSION_H_

#include "Mervane/Core/QXTermCtrlSession.h"

class QXSwitchPowerSession : public QXTermCtrlSession {
 public:
  explicit QXSwitchPowerSession(QXCtrlFamily* family);

  // Queues SET with `Power` in signed decimal. Returns 0.
  int setPowerValue(int32_t value);

 protected:
  bool isValidType(uint32_t typeCode) override;
};

#endif  // MERVANE_CORE_QXSWITCHPOWERSESSION_H_
