/*
 * Runs reachability checks on terminals, either by building the system ping's arguments for a
 * dotted IPv4 address or by sending its own ICMP echo requests. icmpPing opens a raw socket, drops
 * incoming echo requests, sets one-second send and receive timeouts and resolves the host. Then,
 * for each of four attempts, it builds a request tagged with the process id and the attempt number
 * as sequence, sends it, waits for one reply and checks it with decodeReply. It pauses between
 * attempts and ends with the loss statistics.
 */
#include "Ping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <linux/icmp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "TerminalAddress.h"

namespace {

// Also the divisor of the loss figure: 3 replies leave 1 lost, printed as 25% loss.
constexpr int kEchoAttempts = 4;
constexpr int kEchoPacketSize = 16;
constexpr int kReplyBufferSize = 1024;
constexpr int kTimeoutMs = 1000;
constexpr std::chrono::milliseconds kAttemptPause{1000};

// Monotonic milliseconds cut to 32 bits; the unsigned difference of two ticks still gives the
// elapsed time across a wrap.
uint32_t tickMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

// Sums byte pairs with the first byte as the low one, adds an odd last byte alone, folds the
// carries back twice and complements; a sum of 0x2A001 folds to 0xA003 and returns 0x5FFC.
uint16_t internetChecksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] | data[i + 1] << 8);
  if (length % 2 != 0) sum += data[length - 1];
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<uint16_t>(~sum);
}

// The 16-byte echo request: type 8, code 0, checksum, id, sequence, time stamp, "EEEE".
void buildEchoRequest(uint8_t* packet, uint16_t id, uint16_t sequence) {
  // The checksum bytes must be zero while the checksum is computed.
  std::memset(packet, 0, kEchoPacketSize);
  packet[0] = ICMP_ECHO;
  std::memcpy(packet + 4, &id, 2);
  std::memcpy(packet + 6, &sequence, 2);
  uint32_t stamp = tickMs();
  std::memcpy(packet + 8, &stamp, 4);
  std::memset(packet + 12, 'E', 4);
  // Computed only after every other field is written, over all 16 bytes.
  uint16_t checksum = internetChecksum(packet, kEchoPacketSize);
  std::memcpy(packet + 2, &checksum, 2);
}

// Returns true when the reply is an echo reply to this process.
bool decodeReply(const uint8_t* data, ssize_t length, const sockaddr_in& from, uint16_t id) {
  char sender[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
  // The IP header length is the low nibble of the first byte in 32-bit words, so 0x45 gives 20; a
  // failed receive (length -1) gives 0 and is rejected below.
  int headerLength = length > 0 ? (data[0] & 0x0F) * 4 : 0;
  if (length < headerLength + 8) {
    std::printf("Too few bytes from %s\n", sender);
    if (length < headerLength + 12) return false;  // nothing more can be read safely
  }
  const uint8_t* icmp = data + headerLength;
  if (icmp[0] != ICMP_ECHOREPLY) {
    std::fprintf(stderr, "non-echo type %d recvd\n", icmp[0]);
    return false;
  }
  uint16_t replyId = 0;
  uint16_t sequence = 0;
  uint32_t stamp = 0;
  std::memcpy(&replyId, icmp + 4, 2);
  std::memcpy(&sequence, icmp + 6, 2);
  std::memcpy(&stamp, icmp + 8, 4);
  // Other processes' echo replies also reach a raw socket; the id taken from the process id tells
  // ours apart.
  if (replyId != id) {
    std::fprintf(stderr, "someone else's packet!\n");
    return false;
  }
  std::printf("%d bytes from %s:", static_cast<int>(length), sender);
  std::printf(" icmp_seq = %d. ", sequence);
  // The stamp is the one this process wrote into the request, echoed back by the target.
  std::printf(" time: %d ms ", static_cast<int>(tickMs() - stamp));
  std::printf("\n");
  return true;
}

bool resolve(const char* host, in_addr* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  // Only the first IPv4 result is used.
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

bool setTimeout(int fd, int option) {
  // 1000 ms becomes 1 s and 0 µs; 1500 would give 1 s and 500000 µs.
  timeval timeout{kTimeoutMs / 1000, (kTimeoutMs % 1000) * 1000};
  return setsockopt(fd, SOL_SOCKET, option, &timeout, sizeof timeout) == 0;
}

}  // namespace

bool pingArguments(const char* address, int count, std::vector<std::string>* arguments) {
  uint32_t ip = 0;
  // Rejects null, a text beginning with '0', a count below 1 and anything parseTerminalAddress
  // refuses.
  if (address == nullptr || address[0] == '0' || count < 1 || !parseTerminalAddress(address, &ip)) return false;
  // Without -O ping prints nothing for a lost reply, and its first line waits in the pipe
  // until the end; each line it prints for an outstanding request is flushed at once.
  *arguments = {"-O", "-c", std::to_string(count), address};
  return true;
}

int icmpPing(const char* host) {
  if (host == nullptr) return -1;
  int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    std::fprintf(stderr, "socket() failed: %d\n", errno);
    return -1;
  }
  // On loopback a raw socket also sees our own requests; they are not replies.
  icmp_filter filter{1u << ICMP_ECHO};
  // The filter drops the types whose bits are set; its result is not checked.
  setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  if (!setTimeout(fd, SO_RCVTIMEO)) {
    std::fprintf(stderr, "failed to set recv timeout: %d\n", errno);
    close(fd);
    return -1;
  }
  if (!setTimeout(fd, SO_SNDTIMEO)) {
    std::fprintf(stderr, "failed to set send timeout: %d\n", errno);
    close(fd);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  if (!resolve(host, &to.sin_addr)) {
    close(fd);
    return -1;
  }

  char target[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &to.sin_addr, target, sizeof target);
  std::printf("\nPinging %s ....\n\n", target);

  const uint16_t id = static_cast<uint16_t>(getpid() & 0xFFFF);
  uint8_t request[kEchoPacketSize];
  uint8_t reply[kReplyBufferSize] = {};
  int received = 0;
  for (int attempt = 0; attempt < kEchoAttempts; ++attempt) {
    buildEchoRequest(request, id, static_cast<uint16_t>(attempt));
    ssize_t sent = sendto(fd, request, sizeof request, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // A send timeout counts as a lost attempt and skips the pause before the next one.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      std::printf("Request timed out.\n");
      continue;
    }
    if (sent < 0) {
      std::fprintf(stderr, "sendto failed: %d\n", errno);
    } else if (sent < static_cast<ssize_t>(sizeof request)) {
      std::printf("Wrote %d bytes\n", static_cast<int>(sent));
    }
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t length = recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // The one-second receive timeout already spaced the attempts, so the pause is skipped.
    if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      std::printf("Request timed out.\n");
      continue;
    }
    if (length < 0) std::fprintf(stderr, "recvfrom failed: %d\n", errno);
    // Any other receive failure reaches decodeReply with -1, which rejects it.
    if (decodeReply(reply, length, from, id)) ++received;
    std::this_thread::sleep_for(kAttemptPause);
  }

  // Lost includes attempts whose request could not be sent.
  int lost = kEchoAttempts - received;
  std::printf("\nPing statistics for %s \n", target);
  std::printf("    Packets: Sent = %d,Received = %d, Lost = %d (%2.0f%% loss)\n", kEchoAttempts, received, lost,
              static_cast<double>(lost) / kEchoAttempts * 100.0);
  std::fflush(stdout);
  close(fd);
  return received;
}

void printPingUsage(const char* program) {
  std::fprintf(stderr, "Usage:\n");
  std::fprintf(stderr, "%s [number of packets] [data_size]\n", program);
  std::fprintf(stderr, "datasize can be up to 1Kb\n");
}
