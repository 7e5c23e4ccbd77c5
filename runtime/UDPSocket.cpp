/*
 * Wraps the POSIX datagram calls for the socket. Addresses and ports come in and go out in host
 * order and are converted to network order only at the system call. Sends and receives interrupted
 * by a signal are retried, and multicast settings go through setsockopt at the IP level. A demuxer
 * exists only when the constructor's flags ask for one.
 */
#include "runtime/UDPSocket.h"

#include <sys/socket.h>

#include <cerrno>

#include "runtime/OS.h"
#include "runtime/OSAssert.h"

UDPSocket::UDPSocket(Task* task, uint32_t flags) : Socket(task, flags) {
  if ((flags & kWantsDemuxer) != 0) fDemuxer = std::make_unique<UDPDemuxer>();
}

OS_Error UDPSocket::SendTo(uint32_t address, uint16_t port, const char* buf, uint32_t len) {
  OS_ASSERT(buf != nullptr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  ssize_t sent;
  // A call cut short by a signal (EINTR) is repeated; any other failure is returned as the OS
  // error.
  do {
    sent = sendto(fFileDesc, buf, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                  sizeof(to));
  } while (sent == -1 && errno == EINTR);
  return sent == -1 ? OS::LastError() : kOSNoErr;
}

OS_Error UDPSocket::ReceiveFrom(uint32_t* outAddress, uint16_t* outPort, char* buf,
                                uint32_t len, uint32_t* outLen) {
  OS_ASSERT(outAddress != nullptr && outPort != nullptr && buf != nullptr && outLen != nullptr);
  sockaddr_in from{};
  iovec vec{buf, len};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof(from);
  msg.msg_iov = &vec;
  msg.msg_iovlen = 1;
  ssize_t got;
  do {
    // recvmsg is used rather than recvfrom because its msg_flags reports MSG_TRUNC when the
    // datagram did not fit in `len`.
    got = recvmsg(fFileDesc, &msg, 0);
  } while (got == -1 && errno == EINTR);

  OS_Error err = kOSNoErr;
  if (got == -1) {
    err = OS::LastError();
  } else {
    // The sender is stored on every successful receive, truncated ones included. After a failed
    // call the out-parameters get the previous sender, or zeros when nothing has arrived yet,
    // since fMsgAddr starts zeroed.
    fMsgAddr = from;
    if ((msg.msg_flags & MSG_TRUNC) != 0) {
      // The rest of the datagram is lost: fail the read rather than pass on a truncated one.
      err = kOSRequestFailed;
    } else {
      *outLen = static_cast<uint32_t>(got);
    }
  }
  *outAddress = ntohl(fMsgAddr.sin_addr.s_addr);
  *outPort = ntohs(fMsgAddr.sin_port);
  return err;
}

OS_Error UDPSocket::ChangeMembership(int option, uint32_t group) {
  ip_mreq request{};
  request.imr_multiaddr.s_addr = htonl(group);
  // The interface is the bound local address, already in network order; an unbound socket passes 0
  // (INADDR_ANY) and lets the system choose.
  request.imr_interface.s_addr = fLocalAddr.sin_addr.s_addr;
  if (setsockopt(fFileDesc, IPPROTO_IP, option, &request, sizeof(request)) != 0) {
    return OS::LastError();
  }
  return kOSNoErr;
}

OS_Error UDPSocket::JoinMulticast(uint32_t group) {
  return ChangeMembership(IP_ADD_MEMBERSHIP, group);
}

OS_Error UDPSocket::LeaveMulticast(uint32_t group) {
  return ChangeMembership(IP_DROP_MEMBERSHIP, group);
}

OS_Error UDPSocket::SetTtl(uint8_t ttl) {
  if (setsockopt(fFileDesc, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0) {
    return OS::LastError();
  }
  return kOSNoErr;
}

OS_Error UDPSocket::SetMulticastInterface(uint32_t value) {
  if (setsockopt(fFileDesc, IPPROTO_IP, IP_MULTICAST_IF, &value, sizeof(value)) != 0) {
    OS_Error err = OS::LastError();
    OS_ASSERTV(false, err);
    return err;
  }
  return kOSNoErr;
}
