#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

// Sends `size` bytes from `bytes` to the stream socket `peer` in pieces of `piece` bytes,
// calling `pump()` after each piece until it returns non-zero or a send falls short.
// Returns pump's last result (0 when every piece went through).
template <class Pump>
int FeedInPieces(int peer, const char* bytes, size_t size, size_t piece, Pump&& pump) {
  int result = 0;
  while (size > 0 && result == 0) {
    const size_t n = size < piece ? size : piece;
    if (send(peer, bytes, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
    bytes += n;
    size -= n;
    result = pump();
  }
  return result;
}
