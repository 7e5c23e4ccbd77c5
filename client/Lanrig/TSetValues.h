#pragma once

#include <QByteArray>
#include <QString>

// The settings that a set command writes to a terminal, as the settings dialog holds
// them. Addresses are four octets, the MAC six bytes. Plain data.
struct TSetValues {
  QByteArray Mac;  // 6 bytes
  QByteArray Ip;   // 4 bytes each
  QByteArray Mask;
  QByteArray Gateway;
  QByteArray ServerIp;
  QByteArray DnsIp;
  quint16 Number = 0;
  quint16 Port = 0;
  quint8 Flags = 0;  // bit 0 DHCP, bit 1 server found by DNS name
  QString Domain;
};
