#pragma once

#include <QDialog>
#include <memory>
#include <random>

#include "TClientAttr.h"
#include "TSetValues.h"

namespace Ui {
class TFormOptions;
}
class QKeyEvent;
class TMessenger;
struct TUnitState;

// The modal dialog in which the operator edits one terminal's network settings. Its
// confirm button checks the entries in a fixed order and builds the command for the
// terminal into the unit state's PendingCommand. Created once and reused; it reads and
// writes the shared unit state. GUI thread only.
class TFormOptions : public QDialog {
  Q_OBJECT

 public:
  TFormOptions(TUnitState& state, TMessenger& messenger, QWidget* parent = nullptr);
  ~TFormOptions() override;
  TFormOptions(const TFormOptions&) = delete;
  TFormOptions& operator=(const TFormOptions&) = delete;

  // Returns the default server port of the device being set (what the port box departs
  // from).
  int DefaultPort() const { return m_defaultPort; }
  void SetDefaultPort(int port) { m_defaultPort = port; }

  // Fills every field from a terminal's settings: the port box is ticked when the port
  // differs from the default, the MAC box is ticked, and the choices follow the flags.
  void FillFrom(const TClientAttr& settings);

  // Writes what a successful set gave the terminal into *record (number, addresses by
  // the choices, flags, port, and the MAC when the MAC box is ticked).
  void StoreInto(TClientAttr* record) const;

  // Returns the domain field's text.
  QString DomainText() const;

  // Returns the terminal address field's text.
  QString TerminalIp() const;

  // Returns true when the MAC box is ticked.
  bool MacBoxTicked() const;

  // Returns a fresh MAC text: "00-E0" and four random bytes from 01 to FD.
  QString RandomMac();

  // Builders: each writes PendingCommand.
  void BuildSetFrame();
  void BuildSetupIP4();
  void BuildSetupMac();

 public slots:
  void DHCPRBoxClick();
  void IpRBoxClick();
  void SrvIpRBoxClick();
  void DNSRBoxClick();
  void PortCheckBoxClick();
  void IPEdit4Enter();
  void XP_Button2Click();
  void Button1Click();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Returns true when the key is to be dropped (anything typed but digits and Backspace).
  bool Edit2KeyPress(const QKeyEvent* event) const;
  // Runs the checks in order; on the first failure shows its message, focuses its field
  // and returns false.
  bool CheckEntries();
  bool CheckStaticAddress();
  bool Refuse(const QString& message, QWidget* focus);
  TSetValues Values() const;
  quint16 ServerPort() const;
  quint8 FlagsByte() const;

  std::unique_ptr<Ui::TFormOptions> ui;
  TUnitState& m_state;
  TMessenger& m_messenger;
  int m_defaultPort = 8900;
  std::mt19937 m_random;  // seeded once, so quick successive MACs differ
};
