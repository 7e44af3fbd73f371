/*
 * Builds the settings page as a fixed title above a scrolling column of tiles, and keeps
 * settingsScreenKey in step with the screen's life: the constructor registers the instance and the
 * destructor withdraws it.
 */
#include "app/features/home/settings_screen.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/theme/semantic_colors.h"
#include "app/core/theme/typography.h"
#include "app/core/ui/ui_helpers.h"
#include "app/features/tags/manage_tags_screen.h"
#include "app/features/trash/trash_screen.h"
#include "app/l10n/app_localizations.h"

namespace kv {

SettingsScreenKey settingsScreenKey;

SettingsScreen::SettingsScreen(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("settings_screen"));
  // Registered before the tiles are built; a second screen would replace the first here, so the
  // newest one wins.
  settingsScreenKey._state = this;
  const AppLocalizations* found = AppLocalizations::of(this);
  // Without localizations for this widget the English texts stand in, so null is not dereferenced.
  const AppLocalizations& l10n = found ? *found : englishAppLocalizations();
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* title = new QLabel(l10n.settings(), this);
  title->setObjectName(QStringLiteral("settings_title"));
  title->setTextFormat(Qt::PlainText);
  title->setContentsMargins(20, 16, 20, 8);
  title->setAccessibleDescription(QStringLiteral("heading"));
  styleLabel(title, KvTypography::h2(kv.textPrimary()), kv.textPrimary());
  outer->addWidget(title);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("settings_list"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget(scroll);
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(16, 8, 16, 96);
  column->setSpacing(12);
  column->addWidget(new ManageTagsSettingsTile(list));
  column->addWidget(new TrashSettingsTile(list));
  // The resizable scroll area stretches the list to the viewport; this takes the spare height, so
  // the tiles stay together at the top.
  column->addStretch(1);
  scroll->setWidget(list);
  outer->addWidget(scroll, 1);
}

SettingsScreen::~SettingsScreen() {
  // Withdraws only its own entry: an older screen destroyed after a newer one registered must
  // leave the newer one findable.
  if (settingsScreenKey._state == this) settingsScreenKey._state = nullptr;
}

}  // namespace kv
