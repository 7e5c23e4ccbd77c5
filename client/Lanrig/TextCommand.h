#pragma once

#include <QByteArray>

#include "TClientAttr.h"
#include "TSetValues.h"

// The text dialect of older terminals on their UDP port 61166: commands end in "/*/",
// replies begin with a fixed word. Plain functions of bytes; no thread restrictions.
struct TextCommand {
  // Returns "Read_IP/*/".
  static QByteArray ReadIp();

  // Returns "SetupMac", the six MAC bytes, "/*/".
  static QByteArray SetupMac(const QByteArray& mac);

  // Returns "SetupIP4" with the settings of `values`, the domain name when bit 1 of the
  // flags is set, a 0 byte and "/*/".
  static QByteArray SetupIP4(const TSetValues& values);

  // Returns true when `datagram` begins with "Set_IP_ok".
  static bool IsSetIpOk(const QByteArray& datagram);

  // Returns true when `datagram` begins with "SetConfigOK".
  static bool IsSetConfigOk(const QByteArray& datagram);

  // Returns true when `datagram` begins with "Read_IP" and is longer than 34 bytes.
  static bool IsReadIpReply(const QByteArray& datagram);

  // Returns the settings of a "Read_IP" reply (Ip is the reply's address field); bytes
  // missing from a short reply read as 0, and the last byte never belongs to the name.
  static TClientAttr DecodeReadIpReply(const QByteArray& datagram);
};
