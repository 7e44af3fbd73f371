#pragma once

// The termination signals (SIGTERM from the session or the service manager, SIGINT, SIGHUP when the terminal
// goes) as a Qt signal on the UI thread, so the program ends through its quit protocol instead of dying with
// a secret on the clipboard. The handler only writes the signal's number into a pipe; the event loop reads it.

#include <QObject>

class QSocketNotifier;

namespace kv::host {

class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  // At most one at a time; it takes the three signals over until it is destroyed.
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

  bool installed() const { return _notifier != nullptr; }

 Q_SIGNALS:
  void received(int signalNumber);

 private:
  void drain();

  int _fds[2] = {-1, -1};
  QSocketNotifier* _notifier = nullptr;
};

}  // namespace kv::host
