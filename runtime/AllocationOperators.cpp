// The talk program's global allocation operators: every form allocates with malloc (so the
// sanitizers still see each block) and, when memory runs out, ends the process at once with
// the runtime's allocation exit code: no exception, no atexit handlers, no destructors. The
// nothrow forms return null as their callers expect. Every delete form frees with free.
// Libraries that allocate on their own and throw std::bad_alloc (Qt's containers) end the
// same way once nothing catches it; any other uncaught exception still aborts.
#include <cstdlib>
#include <exception>
#include <new>

#include "runtime/OSMemory.h"

namespace {

std::terminate_handler gDefaultTerminate = nullptr;

[[noreturn]] void terminateOnUncaught() {
  if (std::exception_ptr pending = std::current_exception()) {
    try {
      std::rethrow_exception(pending);
    } catch (const std::bad_alloc&) {
      OSMemory::OutOfMemory();
    } catch (...) {
    }
  }
  if (gDefaultTerminate != nullptr) gDefaultTerminate();
  std::abort();
}

[[maybe_unused]] const bool gTerminateInstalled = [] {
  gDefaultTerminate = std::set_terminate(&terminateOnUncaught);
  return true;
}();

// A block of at least one byte, so that each allocation of size 0 is distinct.
void* TryAllocate(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void* TryAllocateAligned(std::size_t size, std::align_val_t alignment) {
  void* block = nullptr;
  const std::size_t align = static_cast<std::size_t>(alignment);
  if (posix_memalign(&block, align < sizeof(void*) ? sizeof(void*) : align,
                     size == 0 ? 1 : size) != 0)
    return nullptr;
  return block;
}

void* Allocate(std::size_t size) {
  void* block = TryAllocate(size);
  if (block == nullptr) OSMemory::OutOfMemory();
  return block;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  void* block = TryAllocateAligned(size, alignment);
  if (block == nullptr) OSMemory::OutOfMemory();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return TryAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return TryAllocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return TryAllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return TryAllocateAligned(size, alignment);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}
