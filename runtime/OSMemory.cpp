#include "runtime/OSMemory.h"

#include <unistd.h>

#include <cstdlib>
#include <new>

#include "runtime/OS.h"

void* OSMemory::AllocateZeroed(size_t bytes) {
  // At least one byte, so that a block is never null for want of size.
  void* block = std::calloc(1, bytes == 0 ? 1 : bytes);
  if (block == nullptr) OutOfMemory();
  return block;
}

void OSMemory::OutOfMemory() {
#if MERVANE_TALK_BUILD
  // No exception, no atexit handlers, no destructors: nothing is left to run them with.
  _exit(OS::AllocationExitCode());
#else
  throw std::bad_alloc();
#endif
}
