/*
 * Runs the update tool's main window: it wires the form's buttons to slots, turns bus-thread
 * terminal callbacks into queued signals handled on the GUI thread, and keeps a TerminalRow per
 * terminal id in rows_, whose order field fixes its table row. A progress record is painted at
 * once when the row's last paint is kRepaintMs old or the update has ended; otherwise the id waits
 * in pendingIds_ until the single-shot repaintTimer_ flushes it. runServer opens the TCP listener,
 * then the UDP data service, installs the callbacks and only then arms the listener. The boot
 * control handles boot mode, version queries and their replies.
 */
#include "Flashdeck.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>

#include "FlashdeckDialogs.h"
#include "PingWindow.h"
#include "QXDownloadStateCtr.h"
#include "QXUpdateBootControl.h"
#include "QXUpdateFileSource.h"
#include "QXUpdateTermMgr.h"
#include "Mervane/Core/QXUpdateTermListenSocket.h"
#include "TableWidgetHelper.h"
#include "UpdateProgressEvent.h"
#include "runtime/EventBackend.h"

namespace {

constexpr int kIdColumn = 0;
constexpr int kStateColumn = 1;
constexpr int kProgressColumn = 2;
constexpr int kPingCount = 10;
constexpr char kPingProgram[] = "ping";
// Waiting progress is looked at this often; each row still repaints at most every
// kRepaintMs.
constexpr int kRepaintCheckMs = static_cast<int>(Flashdeck::kRepaintMs / 4);
// Half the smallest value, so now() minus it stays far above kRepaintMs without overflowing; the
// first record after a login always paints at once, where the minimum itself would overflow in the
// subtraction.
constexpr int64_t kNeverPainted = std::numeric_limits<int64_t>::min() / 2;

}  // namespace

// Set only at the end of the constructor and cleared only by the destructor of that same window;
// the bus-thread callbacks read it.
std::atomic<Flashdeck*> Flashdeck::instance_{nullptr};

Flashdeck* Flashdeck::instance() {
  Flashdeck* window = instance_.load();
  // The constructor registers the new window in instance_, so later calls return this same window
  // until it is destroyed.
  return window != nullptr ? window : new Flashdeck();
}

Flashdeck::Flashdeck(FlashdeckOptions options) : options_(std::move(options)) {
  if (options_.source == nullptr) options_.source = QXUpdateFileSource::instance();
  dialogs_ = options_.dialogs;
  // A window given no dialogs owns Qt's, so dialogs_ is never null afterwards.
  if (dialogs_ == nullptr) {
    ownDialogs_ = std::make_unique<QtFlashdeckDialogs>();
    dialogs_ = ownDialogs_.get();
  }

  QXSchedule& schedule =
      options_.schedule != nullptr ? *options_.schedule : QXSchedule::instance();
  // The boot control opens its own UDP port before the form exists; its replies come back with
  // this window as their context.
  bootControl_ = std::make_unique<QXUpdateBootControl>(schedule);
  bootControl_->setTerminalPort(options_.bootTerminalPort);
  bootControl_->open(options_.bootLocalPort);
  bootControl_->setReplyCallback(&Flashdeck::onBootReply, this);

  ui_.setupUi(this);
#if MERVANE_TALK_BUILD
  showTalkTexts();
#else
  ui_.IpEdit->setIp(options_.initialTerminalIp);
#endif
  TableWidgetHelper::setupTable(ui_.tableWidget);

  connect(this, &Flashdeck::addTerm_signal, this, &Flashdeck::addTerm);
  connect(this, &Flashdeck::logout_signal, this, &Flashdeck::logoutTerm);
  connect(this, &Flashdeck::change_signal, this, &Flashdeck::updateChange);
  connect(ui_.SelectUpdateBtn, &QPushButton::clicked, this, &Flashdeck::selectFile);
  connect(ui_.RunServerBtn, &QPushButton::clicked, this, &Flashdeck::runServer);
  connect(ui_.BootBtn, &QPushButton::clicked, this, &Flashdeck::enterUpdate);
  connect(ui_.VerBtn, &QPushButton::clicked, this, &Flashdeck::checkTermVer);
  connect(ui_.PingBtn, &QPushButton::clicked, this, &Flashdeck::ping);

  // A child of the window, named, so that a check of waiting progress can be observed.
  repaintTimer_.setParent(this);
  repaintTimer_.setObjectName("repaintTimer");
  repaintTimer_.setSingleShot(true);
  repaintTimer_.setInterval(kRepaintCheckMs);
  connect(&repaintTimer_, &QTimer::timeout, this, &Flashdeck::flushProgress);

  // Last, so a callback that finds the window finds it fully built.
  instance_.store(this);
}

Flashdeck::~Flashdeck() {
  Flashdeck* self = this;
  // Only the registered window takes the terminal callbacks away; any other window leaves them
  // alone.
  if (instance_.load() == this) {
    // Waits for a callback that is running on the bus thread; none starts afterwards.
    if (QXClientMgr* manager = QXClientMgr::instance()) {
      manager->setCallbacks(nullptr, nullptr, nullptr);
    }
    // Clears instance_ only if it still holds this window.
    instance_.compare_exchange_strong(self, nullptr);
  }
  // Takes the poll off the scheduler, waiting for a running reply callback.
  bootControl_.reset();
}

#if MERVANE_TALK_BUILD
void Flashdeck::showTalkTexts() {
  // The older tool says 升级 (update) where Flashdeck says 调试 (debug).
  ui_.tableWidget->horizontalHeaderItem(kProgressColumn)
      ->setText(QCoreApplication::translate("FlashdeckClass", "升级进度"));
  ui_.label->setText(QCoreApplication::translate("FlashdeckClass", "升级包:"));
  ui_.BootBtn->setText(QCoreApplication::translate("FlashdeckClass", "进入升级模式"));
  ui_.label_4->setText(QCoreApplication::translate("FlashdeckClass", "升级包信息"));
}
#endif

int Flashdeck::findRow(int id) const {
  auto it = rows_.constFind(id);
  // Rows go in on top, so earlier terminals sink as others arrive: with three rows of orders 0, 1
  // and 2, they sit at rows 2, 1 and 0.
  return it == rows_.constEnd() ? -1 : ui_.tableWidget->rowCount() - 1 - it->order;
}

QXDownloadStateCtr* Flashdeck::stateWidget(int row) const {
  return qobject_cast<QXDownloadStateCtr*>(ui_.tableWidget->cellWidget(row, kProgressColumn));
}

uint16_t Flashdeck::listenPort() const {
  return listener_ != nullptr ? listener_->GetLocalPortNumber() : 0;
}

void Flashdeck::onTermLogin(uint32_t id, uint16_t state) {
  // Emitted on the bus thread, the signal is queued to the slot connected in the constructor,
  // which then runs on the window's GUI thread.
  if (Flashdeck* window = instance_.load()) emit window->addTerm_signal(static_cast<int>(id), state);
}

void Flashdeck::onTermLogout(uint32_t id, uint16_t state) {
  if (Flashdeck* window = instance_.load()) emit window->logout_signal(static_cast<int>(id), state);
}

void Flashdeck::onTermProgress(uint32_t id, uint16_t action, uint32_t offset, uint32_t total) {
  if (Flashdeck* window = instance_.load()) {
    emit window->change_signal(static_cast<int>(id), action, static_cast<int>(offset),
                               static_cast<int>(total));
  }
}

void Flashdeck::onBootReply(void* context, const char* text) {
  if (context == nullptr || text == nullptr) return;
  auto* window = static_cast<Flashdeck*>(context);
  // Converted at once, so the queued call carries its own copy of the text rather than the
  // pointer.
  QString line = QString::fromLocal8Bit(text);
  QMetaObject::invokeMethod(
      window, [window, line] { window->showVersionReply(line); }, Qt::QueuedConnection);
}

void Flashdeck::showVersionReply(const QString& text) { ui_.Verlabel->setText(text); }

int64_t Flashdeck::now() const {
  // An injected clock lets tests drive the repaint pacing.
  if (options_.clock) return options_.clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Flashdeck::addTerm(int id, int /*state*/) {
  auto it = rows_.find(id);
  // A terminal that logs in again keeps its row and position; its progress starts over from zero,
  // and its next record paints at once.
  if (it != rows_.end()) {
    pendingIds_.remove(id);  // progress of the earlier login
    it->seek = it->length = 0;
    it->paintedAt = kNeverPainted;
    it->cell->reset();
    TableWidgetHelper::setItemText(it->state, tr("idle"), 0);
  } else {
    QTableWidget* table = ui_.tableWidget;
    table->insertRow(0);
    // The id column shows the low 16 bits as a signed number; rows are found by the
    // whole id.
    TableWidgetHelper::setItem(table, QString::number(static_cast<int16_t>(id & 0xFFFF)), 0,
                               kIdColumn, id);
    TableWidgetHelper::setItem(table, tr("idle"), 0, kStateColumn, 0);
    auto* cell = new QXDownloadStateCtr(id, options_.source);
    TableWidgetHelper::setCellWidget(table, cell, 0, kProgressColumn);
    TerminalRow row;
    // Taken before the insert, so orders run 0, 1, 2 in login order, which findRow relies on.
    row.order = static_cast<int>(rows_.size());
    row.state = table->item(0, kStateColumn);
    row.cell = cell;
    row.paintedAt = kNeverPainted;
    it = rows_.insert(id, row);
  }
  if (options_.updateOnLogin) it->cell->beginUpdate();
}

void Flashdeck::logoutTerm(int id, int /*state*/) {
  auto it = rows_.find(id);
  if (it == rows_.end()) return;
  // Progress still waiting for a repaint is shown before the row is disabled, so the bar does not
  // stop short of the last value.
  showPendingProgress(id, *it);
  it->cell->setDisabled(true);
  TableWidgetHelper::setItemText(it->state, tr("disconnect"), 0);
}

void Flashdeck::updateChange(int id, int action, int seek, int length) {
  auto it = rows_.find(id);
  if (it == rows_.end()) return;
  it->seek = static_cast<uint32_t>(seek);
  it->length = static_cast<uint32_t>(length);
  // An end is painted at once, whatever the pacing, so the final value and "finish" always show.
  if (action == UpdateProgressEvent::kEnded) {
    pendingIds_.remove(id);
    showProgress(*it);
    TableWidgetHelper::setItemText(it->state, tr("finish"), 0);
  } else if (now() - it->paintedAt >= kRepaintMs) {
    pendingIds_.remove(id);
    showProgress(*it);
  } else {
    pendingIds_.insert(id);
    // A running timer already covers this id, and restarting it would only push the check later.
    if (!repaintTimer_.isActive()) repaintTimer_.start();
  }
}

void Flashdeck::showProgress(TerminalRow& row) {
  row.cell->setProgress(row.seek, row.length);
  row.paintedAt = now();
}

void Flashdeck::showPendingProgress(int id, TerminalRow& row) {
  if (pendingIds_.remove(id)) showProgress(row);
}

void Flashdeck::flushProgress() {
  const int64_t time = now();
  for (auto id = pendingIds_.begin(); id != pendingIds_.end();) {
    // Every pending id has a row, because updateChange adds an id only after finding its row, so
    // this lookup inserts nothing.
    TerminalRow& row = rows_[*id];
    if (time - row.paintedAt >= kRepaintMs) {
      showProgress(row);
      id = pendingIds_.erase(id);
    } else {
      ++id;
    }
  }
  // The timer is single-shot and restarted only while something still waits, so it stops once all
  // progress is shown.
  if (!pendingIds_.isEmpty()) repaintTimer_.start();
}

void Flashdeck::selectFile() {
  QString name = dialogs_->openFileName(this, tr("upload file"), "./", "*.bin");
  // Cancelling leaves the loaded package and its fields as they are.
  if (name.isEmpty()) return;
  loadPackage(name);
}

bool Flashdeck::loadPackage(const QString& path) {
  QXUpdateFileSource* source = options_.source;
  // A nonzero result is a failure; the source's reason text is then translated in the source's own
  // context.
  if (source->load(QFile::encodeName(path).toStdString()) != 0) {
    // The source holds no package any more: show none.
    ui_.lineEdit->clear();
    ui_.PackageInfo->clear();
    // The reason goes on the line below the failure.
    const QString reason =
        QCoreApplication::translate("QXUpdateFileSource", source->loadFailure());
    dialogs_->warning(this, tr("提示"), tr("打开文件出错！") + '\n' + path + ": " + reason);
    return false;
  }
  std::string_view type = source->terminalType();
  std::string_view version = source->version();
  ui_.PackageInfo->setText(
      QStringLiteral("升级包终端类型:%1   升级包程序版本:%2")
          .arg(QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size())),
               QString::fromUtf8(version.data(), static_cast<qsizetype>(version.size()))));
  ui_.lineEdit->setText(path);
  return true;
}

bool Flashdeck::runServer() {
  QXUpdateFileSource* source = options_.source;
  // A size of 0 counts as no package loaded.
  if (source->size() == 0) return false;

  // The listener opens first and the data service only once it has: after a failed start
  // nothing serves the package, so the operator may load another one. Connections wait in
  // the backlog until the listener is armed, after the manager has subscribed.
  auto* listener = new QXUpdateTermListenSocket();
  if (listener->OpenAndListen(options_.listenAddress, options_.listenPort) != 0) {
    // errno is saved before the delete, which may change it.
    const int reason = errno;
    delete listener;
    warnServerNotStarted("TCP", options_.listenPort, reason);
    return false;
  }
  // The manager serves the type of the package loaded now, also after a failed start.
  std::string type(source->terminalType());
  if (QXClientMgr::create(type.c_str(), options_.dataPort, source) != 0) {
    const int reason = errno;
    delete listener;
    warnServerNotStarted("UDP", options_.dataPort, reason);
    return false;
  }
  QXClientMgr::instance()->setCallbacks(&Flashdeck::onTermLogin, &Flashdeck::onTermLogout,
                                        &Flashdeck::onTermProgress);
  listener->ArmEvent(kEventRead);
  // Stored only after full success, so listenPort reports 0 after any failed start.
  listener_ = listener;
  // The package may not change while the data service serves it.
  ui_.RunServerBtn->setEnabled(false);
  ui_.SelectUpdateBtn->setEnabled(false);
  return true;
}

void Flashdeck::warnServerNotStarted(const char* protocol, uint16_t port, int error) {
  // Without an error number the system has nothing to say, so a fixed text stands in.
  const QString reason = error != 0 ? QString::fromLocal8Bit(std::strerror(error))
                                    : tr("the system gave no reason");
  // The port and the system's reason go on the line below the failure.
  dialogs_->warning(this, tr("提示"),
                    tr("升级程序网络初始化出错！") + '\n' +
                        tr("%1 port %2: %3").arg(QLatin1String(protocol)).arg(port).arg(reason));
}

QString Flashdeck::terminalIp() const {
  // Sixteen zeroed bytes: room for the 15 characters of a dotted IPv4 address and its terminator.
  char address[16] = {};
  ui_.IpEdit->getIp(address);
  return QString::fromLatin1(address);
}

void Flashdeck::enterUpdate() {
  // The temporary byte array lives until the end of the full expression, so the pointer stays
  // valid for the call.
  bootControl_->enterBoot(terminalIp().toLatin1().constData());
}

void Flashdeck::checkTermVer() {
  ui_.Verlabel->clear();
  bootControl_->queryVersion(terminalIp().toLatin1().constData());
}

void Flashdeck::ping() {
  ui_.Verlabel->clear();
  QByteArray address = terminalIp().toLatin1();
  // An injected ping, as tests use, takes the place of the PingWindow.
  if (options_.ping) {
    options_.ping(address.constData(), kPingCount);
    return;
  }
  const QString program = QString::fromLatin1(kPingProgram);
  QString startError;
  PingWindow::start(address.constData(), kPingCount, this, program, &startError);
  // An address that ping is not started for says nothing; a ping that cannot start does.
  if (!startError.isEmpty()) {
    dialogs_->warning(this, tr("提示"),
                      tr("The ping program \"%1\" cannot be started: %2").arg(program, startError));
  }
}
