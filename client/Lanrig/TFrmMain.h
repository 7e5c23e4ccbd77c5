#pragma once

#include <QHostAddress>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "TSettingsProtocol.h"
#include "TUdpServer.h"
#include "TUnitState.h"

namespace Ui {
class TFrmMain;
}
class QTimer;
class QTreeWidgetItem;
class TFormOptions;
class TFrmWaitting;
class TMessenger;

// Where the main window talks and what it asks of the desktop. The defaults are the
// tool's own; tests point the ports and the broadcast address at loopback.
struct TFrmMainConfig {
  QHostAddress BindAddress = QHostAddress::AnyIPv4;
  quint16 UdpPort = TUdpServer::kDefaultPort;  // the tool's own port
  quint16 FramePort = TSettingsProtocol::kFramePort;
  quint16 TextPort = TSettingsProtocol::kTextPort;
  QString BroadcastHost = QStringLiteral("255.255.255.255");
  int SearchWindow = 3000;  // ms from a query to the end of the search
  int ResendInterval = TSettingsProtocol::kResendInterval;
  std::function<QHostAddress()> LocalAddress;  // the PC's own address; empty: first running interface
  std::function<bool(const QUrl&)> OpenUrl;    // empty: the desktop's open
};

// The tool's main window: the device list filled by a broadcast search or a unicast
// query, the set of a listed device, and the read and write of one terminal by its typed
// address. Owns the UDP socket, the unit state, the protocol, the timers and the two
// dialogs (created after the window, wait dialog first). GUI thread only.
class TFrmMain : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kHelpFile = "Lanrig_Help.chm";

  TFrmMain(const TFrmMainConfig& config, TMessenger& messenger, QWidget* parent = nullptr);
  ~TFrmMain() override;
  TFrmMain(const TFrmMain&) = delete;
  TFrmMain& operator=(const TFrmMain&) = delete;

  // Opens the tool's UDP port; when that fails shows the port message and returns false,
  // and the window must not be used.
  bool FormCreate();

  // Returns the discovered terminals, in order of arrival.
  const TClientAttrs& Clients() const { return m_state.Clients; }

  // Returns the bound UDP port.
  quint16 LocalPort() const { return m_udp.LocalPort(); }

 public slots:
  void SeachBtnClick();
  void Button1Click();
  void Timer3Timer();
  void tmrShowSetTimer();
  void SetBtnClick();
  void XP_Button2Click();
  void lv1Click();
  void lv1DblClick();
  void lv1ColumnClick(int column);
  void CastChClick(bool checked);
  void XP_Button1Click();
  // Opens the help file; returns true when the desktop took the request.
  bool FormHelp();
  // Brings the window back to the front (another start of the tool asked for it).
  void WMRestore();

 private:
  void Query(bool single, const QString& host);
  void AddRow(int index);
  void UpdateRow(int index);
  void FillRow(QTreeWidgetItem* row, int index) const;
  QTreeWidgetItem* SelectedRow() const;
  QHostAddress LocalAddress() const;
  void CenterOnScreen();

  std::unique_ptr<Ui::TFrmMain> ui;
  TFrmMainConfig m_config;
  TMessenger& m_messenger;
  TUnitState m_state;
  TUdpServer m_udp;
  TFrmWaitting* m_wait;
  TFormOptions* m_options;
  TSettingsProtocol* m_protocol;
  QTimer* m_timer3;
  QTimer* m_tmrShowSet;
  std::array<bool, 4> m_sortFlags{};  // per column: false until its first click
};
