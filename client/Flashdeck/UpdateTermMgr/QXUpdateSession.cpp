#include "QXUpdateSession.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "Mervane/Core/TLXMessageCenter.h"
#if MERVANE_TALK_BUILD
#include "ProgressCoalescer.h"
#endif
#include "QXUpdateFileSource.h"
#include "UpdateProgressEvent.h"
#include "runtime/EventBackend.h"

namespace {

// Results of the package source.
constexpr int kNoPackage = -1;
constexpr int kPastEnd = -5;

}  // namespace

QXUpdateSession::QXUpdateSession(QXUpdateFileSource* source, RequesterLookup lookup,
                                 TLXMessageCenter* bus)
    : source_(source),
      lookup_(std::move(lookup)),
      bus_(bus)
#if MERVANE_TALK_BUILD
      ,
      coalescer_(ProgressCoalescer::create(bus))
#endif
{
  SetName("QXUpdateSession");
  fReceiveBufferSize = kRequestBufferSize;
}

QXUpdateSession::~QXUpdateSession() = default;

int QXUpdateSession::open(uint16_t port) {
  if (fSocket.Open() != kOSNoErr) return -1;
  if (TLXUdpSocket::open(port) != 0) return -1;
  if (setBufferSizes() != 0) return -1;
  if (fReceiveBuffer == nullptr) {
    fReceiveBuffer.reset(new char[kBatchSize * fReceiveBufferSize]);
    replyBuffer_.reset(new char[kBatchSize * kReplyBufferSize]);
    for (uint32_t i = 0; i < kBatchSize; i++) {
      replies_[i].data = replyBuffer_.get() + i * kReplyBufferSize;
      replies_[i].capacity = kReplyBufferSize;
    }
  }
  fSocket.SetTask(this);
  if (fSocket.ArmEvent(kEventRead) != kOSNoErr) {
    errno = EMFILE;  // every event id is taken: too many sockets, as the caller reports it
    return -1;
  }
  return 0;
}

int QXUpdateSession::setBufferSizes() {
  // The base's 2048 bytes queue about 170 requests; terminals asking at once would lose the
  // rest and stall on their retry time-out.
  if (fSocket.SetReceiveBufferSize(kQueuedRequests * UpdateDataHeader::kSize) != kOSNoErr) {
    return -1;
  }
  fSocket.SetSendBufferSize(kSendBufferBytes);
  return 0;
}

int64_t QXUpdateSession::Run() {
  if ((TakeEvents() & TaskEvent::Kill) != 0) return -1;

  // Requests are taken and answered a batch at a time (one receive and one send call each)
  // until the socket is found empty or the run's budget is spent. Terminals ask again as
  // soon as they have a reply, so a busy socket is served without a wake-up per request;
  // a socket still readable after the budget signals again at once when re-armed, so
  // other tasks get their turn.
  uint32_t taken = 0;
  uint32_t received;
  do {
    received = takeBatch();
    taken += received;
  } while (received > 0 && taken < kRunBudget);
  // The next run stays on this thread, whose caches hold the buffers.
  ForceSameThread();
  fSocket.ArmEvent(kEventRead);
  return 0;
}

uint32_t QXUpdateSession::takeBatch() {
  Datagram requests[kBatchSize];
  for (uint32_t i = 0; i < kBatchSize; i++) {
    requests[i].data = fReceiveBuffer.get() + i * fReceiveBufferSize;
    requests[i].capacity = fReceiveBufferSize;
  }
  replyCount_ = 0;
  uint32_t received = receiveBatch(requests, kBatchSize);
  for (uint32_t i = 0; i < received; i++) handleDatagram(requests[i]);
  sendBatch(replies_.data(), replyCount_);
  return received;
}

void QXUpdateSession::handleDatagram(const Datagram& datagram) {
  UpdateDataHeader request;
  const auto* data = reinterpret_cast<const uint8_t*>(datagram.data);
  if (!UpdateDataHeader::parse(data, datagram.size, &request)) return;
  if (!isLoggedInRequester(request.terminalId, datagram.address)) return;

  switch (request.kind) {
    case UpdateDataHeader::kEnd:
      postProgress(request, UpdateProgressEvent::kEnded);
      break;
    case UpdateDataHeader::kChunk:
    case UpdateDataHeader::kKeyTable:
      answer(request, datagram.address, datagram.port);
      break;
    default:
      break;
  }
}

bool QXUpdateSession::isLoggedInRequester(uint32_t terminalId, uint32_t senderAddress) const {
  // Without this check any host could pull the firmware or end another terminal's transfer.
  if (!lookup_) return false;
  std::optional<uint32_t> peer = lookup_(terminalId);
  return peer.has_value() && *peer == senderAddress;
}

void QXUpdateSession::answer(const UpdateDataHeader& request, uint32_t senderAddress,
                             uint16_t senderPort) {
  Datagram& slot = replies_[replyCount_];
  auto* reply = reinterpret_cast<uint8_t*>(slot.data);
  UpdateDataHeader answered = request;
  int result;
  if (request.kind == UpdateDataHeader::kChunk) {
    // The reply holds at most kMaxDataLength data bytes, whatever was asked.
    answered.length = std::min(request.length, kMaxDataLength);
    result = source_->readChunk(reply + UpdateDataHeader::kSize, request.offset,
                                &answered.length);
  } else {
    reply[UpdateDataHeader::kSize] = 0;  // no key byte in a key-table reply
    result = source_->getKeyTable(reply + UpdateDataHeader::kSize + 1, &answered.length);
  }
  answered.write(reply);

  if (result == kNoPackage) {
    postProgress(answered, UpdateProgressEvent::kNoPackage);
  } else if (result == kPastEnd) {
    postProgress(answered, UpdateProgressEvent::kEnded);
  } else if (result == 0) {
    // The record goes out before the reply, which leaves with the rest of this batch's.
    postProgress(answered, UpdateProgressEvent::kAnswered);
    slot.size = UpdateDataHeader::kSize + 1 + answered.length;
    slot.address = senderAddress;
    slot.port = senderPort;
    replyCount_++;
  }
}

void QXUpdateSession::postProgress(const UpdateDataHeader& request, uint16_t action) {
  UpdateProgressEvent record;
  record.terminalId = request.terminalId;
  record.action = action;
  record.total = source_->size();
  record.offset = action == UpdateProgressEvent::kEnded ? record.total : request.offset;
#if MERVANE_TALK_BUILD
  record.typeCode = source_->typeCode();
  coalescer_->post(record);
#else
  std::string_view type = source_->terminalType();
  std::memcpy(record.typeName, type.data(), std::min(type.size(), sizeof(record.typeName) - 1));
  if (bus_ != nullptr) {
    bus_->post(new UpdateProgressEvent(record));
  } else {
    tlx_postMessage(new UpdateProgressEvent(record), &tlxDeleteRecord<UpdateProgressEvent>);
  }
#endif
}
