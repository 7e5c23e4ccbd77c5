// A broadcast level: the base rules of the task level for the task types of one level
// index. The core keeps an array of them (QXTaskLevels). In the talk build this is the base
// level class itself. Threads as QXTaskLevel.
#ifndef MERVANE_CORE_QXBROADCASTLEVEL_H_
#define MERVANE_CORE_QXBROADCASTLEVEL_H_

#include "Mervane/Core/QXTaskLevel.h"

#if !MERVANE_TALK_BUILD
class QXBroadcastLevel : public QXTaskLevel {};
#endif

#endif  // MERVANE_CORE_QXBROADCASTLEVEL_H_
