// The XOR parity code: the data header as a terminal reads it (with the test's own reader),
// the resumable send, the parity packets, the receive side against the test's own peeling
// solver over every loss pattern, packets that must be dropped, and a run over loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Mervane/Core/GenericSink.h"
#include "Mervane/Core/MediaSessionTestSupport.h"
#include "Mervane/Core/TLXFecReceiveState.h"
#include "Mervane/Core/TLXFecSink.h"
#include "runtime/AssertCapture.h"
#include "runtime/OS.h"
#include "runtime/TestRuntime.h"
#include "runtime/UDPSocket.h"
#include "support/SimMediaTerminal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The coverage of each parity as the terminals know it, written out apart from the product.
const std::set<int> kCovers[5] = {{4, 5, 6, 9}, {0, 2, 4, 5}, {1, 3, 5, 8}, {0, 2, 7, 8, 9},
                                  {1, 3, 5, 6, 7}};

// Reads a big-endian 16-bit value; bytes 0x01, 0x2C give 300. at + 1 must be inside b.
uint16_t Word(const Bytes& b, size_t at) { return static_cast<uint16_t>((b[at] << 8) | b[at + 1]); }
// Two Words, high first; at offset 8 of a data header this gives the 32-bit time in milliseconds.
uint32_t Long(const Bytes& b, size_t at) {
  return (static_cast<uint32_t>(Word(b, at)) << 16) | Word(b, at + 2);
}
// Writes v big-endian, the inverse of Word, so an edited field reads back as v.
void SetWord(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

// The data header as a terminal reads it.
struct DataHeader {
  // At byte offsets 0, 2, 4, 6 and 8 to 11; the header is 12 bytes, which is why payload
  // comparisons start at offset 12.
  uint16_t flags, sequence, index, streamOffset;
  uint32_t timeMs;
  explicit DataHeader(const Bytes& b)
      : flags(Word(b, 0)), sequence(Word(b, 2)), index(Word(b, 4)), streamOffset(Word(b, 6)),
        timeMs(Long(b, 8)) {}
};

// An unopened socket with a demultiplexer, made before the sink that walks it.
struct UnopenedSocket {
  // Held in a base listed before TLXFecSink in CapturingFecSink, so this socket is constructed
  // before the sink receives its address and destroyed after it.
  UDPSocket socket_{nullptr, Socket::kWantsDemuxer};
};

// A FEC sink that hands its packets to the test instead of a socket, and can refuse the
// first `failures` of them.
class CapturingFecSink : private UnopenedSocket, public TLXFecSink {
 public:
  // deliver is overridden, so packets land in `sent` rather than on this socket.
  CapturingFecSink() : TLXFecSink(&socket_) {}
  std::vector<Bytes> sent;
  // While positive, each deliver call consumes one and reports failure, which send turns into
  // kNotYet.
  int failures = 0;
  // Counts every attempt, failed or not.
  int deliveries = 0;
  // Cleared when a test pushes many packets only to move the counters, so `sent` does not grow.
  bool keep = true;

 protected:
  bool deliver(const char* packet, uint32_t length) override {
    deliveries++;
    if (failures > 0) {
      failures--;
      return false;
    }
    if (keep) sent.emplace_back(packet, packet + length);
    return true;
  }
};

// Fills each byte with the low byte of a 32-bit draw; a fixed seed makes every test's packets
// repeatable.
Bytes RandomPacket(std::mt19937& random, size_t length) {
  Bytes packet(length);
  for (auto& byte : packet) byte = static_cast<uint8_t>(random());
  return packet;
}

int Send(TLXFecSink& sink, Bytes& packet) {
  return sink.send(reinterpret_cast<char*>(packet.data()), static_cast<uint32_t>(packet.size()));
}

// Returns intake's result unchanged: the tests expect 1 for a data packet, 0 for data index 9, 2
// for a parity, or one of the named kinds.
int Feed(TLXFecReceiveState& state, const Bytes& packet) {
  return state.intake(packet.data(), static_cast<uint32_t>(packet.size()));
}

// One group as sent with parity on: ten data packets and five parities.
struct Group {
  std::vector<Bytes> data;
  std::vector<Bytes> parity;
};

// With ten lengths this yields one full group; EXPECT_EQ flags any send that does not go out at
// once.
Group SendGroup(std::mt19937& random, const std::vector<size_t>& lengths) {
  CapturingFecSink sink;
  sink.setSendParity(true);
  for (size_t length : lengths) {
    Bytes packet = RandomPacket(random, length);
    EXPECT_EQ(Send(sink, packet), TLXFecSink::kSent);
  }
  Group group;
  // The low two flag bits are the kind: 2 marks data (as in the 2 | 8 flags), 1 marks parity.
  for (const Bytes& p : sink.sent) (Word(p, 0) & 3) == 2 ? group.data.push_back(p) : group.parity.push_back(p);
  return group;
}

class TLXFecTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }
};

TEST_F(TLXFecTest, DataHeaderAsTerminalsReadIt) {
  CapturingFecSink sink;
  std::mt19937 random(1);
  uint32_t offset = 0;
  // 25 packets cross two group boundaries, so the index wraps from 9 to 0 twice while the sequence
  // keeps counting.
  for (int i = 0; i < 25; i++) {
    Bytes packet = RandomPacket(random, 100 + i);  // odd and even lengths
    // The stamp must fall between the millisecond clock read just before and just after the send,
    // both read the same way.
    const auto before = static_cast<uint32_t>(OS::ElapsedMicroseconds() / 1000);
    ASSERT_EQ(Send(sink, packet), TLXFecSink::kSent);
    const auto after = static_cast<uint32_t>(OS::ElapsedMicroseconds() / 1000);
    DataHeader h(sink.sent.back());
    // Kind 2 with bit 8 set, plus 4 when the length is odd; i = 1 gives length 101 and flags 14.
    EXPECT_EQ(h.flags, (2 | 8) | ((100 + i) % 2 == 1 ? 4 : 0)) << i;
    EXPECT_EQ(h.sequence, i);
    EXPECT_EQ(h.index, i % 10);
    EXPECT_EQ(h.streamOffset, offset);
    EXPECT_GE(h.timeMs, before);
    EXPECT_LE(h.timeMs, after);
    // Offsets advance by each packet's full length and wrap at 49152; after the first two, 100 +
    // 101 = 201.
    offset = (offset + 100 + i) % 49152;
    // Everything after the header goes out as it was.
    EXPECT_TRUE(std::equal(packet.begin() + 12, packet.end(), sink.sent.back().begin() + 12));
  }
  EXPECT_EQ(sink.sent.size(), 25u);  // parity sending is off by default
}

TEST_F(TLXFecTest, StreamOffsetAndSequenceWrap) {
  struct Case {
    int packets;
    size_t length;
    uint16_t offset;
  };
  // 31 packets of 1600 bytes total 49600, which wraps at 49152 to 448 for the 32nd packet; 48 of
  // 1024 total exactly 49152, so the 49th starts at 0.
  for (const Case& c : {Case{31, 1600, 448}, Case{48, 1024, 0}}) {
    CapturingFecSink sink;
    Bytes packet(c.length);
    for (int i = 0; i < c.packets; i++) Send(sink, packet);
    Send(sink, packet);
    EXPECT_EQ(DataHeader(sink.sent.back()).streamOffset, c.offset) << c.packets;
  }
  CapturingFecSink sink;
  sink.keep = false;
  Bytes packet(12);
  // 65536 sends bring the 16-bit sequence back to 0, while the index keeps counting modulo 10, so
  // the next packet has index 65536 % 10 = 6.
  for (int i = 0; i < 65536; i++) Send(sink, packet);
  sink.keep = true;
  Send(sink, packet);
  EXPECT_EQ(DataHeader(sink.sent.back()).sequence, 0);
  EXPECT_EQ(DataHeader(sink.sent.back()).index, 65536 % 10);
}

TEST_F(TLXFecTest, ResumedSendStampsAndFoldsOnce) {
  CapturingFecSink sink;
  // The first three deliveries fail, so the same buffer is offered three more times before it goes
  // out.
  sink.failures = 3;
  Bytes packet(200, 0x33);
  for (int attempt = 0; attempt < 3; attempt++) {
    EXPECT_EQ(Send(sink, packet), TLXFecSink::kNotYet);
    packet[8] = packet[9] = packet[10] = packet[11] = 0xEE;  // a second stamp would undo this
  }
  // On the fourth try the packet goes out with the 0xEE time field intact, so the header was
  // stamped on the first attempt only.
  EXPECT_EQ(Send(sink, packet), TLXFecSink::kSent);
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(Long(sink.sent[0], 8), 0xEEEEEEEEu);
  // Sequence and offset advanced once for all four attempts.
  EXPECT_EQ(sink.sequence(), 1);
  EXPECT_EQ(sink.streamOffset(), 200);
  // Folded once: the parities covering index 0 hold the packet itself (as stamped, before
  // the test changed its time field).
  for (int p : {1, 3}) {
    // Parities 1 and 3 are the two whose coverage in kCovers includes index 0; after their 12-byte
    // header, bytes 8 to 11 of the folded copy are skipped because the test overwrote them in the
    // sent packet.
    const uint8_t* parity = sink.parity(p);
    EXPECT_EQ(std::memcmp(parity + 12, sink.sent[0].data(), 8), 0) << p;
    EXPECT_EQ(std::memcmp(parity + 12 + 12, sink.sent[0].data() + 12, 188), 0) << p;
    // The length word is the XOR of the folded lengths; with one packet it is that packet's 200.
    EXPECT_EQ((parity[10] << 8) | parity[11], 200) << p;
  }
  // The next send goes out at once with sequence 1, so the failed attempts used no sequence
  // number.
  EXPECT_EQ(Send(sink, packet), TLXFecSink::kSent);
  EXPECT_EQ(DataHeader(sink.sent.back()).sequence, 1);
}

TEST_F(TLXFecTest, ParityPacketsFollowTheTenthDataPacketWhenAskedFor) {
  std::mt19937 random(2);
  std::vector<size_t> lengths;
  // 12 + (0 to 1588) gives lengths from a bare header up to 1600 bytes, the size of the parity
  // area.
  for (int i = 0; i < 10; i++) lengths.push_back(12 + random() % 1589);
  CapturingFecSink sink;
  sink.setSendParity(true);
  for (size_t length : lengths) {
    Bytes packet = RandomPacket(random, length);
    ASSERT_EQ(Send(sink, packet), TLXFecSink::kSent);
  }
  // Ten data packets, then the five parities sent right after the tenth.
  ASSERT_EQ(sink.sent.size(), 15u);
  const std::vector<Bytes> data(sink.sent.begin(), sink.sent.begin() + 10);
  for (int p = 0; p < 5; p++) {
    const Bytes& parity = sink.sent[10 + p];
    // A parity is 1612 bytes, a 12-byte header plus the 1600-byte XOR area, whatever the data
    // lengths.
    ASSERT_EQ(parity.size(), 1612u);
    EXPECT_EQ(Word(parity, 0), 1);
    EXPECT_EQ(Word(parity, 2), 0);  // the group's first sequence number
    EXPECT_EQ(Word(parity, 4), p);
    EXPECT_EQ(Word(parity, 6), 0);
    uint16_t mask = 0;
    uint16_t lengthXor = 0;
    // Shorter packets are XORed as if zero-padded to 1600 bytes, so a rebuilt packet needs the
    // length word to be cut to size.
    Bytes expected(1600, 0);
    for (int i : kCovers[p]) {
      mask |= static_cast<uint16_t>(1 << i);
      lengthXor ^= static_cast<uint16_t>(data[i].size());
      for (size_t k = 0; k < data[i].size(); k++) expected[k] ^= data[i][k];
    }
    // Bit i is set for each covered index; parity 0 covers 4, 5, 6 and 9, giving 0x0270.
    EXPECT_EQ(Word(parity, 8), mask) << p;
    EXPECT_EQ(Word(parity, 10), lengthXor) << p;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), parity.begin() + 12)) << p;
  }
  // The next group starts from cleared parities.
  Bytes packet(20, 1);
  Send(sink, packet);
  // Parity 1 covers index 0, and the 11th packet takes index 0, so its mask holds only bit 0 if
  // the parities were cleared.
  EXPECT_EQ((sink.parity(1)[8] << 8) | sink.parity(1)[9], 1);
}

TEST_F(TLXFecTest, PacketOverParitySizeGoesOutUnprotected) {
  // Collects asserts raised inside the sink so the test can require that none were raised.
  ScopedAssertCapture asserts;
  CapturingFecSink sink;
  Bytes small(100, 1);
  Send(sink, small);
  // Snapshot of parity 1 after one 100-byte packet at index 0.
  Bytes parityBefore(sink.parity(1), sink.parity(1) + 1612);
  // 8192 bytes exceed the 1600-byte XOR area: it is sent and takes index 1, but folds into no
  // parity, which the two checks below confirm.
  Bytes relay(8192, 2);
  ASSERT_EQ(Send(sink, relay), TLXFecSink::kSent);
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[1].size(), 8192u);
  EXPECT_EQ(DataHeader(sink.sent[1]).index, 1);
  EXPECT_EQ(Bytes(sink.parity(1), sink.parity(1) + 1612), parityBefore);
  // Parity 2 covers index 1, so a zero mask shows the large packet was not folded.
  EXPECT_EQ(sink.parity(2)[8] | sink.parity(2)[9], 0);  // index 1's parities untouched
  Bytes tiny(11);
  // Fewer than 12 bytes cannot hold the header, so send refuses it.
  EXPECT_EQ(Send(sink, tiny), TLXFecSink::kRefused);
  EXPECT_EQ(asserts.Count(), 0u);
}

// The peeling solver: a received parity with exactly one unknown covered packet yields it.
std::set<int> Peel(std::set<int> known, int parityLost) {
  // Repeats passes until none learns a packet; a parity whose bit is set in parityLost is never
  // used. Knowing all but 6, parity 0 (4, 5, 6, 9) has one unknown and yields 6.
  for (bool changed = true; changed;) {
    changed = false;
    for (int p = 0; p < 5; p++) {
      if ((parityLost >> p) & 1) continue;
      std::vector<int> unknown;
      for (int i : kCovers[p]) {
        if (!known.count(i)) unknown.push_back(i);
      }
      // The `|| changed` keeps an earlier success in the same pass from being overwritten.
      if (unknown.size() == 1) changed = known.insert(unknown[0]).second || changed;
    }
  }
  return known;
}

TEST_F(TLXFecTest, ReceiveRebuildsExactlyWhatPeelingRecoversForEveryLossPattern) {
  std::mt19937 random(3);
  std::vector<size_t> lengths;
  for (int i = 0; i < 10; i++) lengths.push_back(12 + random() % 1589);
  const Group group = SendGroup(random, lengths);
  ASSERT_EQ(group.data.size(), 10u);
  ASSERT_EQ(group.parity.size(), 5u);

  TLXFecReceiveState state;
  // Lost parity sets: none, each single one, the pairs {0, 1}, {2, 3}, {0, 4}, {3, 4}, and all
  // five.
  for (int parityLost : {0, 1, 2, 4, 8, 16, 3, 12, 17, 24, 31}) {
    for (bool parityFirst : {false, true}) {
      // Parity-first order is tried only with no parity lost.
      if (parityFirst && parityLost != 0) continue;
      // Every one of the 1024 subsets of the ten data packets, as a bit mask over indices.
      for (int lost = 0; lost < 1024; lost++) {
        SCOPED_TRACE("lost data " + std::to_string(lost) + ", lost parity " +
                     std::to_string(parityLost) + (parityFirst ? ", parity first" : ""));
        // One state is reused, so reset must clear every slot or the previous pattern's packets
        // would appear.
        state.reset();
        auto feedParity = [&] {
          for (int p = 0; p < 5; p++) {
            if (!((parityLost >> p) & 1)) ASSERT_EQ(Feed(state, group.parity[p]), 2);
          }
        };
        if (parityFirst) feedParity();
        std::set<int> known;
        for (int i = 0; i < 10; i++) {
          if ((lost >> i) & 1) continue;
          known.insert(i);
          ASSERT_EQ(Feed(state, group.data[i]), i == 9 ? 0 : 1);
        }
        if (!parityFirst) feedParity();
        // The receive state must rebuild exactly what peeling recovers, no more and no less.
        const std::set<int> expected = Peel(known, parityLost);
        for (int i = 0; i < 10; i++) {
          if (!expected.count(i)) {
            ASSERT_EQ(state.slotLength(i), 0) << i;
            continue;
          }
          ASSERT_EQ(state.slotLength(i), group.data[i].size()) << i;
          ASSERT_EQ(std::memcmp(state.slotData(i), group.data[i].data(), group.data[i].size()), 0)
              << i;
          // A slot counts as rebuilt only when its own data never arrived.
          ASSERT_EQ(state.isRebuilt(i), !known.count(i)) << i;
        }
      }
    }
  }
}

TEST_F(TLXFecTest, ReceiveDropsPacketsThatDoNotFit) {
  std::mt19937 random(4);
  const Group group = SendGroup(random, std::vector<size_t>(10, 300));
  struct Case {
    const char* name;
    Bytes packet;
  };
  auto edited = [](Bytes b, size_t at, uint16_t v) {
    SetWord(b, at, v);
    return b;
  };
  auto resized = [](Bytes b, size_t size) {
    b.resize(size);
    return b;
  };
  // Data index must be below 10, data at most 1600 bytes and at least 12, parity index below 5 and
  // parity exactly 1612 bytes; flags 8 and 11 give the kinds 0 and 3.
  const std::vector<Case> cases = {
      {"data index 10", edited(group.data[3], 4, 10)},
      {"data index 65535", edited(group.data[3], 4, 65535)},
      {"data over 1600 bytes", resized(group.data[3], 1601)},
      {"under a header", resized(group.data[3], 11)},
      {"empty", Bytes()},
      {"parity index 5", edited(group.parity[0], 4, 5)},
      {"parity of 1611 bytes", resized(group.parity[0], 1611)},
      {"parity of 1613 bytes", resized(group.parity[0], 1613)},
      {"parity of 11 bytes", resized(group.parity[0], 11)},
      {"kind 0", edited(group.data[3], 0, 8)},
      {"kind 3", edited(group.data[3], 0, 11)},
  };
  ScopedAssertCapture asserts;
  for (const Case& c : cases) {
    TLXFecReceiveState state;
    // A fresh state per case, so a dropped packet must leave no slot filled and no window open.
    EXPECT_EQ(Feed(state, c.packet), TLXFecReceiveState::kDropped) << c.name;
    for (int i = 0; i < 10; i++) EXPECT_EQ(state.slotLength(i), 0) << c.name;
    EXPECT_FALSE(state.inWindow(0)) << c.name;
  }
  EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(TLXFecTest, ReceiveDiscardsRebuildsThatAreNotSoundPackets) {
  std::mt19937 random(5);
  const Group group = SendGroup(random, std::vector<size_t>(10, 300));
  // Parity 0 covers 4, 5, 6 and 9: with 6 lost it rebuilds 6 from its length word and XOR.
  const uint16_t othersXor = 300 ^ 300 ^ 300;
  struct Case {
    const char* name;
    uint16_t lengthXor;  // the parity's length word
    bool wrongIndex;
    bool rebuilt;
  };
  ScopedAssertCapture asserts;
  for (const Case& c : {Case{"sound", static_cast<uint16_t>(othersXor ^ 300), false, true},
                        Case{"length 0", othersXor, false, false},
                        Case{"length 1700", static_cast<uint16_t>(othersXor ^ 1700), false, false},
                        Case{"length 5", static_cast<uint16_t>(othersXor ^ 5), false, false},
                        Case{"index field not 6", static_cast<uint16_t>(othersXor ^ 300), true,
                             false}}) {
    Bytes parity = group.parity[0];
    SetWord(parity, 10, c.lengthXor);
    // Flipping bit 0 of parity byte 17 flips byte 5 of the rebuild, the low byte of its index
    // word, so it reads 7 instead of 6.
    if (c.wrongIndex) parity[12 + 5] ^= 1;
    TLXFecReceiveState state;
    for (int i : {4, 5, 9}) Feed(state, group.data[i]);
    // The parity is accepted and returns 2 even when its rebuild is discarded.
    EXPECT_EQ(Feed(state, parity), 2) << c.name;
    EXPECT_EQ(state.slotLength(6), c.rebuilt ? 300 : 0) << c.name;
    EXPECT_EQ(state.isRebuilt(6), c.rebuilt) << c.name;
  }
  EXPECT_EQ(asserts.Count(), 0u);

  // A parity that arrives twice counts once.
  TLXFecReceiveState state;
  EXPECT_EQ(Feed(state, group.parity[0]), 2);
  // If the duplicate had been XORed in twice it would cancel itself, and 6 could not be rebuilt to
  // match below.
  EXPECT_EQ(Feed(state, group.parity[0]), 2);
  for (int i : {4, 5, 9}) Feed(state, group.data[i]);
  ASSERT_EQ(state.slotLength(6), 300);
  EXPECT_EQ(std::memcmp(state.slotData(6), group.data[6].data(), 300), 0);
}

TEST_F(TLXFecTest, WindowWrapsAtTheEndOfTheSequenceSpace) {
  TLXFecReceiveState state;
  EXPECT_FALSE(state.inWindow(0));
  std::mt19937 random(6);
  Group group = SendGroup(random, std::vector<size_t>(10, 40));
  Bytes packet = group.data[2];
  // Sequence 65532 at index 2 puts the group start at 65530 and its end at 65539 mod 65536 = 3.
  SetWord(packet, 2, 65532);  // index 2: the window is 65530 to 3
  EXPECT_EQ(Feed(state, packet), 1);
  for (uint16_t in : {65530, 65535, 0, 3}) EXPECT_TRUE(state.inWindow(in)) << in;
  for (uint16_t out : {65529, 4, 100}) EXPECT_FALSE(state.inWindow(out)) << out;
  SetWord(packet, 2, 4);
  // 4 is one past the window's end.
  EXPECT_EQ(Feed(state, packet), TLXFecReceiveState::kOutsideWindow);
  SetWord(packet, 2, 3);
  SetWord(packet, 4, 9);
  // Sequence 3 at index 9 is the window's last packet, which completes the group.
  EXPECT_EQ(Feed(state, packet), TLXFecReceiveState::kGroupComplete);
  EXPECT_EQ(state.lastSequence(), 3);
}

TEST_F(TLXFecTest, LostPacketsComeBackOverLoopbackWhenPeelingAllows) {
  // Non-blocking, with a demultiplexer so a GenericSink task can address the terminal.
  UDPSocket socket(nullptr, Socket::kNonBlockingSocketType | Socket::kWantsDemuxer);
  ASSERT_EQ(socket.Open(), 0);
  ASSERT_EQ(socket.Bind(kLoopbackHost, 0), 0);
  SimMediaTerminal terminal(LoopbackHost(2));
  auto* sink = new GenericSink(&socket);
  // The task sends the socket's packets to the terminal's port; it is removed and deleted once all
  // 30 have arrived.
  ASSERT_EQ(socket.GetDemuxer()->AddTask(LoopbackHost(2), terminal.port(), sink), 0u);

  TLXFecSink fec(&socket);
  fec.setSendParity(true);
  std::mt19937 random(7);
  for (int i = 0; i < 20; i++) {
    Bytes packet = RandomPacket(random, 12 + 256);
    ASSERT_EQ(Send(fec, packet), TLXFecSink::kSent);
  }
  // 20 data packets with parity on make two groups: 20 data packets plus 10 parities.
  ASSERT_TRUE(terminal.waitForCount(30));
  socket.GetDemuxer()->RemoveTask(sink);
  delete sink;

  // Data 6 of the first group and data 0 and 2 of the second are lost on the way.
  const std::set<int> lost = {6, 10, 12};
  std::vector<Bytes> received;
  for (const SimMediaDatagram& d : terminal.datagrams()) received.push_back(d.bytes);
  TLXFecReceiveState state;
  bool firstGroupChecked = false;
  for (const Bytes& packet : received) {
    // Only data packets are skipped by sequence; parities always pass.
    if ((Word(packet, 0) & 3) == 2 && lost.count(Word(packet, 2))) continue;
    int result = Feed(state, packet);
    // The first packet of the second group falls outside the first group's window, the moment to
    // check the rebuild of 6 and restart with a reset state.
    if (result == TLXFecReceiveState::kOutsideWindow) {
      ASSERT_TRUE(state.isRebuilt(6));
      for (const Bytes& original : received) {
        if ((Word(original, 0) & 3) == 2 && Word(original, 2) == 6) {
          ASSERT_EQ(state.slotLength(6), original.size());
          EXPECT_EQ(std::memcmp(state.slotData(6), original.data(), original.size()), 0);
        }
      }
      firstGroupChecked = true;
      state.reset();
      result = Feed(state, packet);
    }
    ASSERT_GE(result, 0);
  }
  EXPECT_TRUE(firstGroupChecked);
  // Indices 0 and 2 stay empty: parities 1 and 3 are the only ones covering them and each covers
  // both, so peeling never finds one unknown.
  EXPECT_EQ(state.slotLength(0), 0);
  EXPECT_EQ(state.slotLength(2), 0);
  // Every other slot holds a 268-byte packet, 12 header bytes plus 256.
  for (int i : {1, 3, 4, 5, 6, 7, 8, 9}) EXPECT_EQ(state.slotLength(i), 268) << i;
}

}  // namespace
