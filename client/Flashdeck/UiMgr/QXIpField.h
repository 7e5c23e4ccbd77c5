#pragma once

#include <QLineEdit>

// One octet field of the IP address editor: centred, at most three digits, 0 to 255 (a
// larger number cannot be typed), without a frame. GUI thread only.
class QXIpField : public QLineEdit {
  Q_OBJECT

 public:
  explicit QXIpField(QWidget* parent = nullptr);
};
