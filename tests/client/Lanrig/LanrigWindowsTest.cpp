// A whole run of the tool in this process, offscreen: the titles of its windows and the
// texts of Qt's own buttons, as the operator meets them.
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "ProgramBody.h"
#include "QtPrinters.h"
#include "TFormOptions.h"
#include "TFrmMain.h"
#include "TFrmWaitting.h"

namespace {

const int kBoxTimeout = 10000;

TFrmMain* MainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<TFrmMain*>(widget)) return window;
  }
  return nullptr;
}

// Waits for the message box that is being opened, then records its title and the texts
// of its OK and Cancel buttons and answers Cancel.
void AnswerTheBoxWithCancel(QStringList* titles, QStringList* buttons) {
  QMessageBox* box = nullptr;
  if (!QTest::qWaitFor([&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr; },
                       kBoxTimeout)) {
    ADD_FAILURE() << "no message box";
    return;
  }
  *titles << box->windowTitle();
  for (auto button : {QMessageBox::Ok, QMessageBox::Cancel}) {
    if (QAbstractButton* shown = box->button(button)) *buttons << shown->text();
  }
  box->button(QMessageBox::Cancel)->click();
}

TEST(LanrigWindowsTest, EachWindowHasItsOwnTitleAndQtsButtonsAreChinese) {
  TProgramSettings settings;
  settings.InstanceName = QString("lanrig-test-%1-windows").arg(QCoreApplication::applicationPid());
  settings.Window.BindAddress = QHostAddress::LocalHost;
  settings.Window.UdpPort = 0;
  QStringList titles;
  QStringList buttons;
  QTimer::singleShot(0, qApp, [&] {
    TFrmMain* window = MainWindow();
    auto* options = window ? window->findChild<TFormOptions*>() : nullptr;
    auto* wait = window ? window->findChild<TFrmWaitting*>() : nullptr;
    if (!options || !wait) {
      ADD_FAILURE() << "the tool's windows are missing";
      QCoreApplication::quit();
      return;
    }
    titles << window->windowTitle() << options->windowTitle() << wait->windowTitle();

    // Confirming with an explicit server port asks first: an OK/Cancel box of Qt's.
    options->findChild<QCheckBox*>("PortCheckBox")->setChecked(true);
    QTimer::singleShot(0, qApp, [&] { AnswerTheBoxWithCancel(&titles, &buttons); });
    options->show();
    options->findChild<QPushButton*>("Button1")->click();
    options->hide();
    window->close();
  });
  ASSERT_EQ(ProgramBody(*qApp, settings), 0);
  EXPECT_EQ(titles, (QStringList{"数字终端初始设置 V5.38", "数字终端属性", "正在设置IP", "数字终端初始设置"}));
  EXPECT_EQ(buttons, (QStringList{"确定", "取消"}));
}

}  // namespace
