// The download-state cell, the table helpers and the main window's form and table slots,
// offscreen and without a network.
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <memory>
#include <thread>
#include <vector>

#include "Flashdeck.h"
#include "QXDownloadStateCtr.h"
#include "QXUpdateFileSource.h"
#include "TableWidgetHelper.h"
#include "client/Flashdeck/UiMgr/ScriptedDialogs.h"
#include "client/Flashdeck/UpdateTermMgr/UpdateTestSupport.h"

// Qt's font set-up keeps allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Holds one QApplication and one QXUpdateFileSource for the whole suite; widgets need the
// application before they are built, and every cell and window in these tests shares source_.
class WidgetsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // static because QApplication keeps referring to argc and argv for its whole life, so they
    // must outlive it.
    static int argc = 1;
    static char name[] = "flashdeck_widgets_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    source_ = new QXUpdateFileSource(testPackagePublicKeyDer(), 1);
  }
  static void TearDownTestSuite() {
    delete source_;
    delete app_;
  }

  static QApplication* app_;
  static QXUpdateFileSource* source_;
};

QApplication* WidgetsTest::app_ = nullptr;
QXUpdateFileSource* WidgetsTest::source_ = nullptr;

TEST_F(WidgetsTest, ProgressIsTruncatedPercentageAndIgnoresZeroLength) {
  struct Case {
    uint32_t seek, length;
    int expected;
  };
  // Expected values are seek * 100 / length truncated: 1/3 gives 33 and 2/3 gives 66. The
  // 4294967295 pair must still give 100, which a product with 100 computed in 32 bits would not.
  const Case cases[] = {
      {512, 1024, 50}, {1024, 1024, 100}, {1, 3, 33}, {2, 3, 66}, {0, 5000, 0},
      {4294967295u, 4294967295u, 100},
  };
  for (const Case& c : cases) {
    // A new cell per case, so no earlier progress carries over into the next check.
    QXDownloadStateCtr cell(7, source_);
    cell.setProgress(c.seek, c.length);
    EXPECT_EQ(cell.progress(), c.expected) << c.seek << "/" << c.length;
  }
  QXDownloadStateCtr cell(7, source_);
  cell.setProgress(10, 100);
  cell.setProgress(5, 0);  // length 0: unchanged
  EXPECT_EQ(cell.progress(), 10);
  cell.setProgress(300, 100);  // beyond the range: unchanged
  EXPECT_EQ(cell.progress(), 10);
}

TEST_F(WidgetsTest, ButtonIsDisabledByItsClickUntilReset) {
  QXDownloadStateCtr cell(7, source_);
  EXPECT_EQ(cell.windowTitle(), "Form");
  EXPECT_EQ(cell.findChild<QLabel*>("label")->text(), "进度:");
  EXPECT_EQ(cell.downButton()->text(), "调试");
  EXPECT_EQ(cell.findChild<QProgressBar*>("progressBar")->maximum(), 100);

  cell.setProgress(1, 2);
  EXPECT_TRUE(cell.downButton()->isEnabled());
  // No terminal session exists: nothing is sent, the button stays disabled.
  cell.downButton()->click();
  EXPECT_FALSE(cell.downButton()->isEnabled());
  cell.downButton()->click();
  EXPECT_FALSE(cell.downButton()->isEnabled());
  // reset() both re-enables the button after its click and sets progress back to 0.
  cell.reset();
  EXPECT_TRUE(cell.downButton()->isEnabled());
  EXPECT_EQ(cell.progress(), 0);
  cell.setDisabled(true);
  EXPECT_FALSE(cell.downButton()->isEnabled());
  cell.setDisabled(false);
  EXPECT_TRUE(cell.downButton()->isEnabled());
}

TEST_F(WidgetsTest, TableHelperKeepsIdsInUserData) {
  QTableWidget table(3, 2);
  // setupTable makes the table read-only with whole-row selection, a hidden vertical header and a
  // stretched last column, as checked next.
  TableWidgetHelper::setupTable(&table);
  EXPECT_EQ(table.editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(table.selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_FALSE(table.verticalHeader()->isVisible());
  EXPECT_TRUE(table.horizontalHeader()->stretchLastSection());

  EXPECT_EQ(TableWidgetHelper::itemId(&table, 0, 0), -1);  // empty cell
  // Id 0 leaves Qt::UserRole unset, yet itemId reads such an item as 0, distinct from -1 for a
  // cell with no item.
  TableWidgetHelper::setItem(&table, "no id", 0, 0, 0);
  EXPECT_EQ(TableWidgetHelper::itemId(&table, 0, 0), 0);
  EXPECT_FALSE(table.item(0, 0)->data(Qt::UserRole).isValid());
  TableWidgetHelper::setItem(&table, "状态", 1, 0, 40000);
  EXPECT_EQ(TableWidgetHelper::itemId(&table, 1, 0), 40000);
  EXPECT_EQ(table.item(1, 0)->text(), "状态");

  TableWidgetHelper::setItemText(table.item(0, 0), "now 9", 9);
  EXPECT_EQ(table.item(0, 0)->text(), "now 9");
  EXPECT_EQ(TableWidgetHelper::itemId(&table, 0, 0), 9);
  // An id of 0 changes only the text; the stored id 9 stays.
  TableWidgetHelper::setItemText(table.item(0, 0), "keeps 9", 0);
  EXPECT_EQ(TableWidgetHelper::itemId(&table, 0, 0), 9);

  // Only columns where both rows have items are exchanged.
  TableWidgetHelper::setItem(&table, "b", 1, 1, 0);
  // Rows 0 and 1 over 2 columns: column 0 has items in both rows and is swapped, column 1 has one
  // only in row 1 and stays put.
  TableWidgetHelper::swapRows(&table, 0, 1, 2);
  EXPECT_EQ(table.item(0, 0)->text(), "状态");
  EXPECT_EQ(TableWidgetHelper::itemId(&table, 0, 0), 40000);
  EXPECT_EQ(TableWidgetHelper::itemId(&table, 1, 0), 9);
  EXPECT_EQ(table.item(0, 1), nullptr);
  EXPECT_EQ(table.item(1, 1)->text(), "b");

  // removeRow and clearRows return 0 on success and -1 for a null table; removing one of the 3
  // rows leaves 2.
  EXPECT_EQ(TableWidgetHelper::removeRow(&table, 0), 0);
  EXPECT_EQ(table.rowCount(), 2);
  EXPECT_EQ(TableWidgetHelper::clearRows(&table), 0);
  EXPECT_EQ(table.rowCount(), 0);
  EXPECT_EQ(TableWidgetHelper::removeRow(nullptr, 0), -1);
  EXPECT_EQ(TableWidgetHelper::clearRows(nullptr), -1);
}

// Waits until the window has run its next check of waiting progress; returns at once when
// none is due, since then nothing can repaint.
void waitForRepaintCheck(const Flashdeck& window) {
  // Found by object name; ASSERT_ macros need a void function, hence no return value.
  auto* timer = window.findChild<QTimer*>("repaintTimer");
  ASSERT_NE(timer, nullptr);
  if (!timer->isActive()) return;
  // The spy is attached before waiting, so the next timeout is caught; the 10 s limit fails the
  // test instead of hanging it.
  QSignalSpy checks(timer, &QTimer::timeout);
  ASSERT_TRUE(checks.wait(10000));
}

// Each test gets a new window with ScriptedDialogs and a clock read from clock_, so the repaint
// throttling depends only on how far a test moves clock_.
class WindowFormTest : public WidgetsTest {
 protected:
  void SetUp() override {
    FlashdeckOptions options;
    options.bootLocalPort = 0;
    options.dialogs = &dialogs_;
    options.source = source_;
    options.clock = [this] { return clock_; };
    window_ = std::make_unique<Flashdeck>(options);
  }
  QXDownloadStateCtr* cell(int id) { return window_->stateWidget(window_->findRow(id)); }
  int progress(int id) { return cell(id)->progress(); }
  QString state(int id) {
    int row = window_->findRow(id);
    // Column 1 holds the state text; an id without a row yields an empty string instead of
    // touching a null item.
    return row < 0 ? QString() : window_->tableWidget()->item(row, 1)->text();
  }

  ScriptedDialogs dialogs_;
  int64_t clock_ = 5000;  // ms, moved by the tests
  std::unique_ptr<Flashdeck> window_;
};

TEST_F(WindowFormTest, TextsAreTheToolsOwn) {
  const Ui::FlashdeckClass& form = window_->form();
  EXPECT_EQ(window_->windowTitle(), "终端升级程序");
  EXPECT_EQ(window_->size(), QSize(605, 476));
  QTableWidget* table = window_->tableWidget();
  ASSERT_EQ(table->columnCount(), 3);
  EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "ID");
  EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "状态");
  EXPECT_EQ(table->horizontalHeaderItem(2)->text(), "调试进度");
  EXPECT_EQ(form.label->text(), "调试包:");
  EXPECT_EQ(form.label_2->text(), "终端IP:");
  EXPECT_EQ(form.label_3->text(), "终端信息:");
  EXPECT_EQ(form.label_4->text(), "调试包信息");
  EXPECT_EQ(form.SelectUpdateBtn->text(), "选择");
  EXPECT_EQ(form.RunServerBtn->text(), "启动");
  EXPECT_EQ(form.PingBtn->text(), "Ping");
  EXPECT_EQ(form.VerBtn->text(), "查看终端版本");
  EXPECT_EQ(form.BootBtn->text(), "进入调试模式");
  EXPECT_TRUE(form.lineEdit->isReadOnly());
  EXPECT_TRUE(form.Verlabel->text().isEmpty());
  EXPECT_EQ(form.Verlabel->minimumWidth(), 300);
  EXPECT_EQ(form.Verlabel->maximumWidth(), 300);
  EXPECT_TRUE(form.PackageInfo->text().isEmpty());
  // getIp writes a NUL-terminated dotted quad; 16 bytes hold the longest one, 15 characters plus
  // the terminator.
  char ip[16];
  form.IpEdit->getIp(ip);
  EXPECT_STREQ(ip, "192.168.1.99");
  EXPECT_FALSE(table->verticalHeader()->isVisible());
}

TEST_F(WindowFormTest, RowsFollowLoginLogoutAndProgress) {
  window_->addTerm(40000, 0);
  window_->addTerm(7, 0);
  QTableWidget* table = window_->tableWidget();
  ASSERT_EQ(table->rowCount(), 2);
  // New rows go on top.
  EXPECT_EQ(table->item(0, 0)->text(), "7");
  // 40000 shows as -25536, that is 40000 - 65536, the id wrapped to a signed 16-bit value, while
  // findRow matches only the full id.
  EXPECT_EQ(table->item(1, 0)->text(), "-25536");
  EXPECT_EQ(window_->findRow(40000), 1);
  EXPECT_EQ(window_->findRow(-25536), -1);
  EXPECT_EQ(state(7), "idle");

  // Arguments are id, finished flag, seek and length: 1 of 3 shows 33 with the state still idle;
  // only a flag of 1 turns it to finish.
  window_->updateChange(7, 0, 1, 3);
  EXPECT_EQ(window_->stateWidget(0)->progress(), 33);
  EXPECT_EQ(state(7), "idle");
  window_->updateChange(7, 1, 3, 3);
  EXPECT_EQ(window_->stateWidget(0)->progress(), 100);
  EXPECT_EQ(state(7), "finish");

  // The row stays after logout, its state reads disconnect and its button is disabled.
  window_->logoutTerm(40000, 1);
  EXPECT_EQ(state(40000), "disconnect");
  EXPECT_FALSE(window_->stateWidget(1)->downButton()->isEnabled());

  // Signals for ids without a row change nothing.
  window_->logoutTerm(5, 1);
  window_->updateChange(5, 1, 1, 1);
  EXPECT_EQ(table->rowCount(), 2);

  // Logging in again keeps the row and resets it.
  window_->updateChange(40000, 0, 10, 20);
  window_->addTerm(40000, 0);
  EXPECT_EQ(table->rowCount(), 2);
  EXPECT_EQ(state(40000), "idle");
  EXPECT_EQ(window_->stateWidget(1)->progress(), 0);
  EXPECT_TRUE(window_->stateWidget(1)->downButton()->isEnabled());
}

TEST_F(WindowFormTest, CallbacksArriveThroughQueuedSignals) {
  // As on the bus thread.
  std::thread([] {
    Flashdeck::onTermLogin(7, 0);
    Flashdeck::onTermProgress(7, 0, 50, 100);
  }).join();
  // Nothing happens before the event loop delivers the signals.
  EXPECT_EQ(window_->tableWidget()->rowCount(), 0);
  QApplication::processEvents();
  ASSERT_EQ(window_->tableWidget()->rowCount(), 1);
  EXPECT_EQ(window_->stateWidget(0)->progress(), 50);
  std::thread([] { Flashdeck::onTermLogout(7, 1); }).join();
  QApplication::processEvents();
  EXPECT_EQ(state(7), "disconnect");
  Flashdeck::onBootReply(window_.get(), "IP:1.2.3.4 ID:1 Type:IP Ver:1");
  // A null window passed to onBootReply must change nothing; only the reply for window_ reaches
  // Verlabel.
  Flashdeck::onBootReply(nullptr, "ignored");
  QApplication::processEvents();
  EXPECT_EQ(window_->form().Verlabel->text(), "IP:1.2.3.4 ID:1 Type:IP Ver:1");
}

// With the injected clock: 10 paints at once at 5000, the values at 5050 are held and refused by
// the timer check, and at 5100 only the latest, 30, paints, giving two repaints.
TEST_F(WindowFormTest, ProgressRepaintsARowAtMostEveryHundredMilliseconds) {
  window_->addTerm(7, 0);
  int repaints = 0;
  QObject::connect(cell(7)->findChild<QProgressBar*>("progressBar"), &QProgressBar::valueChanged,
          [&] { ++repaints; });

  window_->updateChange(7, 0, 10, 100);
  EXPECT_EQ(progress(7), 10);
  clock_ += 50;
  window_->updateChange(7, 0, 20, 100);
  window_->updateChange(7, 0, 30, 100);
  EXPECT_EQ(progress(7), 10);
  // The repaint check runs, but the row was painted too recently.
  waitForRepaintCheck(*window_);
  EXPECT_EQ(progress(7), 10);
  clock_ += 50;
  // The latest value shows, skipping the one in between.
  ASSERT_TRUE(QTest::qWaitFor([&] { return progress(7) == 30; }, 10000));
  EXPECT_EQ(repaints, 2);

  // "finish" and its value show at once.
  clock_ += 10;
  // Only 10 ms after the last paint, yet the finished update shows at once.
  window_->updateChange(7, 0, 40, 100);
  window_->updateChange(7, 1, 100, 100);
  EXPECT_EQ(progress(7), 100);
  EXPECT_EQ(state(7), "finish");

  // So do "disconnect" and the last value before it.
  window_->addTerm(8, 0);
  window_->updateChange(8, 0, 5, 100);
  clock_ += 10;
  // 50 arrives 10 ms after 5 and is held; the logout flushes it before showing disconnect.
  window_->updateChange(8, 0, 50, 100);
  EXPECT_EQ(progress(8), 5);
  window_->logoutTerm(8, 1);
  EXPECT_EQ(progress(8), 50);
  EXPECT_EQ(state(8), "disconnect");

  // Progress of an earlier login never shows after the terminal logs in again.
  window_->addTerm(9, 0);
  window_->updateChange(9, 0, 10, 100);
  clock_ += 10;
  window_->updateChange(9, 0, 60, 100);
  // The new login drops the held 60, and even 200 ms later the timer check does not paint it.
  window_->addTerm(9, 0);
  EXPECT_EQ(progress(9), 0);
  clock_ += 200;
  waitForRepaintCheck(*window_);
  EXPECT_EQ(progress(9), 0);
  // The new login's first progress shows at once.
  window_->updateChange(9, 0, 70, 100);
  EXPECT_EQ(progress(9), 70);
}

TEST_F(WidgetsTest, ThousandsOfProgressRecordsEndRightWithBoundedRepaints) {
  constexpr int kTerminals = 64;
  // offset is 1000000 * r / 400 = 2500 r bytes, which is r / 4 percent, so r = 200 gives 500000,
  // 50%.
  constexpr int kRecords = 400;  // per terminal: a new percentage every 4 records
  constexpr uint32_t kTotal = 1000000;
  ScriptedDialogs dialogs;
  FlashdeckOptions options;
  options.bootLocalPort = 0;
  options.dialogs = &dialogs;
  options.source = source_;
  Flashdeck window(options);  // the steady clock
  auto id = [](int terminal) { return static_cast<uint32_t>(70000 + terminal); };

  for (int t = 0; t < kTerminals; t++) window.addTerm(static_cast<int>(id(t)), 0);
  std::vector<int> repaints(kTerminals, 0);
  for (int t = 0; t < kTerminals; t++) {
    QProgressBar* bar = window.stateWidget(window.findRow(static_cast<int>(id(t))))
                            ->findChild<QProgressBar*>("progressBar");
    QObject::connect(bar, &QProgressBar::valueChanged, [&repaints, t] { ++repaints[t]; });
  }

  QElapsedTimer elapsed;
  elapsed.start();
  // As the bus thread delivers them: interleaved, one record per data request. Even
  // terminals end with an end request, odd ones stop at 99% and log out.
  std::thread bus([&] {
    for (int r = 1; r <= kRecords; r++) {
      for (int t = 0; t < kTerminals; t++) {
        uint32_t offset = static_cast<uint32_t>(uint64_t{kTotal} * r / kRecords);
        if (r == kRecords) {
          if (t % 2 == 0) {
            Flashdeck::onTermProgress(id(t), 1, kTotal, kTotal);
          } else {
            // Odd terminals end at 990000 of 1000000, 99%, then log out, so their last value must
            // be flushed by the logout.
            Flashdeck::onTermProgress(id(t), 0, kTotal - kTotal / 100, kTotal);
            Flashdeck::onTermLogout(id(t), 1);
          }
        } else {
          Flashdeck::onTermProgress(id(t), 0, offset, kTotal);
        }
      }
    }
  });
  // All signals are queued once the thread ends; painting happens on this thread's event loop,
  // which qWaitFor runs.
  bus.join();
  auto settled = [&] {
    for (int t = 0; t < kTerminals; t++) {
      int row = window.findRow(static_cast<int>(id(t)));
      QString expectedState = t % 2 == 0 ? "finish" : "disconnect";
      int expectedProgress = t % 2 == 0 ? 100 : 99;
      if (window.tableWidget()->item(row, 1)->text() != expectedState ||
          window.stateWidget(row)->progress() != expectedProgress) {
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(QTest::qWaitFor(settled, 60000));
  // Nothing paints afterwards.
  waitForRepaintCheck(window);
  ASSERT_TRUE(settled());

  // At most one paint per row every 100 ms, plus the forced last one.
  const int bound = static_cast<int>(elapsed.elapsed() / Flashdeck::kRepaintMs) + 3;
  for (int t = 0; t < kTerminals; t++) {
    EXPECT_LE(repaints[t], bound) << "terminal " << t << " after " << elapsed.elapsed() << " ms";
    // At least one paint shows that each row's bar was updated at all.
    EXPECT_GE(repaints[t], 1);
  }
  // The logouts removed no rows and no row was added.
  EXPECT_EQ(window.tableWidget()->rowCount(), kTerminals);
}

}  // namespace
