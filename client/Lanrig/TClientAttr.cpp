/*
 * Converts a terminal's wire fields to text and back. Device types index a fixed table of names
 * and default ports. Addresses and MACs go between bytes and dotted or dashed text, and
 * AppendFixed writes a byte field at a fixed width.
 */
#include "TClientAttr.h"

#include <QCoreApplication>
#include <QStringList>

#include <iterator>

namespace {

struct DevTypeEntry {
  const char* name;
  int defaultPort;
};

// Indexed by device type minus one, so type 1 is the first entry; names are marked for translation
// here and translated at lookup.
const DevTypeEntry kDevTypes[] = {
    {QT_TRANSLATE_NOOP("TClientAttr", "电源控制器"), 8907},
    {QT_TRANSLATE_NOOP("TClientAttr", "消防主机"), 8908},
    {QT_TRANSLATE_NOOP("TClientAttr", "网络中控"), 8890},
    {QT_TRANSLATE_NOOP("TClientAttr", "网络麦克风"), 8906},
    {QT_TRANSLATE_NOOP("TClientAttr", "播放终端"), 8900},
    {QT_TRANSLATE_NOOP("TClientAttr", "网络分区器"), 8909},
};

const DevTypeEntry* FindDevType(quint16 type) {
  // Type 0, and any type above the six entries such as 7, gives null.
  if (type < 1 || type > std::size(kDevTypes)) return nullptr;
  return &kDevTypes[type - 1];
}

}  // namespace

QString DevTypeName(quint16 type) {
  const DevTypeEntry* entry = FindDevType(type);
  const char* name = entry ? entry->name : QT_TRANSLATE_NOOP("TClientAttr", "未知设备");
  return QCoreApplication::translate("TClientAttr", name);
}

int DevTypeDefaultPort(quint16 type, int previous) {
  const DevTypeEntry* entry = FindDevType(type);
  return entry ? entry->defaultPort : previous;
}

QString IpText(const quint8* p) {
  return QStringLiteral("%1.%2.%3.%4").arg(p[0]).arg(p[1]).arg(p[2]).arg(p[3]);
}

QByteArray IpBytes(const QString& ip) {
  QByteArray bytes(4, '\0');
  const QStringList parts = ip.split(QLatin1Char('.'));
  // Parts past the fourth are ignored, and missing or bad parts stay 0, so "10.1.x" gives 10, 1,
  // 0, 0.
  for (int i = 0; i < 4 && i < parts.size(); ++i) {
    bool ok = false;
    const uint octet = parts[i].toUInt(&ok);
    if (ok && octet <= 255) bytes[i] = static_cast<char>(octet);
  }
  return bytes;
}

QString MacText(const quint8* p) {
  QStringList parts;
  for (int i = 0; i < 6; ++i) parts << QStringLiteral("%1").arg(p[i], 2, 16, QLatin1Char('0')).toUpper();
  return parts.join(QLatin1Char('-'));
}

QByteArray MacBytes(const QString& mac) {
  QString digits = mac;
  digits.remove(QLatin1Char('-'));
  QByteArray bytes(6, '\0');
  for (int i = 0; i < 6; ++i) {
    bool ok = false;
    const uint value = digits.mid(2 * i, 2).toUInt(&ok, 16);
    // The size check keeps a lone trailing digit from being read as a byte: "00E0A" leaves byte 2
    // at 0, not 0x0A.
    if (ok && digits.mid(2 * i, 2).size() == 2) bytes[i] = static_cast<char>(value);
  }
  return bytes;
}

QByteArray DomainBytes(const QString& domain) { return domain.toLatin1(); }

QString DomainText(const QByteArray& bytes) {
  const qsizetype end = bytes.indexOf('\0');
  return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}

void AppendFixed(QByteArray* out, const QByteArray& bytes, int width) {
  QByteArray field = bytes.left(width);
  // With width 4, "ab" gains two zero bytes and "abcdef" is cut to "abcd".
  field.append(width - field.size(), '\0');
  out->append(field);
}
