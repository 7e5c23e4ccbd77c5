/*
 * Checks the wait dialog's title, size and text, that its animated picture runs only while the
 * dialog is shown, and that exec ends on the button (Rejected), on done(Accepted) and on close
 * (Rejected).
 */
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "QtPrinters.h"

#include "TFrmWaitting.h"

namespace {

TEST(TFrmWaittingTest, AnimatesOnlyWhileShown) {
  TFrmWaitting wait;
  EXPECT_EQ(wait.windowTitle(), "正在设置IP");
  EXPECT_EQ(wait.size(), QSize(362, 57));
  EXPECT_FALSE(wait.Animating());
  wait.SetText("正在读取终端属性，请稍候...");
  EXPECT_EQ(wait.Text(), "正在读取终端属性，请稍候...");
  wait.show();
  EXPECT_TRUE(wait.Animating());
  wait.close();
  EXPECT_FALSE(wait.Animating());
}

TEST(TFrmWaittingTest, CarriesItsAnimation) {
  TFrmWaitting wait;
  auto* picture = wait.findChild<QLabel*>("GifAnimator1");
  ASSERT_NE(picture, nullptr);
  ASSERT_NE(picture->movie(), nullptr);
  EXPECT_TRUE(picture->movie()->isValid());
  EXPECT_GT(picture->movie()->frameCount(), 1);
  EXPECT_EQ(picture->toolTip(), "文件广播");
}

TEST(TFrmWaittingTest, ModalResultsEndTheWait) {
  TFrmWaitting wait;
  // exec blocks in its own event loop, so each way of ending it is queued on a zero timer and runs
  // inside that loop.
  QTimer::singleShot(0, &wait, [&] { wait.findChild<QPushButton*>("XP_Button1")->click(); });
  EXPECT_EQ(wait.exec(), QDialog::Rejected);
  QTimer::singleShot(0, &wait, [&] { wait.done(QDialog::Accepted); });
  EXPECT_EQ(wait.exec(), QDialog::Accepted);
  EXPECT_FALSE(wait.Animating());
  QTimer::singleShot(0, &wait, [&] { wait.close(); });
  EXPECT_EQ(wait.exec(), QDialog::Rejected);
}

}  // namespace
