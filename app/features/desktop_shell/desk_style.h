#pragma once

// The small design system of the wide layouts: the palette with a dark and a light value per role, the three
// text styles, the one animation duration, and the button, key cap, segmented control, separator, check box
// and strength bar every wide screen draws with.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

class QPainter;

#include <functional>
#include <optional>

#include "platform/core/display_text.h"

class QComboBox;

namespace kv {

struct DeskPalette {
  bool isDark = false;

  // The palette of the theme in effect at the widget.
  static DeskPalette of(const QWidget* context);

  QColor text() const { return argb(0xFFECEDEF, 0xFF121418); }
  QColor textMuted() const { return argb(0xFF959BA6, 0xFF5E6672); }
  QColor textDisabled() const { return argb(0xFF5E646E, 0xFF9EA4AE); }
  QColor line() const { return argb(0xFF2D2F35, 0xFFE2E4E8); }
  QColor hoverFill() const { return argb(0xFF27282D, 0xFFF6F7F9); }
  QColor surface() const { return argb(0xFF1F2024, 0xFFFFFFFF); }
  QColor frameFill() const { return argb(0xFF1B1C1F, 0xFFFFFFFF); }
  QColor sidebarFill() const { return argb(0xFF141518, 0xFFF3F4F6); }
  QColor selectionFill() const { return argb(0x3D0A84FF, 0x21007AFF); }
  QColor accentWash() const { return argb(0x290A84FF, 0x1A007AFF); }
  QColor accent() const { return argb(0xFF0A84FF, 0xFF007AFF); }
  QColor accentText() const { return argb(0xFF409CFF, 0xFF0062CC); }
  QColor accentFill() const { return argb(0xFF0062CC, 0xFF0062CC); }
  QColor accentFillHover() const { return argb(0xFF0054AF, 0xFF0054AF); }
  QColor onAccent() const { return QColor(Qt::white); }
  QColor danger() const { return argb(0xFFFF453A, 0xFFFF3B30); }
  QColor dangerText() const { return argb(0xFFFF6961, 0xFFD70015); }
  QColor warning() const { return argb(0xFFFF9F0A, 0xFFFF9500); }
  QColor warningText() const { return argb(0xFFFF9F0A, 0xFFC93400); }
  QColor success() const { return argb(0xFF30D158, 0xFF34C759); }
  QColor successText() const { return argb(0xFF30D158, 0xFF1A7431); }

 private:
  QColor argb(quint32 dark, quint32 light) const { return QColor::fromRgba(isDark ? dark : light); }
};

struct DeskText {
  static QFont base(double size = 13, int weight = 400);
  static QFont mono(double size = 13.5, int weight = 500);
  // The small capitals of a section's caption, spaced apart, unless `text` is written in a script whose letters
  // join (Devanagari, Bengali, Arabic): spacing would break the joins.
  static QFont section(const QString& text);
};

// 120 ms, or 0 when the platform asks for no animations.
int deskMotion();

// Draws one glyph by role name (Material icon names) in a colour.
QIcon deskGlyph(const QString& name, double size, const QColor& color);

// The shortcut text: "Ctrl", then "Shift" when asked, then the key, joined by spaces.
QString deskShortcutLabel(const QString& key, bool shift = false);

// A drop-down of the desk screens: its open list in the desk's surface and text colours, the highlighted entry
// on the selection tint laid over that surface, so it reads in both themes.
void deskStyleDropDown(QComboBox* box);

// The flag that lays a user's own text (a title, a user name, a tag) out in the direction of its first strong
// letter, whatever the direction of the screen it is painted on.
inline int ownDirection(const QString& text) {
  return firstStrongIsRightToLeft(text) ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
}
// Where a user's own text stands in a widget as wide as its column: on the side the screen reads from, whatever the
// text's own direction, in which it still reads. Qt otherwise aligns a text by its own direction, which puts a Latin
// user name far from its label in Arabic.
inline Qt::Alignment screenSide(Qt::LayoutDirection screen) {
  return Qt::AlignAbsolute | (screen == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
}
// A label or line showing a user's own text: laid out in the direction of the text's first strong letter (a
// selectable label would take the screen's otherwise, and read "Gate code, side door." as ".Gate code, side door"),
// standing on the screen's side.
template <typename TextWidget>
void showInOwnDirection(TextWidget* widget, Qt::LayoutDirection screen) {
  widget->setLayoutDirection(firstStrongIsRightToLeft(widget->text()) ? Qt::RightToLeft : Qt::LeftToRight);
  widget->setAlignment(screenSide(screen) | Qt::AlignVCenter);
}
// One line of a painted row: as high as the faces that draw `text` need (Urdu's Nastaliq stands far taller than
// the font says), so a box of that height holds its ink.
int deskLineHeight(const QString& text, const QFont& font);
// Draws one line of a painted row in `box` (placed for the row's direction already), ending in an ellipsis where
// it does not fit. A user's or a file's own text (`user`) shows its direction controls as marks and reads in the
// direction of its own first strong letter.
void deskDrawLine(QPainter* p, const QRectF& box, Qt::Alignment align, const QString& text, bool user);
// "text (shortcut)".
QString deskTooltipWithShortcut(const QString& text, const QString& shortcut);

class DeskButton : public QAbstractButton {
  Q_OBJECT

 public:
  struct Spec {
    QString icon;
    QString label;
    QString tooltip;
    bool enabled = true;
    bool selected = false;
    bool primary = false;
    bool outlined = false;
    bool danger = false;
    QString kbd;
    int height = 30;
  };
  explicit DeskButton(Spec spec, QWidget* parent = nullptr);

  void setSpec(Spec spec);
  const Spec& spec() const { return spec_; }
  // Whether it holds the keyboard with its ring (focus by a press shows none).
  bool ringShown() const { return focused_ && hasFocus(); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void _applyFlags();
  Spec spec_;
  bool hovered_ = false;
  bool focused_ = false;
};

// The control inside a part that holds the keyboard while the part builds its controls again: by name, and
// whether it showed its ring.
struct DeskHeldFocus {
  QString name;
  bool ring = true;
};
std::optional<DeskHeldFocus> deskHeldFocus(const QWidget* part);
// After the rebuild the keyboard goes to the control of that name under `part` that is not inside one of the
// widgets that go (`going`), shown as it was; false when there is none (yet).
bool deskGiveFocusBack(QWidget* part, const DeskHeldFocus& held, const QList<QPointer<QWidget>>& going);

class DeskVSep : public QWidget {
 public:
  explicit DeskVSep(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A row of segments; a tap calls onChanged with the segment's value, also when it is already selected.
class DeskSegmented : public QWidget {
  Q_OBJECT

 public:
  struct Segment {
    QVariant value;
    QString key;  // the text form of the value, part of the element key
    QString icon;
    QString label;
  };
  DeskSegmented(QList<Segment> segments, bool iconOnly, QWidget* parent = nullptr);
  void setValue(const QVariant& value);
  void setIconOnly(bool iconOnly);
  // New words for the segments, in their order (a change of language).
  void setLabels(const QStringList& labels);
  std::function<void(const QVariant&)> onChanged;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _rebuild();
  QList<Segment> segments_;
  QList<QAbstractButton*> buttons_;
  QVariant value_;
  bool iconOnly_ = false;
};

// A shortcut in a key cap; left out of accessibility, as its control names the shortcut in its tooltip.
class DeskKbd : public QWidget {
  Q_OBJECT

 public:
  DeskKbd(QString label, bool onAccent = false, QWidget* parent = nullptr);
  const QString& label() const { return label_; }
  void setLabel(QString label);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  bool onAccent_;
};

// The tri-state check box of the table rows: a 15-px box in a 30 x 30 area that reports a click through onTap.
class DeskCheckBox : public QAbstractButton {
  Q_OBJECT

 public:
  // True, false, or none for mixed.
  DeskCheckBox(std::optional<bool> value, QString semanticLabel, QWidget* parent = nullptr);
  void setValue(std::optional<bool> value, const QString& semanticLabel);
  std::optional<bool> value() const { return value_; }
  QSize sizeHint() const override { return {30, 30}; }
  std::function<void()> onTap;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<bool> value_;
};

// Level 0 no password, 1 weak, 2 fair, 3 good, 4 strong.
class DeskStrengthBar : public QWidget {
 public:
  DeskStrengthBar(int level, double segmentWidth, QWidget* parent = nullptr);
  static QColor colorFor(int level, const DeskPalette& palette);
  static int segmentHeight(double segmentWidth) { return segmentWidth > 20 ? 3 : 4; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int level_;
  double segmentWidth_;
};

}  // namespace kv
