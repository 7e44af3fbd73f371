/*
 * Chooses the graphics preference for a start, with the reason to log, and builds the command line
 * for a restarted copy. The recovery count decides first and the KESTRAVIN_GPU variable second.
 * The "warp" override also sets a process-wide flag that other code can query.
 */
#include "host/platform/gpu.h"

#include "host/core/host_log.h"

#include <atomic>

namespace kv::host {
namespace {

// Set by ForceWarpAdapter and not cleared again while the process runs.
std::atomic<bool> warpForced{false};

}  // namespace

const char* GpuPreferenceName(GpuPreference preference) {
  switch (preference) {
    case GpuPreference::LowPower:
      return "low-power";
    case GpuPreference::HighPerformance:
      return "high-performance";
    case GpuPreference::None:
    default:
      return "none";
  }
}

QString ReadGpuOverride() {
  const QByteArray value = qgetenv("KESTRAVIN_GPU");
  if (value.isEmpty() || value.size() > 15) return {};
  return QString::fromLatin1(value.toLower());
}

// The override is not read after a recovery, so KESTRAVIN_GPU=high has no effect once the count is
// 2. An unknown override value falls through to the automatic choice.
GpuPreference ChooseGpuPreference(int recoveries, QString& reason) {
  if (recoveries == 1) {
    reason = QStringLiteral("restart after device loss (1): high performance");
    return GpuPreference::HighPerformance;
  }
  if (recoveries >= 2) {
    reason = QStringLiteral("restart after device loss (2): WARP");
    return GpuPreference::None;
  }
  const QString override = ReadGpuOverride();
  if (override == QLatin1String("warp")) {
    reason = QStringLiteral("KESTRAVIN_GPU=warp");
    ForceWarpAdapter();
    return GpuPreference::None;
  }
  if (override == QLatin1String("high")) {
    reason = QStringLiteral("KESTRAVIN_GPU=high");
    return GpuPreference::HighPerformance;
  }
  if (override == QLatin1String("low")) {
    reason = QStringLiteral("KESTRAVIN_GPU=low");
    return GpuPreference::LowPower;
  }
  if (override == QLatin1String("none")) {
    reason = QStringLiteral("KESTRAVIN_GPU=none");
    return GpuPreference::None;
  }
  // The window is drawn in software: there is no adapter to choose.
  reason = QStringLiteral("auto: software rendering");
  return GpuPreference::None;
}

void ForceWarpAdapter() { warpForced = true; }
bool IsWarpForced() { return warpForced; }

// A hidden, maximized window with normal placement 10,20 and size 800x600 gives, on the first
// recovery, --kv-gpu-recovered=1 --kv-window=10,20,800,600,1 --kv-start-hidden. Without a window
// only the first argument is passed.
QStringList BuildRestartArguments(int newRecoveryCount, const std::optional<QRect>& normalPlacement,
                                  bool maximized, bool windowVisible, bool hasWindow) {
  QStringList arguments{QStringLiteral("--kv-gpu-recovered=%1").arg(newRecoveryCount)};
  if (hasWindow && normalPlacement) {
    const QRect& r = *normalPlacement;
    arguments.append(QStringLiteral("--kv-window=%1,%2,%3,%4,%5")
                         .arg(r.x())
                         .arg(r.y())
                         .arg(r.width())
                         .arg(r.height())
                         .arg(maximized ? 1 : 0));
  }
  if (hasWindow && !windowVisible) arguments.append(QStringLiteral("--kv-start-hidden"));
  return arguments;
}

}  // namespace kv::host
