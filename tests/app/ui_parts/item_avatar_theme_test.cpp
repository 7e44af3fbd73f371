// An item's picture across a change of the application's theme.
#include "app/ui/parts/avatar_widgets.h"
#include "app/ui/theme/app_theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>

namespace kv {
namespace {

void drain() {
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// The theme reaches every widget in one walk of the application's widgets; a tile deleted inside that walk was
// visited afterwards (a crash in the optimised build). The new theme's tile comes on the next turn.
TEST(ItemAvatarTheme, ANewThemeReplacesTheTileAfterTheApplicationsWalk) {
  AppTheme::installOnApplication(AppTheme::lightTheme());
  QWidget window;
  auto* avatar = new ItemAvatar(ItemAvatarInput{QStringLiteral("Mail"), std::nullopt, std::nullopt, std::nullopt,
                                                ItemGlyph::key, 38},
                                &window);
  (new QVBoxLayout(&window))->addWidget(avatar);
  window.show();
  drain();
  QPointer<QWidget> before = avatar->tile();
  ASSERT_FALSE(before.isNull());

  AppTheme::installOnApplication(AppTheme::darkTheme());
  EXPECT_FALSE(before.isNull()) << "the tile went while the theme was still being applied";
  drain();
  EXPECT_TRUE(before.isNull()) << "the dark theme's tile was not built";
  EXPECT_NE(avatar->tile(), nullptr);
  EXPECT_TRUE(avatar->tile()->isVisible());
  AppTheme::installOnApplication(AppTheme::lightTheme());
}

}  // namespace
}  // namespace kv
