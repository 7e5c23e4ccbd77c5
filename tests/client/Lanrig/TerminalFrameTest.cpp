/*
 * Checks the binary frame codec byte for byte: the query, parameter and domain builders, Decode's
 * length checks, the layout and byte order of info and domain replies, and the helpers that turn
 * device types, dotted addresses and MAC text into names, ports and bytes. A frame is 0xAA, a
 * length byte L, then L bytes that begin with a 16-bit command, so its total size is 2 + L. For
 * example, the queries have L = 2 and carry only the command.
 */
#include <gtest/gtest.h>

#include "QtPrinters.h"

#include "TerminalFrame.h"

namespace {

QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

// Each field value is distinct so it can be found in the expected hex; Domain is set, but
// SetParams leaves it out.
TSetValues SampleValues() {
  TSetValues v;
  v.Mac = Hex("00E0010203FD");
  v.Ip = Hex("C0A80163");        // 192.168.1.99
  v.Mask = Hex("FFFFFF00");
  v.Gateway = Hex("C0A80101");
  v.ServerIp = Hex("C0A80164");
  v.DnsIp = Hex("DD040801");     // 221.4.8.1
  v.Number = 0x0102;
  v.Port = 8907;                 // 0x22CB
  v.Flags = 3;
  v.Domain = "ignored.example";
  return v;
}

TEST(TerminalFrameTest, QueriesAreFourBytes) {
  EXPECT_EQ(TerminalFrame::QueryInfo(), Hex("AA020009"));
  EXPECT_EQ(TerminalFrame::QueryDomain(), Hex("AA02000B"));
}

TEST(TerminalFrameTest, SetParamsIsByteExact) {
  // The two 16-bit arguments go out LSB first right after the command, followed by the fields in
  // the order of the expected hex.
  const QByteArray frame = TerminalFrame::SetParams(0x0A0B, 0xC0DE, SampleValues());
  EXPECT_EQ(frame.toHex().toUpper(),
            QByteArray("AA270005"        // start, L = 39, command 0x0005
                       "0B0A" "DEC0"     // current number and identification word, LSB first
                       "00E0010203FD"    // MAC
                       "C0A80163" "FFFFFF00"
                       "0201" "FFFF"     // new number LSB first, FF FF
                       "C0A80101" "C0A80164"
                       "22CB"            // port MSB first
                       "DD040801" "03"));
  EXPECT_EQ(frame.size(), 2 + 39);
}

TEST(TerminalFrameTest, SetDomainCarriesNameAndTerminator) {
  // L = 12 here: 2 command bytes, 2 for the number, 2 for the identification word, 5 name bytes
  // and the terminating 0. An empty name gives L = 7.
  EXPECT_EQ(TerminalFrame::SetDomain(0x0102, 0xFFFF, "ab.cn").toHex().toUpper(),
            QByteArray("AA0C001A" "0201" "FFFF" "61622E636E" "00"));
  EXPECT_EQ(TerminalFrame::SetDomain(1, 2, ""), Hex("AA07001A0100020000"));
}

TEST(TerminalFrameTest, SetDomainCapsTheNameSoTheLengthByteHolds) {
  // 300 name bytes would overflow the one-byte length, so the name is cut: L stays at 255, the
  // frame is 2 + 255 = 257 bytes, and it still ends with the 0.
  const QByteArray frame = TerminalFrame::SetDomain(1, 2, QString(300, 'x'));
  EXPECT_EQ(static_cast<quint8>(frame[1]), 255);
  EXPECT_EQ(frame.size(), 257);
  EXPECT_EQ(frame.back(), '\0');
  EXPECT_EQ(frame.count('x'), TerminalFrame::kMaxDomainBytes);
}

// Decode accepts a frame only if it starts with 0xAA, has L of at least 2 for the command, and has
// at least 2 + L bytes. Bytes past that are ignored, and the payload is the L - 2 bytes after the
// command.
TEST(TerminalFrameTest, DecodeNeedsTheWholeFrame) {
  struct Case {
    const char* hex;
    bool ok;
    quint16 command;
    const char* payload;
  } cases[] = {
      {"AA02000A", true, 0x000A, ""},
      {"AA03000A41", true, 0x000A, "41"},
      {"AA03000A", false, 0, ""},          // L + 1 bytes
      {"AA03000A4142", true, 0x000A, "41"}, // trailing byte ignored
      {"AA01000A", false, 0, ""},           // no room for a command
      {"AA00", false, 0, ""},
      {"AA", false, 0, ""},
      {"", false, 0, ""},
      {"AB02000A", false, 0, ""},
  };
  for (const Case& c : cases) {
    TerminalFrame frame;
    EXPECT_EQ(TerminalFrame::Decode(Hex(c.hex), &frame), c.ok) << c.hex;
    if (!c.ok) continue;
    EXPECT_EQ(frame.Command, c.command) << c.hex;
    EXPECT_EQ(frame.Payload, Hex(c.payload)) << c.hex;
  }
}

TEST(TerminalFrameTest, InfoReplyFieldsAndByteOrder) {
  const QByteArray payload = Hex(
      "00E04C112233"  // MAC
      "0A000005"      // IP (not used)
      "FFFFFF00"      // mask
      "3412"          // number 0x1234, LSB first
      "CDAB"          // identification word 0xABCD, LSB first
      "C0A80101"      // gateway
      "C0A80164"      // server
      "C522"          // port 0x22C5 = 8901, LSB first
      "08080808"      // DNS
      "02"            // flags
      "0005");        // type, MSB first
  // The IP comes from the second argument, the address the reply came from, not from the payload.
  const TClientAttr r = TerminalFrame::DecodeInfoReply(payload, "192.168.1.50");
  EXPECT_EQ(r.Mac, "00-E0-4C-11-22-33");
  EXPECT_EQ(r.Ip, "192.168.1.50");
  EXPECT_EQ(r.Mask, "255.255.255.0");
  EXPECT_EQ(r.Number, 0x1234);
  EXPECT_EQ(r.IdWord, 0xABCD);
  EXPECT_EQ(r.Gateway, "192.168.1.1");
  EXPECT_EQ(r.ServerIp, "192.168.1.100");
  EXPECT_EQ(r.Port, 8901);
  EXPECT_EQ(r.DnsIp, "8.8.8.8");
  EXPECT_EQ(r.Flags, 2);
  EXPECT_EQ(r.DevType, 5);
  EXPECT_EQ(DevTypeName(r.DevType), "播放终端");
  EXPECT_EQ(r.Domain, "");
}

TEST(TerminalFrameTest, ShortInfoReplyReadsZerosWhereItEnds) {
  // Mask "FFFF" fills only the mask's first two bytes, so bytes past the payload's end read as 0,
  // as does every later field; even an empty payload decodes, to an all-zero MAC.
  const TClientAttr r = TerminalFrame::DecodeInfoReply(Hex("00E04C112233" "0A000005" "FFFF"), "10.0.0.5");
  EXPECT_EQ(r.Mac, "00-E0-4C-11-22-33");
  EXPECT_EQ(r.Mask, "255.255.0.0");
  EXPECT_EQ(r.Number, 0);
  EXPECT_EQ(r.DnsIp, "0.0.0.0");
  EXPECT_EQ(r.DevType, 0);
  EXPECT_EQ(DevTypeName(r.DevType), "未知设备");
  EXPECT_EQ(TerminalFrame::DecodeInfoReply({}, "x").Mac, "00-00-00-00-00-00");
}

TEST(TerminalFrameTest, DomainReplyStopsAtZeroOrTheEnd) {
  // The name ends at the first 0 byte, or at the end of the payload if there is none.
  EXPECT_EQ(TerminalFrame::DecodeDomainReply(Hex("61622E636E00787878")), "ab.cn");
  EXPECT_EQ(TerminalFrame::DecodeDomainReply(Hex("61622E636E")), "ab.cn");
  EXPECT_EQ(TerminalFrame::DecodeDomainReply({}), "");
}

TEST(DevTypeTest, NamesAndDefaultPorts) {
  const struct {
    quint16 type;
    const char* name;
    int port;
  } table[] = {{1, "电源控制器", 8907}, {2, "消防主机", 8908}, {3, "网络中控", 8890},
               {4, "网络麦克风", 8906}, {5, "播放终端", 8900}, {6, "网络分区器", 8909},
               {7, "未知设备", 1234},   {0, "未知设备", 1234}};
  // Types outside 1 to 6 get the unknown name and the fallback port passed as the second argument.
  for (const auto& row : table) {
    EXPECT_EQ(DevTypeName(row.type), row.name) << row.type;
    EXPECT_EQ(DevTypeDefaultPort(row.type, 1234), row.port) << row.type;
  }
}

TEST(WireTextTest, AddressesAndMacs) {
  // IpBytes always yields four bytes: missing parts become 0, and so does a part that is out of
  // range or not a number. MacBytes takes hex pairs with or without dashes, pads short text with
  // zero bytes, and reads an unreadable pair as 0.
  EXPECT_EQ(IpBytes("192.168.1.99"), Hex("C0A80163"));
  EXPECT_EQ(IpBytes("1.2"), Hex("01020000"));
  EXPECT_EQ(IpBytes("300.x.3.4"), Hex("00000304"));
  EXPECT_EQ(MacBytes("00-E0-0A-0B-FD-01"), Hex("00E00A0BFD01"));
  EXPECT_EQ(MacBytes("00e00a0bfd01"), Hex("00E00A0BFD01"));
  EXPECT_EQ(MacBytes("0001010101"), Hex("000101010100"));  // short text: the rest is 0
  EXPECT_EQ(MacBytes("zz-01"), Hex("000100000000"));
  const quint8 mac[6] = {0x00, 0xE0, 0x0A, 0x0B, 0xFD, 0x01};
  EXPECT_EQ(MacText(mac), "00-E0-0A-0B-FD-01");
}

}  // namespace
