/*
 * A plain loopback UDP socket for the tests. next waits with poll and reads one datagram at a
 * time. drainToMarker sends a marker to the socket's own port and collects every datagram read
 * before it, so the datagrams returned are those already queued when the marker was sent.
 */
#include "Mervane/Core/RecordReceiver.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

namespace {

constexpr char kMarker[] = "end-of-drain";
// Room for any datagram, so that a wrong length shows instead of being cut.
constexpr size_t kReceiveRoom = 65536;
// The receive buffer is 1 << 20 bytes, that is 1 MiB.
constexpr int kReceiveBuffer = 1 << 20;

}  // namespace

RecordReceiver::RecordReceiver() : socket_(UdpPeer()), port_(LocalPort(socket_.fd())) {
  EXPECT_NE(socket_.fd(), -1);
  // Room for bursts while the reading thread is not scheduled.
  int size = kReceiveBuffer;
  setsockopt(socket_.fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
}

std::optional<RecordDatagram> RecordReceiver::next(int timeoutMs) {
  pollfd p{socket_.fd(), POLLIN, 0};
  // poll gives 0 on time-out and -1 on error; either way nothing is returned.
  if (poll(&p, 1, timeoutMs) != 1) return std::nullopt;
  std::string buffer(kReceiveRoom, '\0');
  sockaddr_in from{};
  socklen_t fromLen = sizeof(from);
  ssize_t got = recvfrom(socket_.fd(), buffer.data(), buffer.size(), 0,
                         reinterpret_cast<sockaddr*>(&from), &fromLen);
  if (got < 0) return std::nullopt;
  // The full-size buffer is cut to the received length, so `bytes` holds exactly the datagram.
  buffer.resize(static_cast<size_t>(got));
  return RecordDatagram{std::move(buffer), ntohs(from.sin_port)};
}

void RecordReceiver::sendMarker() { EXPECT_TRUE(UdpSendTo(socket_, port_, kMarker)); }

bool RecordReceiver::isMarker(const RecordDatagram& datagram) const {
  // Both the source port and the text must match, so the same text from another sender is not
  // taken for the marker.
  return datagram.fromPort == port_ && datagram.bytes == kMarker;
}

std::vector<RecordDatagram> RecordReceiver::drainToMarker() {
  std::vector<RecordDatagram> before;
  sendMarker();
  for (;;) {
    std::optional<RecordDatagram> datagram = next();
    if (!datagram) {
      ADD_FAILURE() << "marker never arrived";
      return before;
    }
    if (isMarker(*datagram)) return before;
    before.push_back(std::move(*datagram));
  }
}

std::string RecordPacket(const std::vector<int16_t>& samples) {
  std::string packet(12, '\0');
  // The samples are appended as raw int16_t in the host's byte order.
  packet.append(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t));
  return packet;
}
