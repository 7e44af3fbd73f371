#pragma once

// The graphics preference and the device-loss restart. Widgets draw in software here, so no device of ours
// can be lost; the rules still decide what a reported render stall does and how a restart is started.

#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace kv::host {

enum class GpuPreference { None = 0, LowPower = 1, HighPerformance = 2 };

// "none", "low-power", "high-performance"
const char* GpuPreferenceName(GpuPreference preference);

// "KESTRAVIN_GPU" in lower case when it has 1 to 15 characters, else empty.
QString ReadGpuOverride();

// The preference for this start and why (for the start-up log line).
GpuPreference ChooseGpuPreference(int recoveries, QString& reason);

void ForceWarpAdapter();
bool IsWarpForced();

inline constexpr int kRecoveryLimit = 2;
inline constexpr std::int64_t kRecoveryResetMs = 600000;

// The process-wide device-loss state; tests start from a fresh one.
class GpuRecoveryState {
 public:
  using Clock = std::function<std::int64_t()>;  // milliseconds, steady

  explicit GpuRecoveryState(int recoveries, Clock clock);

  void startWatch();  // remembers when the watch first started
  // The one way into a recovery; true for the call that signalled the loss.
  bool onDeviceLost(const char* source, long reason);
  bool isDeviceLost() const { return _deviceLost; }
  // True only for the call that acknowledged the loss.
  bool acknowledgeDeviceLoss();
  // No restart yet, and either ten minutes since the watch started or still below the recovery limit.
  bool canRestart() const;
  // Marks the restart as begun; false when one had already begun.
  bool beginRestart();
  int recoveries() const { return _recoveries; }

 private:
  int _recoveries;
  Clock _clock;
  std::int64_t _watchStart = 0;
  bool _watchStarted = false;
  bool _deviceLost = false;
  bool _acknowledged = false;
  bool _restartStarted = false;
};

// The new copy's arguments: "--kv-gpu-recovered=<n>", then "--kv-window=l,t,w,h,m" when the window's normal
// placement is known, then "--kv-start-hidden" when the window is not visible. Nothing else is passed on.
QStringList BuildRestartArguments(int newRecoveryCount, const std::optional<QRect>& normalPlacement,
                                  bool maximized, bool windowVisible, bool hasWindow);

}  // namespace kv::host
