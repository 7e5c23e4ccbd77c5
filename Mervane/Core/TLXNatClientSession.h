// A media session fed by a server behind NAT: its NAT source keeps a mapping towards the
// server open with join datagrams and hands the server's stream to sendToAllSinks, which
// sends it unchanged to the terminals that joined this session. On kill it waits until
// its source has gone before it ends.
//
// Runs on a task thread; sendToAllSinks runs on the source's thread; setServer and the
// accessors on any thread.
#ifndef MERVANE_CORE_TLXNATCLIENTSESSION_H_
#define MERVANE_CORE_TLXNATCLIENTSESSION_H_

#include <atomic>
#include <cstdint>

#include "Mervane/Core/TLXGroupSink.h"
#include "Mervane/Core/TLXLiveSettings.h"
#include "Mervane/Core/TLXSession.h"
#include "runtime/OSMutex.h"

class TLXNatClientSource;

class TLXNatClientSession : public TLXSession {
 public:
  static constexpr uint16_t kAudioFormat = 2;  // IMA ADPCM
  static constexpr uint16_t kSampleRate = 31250;
  static constexpr uint32_t kReceiveBytes = 8192;
  static constexpr uint16_t kMaxSources = 65535;

  // Constructs a session and runs init(port); null on failure.
  static TLXNatClientSession* create(uint16_t port, const TLXLiveSettings& settings = {});

  explicit TLXNatClientSession(const TLXLiveSettings& settings = {});
  ~TLXNatClientSession() override;

  int64_t Run() override;
  // Opens and binds the session socket on `port` (0: pool or system), asks for joins and
  // creates the NAT source; 0, or -1.
  virtual int init(uint16_t port);
  virtual TLXNatClientSource* createSource(TLXNatClientSession* session);

  // Names the server (dotted IPv4 text, port) and has the source announce itself at once.
  // False for text that is not an address or when the session has no source.
  bool setServer(const char* address, uint16_t port);
  // Sends the packet unchanged to every sink.
  void sendToAllSinks(const char* packet, uint32_t length);

  // Where the source listens; 0 without one.
  uint32_t getSourceAddress() const { return fSourceAddress.load(); }
  uint16_t getSourcePort() const { return fSourcePort.load(); }

  // Called by the source's constructor and destructor.
  void attachSource();
  void detachSource();
  uint16_t sourceCount();

 private:
  const TLXLiveSettings fLiveSettings;
  OSMutex fSourceMutex;  // guards the source pointer and count; taken before the session mutex
  std::atomic<bool> fStopping{false};
  uint16_t fSourceCount = 0;
  TLXNatClientSource* fSource = nullptr;
  std::atomic<uint32_t> fSourceAddress{0};
  std::atomic<uint16_t> fSourcePort{0};
  TLXGroupSink fRelaySink;
};

#endif  // MERVANE_CORE_TLXNATCLIENTSESSION_H_
