// The main window driven offscreen against simulated terminals over real loopback
// sockets: package selection, the update server, the terminal table, the transfer and
// the boot, version and ping buttons.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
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
#include "client/Flashdeck/UiMgr/ScriptedDialogs.h"
#include "support/TempDir.h"
#include "client/Flashdeck/UpdateTermMgr/TestPackageWriter.h"
#include "client/Flashdeck/UpdateTermMgr/UpdateTestSupport.h"
#include "runtime/TestRuntime.h"
#include "support/SimBootTerminal.h"
#include "support/SimControlTerminal.h"
#include "support/SimFlashTerminal.h"

// Qt's font set-up keeps allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Twenty thousand bytes, so the direct progress call of 5000 bytes in the disconnect test works
// out to 5000 / 20000 = 25 percent.
constexpr uint32_t kPayloadSize = 20000;
// Every package written in SetUp carries this type, so a terminal that logs in with it is listed
// and one of another type such as "PR" is not.
const char kType[] = "IP";
const char kVersion[] = "V2.0";

// What a terminal thread saw.
struct TerminalRun {
  std::string loginReply;
  // Built in runTerminal from the request's start line and its Type and Ver headers, so one string
  // comparison checks all three.
  std::string update;  // "UPDATE TLX/1.0|<Type>|<Ver>"
  // Whether the pull from the data service returned true; the firmware it gathered is kept even
  // when this is false.
  bool pulled = false;
  std::vector<uint8_t> firmware;
  // FINISH requests counted by two waits: the expected number, then one short extra wait that
  // should add nothing.
  int finishes = 0;
};

// A UDP or TCP socket holding a loopback port so that the product cannot bind it.
class PortBlocker {
 public:
  // Binds port 0, so the kernel picks a free port, and getsockname reads that port back; a stream
  // socket also listens, so the port is held as a listener. A failed bind is reported through
  // EXPECT and construction goes on.
  PortBlocker(int type, uint32_t address) {
    fd_ = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    if (type == SOCK_STREAM) {
      EXPECT_EQ(listen(fd_, 1), 0);
    }
    socklen_t length = sizeof(local);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
  }
  ~PortBlocker() { release(); }
  uint16_t port() const { return port_; }
  // Closes the socket early so that the product can then bind the same port number; fd_ becomes
  // -1, so the destructor's second call does nothing.
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class FlashdeckWindowTest : public ::testing::Test {
 protected:
  // Runs once for all the tests in this suite, before any fixture exists; argc and argv are static
  // because QApplication keeps references to them for its whole life.
  static void SetUpTestSuite() {
    StartTestRuntime(4);
    TLXMessageCenter::create();
    startScheduleThread(&QXSchedule::instance());
    static int argc = 1;
    static char name[] = "flashdeck_window_e2e_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    // One package source for the process, as in the tool.
    source_ = new QXUpdateFileSource(testPackagePublicKeyDer(), 1);
  }

  // Each test gets the same payload from seed 42, written as a package into its own fresh
  // temporary directory.
  void SetUp() override {
    payload_ = test_package::randomBytes(kPayloadSize, 42);
    packagePath_ = dir_.file("firmware.bin");
    ASSERT_TRUE(writeTestPackage(packagePath_, kType, kVersion, payload_));
  }

  // Deleting a null window is harmless, which covers tests that never make one and the test that
  // deletes it itself and sets the pointer to null.
  void TearDown() override { delete window_; }

  // Makes the window with loopback addresses and ephemeral ports.
  void makeWindow(uint16_t dataPort = 0, uint16_t listenPort = 0, uint16_t bootPort = 8900) {
    // Ports of 0 make the product take ephemeral ones, which window_->listenPort() and dataPort()
    // then report; the boot terminal port is a real target and defaults to 8900.
    FlashdeckOptions options;
    options.listenAddress = kLoopback;
    options.listenPort = listenPort;
    options.dataPort = dataPort;
    options.bootLocalPort = 0;
    options.bootTerminalPort = bootPort;
    options.dialogs = &dialogs_;
    options.source = source_;
    // Records each ping as "address/count" and returns 0 without running anything, so the ping
    // button test can compare the exact calls.
    options.ping = [this](const char* address, int count) {
      pings_.push_back(std::string(address) + "/" + std::to_string(count));
      return 0;
    };
    // The fixture owns the window, and TearDown deletes it.
    window_ = new Flashdeck(options);
    window_->show();
  }

  const Ui::FlashdeckClass& form() { return window_->form(); }

  // Queues the path as the scripted answer to the next file dialog, then clicks the select button
  // so the window asks for a file and gets it.
  void selectPackage(const std::string& path) {
    dialogs_.queueFile(QString::fromStdString(path));
    form().SelectUpdateBtn->click();
  }

  // Read from the client manager singleton on each call, because the data service exists and has a
  // port only after the run button has worked.
  uint16_t dataPort() { return QXClientMgr::instance()->servicePort(); }

  // Gives an empty string while a terminal has no row, so a wait on a state stays false until the
  // row appears.
  QString stateOf(int id) {
    int row = window_->findRow(id);
    return row < 0 ? QString() : window_->tableWidget()->item(row, 1)->text();
  }
  QXDownloadStateCtr* cellOf(int id) {
    int row = window_->findRow(id);
    return row < 0 ? nullptr : window_->stateWidget(row);
  }

  // Checks the future without blocking while QTest::qWaitFor keeps the Qt event loop turning, so
  // the window goes on serving the terminal threads meanwhile; a plain get() would stall them.
  template <class T>
  bool waitReady(std::future<T>& future, int timeoutMs = 60000) {
    return QTest::qWaitFor(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        timeoutMs);
  }

  static QApplication* app_;
  static QXUpdateFileSource* source_;
  TempDir dir_;
  std::vector<uint8_t> payload_;
  std::string packagePath_;
  ScriptedDialogs dialogs_;
  std::vector<std::string> pings_;
  Flashdeck* window_ = nullptr;
};

QApplication* FlashdeckWindowTest::app_ = nullptr;
QXUpdateFileSource* FlashdeckWindowTest::source_ = nullptr;

// Logs in, waits for UPDATE, pulls the package, sends `endRequests` end requests in all
// and counts the FINISH requests that follow.
TerminalRun runTerminal(SimFlashTerminal* terminal, uint16_t listenPort, int endRequests,
                        std::function<uint16_t()> dataPort) {
  // Runs on a worker thread and returns the run filled only up to the first failed step, so the
  // checks show which stage went wrong.
  TerminalRun run;
  if (!terminal->connect(listenPort)) return run;
  run.loginReply = terminal->login();
  SimTlxMessage update;
  if (!terminal->receiveRequest(&update)) return run;
  run.update = update.startLine + "|" + update.header("Type") + "|" + update.header("Ver");
  // The port is asked for only after UPDATE arrives, when the run button has already started the
  // data service.
  uint16_t port = dataPort();
  run.pulled = terminal->pull(port);
  run.firmware = terminal->firmware();
  // The loop starts at 1, so the pull accounts for one end request: with endRequests = 3 the pull
  // is followed by two more.
  for (int i = 1; i < endRequests; i++) terminal->sendEndRequest(port);
  run.finishes = terminal->waitForFinish(endRequests);
  // Anything further would be a surplus FINISH.
  run.finishes += terminal->waitForFinish(1, 300);
  return run;
}

TEST_F(FlashdeckWindowTest, TwoMatchingTerminalsAreListedAndUpdatedEndToEnd) {
  makeWindow();
  selectPackage(packagePath_);
  EXPECT_EQ(dialogs_.lastCaption, "upload file");
  EXPECT_EQ(dialogs_.lastDirectory, "./");
  EXPECT_EQ(dialogs_.lastFilter, "*.bin");
  EXPECT_EQ(form().lineEdit->text().toStdString(), packagePath_);
  // The info line shows the type and version read from the package, here IP and V2.0.
  EXPECT_EQ(form().PackageInfo->text(), "升级包终端类型:IP   升级包程序版本:V2.0");

  form().RunServerBtn->click();
  ASSERT_TRUE(dialogs_.warnings.isEmpty()) << dialogs_.warnings.join(";").toStdString();
  // While the server runs, neither the package nor the server can be changed from the window.
  EXPECT_FALSE(form().RunServerBtn->isEnabled());
  EXPECT_FALSE(form().SelectUpdateBtn->isEnabled());
  uint16_t listenPort = window_->listenPort();
  ASSERT_NE(listenPort, 0);
  // The lambda is called on the worker threads, after the server has started.
  auto port = [this] { return dataPort(); };

  SimFlashTerminal first(7, kType, "1.0");
  // An id above 32767, so that column 0 shows it as a negative 16-bit number.
  SimFlashTerminal second(40000, kType, "1.1");
  SimFlashTerminal other(9, "PR", "1.0");
  // The first terminal ends its transfer three times: three FINISH requests.
  auto firstRun = std::async(std::launch::async, runTerminal, &first, listenPort, 3, port);
  auto secondRun = std::async(std::launch::async, runTerminal, &second, listenPort, 1, port);
  // This login is driven from the test thread and finishes before the table is checked.
  ASSERT_TRUE(other.connect(listenPort));
  EXPECT_EQ(other.login(), "TLX/1.0 200 OK");

  // Two rows rather than three: the "PR" terminal logged in but does not match the package type.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->tableWidget()->rowCount() == 2; }, 20000));
  EXPECT_EQ(stateOf(7), "idle");
  EXPECT_EQ(stateOf(40000), "idle");
  EXPECT_EQ(window_->findRow(9), -1);
  // Column 0 shows the low 16 bits as a signed number; the row is found by the whole id.
  EXPECT_EQ(window_->tableWidget()->item(window_->findRow(40000), 0)->text(), "-25536");
  EXPECT_EQ(window_->tableWidget()->item(window_->findRow(7), 0)->text(), "7");

  cellOf(7)->downButton()->click();
  cellOf(40000)->downButton()->click();
  // A terminal's download button is disabled once its transfer starts.
  EXPECT_FALSE(cellOf(7)->downButton()->isEnabled());

  ASSERT_TRUE(waitReady(firstRun));
  ASSERT_TRUE(waitReady(secondRun));
  // Both futures are ready, so each get() returns at once.
  TerminalRun runs[] = {firstRun.get(), secondRun.get()};
  for (const TerminalRun& run : runs) {
    EXPECT_EQ(run.loginReply, "TLX/1.0 200 OK");
    EXPECT_EQ(run.update, "UPDATE TLX/1.0|IP|V2.0");
    EXPECT_TRUE(run.pulled);
    EXPECT_TRUE(run.firmware == payload_);
  }
  // FINISH once for each end request.
  EXPECT_EQ(runs[0].finishes, 3);
  EXPECT_EQ(runs[1].finishes, 1);
  // The row reaches "finish" only after the window has handled the FINISH, so this is polled
  // rather than read once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return stateOf(7) == "finish" && stateOf(40000) == "finish"; },
                              10000));
  EXPECT_EQ(cellOf(7)->progress(), 100);
  EXPECT_EQ(cellOf(40000)->progress(), 100);
}

TEST_F(FlashdeckWindowTest, DisconnectShowsAndLoginAgainResetsTheRow) {
  makeWindow();
  selectPackage(packagePath_);
  form().RunServerBtn->click();
  uint16_t listenPort = window_->listenPort();

  // One id above 32767 is enough here; the row is looked up by the whole id throughout.
  SimFlashTerminal terminal(40000, kType, "1.0");
  ASSERT_TRUE(terminal.connect(listenPort));
  ASSERT_EQ(terminal.login(), "TLX/1.0 200 OK");
  ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(40000) == "idle"; }, 20000));
  cellOf(40000)->downButton()->click();
  SimTlxMessage update;
  ASSERT_TRUE(terminal.receiveRequest(&update));
  // Part of the package, then the terminal goes away.
  window_->updateChange(40000, 0, 5000, kPayloadSize);
  EXPECT_EQ(cellOf(40000)->progress(), 25);

  terminal.disconnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(40000) == "disconnect"; }, 20000));
  EXPECT_FALSE(cellOf(40000)->downButton()->isEnabled());

  // The same id logs in over a new connection; the old row is reused rather than a second one
  // added, and its progress and button are reset.
  SimFlashTerminal again(40000, kType, "1.0");
  ASSERT_TRUE(again.connect(listenPort));
  ASSERT_EQ(again.login(), "TLX/1.0 200 OK");
  ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(40000) == "idle"; }, 20000));
  EXPECT_EQ(window_->tableWidget()->rowCount(), 1);
  EXPECT_EQ(cellOf(40000)->progress(), 0);
  EXPECT_TRUE(cellOf(40000)->downButton()->isEnabled());
}

TEST_F(FlashdeckWindowTest, FailedDataServiceOpenWarnsAndTheRetryServesTheNewPackageType) {
  // The test only works when no client manager exists yet, so in a process where an earlier test
  // has already made one it is skipped.
  if (QXClientMgr::instance() != nullptr) GTEST_SKIP() << "needs a process of its own";
  // Address 0 is any address, the same one the data service binds, so the two binds collide.
  PortBlocker taken(SOCK_DGRAM, 0);  // any address, as the service binds
  makeWindow(taken.port());
  selectPackage(packagePath_);
  form().RunServerBtn->click();
  // The port and the system's reason go on the line below the failure.
  ASSERT_EQ(dialogs_.warnings,
            QStringList{QString("提示|升级程序网络初始化出错！\nUDP port %1: Address already in use")
                            .arg(taken.port())});
  // After the failure both buttons work again and no listener is open, so the operator can choose
  // another package and retry.
  EXPECT_TRUE(form().RunServerBtn->isEnabled());
  EXPECT_TRUE(form().SelectUpdateBtn->isEnabled());
  EXPECT_EQ(window_->listenPort(), 0);

  // The operator loads a package of another type and starts again.
  std::string other = dir_.file("other.bin");
  ASSERT_TRUE(writeTestPackage(other, "TA2", kVersion, payload_));
  selectPackage(other);
  // The blocked port is released just before the retry, and dataPort() then shows that the service
  // took the very port it first failed on.
  taken.release();
  form().RunServerBtn->click();
  // Still a single warning: the retry raised none.
  EXPECT_EQ(dialogs_.warnings.size(), 1);
  EXPECT_FALSE(form().RunServerBtn->isEnabled());
  EXPECT_EQ(dataPort(), taken.port());

  // A terminal of the first package's type is not served; one of the new type gets its
  // package. The first logs in first, so its record is handled before the second's.
  SimFlashTerminal oldType(5, kType, "1.0");
  // It logs in successfully yet never gets a row, which shows the retry serves the new type and
  // not the first package's type.
  ASSERT_TRUE(oldType.connect(window_->listenPort()));
  ASSERT_EQ(oldType.login(), "TLX/1.0 200 OK");
  SimFlashTerminal terminal(7, "TA2", "1.0");
  auto port = [this] { return dataPort(); };
  auto run = std::async(std::launch::async, runTerminal, &terminal, window_->listenPort(), 1, port);
  // Row 0, because the terminal of the old type was never listed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->findRow(7) == 0; }, 20000));
  EXPECT_EQ(window_->findRow(5), -1);
  cellOf(7)->downButton()->click();
  ASSERT_TRUE(waitReady(run));
  TerminalRun result = run.get();
  EXPECT_EQ(result.update, "UPDATE TLX/1.0|TA2|V2.0");
  EXPECT_TRUE(result.firmware == payload_);
}

TEST_F(FlashdeckWindowTest, FailedListenerOpenServesNothingAndTheRetryTakesTheNewType) {
  // Read before anything else runs, because the window below may create the client manager.
  const bool freshProcess = QXClientMgr::instance() == nullptr;
  // The TCP listener is blocked on loopback, where makeWindow has the product listen.
  PortBlocker taken(SOCK_STREAM, kLoopback);
  makeWindow(0, taken.port());
  selectPackage(packagePath_);
  form().RunServerBtn->click();
  ASSERT_EQ(dialogs_.warnings,
            QStringList{QString("提示|升级程序网络初始化出错！\nTCP port %1: Address already in use")
                            .arg(taken.port())});
  EXPECT_TRUE(form().RunServerBtn->isEnabled());
  EXPECT_TRUE(form().SelectUpdateBtn->isEnabled());
  // No data service serves the package, so it may be replaced.
  if (freshProcess) {
    EXPECT_EQ(QXClientMgr::instance(), nullptr);
  }

  std::string other = dir_.file("other.bin");
  ASSERT_TRUE(writeTestPackage(other, "TA2", kVersion, payload_));
  selectPackage(other);
  taken.release();
  form().RunServerBtn->click();
  EXPECT_EQ(dialogs_.warnings.size(), 1);
  // The retry listens on the port it failed on before.
  EXPECT_EQ(window_->listenPort(), taken.port());
  EXPECT_NE(dataPort(), 0);

  SimFlashTerminal oldType(5, kType, "1.0");
  ASSERT_TRUE(oldType.connect(window_->listenPort()));
  ASSERT_EQ(oldType.login(), "TLX/1.0 200 OK");
  SimFlashTerminal newType(6, "TA2", "1.0");
  ASSERT_TRUE(newType.connect(window_->listenPort()));
  ASSERT_EQ(newType.login(), "TLX/1.0 200 OK");
  // Row 0 again: the terminal of the old type, logged in first, is not listed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->findRow(6) == 0; }, 20000));
  EXPECT_EQ(window_->findRow(5), -1);
}

TEST_F(FlashdeckWindowTest, NoCallbackReachesADeletedWindow) {
  makeWindow();
  selectPackage(packagePath_);
  form().RunServerBtn->click();
  uint16_t listenPort = window_->listenPort();
  SimFlashTerminal first(7, kType, "1.0");
  ASSERT_TRUE(first.connect(listenPort));
  ASSERT_EQ(first.login(), "TLX/1.0 200 OK");
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->findRow(7) == 0; }, 20000));

  // The window is deleted while the listener and the data service keep running.
  delete window_;
  window_ = nullptr;
  // Logins, progress and logouts keep coming after the window is gone.
  QXClientMgr* manager = QXClientMgr::instance();
  SimFlashTerminal second(8, kType, "1.0");
  ASSERT_TRUE(second.connect(listenPort));
  ASSERT_EQ(second.login(), "TLX/1.0 200 OK");
  // The manager sees the new login with no window present.
  ASSERT_TRUE(PollUntil([&] { return manager->findClient(8) != nullptr; }));
  // The data service still answers: an end request gets its FINISH without a window.
  EXPECT_TRUE(first.sendEndRequest(manager->servicePort()));
  EXPECT_EQ(first.waitForFinish(1), 1);
  first.disconnect();
  second.disconnect();
  // The bus handles both logouts while no window exists.
  QTest::qWait(300);

  // A new window starts with an empty table: nothing meant for the old one reaches it.
  makeWindow();
  // A short wait lets any stray queued rows arrive before the table is counted.
  QTest::qWait(100);
  EXPECT_EQ(window_->tableWidget()->rowCount(), 0);
}

TEST_F(FlashdeckWindowTest, FailedLoadAfterAGoodOneClearsThePackageLine) {
  makeWindow();
  selectPackage(packagePath_);
  ASSERT_FALSE(form().lineEdit->text().isEmpty());
  std::string broken = dir_.file("broken.bin");
  // Three hundred bytes of one repeated value, which cannot pass as a signed package.
  writeBytes(broken, std::vector<uint8_t>(300, 0x5A));
  selectPackage(broken);
  // The file and the reason go on the line below the failure.
  EXPECT_EQ(dialogs_.warnings,
            QStringList{QString::fromStdString("提示|打开文件出错！\n" + broken +
                                               ": the file is not a package of this tool's key")});
  EXPECT_TRUE(form().lineEdit->text().isEmpty());
  EXPECT_TRUE(form().PackageInfo->text().isEmpty());
  // The package source is shared by the whole process, and a failed load leaves it empty rather
  // than holding the previous package.
  EXPECT_EQ(source_->size(), 0u);

  // Without a package the run button does nothing.
  form().RunServerBtn->click();
  EXPECT_TRUE(form().RunServerBtn->isEnabled());
  EXPECT_EQ(window_->listenPort(), 0);
  EXPECT_EQ(dialogs_.warnings.size(), 1);

  // A cancelled dialog changes nothing.
  selectPackage(packagePath_);
  form().SelectUpdateBtn->click();
  EXPECT_EQ(form().lineEdit->text().toStdString(), packagePath_);
}

TEST_F(FlashdeckWindowTest, VersionBootAndPingButtonsReachTheTerminal) {
  // A control terminal on loopback; its port becomes the window's boot terminal port.
  SimControlTerminal terminal("127.0.0.1");
  ASSERT_TRUE(terminal.ok());
  makeWindow(0, 0, terminal.port());
  // The address editor starts with 192 in its first field, so it is set to loopback before any
  // button is used.
  EXPECT_EQ(form().IpEdit->getField(0), 192);
  form().IpEdit->setIp("127.0.0.1");

  form().Verlabel->setText("old");
  form().VerBtn->click();
  // The version label is cleared when the query is sent, before any reply.
  EXPECT_TRUE(form().Verlabel->text().isEmpty());
  auto query = terminal.receive();
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(query->bytes, (std::vector<uint8_t>{0xAA, 0x02, 0x00, 0x0E}));
  const uint8_t address[4] = {192, 168, 1, 50};
  // The reply goes back to the address the query came from, which is the window's ephemeral boot
  // local port.
  ASSERT_TRUE(terminal.send(SimBootTerminal::versionReply(address, 7, "IP", "V1.2").data(),
                            SimBootTerminal::versionReply(address, 7, "IP", "V1.2").size(),
                            query->from));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form().Verlabel->text().isEmpty(); }, 10000));
  EXPECT_EQ(form().Verlabel->text(), "IP:192.168.1.50 ID:7 Type:IP Ver:V1.2");

  form().BootBtn->click();
  auto boot = terminal.receive();
  ASSERT_TRUE(boot.has_value());
  // Built with explicit lengths so that the zero bytes stay in the string instead of ending the
  // literal.
  std::string expected = std::string("\xAA\x17\x00\x06", 4) + "UubjxCDOTVZYIAk2yNEP" +
                         std::string(1, '\0');
  EXPECT_EQ(boot->text(), expected);
  // Booting leaves the version label as it was.
  EXPECT_EQ(form().Verlabel->text(), "IP:192.168.1.50 ID:7 Type:IP Ver:V1.2");

  form().PingBtn->click();
  // The ping uses the editor's address and a count of 10 through the fixture's callback; the
  // version label is cleared.
  EXPECT_EQ(pings_, std::vector<std::string>{"127.0.0.1/10"});
  EXPECT_TRUE(form().Verlabel->text().isEmpty());
}

}  // namespace
