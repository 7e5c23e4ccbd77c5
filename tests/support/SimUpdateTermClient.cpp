/*
 * Connects a simulated terminal over TCP from a chosen loopback address and sends TLX requests
 * built with SimTlxWriter; receiving and closing go through the SimTlxPeer it owns. requestText()
 * keeps the headers in the order given and sets no body, so no ContextLength line goes out.
 */
#include "support/SimUpdateTermClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/SimTlxWriter.h"

std::unique_ptr<SimUpdateTermClient> SimUpdateTermClient::connect(uint16_t port,
                                                                  uint32_t localAddress) {
  // Only loopback: the simulated terminals never reach a real network.
  if ((localAddress >> 24) != 127) return nullptr;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(localAddress);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding first fixes the source address; getsockname then reads back the port the system
  // picked, which localPort() reports.
  socklen_t length = sizeof local;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<SimUpdateTermClient>(
      new SimUpdateTermClient(fd, localAddress, ntohs(local.sin_port)));
}

std::string SimUpdateTermClient::requestText(const std::string& method, const Headers& headers) {
  SimTlxWriter writer = SimTlxWriter::request(method);
  for (const auto& [name, value] : headers) writer.header(name, value);
  return writer.text();
}

bool SimUpdateTermClient::login(const std::string& cseq, const std::string& id,
                                const std::string& type, const std::string& version) {
  // The headers go out as CSeq, Id, Type, Ver, in that order.
  return send(requestText("LOGIN", {{"CSeq", cseq}, {"Id", id}, {"Type", type}, {"Ver", version}}));
}

bool SimUpdateTermClient::online(const std::string& cseq) {
  return send(requestText("ONLINE", {{"CSeq", cseq}}));
}

bool SimUpdateTermClient::replyOk(const std::string& cseq) {
  return send(SimTlxWriter::reply(200, "OK").header("CSeq", cseq).text());
}
