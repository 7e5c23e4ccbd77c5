#include "Flashdeck.h"

#include <string>

#include "FlashdeckDialogs.h"
#include "Ping.h"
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

}  // namespace

std::atomic<Flashdeck*> Flashdeck::instance_{nullptr};

Flashdeck* Flashdeck::instance() {
  Flashdeck* window = instance_.load();
  return window != nullptr ? window : new Flashdeck();
}

Flashdeck::Flashdeck(FlashdeckOptions options) : options_(std::move(options)) {
  if (options_.source == nullptr) options_.source = QXUpdateFileSource::instance();
  dialogs_ = options_.dialogs;
  if (dialogs_ == nullptr) {
    ownDialogs_ = std::make_unique<QtFlashdeckDialogs>();
    dialogs_ = ownDialogs_.get();
  }

  QXSchedule& schedule =
      options_.schedule != nullptr ? *options_.schedule : QXSchedule::instance();
  bootControl_ = std::make_unique<QXUpdateBootControl>(schedule);
  bootControl_->setTerminalPort(options_.bootTerminalPort);
  bootControl_->open(options_.bootLocalPort);
  bootControl_->setReplyCallback(&Flashdeck::onBootReply, this);

  ui_.setupUi(this);
  ui_.IpEdit->setIp(options_.initialTerminalIp);
  TableWidgetHelper::setupTable(ui_.tableWidget);

  connect(this, &Flashdeck::addTerm_signal, this, &Flashdeck::addTerm);
  connect(this, &Flashdeck::logout_signal, this, &Flashdeck::logoutTerm);
  connect(this, &Flashdeck::change_signal, this, &Flashdeck::updateChange);
  connect(ui_.SelectUpdateBtn, &QPushButton::clicked, this, &Flashdeck::selectFile);
  connect(ui_.RunServerBtn, &QPushButton::clicked, this, &Flashdeck::runServer);
  connect(ui_.BootBtn, &QPushButton::clicked, this, &Flashdeck::enterUpdate);
  connect(ui_.VerBtn, &QPushButton::clicked, this, &Flashdeck::checkTermVer);
  connect(ui_.PingBtn, &QPushButton::clicked, this, &Flashdeck::ping);

  instance_.store(this);
}

Flashdeck::~Flashdeck() {
  Flashdeck* self = this;
  if (instance_.load() == this) {
    // Waits for a callback that is running on the bus thread; none starts afterwards.
    if (QXClientMgr* manager = QXClientMgr::instance()) {
      manager->setCallbacks(nullptr, nullptr, nullptr);
    }
    instance_.compare_exchange_strong(self, nullptr);
  }
  // Takes the poll off the scheduler, waiting for a running reply callback.
  bootControl_.reset();
}

int Flashdeck::findRow(int id) const {
  for (int row = 0; row < ui_.tableWidget->rowCount(); row++) {
    if (TableWidgetHelper::itemId(ui_.tableWidget, row, kIdColumn) == id) return row;
  }
  return -1;
}

QXDownloadStateCtr* Flashdeck::stateWidget(int row) const {
  return qobject_cast<QXDownloadStateCtr*>(ui_.tableWidget->cellWidget(row, kProgressColumn));
}

uint16_t Flashdeck::listenPort() const {
  return listener_ != nullptr ? listener_->GetLocalPortNumber() : 0;
}

void Flashdeck::onTermLogin(uint32_t id, uint16_t state) {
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
  QString line = QString::fromLocal8Bit(text);
  QMetaObject::invokeMethod(
      window, [window, line] { window->showVersionReply(line); }, Qt::QueuedConnection);
}

void Flashdeck::showVersionReply(const QString& text) { ui_.Verlabel->setText(text); }

void Flashdeck::addTerm(int id, int /*state*/) {
  QTableWidget* table = ui_.tableWidget;
  int row = findRow(id);
  if (row >= 0) {
    if (QXDownloadStateCtr* cell = stateWidget(row)) cell->reset();
    if (QTableWidgetItem* item = table->item(row, kStateColumn)) {
      TableWidgetHelper::setItemText(item, tr("idle").toLocal8Bit().constData(), 0);
    }
  } else {
    row = 0;
    table->insertRow(row);
    // The id column shows the low 16 bits as a signed number; rows are found by the
    // whole id kept as the item's data.
    QByteArray idText = QByteArray::number(static_cast<int16_t>(id & 0xFFFF));
    TableWidgetHelper::setItem(table, idText.constData(), row, kIdColumn, id);
    TableWidgetHelper::setItem(table, tr("idle").toLocal8Bit().constData(), row, kStateColumn,
                               0);
    TableWidgetHelper::setCellWidget(table, new QXDownloadStateCtr(id, options_.source), row,
                                     kProgressColumn);
  }
  if (options_.updateOnLogin) {
    if (QXDownloadStateCtr* cell = stateWidget(row)) cell->beginUpdate();
  }
}

void Flashdeck::logoutTerm(int id, int /*state*/) {
  int row = findRow(id);
  if (row < 0) return;
  if (QXDownloadStateCtr* cell = stateWidget(row)) cell->setDisabled(true);
  if (QTableWidgetItem* item = ui_.tableWidget->item(row, kStateColumn)) {
    TableWidgetHelper::setItemText(item, tr("disconnect").toLocal8Bit().constData(), 0);
  }
}

void Flashdeck::updateChange(int id, int action, int seek, int length) {
  int row = findRow(id);
  if (row < 0) return;
  if (QXDownloadStateCtr* cell = stateWidget(row)) {
    cell->setProgress(static_cast<uint32_t>(seek), static_cast<uint32_t>(length));
  }
  if (action == UpdateProgressEvent::kEnded) {
    if (QTableWidgetItem* item = ui_.tableWidget->item(row, kStateColumn)) {
      TableWidgetHelper::setItemText(item, tr("finish").toLocal8Bit().constData(), 0);
    }
  }
}

void Flashdeck::selectFile() {
  QString name = dialogs_->openFileName(this, tr("upload file"), "./", "*.bin");
  if (name.isEmpty()) return;
  loadPackage(name);
}

bool Flashdeck::loadPackage(const QString& path) {
  QXUpdateFileSource* source = options_.source;
  if (source->load(path.toLocal8Bit().toStdString()) != 0) {
    // The source holds no package any more: show none.
    ui_.lineEdit->clear();
    ui_.PackageInfo->clear();
    dialogs_->warning(this, tr("提示"), tr("打开文件出错！"));
    return false;
  }
  std::string info = "升级包终端类型:" + std::string(source->terminalType()) +
                     "   升级包程序版本:" + std::string(source->version());
  ui_.PackageInfo->setText(QString::fromLocal8Bit(info.c_str()));
  ui_.lineEdit->setText(path);
  return true;
}

void Flashdeck::runServer() {
  QXUpdateFileSource* source = options_.source;
  if (source->size() == 0) return;

  std::string type(source->terminalType());
  // A data service that cannot open would leave the server looking started while no
  // terminal could pull anything: warn, and let the operator try again.
  if (QXClientMgr::create(type.c_str(), options_.dataPort, source) != 0) {
    dialogs_->warning(this, tr("提示"), tr("升级程序网络初始化出错！"));
    return;
  }
  QXClientMgr::instance()->setCallbacks(&Flashdeck::onTermLogin, &Flashdeck::onTermLogout,
                                        &Flashdeck::onTermProgress);

  auto* listener = new QXUpdateTermListenSocket();
  if (listener->OpenAndListen(options_.listenAddress, options_.listenPort) != 0) {
    delete listener;
    dialogs_->warning(this, tr("提示"), tr("升级程序网络初始化出错！"));
    return;
  }
  listener->ArmEvent(kEventRead);
  listener_ = listener;
  ui_.RunServerBtn->setEnabled(false);
  ui_.SelectUpdateBtn->setEnabled(false);
}

QString Flashdeck::terminalIp() const {
  char address[16] = {};
  ui_.IpEdit->getIp(address);
  return QString::fromLatin1(address);
}

void Flashdeck::enterUpdate() {
  bootControl_->enterBoot(terminalIp().toLatin1().constData());
}

void Flashdeck::checkTermVer() {
  ui_.Verlabel->clear();
  bootControl_->queryVersion(terminalIp().toLatin1().constData());
}

void Flashdeck::ping() {
  ui_.Verlabel->clear();
  QByteArray address = terminalIp().toLatin1();
  if (options_.ping) {
    options_.ping(address.constData(), kPingCount);
  } else {
    runPing(address.constData(), kPingCount);
  }
}
