// The pending requests of an upper-server link: a reply takes its entry and every older
// one, an unknown CSeq takes only the older ones, the order survives the wrap from 65535 to
// 1, the heap is capped and frees what it holds (LeakSanitizer checks the rest).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Mervane/Core/QXPendingRequests.h"

namespace {

constexpr uint16_t kLogin = 3;
constexpr uint16_t kOnline = 4;

struct Case {
  std::string name;
  std::vector<std::pair<uint16_t, uint16_t>> added;  // CSeq, kind, in sending order
  uint16_t taken;
  int result;
  uint16_t kind;                    // when the result is 0
  std::vector<uint16_t> remaining;  // CSeqs left, oldest first
};

TEST(QXPendingRequestsTest, TakeRemovesTheEntryAndOnlyOlderOnes) {
  const Case cases[] = {
      {"reply to an ONLINE", {{1, kLogin}, {2, kOnline}, {3, kOnline}, {4, kOnline}}, 3, 0,
       kOnline, {4}},
      {"reply to the login", {{1, kLogin}, {2, kOnline}}, 1, 0, kLogin, {2}},
      {"unknown CSeq older than all", {{2, kLogin}, {3, kOnline}}, 1, -1, 0, {2, 3}},
      {"unknown CSeq between", {{2, kLogin}, {3, kOnline}, {5, kOnline}, {6, kOnline}}, 4, -1,
       0, {5, 6}},
      {"unknown CSeq newer than all", {{2, kLogin}, {3, kOnline}}, 9, -1, 0, {}},
      {"empty", {}, 5, -1, 0, {}},
      {"after the wrap", {{65534, kLogin}, {65535, kOnline}, {1, kOnline}, {2, kOnline}}, 1, 0,
       kOnline, {2}},
      {"unknown before the wrap", {{65535, kLogin}, {1, kOnline}, {2, kOnline}}, 65534, -1, 0,
       {65535, 1, 2}},
      {"unknown across the wrap", {{65534, kLogin}, {65535, kOnline}, {3, kOnline}}, 1, -1, 0,
       {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QXPendingRequests pending;
    for (const auto& [cseq, kind] : c.added) pending.addPending(cseq, kind);
    uint16_t kind = 0;
    EXPECT_EQ(pending.takePending(c.taken, &kind), c.result);
    if (c.result == 0) {
      EXPECT_EQ(kind, c.kind);
    }
    ASSERT_EQ(pending.size(), c.remaining.size());
    for (uint16_t cseq : c.remaining) EXPECT_EQ(pending.takePending(cseq, &kind), 0) << cseq;
  }
}

TEST(QXPendingRequestsTest, HeapIsCappedByDroppingTheOldest) {
  QXPendingRequests pending;
  const uint16_t added = QXPendingRequests::kCapacity + 6;
  for (uint16_t cseq = 1; cseq <= added; ++cseq) pending.addPending(cseq, kOnline);
  EXPECT_EQ(pending.size(), QXPendingRequests::kCapacity);
  uint16_t kind = 0;
  EXPECT_EQ(pending.takePending(6, &kind), -1);
  EXPECT_EQ(pending.size(), QXPendingRequests::kCapacity);
  EXPECT_EQ(pending.takePending(7, &kind), 0);
  EXPECT_EQ(pending.size(), QXPendingRequests::kCapacity - 1);
}

}  // namespace
