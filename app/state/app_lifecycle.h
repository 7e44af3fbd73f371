#pragma once

// The application's lifecycle as the lock logic sees it: one state for the app and its main window together.

#include "platform/state/provider.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QWidget;

namespace kv {

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

QString appLifecycleStateName(AppLifecycleState state);

// What the main window looks like at one moment.
struct MainWindowFacts {
  bool exists = true;
  bool visible = true;
  bool minimized = false;
};

// The one mapping from Qt's application state and the main window to a lifecycle state: a destroyed window
// is detached; a minimised or invisible window is hidden (the app root asks the host whether it really is
// minimised before it locks); otherwise suspended is paused, Qt's hidden is hidden, inactive is inactive and
// active is resumed.
AppLifecycleState lifecycleStateFor(Qt::ApplicationState applicationState, const MainWindowFacts& window);

// The current lifecycle state and its changes. Observers connect to stateChanged.
class AppLifecycle : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  AppLifecycleState state() const { return _state; }
  // Publishes a state; repeats of the current one are dropped.
  void report(AppLifecycleState state);

  // Follows qApp's application state and the given main window (its state changes, showing, hiding and
  // destruction) and reports the mapped state. Only one window is followed; a later call replaces it.
  void follow(QWidget* window);

 signals:
  void stateChanged(kv::AppLifecycleState state);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void reportCurrent();

  AppLifecycleState _state = AppLifecycleState::resumed;
  QPointer<QWidget> _window;
  bool _following = false;
};

extern const Provider<AppLifecycle> appLifecycleProvider;

}  // namespace kv
