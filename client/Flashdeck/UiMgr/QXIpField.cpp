#include "QXIpField.h"

#include <QIntValidator>

namespace {

// 0 to 255. Unlike a plain integer validator it refuses a number above 255 outright
// instead of taking it as unfinished input, so such a number can never be typed.
class OctetValidator : public QIntValidator {
 public:
  explicit OctetValidator(QObject* parent) : QIntValidator(0, 255, parent) {}

  State validate(QString& input, int& position) const override {
    State state = QIntValidator::validate(input, position);
    if (state == Intermediate && !input.isEmpty()) return Invalid;
    return state;
  }
};

}  // namespace

QXIpField::QXIpField(QWidget* parent) : QLineEdit(parent) {
  setAlignment(Qt::AlignHCenter);
  setMaxLength(3);
  setMinimumSize(25, 20);
  setValidator(new OctetValidator(this));
  setStyleSheet(QStringLiteral("QLineEdit{ border: 0px; }"));
}
