// The host fixture set up for the terminal-control family (kind 0), and the layouts of its
// records for BusCapture.
#ifndef MERVANE_TESTS_CORE_TERMCTRLFIXTURE_H_
#define MERVANE_TESTS_CORE_TERMCTRLFIXTURE_H_

#include "CtrlHostFixture.h"
#include "Mervane/Core/QXTermCtrlListenerSocket.h"
#include "Mervane/Core/TLXCtrlInterface.h"

// Offsets of the forwarded-request record (events 10-13, 20, 21, 23, 25).
constexpr size_t kForwardSize = 48;
constexpr size_t kForwardDataPointer = 32;
constexpr size_t kForwardOptionPointer = 40;
// Offset of the header map in the extra-headers record (event 29).
constexpr size_t kExtraHeadersMap = 40;

inline std::map<uint16_t, RecordLayout> termCtrlLayouts() {
  std::map<uint16_t, RecordLayout> layouts{
      {0, {12}}, {1, {12}}, {14, {24}}, {15, {24}}, {29, {32, {}, kExtraHeadersMap}}};
  for (uint16_t event : {10, 11, 12, 13, 20, 21, 23, 25}) {
    layouts[event] = {kForwardSize, {kForwardDataPointer, kForwardOptionPointer}};
  }
  return layouts;
}

class TermCtrlTest : public CtrlHostFixture {
 protected:
  TermCtrlTest()
      : CtrlHostFixture({&QXTermCtrlListenerSocket::family(), &tlx_startTermCtrlService,
                         &tlx_stopTermCtrlService},
                        0, 0, termCtrlLayouts()) {}
};

#endif  // MERVANE_TESTS_CORE_TERMCTRLFIXTURE_H_
