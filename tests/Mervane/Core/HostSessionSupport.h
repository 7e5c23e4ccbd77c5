// Helpers of the tests of the sessions a host answers by handle (manager, broadcast
// interface, cascade service) and of the record client: reply texts as a peer expects
// them, and a fixture that runs one family's start and stop entries around each test.
#ifndef MERVANE_TESTS_CORE_HOSTSESSIONSUPPORT_H_
#define MERVANE_TESTS_CORE_HOSTSESSIONSUPPORT_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CtrlHostFixture.h"
#include "support/SimTlxWriter.h"

inline const std::string kOkLine = "TLX/1.0 200 OK\r\n";
inline const std::string kErrorLine = "TLX/1.0 400 Error\r\n";

// A bare reply as the product writes it.
inline std::string okReply(const std::string& cseq) {
  return kOkLine + "CSeq: " + cseq + "\r\n\r\n";
}
inline std::string errorReply(const std::string& cseq) {
  return kErrorLine + "CSeq: " + cseq + "\r\n\r\n";
}

// A request with the given headers in order and an optional body.
inline std::string tlxRequest(const std::string& method,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              const std::string& body = "") {
  SimTlxWriter writer = SimTlxWriter::request(method);
  for (const auto& [name, value] : headers) writer.header(name, value);
  if (!body.empty()) writer.body(body);
  return writer.text();
}

// A sender entry called with a session's handle, and the exact bytes it must write.
struct SenderRow {
  const char* name;
  int (*send)(uint32_t handle);
  std::string bytes;
};

// The fixture of one host-answered family: its start entry on 127.0.0.1 and an ephemeral
// port, its records captured by kind; every session must post its disconnect (event 0).
class HostSessionTest : public CtrlHostFixture {
 protected:
  HostSessionTest(CtrlFamilyEntries entries, uint16_t kind,
                  std::map<uint16_t, RecordLayout> layouts)
      : CtrlHostFixture(entries, kind, 0, std::move(layouts)) {}

  // Sends `request` and returns the next record, failing the test when none comes.
  CapturedRecord recordOf(SimTlxPeer& peer, const std::string& request) {
    EXPECT_TRUE(peer.send(request));
    auto record = records().next();
    if (record) return *record;
    ADD_FAILURE() << "no record for " << request;
    CapturedRecord none;  // zeros, so that the caller's checks fail without reading past it
    none.bytes.assign(256, 0);
    none.texts.resize(4);
    return none;
  }

  // Calls each row's sender on `handle` in turn; each must succeed and `peer` must read
  // exactly its bytes next.
  void expectSenderBytes(SimTlxPeer& peer, uint32_t handle, const std::vector<SenderRow>& rows) {
    for (const SenderRow& row : rows) {
      SCOPED_TRACE(row.name);
      ASSERT_EQ(row.send(handle), 0);
      EXPECT_EQ(peer.receiveRaw(row.bytes.size()), row.bytes);
    }
  }
};

#endif  // MERVANE_TESTS_CORE_HOSTSESSIONSUPPORT_H_
