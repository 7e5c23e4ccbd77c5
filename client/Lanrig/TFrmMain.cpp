/*
 * Builds the main window, wires its buttons, list and timers to the settings protocol, and refills
 * list rows when the protocol reports a device. A search or single query clears the records and
 * the list, sends its request through the protocol, and then blocks in the wait dialog's exec
 * until Timer3 or a single-query reply closes it. Replies arrive as DeviceAdded or DeviceUpdated
 * with an index into m_state.Clients. Each row keeps that index in a hidden column, so sorting
 * never breaks the link between a row and its record. A single query's reply arms tmrShowSet,
 * which sets that device and then empties both the list and the records.
 */
#include "TFrmMain.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QHeaderView>
#include <QNetworkInterface>
#include <QScreen>
#include <QTimer>

#include <algorithm>

#include "TFormOptions.h"
#include "TFrmWaitting.h"
#include "TMessenger.h"
#include "Unit_Public.h"
#include "ui_TFrmMain.h"

namespace {

// The list's columns; the last one holds the record's index in Clients and is never shown.
enum Column { kTypeColumn = 0, kIpColumn = 1, kNumberColumn = 2, kIndexColumn = 3 };

// The first running, non-loopback IPv4 address of this PC, or a null address.
QHostAddress FirstInterfaceAddress() {
  // Interfaces are taken in the order Qt lists them; the first one that is up, running and not
  // loopback and that has any IPv4 entry wins.
  for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
    const auto flags = interface.flags();
    if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
        (flags & QNetworkInterface::IsLoopBack)) {
      continue;
    }
    for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
      if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) return entry.ip();
    }
  }
  // A default QHostAddress is null, and it is passed on to RunFrameSet as is.
  return {};
}

}  // namespace

// Both timers are parented to the window, so Qt deletes them; the dialogs and the protocol are
// deleted in the destructor.
TFrmMain::TFrmMain(const TFrmMainConfig& config, TMessenger& messenger, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TFrmMain>()), m_config(config), m_messenger(messenger),
      m_timer3(new QTimer(this)), m_tmrShowSet(new QTimer(this)) {
  ui->setupUi(this);
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(382, 332);
  CenterOnScreen();
  // This is the default address for the single-terminal query (Button1) and for the text
  // read/write (XP_Button2).
  ui->IPEdit1->SetIPString(QStringLiteral("192.168.1.99"));

  ui->lv1->setColumnWidth(kTypeColumn, 75);
  ui->lv1->setColumnWidth(kIpColumn, 100);
  // The index column is hidden, yet SetBtnClick, tmrShowSetTimer and UpdateRow all read it.
  ui->lv1->setColumnHidden(kIndexColumn, true);
  ui->lv1->headerItem()->setTextAlignment(kNumberColumn, Qt::AlignRight | Qt::AlignVCenter);
  ui->lv1->header()->setSectionsClickable(true);
  ui->lv1->header()->setSectionsMovable(false);

  // The dialogs come after the window, the wait dialog first.
  m_wait = new TFrmWaitting(this);
  m_options = new TFormOptions(m_state, m_messenger, this);
  // The protocol holds references to the state, the socket and both dialogs, so it is created
  // last.
  m_protocol = new TSettingsProtocol(m_state, m_udp, *m_wait, *m_options, m_messenger, this);
  m_protocol->SetFramePort(m_config.FramePort);
  m_protocol->SetTextPort(m_config.TextPort);
  m_protocol->SetBroadcastHost(m_config.BroadcastHost);
  m_protocol->SetResendInterval(m_config.ResendInterval);

  m_timer3->setObjectName(QStringLiteral("Timer3"));
  // Timer3Timer ends the search SearchWindow ms after the query is sent (3000 by default).
  m_timer3->setInterval(m_config.SearchWindow);
  m_tmrShowSet->setObjectName(QStringLiteral("tmrShowSet"));
  // This 200 ms delay separates a single query's reply from the automatic set.
  m_tmrShowSet->setInterval(200);

  auto* help = new QAction(tr("帮助"), this);
  help->setObjectName(QStringLiteral("HelpAction"));
  help->setShortcut(QKeySequence::HelpContents);
  addAction(help);

  connect(ui->SeachBtn, &QPushButton::clicked, this, &TFrmMain::SeachBtnClick);
  connect(ui->Button1, &QPushButton::clicked, this, &TFrmMain::Button1Click);
  connect(ui->SetBtn, &QPushButton::clicked, this, &TFrmMain::SetBtnClick);
  connect(ui->XP_Button2, &QPushButton::clicked, this, &TFrmMain::XP_Button2Click);
  connect(ui->XP_Button1, &QPushButton::clicked, this, &TFrmMain::XP_Button1Click);
  connect(ui->CastCh, &QCheckBox::toggled, this, &TFrmMain::CastChClick);
  connect(ui->lv1, &QTreeWidget::clicked, this, &TFrmMain::lv1Click);
  connect(ui->lv1, &QTreeWidget::itemDoubleClicked, this, &TFrmMain::lv1DblClick);
  connect(ui->lv1->header(), &QHeaderView::sectionClicked, this, &TFrmMain::lv1ColumnClick);
  connect(m_timer3, &QTimer::timeout, this, &TFrmMain::Timer3Timer);
  connect(m_tmrShowSet, &QTimer::timeout, this, &TFrmMain::tmrShowSetTimer);
  connect(help, &QAction::triggered, this, &TFrmMain::FormHelp);
  connect(m_protocol, &TSettingsProtocol::DeviceAdded, this, &TFrmMain::AddRow);
  connect(m_protocol, &TSettingsProtocol::DeviceUpdated, this, &TFrmMain::UpdateRow);
  // The protocol can tick the broadcast box directly; a real change also reaches CastChClick and
  // so updates m_state.BroadcastSet.
  connect(m_protocol, &TSettingsProtocol::CastCheckRequested, ui->CastCh, &QCheckBox::setChecked);
}

TFrmMain::~TFrmMain() {
  // They refer to the state and the socket, which go before the window's children.
  delete m_protocol;
  delete m_options;
  delete m_wait;
}

bool TFrmMain::FormCreate() {
  QString error;
  // The error text is not shown; the user sees only the fixed port message.
  if (m_udp.Activate(m_config.BindAddress, m_config.UdpPort, &error)) return true;
  m_messenger.ShowMessage(this, tr("端口：61166已被其它程序占用或网络配置错误，\r程序无法执行!"));
  return false;
}

void TFrmMain::SeachBtnClick() { Query(false, m_config.BroadcastHost); }

void TFrmMain::Button1Click() { Query(true, ui->IPEdit1->IPString()); }

// Both searches share this path; single decides what Timer3Timer and AddRow do with the outcome.
void TFrmMain::Query(bool single, const QString& host) {
  m_state.SingleQuery = single;
  m_state.Clients.clear();
  ui->SetBtn->setEnabled(false);
  ui->lv1->clear();
  m_protocol->SendQueryInfo(host);
  // The timer must start before exec, because exec runs a nested event loop in which the timer and
  // the replies close the dialog.
  m_timer3->start();
  m_wait->SetText(tr("正在读取终端属性，请稍候..."));
  m_wait->exec();
  // Reached however the dialog closed: by the timer, by a reply, or by its own button, which skips
  // the domain query.
  m_timer3->stop();
}

// A single query that times out reports failure, while a broadcast search goes on to ask the
// broadcast host for the domain.
void TFrmMain::Timer3Timer() {
  m_timer3->stop();
  if (m_wait->isVisible()) m_wait->close();
  if (m_state.SingleQuery) {
    m_messenger.ShowMessage(this, tr("终端信息读取失败！"));
  } else {
    m_protocol->SendQueryDomain(m_config.BroadcastHost);
  }
}

void TFrmMain::tmrShowSetTimer() {
  m_tmrShowSet->stop();
  // setChecked fires CastChClick on a real change, so BroadcastSet is also false during the call
  // and is restored afterwards.
  const bool castWasTicked = ui->CastCh->isChecked();
  ui->CastCh->setChecked(false);  // the set goes to the device's own address
  if (QTreeWidgetItem* row = SelectedRow()) {
    m_protocol->RunFrameSet(row->text(kIndexColumn), false, LocalAddress());
  }
  ui->CastCh->setChecked(castWasTicked);
  // The records are gone, so no row may stay behind to name one.
  ui->lv1->clear();
  m_state.Clients.clear();
  ui->SetBtn->setEnabled(false);
}

void TFrmMain::SetBtnClick() {
  // The set targets the record whose index the row holds, not the row's position in the list.
  QTreeWidgetItem* row = SelectedRow();
  if (!row) return;
  m_protocol->RunFrameSet(row->text(kIndexColumn), ui->CastCh->isChecked(), LocalAddress());
  // A set may change m_state.BroadcastSet, and the box is brought back in line with it.
  ui->CastCh->setChecked(m_state.BroadcastSet);
}

void TFrmMain::XP_Button2Click() {
  // When the read/write returns false, focus goes back to the address box.
  if (!m_protocol->ReadWriteTextDialect(ui->IPEdit1->IPString())) ui->IPEdit1->setFocus();
}

void TFrmMain::lv1Click() {
  // This only enables the button; a click on empty space leaves it as it was.
  if (SelectedRow()) ui->SetBtn->setEnabled(true);
}

void TFrmMain::lv1DblClick() { SetBtnClick(); }

void TFrmMain::lv1ColumnClick(int column) {
  // Columns beyond the four flags are ignored. The first click flips false to true, so it sorts
  // ascending.
  if (column < 0 || column >= static_cast<int>(m_sortFlags.size())) return;
  m_sortFlags[column] = !m_sortFlags[column];
  const bool ascending = m_sortFlags[column];

  QTreeWidgetItem* selected = SelectedRow();
  QList<QTreeWidgetItem*> rows;
  while (ui->lv1->topLevelItemCount() > 0) rows << ui->lv1->takeTopLevelItem(0);
  std::stable_sort(rows.begin(), rows.end(), [&](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
    return ListViewCompare(a, b, column, ascending) < 0;
  });
  ui->lv1->addTopLevelItems(rows);
  // Reselects the row that was selected before the rows were taken out.
  if (selected) selected->setSelected(true);
}

void TFrmMain::CastChClick(bool checked) { m_state.BroadcastSet = checked; }

void TFrmMain::XP_Button1Click() { close(); }

bool TFrmMain::FormHelp() {
  // The help file is looked up in the current working directory.
  const QUrl help = QUrl::fromLocalFile(QDir::current().absoluteFilePath(QString::fromLatin1(kHelpFile)));
  // An injected OpenUrl replaces the desktop call.
  return m_config.OpenUrl ? m_config.OpenUrl(help) : QDesktopServices::openUrl(help);
}

// Hiding and showing, then minimizing and restoring, before raise and activate brings a hidden or
// minimized window back as a normal, active one.
void TFrmMain::WMRestore() {
  hide();
  show();
  setWindowState(windowState() | Qt::WindowMinimized);
  setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
}

// Every reply adds a row. In a single query each reply also ends the wait at once, selects its row
// and arms the delayed set.
void TFrmMain::AddRow(int index) {
  auto* row = new QTreeWidgetItem(ui->lv1);
  FillRow(row, index);
  if (!m_state.SingleQuery) return;
  m_timer3->stop();
  if (m_wait->isVisible()) m_wait->close();
  ui->lv1->clearSelection();
  row->setSelected(true);
  ui->lv1->setCurrentItem(row);
  m_tmrShowSet->start();
}

void TFrmMain::UpdateRow(int index) {
  // Rows are matched by the hidden index text, so sorting doesn't matter, and every matching row
  // is refilled.
  const QString key = QString::number(index);
  for (int i = 0; i < ui->lv1->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = ui->lv1->topLevelItem(i);
    if (row->text(kIndexColumn) == key) FillRow(row, index);
  }
}

void TFrmMain::FillRow(QTreeWidgetItem* row, int index) const {
  // Precondition: index lies within m_state.Clients.
  const TClientAttr& record = m_state.Clients[index];
  row->setText(kTypeColumn, DevTypeName(record.DevType));
  row->setText(kIpColumn, record.Ip);
  row->setText(kNumberColumn, QString::number(record.Number));
  row->setTextAlignment(kNumberColumn, Qt::AlignRight | Qt::AlignVCenter);
  row->setText(kIndexColumn, QString::number(index));
}

QTreeWidgetItem* TFrmMain::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = ui->lv1->selectedItems();
  // When several rows are selected, the first entry of selectedItems is used.
  return selected.isEmpty() ? nullptr : selected.first();
}

QHostAddress TFrmMain::LocalAddress() const {
  // An injected LocalAddress overrides the interface scan.
  return m_config.LocalAddress ? m_config.LocalAddress() : FirstInterfaceAddress();
}

void TFrmMain::CenterOnScreen() {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // Moves the window's centre onto the available area's centre. For example, a 382×332 window
    // (centre 190,165) on a 1920×1040 area at the origin lands at (770, 355).
    move(screen->availableGeometry().center() - rect().center());
  }
}
