#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kv {
class Timer;
class TimerFactory;
}  // namespace kv

namespace kv::ui {

// The look of the snack bar; the application fills it from its theme.
struct SnackBarStyle {
  QColor background = QColor::fromRgba(0xFF1C1C1E);
  QColor foreground = QColor::fromRgba(0xFFFFFFFF);
  QColor actionColor = QColor::fromRgba(0xFF409CFF);
  QFont font;
  QFont actionFont;
  double radius = 12;
  double maxWidth = 560;
  double margin = 16;  // to the window's sides and bottom
};

struct SnackBarAction {
  QString label;
  std::function<void()> onPressed;
};

struct SnackBarRequest {
  QString key;          // names what is shown, e.g. to tell "this one is still up"
  QString message;      // the text, unless content is given
  QWidget* content = nullptr;  // own content; the host takes it over
  std::optional<SnackBarAction> action;
  qint64 durationMs = 4000;  // 0 or less: stays until hidden
  QString objectName;        // of the bar, for tests and screens
};

enum class SnackBarClosedReason { action, timeout, hide, replaced, remove };

// One snack bar at a time at the bottom of a window, floating above the content. A new one replaces the one
// shown (it closes at once with `replaced`); nothing queues. Durations run on the injected timers.
class SnackBarHost : public QObject {
  Q_OBJECT

 public:
  SnackBarHost(QWidget* root, TimerFactory& timers);
  ~SnackBarHost() override;

  // The host of context's window, made on first use with the root scope's timers.
  static SnackBarHost& of(QWidget* context);

  void setStyle(const SnackBarStyle& style) { _style = style; }
  const SnackBarStyle& style() const { return _style; }

  // Shows request, replacing what is shown.
  QWidget* show(SnackBarRequest request);
  // Closes the bar shown (reason hide); nothing when none is.
  void hideCurrent();
  // The same with reason remove (for a lock or a page going away).
  void removeCurrent();

  bool isShowing() const { return _current != nullptr; }
  QString currentKey() const { return _currentKey; }
  QWidget* currentBar() const { return _current; }

 signals:
  void shown(const QString& key);
  void closed(const QString& key, kv::ui::SnackBarClosedReason reason);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void close(SnackBarClosedReason reason);
  void place();
  void _onFocusChanged(QWidget* old, QWidget* now);

  QPointer<QWidget> _root;
  TimerFactory& _timers;
  SnackBarStyle _style;
  QPointer<QWidget> _current;
  QString _currentKey;
  QString _currentMessage;
  std::unique_ptr<Timer> _timer;
  // The control that held the keyboard before the bar's button took it: it gets it back when the bar goes.
  QPointer<QWidget> _focusFrom;
};

}  // namespace kv::ui
