#pragma once

#include "app/models/item_glyph.h"
#include "platform/ui/modal_route.h"

#include <QAbstractButton>
#include <QIcon>

#include <QDialogButtonBox>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace kv {

// The label of a standard button in the screens' language, from the catalogue ("Cancel", "Ok"; every other
// button reads "Close", the only other one the sheets show). The toolkit's own translation files are never read.
QString standardButtonLabel(QDialogButtonBox::StandardButton button);

// The shared card box behind a group of rows.
class PickerCard final : public QWidget {
  Q_OBJECT

 public:
  explicit PickerCard(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A tappable row: a leading part, a title, an optional one-line subtitle (cut with an ellipsis) and a trailing
// part, on a card of its own when `card`. Its parts let clicks through; it is one accessible button whose
// name is the title (and subtitle).
class PickerTile final : public QAbstractButton {
  Q_OBJECT

 public:
  PickerTile(QWidget* leading, const QString& title, const QString& subtitle, QWidget* trailing, bool card,
             QWidget* parent = nullptr);
  QLabel* titleLabel() const { return _title; }
  QLabel* subtitleLabel() const { return _subtitle; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool _card;
  QLabel* _title = nullptr;
  QLabel* _subtitle = nullptr;
  QString _fullSubtitle;
};

// A glyph of the icon font as an icon.
QIcon itemGlyphIcon(ItemGlyph glyph, double size, const QColor& color);
// A label showing one glyph of the icon font.
QLabel* itemGlyphLabel(ItemGlyph glyph, double size, const QColor& color, QWidget* parent);
// A forward chevron that follows the reading direction.
QLabel* chevronLabel(QWidget* parent);

// A hairline between rows, indented by `indent` from the leading edge.
QWidget* pickerDivider(QWidget* parent, int indent = 0);

// The header of a picker sheet: the title at the start (a heading for screen readers) and one text button at
// the end; both are added to `into`.
QPushButton* addPickerHeader(QBoxLayout* into, QWidget* parent, const QString& title, const QString& titleName,
                             const QString& buttonText, const QString& buttonName);

// A search field with a search glyph and a clear glyph.
QLineEdit* makePickerSearchField(QWidget* parent, const QString& placeholder, const QString& objectName);

// A vertically scrolling area without frame or background of its own.
QScrollArea* transparentScrollArea(QWidget* parent, const QString& objectName);

// A draggable, scroll-controlled bottom sheet in the theme at context, with the platform's drag handle.
ui::SheetOptions pickerSheetOptions(const QWidget* context, double initial, double min, double max);

}  // namespace kv
