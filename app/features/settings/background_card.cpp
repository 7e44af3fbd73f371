/*
 * Builds the card from the state of four providers and sends each switch back to the provider it
 * came from. The constructor watches the providers and starts the first build; build() then reads
 * them afresh and keeps no copy of their values in the card. Two helpers turn the
 * start-with-the-session status into a subtitle and into whether its switch can be used, so that
 * the text and the switch follow from the same state.
 */
#include "app/features/settings/background_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/state/lock_settings.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/l10n/app_localizations.h"
#include "platform/state/provider.h"

namespace kv {

// The status is judged before changeFailed, so a specific reason wins over the general failure
// text. With disabledByPolicy and changeFailed both set, the policy text shows; with disabled and
// changeFailed, the failure text shows; with enabled and no failure, the ordinary subtitle shows
// without the danger colour.
LaunchAtStartupSubtitle launchAtStartupSubtitle(const WindowsBackgroundState& state, const AppLocalizations& l10n) {
  switch (state.launchAtStartup) {
    case LaunchAtStartupStatus::disabledByUser: return {l10n.launchAtStartupDisabledByUserLinux(), true};
    case LaunchAtStartupStatus::disabledByPolicy: return {l10n.launchAtStartupDisabledByPolicy(), true};
    case LaunchAtStartupStatus::unsafeFolder: return {l10n.launchAtStartupUnsafeFolderLinux(), true};
    case LaunchAtStartupStatus::unsupported:
    case LaunchAtStartupStatus::error: return {l10n.launchAtStartupFailed(), true};
    // These three carry no problem of their own and go on to the changeFailed test. The switch has
    // no default, so a compiler that checks enum switches can point out a status that was added
    // but not handled.
    case LaunchAtStartupStatus::enabled:
    case LaunchAtStartupStatus::disabled:
    case LaunchAtStartupStatus::unknown: break;
  }
  if (state.changeFailed) return {l10n.launchAtStartupFailed(), true};
  return {l10n.launchAtStartupSubtitleLinux(), false};
}

namespace {

// A change in progress blocks the switch whatever the status is. Otherwise it reacts to enabled,
// disabled, disabledByUser and error, so a failed attempt can be repeated; any other status, such
// as unknown or disabledByPolicy, leaves it unusable.
bool launchSwitchReacts(const WindowsBackgroundState& state) {
  if (state.busy) return false;
  switch (state.launchAtStartup) {
    case LaunchAtStartupStatus::enabled:
    case LaunchAtStartupStatus::disabled:
    case LaunchAtStartupStatus::disabledByUser:
    case LaunchAtStartupStatus::error: return true;
    default: return false;
  }
}

}  // namespace

RunInBackgroundCard::RunInBackgroundCard(bool showHeader, QWidget* parent)
    : SettingsSectionWidget(QStringLiteral("settings_background_section"), parent), _showHeader(showHeader) {
  // These are the four providers that build() reads. One that is read there but not watched here
  // would leave the card showing an old value, so keep the two in step.
  watch(&rootScope().read(runInBackgroundProvider));
  watch(&rootScope().read(windowsBackgroundProvider));
  watch(&rootScope().read(lockOnMinimizeProvider));
  watch(&rootScope().read(autoLockMinutesProvider));
  // Called from this constructor and not from the base one, because a virtual call made in the
  // base constructor would not reach this class's build(). By now _showHeader is set as well.
  rebuildNow();
}

void RunInBackgroundCard::build(QWidget* content, QVBoxLayout* column) {
  const RunInBackgroundState& run = rootScope().read(runInBackgroundProvider).state();
  // Returns before anything is added, the header and the closing space included, so the section
  // stays empty.
  if (!run.supported) return;
  const WindowsBackgroundState& win = rootScope().read(windowsBackgroundProvider).state();
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  if (_showHeader) column->addWidget(settingsSectionHeader(l10n.settingsPaneBackground(), content));
  QVBoxLayout* rows = nullptr;
  column->addWidget(settingsCard(QStringLiteral("settings_windows_background_card"), content, &rows));

  auto* close = new SettingsRow(QStringLiteral("settings_close_to_tray_tile"), nullptr, l10n.closeToTrayTitle(),
                                l10n.closeToTraySubtitle(), SettingsRowEnd::none, content);
  auto* closeSwitch = new SettingsSwitch(QStringLiteral("settings_close_to_tray_switch"), run.enabled, content);
  // Connected after the switch received its value, so a rebuild does not write the setting back.
  connect(closeSwitch, &QCheckBox::toggled, this, [](bool on) {
    auto setting = rootScope().read(runInBackgroundProvider).setEnabled(on);
    Q_UNUSED(setting);
  });
  close->addTrailing(closeSwitch);
  rows->addWidget(close);
  // Nothing would ever lock a vault left running in the background.
  if (run.enabled && !rootScope().read(lockOnMinimizeProvider).state() &&
      rootScope().read(autoLockMinutesProvider).state() == 0) {
    // Shown when all three hold: running on is enabled, minimizing does not lock, and the
    // auto-lock time is 0. Setting the time to 5 or turning on lock on minimize removes the
    // caption at the next build.
    QLabel* warning = settingsCaption(QStringLiteral("settings_close_to_tray_never_locks_warning"),
                                      l10n.closeToTrayNeverLocksWarning(), kv.warningText(), content);
    warning->setContentsMargins(16, 0, 16, 12);
    rows->addWidget(warning);
  }
  rows->addWidget(settingsDivider(0, content));

  const LaunchAtStartupSubtitle subtitle = launchAtStartupSubtitle(win, l10n);
  auto* launch = new SettingsRow(QStringLiteral("settings_launch_at_startup_tile"), nullptr,
                                 l10n.launchAtStartupTitleLinux(), subtitle.text, SettingsRowEnd::none, content);
  launch->subtitleLabel()->setObjectName(QStringLiteral("settings_launch_at_startup_subtitle"));
  if (subtitle.danger) launch->setSubtitleColor(kv.dangerText());
  // Shows on for the enabled status alone: unknown, error and the blocked ones all show off.
  auto* launchSwitch = new SettingsSwitch(QStringLiteral("settings_launch_at_startup_switch"),
                                          win.launchAtStartup == LaunchAtStartupStatus::enabled, content);
  // This setEnabled() is the widget's and decides whether the switch can be used, not what it is
  // set to.
  launchSwitch->setEnabled(launchSwitchReacts(win));
  connect(launchSwitch, &QCheckBox::toggled, this, [](bool on) {
    // The result is not looked at here; a change that did not succeed is shown through
    // changeFailed or the status at the next build.
    auto setting = rootScope().read(windowsBackgroundProvider).setLaunchAtStartup(on);
    Q_UNUSED(setting);
  });
  launch->addTrailing(launchSwitch);
  rows->addWidget(launch);
  rows->addWidget(settingsDivider(0, content));

  auto* tray = new SettingsRow(QStringLiteral("settings_start_in_tray_tile"), nullptr, l10n.startInTrayTitle(),
                               l10n.startInTraySubtitleLinux(), SettingsRowEnd::none, content);
  auto* traySwitch = new SettingsSwitch(QStringLiteral("settings_start_in_tray_switch"), win.startInTray, content);
  // Starting hidden means something only when the program starts with the session. The switch
  // still shows the stored choice while it cannot be used.
  traySwitch->setEnabled(win.launchAtStartup == LaunchAtStartupStatus::enabled);
  connect(traySwitch, &QCheckBox::toggled, this,
          [](bool on) { rootScope().read(windowsBackgroundProvider).setStartInTray(on); });
  tray->addTrailing(traySwitch);
  rows->addWidget(tray);
  column->addSpacing(18);
}

}  // namespace kv
