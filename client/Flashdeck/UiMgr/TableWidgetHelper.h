#pragma once

class QString;
class QTableWidget;
class QTableWidgetItem;
class QWidget;

// Operations on the terminal table: its look, and items that carry a terminal id in their
// Qt::UserRole data (an id of 0 means no id is stored). Texts are Unicode, so they show
// the same under any locale. Stateless; GUI thread only.
class TableWidgetHelper {
 public:
  // No editing, whole rows selected, vertical header hidden, last column stretched.
  static void setupTable(QTableWidget* table);
  // Puts a new item with `text` at (row, column), with `id` as user data when not 0.
  static void setItem(QTableWidget* table, const QString& text, int row, int column, int id);
  // Replaces the item's text; stores `id` as user data when not 0.
  static void setItemText(QTableWidgetItem* item, const QString& text, int id);
  static void setCellWidget(QTableWidget* table, QWidget* widget, int row, int column);
  // Returns the item's user data as an integer (0 without one), or -1 when there is no item.
  static int itemId(QTableWidget* table, int row, int column);
  // Return -1 for a null table, else 0.
  static int removeRow(QTableWidget* table, int row);
  static int clearRows(QTableWidget* table);
  // Exchanges the texts and user data of rows a and b in the columns below `columnCount`
  // where both items exist.
  static void swapRows(QTableWidget* table, int a, int b, int columnCount);
};
