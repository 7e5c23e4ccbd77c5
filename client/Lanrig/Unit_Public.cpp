/*
 * Shared helpers that split text, read one bit, check an IPv4 address, mask and gateway given as
 * dotted text, and order list rows.
 */
#include "Unit_Public.h"

#include <QTreeWidgetItem>

#include <array>
#include <optional>

namespace {

// The four octets of dotted text, or nothing when it is not four whole numbers.
std::optional<std::array<quint32, 4>> Octets(const QString& dotted) {
  const QStringList parts = dotted.split(QLatin1Char('.'));
  if (parts.size() != 4) return std::nullopt;
  std::array<quint32, 4> octets{};
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    octets[i] = parts[i].toUInt(&ok);
    if (!ok) return std::nullopt;
  }
  return octets;
}

}  // namespace

void SplitString(const QString& delimiter, const QString& text, QStringList* list, bool keepRest) {
  list->clear();
  // An empty delimiter would match at position 0 forever, so it is handled here, and at most the
  // whole text comes back.
  if (delimiter.isEmpty()) {
    if (keepRest && !text.isEmpty()) list->append(text);
    return;
  }
  QString rest = text;
  qsizetype at;
  // Parts between adjacent delimiters stay as empty strings: ";" over "a;;b" gives "a" and "",
  // plus "b" when keepRest is set.
  while ((at = rest.indexOf(delimiter)) >= 0) {
    list->append(rest.left(at));
    rest.remove(0, at + delimiter.size());
  }
  if (keepRest && !rest.isEmpty()) list->append(rest);
}

int GetBit(qint32 value, int n) {
  if (n < 1 || n > 32) return 0;
  // The value is made unsigned before the shift, so n = 32 reads bit 31 without sign extension; n
  // = 1 gives bit 0.
  return static_cast<int>((static_cast<quint32>(value) >> (n - 1)) & 1u);
}

bool CheckIpMaskGateway(const QString& address, const QString& mask, const QString& gateway) {
  const auto a = Octets(address);
  const auto m = Octets(mask);
  const auto g = Octets(gateway);
  if (!a || !m || !g) return false;
  bool zeroSeen = false;
  for (quint32 octet : *m) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool one = (octet >> bit) & 1u;
      if (one && zeroSeen) return false;
      if (!one) zeroSeen = true;
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (((*a)[i] & (*m)[i]) != ((*g)[i] & (*m)[i])) return false;
  }
  return true;
}

int ListViewCompare(const QTreeWidgetItem* row1, const QTreeWidgetItem* row2, int column, bool ascending) {
  const int order = QString::compare(row1->text(column), row2->text(column), Qt::CaseInsensitive);
  const int sign = order < 0 ? -1 : (order > 0 ? 1 : 0);
  return ascending ? sign : -sign;
}
