// Pushing and mixing allocate nothing: this binary replaces the global operator new with one
// that counts, so it stays a test target of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "Mervane/Core/QXAudioRecordFilter.h"
#include "Mervane/Core/RecordReceiver.h"
#include "runtime/Socket.h"

namespace {

std::atomic<uint64_t> gAllocations{0};

void* CountedAllocation(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return CountedAllocation(size); }
void* operator new[](size_t size) { return CountedAllocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr uint32_t kStreams[] = {5, 6};
constexpr uint16_t kBlockBytes = 320;
constexpr int kPushes = 10000;

TEST(QXAudioRecordFilterAllocTest, TenThousandPushesAllocateNothing) {
  // The counter sees an allocation made here, so a zero below means something.
  const uint64_t start = gAllocations.load();
  ::operator delete(::operator new(16));
  ASSERT_EQ(gAllocations.load(), start + 1);

  Socket::CreateEventThread();
  RecordReceiver recorder;
  QXAudioRecordFilter filter;
  for (uint32_t id : kStreams) ASSERT_EQ(filter.addStream(id), 0);
  ASSERT_EQ(filter.setDestination("127.0.0.1", recorder.port()), 0);
  std::vector<int16_t> block(kBlockBytes / 2, 1234);

  const uint64_t before = gAllocations.load();
  int accepted = 0;
  for (int i = 0; i < kPushes; i++) {
    accepted += filter.pushBlock(kStreams[i % 2], block.data(), kBlockBytes) == kBlockBytes;
  }
  const uint64_t allocations = gAllocations.load() - before;

  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(accepted, kPushes);
  // The pushes mixed and sent: the first datagram is here.
  std::optional<RecordDatagram> first = recorder.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->bytes.size(), kBlockBytes + 12u);
}

}  // namespace
