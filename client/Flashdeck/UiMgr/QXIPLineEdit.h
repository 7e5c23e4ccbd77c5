#pragma once

#include <QLineEdit>

class QXIpField;

// A line edit holding four octet fields side by side with a dot painted between each pair;
// the editor's own text stays empty and serves as the frame. Typing "." in a field moves
// to the next one. It owns its fields. GUI thread only.
class QXIPLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit QXIPLineEdit(QWidget* parent = nullptr);

  // Presets the fields from a dotted text. Returns false for a null or empty text and for
  // one with fewer than three dots (the fields before the missing dot are still set).
  bool setIp(const char* text);
  // Writes "%d.%d.%d.%d" into `buffer` (at least 16 bytes). Returns true.
  bool getIp(char* buffer) const;
  // Sets field `index` to the value in decimal. Returns false for an index outside 0-3.
  bool setField(int value, int index);
  // Returns the value of field `index` (0 when empty), or -1 for an index outside 0-3.
  int getField(int index) const;

  // Returns field `index` (0-3).
  QXIpField* field(int index) const { return fields_[index]; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QXIpField* fields_[4];
};
