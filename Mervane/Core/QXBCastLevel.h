// The pre-broadcast level: tracks whether a terminal is taken by any task at all. It posts
// event 7 when a terminal's first task arrives (with a delay staggered over the task's
// terminals) and when its last task leaves (delay 0); never starts or interrupts. Threads
// as QXTaskLevel.
#ifndef MERVANE_CORE_QXBCASTLEVEL_H_
#define MERVANE_CORE_QXBCASTLEVEL_H_

#include "Mervane/Core/QXTaskLevel.h"

class QXBCastLevel : public QXTaskLevel {
 public:
  static constexpr uint16_t kMaxDelay = 65535;

  // Refuses the types that play on broadcast levels 1 and 2.
  bool accepts(const QXBroadcastTask* task) const override;
  bool addTerminalTask(uint32_t terminal, QXBroadcastTask* task) override;
  void stopTerminalTask(uint32_t terminal, QXBroadcastTask* task) override;
};

#endif  // MERVANE_CORE_QXBCASTLEVEL_H_
