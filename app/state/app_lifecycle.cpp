/*
 * Turns Qt's application state and the state of one followed window into a single lifecycle state.
 * Signals and filtered window events lead to reportCurrent, which reads the window afresh and
 * passes the facts through lifecycleStateFor to report, while a destroyed window is reported as
 * detached directly. Because report drops repeats, several events for one change emit a single
 * signal.
 */
#include "app/state/app_lifecycle.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#include <memory>

namespace kv {

QString appLifecycleStateName(AppLifecycleState state) {
  switch (state) {
    case AppLifecycleState::resumed:
      return QStringLiteral("resumed");
    case AppLifecycleState::inactive:
      return QStringLiteral("inactive");
    case AppLifecycleState::hidden:
      return QStringLiteral("hidden");
    case AppLifecycleState::paused:
      return QStringLiteral("paused");
    case AppLifecycleState::detached:
      return QStringLiteral("detached");
  }
  return QStringLiteral("unknown");
}

AppLifecycleState lifecycleStateFor(Qt::ApplicationState applicationState, const MainWindowFacts& window) {
  // The window is judged before the application state, so a minimised window gives hidden even
  // while Qt still calls the application active.
  if (!window.exists) return AppLifecycleState::detached;
  if (window.minimized || !window.visible) return AppLifecycleState::hidden;
  switch (applicationState) {
    case Qt::ApplicationSuspended:
      return AppLifecycleState::paused;
    case Qt::ApplicationHidden:
      return AppLifecycleState::hidden;
    case Qt::ApplicationInactive:
      return AppLifecycleState::inactive;
    case Qt::ApplicationActive:
      return AppLifecycleState::resumed;
  }
  return AppLifecycleState::inactive;
}

void AppLifecycle::report(AppLifecycleState state) {
  if (state == _state) return;
  _state = state;
  emit stateChanged(state);
}

void AppLifecycle::follow(QWidget* window) {
  if (_window) _window->removeEventFilter(this);
  _window = window;
  if (window != nullptr) {
    window->installEventFilter(this);
    connect(window, &QObject::destroyed, this, [this] { report(AppLifecycleState::detached); });
  }
  // Connected once for the object's lifetime; without the flag a second follow would add a second
  // connection. The handler reads whichever window is current then.
  if (!_following) {
    _following = true;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      connect(app, &QGuiApplication::applicationStateChanged, this, [this] { reportCurrent(); });
    }
  }
  reportCurrent();
}

bool AppLifecycle::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _window) {
    switch (event->type()) {
      case QEvent::WindowStateChange:
      case QEvent::Show:
      case QEvent::Hide:
        reportCurrent();
        break;
      default:
        break;
    }
  }
  // The event is only observed here and goes on to the base class, so the window still handles it.
  return QObject::eventFilter(watched, event);
}

void AppLifecycle::reportCurrent() {
  MainWindowFacts facts;
  // A null window counts as not existing, so follow(nullptr) reports detached.
  facts.exists = !_window.isNull();
  if (_window) {
    facts.visible = _window->isVisible();
    facts.minimized = _window->isMinimized();
  }
  report(lifecycleStateFor(QGuiApplication::applicationState(), facts));
}

const Provider<AppLifecycle> appLifecycleProvider("appLifecycle", [](ProviderScope&) {
  return std::make_shared<AppLifecycle>();
});

}  // namespace kv
