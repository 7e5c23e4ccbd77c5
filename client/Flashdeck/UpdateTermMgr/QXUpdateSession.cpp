#include "QXUpdateSession.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Mervane/Core/TLXMessageCenter.h"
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
    : source_(source), lookup_(std::move(lookup)), bus_(bus) {
  SetName("QXUpdateSession");
  fReceiveBufferSize = kRequestBufferSize;
}

QXUpdateSession::~QXUpdateSession() = default;

int QXUpdateSession::open(uint16_t port) {
  if (fSocket.Open() != kOSNoErr) return -1;
  if (TLXUdpSocket::open(port) != 0) return -1;
  if (setBufferSizes() != 0) return -1;
  if (fReceiveBuffer == nullptr) fReceiveBuffer.reset(new char[fReceiveBufferSize]);
  fSocket.SetTask(this);
  fSocket.ArmEvent(kEventRead);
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

  uint32_t address = 0;
  uint16_t port = 0;
  uint32_t size = 0;
  if (fSocket.ReceiveFrom(&address, &port, fReceiveBuffer.get(), fReceiveBufferSize, &size) ==
      kOSNoErr) {
    handleDatagram(size, address, port);
  }
  // One datagram per run: a further waiting one makes the re-armed socket signal again.
  fSocket.ArmEvent(kEventRead);
  return 0;
}

void QXUpdateSession::handleDatagram(uint32_t size, uint32_t senderAddress,
                                     uint16_t senderPort) {
  UpdateDataHeader request;
  const auto* data = reinterpret_cast<const uint8_t*>(fReceiveBuffer.get());
  if (!UpdateDataHeader::parse(data, size, &request)) return;
  if (!isLoggedInRequester(request.terminalId, senderAddress)) return;

  switch (request.kind) {
    case UpdateDataHeader::kEnd:
      postProgress(request, UpdateProgressEvent::kEnded);
      break;
    case UpdateDataHeader::kChunk:
    case UpdateDataHeader::kKeyTable:
      answer(request, senderAddress, senderPort);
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
  std::array<uint8_t, kReplyBufferSize> reply{};  // byte 12 stays 0 in a key-table reply
  UpdateDataHeader answered = request;
  int result;
  if (request.kind == UpdateDataHeader::kChunk) {
    // The reply holds at most kMaxDataLength data bytes, whatever was asked.
    answered.length = std::min(request.length, kMaxDataLength);
    result = source_->readChunk(reply.data() + UpdateDataHeader::kSize, request.offset,
                                &answered.length);
  } else {
    result = source_->getKeyTable(reply.data() + UpdateDataHeader::kSize + 1, &answered.length);
  }
  answered.write(reply.data());

  if (result == kNoPackage) {
    postProgress(answered, UpdateProgressEvent::kNoPackage);
  } else if (result == kPastEnd) {
    postProgress(answered, UpdateProgressEvent::kEnded);
  } else if (result == 0) {
    postProgress(answered, UpdateProgressEvent::kAnswered);
    uint32_t replySize = UpdateDataHeader::kSize + 1 + answered.length;
    fSocket.SendTo(senderAddress, senderPort, reinterpret_cast<const char*>(reply.data()),
                   replySize);
  }
}

void QXUpdateSession::postProgress(const UpdateDataHeader& request, uint16_t action) {
  auto* record = new UpdateProgressEvent();
  record->terminalId = request.terminalId;
  record->action = action;
  record->total = source_->size();
  record->offset = action == UpdateProgressEvent::kEnded ? record->total : request.offset;
  std::string_view type = source_->terminalType();
  std::memcpy(record->typeName, type.data(),
              std::min(type.size(), sizeof(record->typeName) - 1));
  if (bus_ != nullptr) {
    bus_->post(record);
  } else {
    tlx_postMessage(record, &tlxDeleteRecord<UpdateProgressEvent>);
  }
}
