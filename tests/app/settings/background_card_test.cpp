// The start-at-sign-in row speaks of this desktop's autostart in every language: no text of the row names the
// other platform or its task manager, and the host's answers keep their meaning and colour.

#include <gtest/gtest.h>

#include "app/features/settings/background_card.h"
#include "app/l10n/app_localizations.h"

namespace kv {
namespace {

TEST(BackgroundCardTexts, EveryLanguageSpeaksOfTheDesktopsAutostart) {
  struct Case {
    LaunchAtStartupStatus status;
    bool changeFailed;
    QString (AppLocalizations::*text)() const;
    bool danger;
  };
  const Case cases[] = {
      {LaunchAtStartupStatus::enabled, false, &AppLocalizations::launchAtStartupSubtitleLinux, false},
      {LaunchAtStartupStatus::disabled, false, &AppLocalizations::launchAtStartupSubtitleLinux, false},
      {LaunchAtStartupStatus::disabledByUser, false, &AppLocalizations::launchAtStartupDisabledByUserLinux, true},
      {LaunchAtStartupStatus::unsafeFolder, false, &AppLocalizations::launchAtStartupUnsafeFolderLinux, true},
      {LaunchAtStartupStatus::disabledByPolicy, false, &AppLocalizations::launchAtStartupDisabledByPolicy, true},
      {LaunchAtStartupStatus::error, false, &AppLocalizations::launchAtStartupFailed, true},
      {LaunchAtStartupStatus::disabled, true, &AppLocalizations::launchAtStartupFailed, true},
  };
  for (const AppLocale& locale : supportedAppLocales()) {
    const AppLocalizations& l10n = appLocalizationsForLanguage(locale.canonicalLanguageCode());
    SCOPED_TRACE(locale.canonicalLanguageCode().toStdString());
    for (const Case& c : cases) {
      WindowsBackgroundState state;
      state.launchAtStartup = c.status;
      state.changeFailed = c.changeFailed;
      const LaunchAtStartupSubtitle subtitle = launchAtStartupSubtitle(state, l10n);
      EXPECT_EQ(subtitle.text, (l10n.*c.text)());
      EXPECT_EQ(subtitle.danger, c.danger);
      EXPECT_FALSE(subtitle.text.contains(QStringLiteral("Windows"))) << subtitle.text.toStdString();
      // The other platform's place for it is not this desktop's.
      EXPECT_NE(subtitle.text, l10n.launchAtStartupDisabledByUser());
    }
    for (const QString& text : {l10n.launchAtStartupTitleLinux(), l10n.startInTraySubtitleLinux(),
                                l10n.settingsPaneBackgroundDescLinux()}) {
      EXPECT_FALSE(text.contains(QStringLiteral("Windows"))) << text.toStdString();
    }
  }
}

}  // namespace
}  // namespace kv
