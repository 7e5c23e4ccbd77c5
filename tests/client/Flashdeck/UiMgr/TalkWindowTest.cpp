// The talk build's main window, offscreen in its own network namespace, against simulated
// terminals: the older tool's texts, the empty IP editor, a row for every terminal that
// logs in, UPDATE naming the package's type from the talk table, progress from event-8
// records, and the boot control on its fixed port 3601.
#include <arpa/inet.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Flashdeck.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "QXDownloadStateCtr.h"
#include "QXSchedule.h"
#include "QXUpdateFileSource.h"
#include "QXUpdateTermMgr.h"
#include "UpdateProgressEvent.h"
#include "client/Flashdeck/UiMgr/ScriptedDialogs.h"
#include "client/Flashdeck/UpdateTermMgr/TestPackageWriter.h"
#include "client/Flashdeck/UpdateTermMgr/UpdateTestSupport.h"
#include "runtime/TestRuntime.h"
#include "support/LoopbackPeer.h"
#include "support/NetNamespace.h"
#include "support/SimBootTerminal.h"
#include "support/SimControlTerminal.h"
#include "support/SimFlashTerminal.h"
#include "support/TempDir.h"

// Qt's font set-up keeps allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Stops the build unless MERVANE_TALK_BUILD is nonzero, so these expectations of the talk window's
// texts and ports are never compiled into another build.
static_assert(MERVANE_TALK_BUILD, "the older tool's window");

// Payload size in bytes for most tests; SetUp fills it with random bytes from seed 17, and a test
// may replace it before loading a package.
constexpr uint32_t kPayloadSize = 6000;
const char kVersion[] = "V3.1";

// What one simulated terminal saw. A step that fails leaves the later fields at their defaults: a
// refused login, for example, gives an empty update, pulled false and finishes 0, so the
// expectations show where the run stopped.
struct TerminalRun {
  std::string update;  // "<Type>|<Ver>"
  bool pulled = false;
  std::vector<uint8_t> firmware;
  int finishes = 0;
};

// Runs on a thread of its own through std::async. It connects, logs in, takes one request, pulls
// the firmware from dataPort, and keeps the count that waitForFinish returns after finishWaitMs.
TerminalRun runTerminal(SimFlashTerminal* terminal, uint16_t listenPort, uint16_t dataPort,
                        int finishWaitMs) {
  TerminalRun run;
  if (!terminal->connect(listenPort) || terminal->login() != "TLX/1.0 200 OK") return run;
  SimTlxMessage update;
  if (!terminal->receiveRequest(&update)) return run;
  run.update = update.header("Type") + "|" + update.header("Ver");
  run.pulled = terminal->pull(dataPort);
  run.firmware = terminal->firmware();
  run.finishes = terminal->waitForFinish(1, finishWaitMs);
  return run;
}

class TalkWindowTest : public ::testing::Test {
 protected:
  // The namespace comes first so that every thread of the test lives in it. The message center is
  // created before the schedule thread starts. The QApplication and the package source are made
  // once and kept for the whole process, shared by every test.
  static void SetUpTestSuite() {
    // Before any thread starts, so that every thread of the test lives in it.
    namespaceReady_ = EnterOwnNetNamespace();
    // Nothing else is started without the namespace; SetUp then skips each test.
    if (!namespaceReady_) return;
    StartTestRuntime(4);
    TLXMessageCenter::create();
    startScheduleThread(&QXSchedule::instance());
    static int argc = 1;
    static char name[] = "flashdeck_talk_window_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    source_ = new QXUpdateFileSource(testPackagePublicKeyDer(), 1);
  }

  void SetUp() override {
    if (!namespaceReady_) GTEST_SKIP() << "needs a network namespace of its own (root)";
    // Refilled for each test with the same seed, so every test begins with the same bytes whatever
    // an earlier test put here.
    payload_ = test_package::randomBytes(kPayloadSize, 17);
  }

  // Tests that delete their own window set window_ to nullptr first, so this delete then does
  // nothing.
  void TearDown() override { delete window_; }

  // The window with its fixed boot port 3601, the terminals' frame port `bootPort`.
  void makeWindow(uint16_t bootPort = 8900, bool updateOnLogin = false) {
    FlashdeckOptions options;
    options.listenAddress = kLoopback;
    // Ports 0 let the system choose free ports; the tests read them back through listenPort() and
    // QXClientMgr's servicePort().
    options.listenPort = 0;
    options.dataPort = 0;
    options.bootTerminalPort = bootPort;
    options.dialogs = &dialogs_;
    options.source = source_;
    // With updateOnLogin set, terminals get UPDATE as they log in and no row button has to be
    // clicked, as in the many-terminals test.
    options.updateOnLogin = updateOnLogin;
    window_ = new Flashdeck(options);
    window_->show();
  }

  const Ui::FlashdeckClass& form() { return window_->form(); }

  // Loads a package of `type` and starts the server.
  void runServerWith(const std::string& type) {
    std::string path = dir_.file(type + ".bin");
    ASSERT_TRUE(writeTestPackage(path, type, kVersion, payload_));
    // The scripted file dialog hands this path to SelectUpdateBtn's dialog. An empty warnings list
    // and a nonzero listen port show that the package was accepted and the server is listening.
    dialogs_.queueFile(QString::fromStdString(path));
    form().SelectUpdateBtn->click();
    form().RunServerBtn->click();
    ASSERT_TRUE(dialogs_.warnings.isEmpty()) << dialogs_.warnings.join(";").toStdString();
    ASSERT_NE(window_->listenPort(), 0);
  }

  QXDownloadStateCtr* cellOf(int id) {
    int row = window_->findRow(id);
    // Returns nullptr until the terminal's row exists; the tests poll on that.
    return row < 0 ? nullptr : window_->stateWidget(row);
  }

  // Every text the window shows: labels, buttons and table headers.
  QStringList shownTexts() {
    QStringList texts;
    for (QLabel* label : window_->findChildren<QLabel*>()) texts << label->text();
    for (QAbstractButton* button : window_->findChildren<QAbstractButton*>()) texts << button->text();
    QTableWidget* table = window_->tableWidget();
    for (int column = 0; column < table->columnCount(); column++) {
      texts << table->horizontalHeaderItem(column)->text();
    }
    return texts;
  }

  template <class T>
  bool waitReady(std::future<T>& future) {
    // Polls the future with a zero wait inside qWaitFor so the Qt event loop keeps running while
    // terminal threads work. Blocking on get() here would stop the window processing events for up
    // to 60 s.
    return QTest::qWaitFor(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        60000);
  }

  static bool namespaceReady_;
  static QApplication* app_;
  static QXUpdateFileSource* source_;
  TempDir dir_;
  std::vector<uint8_t> payload_;
  ScriptedDialogs dialogs_;
  Flashdeck* window_ = nullptr;
};

bool TalkWindowTest::namespaceReady_ = false;
QApplication* TalkWindowTest::app_ = nullptr;
QXUpdateFileSource* TalkWindowTest::source_ = nullptr;

TEST_F(TalkWindowTest, ShowsTheOlderTextsAndAnEmptyIpEditor) {
  makeWindow();
  EXPECT_EQ(form().tableWidget->horizontalHeaderItem(2)->text(), "升级进度");
  EXPECT_EQ(form().label->text(), "升级包:");
  EXPECT_EQ(form().BootBtn->text(), "进入升级模式");
  EXPECT_EQ(form().label_4->text(), "升级包信息");
  // A row's button, once a terminal is listed.
  runServerWith("IP");
  SimFlashTerminal terminal(3, "IP", "1.0");
  ASSERT_TRUE(terminal.connect(window_->listenPort()));
  ASSERT_EQ(terminal.login(), "TLX/1.0 200 OK");
  ASSERT_TRUE(QTest::qWaitFor([&] { return cellOf(3) != nullptr; }, 20000));
  EXPECT_EQ(cellOf(3)->downButton()->text(), "升级");
  for (const char* flashdeckText : {"调试", "调试进度", "调试包:", "进入调试模式", "调试包信息"}) {
    EXPECT_FALSE(shownTexts().contains(QString::fromUtf8(flashdeckText))) << flashdeckText;
  }

  for (QLineEdit* field : form().IpEdit->findChildren<QLineEdit*>()) EXPECT_TRUE(field->text().isEmpty());
  char address[16] = {};
  form().IpEdit->getIp(address);
  EXPECT_STREQ(address, "0.0.0.0");
}

// A package of type "ip" is served to terminals of every type; UPDATE names the table's
// "IP". A type the talk table lacks is named by its own text.
TEST_F(TalkWindowTest, EveryTerminalGetsARowAndUpdateNamesThePackagesType) {
  struct Case {
    const char* packageType;
    const char* updateType;
  };
  // Package "ip" must be named "IP" in UPDATE. "T01" is absent from the talk table and keeps its
  // own text.
  for (const Case& c : {Case{"ip", "IP"}, Case{"T01", "T01"}}) {
    SCOPED_TRACE(c.packageType);
    makeWindow();
    runServerWith(c.packageType);
    const uint16_t listenPort = window_->listenPort();
    const uint16_t dataPort = QXClientMgr::instance()->servicePort();
    // The nullptr entry makes the fourth terminal, id 23, log in with no Type header at all.
    const char* types[] = {"IP", "MIC", "XYZ", nullptr};
    std::vector<std::unique_ptr<SimFlashTerminal>> terminals;
    std::vector<std::future<TerminalRun>> runs;
    for (uint32_t i = 0; i < 4; i++) {
      // Each terminal connects from its own loopback address, kLoopback + 1 + i, so ids 20 to 23
      // come from four different peers.
      terminals.push_back(std::make_unique<SimFlashTerminal>(20 + i, types[i] ? types[i] : "", "1.0",
                                                             kLoopback + 1 + i));
      if (types[i] == nullptr) terminals.back()->omitTypeHeader();
      runs.push_back(std::async(std::launch::async, runTerminal, terminals.back().get(), listenPort,
                                dataPort, 30000));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          for (uint32_t i = 0; i < 4; i++) {
            if (cellOf(20 + i) == nullptr) return false;
          }
          return true;
        },
        20000));
    // Only after every row exists are the buttons clicked, so that each click finds its row; each
    // click sends that terminal UPDATE.
    for (uint32_t i = 0; i < 4; i++) cellOf(20 + i)->downButton()->click();
    for (uint32_t i = 0; i < 4; i++) {
      SCOPED_TRACE(types[i] ? types[i] : "no Type");
      ASSERT_TRUE(waitReady(runs[i]));
      TerminalRun run = runs[i].get();
      EXPECT_EQ(run.update, std::string(c.updateType) + "|" + kVersion);
      EXPECT_TRUE(run.pulled);
      EXPECT_TRUE(run.firmware == payload_);
      EXPECT_EQ(run.finishes, 1);
    }
    // The terminal without a Type header is the one whose row must reach "finish".
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->tableWidget()->item(window_->findRow(23), 1)->text() == "finish"; },
                                20000));
    for (auto& terminal : terminals) terminal->disconnect();
    // The window is deleted before the next case makes its own, and the null pointer keeps
    // TearDown from deleting it again.
    delete window_;
    window_ = nullptr;
  }
}

// 16 terminals pull 256 KiB each at once, 4096 chunks in all, while the talk bus hands on
// one record every 10 ms: every terminal still gets FINISH within 20 s of its last chunk,
// and every row ends at "finish" with its bar full.
TEST_F(TalkWindowTest, RowsOfManyTerminalsPullingAtOnceEndAtFinish) {
  constexpr uint32_t kTerminals = 16;
  constexpr uint32_t kFirstId = 40;
  // 256 KiB from seed 19 for each of 16 terminals: the 4096 chunks in all are 256 per terminal, 1
  // KiB each.
  payload_ = test_package::randomBytes(256 * 1024, 19);
  // updateOnLogin is true, so no row button is clicked in this test.
  makeWindow(8900, true);
  runServerWith("IP");
  const uint16_t listenPort = window_->listenPort();
  const uint16_t dataPort = QXClientMgr::instance()->servicePort();
  std::vector<std::unique_ptr<SimFlashTerminal>> terminals;
  std::vector<std::future<TerminalRun>> runs;
  for (uint32_t i = 0; i < kTerminals; i++) {
    terminals.push_back(
        std::make_unique<SimFlashTerminal>(kFirstId + i, "IP", "1.0", kLoopback + 1 + i));
    runs.push_back(std::async(std::launch::async, runTerminal, terminals.back().get(), listenPort,
                              dataPort, 20000));
  }
  for (uint32_t i = 0; i < kTerminals; i++) {
    SCOPED_TRACE(kFirstId + i);
    ASSERT_TRUE(waitReady(runs[i]));
    TerminalRun run = runs[i].get();
    EXPECT_TRUE(run.pulled);
    EXPECT_TRUE(run.firmware == payload_);
    EXPECT_EQ(run.finishes, 1) << "no FINISH within 20 s of the last chunk";
  }
  // A row counts only when it exists, its column 1 reads "finish" and its bar is at 100.
  auto rowsFinished = [&] {
    for (uint32_t i = 0; i < kTerminals; i++) {
      const int row = window_->findRow(kFirstId + i);
      if (row < 0 || window_->tableWidget()->item(row, 1)->text() != "finish" ||
          cellOf(kFirstId + i)->progress() != 100) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(QTest::qWaitFor(rowsFinished, 20000));
  for (auto& terminal : terminals) terminal->disconnect();
}

TEST_F(TalkWindowTest, ProgressBarMovesOnEvent8Records) {
  makeWindow();
  runServerWith("IP");
  SimFlashTerminal terminal(31, "MIC", "1.0");
  ASSERT_TRUE(terminal.connect(window_->listenPort()));
  ASSERT_EQ(terminal.login(), "TLX/1.0 200 OK");
  ASSERT_TRUE(QTest::qWaitFor([&] { return cellOf(31) != nullptr; }, 20000));

  // Same layout under another event number: not progress.
  auto post = [](uint16_t event, uint32_t offset) {
    auto* record = new UpdateProgressEvent();
    record->event = event;
    record->typeCode = 2;
    record->terminalId = 31;
    record->action = UpdateProgressEvent::kAnswered;
    record->total = 20000;
    record->offset = offset;
    tlx_postMessage(record, &tlxDeleteRecord<UpdateProgressEvent>);
  };
  // Posted before the event-8 record and handed on in order. If event 10 counted as progress, the
  // first nonzero value would be 15000 / 20000 = 75, not 25.
  post(10, 15000);
  // 5000 of 20000 is 25 percent.
  post(8, 5000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return cellOf(31)->progress() != 0; }, 20000));
  EXPECT_EQ(cellOf(31)->progress(), 25);
  // 10000 of 20000 moves the bar to 50.
  post(8, 10000);
  EXPECT_TRUE(QTest::qWaitFor([&] { return cellOf(31)->progress() == 50; }, 20000));
}

TEST_F(TalkWindowTest, BootControlSendsFromPort3601AndShowsTheVersionLine) {
  SimControlTerminal terminal("127.0.0.1");
  ASSERT_TRUE(terminal.ok());
  // Boot frames go to the control terminal's own port, while the window always sends from port
  // 3601.
  makeWindow(terminal.port());
  form().IpEdit->setIp("127.0.0.1");

  form().VerBtn->click();
  auto query = terminal.receive();
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(ntohs(query->from.sin_port), 3601);
  EXPECT_EQ(SimBootTerminal::commandOf(query->bytes), SimBootTerminal::kQueryVersion);
  const uint8_t address[4] = {10, 0, 0, 9};
  std::vector<uint8_t> reply = SimBootTerminal::versionReply(address, 9, "MIC", "V0.9");
  ASSERT_TRUE(terminal.send(reply.data(), reply.size(), query->from));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form().Verlabel->text().isEmpty(); }, 10000));
  EXPECT_EQ(form().Verlabel->text(), "IP:10.0.0.9 ID:9 Type:MIC Ver:V0.9");

  form().BootBtn->click();
  auto boot = terminal.receive();
  ASSERT_TRUE(boot.has_value());
  EXPECT_EQ(ntohs(boot->from.sin_port), 3601);
  // Compared byte for byte, trailing NUL included. The length-4 string constructor keeps the
  // embedded zero byte that a plain C string would cut off.
  EXPECT_EQ(boot->text(), std::string("\xAA\x17\x00\x06", 4) + "UubjxCDOTVZYIAk2yNEP" + std::string(1, '\0'));
}

}  // namespace
