#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Mervane/Core/TLXUdpSocket.h"
#include "UpdateDataHeader.h"
#include "runtime/Task.h"

class ProgressCoalescer;
class QXUpdateFileSource;
class TLXMessageCenter;

// The update-data service: terminals in boot mode pull the session key table and scrambled
// chunks of the loaded package from it over UDP, and every request it acts on is reported as
// an UpdateProgressEvent on the message bus. It keeps no per-terminal state: each datagram
// is answered on its own, at the terminal's pace. Only a terminal that is logged in over TCP
// is served, and only from the address of that TCP session; anything else is dropped
// without a reply or a record. In the talk build, whose bus hands on one record every
// 10 ms, a terminal's records are coalesced so that it has at most one on the bus.
//
// A task of the runtime that owns its socket and buffers. open is called once by the
// creator; Run then runs on a task thread, one run at a time. It ends when signalled Kill.
class QXUpdateSession : public Task, public TLXUdpSocket {
 public:
  static constexpr uint16_t kDefaultPort = 59139;
  static constexpr uint32_t kRequestBufferSize = 512;
  // A reply: the 12-byte head, the key byte and at most 1025 data bytes.
  static constexpr uint32_t kReplyBufferSize = 1038;
  static constexpr uint16_t kMaxDataLength = kReplyBufferSize - UpdateDataHeader::kSize - 1;
  // Requests the socket can queue: every stop-and-wait terminal of a large site asking at
  // the same moment.
  static constexpr uint32_t kQueuedRequests = 512;
  // Datagrams taken in one receive call; each has a request slot and a reply slot.
  static constexpr uint32_t kBatchSize = TLXUdpSocket::kMaxBatch;
  // Datagrams taken per run at most.
  static constexpr uint32_t kRunBudget = 4 * kBatchSize;

  // Returns the IPv4 address (host order) of the TCP peer of the update-terminal session
  // logged in under `terminalId`, or nothing when there is none. Called on the task thread.
  using RequesterLookup = std::function<std::optional<uint32_t>(uint32_t terminalId)>;

  // `source` and `bus` outlive the service; a null bus means the process's bus.
  QXUpdateSession(QXUpdateFileSource* source, RequesterLookup lookup,
                  TLXMessageCenter* bus = nullptr);
  ~QXUpdateSession() override;

  // Opens the socket, binds it to any address and `port`, sets its buffer sizes and arms it
  // for reading. Returns 0, or -1 when a step fails.
  int open(uint16_t port);

  // Sizes the receive buffer for kQueuedRequests requests and the send buffer as the base
  // does. Returns -1 when the receive size is refused, else 0.
  int setBufferSizes() override;

  // Answers the waiting datagrams, at most kRunBudget, and re-arms the socket. Returns -1
  // after Kill (the task is deleted), else 0.
  int64_t Run() override;

 private:
  // Receives up to kBatchSize datagrams and answers them. Returns how many were taken.
  uint32_t takeBatch();
  void handleDatagram(const Datagram& datagram);
  bool isLoggedInRequester(uint32_t terminalId, uint32_t senderAddress) const;
  // Answers a chunk or key-table request: a reply to the sender queued in the next reply
  // slot, or only a record.
  void answer(const UpdateDataHeader& request, uint32_t senderAddress, uint16_t senderPort);
  void postProgress(const UpdateDataHeader& request, uint16_t action);

  QXUpdateFileSource* const source_;
  const RequesterLookup lookup_;
  TLXMessageCenter* const bus_;
#if MERVANE_TALK_BUILD
  const std::shared_ptr<ProgressCoalescer> coalescer_;
#endif
  std::unique_ptr<char[]> replyBuffer_;  // kBatchSize replies, allocated by open
  std::array<Datagram, kBatchSize> replies_{};
  uint32_t replyCount_ = 0;  // replies queued in this batch
};
