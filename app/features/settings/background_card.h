#pragma once

// The startup and background card: keep running in the notification area when the window closes, start with
// the session, and start hidden in the notification area. Takes no space where running in the background is
// not supported.

#include "app/features/settings/settings_rows.h"
#include "app/services/desktop/background_service.h"

namespace kv {

// The subtitle of the start-with-the-session row, and whether it shows in the danger colour.
struct LaunchAtStartupSubtitle {
  QString text;
  bool danger = false;
};
LaunchAtStartupSubtitle launchAtStartupSubtitle(const WindowsBackgroundState& state, const AppLocalizations& l10n);

class RunInBackgroundCard final : public SettingsSectionWidget {
  Q_OBJECT

 public:
  RunInBackgroundCard(bool showHeader, QWidget* parent);

 protected:
  void build(QWidget* content, QVBoxLayout* column) override;

 private:
  bool _showHeader;
};

}  // namespace kv
