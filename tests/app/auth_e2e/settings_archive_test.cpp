// The archived vaults screen of the assembled program, reached from the backup section: it lists the archive the
// key service kept when a vault was set up over this one, names why, brings items back with that vault's master
// password and refuses a wrong one, and deletes only after an explicit yes.

#include "tests/app/auth_e2e/app_run_fixture.h"

#include "app/features/home/main_screen.h"
#include "app/features/settings/password_input_page.h"
#include "app/features/settings/settings_rows.h"
#include "app/features/settings/settings_screen.h"
#include "app/features/settings/vault_archive_screen.h"
#include "app/state/appearance_settings.h"
#include "app/services/crypto_service.h"

#include <QScrollArea>

namespace kv {
namespace {

using test::await;
using test::kPassword;

// Walks from the home screen through the settings tab to the archived vaults screen and checks its
// rows, dialogs and messages. Each test creates a vault first; those that need an archive then
// have CryptoService keep one under the reason "new_vault_setup", before openArchives opens the
// screen that loads the list. Rows and buttons are found by names ending in their index, so 0 is
// the only archive in these tests. Bringing back and deleting both go through the password page,
// which typeSecret fills and submits.
class SettingsArchiveTest : public test::AppRunTest {
 protected:
  VaultArchiveScreen* openArchives() {
    QWidget* page = app->homePage();
    // The home page can be the main screen itself or hold it further down, so both are tried.
    auto* home = qobject_cast<MainScreen*>(page);
    if (!home) home = page->findChild<MainScreen*>();
    if (!home) return nullptr;
    tap(home->tabButton(MainScreen::settingsTab));
    SettingsScreen* screen = settingsScreenKey.currentState();
    if (!screen) return nullptr;
    auto* row = screen->findChild<SettingsRow*>(QStringLiteral("settingsVaultArchive"));
    if (!row) return nullptr;
    // The row can lie outside the visible part of the list, and a press needs it in view.
    screen->list()->ensureWidgetVisible(row);
    settle();
    tap(row);
    if (!untilShown(QStringLiteral("vault_archive_screen"))) return nullptr;
    auto* archives = qobject_cast<VaultArchiveScreen*>(shown(QStringLiteral("vault_archive_screen")));
    // The list is loaded after the screen appears; waiting here keeps the tests from looking for
    // rows too early.
    if (archives) until([&] { return archives->loaded(); });
    return archives;
  }
  void typeSecret(const QString& text) {
    ASSERT_TRUE(untilShown(QStringLiteral("password_input_page")));
    auto* page = qobject_cast<PasswordInputPage*>(shown(QStringLiteral("password_input_page")));
    ASSERT_NE(page, nullptr);
    QTest::keyClicks(page->passwordField(), text);
    QTest::keyClick(page->passwordField(), Qt::Key_Return);
    settle();
  }
  // Waits until a visible label under the slot has exactly this text, so a message that appears a
  // little later is still found.
  bool labelShows(const QString& text) {
    return until([&] {
      for (QLabel* label : slot->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text() == text) return true;
      }
      return false;
    });
  }
};

TEST_F(SettingsArchiveTest, AnEmptyListSaysSo) {
  createVault();
  VaultArchiveScreen* screen = openArchives();
  ASSERT_NE(screen, nullptr);
  EXPECT_NE(shown(QStringLiteral("vault_archive_empty")), nullptr);
  EXPECT_TRUE(labelShows(en().vaultArchiveEmpty()));
}

TEST_F(SettingsArchiveTest, TheArchiveOfANewSetUpSaysSoAndBringsBackOnlyWithItsPassword) {
  createVault();
  // What setting up a new vault over this one keeps of it.
  await(CryptoService::archiveLocalVaultKeys(QStringLiteral("new_vault_setup")));
  VaultArchiveScreen* screen = openArchives();
  ASSERT_NE(screen, nullptr);
  ASSERT_NE(shown(QStringLiteral("vault_archive_entry_0")), nullptr);
  auto* subtitle = qobject_cast<QLabel*>(shown(QStringLiteral("vault_archive_subtitle_0")));
  ASSERT_NE(subtitle, nullptr);
  const QString reason = en().vaultArchiveReason(QStringLiteral("new_vault_setup"));
  // Compared with the words themselves, because a lookup on both sides would also agree if the
  // reason had no wording of its own.
  EXPECT_EQ(reason, QStringLiteral("When a new vault was set up"));
  // Only the start is compared, since the subtitle holds more than the reason; after a restore it
  // also contains the note checked at the end.
  EXPECT_TRUE(subtitle->text().startsWith(reason)) << subtitle->text().toStdString();

  tap(shown(QStringLiteral("vault_archive_bring_back_0")));
  typeSecret(QStringLiteral("not that vault's password"));
  ASSERT_TRUE(labelShows(en().vaultArchiveWrongSecret()));
  // The row must not stay busy after a refused password, or the second attempt below could not
  // start.
  EXPECT_FALSE(screen->working().has_value());

  tap(shown(QStringLiteral("vault_archive_bring_back_0")));
  typeSecret(QString::fromLatin1(kPassword));
  ASSERT_TRUE(untilShown(QStringLiteral("vault_archive_result")));
  // The test stored no items in the vault, so the result counts 0.
  EXPECT_TRUE(labelShows(en().vaultArchiveResult(0)));
  tap(shown(QStringLiteral("vault_archive_result_ok")));
  ASSERT_TRUE(untilGone(QStringLiteral("vault_archive_result")));
  // The list is loaded again after the restore, so the row is looked up afresh instead of using
  // the label found before.
  ASSERT_TRUE(until([&] { return screen->loaded() && shown(QStringLiteral("vault_archive_subtitle_0")); }));
  EXPECT_TRUE(qobject_cast<QLabel*>(shown(QStringLiteral("vault_archive_subtitle_0")))
                  ->text()
                  .contains(en().vaultArchiveRestoredBefore()));
}

// In Arabic an archive's date is written in ASCII digits, as the program's other dates are.
TEST_F(SettingsArchiveTest, AnArchivesDateIsWrittenInASCIIDigitsInArabic) {
  createVault();
  await(CryptoService::archiveLocalVaultKeys(QStringLiteral("new_vault_setup")));
  // The locale changes before the screen is opened, so its rows are built in Arabic from the
  // start.
  scope->read(localeProvider).setLocale(AppLocale::fromTag(QStringLiteral("ar")));
  settle();
  ASSERT_NE(openArchives(), nullptr);
  QWidget* entry = shown(QStringLiteral("vault_archive_entry_0"));
  ASSERT_NE(entry, nullptr);
  // The year as ASCII digits, and no digit of another script anywhere in the entry.
  static const QRegularExpression year(QStringLiteral("(^|[^0-9])20[0-9]{2}([^0-9]|$)"));
  QStringList texts;
  for (QLabel* label : entry->findChildren<QLabel*>()) texts << label->text();
  // The bar keeps digits of neighbouring labels apart: "12" and "2031" joined directly would give
  // "122031", in which the pattern finds no year of its own.
  const QString all = texts.join(u'|');
  EXPECT_TRUE(all.contains(year)) << all.toStdString();
  // QChar counts the decimal digits of other scripts as digits too, for example U+0660, so a digit
  // above 0x7F is one that is not ASCII.
  for (const QChar c : all) EXPECT_FALSE(c.isDigit() && c.unicode() > 0x7F) << all.toStdString();
  scope->read(localeProvider).setLocale(AppLocale::fromTag(QStringLiteral("en")));
  settle();
}

TEST_F(SettingsArchiveTest, DeletingAsksTwiceAndCancelKeepsTheArchive) {
  createVault();
  await(CryptoService::archiveLocalVaultKeys(QStringLiteral("new_vault_setup")));
  VaultArchiveScreen* screen = openArchives();
  ASSERT_NE(screen, nullptr);
  tap(shown(QStringLiteral("vault_archive_delete_0")));
  ASSERT_TRUE(untilShown(QStringLiteral("vault_archive_delete_warning")));
  tap(shown(QStringLiteral("vault_archive_delete_cancel")));
  ASSERT_TRUE(untilGone(QStringLiteral("vault_archive_delete_warning")));
  // Cancelling must end the whole flow: no password is asked, and the entry stays in the list.
  EXPECT_EQ(shown(QStringLiteral("password_input_page")), nullptr);
  EXPECT_NE(shown(QStringLiteral("vault_archive_entry_0")), nullptr);

  tap(shown(QStringLiteral("vault_archive_delete_0")));
  ASSERT_TRUE(untilShown(QStringLiteral("vault_archive_delete_confirm")));
  // The yes alone deletes nothing yet; the master password is asked after it, and only then does
  // the list become empty.
  tap(shown(QStringLiteral("vault_archive_delete_confirm")));
  typeSecret(QString::fromLatin1(kPassword));
  ASSERT_TRUE(labelShows(en().vaultArchiveDeleted()));
  ASSERT_TRUE(untilShown(QStringLiteral("vault_archive_empty")));
}

}  // namespace
}  // namespace kv
