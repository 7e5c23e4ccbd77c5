/*
 * Parses a CRLF-separated request into its request-line tokens and ordered headers, and formats
 * replies with a status line, headers and an empty line.
 */
#include "support/SimOlderControlDialect.h"

#include <sstream>

namespace SimOlderControlDialect {

std::vector<std::string> Request::values(const std::string& name) const {
  std::vector<std::string> found;
  for (const Header& header : headers) {
    if (header.first == name) found.push_back(header.second);
  }
  return found;
}

Request readRequest(const std::string& text) {
  Request request;
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    // Text after the last CRLF is ignored, and complete stays false.
    if (end == std::string::npos) break;
    std::string line = text.substr(at, end - at);
    at = end + 2;
    if (first) {
      std::istringstream tokens(line);
      // The request line is split at any whitespace, so repeated blanks give no empty tokens.
      for (std::string token; tokens >> token;) request.lineTokens.push_back(token);
      first = false;
      continue;
    }
    if (line.empty()) {
      // Complete only when the empty line ends the text exactly; any bytes after it leave complete
      // false.
      request.complete = at == text.size();
      break;
    }
    size_t colon = line.find(": ");
    // A header line without ": " stops reading; earlier headers are kept.
    if (colon == std::string::npos) break;
    request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  return request;
}

std::string writeReply(int status, const std::string& reason, const std::vector<Header>& headers) {
  std::string reply = "TLX/1.0 " + std::to_string(status) + " " + reason + "\r\n";
  for (const Header& header : headers) reply += header.first + ": " + header.second + "\r\n";
  return reply + "\r\n";
}

}  // namespace SimOlderControlDialect
