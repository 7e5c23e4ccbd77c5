/*
 * Holds one group's data slots and parity sums. intake uses the flags word to pass each packet to
 * takeParity or takeData, and both first tie it to the window of ten sequences. A data packet is
 * copied into its slot and XORed into every parity still counting. A parity is XORed into its own
 * sum. When a parity's count reaches 0, its sum equals the one covered data packet still missing
 * (if any), and rebuild restores it.
 */
#include "Mervane/Core/TLXFecReceiveState.h"

#include <cstring>

using namespace TLXFec;

TLXFecReceiveState::TLXFecReceiveState()
    : fSlots(new Slot[kTransMatrixRow]), fParities(new ParitySlot[kTransMatrixCol]) {
  // new[] leaves the slots and parities uninitialised; reset gives every slot length 0 and every
  // parity a zeroed sum and its full count.
  reset();
}

void TLXFecReceiveState::reset() {
  for (uint32_t i = 0; i < kTransMatrixRow; i++) {
    fSlots[i].length = 0;
    fSlots[i].rebuilt = false;
  }
  for (uint32_t p = 0; p < kTransMatrixCol; p++) {
    std::memset(fParities[p].data, 0, kParitySize);
    fParities[p].pending = true;
    // The count starts at the column sum, e.g. 4 for parity 0 (data 4, 5, 6 and 9), and the
    // parity's own arrival and each covered data packet each take one off it.
    fParities[p].count = static_cast<uint16_t>(coveredCount(p));
  }
  fWindowSet = false;
}

int TLXFecReceiveState::intake(const uint8_t* packet, uint32_t length) {
  if (packet == nullptr || length < kHeaderSize) return kDropped;
  // Only the low two flag bits choose: 1 is parity, 2 is data, 0 and 3 are dropped; the sender's
  // data flags 2|8 (and 4 for odd lengths) mask to 2.
  switch (get16(packet + kFlagsAt) & kKindMask) {
    case kFlagParity:
      return takeParity(packet, length);
    case kFlagData:
      return takeData(packet, length);
    default:
      return kDropped;
  }
}

bool TLXFecReceiveState::enterWindow(uint16_t sequence, uint16_t start) {
  if (!inWindow(sequence)) {
    // A set window is never moved here; a packet of another group is refused until the owner
    // resets.
    if (fWindowSet) return false;
    setWindow(start);
  }
  fWindowSet = true;
  return true;
}

int TLXFecReceiveState::takeParity(const uint8_t* packet, uint32_t length) {
  const uint16_t p = get16(packet + kParityIndexAt);
  if (length != kParitySize || p >= kTransMatrixCol) return kDropped;
  const uint16_t group = get16(packet + kSequenceAt);
  // A parity carries its group's first data sequence, so that sequence is also the window start it
  // proposes.
  if (!enterWindow(group, group)) return kOutsideWindow;
  ParitySlot& slot = fParities[p];
  // A parity counted twice would corrupt every packet rebuilt from it.
  if (group != fWindowStart || !slot.pending) return kParityTaken;
  slot.pending = false;
  // A count already at 0 means every covered data packet is in, so the parity has nothing left to
  // give and only its pending flag changes.
  if (slot.count != 0) {
    // Data folded in earlier lives only from byte 12 on, so the header is copied, while the length
    // XOR at byte 10 is combined with the parity's own.
    std::memcpy(slot.data, packet, kMaskAt);  // flags, group sequence, index, unused
    put16(slot.data + kLengthXorAt,
          static_cast<uint16_t>(get16(slot.data + kLengthXorAt) ^ get16(packet + kLengthXorAt)));
    xorBytes(slot.data + kHeaderSize, packet + kHeaderSize, length - kHeaderSize);
    if (--slot.count == 0) rebuild(p);
  }
  return kParityTaken;
}

int TLXFecReceiveState::takeData(const uint8_t* packet, uint32_t length) {
  const uint16_t index = get16(packet + kIndexAt);
  if (length > kMaxDataSize || index >= kTransMatrixRow) return kDropped;
  const uint16_t sequence = get16(packet + kSequenceAt);
  fLastSequence = sequence;
  // A data packet's group starts at its sequence minus its index: sequence 105 at index 5 puts the
  // window at 100-109.
  if (!enterWindow(sequence, static_cast<uint16_t>(sequence - index))) return kOutsideWindow;
  Slot& slot = fSlots[index];
  // A slot that is already filled (a duplicate, or the real packet after a rebuild) is not folded
  // again, since a second XOR would cancel it out of the parities; only the rebuilt mark is
  // cleared.
  if (slot.length != 0) {
    slot.rebuilt = false;
  } else {
    slot.length = static_cast<uint16_t>(length);
    std::memcpy(slot.data, packet, length);
    fold(index);
  }
  // kGroupComplete only means the window's last sequence arrived; earlier slots may still be
  // empty.
  return sequence == fWindowEnd ? kGroupComplete : kDataTaken;
}

void TLXFecReceiveState::fold(uint32_t i) {
  const Slot& slot = fSlots[i];
  for (uint32_t p = 0; p < kTransMatrixCol; p++) {
    ParitySlot& parity = fParities[p];
    if (kMatrix[i][p] == 0 || parity.count == 0) continue;
    xorBytes(parity.data + kHeaderSize, slot.data, slot.length);
    put16(parity.data + kLengthXorAt,
          static_cast<uint16_t>(get16(parity.data + kLengthXorAt) ^ slot.length));
    if (--parity.count == 0) rebuild(p);
  }
}

void TLXFecReceiveState::rebuild(uint32_t p) {
  const ParitySlot& parity = fParities[p];
  const uint16_t length = get16(parity.data + kLengthXorAt);
  const uint8_t* bytes = parity.data + kHeaderSize;
  for (uint32_t i = 0; i < kTransMatrixRow; i++) {
    Slot& slot = fSlots[i];
    // At count 0 at most one covered slot is empty, and the sum's bytes and length XOR are exactly
    // that packet and its length.
    if (kMatrix[i][p] == 0 || slot.length != 0) continue;
    // Lengths and the index come out of an XOR of network bytes: a rebuild that is not a
    // whole data packet of this slot is discarded and the slot stays empty.
    if (length < kHeaderSize || length > kMaxDataSize || get16(bytes + kIndexAt) != i) continue;
    slot.rebuilt = true;
    slot.length = length;
    std::memcpy(slot.data, bytes, length);
    // Folding the rebuilt packet may bring another parity to 0, which then rebuilds through it in
    // turn.
    fold(i);
  }
}

bool TLXFecReceiveState::inWindow(uint16_t sequence) const {
  if (!fWindowSet) return false;
  if (fWindowStart <= fWindowEnd) return fWindowStart <= sequence && sequence <= fWindowEnd;
  // Wrapped window, e.g. start 65530 and end 3: everything except 4..65529 lies inside.
  return !(fWindowEnd < sequence && sequence < fWindowStart);
}

void TLXFecReceiveState::setWindow(uint16_t start) {
  fWindowStart = start;
  fWindowEnd = static_cast<uint16_t>(start + kTransMatrixRow - 1);
}
