#pragma once

// The graphics preference and the restart command line. Widgets draw in software here, so the preference is
// only logged; the device-loss watch is in gpu_watch.h.

#include <QRect>
#include <QString>
#include <QStringList>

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

// The new copy's arguments: "--kv-gpu-recovered=<n>", then "--kv-window=l,t,w,h,m" when the window's normal
// placement is known, then "--kv-start-hidden" when the window is not visible. Nothing else is passed on.
QStringList BuildRestartArguments(int newRecoveryCount, const std::optional<QRect>& normalPlacement,
                                  bool maximized, bool windowVisible, bool hasWindow);

}  // namespace kv::host
