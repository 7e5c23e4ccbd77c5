// The fixture of the upper-server link tests: the runtime, the bus and the record builder;
// link timings scaled to a tenth (one slow test keeps the real ones); the records of the
// cascade client (kind 6) and the record-server link (kind 9) captured by byte offsets.
// TearDown ends every link, waits until both link tables are empty and drains the bus, so
// that nothing reaches the next test.
#ifndef MERVANE_TESTS_CORE_UPPERLINKFIXTURE_H_
#define MERVANE_TESTS_CORE_UPPERLINKFIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BusCapture.h"
#include "Mervane/Core/QXServerLinkTable.h"
#include "support/SimUpperServer.h"

namespace upperlink {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Offsets of the record fields the tests read (64-bit layouts of the record builder).
constexpr size_t kSourceOffset = 4;
constexpr size_t kCSeqOffset = 8;
constexpr size_t kBodyLengthOffset = 16;
constexpr size_t kDataIdOffset = 20;
constexpr size_t kDataTextOffset = 24;
constexpr size_t kBodyTextOffset = 32;
constexpr size_t kLoginTextOffset = 88;
constexpr size_t kTerminalIdOffset = 16;
constexpr size_t kTerminalTypeOffset = 20;
constexpr size_t kValueOffset = 24;
constexpr size_t kOptionTypeOffset = 4;
constexpr size_t kOptionTerminalOffset = 8;
constexpr size_t kOptionDataOffset = 32;

// How late the simulated server may read one message under a loaded sanitizer run. Gaps are
// taken where the server reads, so one late read shortens the next gap by as much.
constexpr int64_t kReadJitterMs = 50;

// Event that TearDown posts to learn that the bus has delivered everything before it.
constexpr uint16_t kDrainEvent = 999;

inline int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

inline int64_t msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration_cast<milliseconds>(b - a).count();
}

}  // namespace upperlink

class UpperLinkFixture : public ::testing::Test {
 protected:
  // A tenth of the real timings (the session timeout too).
  static QXLinkTimings scaledTimings();

  explicit UpperLinkFixture(QXLinkTimings timings = scaledTimings()) : timings_(timings) {}

  void SetUp() override;
  void TearDown() override;

  const QXLinkTimings& timings() const { return timings_; }
  BusCapture& cascadeRecords() { return *cascade_; }
  BusCapture& recordRecords() { return *record_; }

  // Checks that each ONLINE came after the message before it (LOGIN first) by more than the
  // ONLINE interval and at most one run and the read jitter later.
  void expectOnlineGaps(upperlink::Clock::time_point login,
                        const std::vector<SimUpperServer::Received>& onlines) const;

  // The current state of a link, or -5.
  static int cascadeState(uint32_t handle);
  static int recordState(uint32_t handle);

 private:
  const QXLinkTimings timings_;
  std::unique_ptr<BusCapture> cascade_;
  std::unique_ptr<BusCapture> record_;
};

#endif  // MERVANE_TESTS_CORE_UPPERLINKFIXTURE_H_
