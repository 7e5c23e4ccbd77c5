// A broadcast level: the base rules of QXTaskLevel for the task types of one level index.
// The core keeps an array of four (QXTaskLevels). Threads as QXTaskLevel.
#ifndef MERVANE_CORE_QXBROADCASTLEVEL_H_
#define MERVANE_CORE_QXBROADCASTLEVEL_H_

#include "Mervane/Core/QXTaskLevel.h"

class QXBroadcastLevel : public QXTaskLevel {};

#endif  // MERVANE_CORE_QXBROADCASTLEVEL_H_
