// The words of the wide settings search against each pane's catalogue terms: which panes a text lists, which row
// it points at, in English and in another catalogue.
#include <gtest/gtest.h>

#include "app/features/settings/settings_desk_search.h"
#include "app/l10n/app_localizations.h"

namespace kv {
namespace {

struct SearchCase {
  const char* text;
  QList<SettingsPane> panes;
  // The row of the first listed pane, empty for none.
  const char* row;
};

TEST(SettingsDeskSearchTest, TypedWordsListThePanesThatHoldThemAndPointAtTheirRow) {
  const AppLocalizations& en = englishAppLocalizations();
  const QList<SettingsPane> all = allSettingsPanes();
  const SearchCase cases[] = {
      {"lock", {SettingsPane::security}, "Lock Vault Immediately"},
      {"LOCK  MINIMIZE", {SettingsPane::security}, "Lock on minimize"},
      {"lock minimize", {SettingsPane::security}, "Lock on minimize"},
      {"screenshots", {SettingsPane::security}, "Allow screenshots"},
      // Parts of words: "sync" is in "Automatic Sync" and in "Cloud Sync".
      {"sync", {SettingsPane::cloud}, "Automatic Sync"},
      {"dark", {SettingsPane::appearance}, "Dark"},
      {"export", {SettingsPane::backup}, "Export Vault"},
      // The description alone matches a pane; no row title holds the word.
      {"trash", {SettingsPane::vault}, "Trash"},
      {"licenses", {SettingsPane::about}, "Open source licenses"},
      {"xyzzy", {}, ""},
      {"lock xyzzy", {}, ""},
  };
  for (const SearchCase& c : cases) {
    const QString text = QString::fromLatin1(c.text);
    const QList<SettingsPane> listed = deskMatchingPanes(en, all, text);
    EXPECT_EQ(listed, c.panes) << c.text;
    if (listed.isEmpty()) continue;
    const std::optional<QString> row = deskMatchedRow(en, listed.first(), text);
    if (*c.row == 0) {
      EXPECT_FALSE(row.has_value()) << c.text;
    } else {
      EXPECT_EQ(row, std::optional<QString>(QString::fromUtf8(c.row))) << c.text;
    }
  }
}

TEST(SettingsDeskSearchTest, ATextWithoutWordsListsEveryPaneAndPointsAtNoRow) {
  const AppLocalizations& en = englishAppLocalizations();
  for (const char* text : {"", "   ", "\t \n"}) {
    EXPECT_EQ(deskMatchingPanes(en, allSettingsPanes(), QString::fromLatin1(text)), allSettingsPanes());
    EXPECT_FALSE(deskMatchedRow(en, SettingsPane::security, QString::fromLatin1(text)).has_value());
  }
  EXPECT_EQ(deskSearchWords(QStringLiteral("  Lock\tON  minimize ")),
            (QStringList{QStringLiteral("lock"), QStringLiteral("on"), QStringLiteral("minimize")}));
}

TEST(SettingsDeskSearchTest, TermsComeFromTheCatalogueInForceAndTitlesLead) {
  const AppLocalizations& de = appLocalizationsForLanguage(QStringLiteral("de"));
  const AppLocalizations& en = englishAppLocalizations();
  for (const SettingsPane pane : allSettingsPanes()) {
    const QStringList terms = deskPaneTerms(de, pane);
    ASSERT_GE(terms.size(), 3);
    EXPECT_EQ(terms.at(0), deskPaneTitle(de, pane));
    EXPECT_EQ(terms.at(1), deskPaneDescription(de, pane));
  }
  // The German row title finds its pane in German, and the English word no longer does.
  const QString tags = de.manageTagsTitle();
  EXPECT_EQ(deskMatchingPanes(de, allSettingsPanes(), tags), QList<SettingsPane>{SettingsPane::vault});
  EXPECT_EQ(deskMatchedRow(de, SettingsPane::vault, tags.toUpper()), std::optional<QString>(tags));
  ASSERT_NE(en.lockOnMinimizeTitle(), de.lockOnMinimizeTitle());
  EXPECT_FALSE(deskMatchingPanes(de, allSettingsPanes(), QStringLiteral("minimize")).contains(SettingsPane::security));
  // This platform's launch title is the one searched.
  EXPECT_TRUE(deskPaneTerms(en, SettingsPane::background).contains(en.launchAtStartupTitleLinux()));
  EXPECT_FALSE(deskPaneTerms(en, SettingsPane::background).contains(en.launchAtStartupTitle()));
}

}  // namespace
}  // namespace kv
