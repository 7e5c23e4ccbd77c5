/*
 * Drives mic talk sessions through the flat entry points and inspects them through the handle
 * table. create makes the session and two loopback terminals. listen joins the listener to the
 * session's port and polls until a sink appears. stop ends the session and polls until both its
 * ports can be bound again. Each probe takes the table mutex before find, so the session cannot be
 * removed while it is read.
 */
#include "Mervane/Core/MicTalkSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Mervane/Core/TLXHandleTable.h"
#include "Mervane/Core/TLXMicTalkInterface.h"
#include "Mervane/Core/TLXMicTalkSession.h"
#include "Mervane/Core/TLXSession.h"
#include "Mervane/Core/TLXTaskInterface.h"
#include "runtime/TestRuntime.h"

bool MicTalkEnd::create() {
  info = TLXSessionInfo{};
  handle = tlx_createMicTalkSession(&info);
  if (handle == 0) return false;
  mic = std::make_unique<SimMediaTerminal>(kMicTalkLoopback);
  listener = std::make_unique<SimMediaTerminal>(kMicTalkLoopback);
  return mic->ok() && listener->ok();
}

bool MicTalkEnd::listen(uint32_t terminalId) {
  return listener->sendJoin(terminalId, kMicTalkLoopback, info.port) &&
         PollUntil([&] { return MicTalkHasSinks(handle, 1); });
}

bool MicTalkEnd::stop() {
  if (handle == 0) return true;
  tlx_stopSession(handle);
  // Zeroed at once so the destructor's later call returns true without stopping twice; the ports
  // are copied for the poll.
  handle = 0;
  const uint16_t port = info.port;
  const uint16_t source = info.sourcePort;
  return PollUntil([&] { return UdpPortFree(port) && UdpPortFree(source); },
                   std::chrono::seconds(30));
}

bool MicTalkHasSinks(uint32_t handle, uint32_t sinks) {
  TLXHandleTable* table = TLXHandleTable::instance();
  OSMutexLocker lock(table->mutex());
  auto* session = static_cast<TLXSession*>(table->find(handle, TLXHandleTable::kSession));
  return session != nullptr && session->sinkCount() >= sinks;
}

bool MicTalkReceived(uint32_t handle, size_t packets) {
  return PollUntil([&] {
    TLXHandleTable* table = TLXHandleTable::instance();
    OSMutexLocker lock(table->mutex());
    // A handle that names a session of another type casts to null and counts as not yet received.
    auto* session = dynamic_cast<TLXMicTalkSession*>(
        static_cast<TLXSession*>(table->find(handle, TLXHandleTable::kSession)));
    return session != nullptr && session->receivedPackets() >= packets;
  });
}

bool UdpPortFree(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return free;
}
