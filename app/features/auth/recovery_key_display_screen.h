#pragma once

// The recovery key after a new set-up: revealed on a tap, copied on request, confirmed once more, and only
// then the set-up completes and the vault opens.

#include <QImage>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace rlottie {
class Animation;
}

namespace kv {

class Timer;
class TimerFactory;
class Clock;

// The looping warning above the key: plays the animation asset once, then again 3 seconds after each run; a
// still last frame when animations are to be reduced; a warning triangle when the asset does not load.
class RecoveryKeyWarningAnimation final : public QWidget {
 public:
  static constexpr qint64 kReplayPauseMs = 3'000;
  static constexpr qint64 kFrameMs = 16;

  explicit RecoveryKeyWarningAnimation(QWidget* parent = nullptr);
  ~RecoveryKeyWarningAnimation() override;

  bool loaded() const { return _animation != nullptr; }
  qint64 durationMs() const { return _durationMs; }
  // 0 … 1 of the current run.
  double progress() const { return _progress; }
  bool playing() const { return _frameTimer != nullptr; }
  // The colour drawn at a point of the current frame (for checks of the colour overrides).
  QColor pixel(QPoint at);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _applyColors();
  void _play();
  void _tick();
  void _completed();
  void _render();

  std::unique_ptr<rlottie::Animation> _animation;
  std::shared_ptr<TimerFactory> _timers;
  std::shared_ptr<const Clock> _clock;
  std::unique_ptr<Timer> _frameTimer;
  std::unique_ptr<Timer> _replayTimer;
  qint64 _durationMs = 0;
  qint64 _startedAt = 0;
  double _progress = 0;
  QImage _frame;
  bool _dirty = true;
};

class RecoveryKeyView final : public QWidget {
 public:
  RecoveryKeyView(QString recoveryKey, std::function<QCoro::Task<>()> onConfirmed, QWidget* appBar = nullptr,
                  QWidget* parent = nullptr);
  ~RecoveryKeyView() override;

  bool revealed() const { return _revealed; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _revealKey();
  void _copy();
  QCoro::Task<> _onMain();
  void _refresh();

  QString _recoveryKey;
  std::function<QCoro::Task<>()> _onConfirmed;
  bool _revealed = false;
  QWidget* _box = nullptr;
  QLabel* _key = nullptr;
  QWidget* _cover = nullptr;
  QLabel* _hint = nullptr;
  QPushButton* _copyButton = nullptr;
  QPushButton* _mainButton = nullptr;
};

// The app root's home while the recovery key shows.
class RecoveryKeyDisplayScreen final : public QWidget {
 public:
  explicit RecoveryKeyDisplayScreen(QWidget* parent = nullptr);
};

}  // namespace kv
