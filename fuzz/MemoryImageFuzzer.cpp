// An audio image as a host hands it to a memory file session: the session cuts MPEG frames
// out of it until its end, skipping what is no frame. Runs without task threads: the
// session is never started or signalled, only its packet cutting is driven.
#include <cstddef>
#include <cstdint>

#include "Mervane/Core/TLXFileSession.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMemoryFileSession.h"
#include "runtime/TimeoutTask.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TLXLogger::instance()->init(0, nullptr, nullptr, 0);  // keep the run's output readable
  TimeoutTask::StartChecker();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLXMemoryFileSession session(nullptr, data, uint32_t(size), TLXFileSession::kFormatMp3, 0,
                               false);
  // Every call moves on by at least four bytes, so this ends.
  while (session.nextPacket() >= 0) {
  }
  return 0;
}
