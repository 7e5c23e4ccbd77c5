/*
 * Implements a live session that feeds what it receives into one way of a shared voice-activity
 * switch and sends whatever the switch writes back. Received datagrams come in through relayPacket
 * to onAudio. They lose their 12-byte header, are turned to native byte order and go to the
 * switch. The switch calls CSessionOutput::write, which lands in sendProcessed. That turns the
 * samples back to network order behind a zeroed header and relays them to the sinks. fHandle and
 * fWay are atomics set once by setVadFilter and read on the audio path without a lock.
 */
#include "Mervane/Core/TLXMicTalkSession.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "Mervane/Core/TLXLogger.h"

long CSessionOutput::write(const uint8_t* data, size_t length) {
  fSession->sendProcessed(data, length);
  // Reports the full length as written even when sendProcessed cuts the frame short.
  return static_cast<long>(length);
}

TLXMicTalkSession* TLXMicTalkSession::create(uint16_t port, const TLXLiveSettings& settings) {
  auto* session = new TLXMicTalkSession(settings);
  if (session->init(port) != 0) {
    // A session that failed init goes through discard, not delete.
    session->discard();
    return nullptr;
  }
  return session;
}

TLXMicTalkSession::TLXMicTalkSession(const TLXLiveSettings& settings)
    : TLXLiveSession(settings), fOutput(new CSessionOutput(this)) {}

TLXMicTalkSession::~TLXMicTalkSession() {
  // exchange takes the handle exactly once, so the reference is released a single time.
  if (VadFilterHandle* handle = fHandle.exchange(nullptr)) {
    // Out of the switch first: the other party's thread may be delivering to us right now.
    if (handle->filter() != nullptr) handle->filter()->detach(fOutput);
    handle->release();
  }
  // Deleted only after detach, so the switch holds no pointer to freed output.
  delete fOutput;
}

void TLXMicTalkSession::relayPacket(char* packet, uint32_t length) {
  // Received audio goes to the switch, never relayed as received; the count includes dropped
  // packets.
  onAudio(packet, length);
  fReceived.fetch_add(1);
}

void TLXMicTalkSession::onAudio(char* packet, uint32_t length) {
  VadFilterHandle* handle = fHandle.load();
  const uint8_t way = fWay.load();
  // A datagram of exactly 12 bytes passes with zero samples; an odd last byte is passed on without
  // being swapped.
  if (handle == nullptr || way == kNoWay || length < kHeaderBytes) return;
  char* samples = packet + kHeaderBytes;
  const uint32_t bytes = length - kHeaderBytes;
  for (uint32_t i = 0; i + 1 < bytes; i += 2) {
    uint16_t s;
    std::memcpy(&s, samples + i, 2);
    // The swap is done in place in the receive buffer.
    s = ntohs(s);
    std::memcpy(samples + i, &s, 2);
  }
  handle->filter()->write(way, reinterpret_cast<const uint8_t*>(samples), bytes);
}

void TLXMicTalkSession::sendProcessed(const uint8_t* samples, size_t length) {
  // Clamped to the packet buffer and rounded down to whole samples: 321 bytes becomes 320.
  length = std::min(length, fPacket.size() - kHeaderBytes) & ~size_t{1};
  std::memset(fPacket.data(), 0, kHeaderBytes);  // the error-correction sink fills these
  for (size_t i = 0; i < length; i += 2) {
    uint16_t s;
    std::memcpy(&s, samples + i, 2);
    s = htons(s);
    std::memcpy(fPacket.data() + kHeaderBytes + i, &s, 2);
  }
  TLXLiveSession::relayPacket(fPacket.data(), static_cast<uint32_t>(kHeaderBytes + length));
}

int TLXMicTalkSession::setVadFilter(VadFilterHandle* handle) {
  if (handle == nullptr || handle->filter() == nullptr) return -1;
  VadFilterHandle* none = nullptr;
  // The compare-exchange lets only the first handle in, even when two joins race.
  if (!fHandle.compare_exchange_strong(none, handle)) {
    // A second switch would keep calling this session after it is gone.
    TLX_LOG(TLXLogger::kWarn, "TLXMicTalkSession::setVadFilter", "join vad filter failed.");
    return -1;
  }
  handle->addReference();
  const int way = handle->filter()->join(fOutput);
  if (way < 0) {
    // The reference stays held until this session ends.
    TLX_LOG(TLXLogger::kWarn, "TLXMicTalkSession::setVadFilter", "join vad filter failed.");
    return -1;
  }
  const CVadParams params{kSampleRate, kBitsPerSample, kChannels};
  // fWay is stored only after setParams, so onAudio, which checks fWay, cannot write to a way with
  // no parameters set yet.
  handle->filter()->setParams(way, &params);
  fWay.store(static_cast<uint8_t>(way));
  TLX_LOG(TLXLogger::kDebug, "TLXMicTalkSession::setVadFilter", "join mictalk session");
  return 0;
}
