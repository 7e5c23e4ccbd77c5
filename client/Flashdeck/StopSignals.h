#pragma once

#include <QObject>

#include <signal.h>

#include <iterator>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a stop request on the GUI thread, so that a script
// or a service manager stops the tool as closing its window does. The handler only writes
// to a pipe, which a socket notifier reads on the thread that created this object. One
// instance at a time, created on the GUI thread after the application object.
class StopSignals : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers. Without a pipe the signals keep their default effect.
  explicit StopSignals(QObject* parent = nullptr);
  // Gives the signals back their earlier handling.
  ~StopSignals() override;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Returns true once one of the signals has been seen on the GUI thread.
  bool received() const { return received_; }

 signals:
  // Emitted on the GUI thread for each batch of stop signals.
  void stopRequested();

 private:
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

  void drain();

  int pipe_[2] = {-1, -1};
  QSocketNotifier* notifier_ = nullptr;
  struct sigaction previous_[std::size(kSignals)] = {};
  bool received_ = false;
};
