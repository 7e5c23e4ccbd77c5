#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

class QTimer;
class TFormOptions;
class TFrmWaitting;
class TMessenger;
class TUdpServer;
struct TUnitState;

// Speaks both terminal dialects over the tool's UDP socket: dispatches every reply,
// keeps the device records of the unit state, prepares and sends the set commands, and
// resends them with two timers until the reply or the last attempt. The main window owns
// it together with the socket, the dialogs and the state it is given. Runs entirely on
// the GUI thread; its modal waits run nested event loops.
class TSettingsProtocol : public QObject {
  Q_OBJECT

 public:
  static constexpr quint16 kFramePort = 8900;
  static constexpr quint16 kTextPort = 61166;
  static constexpr int kResendInterval = 3000;
  static constexpr int kMaxTransmissions = 5;

  TSettingsProtocol(TUnitState& state, TUdpServer& udp, TFrmWaitting& wait, TFormOptions& options,
                    TMessenger& messenger, QObject* parent = nullptr);
  TSettingsProtocol(const TSettingsProtocol&) = delete;
  TSettingsProtocol& operator=(const TSettingsProtocol&) = delete;

  // Where the commands go: the terminals' frame and text ports, and the address that
  // stands for a broadcast set.
  void SetFramePort(quint16 port) { m_framePort = port; }
  void SetTextPort(quint16 port) { m_textPort = port; }
  void SetBroadcastHost(const QString& host) { m_broadcastHost = host; }
  const QString& BroadcastHost() const { return m_broadcastHost; }

  // Sets the interval of both resend timers in milliseconds.
  void SetResendInterval(int milliseconds);

  // Sends the QueryInfo / QueryDomain frame to `host`; returns false when the send failed.
  bool SendQueryInfo(const QString& host);
  bool SendQueryDomain(const QString& host);

  // Prepares the set of the record whose list index is `indexText`: warns about a
  // duplicate number (asking, through CastCheckRequested, to untick the broadcast box) and
  // about another subnet than `localAddress`, picks the target, and fills the settings
  // dialog. Returns false, after the error message, when the text names no record; no set
  // may follow then.
  bool PrepareOptions(const QString& indexText, bool castTicked, const QHostAddress& localAddress);

  // Sets the record whose list index is `indexText` in the frame dialect: prepares the
  // dialog, shows it and, with OK, sends the frames. Returns false when the prepare failed,
  // in which case nothing is shown or sent.
  bool RunFrameSet(const QString& indexText, bool castTicked, const QHostAddress& localAddress);

  // Sends the frames the settings dialog built (SetDomain first when asked) and waits in
  // the wait dialog until the acknowledgement or the last resend.
  void SendSetFrames();

  // Reads the settings of the older terminal at `target` and, after the settings dialog's
  // OK, writes them. Returns false, after the error message, when the read could not be
  // sent (the address field then deserves the focus).
  bool ReadWriteTextDialect(const QString& target);

 signals:
  // A reply added record `index` to the state's Clients.
  void DeviceAdded(int index);
  // An acknowledgement updated record `index`.
  void DeviceUpdated(int index);
  // The broadcast box should be ticked or unticked.
  void CastCheckRequested(bool ticked);

 public slots:
  // The dispatcher of every datagram that reaches the tool's socket. Acknowledgements of
  // a set count only from the terminal being set (its old or new address), also for a
  // broadcast set; a "Read_IP" reply only while the read waits, and from its target.
  void SIdUDPUDPRead(const QByteArray& data, const QHostAddress& peer, quint16 peerPort);
  // Old-dialect resend timer.
  void Timer1Timer();
  // Frame resend timer.
  void Timer2Timer();

 private:
  void OnSetIpOk();
  void OnSetConfigOk();
  void ParseReadIpReply(const QByteArray& data);
  void AddDevice(const QString& sender, const QByteArray& payload);
  void SetDeviceDomain(const QString& sender, const QByteArray& payload);
  int FindDeviceByIp(const QString& ip) const;
  void OnSetAck();
  void OnDomainSetAck();
  void ShowMessage(const QString& text);
  // Returns true when an acknowledgement from `peer` may end the current set: only the
  // terminal being set, at its old or new address, whether the set went out by broadcast.
  bool FromFrameTarget(const QHostAddress& peer) const;
  bool FromTextTarget(const QHostAddress& peer) const;

  TUnitState& m_state;
  TUdpServer& m_udp;
  TFrmWaitting& m_wait;
  TFormOptions& m_options;
  TMessenger& m_messenger;
  QTimer* m_timer1;
  QTimer* m_timer2;
  quint16 m_framePort = kFramePort;
  quint16 m_textPort = kTextPort;
  QString m_broadcastHost = QStringLiteral("255.255.255.255");
};
