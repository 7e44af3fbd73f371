/*
 * Gives each settings pane its key, title, description, icon and search terms, and matches typed
 * text against those terms. deskPaneTerms is the centre: it puts title and description first and
 * row titles after them, and both matchers read its result. deskPaneMatches decides whether a pane
 * stays listed, while deskMatchedRow picks a row within it to point at. Both split the text with
 * deskSearchWords and compare in lower case, so the terms follow the language of the catalogue
 * passed in.
 */
#include "app/features/settings/settings_desk_search.h"

#include <QRegularExpression>

#include "app/features/help/help_topics.h"
#include "app/l10n/app_localizations.h"

namespace kv {

namespace {

// Title and description come first in the terms; the rest are row titles.
constexpr int kRowTermsFrom = 2;

// Looks for substrings, not whole words, so "lock" is found in "autolock". Both sides must already
// be lower case. An empty word list gives true, which is why the callers deal with that case
// first.
bool containsAll(const QString& haystack, const QStringList& words) {
  for (const QString& word : words) {
    if (!haystack.contains(word)) return false;
  }
  return true;
}

}  // namespace

const QList<SettingsPane>& allSettingsPanes() {
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const QList<SettingsPane> panes = {SettingsPane::appearance, SettingsPane::security,
                                            SettingsPane::quickAccess, SettingsPane::background,
                                            SettingsPane::autofill,   SettingsPane::vault,
                                            SettingsPane::cloud,      SettingsPane::backup,
                                            SettingsPane::help,       SettingsPane::about};
  return panes;
}

QString settingsPaneKey(SettingsPane pane) {
  // Indexed by the enum's value, so the order must be that of the SettingsPane declaration: cloud
  // is 6 and keys[6] is "cloud". A pane added to the enum needs its key at the same position. The
  // layout builds object names from these keys.
  static const char* const keys[] = {"appearance", "security", "quickAccess", "background", "autofill",
                                     "vault",      "cloud",    "backup",      "help",       "about"};
  return QString::fromLatin1(keys[int(pane)]);
}

QString settingsPaneName(SettingsPane pane) { return QStringLiteral("SettingsPane.") + settingsPaneKey(pane); }

QString deskPaneTitle(const AppLocalizations& l10n, SettingsPane pane) {
  // There is no default branch, so a compiler with switch warnings on can point out a pane that
  // has no case. The empty result after the switch is for values outside the enum.
  switch (pane) {
    case SettingsPane::appearance: return l10n.settingsPaneAppearance();
    case SettingsPane::security: return l10n.settingsPaneSecurity();
    case SettingsPane::quickAccess: return l10n.deskQuickAccess();
    case SettingsPane::background: return l10n.settingsPaneBackground();
    case SettingsPane::autofill: return l10n.settingsPaneAutofill();
    case SettingsPane::vault: return l10n.settingsPaneVault();
    case SettingsPane::cloud: return l10n.cloudSyncSection();
    case SettingsPane::backup: return l10n.backupAndRestoreSection();
    case SettingsPane::help: return l10n.helpSectionTitle();
    case SettingsPane::about: return l10n.aboutSection();
  }
  return {};
}

QString deskPaneDescription(const AppLocalizations& l10n, SettingsPane pane) {
  switch (pane) {
    case SettingsPane::appearance: return l10n.settingsPaneAppearanceDesc();
    case SettingsPane::security: return l10n.settingsPaneSecurityDesc();
    case SettingsPane::quickAccess: return l10n.settingsPaneQuickAccessDesc();
    // This platform's words: the desktop session, not the other system's start.
    case SettingsPane::background: return l10n.settingsPaneBackgroundDescLinux();
    case SettingsPane::autofill: return l10n.settingsPaneAutofillDesc();
    case SettingsPane::vault: return l10n.settingsPaneVaultDesc();
    case SettingsPane::cloud: return l10n.settingsPaneCloudDesc();
    case SettingsPane::backup: return l10n.settingsPaneBackupDesc();
    case SettingsPane::help: return l10n.helpSettingsRowSubtitle();
    case SettingsPane::about: return l10n.settingsPaneAboutDesc();
  }
  return {};
}

// The name is handed to MaterialIcons when the column's entry is painted.
QString deskPaneIcon(SettingsPane pane) {
  switch (pane) {
    case SettingsPane::appearance: return QStringLiteral("palette");
    case SettingsPane::security: return QStringLiteral("shield");
    case SettingsPane::quickAccess: return QStringLiteral("bolt");
    case SettingsPane::background: return QStringLiteral("rocket_launch");
    case SettingsPane::autofill: return QStringLiteral("password");
    case SettingsPane::vault: return QStringLiteral("tag");
    case SettingsPane::cloud: return QStringLiteral("cloud");
    case SettingsPane::backup: return QStringLiteral("unfold_more");
    case SettingsPane::help: return QStringLiteral("help_outline");
    case SettingsPane::about: return QStringLiteral("info");
  }
  return {};
}

QStringList deskPaneTerms(const AppLocalizations& l10n, SettingsPane pane) {
  // These two must stay first and in the list for every pane, because deskMatchedRow skips exactly
  // kRowTermsFrom entries to reach the row titles.
  QStringList terms{deskPaneTitle(l10n, pane), deskPaneDescription(l10n, pane)};
  switch (pane) {
    case SettingsPane::appearance:
      // The names of the choices are terms as well, so the word for the dark theme finds this
      // pane. A term can be outlined on the page only if a label there has the same text; rowRect
      // compares whole texts.
      terms << l10n.language() << l10n.themeTitle() << l10n.themeLight() << l10n.themeDark() << l10n.themeSystem()
            << l10n.densityTitle() << l10n.densityComfortable() << l10n.densityCompact();
      break;
    case SettingsPane::security:
      terms << l10n.lockVaultImmediately() << l10n.autoLockTitle() << l10n.lockOnMinimizeTitle()
            << l10n.screenCaptureAllowedTitle() << l10n.vaultKeyRenewTitle() << l10n.biometricUnlock();
      break;
    case SettingsPane::quickAccess:
      terms << l10n.quickAccessShortcutTitle() << l10n.quickAccessShortcutChange();
      break;
    case SettingsPane::background:
      // The launch row's title as this platform's card shows it, so that the row is found on the page.
      terms << l10n.closeToTrayTitle() << l10n.launchAtStartupTitleLinux() << l10n.startInTrayTitle()
            << l10n.trayQuit();
      break;
    case SettingsPane::autofill:
      // Taken from the help topic itself, so that the term and the topic's title cannot drift
      // apart.
      terms << help::title(HelpTopic::browserBridge, l10n) << l10n.localBridgeTitle() << l10n.autofillOtpSection();
      break;
    case SettingsPane::vault:
      terms << l10n.manageTagsTitle() << l10n.trashTitle();
      break;
    case SettingsPane::cloud:
      terms << l10n.autoSyncTitle() << l10n.googleDriveSyncTitle() << l10n.oneDriveSyncTitle();
      break;
    case SettingsPane::backup:
      terms << l10n.exportVault() << l10n.importVault() << l10n.importFromAppTitle();
      break;
    case SettingsPane::help:
      terms << l10n.helpTitle();
      break;
    case SettingsPane::about:
      terms << l10n.kestravinVersion() << l10n.updateCheckTitle() << l10n.settingsOpenSourceLicenses();
      break;
  }
  return terms;
}

QStringList deskSearchWords(const QString& text) {
  static const QRegularExpression space(QStringLiteral("\\s+"));
  // "  Auto   Lock " becomes "auto" and "lock"; text of white space alone gives an empty list.
  return text.toLower().split(space, Qt::SkipEmptyParts);
}

bool deskPaneMatches(const AppLocalizations& l10n, SettingsPane pane, const QString& text) {
  const QStringList words = deskSearchWords(text);
  if (words.isEmpty()) return true;
  // Words may be spread over different terms of the pane. The space in the join keeps the end of
  // one term and the start of the next from forming a match, since no search word contains white
  // space.
  return containsAll(deskPaneTerms(l10n, pane).join(u' ').toLower(), words);
}

// Stricter than deskPaneMatches, as one title must hold all the words. With rows titled Language
// and Dark, "language dark" matches the pane but yields no row. The title is returned in its
// original case.
std::optional<QString> deskMatchedRow(const AppLocalizations& l10n, SettingsPane pane, const QString& text) {
  const QStringList words = deskSearchWords(text);
  // Without this check the first row would count as a hit for empty text, because containsAll
  // accepts an empty list.
  if (words.isEmpty()) return std::nullopt;
  const QStringList terms = deskPaneTerms(l10n, pane);
  for (int i = kRowTermsFrom; i < terms.size(); ++i) {
    if (containsAll(terms.at(i).toLower(), words)) return terms.at(i);
  }
  return std::nullopt;
}

// The result keeps the order of panes, and its first element is where Enter in the search field
// leads. Text without words returns the whole list.
QList<SettingsPane> deskMatchingPanes(const AppLocalizations& l10n, const QList<SettingsPane>& panes,
                                      const QString& text) {
  QList<SettingsPane> out;
  for (const SettingsPane pane : panes) {
    if (deskPaneMatches(l10n, pane, text)) out << pane;
  }
  return out;
}

}  // namespace kv
