#pragma once

#include <QString>
#include <QStringList>

class QTreeWidgetItem;

// Small helpers that the tool's windows share. Plain functions; call from any thread,
// except ListViewCompare, which reads list rows and belongs to the GUI thread.

// Clears `list`, then adds each part of `text` before an occurrence of `delimiter`; when
// keepRest is set, a non-empty remainder after the last delimiter is added too.
void SplitString(const QString& delimiter, const QString& text, QStringList* list, bool keepRest);

// Returns bit n - 1 (n from 1 to 32) of `value` as 0 or 1; 0 for any other n.
int GetBit(qint32 value, int n);

// Returns true when `mask` is contiguous and `address` and `gateway` lie in one subnet.
bool CheckIpMaskGateway(const QString& address, const QString& mask, const QString& gateway);

// Returns the sort order of two list rows by `column` (0 the caption, n the row's text of
// column n), compared as text without regard to case; negated when not ascending.
int ListViewCompare(const QTreeWidgetItem* row1, const QTreeWidgetItem* row2, int column, bool ascending);
