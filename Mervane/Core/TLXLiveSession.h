// A media session that relays a stream arriving over UDP to the terminals that joined it.
// Its live source (a task of its own) receives the stream and calls relayPacket, which
// sends each datagram unchanged to every sink (the talk build: with the error-correction
// header stamped over its first 12 bytes). The session takes joins on its own socket,
// reports event 9 once when the stream has been silent for the silence time, and on kill
// waits until its sources have gone before it ends.
//
// Runs on a task thread; relayPacket is called on the source's thread, setContext and the
// accessors on any thread. Lock order: the live mutex, then the terminal map, then the
// session mutex; nothing takes the live mutex while holding either of the others.
#ifndef MERVANE_CORE_TLXLIVESESSION_H_
#define MERVANE_CORE_TLXLIVESESSION_H_

#include <atomic>
#include <cstdint>

#include "Mervane/Core/TLXGroupSink.h"
#include "Mervane/Core/TLXLiveSettings.h"
#include "Mervane/Core/TLXSession.h"
#include "runtime/OSMutex.h"
#include "runtime/TimeoutTask.h"

class TLXLiveSource;

class TLXLiveSession : public TLXSession {
 public:
  static constexpr uint16_t kAudioFormat = 2;  // IMA ADPCM
  static constexpr uint16_t kSampleRate = 31250;
  static constexpr uint32_t kReceiveBytes = 8192;
  static constexpr int64_t kOverPollMs = 10;
  static constexpr uint16_t kMaxSources = 65535;
  // The other build never reports a silent stream.
  static constexpr bool kReportsSilence = MERVANE_TALK_BUILD == 0;

  // Constructs a session and runs init(port); null on failure.
  static TLXLiveSession* create(uint16_t port, const TLXLiveSettings& settings = {});

  explicit TLXLiveSession(const TLXLiveSettings& settings = {});
  ~TLXLiveSession() override;

  int64_t Run() override;

  // Sends the packet unchanged to every sink, counts it and restarts the silence time.
  virtual void relayPacket(char* packet, uint32_t length);
  // The address and port the stream must be sent to (the source's socket); 0 without one.
  virtual uint32_t getSourceAddress();
  virtual uint16_t getSourcePort();
  // Opens and binds the session socket on `port` (0: pool or system), asks for joins and
  // creates the live source on a port of its own; 0, or -1.
  virtual int init(uint16_t port);
  // Makes the live source of `session` on `port`.
  virtual TLXLiveSource* createSource(TLXLiveSession* session, uint16_t port);

  // Bus records are posted only once a non-null context is set.
  void setContext(void* context) { fContext.store(context); }
  // Called by a source's constructor and destructor.
  void attachSource();
  void detachSource();

  uint16_t sourceCount();
  uint16_t packetCount();
  bool isOver() const { return fOver.load(); }
  bool isStopping() const { return fStopping.load(); }

 protected:
  // The kill and stopping steps of Run: signals kill to the source and polls every
  // `pollMs` until no source is left. Returns true with *delay set when it decided the run.
  bool stopStep(uint32_t events, int64_t pollMs, int64_t* delay);
  // Relays through the relay sink under the session mutex (the talk build: through the
  // session's error-correction sink, which stamps its header into the first 12 bytes),
  // counts and restarts the silence time; the caller holds the live mutex.
  void relayToSinks(char* packet, uint32_t length);
  // Counts a packet and restarts the silence time; the caller holds the live mutex.
  void countPacket();
  // Creates the source and remembers where it listens; -1 when none results.
  int startSource(uint16_t port);
  // Makes the silence timeout signal this session when watchesSilence.
  void watchSilence();
  // Whether a silent stream ends this session.
  virtual bool watchesSilence() const { return kReportsSilence; }
  // Takes joins on the session socket under the live mutex and asks for the next read.
  void takeJoins();

  const TLXLiveSettings fLiveSettings;
  OSMutex fLiveMutex;  // guards the source pointer, the source count and the relay figures

 private:
  std::atomic<bool> fStopping{false};
  uint16_t fSourceCount = 0;
  TLXLiveSource* fSource = nullptr;
  std::atomic<uint32_t> fSourceAddress{0};
  std::atomic<uint16_t> fSourcePort{0};
  TLXGroupSink fRelaySink;
  TimeoutTask fSilenceTimeout;
  uint16_t fPacketCount = 0;
  int64_t fLastPacketMs;
  std::atomic<void*> fContext{nullptr};
  std::atomic<bool> fOver{false};
};

#endif  // MERVANE_CORE_TLXLIVESESSION_H_
