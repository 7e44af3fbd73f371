#pragma once

// The settings screen: one scrolling list of sections (appearance, security with the hardware-unlock rows,
// vault, backup and restore, the devices cards, browser extension, help, about). Every row reads and writes through the owner of
// its setting; the screen keeps only the hardware-unlock state it last read. One settings screen lives at a
// time; settingsScreenKey finds it, so that a layout change keeps it with its state instead of building
// another.

#include <QCoroTask>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>

#include "app/features/settings/desktop_hardware_unlock.h"
#include "app/features/settings/settings_desktop_layout.h"

class QLabel;
class QScrollArea;

namespace kv {

class AppLocalizations;
class ImportScreen;
class SettingsSectionWidget;
struct ChosenImportFile;
struct PickedImportFile;

enum class SettingsSection { security, backup, tags, cloud, devices };

// "SettingsSection.security" …
QString settingsSectionName(SettingsSection section);

// What the screen last read about the hardware unlock.
struct DesktopHardwareUnlockState {
  std::optional<DesktopHwCapabilities> capabilities;
  bool enabled = false;
  DesktopUnlockMode mode = DesktopUnlockMode::userPresence;
  bool needsReenroll = false;
  bool unavailable = false;
  bool busy = false;
};

class SettingsScreen final : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsScreen(QWidget* parent = nullptr);
  ~SettingsScreen() override;

  // Brings a section into view: on a wide window its pane, on a narrow one its anchor (nothing when that is not
  // built).
  void showSection(SettingsSection section);
  // The anchor row of a section ("settings_section_<name>"), or null (also while the wide layout shows).
  QWidget* sectionAnchor(SettingsSection section) const;
  // The narrow list, or null while the wide layout shows.
  QScrollArea* list() const { return _scroll; }

  // The wide layout (column of panes beside one page) while the window is wide enough for the desktop shell,
  // else null; each width builds only its own layout.
  SettingsDesktopLayout* desktopLayout() const { return _desk; }
  bool showingDesktopLayout() const { return _desk != nullptr; }
  // The pane the wide layout selects, kept while the narrow list shows.
  SettingsPane selectedPane() const { return _selectedPane; }

  // The export of the whole vault from this screen; a start while one runs does nothing.
  QCoro::Task<> startExport();
  bool exportRunning() const { return _exportRunning; }
  // The import of a file chosen in the open dialog: a password-protected backup of this program is restored with
  // its password, another app's export opens the import wizard with it. A start while one runs does nothing.
  QCoro::Task<> handleImport();
  bool importRunning() const { return _importRunning; }
  // The import wizard without a file: on a wide window as a page of the backup pane (an open one is shown
  // again), else over this screen.
  QCoro::Task<> openImportWizard();
  // The wizard of the backup pane's page, or null.
  ImportScreen* deskWizard() const;
  // The shell hid its settings area: a wizard that holds an export not imported yet leaves.
  void _deskSettingsHidden();

  const DesktopHardwareUnlockState& hardwareUnlock() const { return _hw; }
  // Reads the four values from the key service; a screen closed meanwhile keeps nothing.
  QCoro::Task<> checkDesktopHardwareUnlock();
  QCoro::Task<> toggleDesktopHardwareUnlock(bool enable);
  QCoro::Task<> retryHardwareUnlockCheck();

 signals:
  void hardwareUnlockChanged();
  // A flow of the backup section started or ended.
  void flowsChanged();

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Builds the layout the window's width asks for, when it is not the one shown.
  void _applyWidth();
  void _buildNarrowList();
  void _buildDesktopLayout();
  QWidget* _deskPaneBody(SettingsPane pane, QWidget* parent);
  QList<SettingsPane> _deskPanes() const;
  // Opens the import wizard as the backup pane's page, or shows the open one and offers it the file; a file
  // nobody takes is zeroed.
  QCoro::Task<> _openDeskSub(std::optional<PickedImportFile> file);
  // Reads another app's export chosen in the open dialog and opens the wizard with it; a file that cannot be read
  // is reported, and one nobody takes is zeroed.
  QCoro::Task<> _openPickedInImportFlow(ChosenImportFile chosen);
  // The wizard, with a file already read or none: beside the column on a wide window, else over this screen.
  QCoro::Task<> _openImportWizard(std::optional<PickedImportFile> file);
  void _leaveDeskWizardIfHolding();
  void _showDeskImportBusy();

  // Keeps the block at the top of the view there while the sections rebuild in a new language or theme.
  void _holdPlaceWhileRebuilding();

  QCoro::Task<bool> _enrollDesktopHardwareUnlock(DesktopUnlockMode mode);
  void _setHw(const std::function<void(DesktopHardwareUnlockState&)>& change);

  QPointer<QScrollArea> _scroll;
  QPointer<QWidget> _column;
  QPointer<QWidget> _narrow;
  QPointer<SettingsDesktopLayout> _desk;
  SettingsPane _selectedPane = SettingsPane::appearance;
  bool _placeHeld = false;
  bool _exportRunning = false;
  bool _importRunning = false;
  QPointer<QLabel> _title;
  std::array<QPointer<QWidget>, 5> _anchors;
  DesktopHardwareUnlockState _hw;
};

// The pane of the wide layout that shows a section; the devices cards are on the quick-access pane, or on the
// background pane where the hot key is not offered.
SettingsPane deskPaneOfSection(SettingsSection section, const QList<SettingsPane>& panes);

// The global key of the settings screen's state.
class SettingsScreenKey {
 public:
  // The live settings screen, or null.
  SettingsScreen* currentState() const { return _state; }

 private:
  friend class SettingsScreen;
  QPointer<SettingsScreen> _state;
};

extern SettingsScreenKey settingsScreenKey;

// The notice about items a restore set aside, ending with the way to the archived vaults.
QString restoreSetAsideText(const AppLocalizations& l10n, int count);

}  // namespace kv
