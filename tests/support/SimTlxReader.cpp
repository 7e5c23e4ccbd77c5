/*
 * Buffers received bytes and cuts them into messages: next() waits for the blank line, splits the
 * start line and "Name: value" headers, then waits for all ContextLength body bytes before
 * consuming anything. An incomplete message leaves the buffer as it is, so a later feed() and
 * next() parse it again from the start.
 */
#include "support/SimTlxReader.h"

#include <cstdlib>

void SimTlxReader::feed(std::string_view bytes) { buffer_.append(bytes); }

bool SimTlxReader::next(SimTlxMessage* out) {
  const size_t headEnd = buffer_.find("\r\n\r\n");
  if (headEnd == std::string::npos) return false;

  SimTlxMessage message;
  size_t lineStart = 0;
  bool first = true;
  // Stops just past the CR LF that ends the last header, so the blank line itself is never parsed;
  // e.g. "A\r\n\r\n" has headEnd 1, "A" is read and lineStart stops at 3.
  while (lineStart < headEnd + 2) {
    const size_t lineEnd = buffer_.find("\r\n", lineStart);
    const std::string line = buffer_.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 2;
    if (first) {
      message.startLine = line;
      first = false;
      continue;
    }
    const size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    // Only leading spaces are dropped; a line without a colon becomes a name with an empty value.
    const size_t valueStart = value.find_first_not_of(' ');
    value = valueStart == std::string::npos ? "" : value.substr(valueStart);
    message.headers.emplace_back(std::move(name), std::move(value));
  }

  const size_t bodyStart = headEnd + 4;
  const size_t bodyLength = std::strtoul(message.header("ContextLength").c_str(), nullptr, 10);
  if (buffer_.size() - bodyStart < bodyLength) return false;
  message.body = buffer_.substr(bodyStart, bodyLength);
  buffer_.erase(0, bodyStart + bodyLength);
  *out = std::move(message);
  return true;
}
