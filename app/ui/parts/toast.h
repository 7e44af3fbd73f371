#pragma once

#include "app/ui/parts/glyphs.h"

#include <QPointer>
#include <QString>
#include <QImage>
#include <QWidget>

#include <optional>

namespace kv {

class AppLocalizations;
class Timer;
class TimerFactory;
class Clock;

namespace ui {
struct SnackBarRequest;
}

struct TovikToastOptions {
  std::optional<int> countdownSeconds;
  qint64 durationMs = 1800;
  std::optional<KvGlyph> icon;
  bool isError = false;
};

// The content of one toast: a translucent pill at the top of the window that fades and slides in, stays for
// its duration, fades out and then removes itself if it is still the current toast. Clicks pass through.
class TovikToastPill final : public QWidget {
  Q_OBJECT

 public:
  static constexpr qint64 kFadeMs = 250;

  struct Look {
    QColor background, foreground, glyphColor, border;
    KvGlyph glyph = KvGlyph::checkCircle;
  };

  TovikToastPill(QString message, const Look& look, qint64 durationMs, const Clock& clock, TimerFactory& timers);
  ~TovikToastPill() override;

  const QString& message() const { return _message; }
  KvGlyph glyph() const { return _look.glyph; }
  qint64 durationMs() const { return _durationMs; }
  // The animation value: 0 hidden, 1 fully shown.
  double t() const;
  // The pill's rectangle inside the entry.
  QRectF pillRect() const;

 signals:
  void done();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void animateTo(double target, std::function<void()> then);
  void step();
  // Takes a blurred copy of what lies behind the pill; the pill draws it under its translucent fill.
  void captureBackdrop();

  QString _message;
  Look _look;
  qint64 _durationMs;
  const Clock& _clock;
  TimerFactory& _timers;
  std::unique_ptr<Timer> _hideTimer;
  std::unique_ptr<Timer> _frameTimer;
  double _value = 0;
  double _from = 0;
  double _target = 0;
  qint64 _animationStart = 0;
  std::function<void()> _then;
  QImage _backdrop;
  QPoint _backdropOrigin;
  bool _capturing = false;
};

// The application's toast. At most one is visible; a new one replaces the old at once. The lock path calls
// dismiss() before the vault locks. Timers and clock come from the root scope.
class TovikToast {
 public:
  TovikToast() = delete;

  static void show(QWidget* context, const QString& message, const TovikToastOptions& options = {});
  static void dismiss();
  // The message with " · " and the seconds left appended, unless it already holds that number.
  static QString textWithCountdown(QWidget* context, const QString& message, std::optional<int> countdownSeconds);
  static QString textWithCountdown(const AppLocalizations* catalogue, const QString& message,
                                   std::optional<int> countdownSeconds);
  // Logs the failure by its type and shows the toast of an item that could not be opened.
  static void showItemOpenFailed(QWidget* context, const QString& errorType);

  // The visible toast, or null.
  static TovikToastPill* current();
  // Whether assistive navigation is on (then toasts stay at least 4 seconds); tests override it.
  static bool accessibleNavigation();
  static void setAccessibleNavigationOverride(std::optional<bool> value);
};

enum class KvStatus { success, warning, danger };

struct KvStatusSnackBarOptions {
  qint64 durationMs = 4000;
  QString key;
};

// A snack bar with a status glyph beside the message, for the window's SnackBarHost.
ui::SnackBarRequest kvStatusSnackBar(const QString& message, KvStatus status,
                                     const KvStatusSnackBarOptions& options = {});

}  // namespace kv
