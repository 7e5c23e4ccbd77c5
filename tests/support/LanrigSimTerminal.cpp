/*
 * Plays a network-settings terminal over UDP. Start binds the frame socket first, then the text
 * sockets and an optional broadcast socket, and only then starts the thread that runs Serve. Serve
 * polls every socket and passes each datagram to Handle, which classifies it by socket and
 * content, records it and lets Answer build the reply. Answer can rewrite settings_. Everything
 * that the public getters read is changed only under mutex_, and the reply is sent after the lock
 * is released.
 */
#include "LanrigSimTerminal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace {

// Bytes past the end read as 0, so a short datagram parses as zero fields instead of reading out
// of range.
uint8_t At(const std::string& s, size_t i) { return i < s.size() ? static_cast<uint8_t>(s[i]) : 0; }

uint16_t Le16(const std::string& s, size_t i) { return static_cast<uint16_t>(At(s, i) | At(s, i + 1) << 8); }
uint16_t Be16(const std::string& s, size_t i) { return static_cast<uint16_t>(At(s, i) << 8 | At(s, i + 1)); }

LanrigSimTerminal::Ip Ip4(const std::string& s, size_t i) { return {At(s, i), At(s, i + 1), At(s, i + 2), At(s, i + 3)}; }

void PutLe16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}
void PutBe16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v & 0xFF));
}
template <size_t N>
void PutBytes(std::string* out, const std::array<uint8_t, N>& bytes) {
  for (uint8_t b : bytes) out->push_back(static_cast<char>(b));
}

// The length byte counts the 2-byte command plus the payload, so an empty payload gives the bytes
// AA 02 followed by the command.
std::string Frame(uint16_t command, const std::string& payload) {
  std::string frame;
  frame.push_back(static_cast<char>(0xAA));
  frame.push_back(static_cast<char>(payload.size() + 2));
  PutBe16(&frame, command);
  return frame + payload;
}

// A name of `s` from `i` up to a 0 byte (or the end).
std::string CString(const std::string& s, size_t i) {
  if (i >= s.size()) return {};
  const size_t end = s.find('\0', i);
  return s.substr(i, end == std::string::npos ? std::string::npos : end - i);
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// SO_REUSEADDR is set only for shared binds, which lets the frame socket and the broadcast socket
// use one port.
int BindUdp(const std::string& address, uint16_t port, bool shared = false) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  if (shared) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// This reports the port the kernel actually chose, which matters when port 0 asked for an
// ephemeral one.
uint16_t BoundPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

}  // namespace

LanrigSimTerminal::LanrigSimTerminal(const Settings& settings) : settings_(settings) {}

LanrigSimTerminal::~LanrigSimTerminal() {
  // Serve checks stop_ after each poll of at most 20 ms, so the join returns soon. The sockets are
  // closed only once the thread can no longer use them.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int fd : sockets_) close(fd);
}

bool LanrigSimTerminal::Start(const std::string& frameAddress, const std::vector<std::string>& textAddresses) {
  Binding binding;
  binding.frameAddress = frameAddress;
  binding.textAddresses = textAddresses;
  return Start(binding);
}

// A bind failure returns false, but the sockets already bound stay in sockets_, and the destructor
// closes them. No thread has been started at that point.
bool LanrigSimTerminal::Start(const Binding& binding) {
  const bool broadcast = !binding.broadcastAddress.empty();
  const int frameFd = BindUdp(binding.frameAddress, binding.framePort, broadcast);
  if (frameFd < 0) return false;
  sockets_.push_back(frameFd);
  framePort_ = BoundPort(frameFd);
  textPort_ = binding.textPort;
  for (const std::string& address : binding.textAddresses) {
    const int fd = BindUdp(address, textPort_);
    if (fd < 0) return false;
    sockets_.push_back(fd);
    // textPort_ is updated after each bind, so with port 0 the first text socket picks an
    // ephemeral port and every later one binds that same port.
    textPort_ = BoundPort(fd);
  }
  if (broadcast) {
    broadcastFd_ = BindUdp(binding.broadcastAddress, framePort_, true);
    if (broadcastFd_ < 0) return false;
    sockets_.push_back(broadcastFd_);
  }
  // The thread starts last, so Serve sees the full socket list. sockets_ is not changed after this
  // point, which is why it is read without the lock.
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void LanrigSimTerminal::DropNext(Kind kind, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // This replaces any count still left for the kind instead of adding to it; a count of 0 or less
  // stops the dropping.
  drops_[kind] = count;
}

std::vector<LanrigSimTerminal::Datagram> LanrigSimTerminal::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<LanrigSimTerminal::Datagram> LanrigSimTerminal::ReceivedOf(Kind kind) const {
  std::vector<Datagram> out;
  for (const Datagram& d : Received()) {
    if (d.kind == kind) out.push_back(d);
  }
  return out;
}

LanrigSimTerminal::Settings LanrigSimTerminal::Current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

std::array<uint8_t, 6> LanrigSimTerminal::SetupMacBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return setupMac_;
}

void LanrigSimTerminal::Serve() {
  std::vector<pollfd> fds;
  for (int fd : sockets_) fds.push_back({fd, POLLIN, 0});
  char buffer[2048];
  while (!stop_) {
    // A timeout or a poll error simply loops again, so stop_ is checked at least every 20 ms.
    if (poll(fds.data(), fds.size(), 20) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(fds[i].fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // A failed recvfrom is skipped; an empty datagram is still handled. A datagram longer than
      // the buffer arrives cut to 2048 bytes.
      if (n >= 0) Handle(i, std::string(buffer, static_cast<size_t>(n)), from);
    }
  }
}

void LanrigSimTerminal::Handle(size_t pollIndex, const std::string& data, const sockaddr_in& from) {
  // Broadcasts are frames, answered from the terminal's own address.
  const bool broadcast = sockets_[pollIndex] == broadcastFd_;
  // A broadcast is treated as if it came to socket 0, so it is parsed as a frame, recorded with
  // socket 0 and answered from the frame socket.
  const int socketIndex = broadcast ? 0 : static_cast<int>(pollIndex);
  Kind kind = Kind::Other;
  if (socketIndex == 0) {
    // A frame counts as whole when it starts with 0xAA, has a length of at least 2 and holds all
    // length + 2 bytes; AA 02 00 09 passes with exactly 4. A frame that is not whole is switched
    // on 0 and so stays Other.
    const bool whole = data.size() >= 4 && At(data, 0) == 0xAA && At(data, 1) >= 2 && data.size() >= At(data, 1) + 2u;
    switch (whole ? Be16(data, 2) : 0) {
      case 0x0009: kind = Kind::QueryInfo; break;
      case 0x000B: kind = Kind::QueryDomain; break;
      case 0x001A: kind = Kind::SetDomain; break;
      case 0x0005: kind = Kind::SetParams; break;
      default: break;
    }
  } else if (StartsWith(data, "Read_IP/*/")) {
    kind = Kind::ReadIp;
  } else if (StartsWith(data, "SetupMac") && data.size() == 8 + 6 + 3) {
    kind = Kind::SetupMac;
  } else if (StartsWith(data, "SetupIP4")) {
    kind = Kind::SetupIP4;
  }

  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  std::string reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every datagram is recorded, even when it is dropped or gets no answer, so tests can count
    // retries.
    received_.push_back({kind, data, socketIndex, text, std::chrono::steady_clock::now(), broadcast});
    if (!ShouldDrop(kind)) reply = Answer(kind, data);
  }
  // An empty reply sends nothing. This covers Other, dropped datagrams and set commands that fail
  // their number or identification check.
  if (!reply.empty()) {
    sendto(sockets_[socketIndex], reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
  }
}

// Called only from Handle with mutex_ held; each drop uses up one unit of the count.
bool LanrigSimTerminal::ShouldDrop(Kind kind) {
  auto it = drops_.find(kind);
  if (it == drops_.end() || it->second <= 0) return false;
  --it->second;
  return true;
}

// Runs under mutex_, so Current never sees a command applied only partly.
std::string LanrigSimTerminal::Answer(Kind kind, const std::string& data) {
  Settings& s = settings_;
  std::string out;
  switch (kind) {
    // The payload is 35 bytes, giving a length byte of 37. The port here is little-endian and the
    // device type big-endian, unlike the text reply.
    case Kind::QueryInfo:
      PutBytes(&out, s.mac);
      PutBytes(&out, s.ip);
      PutBytes(&out, s.mask);
      PutLe16(&out, s.number);
      PutLe16(&out, s.idWord);
      PutBytes(&out, s.gateway);
      PutBytes(&out, s.server);
      PutLe16(&out, s.port);
      PutBytes(&out, s.dns);
      out.push_back(static_cast<char>(s.flags));
      PutBe16(&out, s.devType);
      return Frame(0x000A, out);
    case Kind::QueryDomain:
      return Frame(0x000C, s.domain + std::string(1, '\0'));
    case Kind::SetDomain: {
      // 0xAA, L, 00 1A, number, identification word, name, 0
      if (Le16(data, 4) != s.number || (Le16(data, 6) != s.idWord && Le16(data, 6) != 0xFFFF)) return {};
      s.domain = CString(data, 8);
      return Frame(0x001B, {});
    }
    case Kind::SetParams: {
      const std::string p = data.substr(4);
      // p is what follows the 4-byte frame header, and the whole check guarantees those four bytes
      // exist. The new number is read from offset 18, bytes 20 and 21 are skipped, and the port at
      // 30 is big-endian.
      if (p.size() < 37 || Le16(p, 0) != s.number || (Le16(p, 2) != s.idWord && Le16(p, 2) != 0xFFFF)) return {};
      for (size_t i = 0; i < 6; ++i) s.mac[i] = At(p, 4 + i);
      s.ip = Ip4(p, 10);
      s.mask = Ip4(p, 14);
      s.number = Le16(p, 18);
      s.gateway = Ip4(p, 22);
      s.server = Ip4(p, 26);
      s.port = Be16(p, 30);
      s.dns = Ip4(p, 32);
      s.flags = At(p, 36);
      // After this, a set command is accepted only with the identification word 0xFFFF, and only
      // under the new number.
      s.idWord = 0xFFFF;
      return Frame(0x0006, {});
    }
    // The request is matched by its prefix alone, and the rest of it is not read. The reply puts
    // the port big-endian and the number little-endian, then two 0xFF bytes, then the domain
    // ending in a 0.
    case Kind::ReadIp:
      out = "Read_IP";
      PutBytes(&out, s.mac);
      PutBytes(&out, s.ip);
      PutBytes(&out, s.mask);
      PutBytes(&out, s.gateway);
      PutBytes(&out, s.server);
      PutBe16(&out, s.port);
      PutLe16(&out, s.number);
      out += "\xFF\xFF";
      PutBytes(&out, s.dns);
      out.push_back(static_cast<char>(s.flags));
      out += s.domain;
      out.push_back('\0');
      return out;
    case Kind::SetupMac:
      // The same six bytes go into both the settings and setupMac_, so SetupMacBytes shows what
      // the last SetupMac sent.
      for (size_t i = 0; i < 6; ++i) setupMac_[i] = s.mac[i] = At(data, 8 + i);
      return "SetConfigOK";
    case Kind::SetupIP4: {
      // "SetupIP4", ip, mask, gateway, server, port (BE), number (LE), FF FF, dns, flags,
      // [name], 0, "/*/"
      const size_t b = 8;
      // Fields past the end of a short datagram read as 0.
      s.ip = Ip4(data, b);
      s.mask = Ip4(data, b + 4);
      s.gateway = Ip4(data, b + 8);
      s.server = Ip4(data, b + 12);
      s.port = Be16(data, b + 16);
      s.number = Le16(data, b + 18);
      s.dns = Ip4(data, b + 24);
      s.flags = At(data, b + 28);
      // The domain is replaced only when flag bit 2 is set; otherwise the old name is kept.
      if (s.flags & 2) s.domain = CString(data, b + 29);
      return "Set_IP_ok";
    }
    case Kind::Other:
      break;
  }
  return {};
}
