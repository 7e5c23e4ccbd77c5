// A broadcast console's control connection: a terminal-control session that accepts only the
// type "BROADCAST", passes the console's user and password to the host in its login record,
// refuses a second console with an id that is taken (the console already logged in keeps
// it), and passes the console's GET, SET, RUN and END requests and volume reports to the
// host as bus records.
//
// The console is answered 200 before the host has checked its credentials; the host refuses
// one by killing its session (tlx_broadcastCtrlKill). Request handling runs on task threads
// inside Run; the senders run on the caller's thread (see QXTermCtrlSession).
#ifndef MERVANE_CORE_QXBROADCASTTERMCTRLSESSION_H_
#define MERVANE_CORE_QXBROADCASTTERMCTRLSESSION_H_

#include "Mervane/Core/QXTermCtrlSession.h"

class QXBroadcastTermCtrlSession : public QXTermCtrlSession {
 public:
  static constexpr uint32_t kRequestBufferSize = 8192;

  explicit QXBroadcastTermCtrlSession(QXCtrlFamily* family);
  // Unregisters the console's entry, waiting until no holder keeps a reference.
  ~QXBroadcastTermCtrlSession() override;

  // Queues SET with `Data`, `Mission` and `Option`. Returns 0, or -1 for a null text or one
  // holding CR or LF.
  int setDataMission(const char* data, const char* mission, const char* option);

 protected:
  void login() override;
  void clientDisconneted() override;
  void handleRequest(const StrPtrLen* body) override;
  // A SET without `Data`: a volume for the terminal named by `Id`.
  void onStatusReport() override;
  bool isValidType(uint32_t typeCode) override;

 private:
  // Registers the console under `id` unless the id is taken, and posts its login record.
  bool registerConsole(uint32_t id);
  // Posts a GET, SET, RUN or END request for the host to answer.
  void forward(const StrPtrLen* body);

  // The registered key: a copy of the id that never changes while the entry is in the table.
  uint32_t consoleKeyId_ = 0;
  StrPtrLen consoleKey_;
  OSRef consoleRef_;
};

#endif  // MERVANE_CORE_QXBROADCASTTERMCTRLSESSION_H_
