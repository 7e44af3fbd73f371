/*
 * Checks how a language tag becomes a catalogue of texts, and what the English catalogue says.
 * Tags are reduced to a canonical language code, which either finds a catalogue or raises an
 * error; the builders that read a stored setting fall back to English instead. The scope tests go
 * through one shared LocalizationScope instance, so they depend on clearing it and on the order of
 * their setLocale calls.
 */
#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <stdexcept>

#include "app/l10n/localization_scope.h"

namespace kv {
namespace {

bool isSupportedLanguage(const QString& code) {
  for (const AppLocale& l : supportedAppLocales()) {
    if (l.languageCode == code) return true;
  }
  return false;
}

// The expected outcome of each row comes from the supported list at run time, so a language added
// to the catalogue moves its row from the throwing branch to the loading one. The two checks after
// the loop pin one language on each side, which keeps both branches exercised.
TEST(AppLocalizationsLookupTest, UsesTheCanonicalLanguageCodeAlone) {
  struct Case {
    const char* tag;
    const char* language;  // canonical code the lookup compares
  };
  // Script and region are dropped ("zh_Hant_TW" gives "zh"), case is folded, and deprecated codes
  // are replaced: "iw" becomes "he" and "in" becomes "id".
  const Case cases[] = {{"en-US", "en"}, {"pt-BR", "pt"}, {"zh-Hant", "zh"}, {"zh_Hant_TW", "zh"},
                        {"iw", "he"},    {"in-ID", "id"}, {"EN", "en"},      {"xx", "xx"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const AppLocale locale = AppLocale::fromTag(QString::fromLatin1(c.tag));
    const QString code = QString::fromLatin1(c.language);
    EXPECT_EQ(locale.canonicalLanguageCode(), code);
    const bool supported = isSupportedLanguage(code);
    EXPECT_EQ(AppLocalizations::delegate.isSupported(locale), supported);
    if (supported) {
      EXPECT_EQ(lookupAppLocalizations(locale).localeName, code);
    } else {
      EXPECT_THROW(lookupAppLocalizations(locale), UnsupportedLocaleError);
    }
  }
  EXPECT_TRUE(isSupportedLanguage(QStringLiteral("en")));
  EXPECT_FALSE(isSupportedLanguage(QStringLiteral("he")));
}

// Supported locales may be a subset of kCatalogueLanguages but must follow its order. Positions 0,
// 2, 5 pass; 0, 2, 2 fail as a duplicate, and a language outside the list fails because indexOf
// gives -1.
TEST(AppLocalizationsLookupTest, SupportedLocalesKeepTheListOrder) {
  QStringList order;
  for (const char* code : kCatalogueLanguages) order << QString::fromLatin1(code);
  // Starts below the first index so that position 0 is accepted.
  qsizetype last = -1;
  for (const AppLocale& l : supportedAppLocales()) {
    const qsizetype at = order.indexOf(l.languageCode);
    ASSERT_GT(at, last) << l.languageCode.toStdString();
    EXPECT_TRUE(l.scriptCode.isEmpty() && l.countryCode.isEmpty());
    last = at;
  }
}

TEST(AppLocalizationsLookupTest, UnsupportedLocaleNamesTheLocaleInItsTextForm) {
  struct Case {
    const char* tag;
    const char* shown;
  };
  // The message shows the canonical form with underscores, not the tag as given: "iw" appears as
  // "he", and the old region BU as MM.
  const Case cases[] = {{"xx", "xx"}, {"iw", "he"}, {"xx-Latn-BU", "xx_Latn_MM"}, {"fa_IR", "fa_IR"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    try {
      lookupAppLocalizations(AppLocale::fromTag(QString::fromLatin1(c.tag)));
      // Reached only when the lookup returns normally; without it a lookup that stopped throwing
      // would pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const UnsupportedLocaleError& e) {
      EXPECT_EQ(e.message(),
                QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"") +
                    QString::fromLatin1(c.shown) +
                    QStringLiteral("\". This is likely an issue with the localizations generation tool. Please "
                                   "file an issue with a reproducible sample app and the catalogue "
                                   "configuration that was used."));
    }
  }
}

TEST(AppLocalizationsEnglishTest, FixedTextsAndMessages) {
  const AppLocalizations l = lookupAppLocalizations(AppLocale::fromTag(u"en"));
  EXPECT_EQ(l.masterPassword(), QStringLiteral("Master Password"));
  EXPECT_EQ(l.delete_(), QStringLiteral("Delete"));
  EXPECT_EQ(l.resetVaultBody(),
            QStringLiteral("Every item in the vault on this device is deleted permanently. This cannot be undone."
                           "\n\nYour cloud backup is not deleted. It still opens only with the old Master Password "
                           "or Recovery Key.\n\nYou can then set up a new vault."));
  EXPECT_EQ(l.vaultHealthBreachedSection(), QString::fromUtf8("🚨 Breached Passwords"));
  EXPECT_EQ(l.lockedRestoreThrottled(30), QStringLiteral("Too many attempts. Try again in 30 s."));
  EXPECT_EQ(l.onboardingPageIndicator(2, 5), QStringLiteral("Page 2 of 5"));
  EXPECT_EQ(l.tagDeleteConfirm(QStringLiteral("Work")), QString::fromUtf8("Delete the tag “Work”?"));
  // An empty argument is inserted as it is, and the text around it is left alone.
  EXPECT_EQ(l.cloudProviderUseForSyncTitle(QString()), QStringLiteral("Move sync to ?"));
  EXPECT_EQ(l.localBridgeSubtitle(),
            QStringLiteral("Sync the Chrome or Firefox extension directly with your desktop vault."));
  // Numbers are plain ASCII digits without grouping, negatives with a hyphen-minus.
  EXPECT_EQ(l.importErrorTooManyRows(1234567),
            QStringLiteral("This file has more than 1234567 rows, more than one import can read. Export fewer "
                           "passwords at a time."));
  EXPECT_EQ(l.itemIconColorN(-3), QStringLiteral("Color -3"));
  EXPECT_TRUE(l.updateCheckSubtitle().startsWith(QStringLiteral("Once a day Kestravin reads a version file from ")));
  // A brace left in the text would mean a placeholder that was never filled in. The host name
  // itself is not compared, since only the words before it are fixed here.
  EXPECT_FALSE(l.updateCheckSubtitle().contains(u'{'));
}

TEST(AppLocalizationsEnglishTest, PluralAndSelectMessages) {
  const AppLocalizations& l = englishAppLocalizations();
  struct Case {
    QString actual;
    const char* expected;
  };
  // The rows sit on the borders of each choice: zero, one and many. In the filtered counts the
  // noun follows the second number, the total, so (3, 1) gives "item" and (1, 5) gives "items".
  // Zero can have wording of its own, as in "Not used", and an unknown or null select value takes
  // the general text.
  const Case cases[] = {
      {l.vaultItemCount(1), "1 item"},
      {l.vaultItemCount(0), "0 items"},
      {l.vaultItemCount(1000000), "1000000 items"},
      {l.tagUsage(0), "Not used"},
      {l.tagUsage(1), "Used in 1 item"},
      {l.tagUsage(21), "Used in 21 items"},
      {l.vaultSelectedCount(0), "Select Items"},
      {l.vaultSelectedCount(1), "1 Selected"},
      {l.vaultItemCountFiltered(3, 1), "3 / 1 item"},
      {l.vaultItemCountFiltered(1, 5), "1 / 5 items"},
      {l.vaultItemCountFilteredA11y(0, 2), "0 of 2 items"},
      {l.toastSecondsLeft(1), "1 sec"},
      {l.deskBulkTagDone(0), "No item changed."},
      {l.vaultArchiveReason(QStringLiteral("blocked_rotation")), "By an interrupted key renewal"},
      {l.vaultArchiveReason(QStringLiteral("recovery_key_restore")), "By a restore with a recovery key"},
      {l.vaultArchiveReason(QStringLiteral("something_else")), "By a restore"},
      {l.vaultArchiveReason(QString()), "By a restore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.actual, QString::fromUtf8(c.expected));
  }
}

// A caller can pass a control character as the location and split on it, to get the text before
// and after the place where the location belongs. The second piece is empty because the English
// text ends with the placeholder; a placeholder used twice would give three pieces.
TEST(AppLocalizationsEnglishTest, MarkerSplitsTheSyncLocation) {
  const QChar marker(0x0001);
  const QStringList pieces = englishAppLocalizations().onboardingSyncLocation(QString(marker)).split(marker);
  ASSERT_EQ(pieces.size(), 2);
  EXPECT_EQ(pieces[0], QStringLiteral("Your vault is here: "));
  EXPECT_EQ(pieces[1], QString());
}

TEST(AppLocalizationsEnglishTest, TextByKeyServesTheNamedFamiliesOnly) {
  const AppLocalizations& l = englishAppLocalizations();
  EXPECT_EQ(l.textByKey(u"field_password"), QStringLiteral("Password"));
  EXPECT_EQ(l.textByKey(u"field_workspace_url"), l.field_workspace_url());
  EXPECT_EQ(l.textByKey(u"category_finance"), QStringLiteral("Finance"));
  EXPECT_EQ(l.textByKey(u"category_webHosting"), QStringLiteral("Web Hosting"));
  EXPECT_EQ(l.textByKey(u"group_basic"), l.group_basic());
  EXPECT_EQ(l.textByKey(u"itemIconSymBank"), l.itemIconSymBank());
  // A real text outside the served families answers null, just like a bare prefix or an unknown
  // name. isNull is stricter than isEmpty: an empty but non-null string would fail here.
  EXPECT_TRUE(l.textByKey(u"masterPassword").isNull());
  EXPECT_TRUE(l.textByKey(u"field_").isNull());
  EXPECT_TRUE(l.textByKey(u"field_nonexistent").isNull());
  EXPECT_TRUE(l.textByKey(u"").isNull());
}

// Every row ends in English, but by a different route: a stored code used directly, one trimmed
// and lower-cased first, an unsupported one, or no usable stored value at all. The last two rows
// need the builder to cope with an empty std::function, which would throw if called, and to keep a
// reader's exception from escaping.
TEST(AppLocalizationsBuildersTest, StoredLanguageWithEnglishFallback) {
  struct Case {
    const char* what;
    std::function<QString()> read;
    const char* platform;
  };
  const Case cases[] = {
      {"stored en", [] { return QStringLiteral("en"); }, "de_DE"},
      {"stored upper case", [] { return QStringLiteral(" EN "); }, ""},
      {"stored unsupported", [] { return QStringLiteral("xx"); }, "en_US"},
      {"stored deprecated", [] { return QStringLiteral("iw"); }, ""},
      {"nothing stored, platform", [] { return QString(); }, "en-GB"},
      {"no reader", nullptr, "xx_YY"},
      {"reader fails", []() -> QString { throw std::runtime_error("unreadable"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AppLocalizations l = appLocalizationsFromSetting(c.read, QString::fromLatin1(c.platform));
    EXPECT_EQ(l.localeName, QStringLiteral("en"));
    EXPECT_EQ(l.masterPassword(), QStringLiteral("Master Password"));
  }
  // Unlike lookupAppLocalizations, which throws for an unsupported language, this builder answers
  // with English.
  EXPECT_EQ(appLocalizationsForLanguage(QStringLiteral("zz")).localeName, QStringLiteral("en"));
  const std::vector<AppLocalizations> all = allAppLocalizations();
  ASSERT_EQ(all.size(), size_t(supportedAppLocales().size()));
  // The catalogues must come in the same order as the supported locales, index by index.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].localeName, supportedAppLocales()[qsizetype(i)].languageCode);
}

TEST(LocalizationScopeTest, LoadsOnLocaleChangeOnlyAndResolvesUnsupportedToTheFirst) {
  LocalizationScope& scope = LocalizationScope::instance();
  // The instance outlives a single test, so a locale set by an earlier one has to go before the
  // null check.
  scope.clear();
  EXPECT_EQ(AppLocalizations::of(nullptr), nullptr);
  // Attached after clear, so the count covers only the setLocale calls below.
  QSignalSpy changed(&scope, &LocalizationScope::changed);

  scope.setLocale(AppLocale::fromTag(u"en-US"));
  ASSERT_NE(AppLocalizations::of(nullptr), nullptr);
  EXPECT_EQ(AppLocalizations::of(nullptr)->localeName, QStringLiteral("en"));
  EXPECT_EQ(changed.count(), 1);
  // The address is kept to show later that the same catalogue object is still in use, not an equal
  // one loaded again.
  const AppLocalizations* first = AppLocalizations::of(nullptr);

  scope.setLocale(AppLocale::fromTag(u"en-GB"));  // same language: the catalogue stays
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(AppLocalizations::of(nullptr), first);

  scope.setLocale(AppLocale::fromTag(u"xx"));
  ASSERT_NE(AppLocalizations::of(nullptr), nullptr);
  EXPECT_EQ(AppLocalizations::of(nullptr)->localeName, supportedAppLocales().first().languageCode);
  // The scope keeps the locale that was asked for, although the texts come from the first
  // supported one.
  EXPECT_EQ(scope.locale(), AppLocale::fromTag(u"xx"));
  scope.clear();
  EXPECT_EQ(AppLocalizations::of(nullptr), nullptr);
}

TEST(LocalizationScopeTest, ReadingDirection) {
  EXPECT_TRUE(isRightToLeftLanguage(QStringLiteral("ar")));
  EXPECT_TRUE(isRightToLeftLanguage(QStringLiteral("ur")));
  EXPECT_FALSE(isRightToLeftLanguage(QStringLiteral("en")));
  // Hebrew is written right to left but is expected to answer false here; the lookup test above
  // asserts that it is not a supported language.
  EXPECT_FALSE(isRightToLeftLanguage(QStringLiteral("he")));
}

}  // namespace
}  // namespace kv
