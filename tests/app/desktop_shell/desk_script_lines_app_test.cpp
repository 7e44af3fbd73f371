// Every offered language through the real app at 1280 px: the desktop shell's toolbar with its List/Table switch
// and search field, the sidebar's entries, the table's header and rows, and the status bar hold each text's whole
// line in the face that draws it (Urdu's Nastaliq stands far taller than the text font), and the layout check
// finds nothing else cut short. Pictures go to the build folder (screenshots/layout/<language>_desktop_1280_*.png).
#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"

#include "app/features/desktop_shell/desk_item_table.h"
#include "app/state/appearance_settings.h"
#include "tests/support/layout_check.h"

namespace kv::test {
namespace {

class DeskScriptLinesAppTest : public DesktopShellAppTest {
 protected:
  void SetUp() override {
    DesktopShellAppTest::SetUp();
    for (int i = 0; i < 4; ++i) {
      storeItem(QStringLiteral("i%1").arg(i), QStringLiteral("Item %1").arg(i), QStringLiteral("user%1").arg(i),
                i % 2 ? QStringLiteral("correct-Horse-battery-staple-9") : QStringLiteral("pw"),
                i == 0 ? QStringList{QStringLiteral("Work")} : QStringList{});
    }
    scope->read(vaultRefreshProvider).bump();
    ASSERT_TRUE(until([&] { return vault() && vault()->listState().items().size() == 4; }));
    widen(1280);
    ASSERT_TRUE(until([&] { return shellShown(); }));
    dismissHelpSheet();
  }
  void speak(const QString& code) {
    scope->read(localeProvider).setLocale(AppLocale::fromTag(code));
    settle();
    ASSERT_EQ(LocalizationScope::instance().locale().canonicalLanguageCode(), code);
  }
  // The layout switch's segment for the list (false) or the table (true).
  void showTable(bool table) {
    QWidget* toggle = shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_layout_switch"));
    ASSERT_NE(toggle, nullptr);
    tap(toggle->findChild<QWidget*>(table ? QStringLiteral("desk_seg_true") : QStringLiteral("desk_seg_false")));
    ASSERT_TRUE(until([&] { return (shell()->itemTable() && shell()->itemTable()->isVisible()) == table; }));
  }
  void check(const QString& code, const char* view) {
    const QString folder =
        QDir(binaryPath(QStringLiteral(".."))).absoluteFilePath(QStringLiteral("screenshots/layout"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QWidget* window = shell()->window();
    const QString variant = QStringLiteral("%1_desktop_1280_%2").arg(code, QString::fromLatin1(view));
    EXPECT_TRUE(window->grab().save(QStringLiteral("%1/%2.png").arg(folder, variant)));
    LayoutCheckOptions options;
    options.wholeLines = true;
    const QStringList faults = layoutFaults(window, options);
    EXPECT_TRUE(faults.isEmpty()) << variant.toStdString() << ":\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
  }
};

TEST_F(DeskScriptLinesAppTest, EveryLanguageHoldsTheShellsTextsWholeInTheFacesThatDrawThem) {
  for (const AppLocale& locale : supportedAppLocales()) {
    const QString code = locale.languageCode;
    SCOPED_TRACE(code.toStdString());
    speak(code);
    ASSERT_TRUE(shellShown());
    showTable(false);
    // The layout switch paints its labels itself: each segment as high as its label's line.
    for (QAbstractButton* segment : shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_layout_switch"))
                                        ->findChildren<QAbstractButton*>()) {
      EXPECT_GE(segment->height(), ui::lineHeightOf(segment->accessibleName(), DeskText::base(12.5, 600)))
          << segment->accessibleName().toStdString();
    }
    // The mode switch speaks the new language too.
    const AppLocalizations t = appLocalizationsForLanguage(code);
    QWidget* vaultMode = shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_seg_DeskMode.vault"));
    QWidget* securityMode = shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_seg_DeskMode.security"));
    ASSERT_NE(vaultMode, nullptr);
    ASSERT_NE(securityMode, nullptr);
    EXPECT_EQ(vaultMode->accessibleName(), t.vault());
    EXPECT_EQ(securityMode->accessibleName(), t.deskGroupSecurity());
    check(code, "list");
    showTable(true);
    check(code, "table");
  }
  speak(QStringLiteral("en"));
}

}  // namespace
}  // namespace kv::test
