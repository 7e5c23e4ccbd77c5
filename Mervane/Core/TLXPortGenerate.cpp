/*
 * Keeps one process-wide port pool behind a mutex-guarded pointer, and hands ports out and back by
 * scanning a fixed table in which 0 marks a taken slot.
 */
#include "Mervane/Core/TLXPortGenerate.h"

#include <mutex>

#include "Mervane/Core/TLXLogger.h"

namespace {
std::mutex gInstanceMutex;
TLXPortGenerate* gInstance = nullptr;
}  // namespace

TLXPortGenerate::TLXPortGenerate(uint16_t base, uint16_t count)
    : count_(count), table_(new uint16_t[count]) {
  // The table starts full: base 5000 and count 3 give free slots 5000, 5001 and 5002.
  for (uint16_t i = 0; i < count; i++) table_[i] = static_cast<uint16_t>(base + i);
}

TLXPortGenerate::~TLXPortGenerate() = default;

int TLXPortGenerate::create(uint16_t base, uint16_t count) {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (gInstance != nullptr) return 0;
  // The sum is taken in 32 bits so it cannot wrap: base 65000 with count 600 gives 65600 and -4.
  if (base < 1024 || static_cast<uint32_t>(base) + count >= 65535) return -4;
  gInstance = new TLXPortGenerate(base, count);
  return 0;
}

TLXPortGenerate* TLXPortGenerate::instance() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  return gInstance;
}

void TLXPortGenerate::destroy() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  delete gInstance;
  gInstance = nullptr;
}

uint16_t TLXPortGenerate::getPort() {
  OSMutexLocker lock(&mutex_);
  for (uint16_t i = 0; i < count_; i++) {
    uint16_t port = table_[i];
    if (port != 0) {
      // Zeroing the slot marks it taken; since the scan starts at slot 0, the lowest free slot is
      // handed out first.
      table_[i] = 0;
      return port;
    }
  }
  return 0;
}

void TLXPortGenerate::setPort(uint16_t port) {
  OSMutexLocker lock(&mutex_);
  for (uint16_t i = 0; i < count_; i++) {
    if (table_[i] == 0) {
      table_[i] = port;
      TLX_LOG(TLXLogger::kDebug, "TLXPortGenerate::setPort", "Recover port:%d\r\n", port);
      return;
    }
  }
}
