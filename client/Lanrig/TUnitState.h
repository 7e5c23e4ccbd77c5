#pragma once

#include <QByteArray>
#include <QString>

#include "TClientAttr.h"

// The state that ties a request to its reply, shared by the main window, the settings
// dialog and the protocol. Touched on the GUI thread only.
struct TUnitState {
  TClientAttrs Clients;           // discovered terminals, in order of arrival
  int SelIndex = -1;              // record being set
  quint16 CurNumber = 0;          // its number, identification word and address when prepared
  quint16 CurIdWord = 0;
  QString CurIp;
  QByteArray PendingCommand;      // last command the settings dialog built
  QByteArray SendBuffer;          // what the frame resend timer repeats
  QString TargetHost;             // where set frames go
  QString TextHost;               // the older terminal being read and written
  bool ReadPending = false;       // a "Read_IP" read of TextHost waits for its reply
  int RetryCount = 0;             // transmissions, shared by both resend timers
  bool SingleQuery = false;       // true after the unicast query
  bool FrameMode = false;         // the settings dialog serves the frame dialect
  bool BroadcastSet = true;       // mirror of the broadcast tick box
  bool DomainFirst = false;       // the SetDomain frame goes before SetParams

  // Returns true when SelIndex names a record.
  bool HasSelection() const { return SelIndex >= 0 && SelIndex < Clients.size(); }
};
