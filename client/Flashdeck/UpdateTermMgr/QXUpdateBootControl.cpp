#include "QXUpdateBootControl.h"

#include <cstdio>
#include <cstring>

#include "TerminalAddress.h"

namespace {

// 0xAA, length of what follows, command 0x0006, the guard text the firmware checks, NUL.
constexpr uint8_t kEnterBootFrame[] = {0xAA, 0x17, 0x00, 0x06, 'U', 'u', 'b', 'j', 'x', 'C', 'D', 'O', 'T',
                                       'V',  'Z',  'Y',  'I',  'A', 'k', '2', 'y', 'N', 'E', 'P', 0x00};
constexpr uint8_t kQueryVersionFrame[] = {0xAA, 0x02, 0x00, 0x0E};
static_assert(sizeof kEnterBootFrame == 25);

constexpr uint16_t kVersionReply = 0x000F;
constexpr size_t kTypeOffset = 12;

}  // namespace

QXUpdateBootControl::QXUpdateBootControl(QXSchedule& schedule) : QXNetControl(schedule) {}

QXUpdateBootControl::~QXUpdateBootControl() { detachFromSchedule(); }

int QXUpdateBootControl::enterBoot(const char* address) {
  return sendFrame(address, kEnterBootFrame, sizeof kEnterBootFrame, false);
}

int QXUpdateBootControl::queryVersion(const char* address) {
  return sendFrame(address, kQueryVersionFrame, sizeof kQueryVersionFrame, true);
}

int QXUpdateBootControl::sendFrame(const char* address, const uint8_t* frame, size_t length, bool remember) {
  // A text that is not an address must not turn into 255.255.255.255 and reach every terminal.
  uint32_t ip = 0;
  if (!parseTerminalAddress(address, &ip)) return -1;
  if (remember) {
    queriedAddress_.store(ip);
  } else {
    nextCSeq();  // every boot command takes a CSeq, though the frame does not carry it
  }
  return sendTo(ip, frame, length, terminalPort_) ? 1 : 0;
}

void QXUpdateBootControl::setReplyCallback(ReplyCallback callback, void* context) {
  std::lock_guard<std::mutex> hold(callbackMutex_);
  callback_ = callback;
  context_ = context;
}

int QXUpdateBootControl::poll() {
  size_t length = 0;
  if (receiveReply(receiveBuffer_, sizeof receiveBuffer_, &length) != kReceived) return kPollDelayMs;
  // Only the terminal last asked may answer; anyone else could put any text on the screen.
  if (currentReply().ip != queriedAddress_.load()) return kPollDelayMs;
  std::string line = formatVersionReply(reinterpret_cast<const uint8_t*>(receiveBuffer_), length);
  if (line.empty()) return kPollDelayMs;
  std::lock_guard<std::mutex> hold(callbackMutex_);
  if (callback_ != nullptr && context_ != nullptr) callback_(context_, line.c_str());
  return kPollDelayMs;
}

std::string QXUpdateBootControl::formatVersionReply(const uint8_t* data, size_t length) {
  if (length <= kTypeOffset) return std::string();
  if ((data[2] << 8 | data[3]) != kVersionReply) return std::string();
  // Both texts must end inside the datagram.
  const char* type = reinterpret_cast<const char*>(data + kTypeOffset);
  const void* typeEnd = std::memchr(type, '\0', length - kTypeOffset);
  if (typeEnd == nullptr) return std::string();
  const char* version = static_cast<const char*>(typeEnd) + 1;
  const char* end = reinterpret_cast<const char*>(data + length);
  if (version >= end || std::memchr(version, '\0', static_cast<size_t>(end - version)) == nullptr) {
    return std::string();
  }
  char parts[4][4];
  for (int i = 0; i < 4; ++i) std::snprintf(parts[i], sizeof parts[i], "%u", data[4 + i]);
  int size = std::snprintf(nullptr, 0, "IP:%s.%s.%s.%s ID:%d Type:%s Ver:%s", parts[0], parts[1], parts[2],
                           parts[3], data[8], type, version);
  std::string line(static_cast<size_t>(size), '\0');
  std::snprintf(line.data(), line.size() + 1, "IP:%s.%s.%s.%s ID:%d Type:%s Ver:%s", parts[0], parts[1],
                parts[2], parts[3], data[8], type, version);
  return line;
}
