// The icon buttons of the narrow pages (each page's back button, the help button beside a title) show the
// accent focus ring when the focus comes by keyboard and never after a press, and each is named for a reader,
// through the real app root.

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QScrollArea>

#include "app/ui/theme/semantic_colors.h"
#include "tests/app/auth_e2e/app_run_fixture.h"
#include "tests/support/pixels.h"

namespace kv {
namespace {

class IconButtonFocusTest : public test::AppRunTest {
 protected:
  // How many pixels of the button's picture are drawn in about the theme's accent colour.
  static int accentPixels(QWidget* button) {
    return test::pixelsNear(button, KvThemeBuildContext::kv(button).accent(), 30);
  }

  // A press (released off the button, so nothing runs) leaves no ring, whether or not it gave the focus; focus
  // by Tab or handed over by the program shows one.
  void expectRingByKeyboardOnly(const QString& name) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(untilShown(name));
    QWidget* button = shown(name);
    if (QWidget* focus = QApplication::focusWidget(); focus == button) button->clearFocus();
    settle();
    const int plain = accentPixels(button);
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-20, -20));
    settle();
    EXPECT_LE(accentPixels(button), plain + 10) << "a press left a ring";
    for (const Qt::FocusReason reason : {Qt::TabFocusReason, Qt::OtherFocusReason}) {
      button->clearFocus();
      button->setFocus(reason);
      settle();
      ASSERT_TRUE(button->hasFocus());
      EXPECT_GT(accentPixels(button), plain + 40) << "no ring for focus by " << int(reason);
    }
    button->clearFocus();
  }
  void open(const QString& name) {
    ASSERT_TRUE(untilShown(name)) << name.toStdString();
    QWidget* target = shown(name);
    for (QWidget* w = target->parentWidget(); w; w = w->parentWidget()) {
      if (auto* scroll = qobject_cast<QScrollArea*>(w)) scroll->ensureWidgetVisible(target);
    }
    settle();
    tap(target);
  }
};

TEST_F(IconButtonFocusTest, EachNarrowPagesBackButtonAndTheHelpButtonRingOnlyForKeyboardFocus) {
  createVault([&] {
    expectRingByKeyboardOnly(QStringLiteral("help_button_recoveryKey"));
    return !HasFatalFailure();
  });
  ASSERT_FALSE(HasFatalFailure());
  slot->resize(420, 800);
  settle();
  ASSERT_TRUE(untilShown(QStringLiteral("vault_add_button")));
  if (untilShown(QStringLiteral("help_sheet_all_topics"))) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(untilGone(QStringLiteral("help_sheet_all_topics")));
  }
  ASSERT_NO_FATAL_FAILURE(declineImportOffer());

  open(QStringLiteral("vault_add_button"));
  open(QStringLiteral("category_tile_secureNote"));
  expectRingByKeyboardOnly(QStringLiteral("add_item_back"));
  open(QStringLiteral("add_item_back"));
  ASSERT_TRUE(untilGone(QStringLiteral("add_item_screen")));

  const struct {
    const char* row;
    const char* back;
  } pages[] = {{"settings_trash_tile", "trash_back_button"},
               {"settingsVaultArchive", "vault_archive_back"},
               {"settings_open_source_licenses", "open_source_licenses_back"},
               {"settingsImportFromApp", "importLeading"}};
  for (const auto& page : pages) {
    open(QStringLiteral("home_tab_settings"));
    open(QString::fromLatin1(page.row));
    expectRingByKeyboardOnly(QString::fromLatin1(page.back));
    // An icon alone tells a reader nothing.
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(shown(QString::fromLatin1(page.back)))
                     ->text(QAccessible::Name)
                     .trimmed()
                     .isEmpty())
        << page.back;
    open(QString::fromLatin1(page.back));
    ASSERT_TRUE(untilGone(QString::fromLatin1(page.back)));
  }
}

}  // namespace
}  // namespace kv
