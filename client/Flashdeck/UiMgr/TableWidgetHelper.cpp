/*
 * Thin helpers over QTableWidget for the terminal table. An item's id lives in its Qt::UserRole
 * data: setItem and setItemText write it, and itemId reads it back.
 */
#include "TableWidgetHelper.h"

#include <QHeaderView>
#include <QTableWidget>

void TableWidgetHelper::setupTable(QTableWidget* table) {
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->verticalHeader()->setVisible(false);
  table->horizontalHeader()->setStretchLastSection(true);
}

void TableWidgetHelper::setItem(QTableWidget* table, const QString& text, int row, int column,
                                int id) {
  auto* item = new QTableWidgetItem(text);
  // Without setData, itemId later reads the empty value as 0.
  if (id != 0) item->setData(Qt::UserRole, id);
  table->setItem(row, column, item);
}

void TableWidgetHelper::setItemText(QTableWidgetItem* item, const QString& text, int id) {
  item->setText(text);
  // An id of 0 leaves any earlier id in place: an item holding 7 still holds 7 after
  // setItemText(item, text, 0).
  if (id != 0) item->setData(Qt::UserRole, id);
}

void TableWidgetHelper::setCellWidget(QTableWidget* table, QWidget* widget, int row,
                                      int column) {
  table->setCellWidget(row, column, widget);
}

int TableWidgetHelper::itemId(QTableWidget* table, int row, int column) {
  QTableWidgetItem* item = table->item(row, column);
  // -1 stays apart from 0, so a caller can tell a missing item from an item without an id.
  if (item == nullptr) return -1;
  return item->data(Qt::UserRole).toInt();
}

int TableWidgetHelper::removeRow(QTableWidget* table, int row) {
  if (table == nullptr) return -1;
  table->removeRow(row);
  return 0;
}

int TableWidgetHelper::clearRows(QTableWidget* table) {
  if (table == nullptr) return -1;
  table->setRowCount(0);
  return 0;
}

void TableWidgetHelper::swapRows(QTableWidget* table, int a, int b, int columnCount) {
  for (int column = 0; column < columnCount; column++) {
    QTableWidgetItem* first = table->item(a, column);
    QTableWidgetItem* second = table->item(b, column);
    // Only text and Qt::UserRole data move. The items themselves, their other roles and any cell
    // widgets stay in their rows, and a column where either item is missing is left unchanged.
    if (first == nullptr || second == nullptr) continue;
    QString text = first->text();
    QVariant id = first->data(Qt::UserRole);
    first->setText(second->text());
    first->setData(Qt::UserRole, second->data(Qt::UserRole));
    second->setText(text);
    second->setData(Qt::UserRole, id);
  }
}
