/*
 * Builds the rows for export, import and archives, and draws the ring shown on a busy row. The
 * section holds no flow state itself: each build asks the settings screen whether an export or
 * import runs, and the screen's flowsChanged signal schedules the next build. Row presses go back
 * to the screen, except for the archive row, which pushes its page on the screen's navigator. The
 * screen is held by a guarded pointer, so without it the rows still appear but do nothing.
 */
#include "app/features/settings/settings_backup_section.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/features/help/help_widgets.h"
#include "app/features/settings/settings_screen.h"
#include "app/features/settings/vault_archive_screen.h"
#include "app/features/vault/vault_first_run_offers.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/theme/semantic_colors.h"
#include "platform/state/provider.h"
#include "platform/ui/navigator.h"
#include "platform/ui/reduce_motion.h"

namespace kv {

namespace {

// Tile colours of the rows, light and dark.
QColor tile(const KvSemanticColors& kv, QRgb light, QRgb dark) { return QColor::fromRgba(kv.dark() ? dark : light); }

}  // namespace

// Lets mouse events through, so a press on the ring lands on the row beneath it. With reduced
// motion no timer starts and the ring stays a still arc.
SettingsBusyRing::SettingsBusyRing(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("settings_busy_ring"));
  setFixedSize(20, 20);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (!ui::reduceMotion()) startTimer(40);
}

void SettingsBusyRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(KvThemeBuildContext::kv(this).accent(), 2, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start makes
  // the ring turn clockwise and 270 * 16 draws three quarters of a circle. The 2 pixel margin
  // leaves room for the pen, which reaches 1 pixel outside the rectangle.
  p.drawArc(QRectF(2, 2, 16, 16), -_angle * 16, 270 * 16);
}

void SettingsBusyRing::timerEvent(QTimerEvent*) {
  // At 24 degrees every 40 ms a full turn takes 15 steps, about 600 ms; 336 + 24 wraps to 0.
  _angle = (_angle + 24) % 360;
  update();
}

BackupSection::BackupSection(SettingsScreen* screen, bool header, QWidget* parent)
    : SettingsSectionWidget(QStringLiteral("settings_backup_section"), parent), _screen(screen), _header(header) {
  // The busy flags are read during the build, so a flow that starts or ends shows only after a
  // rebuild.
  if (screen) connect(screen, &SettingsScreen::flowsChanged, this, &SettingsSectionWidget::scheduleRebuild);
  rebuildNow();
}

void BackupSection::build(QWidget* content, QVBoxLayout* column) {
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  // The row handlers capture this guarded copy and check it at the press, as the screen may be
  // gone by then.
  const QPointer<SettingsScreen> screen = _screen;
  if (_header) column->addWidget(new HelpSectionHeader(l10n.backupAndRestoreSection(), HelpTopic::backup, content));
  QVBoxLayout* rows = nullptr;
  column->addWidget(settingsCard(QStringLiteral("settings_backup_card"), content, &rows));

  const bool exporting = screen && screen->exportRunning();
  auto* exportRow = new SettingsRow(QStringLiteral("settings_export_vault"),
                                    buildSettingsLeadingIcon(u"share", tile(kv, 0xFF5AC8FA, 0xFF64D2FF), content),
                                    l10n.exportVault(), l10n.exportVaultSubtitle(),
                                    exporting ? SettingsRowEnd::none : SettingsRowEnd::chevron, content);
  if (exporting) {
    exportRow->addTrailing(new SettingsBusyRing(content));
    // The busy row stays a stop: the keyboard waits on it while the export's pages and its save dialog run,
    // and the dialog gives it back there. A press meanwhile starts nothing.
    exportRow->setActivatable(true);
  }
  // Connected while an export runs as well, so turning down a second start is up to startExport().
  connect(exportRow, &SettingsRow::activated, this, [screen] {
    if (screen) screen->startExport();
  });
  rows->addWidget(exportRow);
  rows->addWidget(settingsDivider(60, content));

  const bool importing = screen && screen->importRunning();
  auto* importRow = new SettingsRow(QStringLiteral("settings_import_vault"),
                                    buildSettingsLeadingIcon(u"file_download", tile(kv, 0xFFFF9500, 0xFFFF9F0A), content),
                                    l10n.importVault(), l10n.importVaultSubtitle(),
                                    importing ? SettingsRowEnd::none : SettingsRowEnd::chevron, content);
  // Unlike the export row, a busy import row gets no handler at all, so a press cannot reach
  // handleImport().
  if (importing) {
    importRow->addTrailing(new SettingsBusyRing(content));
  } else {
    connect(importRow, &SettingsRow::activated, this, [screen] {
      if (screen) screen->handleImport();
    });
  }
  rows->addWidget(importRow);

  // The wizard's row shows once the import flow has a wizard to open.
  if (rootScope().read(importWizardLauncherProvider).available()) {
    rows->addWidget(settingsDivider(60, content));
    auto* fromApp = new SettingsRow(QStringLiteral("settingsImportFromApp"),
                                    buildSettingsLeadingIcon(u"file_download", kv.accent(), content),
                                    l10n.importFromAppTitle(), l10n.importFromAppSubtitle(), SettingsRowEnd::chevron,
                                    content);
    connect(fromApp, &SettingsRow::activated, this, [screen] {
      if (screen) screen->openImportWizard();
    });
    rows->addWidget(fromApp);
  }
  rows->addWidget(settingsDivider(60, content));
  // The dark tile colour is translucent: alpha 0x99 is 153 of 255, or 60 percent, which tile()
  // keeps by using fromRgba().
  auto* archives = new SettingsRow(QStringLiteral("settingsVaultArchive"),
                                   buildSettingsLeadingIcon(u"inventory_2", tile(kv, 0xFF636366, 0x99FFFFFF), content),
                                   l10n.vaultArchiveTitle(), l10n.vaultArchiveSubtitle(), SettingsRowEnd::chevron,
                                   content);
  connect(archives, &SettingsRow::activated, this, [screen] {
    if (!screen) return;
    // Without a navigator around the screen the press does nothing, and no page is created.
    if (ui::Navigator* navigator = ui::Navigator::of(screen)) navigator->push(new VaultArchiveScreen);
  });
  rows->addWidget(archives);
  column->addSpacing(18);
}

}  // namespace kv
