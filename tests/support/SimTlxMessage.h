// One TLX/1.0 message as the simulated peers see it: a start line, headers in arrival order
// and a body. Kept apart from the product's parser so that the two cannot share a mistake.
#ifndef MERVANE_TESTS_SUPPORT_SIMTLXMESSAGE_H_
#define MERVANE_TESTS_SUPPORT_SIMTLXMESSAGE_H_

#include <string>
#include <utility>
#include <vector>

struct SimTlxMessage {
  std::string startLine;  // without its CR LF
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Returns the value of the first header named `name` (ASCII case ignored), or "" when absent.
  std::string header(const std::string& name) const;
  // Returns how many headers are named `name` (ASCII case ignored).
  int headerCount(const std::string& name) const;
};

#endif  // MERVANE_TESTS_SUPPORT_SIMTLXMESSAGE_H_
