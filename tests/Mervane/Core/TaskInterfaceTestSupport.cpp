#include "Mervane/Core/TaskInterfaceTestSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

void PumpPeriods(FileCaptureBackend* backend, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size(); at += 512) {
    const std::string period = bytes.substr(at, 512);
    backend->pump(reinterpret_cast<const uint8_t*>(period.data()), period.size());
  }
}

bool PortIsFree(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
  close(fd);
  return bound;
}
