#pragma once

// The inline editor's own small parts: the add line, the add chip, the removable tag chip and the field-type
// menu of a custom field. Every text but the type menu's is the caller's.

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

#include "app/features/desktop_shell/desk_types.h"
#include "app/models/field_format.h"

class QMenu;
class QPainter;

namespace kv {

// Marks an input whose shown issue blocks saving: its border, resting and focused, takes the danger colour.
void deskMarkInputError(QWidget* input, bool error);
// The accent ring of a control whose focus came by keyboard or was handed over by the program, never after a
// press; the control tracks it with AppTheme::trackKeyboardFocus.
void deskDrawKeyboardRing(QPainter& painter, const QWidget* control, double radius);

// A full-width line with a plus, the label in `color` and an optional muted hint; read as a button named label.
class DeskAddRow final : public QAbstractButton {
 public:
  DeskAddRow(const QString& label, const QString& hint, const QColor& color, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString hint_;
  QColor color_;
};

// A small chip with an accent border, a plus and the label.
class DeskAddChip final : public QAbstractButton {
 public:
  explicit DeskAddChip(const QString& label, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A tag chip with a clear button ("desk_edit_tag_remove_" + key) that calls onRemove.
class DeskTagEditChip final : public QWidget {
 public:
  DeskTagEditChip(const DeskTag& tag, const QString& removeTooltip, std::function<void()> onRemove,
                  QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The format button of a custom-field row: the format's name and a chevron; pressing it opens the menu of the
// hidden choice ("desk_edit_custom_hidden") and the formats ("desk_edit_custom_format_" + type name).
// onFormat runs only for a format other than the current one.
class DeskTypeMenu final : public QAbstractButton {
 public:
  DeskTypeMenu(FieldFormat format, bool hidden, std::function<void(FieldFormat)> onFormat,
               std::function<void()> onToggleHidden, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The open menu, null while closed.
  QMenu* menu() const { return menu_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _open();
  FieldFormat format_;
  bool hidden_;
  std::function<void(FieldFormat)> onFormat_;
  std::function<void()> onToggleHidden_;
  QMenu* menu_ = nullptr;
};

}  // namespace kv
