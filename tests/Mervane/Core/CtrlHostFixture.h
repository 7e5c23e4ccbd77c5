// The fixture of the control-session tests: the runtime, the message bus and the record
// builder as the sessions need them; one family started through its flat start entry on
// 127.0.0.1 and an ephemeral port; the family's bus records captured by kind; simulated
// terminals. TearDown stops the family and waits until every session has posted its logout
// and left the table, so that nothing reaches the next test.
#ifndef MERVANE_TESTS_CORE_CTRLHOSTFIXTURE_H_
#define MERVANE_TESTS_CORE_CTRLHOSTFIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BusCapture.h"
#include "Mervane/Core/QXCtrlFamily.h"
#include "support/SimTlxPeer.h"

// One step of a login-matrix row: a message the terminal sends and the reply it reads.
struct LoginStep {
  std::string send;
  std::string reply;  // empty: nothing comes before the next step's reply
};

// One login-matrix row, played on a connection of its own.
struct LoginRow {
  std::string name;
  std::vector<LoginStep> steps;
  bool closes;
  std::vector<std::vector<uint8_t>> records;  // every record of the connection, its logout last
};

// How a test reaches one family: its C++ object and its flat start and stop entries.
struct CtrlFamilyEntries {
  QXCtrlFamily* family;
  int (*start)(uint16_t port);
  int (*stop)();
};

// Flat start and stop entries for a family that has only its C++ object.
template <QXCtrlFamily& (*familyOf)()>
int startFamily(uint16_t port) {
  return familyOf().start(port);
}
template <QXCtrlFamily& (*familyOf)()>
int stopFamily() {
  return familyOf().stop();
}

// `layouts` with the 12-byte login (0) and logout (1) records added.
inline std::map<uint16_t, RecordLayout> withHead(std::map<uint16_t, RecordLayout> layouts) {
  layouts.emplace(0, RecordLayout{12});
  layouts.emplace(1, RecordLayout{12});
  return layouts;
}

class CtrlHostFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kLoopback = 0x7F000001;

  // `kind` is the bus kind of the family's records, `logoutEvent` the event each session
  // posts when it closes, `layouts` how the records of each event are copied.
  CtrlHostFixture(CtrlFamilyEntries entries, uint16_t kind, uint16_t logoutEvent,
                  std::map<uint16_t, RecordLayout> layouts);

  void SetUp() override;
  void TearDown() override;

  uint16_t port() const { return port_; }
  QXCtrlFamily& family() { return *entries_.family; }

  // A new terminal connected to the family's listener (counted as one session).
  SimTlxPeer& connect();
  // Counts `n` further sessions that the test opens itself (the fleet).
  void expectSessions(int n) { sessions_ += n; }
  // Connects, logs in as `id` and takes the login record (event 1: type code, id).
  SimTlxPeer& loggedIn(uint32_t id, const std::string& type = "IP", uint32_t typeCode = 2);

  BusCapture& records() { return *records_; }

  // Plays `row` on a new connection: each step, then either the close or a still-open
  // connection answering ONLINE; then expects exactly the row's records, the connection's
  // logout being the `logouts`-th of the test.
  void playLoginRow(const LoginRow& row, size_t logouts);

 private:
  const CtrlFamilyEntries entries_;
  const uint16_t kind_;
  const uint16_t logoutEvent_;
  const std::map<uint16_t, RecordLayout> layouts_;
  std::unique_ptr<BusCapture> records_;
  uint16_t port_ = 0;
  int sessions_ = 0;
  std::vector<std::unique_ptr<SimTlxPeer>> peers_;
};

// The exact bytes of a 12-byte login or logout record.
std::vector<uint8_t> headRecord(uint16_t event, uint32_t typeCode, uint32_t id);

#endif  // MERVANE_TESTS_CORE_CTRLHOSTFIXTURE_H_
