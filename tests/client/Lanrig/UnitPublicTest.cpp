/*
 * Tests the shared helpers against fixed tables: text splitting, bit reading, the check of
 * address, mask and gateway together, and the comparison used to sort tree rows by a column.
 */
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "QtPrinters.h"

#include "Unit_Public.h"

namespace {

TEST(SplitStringTest, SplitsAtEachDelimiter) {
  // With keepRest false, the text after the last delimiter is dropped. A trailing delimiter adds
  // no empty last part, yet ".." still gives two empty parts.
  struct Case {
    const char* delimiter;
    const char* text;
    bool keepRest;
    QStringList parts;
  } cases[] = {
      {".", "192.168.1.99", true, {"192", "168", "1", "99"}},
      {".", "192.168.1.99", false, {"192", "168", "1"}},
      {".", "a.b.", true, {"a", "b"}},  // no empty last part
      {".", "..", true, {"", ""}},
      {"--", "x--y--z", true, {"x", "y", "z"}},
      {".", "", true, {}},
      {".", "plain", false, {}},
  };
  for (const Case& c : cases) {
    // The list starts non-empty to show that SplitString clears it before filling it.
    QStringList list{"stale"};
    SplitString(c.delimiter, c.text, &list, c.keepRest);
    EXPECT_EQ(list, c.parts) << c.text << " keepRest=" << c.keepRest;
  }
}

TEST(GetBitTest, ReadsBitNMinusOne) {
  // GetBit(v, n) reads bit n - 1 of v: 5 is 101 in binary, so positions 1 and 3 are set. Positions
  // 0 and 33 lie outside the 32 bits and read as 0.
  EXPECT_EQ(GetBit(5, 1), 1);
  EXPECT_EQ(GetBit(5, 2), 0);
  EXPECT_EQ(GetBit(5, 3), 1);
  EXPECT_EQ(GetBit(-1, 32), 1);
  EXPECT_EQ(GetBit(0x7FFFFFFF, 32), 0);
  EXPECT_EQ(GetBit(-1, 0), 0);
  EXPECT_EQ(GetBit(-1, 33), 0);
}

TEST(CheckIpMaskGatewayTest, NeedsAContiguousMaskAndOneSubnet) {
  struct Case {
    const char* ip;
    const char* mask;
    const char* gateway;
    bool ok;
  } cases[] = {
      {"10.1.2.3", "255.0.0.0", "10.200.0.1", true},
      {"192.168.1.99", "255.255.255.0", "192.168.1.1", true},
      {"192.168.1.99", "255.255.255.0", "192.168.2.1", false},
      {"192.168.1.99", "255.255.0.255", "192.168.1.1", false},
      {"1.2.3.4", "255.0.255.0", "1.2.3.4", false},
      {"1.2.3.4", "0.0.0.0", "9.9.9.9", true},
      {"192.168.1.130", "255.255.255.128", "192.168.1.129", true},
      {"192.168.1.30", "255.255.255.128", "192.168.1.129", false},
      {"1.2.3", "255.0.0.0", "1.2.3.4", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckIpMaskGateway(c.ip, c.mask, c.gateway), c.ok) << c.ip << " " << c.mask << " " << c.gateway;
  }
}

TEST(ListViewCompareTest, ComparesTextWithoutCase) {
  QTreeWidgetItem a({"播放终端", "192.168.1.10", "10", "0"});
  QTreeWidgetItem b({"播放终端", "192.168.1.9", "9", "1"});
  QTreeWidgetItem upper({"ABC"});
  QTreeWidgetItem lower({"abd"});
  EXPECT_LT(ListViewCompare(&a, &b, 1, true), 0);  // by text: .10 before .9
  EXPECT_GT(ListViewCompare(&a, &b, 1, false), 0);
  EXPECT_LT(ListViewCompare(&a, &b, 2, true), 0);  // "10" before "9"
  EXPECT_EQ(ListViewCompare(&a, &b, 0, true), 0);
  EXPECT_LT(ListViewCompare(&upper, &lower, 0, true), 0);
  EXPECT_EQ(ListViewCompare(&upper, &upper, 0, false), 0);
}

}  // namespace
