// The frames waiting for the switch: per way (0 and 1) four slots of up to 1024 bytes. A
// fourth waiting frame pushes the oldest out, so at most three wait. Owned by the switch and
// used under its lock.
#ifndef MERVANE_CORE_CFRAMERING_H_
#define MERVANE_CORE_CFRAMERING_H_

#include <array>
#include <cstddef>
#include <cstdint>

class CFrameRing {
 public:
  static constexpr int kWays = 2;
  static constexpr int kSlots = 4;
  static constexpr size_t kFrameCapacity = 1024;

  // Stores a frame for `way`; 0, or -1 for a bad way or a frame over 1024 bytes.
  int write(int way, uint32_t value, const uint8_t* frame, size_t length);
  // Takes the oldest frame of `way` into `buffer`: its length, 0 when none waits, -1 when it
  // does not fit `capacity`.
  long read(int way, uint8_t* buffer, size_t capacity);
  // Frames waiting for `way` (0 for a bad way).
  int waiting(int way) const;
  int mostWaiting() const { return fMost; }
  int fewestWaiting() const { return fFewest; }

 private:
  struct Slot {
    uint32_t value = 0;
    size_t length = 0;
    std::array<uint8_t, kFrameCapacity> data{};
  };
  struct Way {
    std::array<Slot, kSlots> slots;
    int writePos = 0;
    int readPos = 0;
  };

  static bool validWay(int way) { return way == 0 || way == 1; }
  void updateCounts();

  std::array<Way, kWays> fWays;
  int fMost = 0;
  int fFewest = 0;
};

#endif  // MERVANE_CORE_CFRAMERING_H_
