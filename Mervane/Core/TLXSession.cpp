/*
 * Runs a media session whose sinks are GenericSink tasks filed under address and port in the
 * demultiplexer of the session's socket. recvData drains the socket. Each datagram goes to its
 * known sink, or to admission, which parses the join and checks the sink limit. Outside the talk
 * build, admission also asks the terminal map with the session mutex released. killTimeoutSink
 * collects silent sinks under the mutex, filters them against the map without it, then checks each
 * again before deleting it. sendToAll fans packets out through fSink, and update_socket_buffer
 * grows the send buffer as sinks join.
 */
#include "Mervane/Core/TLXSession.h"

#include <arpa/inet.h>

#include <cstring>
#include <limits>
#include <vector>

#include "Mervane/Core/CoreUtils.h"
#if !MERVANE_TALK_BUILD
#include "Mervane/Core/QXAudioRecordFilter.h"
#endif
#include "Mervane/Core/TLXHandleTable.h"
#include "Mervane/Core/TLXLogger.h"
#include "runtime/OSClock.h"

namespace {

// Parses a dotted IPv4 text into a host-order address; false for anything else (a text
// that is not an address must never become the broadcast address).
bool ParseAddress(const char* text, uint32_t* address) {
  in_addr parsed{};
  if (text == nullptr || inet_pton(AF_INET, text, &parsed) != 1) return false;
  *address = ntohl(parsed.s_addr);
  return true;
}

void AddressText(uint32_t address, char* text) {
  in_addr in{htonl(address)};
  inet_ntop(AF_INET, &in, text, INET_ADDRSTRLEN);
}

// The session's log lines, one function each so that another build can word them its own way.
[[maybe_unused]] void LogNewSink(uint32_t terminalId, uint32_t total) {
  TLX_LOG(TLXLogger::kDebug, "TLXSession::recvData", "NEW Sink %d, TOTAL is %d\n",
          static_cast<int>(terminalId), static_cast<int>(total));
}

void LogRegisterError() {
  TLX_LOG(TLXLogger::kDebug, "TLXSession::addSink", "TLXFileSession register error\r\n");
}

[[maybe_unused]] void LogSweptSink(uint32_t address, uint32_t terminalId) {
  char text[INET_ADDRSTRLEN];
  AddressText(address, text);
  TLX_LOG(TLXLogger::kInfo, "TLXSession::killTimeoutSink", "KILL SINK: ip %s, ID %d", text,
          static_cast<int>(terminalId));
}

[[maybe_unused]] void LogRemovedTerminal(uint32_t terminalId, uint32_t total) {
  TLX_LOG(TLXLogger::kDebug, "TLXSession::removeTerminal", "KILL SINK: ID %d, TOTAL Sink %d\n",
          static_cast<int>(terminalId), static_cast<int>(total));
}

}  // namespace

// A null clock in the settings falls back to the system wall clock. The timeout has no task until
// startTimeout, and fHandle is declared last, so the handle is taken after every other member
// exists.
TLXSession::TLXSession(const Settings& settings)
    : fSettings(settings),
      fClock(settings.clock != nullptr ? settings.clock : &OSClock::SystemWallSeconds),
      fTimeout(nullptr, settings.timeoutMs),
      fSink(&fSocket),
#if MERVANE_TALK_BUILD
      fUnicastSinks(&fSocket),
#endif
      fHandle(TLXHandleTable::instance()->add(TLXHandleTable::kSession, this)) {}

TLXSession::~TLXSession() {
  // The map would otherwise call a later release or reassignment into freed memory.
  TLXTerminalSessionMgr::instance()->forgetSession(this);
  // After this, looking the handle up no longer yields this session.
  TLXHandleTable::instance()->remove(fHandle, this);
#if !MERVANE_TALK_BUILD
  // Drops this session's reference to the filter before the sinks go.
  setRecordFilter(nullptr);
#endif
  deleteAllSinks();
}

void TLXSession::discard() {
  // A nonzero event id means the socket has been armed, so a datagram may already have queued the
  // task.
  if (fSocket.GetEventId() != 0) {
    Signal(TaskEvent::Kill);
  } else {
    delete this;
  }
}

int TLXSession::getName(char* dst) {
  if (dst == nullptr || !fHasName) return -1;
  // setName zeroes the whole buffer and copies at most kNameSize - 1 bytes, so the copy always
  // carries a terminator.
  std::memcpy(dst, fName, kNameSize);
  return 0;
}

bool TLXSession::hasName() { return fHasName; }

int TLXSession::getAddressText(char* /*dst*/, uint32_t /*size*/) { return 0; }

#if !MERVANE_TALK_BUILD
bool TLXSession::isStopped() { return false; }

void TLXSession::recordPacket(const char* packet, uint32_t length) {
  OSMutexLocker lock(&fMutex);
  // A length beyond 16 bits would wrap to a small size the filter accepts.
  if (fRecordFilter == nullptr || length > std::numeric_limits<uint16_t>::max()) return;
  // Pushed under the mutex, so setRecordFilter cannot swap out and release the filter while this
  // push is under way.
  fRecordFilter->pushBlock(fHandle, packet, static_cast<uint16_t>(length));
}

int TLXSession::setBufferSizes() {
  fSocket.SetSendBufferSize(kInitialSendBuffer);
  fSocket.SetReceiveBufferSize(kSessionReceiveBuffer);
  // Without this the system never tells a session that a terminal went away.
  enableErrorReports();
  return 0;
}
#else
int TLXSession::setBufferSizes() {
  const int result = TLXUdpSocket::setBufferSizes();
  // Without this the system never tells a session that a terminal went away.
  enableErrorReports();
  return result;
}
#endif

int TLXSession::setName(const char* text) {
  if (text == nullptr) return -1;
  {
    OSMutexLocker lock(&fMutex);
    fHasName = true;
    std::memset(fName, 0, kNameSize);
    // A 40-character text keeps its first 31 characters. The name is stored even when the text is
    // not an address.
    std::strncpy(fName, text, kNameSize - 1);
  }
  uint32_t address;
  if (!ParseAddress(text, &address)) return -1;
  // The sink uses the session's own local port, not a port given by the caller.
  return addSink(&fSocket, address, getLocalPort());
}

int TLXSession::addSink(UDPSocket* socket, uint32_t address, uint16_t port) {
  // A socket with no demultiplexer has nowhere to file the sink.
  if (socket == nullptr || socket->GetDemuxer() == nullptr) return -1;
  OSMutexLocker lock(&fMutex);
#if MERVANE_TALK_BUILD
  if (socket == &fSocket) {
    return fUnicastSinks.addSink(address, port) == TLXSinkTable::kAdded ? 0 : -1;
  }
#endif
  auto* sink = new GenericSink(socket, fClock);
  // A nonzero result means the pair is already taken; the unregistered sink is freed here.
  if (socket->GetDemuxer()->AddTask(address, port, sink) != 0) {
    LogRegisterError();
    delete sink;
    return -1;
  }
  return 0;
}

int TLXSession::addSink(const char* address, uint16_t port) {
  uint32_t parsed;
  if (!ParseAddress(address, &parsed)) return -1;
  return addSink(&fSocket, parsed, port);
}

#if MERVANE_TALK_BUILD
bool TLXSession::recvData(UDPSocket* socket, char* buffer, uint32_t size) {
  if (socket == nullptr || buffer == nullptr) return false;
  bool took = false;
  OSMutexLocker lock(&fMutex);
  // Ends at the first failed receive or the first datagram that is not a 12-byte join.
  for (;;) {
    uint32_t address = 0;
    uint16_t port = 0;
    uint32_t length = 0;
    if (socket->ReceiveFrom(&address, &port, buffer, size, &length) != kOSNoErr) {
      markRefusedSinks();
      break;
    }
    took = true;
    GenericSink* sink = findSink(address, port);
    if (length != kJoinBytes) {
      // Marks the sender of the non-join datagram, if it is a sink, through an empty receive.
      if (sink != nullptr) sink->recv(nullptr, 0);
      break;
    }
    if (sink != nullptr) {
      sink->recv(buffer, length);
    } else {
      admitJoin(address, port, buffer, length);
    }
  }
  return took;
}

void TLXSession::admitJoin(uint32_t address, uint16_t port, const char* data, uint32_t length) {
  uint32_t terminalId;
  if (!parseNatOpen(data, length, &terminalId)) return;
  if (sinkCount() >= fSettings.maxSinks) {
    warnSinkLimit(address, port);
    return;
  }
  auto* sink = new GenericSink(&fSocket, fClock);
  sink->setTerminalId(terminalId);
  if (demuxer()->AddTask(address, port, sink) != 0) {
    LogRegisterError();
    delete sink;
    return;
  }
  sink->recv(data, length);
}
#else
bool TLXSession::recvData(UDPSocket* socket, char* buffer, uint32_t size) {
  if (socket == nullptr || buffer == nullptr) return false;
  bool took = false;
  // Locked by hand rather than with a locker, because admitSender releases and retakes this mutex
  // partway through.
  fMutex.Lock();
  for (;;) {
    uint32_t address = 0;
    uint16_t port = 0;
    uint32_t length = 0;
    OS_Error err = socket->ReceiveFrom(&address, &port, buffer, size, &length);
    if (err != kOSNoErr) {
      // A send may have taken the pending error first, so the reports are looked for
      // after an empty receive as well as after a failed one.
      markRefusedSinks();
      break;
    }
    took = true;
    if (GenericSink* sink = findSink(address, port)) {
      sink->recv(buffer, length);
    } else {
      admitSender(address, port, buffer, length);
    }
  }
  fMutex.Unlock();
  return took;
}

void TLXSession::admitSender(uint32_t address, uint16_t port, const char* data,
                             uint32_t length) {
  uint32_t terminalId;
  if (!parseNatOpen(data, length, &terminalId)) return;
  // Checked before the map is asked, so over-limit joins never reach the map.
  if (sinkCount() >= fSettings.maxSinks) {
    warnSinkLimit(address, port);
    return;
  }
  fMutex.Unlock();  // the map's lock comes before ours
  const bool admitted = admitTerminal(terminalId);
  fMutex.Lock();
  // While the mutex was free another datagram may have filed the same pair, so it is looked up
  // again after relocking.
  if (!admitted || findSink(address, port) != nullptr) return;

  auto* sink = new GenericSink(&fSocket, fClock);
  sink->setTerminalId(terminalId);
  if (demuxer()->AddTask(address, port, sink) != 0) {
    LogRegisterError();
    delete sink;
    return;
  }
  // Heard before it is announced, so that whoever waits for the line finds it complete.
  sink->recv(data, length);
  LogNewSink(terminalId, sinkCount());
  // Resized for the count that now includes the new sink.
  update_socket_buffer();
}
#endif

#if !MERVANE_TALK_BUILD
bool TLXSession::admitTerminal(uint32_t terminalId) {
  TLXTerminalSessionMgr* map = TLXTerminalSessionMgr::instance();
  // Outside strict admission the map decides. Under strict admission the id must already map to
  // this very session.
  if (!fSettings.strictAdmission) return map->isAdmitted(terminalId, this);
  TLXTerminalHolder* owner = nullptr;
  return map->find(terminalId, &owner) && owner == this;
}
#endif

void TLXSession::warnSinkLimit(uint32_t address, uint16_t port) {
  const int64_t now = fClock();
  // Say the last warning went out at 100: a join at 105 is silent, one at 110 logs. A reading of
  // 90 also logs, because the clock went backwards.
  if (fWarnedLimit && now - fLastLimitWarn < kLimitWarnSeconds && now >= fLastLimitWarn) {
    return;
  }
  fWarnedLimit = true;
  fLastLimitWarn = now;
  char text[INET_ADDRSTRLEN];
  AddressText(address, text);
  TLX_LOG(TLXLogger::kWarn, "TLXSession::recvData",
          "sink limit %u reached, joins dropped (first from %s:%d)\n", fSettings.maxSinks, text,
          port);
}

void TLXSession::markRefusedSinks() {
  drainErrorQueue([this](uint32_t address, uint16_t port) {
    // Reported pairs that match no sink are ignored.
    if (GenericSink* sink = findSink(address, port)) sink->recv(nullptr, 0);
  });
}

bool TLXSession::isSilent(const GenericSink* sink, int64_t now) const {
  const int64_t heard = sink->lastHeard();
  // The talk build sweeps sinks that were never heard as well.
  if (heard == GenericSink::kNeverHeard) return MERVANE_TALK_BUILD != 0;
  // With silenceSeconds 45, a sink last heard at 100 counts as silent from 145 on.
  return now - heard >= fSettings.silenceSeconds;
}

bool TLXSession::killTimeoutSink() {
  // Copies of the key fields, so each sink can be checked again after the mutex was released.
  struct Candidate {
    GenericSink* sink;
    uint32_t address;
    uint16_t port;
    uint32_t terminalId;
  };
  const int64_t now = fClock();
  std::vector<Candidate> candidates;
  {
    OSMutexLocker lock(&fMutex);
    fTimeout.Refresh();
    UDPDemuxerIterator it(demuxer()->GetTable());
    for (; !it.IsAtEnd(); it.Next()) {
      auto* sink = static_cast<GenericSink*>(it.GetCurrent());
      if (isSilent(sink, now)) {
        candidates.push_back(
            {sink, sink->GetRemoteAddr(), sink->GetRemotePort(), sink->terminalId()});
      }
    }
  }
  if constexpr (MERVANE_TALK_BUILD == 0) {
    // Asked without the session mutex: the map calls removeTerminal under its own lock.
    TLXTerminalSessionMgr* map = TLXTerminalSessionMgr::instance();
    // Candidates whose terminal id the map still finds are kept; only sinks the map no longer
    // knows are swept.
    std::erase_if(candidates, [map](const Candidate& c) { return map->find(c.terminalId); });
  }

  OSMutexLocker lock(&fMutex);
  uint32_t removed = 0;
  for (const Candidate& c : candidates) {
    // Meanwhile the sink may have been heard again, or removed and its memory reused.
    if (findSink(c.address, c.port) != c.sink || !isSilent(c.sink, now)) continue;
    if constexpr (MERVANE_TALK_BUILD == 0) LogSweptSink(c.address, c.terminalId);
    demuxer()->RemoveTask(c.sink);
    delete c.sink;
    // With 7 removable sinks, 5 go now and true is returned; the other 2 wait for the next sweep.
    if (++removed == kRemovalsPerSweep) return true;
  }
  return false;
}

int TLXSession::removeTerminal(uint32_t terminalId) {
  OSMutexLocker lock(&fMutex);
  UDPDemuxerIterator it(demuxer()->GetTable());
  for (; !it.IsAtEnd(); it.Next()) {
    auto* sink = static_cast<GenericSink*>(it.GetCurrent());
    if (sink->terminalId() != terminalId) continue;
    // Returns right after removing, so the iterator is never advanced past the task it points at.
    demuxer()->RemoveTask(sink);
    if constexpr (MERVANE_TALK_BUILD == 0) LogRemovedTerminal(terminalId, sinkCount());
    delete sink;
    return 0;
  }
  return -1;
}

void TLXSession::update_socket_buffer() {
  OSMutexLocker lock(&fMutex);
  // 100 sinks need 204800 bytes; from 8192 the buffer grows to 409600. Later, 150 sinks need
  // 307200, which is below 409600, so nothing changes.
  const uint64_t needed = static_cast<uint64_t>(sinkCount()) * kSendBytesPerSink;
  // Strictly greater, so a buffer exactly equal to the need is grown again.
  if (fSendBufferSize > needed) return;
  const auto grown = static_cast<uint32_t>(needed + kSendBufferReserve);
  int granted = 0;
  const bool whole = growSendBuffer(grown, &granted);
  TLX_LOG(TLXLogger::kDebug, "TLXSession::update_socket_buffer",
          "update socket buffer from %d to %d\n", static_cast<int>(fSendBufferSize),
          static_cast<int>(grown));
  // The session's figure follows the request even when the system granted less.
  fSendBufferSize = grown;
  // Warns once per session, however often growth falls short.
  if (!whole && !fWarnedSendBuffer) {
    fWarnedSendBuffer = true;
    const int64_t needs = 2 * static_cast<int64_t>(fSocket.SystemBufferSize(grown));
    TLX_LOG(TLXLogger::kWarn, "TLXSession::update_socket_buffer",
            "send buffer for %u bytes needs %lld bytes of the system, granted %d; raise "
            "net.core.wmem_max\n",
            grown, static_cast<long long>(needs), granted);
  }
}

bool TLXSession::sendToAll(char* packet, uint32_t length) {
  OSMutexLocker lock(&fMutex);
#if MERVANE_TALK_BUILD
  // The error-correction sink stamps its header over the reserved bytes; a packet too
  // short to hold it goes nowhere.
  if (fSink.send(packet, length) == TLXFecSink::kRefused) return true;
  fUnicastSinks.sendToAll(packet, length);
  return true;
#else
  // No source writes the reserved header; terminals get zeros, not stale memory.
  if (packet != nullptr && length >= kHeaderBytes) std::memset(packet, 0, kHeaderBytes);
  // Returns whatever the group sink reports for the fan-out.
  return fSink.sendToAllCounting(packet, length);
#endif
}

void TLXSession::deleteAllSinks() {
  OSMutexLocker lock(&fMutex);
  UDPDemuxerTable* table = demuxer()->GetTable();
  for (uint32_t i = 0; i < table->GetTableSize(); i++) {
    // Each bucket's head is removed until the bucket is empty, so no iterator walks a table that
    // is changing.
    while (UDPDemuxerTask* sink = table->GetBucket(i)) {
      demuxer()->RemoveTask(sink);
      delete sink;
    }
  }
}

#if MERVANE_TALK_BUILD
uint32_t TLXSession::unicastSinkCount() {
  OSMutexLocker lock(&fMutex);
  return static_cast<uint32_t>(fUnicastSinks.GetTable()->GetNumEntries());
}
#else
void TLXSession::setRecordFilter(QXAudioRecordFilter* filter) {
  // The new reference is taken first, so attaching the current filter again does not let the
  // release below free it.
  if (filter != nullptr) filter->addRef();
  QXAudioRecordFilter* previous;
  {
    OSMutexLocker lock(&fMutex);
    previous = fRecordFilter;
    fRecordFilter = filter;
  }
  // Released outside the mutex, because the release may free the filter.
  if (previous != nullptr) previous->release();
}
#endif

uint32_t TLXSession::sinkCount() {
  OSMutexLocker lock(&fMutex);
  // Counts only sinks in the demultiplexer; the talk build's unicast table is not included.
  return static_cast<uint32_t>(demuxer()->GetTable()->GetNumEntries());
}

bool TLXSession::sinkState(uint32_t address, uint16_t port, SinkState* out) {
  OSMutexLocker lock(&fMutex);
  GenericSink* sink = findSink(address, port);
  // A null `out` still answers whether the sink exists.
  if (sink == nullptr || out == nullptr) return sink != nullptr;
  out->terminalId = sink->terminalId();
  out->lastHeard = sink->lastHeard();
  out->unreachable = sink->isUnreachable();
  return true;
}

uint32_t TLXSession::sendBufferSize() {
  OSMutexLocker lock(&fMutex);
  return fSendBufferSize;
}

GenericSink* TLXSession::findSink(uint32_t address, uint16_t port) {
  // The caller holds fMutex; the result is valid only while it does.
  return static_cast<GenericSink*>(demuxer()->FindTask(address, port));
}
