/*
 * Implements the TLX/1.0 control client. Request texts are built from a TerminalNetInfo by
 * appending lines from one header format table, sent as single UDP datagrams, and tracked in a
 * pending list keyed by CSeq. The requester's thread registers the request before sending, then
 * sleeps in 200 ms steps until the request has a status or its deadline passes. On the scheduler
 * thread, the poll reads one datagram per pass and parses the status line and headers into the
 * shared current reply. It then stores the status on the pending request with the same CSeq, if
 * the sender may answer it. The format table also names the headers when replies are read, by the
 * word before each format's first blank.
 */
#include "QXNetControl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "ScanfReader.h"
#include "TerminalAddress.h"

namespace {

// Header formats in protocol order; the part before the first blank names the header.
#if MERVANE_TALK_BUILD
// Forms 8/10/14 are the reading forms of Server, Boot and Website, 9/11/15 the writing ones.
enum Header {
  kCSeq, kId, kType, kVer, kMac, kIp, kMask, kGateway, kServerRead, kServer, kBootRead,
  kBoot, kDns1, kDns2, kWebsiteName, kWebsite, kUseDns, kAutoIp, kReboot, kSn, kMode,
  kIsBroadcast, kHeaderCount
};

// Indexed by the Header enum. When reading, only the name before the first blank is used, and
// readHeader parses the values itself. Each reading form comes before the writing form of the same
// name, so headerIndex finds the reading form first.
constexpr const char* kHeaderFormats[kHeaderCount] = {
    "CSeq: %d\r\n",        "ID: %d\r\n",           "Type: %s\r\n",
    "Ver: %s\r\n",         "MAC: %s\r\n",          "IP: %s\r\n",
    "Mask: %s\r\n",        "Gateway: %s\r\n",      "Server: %[^:]:%d\r\n",
    "Server: %s:%d\r\n",   "Boot: %[^:]:%d\r\n",   "Boot: %s:%d\r\n",
    "DNS1: %s\r\n",        "DNS2: %s\r\n",         "Website: %[^\r]%s\r\n",
    "Website: %s\r\n",     "UseDNS: %d\r\n",       "AutoIP: %d\r\n",
    "Reboot: %s,%d\r\n",   "SN: %s\r\n",           "Mode: %s\r\n",
    "IsBroadcast: %d\r\n",
};

// Talk request line of id and type, e.g. id 7 and type T1 give "7 T1 TLX/1.0" followed by CR LF.
constexpr const char* kRequestLine = "%d %s TLX/1.0\r\n";
#else
// Forms 8/10/14 are the reading forms of Server, Server2 and Website, 9/11/15 the writing ones.
enum Header {
  kCSeq, kId, kType, kVer, kMac, kIp, kMask, kGateway, kServerRead, kServer, kServer2Read,
  kServer2, kDns1, kDns2, kWebsiteName, kWebsite, kUseDns, kAutoIp, kReboot, kSn, kMode,
  kIsBroadcast, kSpeed, kSvcConfig, kHeaderCount
};

constexpr const char* kHeaderFormats[kHeaderCount] = {
    "CSeq: %d\r\n",        "ID: %d\r\n",           "Type: %s\r\n",
    "Ver: %s\r\n",         "MAC: %s\r\n",          "IP: %s\r\n",
    "Mask: %s\r\n",        "Gateway: %s\r\n",      "Server: %[^:]:%d\r\n",
    "Server: %s:%d\r\n",   "Server2: %[^:]:%d\r\n", "Server2: %s:%d\r\n",
    "DNS1: %s\r\n",        "DNS2: %s\r\n",         "Website: %[^\r]%s\r\n",
    "Website: %s\r\n",     "UseDNS: %d\r\n",       "AutoIP: %d\r\n",
    "Reboot: %s,%d\r\n",   "SN: %s\r\n",           "Mode: %s\r\n",
    "IsBroadcast: %d\r\n", "Speed: %d\r\n",        "SvcConfig: %s\r\n",
};

// Adds a third token: the settings request puts info.lineToken there, the reboot request the MAC
// text.
constexpr const char* kRequestLine = "%d %s %s TLX/1.0\r\n";
#endif
// Makes headerIndex's no-match value equal the table size, so readHeader's bound check skips
// unknown lines.
static_assert(kHeaderCount == QXNetControl::kUnknownHeader);

constexpr const char* kGetLine = "GET TLX/1.0\r\n";
constexpr const char* kRebootModeHeader = "Reboot: %d\r\n";
constexpr const char* kEndOfMessage = "\r\n";
constexpr std::string_view kStatusPrefix = "TLX/1.0";
// Capacity of the reason word after the status code; the word is read only to require that the
// status line has one.
constexpr size_t kReasonCapacity = 20;

// Sleep between status checks in waitResponse, so a stored status is seen up to 200 ms late.
constexpr std::chrono::milliseconds kWaitStep{200};
// Room for a burst of a few thousand replies while the poll is busy: Linux charges about
// 1 KiB per queued small datagram and doubles the value set.
constexpr int kReceiveBufferBytes = 0x500000;

// First measures the length with vsnprintf on a copy of the arguments, because a va_list can be
// walked only once. It then grows the string by the length plus one for the NUL that vsnprintf
// writes, formats in place and drops the NUL. A zero or failed length appends nothing.
void appendFormat(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    size_t old = out->size();
    out->resize(old + static_cast<size_t>(length) + 1);
    std::vsnprintf(out->data() + old, static_cast<size_t>(length) + 1, format, args);
    out->resize(old + static_cast<size_t>(length));
  }
  va_end(args);
}

// A record text up to its NUL, never past its capacity.
template <size_t N>
std::string text(const char (&field)[N]) {
  // strnlen stops at N, so a field filled to capacity without a NUL still yields N characters.
  return std::string(field, strnlen(field, N));
}

// An empty text field means its header is left out of a request.
template <size_t N>
bool isEmpty(const char (&field)[N]) {
  return field[0] == '\0';
}

std::string_view lineAt(const char* start) {
  // The line without its CR LF; a last line without CR LF runs to the end of the text.
  const char* end = std::strstr(start, "\r\n");
  return end == nullptr ? std::string_view(start) : std::string_view(start, static_cast<size_t>(end - start));
}

std::string_view headerName(int index) {
  // E.g. "CSeq: %d" gives "CSeq:", colon included. So "Server2: ..." does not match the name
  // "Server:", and the two headers stay apart.
  std::string_view format = kHeaderFormats[index];
  return format.substr(0, format.find(' '));
}

// "Host: %[^:]:%d" into host and port.
bool readHostAndPort(ScanfReader* reader, char* host, size_t capacity, uint16_t* port) {
  // The host goes to a wide scratch buffer first and reaches the field only after the colon and
  // port have been read, so a partial line writes nothing. The port is cut to 16 bits, e.g. 65537
  // becomes 1.
  char value[1024];
  int number = 0;
  reader->skipSpace();
  if (!reader->upToColon(value, sizeof value) || !reader->literal(":") || !reader->number(&number)) return false;
  ScanfReader::store(value, host, capacity);
  *port = static_cast<uint16_t>(number);
  return true;
}

bool readFlag(ScanfReader* reader, uint8_t* flag) {
  int value = 0;
  // Any nonzero number stores 1, e.g. "UseDNS: 5" gives 1; a line without a number leaves the flag
  // as it was.
  if (!reader->number(&value)) return false;
  *flag = value != 0 ? 1 : 0;
  return true;
}

// Reads one header line; a line that does not match its format changes nothing.
void readHeader(int index, const char* lineStart, TerminalNetInfo* reply) {
  // kUnknownHeader equals kHeaderCount, so unknown lines stop here.
  if (index >= kHeaderCount) return;
  std::string_view line = lineAt(lineStart);
  ScanfReader reader(line);
  // Steps over the name; headerIndex has already matched it, so the result is not checked.
  reader.literal(headerName(index));
  int value = 0;
  switch (index) {
    case kCSeq:
      // Cut to 16 bits; a line without a number leaves the field unchanged.
      if (reader.number(&value)) reply->cseq = static_cast<uint16_t>(value);
      break;
    case kId:
      if (reader.number(&value)) reply->id = static_cast<uint32_t>(value);
      break;
    case kType: reader.word(reply->type, sizeof reply->type); break;
    case kVer: reader.word(reply->ver, sizeof reply->ver); break;
    case kMac: reader.word(reply->mac, sizeof reply->mac); break;
    case kIp: reader.word(reply->ipText, sizeof reply->ipText); break;
    case kMask: reader.word(reply->mask, sizeof reply->mask); break;
    case kGateway: reader.word(reply->gateway, sizeof reply->gateway); break;
    case kDns1: reader.word(reply->dns1, sizeof reply->dns1); break;
    case kDns2: reader.word(reply->dns2, sizeof reply->dns2); break;
    case kMode: reader.word(reply->mode, sizeof reply->mode); break;
    // Only reading forms appear here. headerIndex returns the first match, so kServer, kBoot or
    // kServer2 and kWebsite are never passed in.
    case kServerRead:
      readHostAndPort(&reader, reply->server, sizeof reply->server, &reply->serverPort);
      break;
#if MERVANE_TALK_BUILD
    case kBootRead: {
      // The port has to parse for the host to be stored, but it is not kept.
      uint16_t droppedPort = 0;
      readHostAndPort(&reader, reply->boot, sizeof reply->boot, &droppedPort);
      break;
    }
#else
    case kServer2Read:
      readHostAndPort(&reader, reply->server2, sizeof reply->server2, &reply->server2Port);
      break;
#endif
    case kWebsiteName: {
      // An empty value, or a header cut off at the end of the reply, leaves the field empty.
      constexpr std::string_view kPrefix = "Website: ";
      if (std::strlen(lineStart) < 11 || lineStart[kPrefix.size()] == '\r') break;
      reader.word(reply->website, sizeof reply->website);
      break;
    }
    case kUseDns: readFlag(&reader, &reply->useDns); break;
    case kAutoIp: readFlag(&reader, &reply->autoIp); break;
#if !MERVANE_TALK_BUILD
    case kSpeed:
      // Only 10 and 100 are kept; any other number stores 0, e.g. "Speed: 1000" gives 0.
      if (reader.number(&value)) reply->speed = (value == 10 || value == 100) ? static_cast<uint16_t>(value) : 0;
      break;
    case kSvcConfig: {
      // find cannot fail here, since the line starts with "SvcConfig:". Everything after that
      // colon, leading blank included, is kept, whatever blanks or colons follow.
      std::string_view rest = line.substr(line.find(':') + 1);
      ScanfReader::store(rest, reply->svcConfig, sizeof reply->svcConfig);
      break;
    }
#endif
    default:  // Reboot, SN, IsBroadcast and unknown headers are not kept
      break;
  }
}

// The new id and the terminal's own address headers of a settings request.
void appendAddressHeaders(std::string* out, const TerminalNetInfo& info) {
  // The ID header carries newId, the id the terminal is given. info.id goes in the request line
  // instead.
  appendFormat(out, kHeaderFormats[kId], static_cast<int>(info.newId));
  if (!isEmpty(info.mac)) appendFormat(out, kHeaderFormats[kMac], text(info.mac).c_str());
  if (!isEmpty(info.ipText)) appendFormat(out, kHeaderFormats[kIp], text(info.ipText).c_str());
  if (!isEmpty(info.mask)) appendFormat(out, kHeaderFormats[kMask], text(info.mask).c_str());
  if (!isEmpty(info.gateway)) appendFormat(out, kHeaderFormats[kGateway], text(info.gateway).c_str());
}

// The name-server and website headers of a settings request, then IsBroadcast.
void appendNameHeaders(std::string* out, const TerminalNetInfo& info) {
  // Empty fields are left out; the Website value is sent through the writing form "Website: %s".
  if (!isEmpty(info.dns1)) appendFormat(out, kHeaderFormats[kDns1], text(info.dns1).c_str());
  if (!isEmpty(info.dns2)) appendFormat(out, kHeaderFormats[kDns2], text(info.dns2).c_str());
  if (!isEmpty(info.website)) appendFormat(out, kHeaderFormats[kWebsite], text(info.website).c_str());
  // Sent even when zero, unlike the text headers above.
  appendFormat(out, kHeaderFormats[kIsBroadcast], info.isBroadcast);
}

}  // namespace

int64_t QXNetControl::nowSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec);
}

QXNetControl::QXNetControl(QXSchedule& schedule) : schedule_(schedule) {}

QXNetControl::~QXNetControl() {
  // Detaches before closing, so a running poll finishes before its descriptor goes away.
  detachFromSchedule();
  if (socket_ >= 0) ::close(socket_);
}

void QXNetControl::detachFromSchedule() {
  // The exchange makes the removal happen once, even when a subclass destructor has already called
  // this.
  if (scheduled_.exchange(false)) schedule_.removeEntry(&QXNetControl::pollCallback, this);
}

int QXNetControl::open(uint16_t port) {
  // Reopening closes the old socket first; the schedule entry is kept and reads the new socket.
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
  // Non-blocking, so receiveReply's recvfrom fails with EAGAIN instead of waiting when the
  // datagram announced by ppoll is no longer there.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  int on = 1;
  int result = setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  // Only the Flashdeck build enlarges the buffer. The value returned is that of the last
  // setsockopt called.
  if constexpr (MERVANE_TALK_BUILD == 0) {
    int size = kReceiveBufferBytes;
    result = setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  socket_ = fd;
  // Scheduled only now: a poll before the socket exists has nothing to read, and the
  // object is fully constructed by the time its virtual poll can run.
  if (!scheduled_.exchange(true)) schedule_.addEntry(&QXNetControl::pollCallback, this, 0);
  return result;
}

uint16_t QXNetControl::localPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Also 0 when getsockname fails.
  if (socket_ < 0 || getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

bool QXNetControl::sendTo(uint32_t ip, const void* data, size_t length, uint16_t port) {
  if (socket_ < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(ip);
  to.sin_port = htons(port);
  ssize_t sent = ::sendto(socket_, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
  // A UDP datagram goes whole or not at all, so a short count counts as failure.
  return sent >= 0 && static_cast<size_t>(sent) == length;
}

bool QXNetControl::receiveFrom(uint32_t* ip, uint16_t* port, void* buffer, size_t size, size_t* count) {
  sockaddr_in from{};
  socklen_t length = sizeof from;
  ssize_t received = ::recvfrom(socket_, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &length);
  // On an empty queue of the non-blocking socket this fails with EAGAIN, and the outputs are left
  // untouched.
  if (received < 0) return false;
  *ip = ntohl(from.sin_addr.s_addr);
  *port = ntohs(from.sin_port);
  *count = static_cast<size_t>(received);
  return true;
}

int QXNetControl::receiveReply(char* buffer, size_t size, size_t* count) {
  if (buffer == nullptr || size == 0) return kNullBuffer;
  if (socket_ < 0) return kReceiveError;
  pollfd readable{socket_, POLLIN, 0};
  // Splits the wait for ppoll, e.g. the default 10 µs gives 0 s and 10000 ns.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(replyWait_);
  timespec wait{static_cast<time_t>(seconds.count()),
                static_cast<long>(std::chrono::nanoseconds(replyWait_ - seconds).count())};
  int ready = ::ppoll(&readable, 1, &wait, nullptr);
  if (ready < 0) return kReceiveError;
  if (ready == 0) return kNothingReceived;
  uint32_t ip = 0;
  uint16_t port = 0;
  size_t received = 0;
  // size - 1 leaves room for the NUL added below. recvfrom drops the rest of a longer datagram.
  if (!receiveFrom(&ip, &port, buffer, size - 1, &received)) {
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? kNothingReceived : kReceiveError;
  }
  buffer[received] = '\0';
  // Cleared only once a datagram has arrived, so parsing starts from empty fields and sets only
  // the headers present.
  clearReply();
  reply_.ip = ip;
#if !MERVANE_TALK_BUILD
  reply_.port = port;
#endif
  if (count != nullptr) *count = received;
  return kReceived;
}

// fetch_add returns the old value, so the first CSeq is 1; after 65535 comes 0.
uint16_t QXNetControl::nextCSeq() { return cseq_.fetch_add(1); }

#if MERVANE_TALK_BUILD
std::string QXNetControl::buildSettingsRequest(const TerminalNetInfo& info) const {
  // Sized to its content: with every text filled it runs well past 513 bytes.
  std::string out;
  appendFormat(&out, kRequestLine, static_cast<int>(info.id), text(info.type).c_str());
  appendFormat(&out, kHeaderFormats[kCSeq], info.cseq);
  appendFormat(&out, kHeaderFormats[kType], text(info.type).c_str());
  appendAddressHeaders(&out, info);
  if (!isEmpty(info.server)) {
    appendFormat(&out, kHeaderFormats[kServer], text(info.server).c_str(), info.serverPort);
    // The terminal logs in to the update tool on the same host.
    appendFormat(&out, kHeaderFormats[kBoot], text(info.server).c_str(), kBootServerPort);
  }
  appendNameHeaders(&out, info);
  appendFormat(&out, kHeaderFormats[kUseDns], info.useDns);
  appendFormat(&out, kHeaderFormats[kAutoIp], info.autoIp);
  // Both Reboot lines are sent: the bare mode, then settings_.rebootCode with the same mode.
  appendFormat(&out, kRebootModeHeader, info.rebootMode);
  appendFormat(&out, kHeaderFormats[kReboot], settings_.rebootCode.c_str(), info.rebootMode);
  out += kEndOfMessage;
  return out;
}

std::string QXNetControl::buildRebootRequest(const TerminalNetInfo& info) const {
  std::string out;
  appendFormat(&out, kRequestLine, static_cast<int>(info.id), text(info.type).c_str());
  appendFormat(&out, kHeaderFormats[kCSeq], info.cseq);
  appendFormat(&out, kHeaderFormats[kType], text(info.type).c_str());
  appendFormat(&out, kHeaderFormats[kReboot], settings_.rebootCode.c_str(), kRebootMode);
  out += kEndOfMessage;
  return out;
}
#else
std::string QXNetControl::buildSettingsRequest(const TerminalNetInfo& info) const {
  std::string out;
  appendFormat(&out, kRequestLine, static_cast<int>(info.id), text(info.type).c_str(), text(info.lineToken).c_str());
  appendFormat(&out, kHeaderFormats[kCSeq], info.cseq);
  appendFormat(&out, kHeaderFormats[kType], text(info.type).c_str());
  appendAddressHeaders(&out, info);
  if (!isEmpty(info.server)) {
    appendFormat(&out, kHeaderFormats[kServer], text(info.server).c_str(), info.serverPort);
  }
  // Without a second server the terminal is pointed at the update-data port of the first.
  if (!isEmpty(info.server2)) {
    appendFormat(&out, kHeaderFormats[kServer2], text(info.server2).c_str(), info.server2Port);
  } else {
    appendFormat(&out, kHeaderFormats[kServer2], text(info.server).c_str(), kUpdateDataPort);
  }
  appendNameHeaders(&out, info);
  appendFormat(&out, kHeaderFormats[kSpeed], info.speed);
  appendFormat(&out, kHeaderFormats[kUseDns], info.useDns);
  appendFormat(&out, kHeaderFormats[kAutoIp], info.autoIp);
  appendFormat(&out, kRebootModeHeader, info.rebootMode);
  appendFormat(&out, kHeaderFormats[kReboot], settings_.rebootCode.c_str(), info.rebootMode);
  if (!isEmpty(info.svcConfig)) appendFormat(&out, kHeaderFormats[kSvcConfig], text(info.svcConfig).c_str());
  out += kEndOfMessage;
  return out;
}

std::string QXNetControl::buildRebootRequest(const TerminalNetInfo& info, int mode) const {
  std::string out;
  appendFormat(&out, kRequestLine, static_cast<int>(info.id), text(info.type).c_str(), text(info.mac).c_str());
  appendFormat(&out, kHeaderFormats[kCSeq], info.cseq);
  appendFormat(&out, kHeaderFormats[kType], text(info.type).c_str());
  appendFormat(&out, kHeaderFormats[kReboot], settings_.rebootCode.c_str(), mode);
  out += kEndOfMessage;
  return out;
}

#endif

// The GET line carries no id or type; the request is the line, CSeq, IsBroadcast and a blank line.
std::string QXNetControl::buildGetRequest(uint16_t cseq, bool broadcast) {
  std::string out = kGetLine;
  appendFormat(&out, kHeaderFormats[kCSeq], cseq);
  appendFormat(&out, kHeaderFormats[kIsBroadcast], broadcast ? 1 : 0);
  out += kEndOfMessage;
  return out;
}

int QXNetControl::sendSettings(TerminalNetInfo* info) {
  if (info == nullptr) return kNotSent;
  // A fresh CSeq per send, so a late reply to an earlier, already removed request finds nothing to
  // complete.
  info->cseq = nextCSeq();
  uint32_t to = info->isBroadcast ? broadcastAddress_ : info->ip;
  // A broadcast reaches a terminal on another subnet too; it answers from its current
  // address or from the one the request gives it.
  uint32_t newIp = info->ip;
  // One byte larger than ipText and zero-filled, so the copy is NUL-terminated even when ipText is
  // full. When it does not parse, only the current address may answer.
  char newIpText[sizeof info->ipText + 1] = {};
  std::memcpy(newIpText, info->ipText, sizeof info->ipText);
  if (!parseTerminalAddress(newIpText, &newIp)) newIp = info->ip;
  return sendAndWait(info->cseq, buildSettingsRequest(*info), to, ReplySources::either(info->ip, newIp));
}

#if MERVANE_TALK_BUILD
int QXNetControl::sendReboot(TerminalNetInfo* info) {
  if (info == nullptr) return kNotSent;
  info->cseq = nextCSeq();
  return sendAndWait(info->cseq, buildRebootRequest(*info), info->ip, ReplySources::only(info->ip));
}
#else
int QXNetControl::sendReboot(TerminalNetInfo* info, int mode) {
  if (info == nullptr) return kNotSent;
  info->cseq = nextCSeq();
  return sendAndWait(info->cseq, buildRebootRequest(*info, mode), info->ip, ReplySources::only(info->ip));
}
#endif

int QXNetControl::queryTerminal(const char* address) {
  uint32_t ip = 0;
  if (!parseTerminalAddress(address, &ip)) return kNotSent;
  uint16_t cseq = nextCSeq();
  // A reply from any other address does not count as this query's answer.
  return sendAndWait(cseq, buildGetRequest(cseq, false), ip, ReplySources::only(ip));
}

bool QXNetControl::broadcastQuery() {
  std::string request = buildGetRequest(nextCSeq(), true);
  // No request is registered, so replies complete nothing and reach only the callback.
  return sendTo(broadcastAddress_, request.data(), request.size(), controlPort_);
}

int QXNetControl::sendAndWait(uint16_t cseq, const std::string& text, uint32_t ip, ReplySources sources) {
  addRequest(cseq, sources);  // before sending, so that a quick reply finds it
  if (!sendTo(ip, text.data(), text.size(), controlPort_)) {
    // Dropped on a failed send; the pending list then holds only requests that went out.
    removeRequest(cseq);
    return kNotSent;
  }
  return waitResponse(cseq);
}

void QXNetControl::addRequest(uint16_t cseq, ReplySources sources) {
  std::lock_guard<RecursiveLock> hold(requestLock_);
  // Deadline in whole seconds of the seam clock. E.g. added at 100 s with 5 s gives 105, which
  // findStatus treats as timed out from 106 on, because it compares with <.
  requests_.push_back(RequestState{cseq, 0, secondsClock_() + deadlineSeconds_, sources});
}

void QXNetControl::removeRequest(uint16_t cseq) {
  std::lock_guard<RecursiveLock> hold(requestLock_);
  requests_.remove_if([cseq](const RequestState& request) { return request.cseq == cseq; });
}

void QXNetControl::setStatus(uint16_t cseq, int status) { storeStatus(cseq, status, std::nullopt); }

void QXNetControl::offerStatus(uint16_t cseq, int status, uint32_t sender) { storeStatus(cseq, status, sender); }

void QXNetControl::storeStatus(uint16_t cseq, int status, std::optional<uint32_t> sender) {
  std::lock_guard<RecursiveLock> hold(requestLock_);
  for (auto it = requests_.begin(); it != requests_.end(); ++it) {
    if (it->cseq == cseq) {
      // A sender outside the request's sources leaves it pending, still subject to its deadline.
      if (sender.has_value() && !it->sources.accepts(*sender)) return;
      // Re-appends the entry with its status, moving it to the back; lookups go by CSeq, so the
      // order does not affect them.
      RequestState updated = *it;
      updated.status = status;
      requests_.erase(it);
      requests_.push_back(updated);
      return;
    }
  }
}

bool QXNetControl::findStatus(uint16_t cseq, int* status) {
  std::lock_guard<RecursiveLock> hold(requestLock_);
  // A passed deadline wins over a stored status: 100 is reported even if a reply has arrived.
  for (const RequestState& request : requests_) {
    if (request.cseq != cseq) continue;
    *status = request.deadline < secondsClock_() ? kStatusTimeout : request.status;
    return true;
  }
  return false;
}

int QXNetControl::getStatus(uint16_t cseq) {
  int status = 0;
  // 0 covers both a pending and an unknown CSeq.
  return findStatus(cseq, &status) ? status : 0;
}

int QXNetControl::waitResponse(uint16_t cseq) {
  for (;;) {
    int status = 0;
    if (!findStatus(cseq, &status)) return kNotSent;  // never added: nothing can answer it
    if (status != 0) {
      // Requests leave the list only here or on a failed send, so a timed-out entry is removed
      // when its waiter sees 100.
      removeRequest(cseq);
      return status;
    }
    std::this_thread::sleep_for(kWaitStep);
  }
}

int QXNetControl::pollCallback(void* object) {
  return object == nullptr ? 0 : static_cast<QXNetControl*>(object)->poll();
}

int QXNetControl::poll() {
  // The same delay is returned either way, so at most one datagram is handled per pass.
  if (receiveReply(receiveBuffer_, sizeof receiveBuffer_) != kReceived) return kPollDelayMs;
  onResponse(parseResponse(receiveBuffer_, &reply_));
  receiveBuffer_[0] = '\0';
  return kPollDelayMs;
}

void QXNetControl::onResponse(int status) {
  if (status == 0) return;  // not a reply: no request can be completed by it
  offerStatus(reply_.cseq, status, reply_.ip);
  // Loaded once per reply. A 400 completes its request but never reaches the callback, while a 200
  // from any sender does, including replies to a broadcast query.
  ReplyCallback callback = callback_.load();
  if (callback != nullptr && status == kStatusOk) callback(&reply_);
}

int QXNetControl::parseResponse(const char* text, TerminalNetInfo* reply) {
  if (text == nullptr || reply == nullptr) return 0;
  ScanfReader status(lineAt(text));
  int code = 0;
  char reason[kReasonCapacity];
  // The status line must be "TLX/1.0", a code and a reason word; anything else returns 0 before
  // any header is read.
  if (!status.literal(kStatusPrefix) || !status.number(&code) || !status.word(reason, sizeof reason)) return 0;
  // Headers are read for an error reply too, so that its CSeq completes the request.
  for (const char* line = nextLine(text); line != nullptr && *line != '\0'; line = nextLine(line)) {
    readHeader(headerIndex(line), line, reply);
  }
  // Any code other than 400 counts as 200, e.g. 404 returns 200.
  return code == kStatusError ? kStatusError : kStatusOk;
}

int QXNetControl::headerIndex(const char* line) {
  if (line == nullptr) return kUnknownHeader;
  // Looks at no more than 16 characters, which covers the longest name, "IsBroadcast:"; strnlen
  // keeps a short last line within bounds.
  std::string_view start(line, strnlen(line, 16));
  for (int index = 0; index < kHeaderCount; ++index) {
    // First match wins, which picks the reading form for a name shared by two formats.
    if (start.starts_with(headerName(index))) return index;
  }
  return kUnknownHeader;
}

const char* QXNetControl::nextLine(const char* text) {
  if (text == nullptr) return nullptr;
  const char* end = std::strstr(text, "\r\n");
  // Steps over the two-byte CR LF. Text without one ends parseResponse's header loop.
  return end == nullptr ? nullptr : end + 2;
}

// Resets every field to its default, so a reply without a CSeq header carries the default CSeq.
void QXNetControl::clearReply() { reply_ = TerminalNetInfo{}; }
