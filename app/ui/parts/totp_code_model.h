#pragma once

#include "platform/async/clock.h"
#include "platform/async/timer.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace kv {

// The live state of a one-time-code card: the current code, the seconds left in its time step and the
// copied mark. Ticks every 500 ms on the injected timers; the code is computed only near step boundaries.
class TotpCodeModel {
 public:
  static inline const QString kPlaceholder = QStringLiteral("------");
  static constexpr qint64 kTickMs = 500;
  static constexpr qint64 kCopiedMs = 2000;
  static constexpr int kWarningSeconds = 5;

  struct Params {
    qint64 period = 30;
    int digits = 6;
    QString algorithm = QStringLiteral("SHA1");
  };
  // An otpauth seed's own parameters; 30 seconds, 6 digits, SHA1 for anything else.
  static Params effectiveParams(const QString& seed);

  // onChanged runs after every change that needs a redraw.
  TotpCodeModel(QString seed, const Clock& clock, TimerFactory& timers, std::function<void()> onChanged);

  // Computes the code and starts ticking.
  void start();
  // Stops ticking and the copied resets.
  void stop();
  // A different seed text is computed again at once.
  void setSeed(const QString& seed);
  // Hands the code without blanks to `copy` and marks it copied for 2 seconds; false while no code exists.
  bool copyCode(const std::function<void(const QString& digits)>& copy);

  const QString& seed() const { return seed_; }
  const QString& code() const { return code_; }
  // "123 456", "1234 5678", or the placeholder.
  QString displayCode() const;
  qint64 remaining() const { return remaining_; }
  double progress() const { return progress_; }
  bool copied() const { return copied_; }
  // The ring turns to the warning colour with 5 seconds or less left.
  bool isWarning() const { return remaining_ <= kWarningSeconds; }
  bool isRunning() const;

 private:
  void tick();
  void updateCode();
  void changed() const;

  QString seed_;
  const Clock& clock_;
  TimerFactory& timers_;
  std::function<void()> onChanged_;
  std::unique_ptr<Timer> ticker_;
  std::vector<std::unique_ptr<Timer>> copiedResets_;
  QString code_ = kPlaceholder;
  // 64-bit: a seed may ask for a period far beyond the range of int.
  qint64 remaining_ = 30;
  double progress_ = 1.0;
  bool copied_ = false;
};

}  // namespace kv
