#include <gtest/gtest.h>

#include "QtPrinters.h"

#include "TextCommand.h"

namespace {

// flags decides whether SetupIP4 carries Domain.
TSetValues SampleValues(quint8 flags) {
  TSetValues v;
  v.Mac = QByteArray::fromHex("00E0010203FD");
  v.Ip = QByteArray::fromHex("C0A80163");
  v.Mask = QByteArray::fromHex("FFFFFF00");
  v.Gateway = QByteArray::fromHex("C0A80101");
  v.ServerIp = QByteArray::fromHex("C0A80164");
  v.DnsIp = QByteArray::fromHex("DD040801");
  v.Number = 0x0102;
  v.Port = 8901;  // 0x22C5
  v.Flags = flags;
  v.Domain = "pa.cn";
  return v;
}

// A "Read_IP" reply as an older terminal sends it, the name ended by a 0 byte.
QByteArray ReadIpReply(const QByteArray& name) {
  return "Read_IP" +
         QByteArray::fromHex("00E04C112233"  // MAC
             "0A000005"      // IP
             "FF000000"      // mask
             "0A0000FE"      // gateway
             "0A000064"      // server
             "22C5"          // port MSB first
             "0201"          // number LSB first
             "FFFF"
             "08080808"      // DNS
             "03") +
         name + QByteArray(1, '\0');
}

TEST(TextCommandTest, CommandsAreByteExact) {
  EXPECT_EQ(TextCommand::ReadIp(), "Read_IP/*/");
  // SetupIP4 sends IP, mask, gateway, server, port MSB first, number LSB first, FFFF, DNS and
  // flags; with flags 1 only a lone 0 follows, with no name.
  EXPECT_EQ(TextCommand::SetupMac(QByteArray::fromHex("00E00A0B0C0D")), "SetupMac" + QByteArray::fromHex("00E00A0B0C0D") + "/*/");
  EXPECT_EQ(TextCommand::SetupIP4(SampleValues(1)),
            "SetupIP4" + QByteArray::fromHex("C0A80163" "FFFFFF00" "C0A80101" "C0A80164" "22C5" "0201" "FFFF" "DD040801" "01" "00") +
                "/*/");
}

TEST(TextCommandTest, SetupIP4CarriesTheDomainOnlyWithTheDnsChoice) {
  EXPECT_EQ(TextCommand::SetupIP4(SampleValues(2)),
            "SetupIP4" + QByteArray::fromHex("C0A80163" "FFFFFF00" "C0A80101" "C0A80164" "22C5" "0201" "FFFF" "DD040801" "02") +
                "pa.cn" + QByteArray(1, '\0') + "/*/");
  EXPECT_FALSE(TextCommand::SetupIP4(SampleValues(1)).contains("pa.cn"));
}

TEST(TextCommandTest, RecognisesReplies) {
  // Trailing text after an OK reply is accepted, but the match is case-sensitive, so "SetConfigOk"
  // is not recognised.
  EXPECT_TRUE(TextCommand::IsSetIpOk("Set_IP_ok"));
  EXPECT_TRUE(TextCommand::IsSetIpOk("Set_IP_ok/*/"));
  EXPECT_FALSE(TextCommand::IsSetIpOk("Set_IP_o"));
  EXPECT_TRUE(TextCommand::IsSetConfigOk("SetConfigOK"));
  EXPECT_FALSE(TextCommand::IsSetConfigOk("SetConfigOk"));
  // A "Read_IP" reply needs at least 35 bytes: 7 for the name plus 28, which reaches through the
  // FFFF pair after the number.
  EXPECT_FALSE(TextCommand::IsReadIpReply("Read_IP" + QByteArray(27, 'x')));  // 34 bytes
  EXPECT_TRUE(TextCommand::IsReadIpReply("Read_IP" + QByteArray(28, 'x')));   // 35 bytes
  EXPECT_FALSE(TextCommand::IsReadIpReply("Read_Ip" + QByteArray(40, 'x')));
}

TEST(TextCommandTest, ReadIpReplyFields) {
  const TClientAttr r = TextCommand::DecodeReadIpReply(ReadIpReply("pa.example.cn"));
  EXPECT_EQ(r.Mac, "00-E0-4C-11-22-33");
  EXPECT_EQ(r.Ip, "10.0.0.5");
  EXPECT_EQ(r.Mask, "255.0.0.0");
  EXPECT_EQ(r.Gateway, "10.0.0.254");
  EXPECT_EQ(r.ServerIp, "10.0.0.100");
  EXPECT_EQ(r.Port, 8901);
  EXPECT_EQ(r.Number, 0x0102);
  EXPECT_EQ(r.DnsIp, "8.8.8.8");
  EXPECT_EQ(r.Flags, 3);
  EXPECT_EQ(r.Domain, "pa.example.cn");
}

TEST(TextCommandTest, ReadIpReplyNameNeverTakesTheLastByte) {
  QByteArray unterminated = ReadIpReply("abc");
  unterminated.chop(1);  // ends "abc"
  // The name is read up to the first 0 but never includes the reply's last byte, so an
  // unterminated "abc" yields "ab".
  EXPECT_EQ(TextCommand::DecodeReadIpReply(unterminated).Domain, "ab");
  EXPECT_EQ(TextCommand::DecodeReadIpReply(ReadIpReply("")).Domain, "");
}

TEST(TextCommandTest, ShortReadIpRepliesReadZerosWhereTheyEnd) {
  const QByteArray full = ReadIpReply("");
  for (int size = 35; size <= 40; ++size) {
    const TClientAttr r = TextCommand::DecodeReadIpReply(full.left(size));
    EXPECT_EQ(r.Mac, "00-E0-4C-11-22-33") << size;
    EXPECT_EQ(r.Port, 8901) << size;
    EXPECT_EQ(r.Flags, size == 40 ? 3 : 0) << size;
    EXPECT_EQ(r.Domain, "") << size;
  }
  EXPECT_EQ(TextCommand::DecodeReadIpReply(full.left(35)).DnsIp, "0.0.0.0");
  EXPECT_EQ(TextCommand::DecodeReadIpReply(full.left(37)).DnsIp, "8.8.0.0");
}

}  // namespace
