/*
 * Keeps a one-time code, its seconds left and its progress current from a seed and a clock.
 * start() computes them once and then lets a repeating timer drive tick(), which moves the
 * countdown and calls updateCode() only near a step change or while the placeholder stands.
 * Whatever alters the visible state ends in changed(), so the owner redraws from one callback.
 */
#include "app/ui/parts/totp_code_model.h"

#include "app/models/totp.h"

#include <cmath>
#include <utility>

namespace kv {

TotpCodeModel::Params TotpCodeModel::effectiveParams(const QString& seed) {
  const QString trimmed = seed.trimmed();
  // The scheme test ignores case, but the parser gets the text as it was written. A URI it rejects
  // falls through to the defaults.
  if (trimmed.toLower().startsWith(QStringLiteral("otpauth://"))) {
    if (const auto config = TotpConfig::fromUri(trimmed)) {
      return Params{config->period, config->digits, config->algorithm};
    }
  }
  return Params{};
}

TotpCodeModel::TotpCodeModel(QString seed, const Clock& clock, TimerFactory& timers,
                             std::function<void()> onChanged)
    : seed_(std::move(seed)), clock_(clock), timers_(timers), onChanged_(std::move(onChanged)) {}

void TotpCodeModel::start() {
  updateCode();
  ticker_ = timers_.startRepeating(kTickMs, [this] { tick(); });
}

void TotpCodeModel::stop() {
  ticker_.reset();
  copiedResets_.clear();
}

bool TotpCodeModel::isRunning() const { return ticker_ && ticker_->isActive(); }

void TotpCodeModel::setSeed(const QString& seed) {
  if (seed == seed_) return;
  seed_ = seed;
  updateCode();
}

QString TotpCodeModel::displayCode() const { return TotpService::formatCode(code_); }

bool TotpCodeModel::copyCode(const std::function<void(const QString&)>& copy) {
  if (code_ == kPlaceholder) return false;
  QString digits = code_;
  digits.remove(u' ');
  copy(digits);
  copied_ = true;
  changed();
  // Each copy starts its own reset.
  copiedResets_.push_back(timers_.startSingleShot(kCopiedMs, [this] {
    copied_ = false;
    changed();
  }));
  return true;
}

void TotpCodeModel::updateCode() {
  const Params params = effectiveParams(seed_);
  const qint64 now = clock_.nowMs();
  const auto result = TotpService::generateCode(seed_, params.algorithm, params.digits, params.period, now);
  // A seed that yields no code leaves the placeholder, the value copyCode() and tick() test for.
  code_ = result.value_or(kPlaceholder);
  remaining_ = TotpService::getRemainingSeconds(params.period, now);
  progress_ = TotpService::getProgress(params.period, now);
  changed();
}

void TotpCodeModel::tick() {
  const Params params = effectiveParams(seed_);
  const qint64 now = clock_.nowMs();
  const qint64 remaining = TotpService::getRemainingSeconds(params.period, now);
  const double progress = TotpService::getProgress(params.period, now);
  // One 500 ms tick is about 0.017 of a 30-second step, below the 0.02 limit, so a redraw within
  // the same second comes only with shorter periods.
  if (remaining == remaining_) {
    if (std::abs(progress - progress_) > 0.02) {
      progress_ = progress;
      changed();
    }
    return;
  }
  remaining_ = remaining;
  progress_ = progress;
  // The first two seconds of a new step, and every second while no code exists; one redraw either way.
  if (remaining >= params.period - 1 || code_ == kPlaceholder) {
    // With a period of 30 this runs at 30 and 29 seconds left. updateCode() calls changed()
    // itself, hence the else.
    updateCode();
  } else {
    changed();
  }
}

void TotpCodeModel::changed() const {
  if (onChanged_) onChanged_();
}

}  // namespace kv
