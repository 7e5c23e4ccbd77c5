// The host fixture set up for one of the further terminal-control families, chosen by a test
// parameter: how the family is started and stopped (the broadcast console and the talkback
// manager through their listener classes, which have no start entry), how its terminals log
// in, and the layouts of its bus records (kind 0) for BusCapture.
#ifndef MERVANE_TESTS_CORE_FAMILYCTRLFIXTURE_H_
#define MERVANE_TESTS_CORE_FAMILYCTRLFIXTURE_H_

#include <map>
#include <ostream>
#include <string>

#include "CtrlHostFixture.h"
#include "Mervane/Core/QXBroadcastCtrlListenerSocket.h"
#include "Mervane/Core/QXCapCtrListenerSocket.h"
#include "Mervane/Core/QXFireTermCtrlListenerSocket.h"
#include "Mervane/Core/QXMicCtrlListenerSocket.h"
#include "Mervane/Core/QXSwitchPowerListenerSocket.h"
#include "Mervane/Core/QXTalkbackMgrListenerSocket.h"
#include "Mervane/Core/TLXFamilyCtrlInterface.h"
#include "Mervane/Core/TLXProtocol.h"
#if !MERVANE_TALK_BUILD
#include "Mervane/Core/QXPhoneCtrlListenerSocket.h"
#include "Mervane/Core/TLXPhoneCtrlInterface.h"
#endif
#include "support/SimTlxWriter.h"

// Record layouts: the forwarded request (QXMsgNotify's data-and-option record), the
// three-text record, the microphone's broadcast record.
constexpr size_t kDataOptionSize = 48;
constexpr size_t kTripleTextSize = 56;
constexpr size_t kTripleFirst = 32, kTripleSecond = 40, kTripleThird = 48;
constexpr size_t kMicBroadcastSize = 40;
constexpr size_t kConsoleLoginSize = 76;
constexpr size_t kConsoleVolumeSize = 28;
constexpr size_t kPhoneEventSize = 84;

// One family as the tests drive it.
struct Family {
  std::string name;
  CtrlFamilyEntries entries;
  std::map<uint16_t, RecordLayout> layouts;
  std::string type;   // the `Type` its terminals log in with
  uint32_t typeCode;  // and its code
  bool console = false;  // logs in with User and Passwd; 76-byte login record
};

inline Family capFamily() {
  return {"capture",
          {&QXCapCtrListenerSocket::family(), &tlx_startCapCtrlService, &tlx_stopCapCtrlService},
          withHead({}), "CAP", 7};
}
inline Family fireFamily() {
  return {"fire",
          {&QXFireTermCtrlListenerSocket::family(), &tlx_startFireCtrlService,
           &tlx_stopFireCtrlService},
          withHead({{15, {24}}}), "FR", 9};
}
inline Family switchFamily() {
  return {"switch",
          {&QXSwitchPowerListenerSocket::family(), &tlx_startSwitchPowerService,
           &tlx_stopSwitchPowerService},
          withHead({}), "SW", 8};
}
inline Family talkbackFamily() {
  return {"talkback",
          {&QXTalkbackMgrListenerSocket::family(), &startFamily<&QXTalkbackMgrListenerSocket::family>,
           &stopFamily<&QXTalkbackMgrListenerSocket::family>},
          withHead({}), "01", 0};
}
inline Family micFamily() {
  return {"mic",
          {&QXMicCtrlListenerSocket::family(), &tlx_startMicCtrlService, &tlx_stopMicCtrlService},
          withHead({{12, {kDataOptionSize, {32, 40}}},
                    {24, {kMicBroadcastSize, {24, 32}}},
                    {25, {kTripleTextSize, {kTripleFirst, kTripleSecond, kTripleThird}}}}),
          "MIC", 3};
}
// The console's type code: 10 here; the talk build's table has its own order.
inline uint32_t consoleTypeCode() {
  if constexpr (MERVANE_TALK_BUILD) return TLXProtocol::lookupTermType(StrPtrLen("BROADCAST"));
  return 10;
}
inline Family consoleFamily() {
  std::map<uint16_t, RecordLayout> layouts{{1, {kConsoleLoginSize}},
                                           {14, {kConsoleVolumeSize}}};
  for (uint16_t event : {10, 12, 20, 21}) {
    layouts[event] = {kTripleTextSize, {kTripleFirst, kTripleSecond, kTripleThird}};
  }
  return {"console",
          {&QXBroadcastCtrlListenerSocket::family(),
           &startFamily<&QXBroadcastCtrlListenerSocket::family>,
           &stopFamily<&QXBroadcastCtrlListenerSocket::family>},
          withHead(layouts), "BROADCAST", consoleTypeCode(), true};
}
#if !MERVANE_TALK_BUILD
inline Family phoneFamily() {
  return {"phone",
          {&QXPhoneCtrlListenerSocket::family(), &tlx_startPhoneCtrlService,
           &tlx_stopPhoneCtrlService},
          withHead({{12, {kPhoneEventSize}}}), "T01", 13};
}
#endif

// A LOGIN as the family's terminals send it (a console with its user and password).
inline std::string familyLogin(const Family& family, const std::string& cseq, uint32_t id,
                               const std::string& password = "pw") {
  SimTlxWriter login = SimTlxWriter::request("LOGIN");
  login.header("CSeq", cseq).header("Id", std::to_string(id)).header("Type", family.type);
  if (family.console) login.header("User", "op").header("Passwd", password);
  return login.text();
}

// The fixture of a test whose parameter `Param` has a `family` member.
template <class Param>
class FamilyTest : public CtrlHostFixture, public ::testing::WithParamInterface<Param> {
 protected:
  FamilyTest()
      : CtrlHostFixture(this->GetParam().family.entries, 0, 0, this->GetParam().family.layouts) {}

  const Family& fam() const { return this->GetParam().family; }

  // Connects a terminal of the family, logs it in as `id` and takes its login record.
  SimTlxPeer& logIn(uint32_t id) {
    SimTlxPeer& peer = connect();
    const std::string ok = "TLX/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
    EXPECT_TRUE(peer.send(familyLogin(fam(), "1", id)));
    EXPECT_EQ(peer.receiveRaw(ok.size()), ok);
    auto login = records().next();
    EXPECT_TRUE(login.has_value());
    if (login) {
      EXPECT_EQ(login->u16(2), 1);
      EXPECT_EQ(login->u32(4), fam().typeCode);
      EXPECT_EQ(login->u32(8), id);
    }
    return peer;
  }
};

// Names a parameterised case after its family.
template <class Param>
std::string familyName(const ::testing::TestParamInfo<Param>& info) {
  return info.param.family.name;
}

#endif  // MERVANE_TESTS_CORE_FAMILYCTRLFIXTURE_H_
