/*
 * Sends each packet through four steps (stamp, fold, send data, finish), kept in fState, so a call
 * that returns kNotYet takes up again at the step that did not complete. fIndex places the packet
 * in its group of ten. After the tenth packet (and its parities when enabled) has gone out, the
 * parity buffers are zeroed and the next group starts at index 0.
 */
#include "Mervane/Core/TLXFecSink.h"

#include <cstring>

#include "runtime/OS.h"

using namespace TLXFec;

TLXFecSink::TLXFecSink(UDPSocket* socket) : fGroupSink(socket) {}

int TLXFecSink::send(char* packet, uint32_t length) {
  if (packet == nullptr || length < kHeaderSize) return kRefused;
  auto* bytes = reinterpret_cast<uint8_t*>(packet);
  if (fState == kStamp) {
    stamp(bytes, length);
    fState = kFold;
  }
  if (fState == kFold) {
    // Relayed datagrams may be longer than a parity holds; they go out unprotected.
    if (length <= kMaxDataSize) fold(bytes, length);
    fState = kSendData;
  }
  if (fState == kSendData) {
    if (!deliver(packet, length)) return kNotYet;
    fState = kFinish;
  }
  // The tenth packet is not finished until every due parity is out; fParitiesSent keeps a partial
  // round from sending again the parities already delivered, and kFinish keeps the data packet
  // from being sent again.
  if (fIndex == kTransMatrixRow - 1 && fSendParity && !sendParities()) return kNotYet;
  if (++fIndex == kTransMatrixRow) {
    fIndex = 0;
    std::memset(fParity, 0, sizeof(fParity));
    fParitiesSent = 0;
  }
  fState = kStamp;
  fSequence++;
  return kSent;
}

bool TLXFecSink::deliver(const char* packet, uint32_t length) {
  return fGroupSink.sendToAll(packet, length);
}

void TLXFecSink::stamp(uint8_t* packet, uint32_t length) {
  uint16_t flags = kFlagData | kFlagAlways;
  if ((length & 1) != 0) flags |= kFlagOddLength;
  put16(packet + kFlagsAt, flags);
  put16(packet + kSequenceAt, fSequence);
  put16(packet + kIndexAt, fIndex);
  put16(packet + kStreamOffsetAt, fStreamOffset);
  put32(packet + kTimeAt, static_cast<uint32_t>(OS::ElapsedMicroseconds() / 1000));
  // The offset grows by the whole length, header included, modulo 49152: at 49000, a 200-byte
  // packet gives 48.
  fStreamOffset = static_cast<uint16_t>((fStreamOffset + length) % kStreamOffsetModulus);
}

void TLXFecSink::fold(const uint8_t* packet, uint32_t length) {
  for (uint32_t p = 0; p < kTransMatrixCol; p++) {
    if (kMatrix[fIndex][p] == 0) continue;
    uint8_t* parity = fParity[p];
    xorBytes(parity + kHeaderSize, packet, length);
    uint16_t mask = get16(parity + kMaskAt);
    // A mask of 0 means nothing has been folded into this parity in this group yet, so its flags
    // and group sequence (the sequence of index 0) are written now.
    if (mask == 0) {
      put16(parity + kFlagsAt, kFlagParity);
      put16(parity + kSequenceAt, static_cast<uint16_t>(fSequence - fIndex));
    }
    put16(parity + kParityIndexAt, static_cast<uint16_t>(p));
    const auto bit = static_cast<uint16_t>(fSequence - get16(parity + kSequenceAt));
    // The bit is the packet's place in its group: sequence 103 in a group starting at 100 sets bit
    // 3.
    put16(parity + kMaskAt, static_cast<uint16_t>(mask | (1u << bit)));
    put16(parity + kLengthXorAt, static_cast<uint16_t>(get16(parity + kLengthXorAt) ^ length));
  }
}

bool TLXFecSink::sendParities() {
  for (; fParitiesSent < kTransMatrixCol; fParitiesSent++) {
    const uint8_t* parity = fParity[fParitiesSent];
    if (get16(parity + kMaskAt) == 0) continue;  // nothing of this group folded in
    if (!deliver(reinterpret_cast<const char*>(parity), kParitySize)) return false;
  }
  return true;
}
