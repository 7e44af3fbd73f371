#pragma once

// The application's change from one theme to another. Everything of the new theme but its palette (style
// sheet, font, the dark flag that screens read) applies at once, so pages built during the change are built
// in it; the palette's colours move from the ones on screen to the new ones over kDurationMs, one step per
// frame, and the last step applies the new palette exactly.

#include <QPalette>

#include <memory>

namespace kv {

class Clock;
class Timer;
class TimerFactory;
struct KvThemeData;

class AppThemeChange {
 public:
  static constexpr qint64 kDurationMs = 200;
  static constexpr qint64 kFrameMs = 16;

  // Time is read from `clock`'s monotonic time; the frames come from `timers`.
  AppThemeChange(std::shared_ptr<const Clock> clock, std::shared_ptr<TimerFactory> timers);
  // A change still running ends on its theme: nothing is left between two palettes.
  ~AppThemeChange();
  AppThemeChange(const AppThemeChange&) = delete;
  AppThemeChange& operator=(const AppThemeChange&) = delete;

  // The first theme, and every theme while the desktop asks for no animations, applies at once. A change
  // during a change starts from the colours on screen and ends on the newer theme; the theme already
  // applied or on its way changes nothing.
  void apply(const KvThemeData& theme);

  // The theme applied last or on its way; null before the first.
  const KvThemeData* target() const { return _target; }
  bool running() const { return _frames != nullptr; }

  // The palette `t` (0 to 1) of the way from `from` to `to`, every colour of every group.
  static QPalette blend(const QPalette& from, const QPalette& to, double t);

 private:
  void _step();
  void _finish();

  std::shared_ptr<const Clock> _clock;
  std::shared_ptr<TimerFactory> _timers;
  std::unique_ptr<Timer> _frames;
  const KvThemeData* _target = nullptr;
  QPalette _from;
  QPalette _to;
  qint64 _startedAt = 0;
};

}  // namespace kv
