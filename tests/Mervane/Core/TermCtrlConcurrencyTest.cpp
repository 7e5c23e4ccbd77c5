// Many logins for one terminal id at the same moment, and a reset racing a newcomer's
// login: one session ends up registered, it is the last to log in, and no logout record
// names the id while that session lives.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Mervane/Core/TLXLogger.h"
#include "TermCtrlFixture.h"
#include "runtime/TestRuntime.h"
#include "support/LoopbackPeer.h"
#include "support/SimTlxFleet.h"

namespace {

constexpr int kConnections = 50;
constexpr int kRounds = 20;
constexpr uint32_t kTypeIP = 2;

// The logger's lines in the order they were written.
class OrderedLog {
 public:
  OrderedLog() {
    TLXLogger::instance()->setConsoleSink([this](std::string_view text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(text);
    });
  }
  ~OrderedLog() { TLXLogger::instance()->setConsoleSink(nullptr); }

  // Takes the lines that contain `part`.
  std::vector<std::string> take(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& line : lines_) {
      if (line.find(part) != std::string::npos) found.push_back(line);
    }
    lines_.clear();
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::string peerOf(int fd) { return "peer 127.0.0.1:" + std::to_string(LocalPort(fd)) + " "; }

class TermCtrlConcurrencyTest : public TermCtrlTest {};

TEST_F(TermCtrlConcurrencyTest, FiftyLoginsForOneIdAtOnce) {
  OrderedLog log;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const uint32_t id = 500 + round;
    const std::string idText = "client:" + std::to_string(id) + " taken over";
    log.take(idText);
    const size_t loginsBefore = records().count(1);
    const size_t logoutsBefore = records().count(0);
    {
      SimTlxFleet fleet(kConnections, id, /*oneId=*/true);
      ASSERT_TRUE(fleet.connectAll(port(), /*loginOnConnect=*/false));
      expectSessions(kConnections);
      ASSERT_TRUE(fleet.pumpUntil([&] { return fleet.connectedCount() == kConnections; }));
      fleet.loginAll();

      // Every login is answered, and all but one connection are closed by a newer login.
      ASSERT_TRUE(fleet.pumpUntil([&] {
        return fleet.repliesDone() == kConnections && fleet.closedCount() == kConnections - 1;
      }));
      ASSERT_TRUE(records().waitForCount(1, loginsBefore + kConnections));
      size_t survivor = kConnections;
      for (size_t i = 0; i < fleet.size(); ++i) {
        if (!fleet.terminal(i).closed) survivor = i;
      }
      ASSERT_LT(survivor, fleet.size());

      // The survivor is registered and reachable, and logged in last.
      EXPECT_EQ(family().table()->GetCount(), 1u);
      uint16_t registeredPort = 0;
      ASSERT_EQ(tlx_termCtrlGetPort(id, &registeredPort), 0);
      EXPECT_EQ(registeredPort, LocalPort(fleet.terminal(survivor).fd));
      const std::vector<std::string> evictions = log.take(idText);
      ASSERT_EQ(evictions.size(), static_cast<size_t>(kConnections - 1));
      EXPECT_NE(evictions.back().find(peerOf(fleet.terminal(survivor).fd) + "evicts"),
                std::string::npos)
          << evictions.back();
      ASSERT_EQ(tlx_termCtrlSetVolume(id, 7), 0);
      ASSERT_TRUE(fleet.pumpUntil([&] { return fleet.requestsDone() == 1; }));
      EXPECT_EQ(fleet.terminal(survivor).requests, 1);

      // The 49 logouts so far name id 0.
      ASSERT_TRUE(records().waitForCount(0, logoutsBefore + kConnections - 1));
      for (const CapturedRecord& record : records().takeAll()) {
        const std::vector<uint8_t> expected =
            record.u16(2) == 0 ? headRecord(0, kTypeIP, 0) : headRecord(1, kTypeIP, id);
        EXPECT_EQ(record.bytes, expected);
      }
    }
    // The fleet is closed: the survivor's logout names the id, and the table empties.
    auto last = records().next();
    ASSERT_TRUE(last.has_value());
    for (; last && last->bytes != headRecord(0, kTypeIP, id); last = records().next()) {
      EXPECT_EQ(last->bytes, headRecord(0, kTypeIP, 0));
    }
    ASSERT_TRUE(last.has_value());
    ASSERT_TRUE(PollUntil([&] { return family().table()->GetCount() == 0; }));
  }
}

TEST_F(TermCtrlConcurrencyTest, ResetRacingANewcomersLogin) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const uint32_t id = 700 + round;
    SimTlxPeer& older = loggedIn(id);
    SimTlxPeer& newer = connect();
    if (round % 2 == 0) {
      older.abort();
      ASSERT_TRUE(newer.loginOk("1", std::to_string(id)));
    } else {
      ASSERT_TRUE(newer.login("1", std::to_string(id), "IP"));
      older.abort();
      SimTlxMessage ok;
      ASSERT_TRUE(newer.receive(&ok));
      EXPECT_EQ(ok.startLine, "TLX/1.0 200 OK");
    }
    // The older session's logout and the newer login, in either order; a logout naming
    // the id only before that login.
    bool newerLoggedIn = false;
    for (int n = 0; n < 2; ++n) {
      auto record = records().next();
      ASSERT_TRUE(record.has_value());
      if (record->bytes == headRecord(1, kTypeIP, id)) {
        newerLoggedIn = true;
      } else if (newerLoggedIn) {
        EXPECT_EQ(record->bytes, headRecord(0, kTypeIP, 0));
      } else {
        EXPECT_EQ(record->u16(2), 0);
      }
    }
    EXPECT_TRUE(newerLoggedIn);
    // The newer session holds the id.
    ASSERT_EQ(tlx_termCtrlSetVolume(id, 3), 0);
    SimTlxMessage set;
    ASSERT_TRUE(newer.receive(&set));
    EXPECT_EQ(set.startLine, "SET TLX/1.0");
    newer.close();
    auto logout = records().next();
    ASSERT_TRUE(logout.has_value());
    EXPECT_EQ(logout->bytes, headRecord(0, kTypeIP, id));
  }
}

}  // namespace
