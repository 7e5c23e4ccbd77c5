/*
 * Routes each failed check's text to the installed OSAssertHandler, held in an atomic so any
 * thread can install or read it, or else to standard error.
 */
#include "runtime/OSAssert.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<OSAssertHandler*> gHandler{nullptr};

}  // namespace

void SetAssertHandler(OSAssertHandler* handler) { gHandler.store(handler); }

void AssertHandler(const char* text) {
  OSAssertHandler* handler = gHandler.load();
  if (handler != nullptr) {
    handler->HandleAssert(text);
    return;
  }
  // No debugger to break into: report and let the caller continue.
  std::fprintf(stderr, "%s\n", text);
}

void OSAssertFailed(const char* file, int line) {
  char text[256];
  // snprintf cuts text that does not fit the 256-byte buffer.
  std::snprintf(text, sizeof(text), "_Assert: %s, %d", file, line);
  AssertHandler(text);
}

void OSAssertFailedV(const char* file, int line, long code) {
  char text[256];
  std::snprintf(text, sizeof(text), "_AssertV: %s, %d (%ld)", file, line, code);
  AssertHandler(text);
}
