#include "app/ui/theme/app_theme_change.h"

#include "app/ui/theme/app_theme.h"
#include "app/ui/parts/color_mix.h"
#include "platform/async/clock.h"
#include "platform/async/timer.h"
#include "platform/ui/reduce_motion.h"

#include <QApplication>

#include <algorithm>

namespace kv {

namespace {


}  // namespace

AppThemeChange::AppThemeChange(std::shared_ptr<const Clock> clock, std::shared_ptr<TimerFactory> timers)
    : _clock(std::move(clock)), _timers(std::move(timers)) {}

AppThemeChange::~AppThemeChange() {
  if (running()) _finish();
}

void AppThemeChange::apply(const KvThemeData& theme) {
  if (_target == &theme) return;
  const bool first = _target == nullptr;
  _target = &theme;
  _frames.reset();
  if (qApp == nullptr) return;
  // The colours on screen, part of the way into an earlier change when one is running.
  _from = QApplication::palette();
  _to = theme.qtPalette();
  AppTheme::installOnApplication(theme);
  if (first || ui::reduceMotion()) return;
  // Back to the old colours within the same turn, before anything is painted; the frames take it from there.
  QApplication::setPalette(_from);
  _startedAt = _clock->monotonicMs();
  _frames = _timers->startRepeating(kFrameMs, [this] { _step(); });
}

void AppThemeChange::_step() {
  const qint64 done = _clock->monotonicMs() - _startedAt;
  if (done >= kDurationMs) {
    _finish();
    return;
  }
  QApplication::setPalette(blend(_from, _to, std::clamp(static_cast<double>(done) / kDurationMs, 0.0, 1.0)));
}

void AppThemeChange::_finish() {
  _frames.reset();
  if (qApp != nullptr) QApplication::setPalette(_to);
}

QPalette AppThemeChange::blend(const QPalette& from, const QPalette& to, double t) {
  QPalette out = to;
  for (int g = 0; g < QPalette::NColorGroups; ++g) {
    const auto group = static_cast<QPalette::ColorGroup>(g);
    for (int r = 0; r < QPalette::NColorRoles; ++r) {
      const auto role = static_cast<QPalette::ColorRole>(r);
      if (role == QPalette::NoRole) continue;
      out.setColor(group, role, mixColors(from.color(group, role), to.color(group, role), t));
    }
  }
  return out;
}

}  // namespace kv
