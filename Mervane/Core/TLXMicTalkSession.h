// A live session whose received audio goes into one way of a shared voice-activity switch
// instead of being relayed; the switch hands it the other party's audio (or comfort noise)
// to send to its own terminal. Owns its output to the switch and holds a reference to the
// switch's handle once joined.
//
// Threads: onAudio runs on the live source's task thread and calls into the switch with no
// session lock held; sendProcessed runs inside the switch's lock on the other party's
// thread and takes this session's locks (switch, then session); setVadFilter runs on the
// host's thread.
#ifndef MERVANE_CORE_TLXMICTALKSESSION_H_
#define MERVANE_CORE_TLXMICTALKSESSION_H_

#include <array>
#include <atomic>
#include <cstdint>

#include "Mervane/Core/COutputSink.h"
#include "Mervane/Core/CVadFilter.h"
#include "Mervane/Core/TLXLiveSession.h"
#include "Mervane/Core/VadFilterHandle.h"

class TLXMicTalkSession;

// The switch's output to one session: hands frames to its sendProcessed.
class CSessionOutput : public COutputSink {
 public:
  explicit CSessionOutput(TLXMicTalkSession* session) : fSession(session) {}
  long write(const uint8_t* data, size_t length) override;

 private:
  TLXMicTalkSession* const fSession;
};

class TLXMicTalkSession : public TLXLiveSession {
 public:
  static constexpr uint8_t kNoWay = 255;
  static constexpr uint32_t kHeaderBytes = 12;  // the media header before the samples
  static constexpr int kSampleRate = 8000;
  static constexpr int kBitsPerSample = 16;
  static constexpr int kChannels = 1;
  // The task type its information record reports: no broadcast task type makes a mic talk.
  static constexpr uint16_t kTaskType = 0;

  // Constructs a session and runs the live session's init on `port`; null on failure.
  static TLXMicTalkSession* create(uint16_t port, const TLXLiveSettings& settings = {});

  explicit TLXMicTalkSession(const TLXLiveSettings& settings = {});
  // Detaches its output from the switch, releases the switch, then ends the live session.
  ~TLXMicTalkSession() override;

  // Received datagrams go to the switch; each is counted (receivedPackets).
  void relayPacket(char* packet, uint32_t length) override;
  // One received datagram: the samples after the media header, in network order, go to
  // this session's way; dropped when not joined or shorter than the header.
  virtual void onAudio(char* packet, uint32_t length);
  // Sends one frame of native-order samples, behind 12 reserved header bytes, to the sinks.
  virtual void sendProcessed(const uint8_t* samples, size_t length);

  // Joins the switch of `handle` with this session's output: 0, or -1 for a missing switch,
  // a session already joined or a switch with both ways taken.
  int setVadFilter(VadFilterHandle* handle);
  bool isJoined() const { return fHandle.load() != nullptr; }
  // 0 or 1 once joined, kNoWay before.
  uint8_t way() const { return fWay.load(); }
  // Datagrams the live source handed over, taken or dropped.
  uint64_t receivedPackets() const { return fReceived.load(); }

 private:
  std::atomic<VadFilterHandle*> fHandle{nullptr};
  std::atomic<uint8_t> fWay{kNoWay};
  std::atomic<uint64_t> fReceived{0};
  CSessionOutput* fOutput;
  // The packet being sent; only touched inside the switch's lock.
  std::array<char, kHeaderBytes + CFrameRing::kFrameCapacity> fPacket{};
};

#endif  // MERVANE_CORE_TLXMICTALKSESSION_H_
