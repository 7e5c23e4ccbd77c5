// A small TLX/1.0 reader for simulated peers: bytes go in, complete messages come out.
// A message is a block of CR LF lines ended by an empty line, then ContextLength body bytes.
// Not thread-safe; one reader per connection.
#ifndef MERVANE_TESTS_SUPPORT_SIMTLXREADER_H_
#define MERVANE_TESTS_SUPPORT_SIMTLXREADER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "support/SimTlxMessage.h"

class SimTlxReader {
 public:
  // Appends received bytes.
  void feed(std::string_view bytes);

  // Takes the oldest complete message into *out; returns false when none is complete yet.
  bool next(SimTlxMessage* out);

  // Returns the number of bytes not yet taken as messages.
  size_t pending() const { return buffer_.size(); }

  // Takes every pending byte as it is.
  std::string takeRaw() { return std::exchange(buffer_, std::string()); }

 private:
  std::string buffer_;
};

#endif  // MERVANE_TESTS_SUPPORT_SIMTLXREADER_H_
