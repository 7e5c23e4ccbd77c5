// The levels that scheduled broadcast tasks use: the pre-broadcast level (and, outside the
// talk build, the capture level), which live for the process, and the array of broadcast
// levels (four; three in the talk build), which hosts create and destroy. Without that
// array no task uses any level. An object of this class holds the levels for one use (a
// shared lock), so destroy waits until no task is inside a level. Any thread.
#ifndef MERVANE_CORE_QXTASKLEVELS_H_
#define MERVANE_CORE_QXTASKLEVELS_H_

#include <cstdint>

#include "Mervane/Core/QXBroadcastLevel.h"

class QXBCastLevel;
class QXCaptureLevel;

class QXTaskLevels {
 public:
  static constexpr int kBroadcastLevelCount = MERVANE_TALK_BUILD ? 3 : 4;

  // Creates the broadcast levels when they do not exist.
  static void create();
  // Deletes them with their queues; call once the tasks are stopped.
  static void destroy();

  // Returns the broadcast-level index of a task type.
  static int levelIndex(uint16_t type);

  QXTaskLevels();
  ~QXTaskLevels();
  QXTaskLevels(const QXTaskLevels&) = delete;
  QXTaskLevels& operator=(const QXTaskLevels&) = delete;

  // True when the broadcast levels exist; the accessors below need it.
  bool available() const;
  QXBCastLevel* preBroadcast() const;
#if !MERVANE_TALK_BUILD
  QXCaptureLevel* capture() const;
#endif
  QXBroadcastLevel* broadcast(int index) const;
};

#endif  // MERVANE_CORE_QXTASKLEVELS_H_
