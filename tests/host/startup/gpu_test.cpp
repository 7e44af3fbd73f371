/*
 * Checks how the graphics choice follows from the number of restarts after a device loss and from
 * the KESTRAVIN_GPU variable, and that a restart command line reads back as it was built. The
 * first test sets the variable in its own process before each call and clears it at the end, so
 * its steps depend on their order. The second passes the built arguments straight to the parser.
 */
#include "host/platform/command_line.h"
#include "host/platform/gpu.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv::host {
namespace {

struct OverrideCase {
  const char* value;  // null: unset
  int recoveries;
  GpuPreference preference;
  const char* reason;
};

TEST(Gpu, PreferenceFromRecoveriesAndOverride) {
  // A restart count above 0 outranks the variable: "low" with 2 recoveries gives None and WARP,
  // not LowPower. "warp " with its trailing space gives the same result as an unset variable.
  const OverrideCase cases[] = {
      {nullptr, 0, GpuPreference::None, "auto: software rendering"},
      {"HIGH", 0, GpuPreference::HighPerformance, "KESTRAVIN_GPU=high"},
      {"low", 0, GpuPreference::LowPower, "KESTRAVIN_GPU=low"},
      {"none", 0, GpuPreference::None, "KESTRAVIN_GPU=none"},
      {"warp ", 0, GpuPreference::None, "auto: software rendering"},
      {"high", 1, GpuPreference::HighPerformance, "restart after device loss (1): high performance"},
      {"low", 2, GpuPreference::None, "restart after device loss (2): WARP"},
      {"", 0, GpuPreference::None, "auto: software rendering"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      setenv("KESTRAVIN_GPU", c.value, 1);
    } else {
      unsetenv("KESTRAVIN_GPU");
    }
    QString reason;
    EXPECT_EQ(ChooseGpuPreference(c.recoveries, reason), c.preference);
    EXPECT_EQ(reason, QString::fromLatin1(c.reason));
  }
  setenv("KESTRAVIN_GPU", "highhighhighhigh", 1);  // 16 characters
  EXPECT_TRUE(ReadGpuOverride().isEmpty());
  setenv("KESTRAVIN_GPU", "highhighhighhig", 1);  // 15 characters
  EXPECT_EQ(ReadGpuOverride(), QStringLiteral("highhighhighhig"));
  setenv("KESTRAVIN_GPU", "Warp", 1);
  QString reason;
  ChooseGpuPreference(0, reason);
  EXPECT_TRUE(IsWarpForced());
  unsetenv("KESTRAVIN_GPU");
  EXPECT_STREQ(GpuPreferenceName(GpuPreference::HighPerformance), "high-performance");
  EXPECT_STREQ(GpuPreferenceName(GpuPreference::LowPower), "low-power");
}

TEST(Gpu, RestartCommandLineReadsBack) {
  const QStringList args = BuildRestartArguments(2, QRect(-10, 20, 800, 600), true, false, true);
  EXPECT_EQ(args, (QStringList{QStringLiteral("--kv-gpu-recovered=2"), QStringLiteral("--kv-window=-10,20,800,600,1"),
                               QStringLiteral("--kv-start-hidden")}));
  const StartOptions o = ParseStartOptions(args);
  EXPECT_EQ(o.restart.recoveryCount, 2);
  ASSERT_TRUE(o.restart.hasPlacement);
  EXPECT_EQ(o.restart.left, -10);
  // The right edge is left plus width, -10 + 800 = 790, whereas QRect::right() would give 789.
  EXPECT_EQ(o.restart.right, 790);
  EXPECT_EQ(o.restart.bottom, 620);
  EXPECT_TRUE(o.restart.maximized);
  EXPECT_TRUE(o.startHidden);
  EXPECT_TRUE(o.applicationArguments.isEmpty());

  EXPECT_EQ(BuildRestartArguments(1, std::nullopt, false, true, true), QStringList{QStringLiteral("--kv-gpu-recovered=1")});
  // With the last argument false neither the rectangle nor the hidden flag is written, though a
  // rectangle is passed here.
  EXPECT_EQ(BuildRestartArguments(1, QRect(0, 0, 5, 5), false, false, false),
            QStringList{QStringLiteral("--kv-gpu-recovered=1")});
}

}  // namespace
}  // namespace kv::host
