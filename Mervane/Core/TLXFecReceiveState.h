// The receiving side of the XOR parity code: keeps the ten data packets and five parity
// packets of the current group and rebuilds lost data packets from the parities, cascading
// when a rebuilt packet completes another parity. Everything it reads comes from the
// network, so every index and length is checked before use; a packet that does not fit is
// dropped and a rebuild that does not make a sound packet is discarded.
//
// One owner thread; the owner calls reset when a group is done.
#ifndef MERVANE_CORE_TLXFECRECEIVESTATE_H_
#define MERVANE_CORE_TLXFECRECEIVESTATE_H_

#include <cstdint>
#include <memory>

#include "Mervane/Core/TLXFecCode.h"

class TLXFecReceiveState {
 public:
  // Results of intake.
  static constexpr int kGroupComplete = 0;  // the data packet at the window's end
  static constexpr int kDataTaken = 1;
  static constexpr int kParityTaken = 2;
  static constexpr int kOutsideWindow = 3;  // of another group: reset, then feed it again
  static constexpr int kDropped = -1;       // not a packet of this code, or malformed

  // The buffers, empty, with no window set.
  TLXFecReceiveState();
  TLXFecReceiveState(const TLXFecReceiveState&) = delete;
  TLXFecReceiveState& operator=(const TLXFecReceiveState&) = delete;

  // Empties every slot and restores the parities for the next group; clears the window.
  void reset();
  // Takes one received packet (data or parity).
  int intake(const uint8_t* packet, uint32_t length);

  // Whether `sequence` lies in the window (false when no window is set).
  bool inWindow(uint16_t sequence) const;
  // Sets the window to [start, start + 9] (wrapping at 65536).
  void setWindow(uint16_t start);

  // Slot `i` (0-9): its length (0 when empty), bytes and whether it was rebuilt.
  uint16_t slotLength(uint32_t i) const { return fSlots[i].length; }
  const uint8_t* slotData(uint32_t i) const { return fSlots[i].data; }
  bool isRebuilt(uint32_t i) const { return fSlots[i].rebuilt; }
  uint16_t lastSequence() const { return fLastSequence; }

 private:
  struct Slot {
    uint8_t data[TLXFec::kMaxDataSize];
    uint16_t length;  // 0: missing
    bool rebuilt;
  };
  struct ParitySlot {
    uint8_t data[TLXFec::kParitySize];
    bool pending;    // not received yet
    uint16_t count;  // covered items still outstanding
  };

  int takeParity(const uint8_t* packet, uint32_t length);
  int takeData(const uint8_t* packet, uint32_t length);
  // Places the start of a window when none is set; false when `start` is outside a set one.
  bool enterWindow(uint16_t sequence, uint16_t start);
  // Folds the packet in slot `i` into every parity still counting.
  void fold(uint32_t i);
  // Rebuilds the empty data slots of parity `p` from its XOR.
  void rebuild(uint32_t p);

  std::unique_ptr<Slot[]> fSlots;
  std::unique_ptr<ParitySlot[]> fParities;
  uint16_t fLastSequence = 0;
  uint16_t fWindowStart = 0;
  uint16_t fWindowEnd = 0;
  bool fWindowSet = false;
};

#endif  // MERVANE_CORE_TLXFECRECEIVESTATE_H_
