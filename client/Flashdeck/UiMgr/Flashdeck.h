#pragma once

#include <QHash>
#include <QMainWindow>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>

#include "FlashdeckOptions.h"
#include "ui_Flashdeck.h"

class FlashdeckDialogs;
class QXDownloadStateCtr;
class QXUpdateBootControl;
class QXUpdateTermListenSocket;

// The update tool's main window: the operator picks an update package, starts the update
// server, watches one row per terminal that logs in and starts each terminal's update from
// its row; a second group of controls puts one terminal, given by its IP address, into boot
// mode, asks its version or pings it.
//
// Progress records arrive one per data request, so the window keeps a row per terminal id
// in a hash (found in constant time) with its latest progress, and repaints a row's bar at
// most every kRepaintMs; "finish", "disconnect" and the last value are always shown.
//
// The window owns its boot control; the update-terminal listener it opens lives until the
// process ends. Slots run on the GUI thread. The static terminal callbacks run on the bus
// thread and the boot reply callback on the scheduler thread: they touch no widget and
// reach the window only through queued signals. The destructor takes both kinds of
// callback away first, so none reaches a deleted window.
class Flashdeck : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int64_t kRepaintMs = 100;

  // Returns the live window, creating one with the tool's defaults when there is none.
  static Flashdeck* instance();

  explicit Flashdeck(FlashdeckOptions options = {});
  ~Flashdeck() override;

  QTableWidget* tableWidget() const { return ui_.tableWidget; }
  // Returns the row of terminal `id`, or -1.
  int findRow(int id) const;
  // Returns the row's cell widget, or null.
  QXDownloadStateCtr* stateWidget(int row) const;
  // The form's widgets.
  const Ui::FlashdeckClass& form() const { return ui_; }
  // Returns the port the update-terminal listener is bound to, 0 while it is not open.
  uint16_t listenPort() const;

  // Loads the package at `path` as the file dialog's choice would. Returns true on success.
  bool loadPackage(const QString& path);

  // Terminal callbacks, installed in the terminal manager (bus thread).
  static void onTermLogin(uint32_t id, uint16_t state);
  static void onTermLogout(uint32_t id, uint16_t state);
  static void onTermProgress(uint32_t id, uint16_t action, uint32_t offset, uint32_t total);
  // Boot control's reply callback (scheduler thread); `context` is the window.
  static void onBootReply(void* context, const char* text);

 signals:
  void addTerm_signal(int id, int state);
  void logout_signal(int id, int state);
  void change_signal(int id, int action, int seek, int length);

 public slots:
  void addTerm(int id, int state);
  void logoutTerm(int id, int state);
  void selectFile();
  // Starts the update server for the loaded package. Returns false, after a warning that
  // names the port and the system's reason, when it cannot start, and without one when no
  // package is loaded.
  bool runServer();
  void updateChange(int id, int action, int seek, int length);
  void enterUpdate();
  void checkTermVer();
  void ping();

 private:
  // What the window keeps of a terminal's row. Rows are only ever inserted on top and
  // never removed, so a row's index follows from the order it was added in.
  struct TerminalRow {
    int order = 0;
    QTableWidgetItem* state = nullptr;
    QXDownloadStateCtr* cell = nullptr;
    uint32_t seek = 0;    // the latest progress
    uint32_t length = 0;
    int64_t paintedAt = 0;  // when the bar last showed it, in clock ms
  };

#if MERVANE_TALK_BUILD
  // Puts the older tool's texts in place of the form's.
  void showTalkTexts();
#endif
  void showVersionReply(const QString& text);
  // Warns that the update server did not start: `protocol` ("TCP" or "UDP") `port` could
  // not be opened, for the system's error number `error`.
  void warnServerNotStarted(const char* protocol, uint16_t port, int error);
  QString terminalIp() const;
  int64_t now() const;
  void showProgress(TerminalRow& row);
  // Shows the waiting progress of `id` at once, if any.
  void showPendingProgress(int id, TerminalRow& row);
  // Shows waiting progress whose row was not repainted within kRepaintMs.
  void flushProgress();

  static std::atomic<Flashdeck*> instance_;

  FlashdeckOptions options_;
  FlashdeckDialogs* dialogs_;
  std::unique_ptr<FlashdeckDialogs> ownDialogs_;
  std::unique_ptr<QXUpdateBootControl> bootControl_;
  QXUpdateTermListenSocket* listener_ = nullptr;  // never deleted once listening
  QHash<int, TerminalRow> rows_;
  QSet<int> pendingIds_;  // rows whose latest progress is not shown yet
  QTimer repaintTimer_;
  Ui::FlashdeckClass ui_;
};
