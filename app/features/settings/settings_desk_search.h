#pragma once

// The panes of the wide settings layout and the words that find them: each pane's fixed terms (its title, its
// description and its main row titles, read from the catalogue in force), and the matching of typed words
// against them. Only catalogue texts are searched, never the vault.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

class AppLocalizations;

enum class SettingsPane { appearance, security, quickAccess, background, autofill, vault, cloud, backup, help, about };

// Every pane in the order of the column, the page and the scroll spy.
const QList<SettingsPane>& allSettingsPanes();
// "appearance" …: the part of the element keys.
QString settingsPaneKey(SettingsPane pane);
// "SettingsPane.appearance" …
QString settingsPaneName(SettingsPane pane);

QString deskPaneTitle(const AppLocalizations& l10n, SettingsPane pane);
QString deskPaneDescription(const AppLocalizations& l10n, SettingsPane pane);
// Material icon name of the pane's entry in the column.
QString deskPaneIcon(SettingsPane pane);

// The pane's title, description, then its row titles.
QStringList deskPaneTerms(const AppLocalizations& l10n, SettingsPane pane);
// The text lower-cased and split at runs of white space, empty pieces dropped.
QStringList deskSearchWords(const QString& text);
// Every word of the text is contained in the pane's terms joined by spaces; a text without words matches.
bool deskPaneMatches(const AppLocalizations& l10n, SettingsPane pane, const QString& text);
// The first row title of the pane that contains every word; none for a text without words.
std::optional<QString> deskMatchedRow(const AppLocalizations& l10n, SettingsPane pane, const QString& text);
// The panes of `panes`, in order, that match the text.
QList<SettingsPane> deskMatchingPanes(const AppLocalizations& l10n, const QList<SettingsPane>& panes,
                                      const QString& text);

}  // namespace kv
