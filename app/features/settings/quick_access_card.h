#pragma once

// The quick-access shortcut card: the switch, the shortcut in force and the recorder dialog in which the user
// presses a new shortcut or takes the default back. Takes no space where the host cannot register global
// shortcuts (a Wayland session).

#include "app/features/settings/settings_rows.h"
#include "app/services/desktop/quick_access.h"

#include <QCoroTask>

namespace kv {

QString quickAccessHotkeyLabel(const QuickAccessHotkey& hotkey, const AppLocalizations& l10n);
QString quickAccessErrorText(QuickAccessHotkeyError error, const AppLocalizations& l10n);

class QuickAccessShortcutCard final : public SettingsSectionWidget {
  Q_OBJECT

 public:
  explicit QuickAccessShortcutCard(QWidget* parent);

 protected:
  void build(QWidget* content, QVBoxLayout* column) override;
};

// Opens the recorder dialog; completes when it closes.
QCoro::Task<> showQuickAccessRecorder(QWidget* context);

}  // namespace kv
