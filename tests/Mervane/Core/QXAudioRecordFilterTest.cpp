/*
 * Drives the record filter end to end over loopback UDP: a filter with one or two registered
 * streams sends to a RecordReceiver, and each test pushes blocks and compares what arrives with
 * RecordPacket of the expected samples. The tests rely on one pattern: a stream holds four blocks,
 * and the fifth push sends the oldest, mixed with the other stream's oldest block or with silence.
 * The fixture also captures console log lines so that warnings can be counted. OpenDescriptorCount
 * shows whether a setDestination call opened a socket.
 */
#include "Mervane/Core/QXAudioRecordFilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Mervane/Core/RecordReceiver.h"
#include "Mervane/Core/TLXLogger.h"
#include "runtime/Socket.h"
#include "support/ProcessCounts.h"

namespace {

using Samples = std::vector<int16_t>;

constexpr uint32_t kStreamA = 0x1001;
constexpr uint32_t kStreamB = 0x2002;
constexpr uint16_t kBlockBytes = 320;
constexpr uint32_t kBlockSamples = kBlockBytes / 2;

// A block whose samples all differ from those of other seeds, extremes included.
Samples PatternBlock(int seed) {
  Samples block(kBlockSamples);
  for (uint32_t i = 0; i < kBlockSamples; i++) {
    // Sample i is seed * 1000 + 7i - 500, so for seed 1 sample 1 is 507; the largest value, seed 6
    // at i = 159, is 6613, which fits in int16.
    block[i] = static_cast<int16_t>(seed * 1000 + static_cast<int>(i) * 7 - 500);
  }
  // Sample 0 is set to full scale, positive for even seeds and negative for odd ones, so a block
  // that passes through unchanged shows the extremes are not altered.
  block[0] = seed % 2 == 0 ? INT16_MAX : INT16_MIN;
  return block;
}

int Push(QXAudioRecordFilter& filter, uint32_t id, const Samples& block) {
  // The size is in bytes, two per sample, so a block of 160 samples is pushed as 320.
  return filter.pushBlock(id, block.data(), static_cast<uint16_t>(block.size() * 2));
}

class QXAudioRecordFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Socket::CreateEventThread();
    // The sink holds this, and mutex_ serializes its appends to lines_ with countLines.
    TLXLogger::instance()->setConsoleSink([this](std::string_view text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(text);
    });
    ASSERT_EQ(filter_.setDestination("127.0.0.1", recorder_.port()), 0);
  }
  // The sink must be cleared because its lambda points at a fixture that is about to be destroyed.
  void TearDown() override { TLXLogger::instance()->setConsoleSink(nullptr); }

  int countLines(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    // Matches text anywhere in a line, so the prefix "record filter" counts every warning the
    // filter logs.
    for (const std::string& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  // Expects exactly one datagram waiting, equal to `packet`.
  void expectOnly(const std::string& packet) {
    std::optional<RecordDatagram> datagram = recorder_.next();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->bytes, packet);
    EXPECT_TRUE(recorder_.drainToMarker().empty());
  }

  // recorder_ is declared before filter_, so it exists when SetUp passes its port, and filter_ is
  // destroyed before it.
  RecordReceiver recorder_;
  QXAudioRecordFilter filter_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(QXAudioRecordFilterTest, OneStreamSendsTheOldestBlockUnchangedOnTheFifth) {
  ASSERT_EQ(filter_.addStream(kStreamA), 0);
  // Four blocks only fill the queue; nothing is sent yet.
  for (int seed = 1; seed <= 4; seed++)
    EXPECT_EQ(Push(filter_, kStreamA, PatternBlock(seed)), kBlockBytes);
  EXPECT_TRUE(recorder_.drainToMarker().empty());

  EXPECT_EQ(Push(filter_, kStreamA, PatternBlock(5)), kBlockBytes);
  // The fifth push sends block 1 byte for byte, its full-scale sample included.
  expectOnly(RecordPacket(PatternBlock(1)));
  // Then one block out for each block in, oldest first.
  EXPECT_EQ(Push(filter_, kStreamA, PatternBlock(6)), kBlockBytes);
  expectOnly(RecordPacket(PatternBlock(2)));
}

TEST_F(QXAudioRecordFilterTest, TwoStreamsMixWithAGainThatStartsAtOneInEachBlock) {
  struct Case {
    Samples a, b, mixed;
  };
  // 32767 + 32767 clips, so the gain halves and the sum scales back to 32767; sample 2 is then
  // 2000 * 0.53125 = 1062.5, cut to 1062. The negative case cuts -1062.5 to -1062, so values round
  // toward zero.
  const Case cases[] = {
      // Full scale: the gain drops to 0.5 at the clip, recovers to 0.53125 for sample 2.
      {{32767, 1000}, {32767, 1000}, {32767, 1062}},
      {{-32768, -1000}, {-32768, -1000}, {-32768, -1062}},
      {{32767, -1000}, {-32768, 1000}, {-1, 0}},
      {{100, -200}, {50, 20}, {150, -180}},
  };
  const Samples plain = {1000, -1000};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a[0]);
    // Each case gets a fresh receiver and filter, so gain and queues cannot carry over from one
    // case to the next.
    RecordReceiver recorder;
    QXAudioRecordFilter filter;
    ASSERT_EQ(filter.setDestination("127.0.0.1", recorder.port()), 0);
    ASSERT_EQ(filter.addStream(kStreamA), 0);
    ASSERT_EQ(filter.addStream(kStreamB), 0);
    for (const auto& [id, first] : {std::pair{kStreamA, c.a}, std::pair{kStreamB, c.b}}) {
      EXPECT_EQ(Push(filter, id, first), 4);
      for (int i = 0; i < 3; i++) EXPECT_EQ(Push(filter, id, plain), 4);
    }
    // Both queues now hold four blocks, so A's fifth and sixth pushes send two datagrams.
    EXPECT_EQ(Push(filter, kStreamA, plain), 4);
    EXPECT_EQ(Push(filter, kStreamA, plain), 4);

    std::optional<RecordDatagram> first = recorder.next();
    std::optional<RecordDatagram> second = recorder.next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->bytes, RecordPacket(c.mixed));
    // The next block mixes at full gain again.
    EXPECT_EQ(second->bytes, RecordPacket({2000, -2000}));
    EXPECT_TRUE(recorder.drainToMarker().empty());
  }
}

TEST_F(QXAudioRecordFilterTest, AStreamThatRunsDryContributesSilence) {
  ASSERT_EQ(filter_.addStream(kStreamA), 0);
  ASSERT_EQ(filter_.addStream(kStreamB), 0);
  // A holds 100, 200, 300 and 400, and B holds only 7.
  for (int seed = 1; seed <= 4; seed++) Push(filter_, kStreamA, Samples(kBlockSamples, 100 * seed));
  Push(filter_, kStreamB, Samples(kBlockSamples, 7));
  // B's only block is mixed once, then B is silent.
  Push(filter_, kStreamA, Samples(kBlockSamples, 500));
  // A's 100 plus B's 7.
  expectOnly(RecordPacket(Samples(kBlockSamples, 107)));
  Push(filter_, kStreamA, Samples(kBlockSamples, 600));
  // A's 200 alone; B contributes silence.
  expectOnly(RecordPacket(Samples(kBlockSamples, 200)));
}

TEST_F(QXAudioRecordFilterTest, OnlyAnAcceptedBlockFixesTheBlockSize) {
  ASSERT_EQ(filter_.addStream(kStreamA), 0);
  // One byte longer than the largest block, so a size past the limit still reads inside the
  // buffer.
  const std::string tooLong(QXAudioRecordFilter::kMaxBlockSize + 1, 'x');
  EXPECT_EQ(filter_.pushBlock(kStreamB, tooLong.data(), 100), 0);  // not registered
  // Past the limit gives -1, while an unregistered stream and an empty block give 0.
  EXPECT_EQ(filter_.pushBlock(kStreamA, tooLong.data(), 1501), -1);
  EXPECT_EQ(filter_.pushBlock(kStreamA, tooLong.data(), 0), 0);

  // None of them was queued or fixed the size: five blocks of 320 bytes make one datagram.
  for (int seed = 1; seed <= 5; seed++)
    EXPECT_EQ(Push(filter_, kStreamA, PatternBlock(seed)), kBlockBytes);
  expectOnly(RecordPacket(PatternBlock(1)));
  EXPECT_EQ(countLines("record filter"), 0);
}

TEST_F(QXAudioRecordFilterTest, BlockOfAnotherSizeIsRefusedWithOneWarningPerFilter) {
  ASSERT_EQ(filter_.addStream(kStreamA), 0);
  EXPECT_EQ(Push(filter_, kStreamA, PatternBlock(1)), kBlockBytes);
  const std::string other(QXAudioRecordFilter::kMaxBlockSize, 'y');
  // Sizes just below, just above, far above and far below the fixed 320 are all refused.
  for (uint16_t size : {uint16_t{318}, uint16_t{322}, uint16_t{1500}, uint16_t{1}}) {
    EXPECT_EQ(filter_.pushBlock(kStreamA, other.data(), size), -1) << size;
  }
  EXPECT_EQ(countLines("record filter: block of 318 bytes refused, block size is 320"), 1);
  EXPECT_EQ(countLines("record filter"), 1);

  // Nothing of them was queued.
  for (int seed = 2; seed <= 5; seed++)
    EXPECT_EQ(Push(filter_, kStreamA, PatternBlock(seed)), kBlockBytes);
  expectOnly(RecordPacket(PatternBlock(1)));

  // A second filter with no destination fixes its own size at 4 bytes and logs its own warning, so
  // the one-warning rule applies per filter.
  QXAudioRecordFilter second;
  ASSERT_EQ(second.addStream(kStreamA), 0);
  EXPECT_EQ(second.pushBlock(kStreamA, other.data(), 4), 4);
  EXPECT_EQ(second.pushBlock(kStreamA, other.data(), 6), -1);
  EXPECT_EQ(countLines("record filter"), 2);
}

TEST_F(QXAudioRecordFilterTest, AThirdStreamIsRefusedAndItsBlocksIgnored) {
  EXPECT_EQ(filter_.addStream(kStreamA), 0);
  EXPECT_EQ(filter_.addStream(kStreamB), 0);
  EXPECT_EQ(filter_.addStream(0x3003), -1);
  // Had these been queued, eight pushes would have sent a datagram.
  for (int i = 0; i < 8; i++) EXPECT_EQ(Push(filter_, 0x3003, PatternBlock(i)), 0);
  EXPECT_TRUE(recorder_.drainToMarker().empty());
}

TEST_F(QXAudioRecordFilterTest, HostThatIsNotADottedAddressIsRefusedWithoutASocket) {
  // None of these is four decimal parts of 0 to 255 with nothing around them.
  const char* const texts[] = {nullptr,      "",           "localhost",  "256.0.0.1",
                               "127.0.0",    "127.1",      "0x7f.0.0.1", " 127.0.0.1",
                               "127.0.0.1 ", "127.0.0.1x", "::1"};
  for (const char* text : texts) {
    SCOPED_TRACE(text == nullptr ? "(null)" : text);
    const size_t before = OpenDescriptorCount();
    QXAudioRecordFilter filter;
    EXPECT_EQ(filter.setDestination(text, recorder_.port()), -1);
    // An unchanged count shows each refusal happened before any socket was opened.
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
}

TEST_F(QXAudioRecordFilterTest, SecondDestinationKeepsTheSocketAndMovesTheTarget) {
  // It is created before the count is taken, so its own descriptors are already included.
  RecordReceiver second;
  const size_t before = OpenDescriptorCount();
  QXAudioRecordFilter filter;
  ASSERT_EQ(filter.setDestination("127.0.0.1", recorder_.port()), 0);
  EXPECT_EQ(OpenDescriptorCount(), before + 1);
  ASSERT_EQ(filter.addStream(kStreamA), 0);
  for (int seed = 1; seed <= 5; seed++) Push(filter, kStreamA, PatternBlock(seed));
  std::optional<RecordDatagram> toFirst = recorder_.next();
  ASSERT_TRUE(toFirst.has_value());
  EXPECT_EQ(toFirst->bytes, RecordPacket(PatternBlock(1)));

  ASSERT_EQ(filter.setDestination("127.0.0.1", second.port()), 0);
  // A refused text leaves the target as it was.
  EXPECT_EQ(filter.setDestination("bad", recorder_.port()), -1);
  // Retargeting and the refused text open no further descriptor.
  EXPECT_EQ(OpenDescriptorCount(), before + 1);
  // Blocks 2 to 5 are still queued, so this push sends block 2, now to the second receiver.
  Push(filter, kStreamA, PatternBlock(6));
  std::optional<RecordDatagram> toSecond = second.next();
  ASSERT_TRUE(toSecond.has_value());
  EXPECT_EQ(toSecond->bytes, RecordPacket(PatternBlock(2)));
  // The same source port shows the socket was reused.
  EXPECT_EQ(toSecond->fromPort, toFirst->fromPort);  // the same socket
  EXPECT_TRUE(recorder_.drainToMarker().empty());
}

}  // namespace
