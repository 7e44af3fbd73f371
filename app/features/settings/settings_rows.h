#pragma once

// The parts every section of the settings list is made of: the upper-cased section header, the card, the
// row with its leading icon tile, the switch, the divider, and a section that rebuilds its rows whenever an
// owner it watches publishes a change.

#include "app/ui/parts/choice_box.h"

#include <QCheckBox>
#include <QColor>
#include <QString>
#include <QStringView>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace kv {

class AppLocalizations;
class KvSemanticColors;
class NotifierBase;

enum class SettingsRowEnd { none, chevron, external };

// The 30 by 30 tile with a white glyph on `color`.
QWidget* buildSettingsLeadingIcon(QStringView glyph, const QColor& color, QWidget* parent);
QLabel* settingsSectionHeader(const QString& title, QWidget* parent);
// A card with the theme's card look; rows go into *rows.
QWidget* settingsCard(const QString& key, QWidget* parent, QVBoxLayout** rows);
QWidget* settingsDivider(int indent, QWidget* parent);
// A caption under a card (notices, hints).
QLabel* settingsCaption(const QString& key, const QString& text, const QColor& color, QWidget* parent);

// A wrapping label of plain text, and the 17-pixel semi-bold title of a settings dialog.
QLabel* settingsPlainLabel(const QString& text, QWidget* parent);
QLabel* settingsDialogTitle(const QString& text, QWidget* parent);

// The switch of a settings row: a check box that toggles on a press of its whole area.
class SettingsSwitch final : public QCheckBox {
  Q_OBJECT

 public:
  SettingsSwitch(const QString& key, bool checked, QWidget* parent);

 protected:
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
  void paintEvent(QPaintEvent* event) override;
};

// A drop-down whose choice takes effect only when made: on a closed box the arrow keys open the list rather than
// stepping through the choices one by one (a step would switch the language or theme at once).
class SettingsChoiceBox final : public KvChoiceBox {
  Q_OBJECT

 public:
  using KvChoiceBox::KvChoiceBox;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class SettingsRow final : public QWidget {
  Q_OBJECT

 public:
  SettingsRow(const QString& key, QWidget* leading, const QString& title, const QString& subtitle,
              SettingsRowEnd end, QWidget* parent);

  QLabel* titleLabel() const { return _title; }
  QLabel* subtitleLabel() const { return _subtitle; }
  // A widget at the end of the row (a switch, a label, buttons), before the chevron if any.
  void addTrailing(QWidget* widget);
  // Rows that open something take presses and Enter; others only show.
  void setActivatable(bool on);
  void setSubtitleColor(const QColor& color);

 signals:
  void activated();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool _ring = false;
  bool _heldFocus = false;
  QLabel* _title = nullptr;
  QLabel* _subtitle = nullptr;
  QHBoxLayout* _row = nullptr;
  int _trailingAt = 0;
  bool _activatable = false;
};

// A section whose rows are built again after any watched owner changes (once per turn of the event loop, so a
// row that caused the change is not deleted under its own signal).
class SettingsSectionWidget : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsSectionWidget(const QString& key, QWidget* parent);

  void watch(NotifierBase* notifier);
  // Builds now (the first time, and from tests that need the rows at once).
  void rebuildNow();
  void scheduleRebuild();

 protected:
  // Adds the section's rows to `column` (parented to `content`).
  virtual void build(QWidget* content, QVBoxLayout* column) = 0;
  void changeEvent(QEvent* event) override;
  // For rows that re-translate themselves where they stand: a language change then leaves them, with the
  // place, focus and shaped texts they hold.
  void keepRowsOnLanguageChange() { _rowsRetranslate = true; }

 private:
  // Builds every section scheduled in the last turn, with one layout pass for them all.
  static void _rebuildPending();

  QWidget* _content = nullptr;
  bool _scheduled = false;
  bool _rowsRetranslate = false;
};

}  // namespace kv
