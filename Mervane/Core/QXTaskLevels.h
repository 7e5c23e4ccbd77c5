// The levels that scheduled broadcast tasks use: the pre-broadcast and capture levels, which
// live for the process, and the array of four broadcast levels, which hosts create and
// destroy. Without that array no task uses any level. An object of this class holds the
// levels for one use (a shared lock), so destroy waits until no task is inside a level.
// Any thread.
#ifndef MERVANE_CORE_QXTASKLEVELS_H_
#define MERVANE_CORE_QXTASKLEVELS_H_

#include <cstdint>

class QXBCastLevel;
class QXBroadcastLevel;
class QXCaptureLevel;

class QXTaskLevels {
 public:
  static constexpr int kBroadcastLevelCount = 4;

  // Creates the four broadcast levels when they do not exist.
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
  QXCaptureLevel* capture() const;
  QXBroadcastLevel* broadcast(int index) const;
};

#endif  // MERVANE_CORE_QXTASKLEVELS_H_
