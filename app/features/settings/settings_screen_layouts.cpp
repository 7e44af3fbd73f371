// The settings screen's choice between its two layouts: the narrow list below the desktop shell's width, the
// column of panes beside one page from it on. Only the layout shown exists, so that one control of each row
// stands on the screen; the selected pane outlives the switch.

#include <QLayout>
#include <QResizeEvent>
#include <QTimer>

#include "app/features/settings/settings_desktop_layout.h"
#include "app/features/settings/settings_screen.h"
#include "app/services/desktop/quick_access.h"
#include "app/ui/parts/desk_center_card.h"
#include "platform/state/provider.h"

namespace kv {

SettingsPane deskPaneOfSection(SettingsSection section, const QList<SettingsPane>& panes) {
  switch (section) {
    case SettingsSection::security: return SettingsPane::security;
    case SettingsSection::backup: return SettingsPane::backup;
    case SettingsSection::tags: return SettingsPane::vault;
    case SettingsSection::cloud: return SettingsPane::cloud;
    case SettingsSection::devices:
      return panes.contains(SettingsPane::quickAccess) ? SettingsPane::quickAccess : SettingsPane::background;
  }
  return SettingsPane::appearance;
}

QList<SettingsPane> SettingsScreen::_deskPanes() const {
  QList<SettingsPane> panes = allSettingsPanes();
  if (!rootScope().read(quickAccessSettingProvider).state().supported) panes.removeAll(SettingsPane::quickAccess);
  return panes;
}

void SettingsScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _applyWidth();
}

void SettingsScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _applyWidth();
}

void SettingsScreen::_applyWidth() {
  const QWidget* w = window();
  const bool wide = useDesktopShell(w ? w->width() : width());
  if (wide == showingDesktopLayout() && (_desk || _narrow)) return;
  // The other layout leaves the tree at once (found by no one), and goes once its signals have run.
  auto drop = [](QWidget* old) {
    if (!old) return;
    old->hide();
    old->deleteLater();
  };
  if (wide) {
    drop(_narrow);
    _narrow = nullptr;
    _scroll = nullptr;
    _column = nullptr;
    _buildDesktopLayout();
    // Back from the narrow list on a pane further down: the page opens there, after its first frame.
    if (_selectedPane != _desk->panes().value(0, SettingsPane::appearance)) {
      QPointer<SettingsDesktopLayout> desk(_desk);
      const SettingsPane pane = _selectedPane;
      QTimer::singleShot(0, this, [desk, pane] {
        if (desk && desk->isVisible()) desk->scrollToPane(pane, false);
      });
    }
  } else {
    drop(_desk);
    _desk = nullptr;
    _buildNarrowList();
  }
}

void SettingsScreen::_buildDesktopLayout() {
  _desk = new SettingsDesktopLayout(
      _deskPanes(), [this](SettingsPane pane, QWidget* parent) { return _deskPaneBody(pane, parent); }, _selectedPane,
      this);
  _selectedPane = _desk->selectedPane();
  connect(_desk, &SettingsDesktopLayout::selectedPaneChanged, this, [this](SettingsPane pane) { _selectedPane = pane; });
  _desk->onLeavingSubPane = [this] { _leaveDeskWizardIfHolding(); };
  layout()->addWidget(_desk);
  // The quick-access pane comes and goes with the hot key's support.
  connect(&rootScope().read(quickAccessSettingProvider), &NotifierBase::changed, _desk, [this] {
    if (!_desk || _desk->panes() == _deskPanes()) return;
    QWidget* old = _desk;
    _desk = nullptr;
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
    _buildDesktopLayout();
  });
}

}  // namespace kv
