// The main window's own behaviour: its form, the port check, help, restore and the list.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include "AutoConfirm.h"
#include "QtPrinters.h"
#include "RecordingMessenger.h"
#include "TFormOptions.h"
#include "TFrmMain.h"
#include "TFrmWaitting.h"
#include "TIPEdit.h"

namespace {

// Builds a 39-byte reply: four head bytes, then 35 zero bytes, with the number written low byte
// first at offsets 18 and 19; number 10 gives 0x0A then 0x00.
QByteArray InfoReply(quint16 number) {
  QByteArray frame = QByteArray::fromHex("AA25000A") + QByteArray(35, '\0');
  frame[4 + 14] = char(number & 0xFF);
  frame[4 + 15] = char(number >> 8);
  frame[4 + 34] = 5;
  return frame;
}

class TFrmMainTest : public testing::Test {
 protected:
  // OpenUrl records each URL in opened and returns openAnswer, so a test decides what the window's
  // help call sees; the lambda captures this, so the config must not outlive the fixture.
  TFrmMainConfig LoopbackConfig() {
    TFrmMainConfig config;
    config.BindAddress = QHostAddress::LocalHost;
    config.UdpPort = 0;
    config.OpenUrl = [this](const QUrl& url) {
      opened << url;
      return openAnswer;
    };
    return config;
  }

  // Lists terminals with these numbers, all from 127.0.0.1, as replies outside a search do.
  void List(TFrmMain& window, const QList<quint16>& numbers) {
    // Sends from an ephemeral loopback port to the window's own port, then waits up to 10 s until
    // one record per number is listed.
    QUdpSocket terminal;
    ASSERT_TRUE(terminal.bind(QHostAddress::LocalHost, 0));
    for (quint16 number : numbers) terminal.writeDatagram(InfoReply(number), QHostAddress::LocalHost, window.LocalPort());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Clients().size() == numbers.size(); }, 10000));
  }

  static QStringList Numbers(const QTreeWidget* list) {
    QStringList numbers;
    for (int i = 0; i < list->topLevelItemCount(); ++i) numbers << list->topLevelItem(i)->text(2);
    return numbers;
  }

  RecordingMessenger messenger;
  QList<QUrl> opened;
  bool openAnswer = true;
};

TEST_F(TFrmMainTest, FormAndDialogs) {
  TFrmMain window(LoopbackConfig(), messenger);
  EXPECT_EQ(window.windowTitle(), "数字终端初始设置 V5.38");
  EXPECT_EQ(window.size(), QSize(382, 332));
  auto* list = window.findChild<QTreeWidget*>("lv1");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->columnCount(), 4);
  EXPECT_EQ(list->headerItem()->text(0), "设备类型");
  EXPECT_EQ(list->headerItem()->text(1), "IP地址");
  EXPECT_EQ(list->headerItem()->text(2), "编号");
  EXPECT_EQ(list->columnWidth(0), 75);
  EXPECT_EQ(list->columnWidth(1), 100);
  EXPECT_TRUE(list->isColumnHidden(3));
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_FALSE(window.findChild<QPushButton*>("SetBtn")->isEnabled());
  EXPECT_TRUE(window.findChild<QCheckBox*>("CastCh")->isChecked());
  EXPECT_EQ(window.findChild<TIPEdit*>("IPEdit1")->IPString(), "192.168.1.99");
  EXPECT_EQ(window.findChild<QTimer*>("Timer3")->interval(), 3000);
  EXPECT_EQ(window.findChild<QTimer*>("tmrShowSet")->interval(), 200);
  // The wait dialog is created before the settings dialog.
  const QObjectList children = window.children();
  const auto* wait = window.findChild<TFrmWaitting*>();
  const auto* options = window.findChild<TFormOptions*>();
  ASSERT_TRUE(wait && options);
  // children() keeps the order in which children were added, so the lower index belongs to the one
  // created first.
  EXPECT_LT(children.indexOf(const_cast<TFrmWaitting*>(wait)), children.indexOf(const_cast<TFormOptions*>(options)));
}

TEST_F(TFrmMainTest, ATakenPortShowsThePortMessage) {
  QUdpSocket holder;
  // DontShareAddress keeps the window from binding the same port alongside holder.
  ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
  TFrmMainConfig config = LoopbackConfig();
  config.UdpPort = holder.localPort();
  TFrmMain window(config, messenger);
  EXPECT_FALSE(window.FormCreate());
  EXPECT_EQ(messenger.messages, QStringList{"端口：61166已被其它程序占用或网络配置错误，\r程序无法执行!"});
}

TEST_F(TFrmMainTest, HelpOpensTheHelpFileOfTheCurrentDirectory) {
  TFrmMain window(LoopbackConfig(), messenger);
  auto* help = window.findChild<QAction*>("HelpAction");
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->shortcut(), QKeySequence(QKeySequence::HelpContents));
  help->trigger();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QDir::current().absoluteFilePath("Lanrig_Help.chm")));
  // FormHelp returns whatever OpenUrl returned, true here and false once openAnswer is cleared.
  EXPECT_TRUE(window.FormHelp());
  openAnswer = false;
  EXPECT_FALSE(window.FormHelp());
}

TEST_F(TFrmMainTest, RestoreBringsAMinimisedWindowBack) {
  TFrmMain window(LoopbackConfig(), messenger);
  window.show();
  window.setWindowState(Qt::WindowMinimized);
  ASSERT_TRUE(window.isMinimized());
  // Hidden as well as minimised, so WMRestore must both show the window and clear the minimised
  // state.
  window.hide();
  window.WMRestore();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
}

TEST_F(TFrmMainTest, ColumnClicksSortAscendingThenDescendingByText) {
  TFrmMain window(LoopbackConfig(), messenger);
  ASSERT_TRUE(window.FormCreate());
  // The rows start in send order: 9, 10, 7.
  List(window, {9, 10, 7});
  auto* list = window.findChild<QTreeWidget*>("lv1");
  EXPECT_EQ(Numbers(list), QStringList({"9", "10", "7"}));
  list->setCurrentItem(list->topLevelItem(0));  // number 9

  // Text order gives "10" < "7" < "9", since '1' sorts before '7' and '9'; emitting the signal
  // directly also reaches the hidden column 3.
  emit list->header()->sectionClicked(2);
  EXPECT_EQ(Numbers(list), QStringList({"10", "7", "9"}));
  // A second click on the same column reverses the order.
  emit list->header()->sectionClicked(2);
  EXPECT_EQ(Numbers(list), QStringList({"9", "7", "10"}));
  // Another column has a flag of its own, so its first click sorts ascending.
  emit list->header()->sectionClicked(3);
  // Column 3 ascending restores the listed order 9, 10, 7, and the row with 9 is still the
  // selected one.
  EXPECT_EQ(Numbers(list), QStringList({"9", "10", "7"}));
  ASSERT_EQ(list->selectedItems().size(), 1);
  EXPECT_EQ(list->selectedItems()[0]->text(2), "9");
}

TEST_F(TFrmMainTest, SetNeedsASelectedRow) {
  TFrmMain window(LoopbackConfig(), messenger);
  ASSERT_TRUE(window.FormCreate());
  // One row is listed but none is selected, so neither the set nor a double click opens the dialog
  // or reports anything.
  List(window, {7});
  AutoConfirm confirm(window.findChild<TFormOptions*>(), [](TFormOptions*) {});
  window.SetBtnClick();
  window.lv1DblClick();
  EXPECT_EQ(confirm.shown, 0);
  EXPECT_TRUE(messenger.messages.isEmpty());
  window.lv1Click();
  EXPECT_FALSE(window.findChild<QPushButton*>("SetBtn")->isEnabled());
}

TEST_F(TFrmMainTest, ExitClosesTheWindow) {
  TFrmMain window(LoopbackConfig(), messenger);
  window.show();
  window.findChild<QPushButton*>("XP_Button1")->click();
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
