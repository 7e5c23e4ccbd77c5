// Zero-filled heap blocks for the C-style records that are freed with free(), failing the
// way the program's own operator new fails when memory runs out: in the talk build the
// process ends at once with the allocation exit code (OS::AllocationExitCode), in the other
// build std::bad_alloc is thrown.
//
// Any thread may call these.
#ifndef MERVANE_RUNTIME_OSMEMORY_H_
#define MERVANE_RUNTIME_OSMEMORY_H_

#include <cstddef>

class OSMemory {
 public:
  OSMemory() = delete;

  // Returns a zero-filled block of `bytes` bytes, to be freed with free(); fails as above.
  static void* AllocateZeroed(size_t bytes);

  // Ends an allocation that found no memory, as above.
  [[noreturn]] static void OutOfMemory();
};

#endif  // MERVANE_RUNTIME_OSMEMORY_H_
