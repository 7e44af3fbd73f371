/*
 * Checks how the desktop's colour preference is read and how DarkFrame reacts to it. A value that
 * cannot be understood becomes an empty optional, which must not overwrite a preference already
 * known.
 */
#include "host/platform/dark_frame.h"

#include <gtest/gtest.h>

#include <QDBusVariant>
#include <QWidget>

namespace kv::host {
namespace {

TEST(DarkFrameTest, ColorSchemeValuesOfThePortal) {
  const struct {
    const char* name;
    QVariant value;
    std::optional<bool> dark;
  } cases[] = {
      {"prefers dark", QVariant(1u), true},
      {"no preference", QVariant(0u), false},
      {"prefers light", QVariant(2u), false},
      {"unknown number", QVariant(3u), std::nullopt},
      {"wrapped once", QVariant::fromValue(QDBusVariant(QVariant(1u))), true},
      {"wrapped twice", QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(1u))))), true},
      {"text", QVariant(QStringLiteral("dark")), std::nullopt},
      {"nothing", QVariant(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing optionals keeps "not dark" apart from "unknown": 2 gives false, while 3 gives no
    // value.
    EXPECT_EQ(ColorSchemeIsDark(c.value), c.dark);
  }
}

TEST(DarkFrameTest, AnUnreadablePreferenceLeavesTheFrameAlone) {
  QWidget window;
  DarkFrame frame(&window);
  frame.setPreference(true);
  frame.setPreference(std::nullopt);
  // The empty preference came last, yet the earlier true still holds.
  EXPECT_EQ(frame.dark(), std::optional<bool>(true));
  // Without an X11 display there is no frame property to set.
  window.show();
  EXPECT_FALSE(SetFrameDark(&window, true));
}

}  // namespace
}  // namespace kv::host
