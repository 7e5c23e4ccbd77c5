// Two media streams push into one filter at once, each from its own thread, while a third
// thread records what arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Mervane/Core/QXAudioRecordFilter.h"
#include "Mervane/Core/RecordReceiver.h"
#include "runtime/Socket.h"

namespace {

constexpr uint32_t kCounterStream = 11;
constexpr uint32_t kSilentStream = 22;
constexpr uint32_t kSamples = 160;
constexpr uint16_t kBlockBytes = kSamples * 2;
constexpr int kBlocks = 3000;
// How far a pusher may run ahead of the other and of the recorder, so that the recorder's
// socket never overflows (a dropped datagram would look like a skipped block).
constexpr int kWindow = 16;
constexpr auto kDeadline = std::chrono::seconds(60);

// Block `k` (from 1) of the counter stream: never silent, different for every k.
std::vector<int16_t> CounterBlock(int k) {
  std::vector<int16_t> block(kSamples);
  block[0] = static_cast<int16_t>(k);
  for (uint32_t i = 1; i < kSamples; i++) {
    block[i] = static_cast<int16_t>((k * 131 + static_cast<int>(i) * 17) % 32000 + 1);
  }
  return block;
}

// Progress of the three threads, and the recorder's findings.
struct Progress {
  std::mutex mutex;
  std::condition_variable changed;
  int counterPushed = 0;
  int silentPushed = 0;
  int counterReceived = 0;  // counter blocks received so far, in order
  int silentReceived = 0;
  std::vector<std::string> faults;

  // Waits until `ready` holds; false after the deadline.
  template <typename Ready>
  bool waitFor(std::unique_lock<std::mutex>& lock, Ready ready) {
    return changed.wait_for(lock, kDeadline, ready);
  }
};

void Record(RecordReceiver& recorder, Progress& progress) {
  const std::string silence = RecordPacket(std::vector<int16_t>(kSamples, 0));
  for (;;) {
    std::optional<RecordDatagram> datagram = recorder.next(60000);
    if (!datagram || recorder.isMarker(*datagram)) return;
    std::lock_guard<std::mutex> lock(progress.mutex);
    const std::string& bytes = datagram->bytes;
    if (bytes.size() != kBlockBytes + 12u) {
      progress.faults.push_back("datagram of " + std::to_string(bytes.size()) + " bytes");
    } else if (bytes == silence) {
      progress.silentReceived++;
    } else if (bytes == RecordPacket(CounterBlock(progress.counterReceived + 1))) {
      progress.counterReceived++;
    } else {
      progress.faults.push_back("unexpected block after counter block " +
                                std::to_string(progress.counterReceived));
    }
    progress.changed.notify_all();
  }
}

TEST(QXAudioRecordFilterThreadTest, TwoStreamsPushAtOnce) {
  Socket::CreateEventThread();
  RecordReceiver recorder;
  QXAudioRecordFilter filter;
  ASSERT_EQ(filter.addStream(kCounterStream), 0);
  ASSERT_EQ(filter.addStream(kSilentStream), 0);
  ASSERT_EQ(filter.setDestination("127.0.0.1", recorder.port()), 0);

  Progress progress;
  std::thread recording([&] { Record(recorder, progress); });

  std::thread counter([&] {
    for (int k = 1; k <= kBlocks; k++) {
      {
        std::unique_lock<std::mutex> lock(progress.mutex);
        int pushed = progress.counterPushed;
        if (!progress.waitFor(lock, [&] {
              return progress.counterReceived >= pushed - kWindow &&
                     progress.silentPushed >= pushed - kWindow;
            })) {
          progress.faults.push_back("counter stream stalled at " + std::to_string(k));
          return;
        }
      }
      std::vector<int16_t> block = CounterBlock(k);
      int result = filter.pushBlock(kCounterStream, block.data(), kBlockBytes);
      std::lock_guard<std::mutex> lock(progress.mutex);
      if (result != kBlockBytes)
        progress.faults.push_back("counter push " + std::to_string(result));
      progress.counterPushed = k;
      progress.changed.notify_all();
    }
  });

  std::thread silent([&] {
    const std::vector<int16_t> block(kSamples, 0);
    for (int k = 1; k <= kBlocks; k++) {
      {
        std::unique_lock<std::mutex> lock(progress.mutex);
        int pushed = progress.silentPushed;
        if (!progress.waitFor(lock, [&] { return progress.counterPushed >= pushed - kWindow; })) {
          progress.faults.push_back("silent stream stalled at " + std::to_string(k));
          return;
        }
      }
      int result = filter.pushBlock(kSilentStream, block.data(), kBlockBytes);
      std::lock_guard<std::mutex> lock(progress.mutex);
      if (result != kBlockBytes) progress.faults.push_back("silent push " + std::to_string(result));
      progress.silentPushed = k;
      progress.changed.notify_all();
    }
  });

  counter.join();
  silent.join();
  {
    // All but the last four counter blocks have been sent; wait until they are in.
    std::unique_lock<std::mutex> lock(progress.mutex);
    progress.waitFor(lock, [&] { return progress.counterReceived >= kBlocks - 4; });
  }
  recorder.sendMarker();
  recording.join();

  EXPECT_EQ(progress.faults, std::vector<std::string>{});
  EXPECT_GE(progress.counterReceived, kBlocks - 4);
  EXPECT_LE(progress.counterReceived, kBlocks);
}

}  // namespace
