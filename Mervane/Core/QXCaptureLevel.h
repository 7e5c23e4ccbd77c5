// The capture level: one key per capture task, (capture source << 3) | channel, and the
// capture start (4) and stop (5) records in place of 2 and 3. Threads as QXTaskLevel.
#ifndef MERVANE_CORE_QXCAPTURELEVEL_H_
#define MERVANE_CORE_QXCAPTURELEVEL_H_

#include "Mervane/Core/QXTaskLevel.h"

class QXCaptureLevel : public QXTaskLevel {
 public:
  // Takes part for capture modes 1 and 5.
  bool accepts(const QXBroadcastTask* task) const override;

 protected:
  void getTerminals(const QXBroadcastTask* task, const uint32_t** terminals,
                    uint32_t* count) override;
  void releaseTerminals(const uint32_t* terminals) override;
  void sendTaskMsg(uint16_t code, BroadcastTaskRecord* record, uint32_t terminal) override;
};

#endif  // MERVANE_CORE_QXCAPTURELEVEL_H_
