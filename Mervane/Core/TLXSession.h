// The base of every media session: a task and a datagram socket at once. It keeps the
// terminals it streams to as GenericSink entries in its socket's demultiplexer, admits
// terminals that send the 12-byte join datagram, drops terminals that fell silent, and fans
// each packet out to every sink through one sink member. It holds a kSession handle for its
// whole life and may carry a shared audio record filter. In the talk build the sink member
// is the error-correction sink, destinations added by address live in a unicast sink table
// of their own (never swept), and there is no record filter.
//
// The session's own task thread receives, sweeps and sends. The terminal-to-session map
// calls removeTerminal from other threads while holding the map's lock; every walk over the
// sinks holds the session mutex, and the session never asks the map while holding its
// mutex (the lock order is the map, then the session).
#ifndef MERVANE_CORE_TLXSESSION_H_
#define MERVANE_CORE_TLXSESSION_H_

#include <cstdint>

#include "Mervane/Core/GenericSink.h"
#include "Mervane/Core/TLXGroupSink.h"
#if MERVANE_TALK_BUILD
#include "Mervane/Core/TLXFecSink.h"
#include "Mervane/Core/TLXSinkTable.h"
#endif
#include "Mervane/Core/TLXTerminalSessionMgr.h"
#include "Mervane/Core/TLXUdpSocket.h"
#include "runtime/OSMutex.h"
#include "runtime/Task.h"
#include "runtime/TimeoutTask.h"

class QXAudioRecordFilter;

// What a media session may be tuned with; the defaults are the production values.
struct TLXSessionSettings {
  int64_t timeoutMs = 45000;     // period of the silent-sink sweep
  int64_t silenceSeconds = 45;   // a sink silent this long may go
  uint32_t maxSinks = 4096;      // joins beyond this many sinks are dropped
  bool strictAdmission = false;  // admit only ids the map assigns to this session (not
                                 // in the talk build, whose joins ask no map)
  GenericSink::WallClock clock = nullptr;  // null: the system's wall clock
};

class TLXSession : public Task, public TLXUdpSocket, public TLXTerminalHolder {
 public:
  static constexpr uint32_t kHeaderBytes = 12;  // reserved at the start of every packet
  static constexpr uint32_t kJoinBytes = 12;    // "nat_open" and the terminal id
  static constexpr uint32_t kNameSize = 32;     // the name and its terminator
  static constexpr uint32_t kRemovalsPerSweep = 5;
  static constexpr uint32_t kInitialSendBuffer = 8192;
  static constexpr uint32_t kSessionReceiveBuffer = 65536;
  static constexpr uint32_t kSendBytesPerSink = 2048;
  static constexpr uint32_t kSendBufferReserve = 204800;
  static constexpr int64_t kLimitWarnSeconds = 10;  // between two sink-limit warnings

  using Settings = TLXSessionSettings;

  // What removals and tests read of one sink.
  struct SinkState {
    uint32_t terminalId = 0;
    int64_t lastHeard = GenericSink::kNeverHeard;
    bool unreachable = false;
  };

  // A session with no sinks, no name and an unopened socket; takes a kSession handle.
  // The timeout checker of the runtime must exist.
  TLXSession() : TLXSession(Settings()) {}
  explicit TLXSession(const Settings& settings);
  // Gives back the handle, releases the record filter and deletes every sink.
  ~TLXSession() override;

  // Ends a session whose set-up failed; the caller must not use it afterwards. Once its
  // socket has been armed a datagram may already have queued it, so it is killed and its
  // task thread deletes it; otherwise it is deleted at once.
  void discard();

  // Copies the name (with its terminator) into `dst`; -1 when `dst` is null or the
  // session has no name, else 0.
  virtual int getName(char* dst);
  virtual bool hasName();
  // Writes the session's address text; the base writes nothing and returns 0.
  virtual int getAddressText(char* dst, uint32_t size);
#if !MERVANE_TALK_BUILD
  virtual bool isStopped();
  // Hands the packet to the attached record filter, if any, under this session's handle.
  virtual void recordPacket(const char* packet, uint32_t length);

  // Send buffer kInitialSendBuffer, receive buffer kSessionReceiveBuffer, and reports of
  // refused datagrams switched on (see recvData). Always 0.
  int setBufferSizes() override;
#else
  // The socket's own buffer sizes, and reports of refused datagrams switched on (see
  // recvData). -1 when the receive size is refused, else 0.
  int setBufferSizes();
#endif

  // Names the session (cut to 31 characters) and adds a sink for the text as a dotted
  // IPv4 address on the session's own port. Returns addSink's result; -1 for a null text
  // or one that is not a dotted IPv4 address (the name is kept).
  int setName(const char* text);
  // Adds a sink for `address`:`port` (host order) sending through `socket`, filed in that
  // socket's demultiplexer (the talk build files sinks of the session's own socket in its
  // unicast sink table). 0; -1 for a null socket or a pair that is taken.
  int addSink(UDPSocket* socket, uint32_t address, uint16_t port);
  // The same with a dotted IPv4 text on the session's own socket; -1 for bad text.
  int addSink(const char* address, uint16_t port);

  // Drains `socket` into `buffer`: known sinks take their datagrams, unknown senders are
  // admitted by join datagram, and peers the system reported unreachable are marked so.
  // In the talk build only 12-byte datagrams are taken: the first of another length ends
  // the drain and marks its sender unreachable; joins are not asked of the terminal map.
  // Call without holding the session mutex. True when at least one datagram was taken.
  bool recvData(UDPSocket* socket, char* buffer, uint32_t size);
  // The silent-sink sweep; restarts the timeout. True when it stopped after
  // kRemovalsPerSweep removals (the rest waits for the next sweep). The talk build also
  // removes sinks never heard, logs nothing and does not ask the terminal map.
  bool killTimeoutSink();
  // Removes the first sink of `terminalId`; 0, or -1 when there is none.
  int removeTerminal(uint32_t terminalId) override;
  // Grows the send buffer so that one fan-out fits; it never shrinks.
  void update_socket_buffer();
  // Zeroes the packet's reserved header and sends it to every sink (the talk build stamps
  // the error-correction header into it instead, then sends it to the unicast sinks too).
  // Always true.
  bool sendToAll(char* packet, uint32_t length);
  // Removes and deletes every sink.
  void deleteAllSinks();

#if !MERVANE_TALK_BUILD
  // Attaches `filter` (a reference is taken; null detaches), releasing the previous one.
  void setRecordFilter(QXAudioRecordFilter* filter);
#else
  // Sinks added by address.
  uint32_t unicastSinkCount();
#endif

  uint32_t handle() const { return fHandle; }
  // Sinks that joined by datagram.
  uint32_t sinkCount();
  // Copies the state of the sink filed under `address`:`port` into `out` (may be null);
  // false when there is none.
  bool sinkState(uint32_t address, uint16_t port, SinkState* out);
  // The send buffer size as the session counts it (payload bytes).
  uint32_t sendBufferSize();

  void setAudioFormat(uint16_t format) { fAudioFormat = format; }
  void setSampleRate(uint16_t rate) { fSampleRate = rate; }
  uint16_t getFormat() const { return fAudioFormat; }
  uint16_t getSampleRate() const { return fSampleRate; }

 protected:
  // Makes the timeout signal this session; a session calls it when it starts.
  void startTimeout() { fTimeout.SetTask(this); }
  // The mutex every walk over the sinks holds, for sessions that walk with a sink of their
  // own (relays that must send packets unchanged).
  OSMutex* sessionMutex() { return &fMutex; }
  // Marks every sink that the system reported unreachable; the caller holds the mutex.
  void markRefusedSinks();
  // The joined sink of `address`:`port`, or null; the caller holds the mutex.
  GenericSink* findSink(uint32_t address, uint16_t port);
#if MERVANE_TALK_BUILD
  // Registers the sender of a 12-byte join datagram (known by its first 8 bytes alone)
  // unless the sink limit is reached; the caller holds the mutex.
  void admitJoin(uint32_t address, uint16_t port, const char* data, uint32_t length);
#endif

  uint16_t fAudioFormat = 0;
  uint16_t fSampleRate = 0;

 private:
  // Admission of an unknown sender's datagram; called and returns with fMutex held once.
  void admitSender(uint32_t address, uint16_t port, const char* data, uint32_t length);
  // Whether the map lets `terminalId` join this session; asked without fMutex.
  bool admitTerminal(uint32_t terminalId);
  // Whether `sink` has been silent long enough to go, by the clock reading `now`.
  bool isSilent(const GenericSink* sink, int64_t now) const;
  // Logs the sink-limit warning unless one went out in the last kLimitWarnSeconds.
  void warnSinkLimit(uint32_t address, uint16_t port);
  UDPDemuxer* demuxer() { return fSocket.GetDemuxer(); }

  const Settings fSettings;
  const GenericSink::WallClock fClock;
  TimeoutTask fTimeout;
#if MERVANE_TALK_BUILD
  TLXFecSink fSink;             // every packet goes out through this member
  TLXSinkTable fUnicastSinks;  // destinations added by address, never swept
#else
  TLXGroupSink fSink;  // every packet goes out through this member
#endif
  bool fHasName = false;
  char fName[kNameSize] = {};
#if !MERVANE_TALK_BUILD
  QXAudioRecordFilter* fRecordFilter = nullptr;
#endif
  OSMutex fMutex;  // guards the sinks, the filter pointer and the send buffer figures
  uint32_t fSendBufferSize = kInitialSendBuffer;
  bool fWarnedSendBuffer = false;
  int64_t fLastLimitWarn = 0;
  bool fWarnedLimit = false;
  const uint32_t fHandle;
};

#endif  // MERVANE_CORE_TLXSESSION_H_
