#pragma once

// The small parts the desktop pane is assembled from: card, section, hoverable row, status pill, tag chip and
// dot, and the two-column layout. Every text they show is the caller's.

#include <QColor>
#include <QLineEdit>
#include <QList>
#include <QString>
#include <QWidget>

#include "app/features/desktop_shell/desk_types.h"

class QBoxLayout;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QLabel;
class QVBoxLayout;

namespace kv {

class DeskButton;

// Rounded, bordered, children stacked at full width with one-pixel dividers between neighbours.
class DeskCard final : public QWidget {
 public:
  explicit DeskCard(QWidget* parent = nullptr);
  void add(QWidget* child);
  int count() const { return count_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* column_;
  int count_ = 0;
};

// A header line in capitals, an optional trailing button, then the child.
class DeskSection final : public QWidget {
 public:
  DeskSection(const QString& title, QWidget* child, DeskButton* trailing = nullptr, const QString& icon = {},
              QWidget* parent = nullptr);
  QLabel* titleLabel() const { return title_; }

 private:
  QLabel* title_;
};

// One line of an item: optional drag handle, label above value, actions at the end (70 % opaque unless
// hovered).
class DeskRow final : public QWidget {
 public:
  DeskRow(QWidget* label, QWidget* value, QList<QWidget*> actions, QWidget* dragHandle = nullptr,
          QWidget* parent = nullptr);
  bool hovered() const { return hovered_; }
  // The actions' opacity: 1 while hovered, else 0.7; 1 with no actions.
  double actionOpacity() const;
  bool hasActionArea() const { return actionArea_ != nullptr; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _setHovered(bool on);
  QWidget* actionArea_ = nullptr;
  QGraphicsOpacityEffect* opacity_ = nullptr;
  QPropertyAnimation* fade_ = nullptr;
  bool hovered_ = false;
};

enum class DeskPillKind { ok, warn, danger, info, muted };

class DeskPill final : public QWidget {
 public:
  DeskPill(const QString& label, DeskPillKind kind, const QString& icon = {}, QWidget* parent = nullptr);
  static QColor textColor(DeskPillKind kind, bool dark);
  static QColor fillColor(DeskPillKind kind, bool dark);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DeskPillKind kind_;
};

class DeskTagDot final : public QWidget {
 public:
  DeskTagDot(const QColor& color, int size, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

class DeskTagChip final : public QWidget {
 public:
  DeskTagChip(const DeskTag& tag, bool compact, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool compact_;
};

// Two columns from 640 px on, else one: all of left, then all of right.
class DeskColumns final : public QWidget {
 public:
  DeskColumns(QList<QWidget*> left, QList<QWidget*> right, QWidget* parent = nullptr);
  bool twoColumns() const { return twoColumns_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _arrange(bool two);
  QList<QWidget*> left_, right_;
  QWidget* leftColumn_;
  QWidget* rightColumn_;
  QBoxLayout* layout_;
  bool twoColumns_ = true;
};

// A section of one card holding `rows`, keyed `key`.
DeskSection* deskCardSection(const QString& title, const QList<QWidget*>& rows, const QString& key);
// A plain-text label in a font.
QLabel* deskPlainLabel(const QString& text, const QFont& font, QWidget* parent = nullptr);
// A plain-text value that wraps at words, and inside a word longer than its line.
QLabel* deskWrappedValueLabel(const QString& text, const QFont& font, QWidget* parent = nullptr);

// Overwrites what a line edit draws (a buffer of its own) in place, and its text: in place too when `everyCopy`
// (at a lock, when every holder goes), else only where this line is its last holder. For a line about to go.
void deskWipeLine(QLineEdit* line, bool everyCopy);

// One line of selectable plain text with the standard copy menu, drawn as a label. A selectable label keeps a
// text document of its own that no one can wipe; this line keeps two copies (its text and the text it draws),
// both its own, and overwrites them when it goes.
class DeskSelectableLine final : public QLineEdit {
 public:
  DeskSelectableLine(const QString& text, const QFont& font, QWidget* parent = nullptr);
  ~DeskSelectableLine() override;
};
// A muted one-line label of the pane.
QLabel* deskMutedLabel(const QString& text, QWidget* parent = nullptr, double size = 12);
// A plain-text label of one line that ends in an ellipsis where its room is too short.
QLabel* deskElidedLabel(const QString& text, QWidget* parent = nullptr);
// The same, muted.
QLabel* deskElidedMutedLabel(const QString& text, QWidget* parent = nullptr, double size = 12);
// A plain-text label in a font that wraps, inside a word where it must, to at most `maxLines` lines; the last one
// ends in an ellipsis when the text goes on. The whole text stays its accessible name.
QLabel* deskBoundedLabel(const QString& text, const QFont& font, int maxLines, QWidget* parent = nullptr);

}  // namespace kv
