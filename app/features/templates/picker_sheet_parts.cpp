/*
 * Supplies the building blocks of the picker sheets: cards, tappable rows, icon labels, dividers,
 * a header, a search field, a scroll area and the sheet's options. The factory functions create
 * widgets under the given parent and hand back a pointer for the caller to connect or fill.
 * Colours given to labels, icons and style sheets are fixed at creation, whereas the card and the
 * row's highlight are looked up at each paint. A sheet therefore has to rebuild such parts when
 * the theme changes.
 */
#include "app/features/templates/picker_sheet_parts.h"

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/ui_host_styles.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/ui_helpers.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/text_line.h"

#include <QAction>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>

namespace kv {

QString standardButtonLabel(QDialogButtonBox::StandardButton button) {
  const AppLocalizations& l10n = catalogueOrEnglish(nullptr);
  switch (button) {
    case QDialogButtonBox::Cancel:
      return l10n.cancel();
    case QDialogButtonBox::Ok:
      return l10n.ok();
    case QDialogButtonBox::Close:
    default:
      return l10n.toolkitClose();
  }
}

PickerCard::PickerCard(QWidget* parent) : QWidget(parent) {}

void PickerCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  AppTheme::cardDecoration(this).paint(p, QRectF(rect()));
}

PickerTile::PickerTile(QWidget* leading, const QString& title, const QString& subtitle, QWidget* trailing, bool card,
                       QWidget* parent)
    : QAbstractButton(parent), _card(card), _fullSubtitle(subtitle) {
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 10, 12, 10);
  row->setSpacing(12);
  // A null part is simply left out of the row; one that is passed in becomes the tile's child and
  // is deleted with it.
  if (leading) {
    leading->setParent(this);
    row->addWidget(leading, 0, Qt::AlignVCenter);
  }
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  _title = new QLabel(title, this);
  _title->setObjectName(QStringLiteral("picker_tile_title"));
  styleLabel(_title, KvTypography::body(kv.textPrimary()), kv.textPrimary());
  texts->addWidget(_title);
  // Without a subtitle no label is made and _subtitle stays null, which subtitleLabel's callers
  // and the resize code have to allow for.
  if (!subtitle.isEmpty()) {
    _subtitle = new QLabel(subtitle, this);
    _subtitle->setObjectName(QStringLiteral("picker_tile_subtitle"));
    // Ignoring the label's own width keeps a long subtitle from widening the row, and keeps
    // replacing its text from changing the width it was just cut to.
    _subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    styleLabel(_subtitle, KvTypography::caption(kv.textSecondary()), kv.textSecondary());
    // Shortened to the width the row's layout gives it, which it learns after the row's own resize.
    _subtitle->installEventFilter(this);
    texts->addWidget(_subtitle);
  }
  row->addLayout(texts, 1);
  if (trailing) {
    trailing->setParent(this);
    row->addWidget(trailing, 0, Qt::AlignVCenter);
  }
  // Runs after the parts are in place and also reaches widgets nested inside them, so that a press
  // on any of them lands on the button itself.
  for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Built from the full subtitle, so a screen reader also gets the words that the ellipsis hides.
  setAccessibleName(subtitle.isEmpty() ? title : title + QStringLiteral(", ") + subtitle);
}

// Keeps the row at least 44 by 44 as a touch target: a layout hint of 120 by 38 becomes 120 by 44.
QSize PickerTile::sizeHint() const { return layout()->sizeHint().expandedTo(QSize(44, 44)); }

void PickerTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (_card) AppTheme::cardDecoration(this).paint(p, QRectF(rect()));
  if (isDown() || hasFocus()) {
    QColor overlay = KvThemeBuildContext::kv(this).fill();
    // Replaces the alpha of the theme's colour rather than scaling it.
    overlay.setAlphaF(0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(overlay);
    p.drawRoundedRect(QRectF(rect()), _card ? 12 : 0, _card ? 12 : 0);
  }
}

void PickerTile::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  if (_subtitle) {
    const int width = std::max(0, _subtitle->width());
    // Cut from the stored full text and not from what the label shows, so that words come back
    // when the row grows wider.
    _subtitle->setText(ui::elidedToFit(_fullSubtitle, _subtitle->font(), width));
  }
}

bool PickerTile::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _subtitle && event->type() == QEvent::Resize) {
    // The label's new width is known here, whereas the tile's own resizeEvent can run while the
    // label still has its old one. The event is then passed on, so the label handles its resize as
    // usual.
    _subtitle->setText(ui::elidedToFit(_fullSubtitle, _subtitle->font(), std::max(0, _subtitle->width())));
  }
  return QAbstractButton::eventFilter(watched, event);
}

QIcon itemGlyphIcon(ItemGlyph glyph, double size, const QColor& color) {
  // Two device pixels for each logical one: size 20 makes a 40 by 40 pixmap. With the ratio set
  // before the painter opens, the drawing below still works in coordinates from 0 to 20.
  QPixmap pixmap(QSize(int(size * 2), int(size * 2)));
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setFont(MaterialIcons::font(size));
  p.setPen(color);
  p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, MaterialIcons::text(glyph));
  return QIcon(pixmap);
}

QLabel* itemGlyphLabel(ItemGlyph glyph, double size, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(itemGlyphIcon(glyph, size, color).pixmap(QSize(int(size), int(size))));
  label->setFixedSize(int(size), int(size));
  return label;
}

QLabel* chevronLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(MaterialIcons::icon(u"chevron_right", 20,
                                       KvThemeBuildContext::kv(parent).textTertiary())
                       .pixmap(QSize(20, 20)));
  label->setFixedSize(20, 20);
  return label;
}

QWidget* pickerDivider(QWidget* parent, int indent) {
  auto* holder = new QWidget(parent);
  holder->setObjectName(QStringLiteral("picker_divider"));
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // A spacing item, not a margin: the box layout mirrors its items in right to left, never its margins.
  row->addSpacing(indent);
  auto* line = new QWidget(holder);
  line->setFixedHeight(1);
  line->setAttribute(Qt::WA_StyledBackground);
  // HexArgb writes the colour as #AARRGGBB; the default form of name() would drop the alpha of a
  // translucent separator.
  line->setStyleSheet(QStringLiteral("background: %1;")
                          .arg(KvThemeBuildContext::kv(parent).separator().name(QColor::HexArgb)));
  row->addWidget(line);
  holder->setFixedHeight(1);
  return holder;
}

QPushButton* addPickerHeader(QBoxLayout* into, QWidget* parent, const QString& title, const QString& titleName,
                             const QString& buttonText, const QString& buttonName) {
  const KvSemanticColors kv = KvThemeBuildContext::kv(parent);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(16, 4, 8, 4);
  auto* label = new QLabel(title, parent);
  label->setObjectName(titleName);
  ui::markHeading(label);
  styleLabel(label, KvTypography::headline(), kv.textPrimary());
  // The stretch gives the title the spare width, which pushes the button to the far end.
  row->addWidget(label, 1);
  auto* button = new QPushButton(buttonText, parent);
  button->setObjectName(buttonName);
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumSize(44, 44);
  AppTheme::setButtonKind(button, KvButtonKind::text);
  row->addWidget(button);
  // The layout only positions the row. Title and button are children of `parent`, which should
  // therefore be the widget that `into` lays out.
  into->addLayout(row);
  return button;
}

QLineEdit* makePickerSearchField(QWidget* parent, const QString& placeholder, const QString& objectName) {
  const KvSemanticColors kv = KvThemeBuildContext::kv(parent);
  auto* field = new QLineEdit(parent);
  field->setObjectName(objectName);
  field->setPlaceholderText(placeholder);
  // The placeholder disappears once text is typed, while the accessible name stays.
  field->setAccessibleName(placeholder);
  field->setClearButtonEnabled(true);
  // The clear button has to exist before it can be named, so enabling it comes first.
  ui::nameClearButton(field, catalogueOrEnglish(parent).fieldUiClearValue());
  ui::hideFieldIcon(field, field->addAction(MaterialIcons::icon(u"search", 20, kv.textSecondary()),
                                            QLineEdit::LeadingPosition));
  ui::holdWholeLine(field);
  return field;
}

QScrollArea* transparentScrollArea(QWidget* parent, const QString& objectName) {
  auto* scroll = new QScrollArea(parent);
  scroll->setObjectName(objectName);
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, which suits a list that only scrolls down. A caller
  // that wants sideways scrolling sets the bar policies again, as the template picker does for its
  // chips.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // No Tab stop of its own, where it would show no focus: Tab into a control below the fold scrolls to it.
  scroll->setFocusPolicy(Qt::NoFocus);
  // The second selector reaches the content widget, which is a child of the viewport and so a
  // grandchild of the area. Widgets deeper inside keep their own backgrounds.
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  return scroll;
}

ui::SheetOptions pickerSheetOptions(const QWidget* context, double initial, double min, double max) {
  const bool dark = KvThemeBuildContext::isDarkMode(context);
  // The themed options come first, because the lines below override parts of them.
  ui::SheetOptions options = themedSheetOptions(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
  options.style.topRadius = 14;
  options.showGrabHandle = true;
  options.draggable = ui::SheetOptions::Draggable{initial, min, max};
  return options;
}

}  // namespace kv
