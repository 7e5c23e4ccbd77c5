/*
 * Looks up headers by name with ASCII case ignored, comparing lengths first so that a name that is
 * only a prefix of another never matches; header returns the first match.
 */
#include "support/SimTlxMessage.h"

#include <strings.h>

namespace {
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}
}  // namespace

std::string SimTlxMessage::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return "";
}

int SimTlxMessage::headerCount(const std::string& name) const {
  int count = 0;
  for (const auto& entry : headers) {
    if (sameName(entry.first, name)) ++count;
  }
  return count;
}
