#include "app/features/desktop_shell/desk_style.h"

#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "platform/core/display_text.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/reduce_motion.h"
#include "platform/ui/tab_order.h"
#include "platform/ui/text_line.h"

namespace kv {

DeskPalette DeskPalette::of(const QWidget* context) { return DeskPalette{KvThemeBuildContext::isDarkMode(context)}; }

QFont DeskText::base(double size, int weight) {
  QFont font;
  font.setFamilies({QStringLiteral("Onest"), QStringLiteral("Segoe UI"), QStringLiteral("Roboto"),
                    QStringLiteral(".SF Pro Text"), QStringLiteral("Noto Sans")});
  font.setPixelSize(qRound(size));
  font.setWeight(static_cast<QFont::Weight>(weight));
  font.setHintingPreference(ui::kStableTextHinting);
  return font;
}

QFont DeskText::mono(double size, int weight) {
  QFont font;
  font.setFamilies({QStringLiteral("JetBrains Mono"), QStringLiteral("SF Mono"), QStringLiteral("Menlo"),
                    QStringLiteral("Consolas"), QStringLiteral("Roboto Mono"), QStringLiteral("monospace")});
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(qRound(size));
  font.setWeight(static_cast<QFont::Weight>(weight));
  font.setHintingPreference(ui::kStableTextHinting);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
  return font;
}

QFont DeskText::section(const QString& text) {
  QFont font = base(10.5, 600);
  const auto joins = [](char32_t c) {
    const QChar::Script script = QChar::script(c);
    return script == QChar::Script_Devanagari || script == QChar::Script_Bengali || script == QChar::Script_Arabic;
  };
  const bool joined = std::any_of(text.cbegin(), text.cend(), [&](QChar c) { return joins(c.unicode()); });
  if (!joined) font.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
  return font;
}

int deskMotion() { return ui::reduceMotion() ? 0 : 120; }

QIcon deskGlyph(const QString& name, double size, const QColor& color) { return MaterialIcons::icon(name, size, color); }

int deskLineHeight(const QString& text, const QFont& font) { return ui::lineHeightOf(text, font); }

void deskDrawLine(QPainter* p, const QRectF& box, Qt::Alignment align, const QString& text, bool user) {
  QString shown = user ? userTextForDisplay(text) : text;
  const int flags = int(align) | Qt::TextSingleLine | (user ? ownDirection(shown) : 0);
  QString fitted = ui::elidedToFit(shown, p->font(), int(std::floor(box.width())));
  p->drawText(box, flags, fitted);
  // A user's text (a user name in the list) is drawn from copies of its own, made at every paint.
  if (user) {
    wipe(fitted);
    wipe(shown);
  }
}

void deskStyleDropDown(QComboBox* box) {
  if (!box) return;
  const DeskPalette pal = DeskPalette::of(box);
  const QColor surface = pal.surface();
  const QColor tint = pal.selectionFill();
  // The tint is translucent: the list draws it over its own surface.
  const double a = tint.alphaF();
  const QColor selected = QColor::fromRgbF(surface.redF() * (1 - a) + tint.redF() * a,
                                           surface.greenF() * (1 - a) + tint.greenF() * a,
                                           surface.blueF() * (1 - a) + tint.blueF() * a);
  const QString rule = QStringLiteral(
                           "QComboBox QAbstractItemView { background: %1; color: %2; selection-background-color: %3;"
                           " selection-color: %2; }")
                           .arg(surface.name(), pal.text().name(), selected.name());
  QString sheet = box->styleSheet();
  const qsizetype old = sheet.indexOf(QStringLiteral("QComboBox QAbstractItemView"));
  if (old >= 0) sheet.truncate(old);
  // A list, not the style's menu: the menu draws its highlighted entry in the style's own colours.
  if (!sheet.contains(QStringLiteral("combobox-popup"))) sheet += QStringLiteral("QComboBox { combobox-popup: 0; }");
  box->setStyleSheet(sheet + rule);
}

QString deskShortcutLabel(const QString& key, bool shift) {
  // The key legends of the screens' language (German keyboards read "Strg").
  const AppLocalizations& l10n = catalogueOrEnglish(nullptr);
  QStringList parts{l10n.deskKeyNameCtrl()};
  if (shift) parts.append(l10n.deskKeyNameShift());
  parts.append(key);
  return parts.join(QLatin1Char(' '));
}

QString deskTooltipWithShortcut(const QString& text, const QString& shortcut) {
  return text + QStringLiteral(" (") + shortcut + QLatin1Char(')');
}

// ---- focus across a rebuild ----

std::optional<DeskHeldFocus> deskHeldFocus(const QWidget* part) {
  const QWidget* focus = QApplication::focusWidget();
  if (!focus || !part || !part->isAncestorOf(focus) || focus->objectName().isEmpty()) return std::nullopt;
  const auto* button = qobject_cast<const DeskButton*>(focus);
  return DeskHeldFocus{focus->objectName(), !button || button->ringShown()};
}

bool deskGiveFocusBack(QWidget* part, const DeskHeldFocus& held, const QList<QPointer<QWidget>>& going) {
  const auto gone = [&going](const QWidget* w) {
    return std::any_of(going.cbegin(), going.cend(),
                       [w](const QPointer<QWidget>& g) { return g && (g == w || g->isAncestorOf(w)); });
  };
  for (QWidget* w : part->findChildren<QWidget*>(held.name)) {
    if (gone(w) || !w->isEnabled() || !ui::isTabStop(w)) continue;
    w->setFocus(held.ring ? Qt::TabFocusReason : Qt::MouseFocusReason);
    return true;
  }
  return false;
}

// ---- button ----

DeskButton::DeskButton(Spec spec, QWidget* parent) : QAbstractButton(parent) {
  // A button that may say it is selected, never a check box (its check state only draws the selection).
  ui::setAccessibleRole(this, QAccessible::Button);
  setAttribute(Qt::WA_Hover);
  setSpec(std::move(spec));
}

void DeskButton::setSpec(Spec spec) {
  spec_ = std::move(spec);
  _applyFlags();
  updateGeometry();
  update();
}

void DeskButton::_applyFlags() {
  setEnabled(spec_.enabled);
  setFocusPolicy(spec_.enabled ? Qt::StrongFocus : Qt::NoFocus);
  setCursor(spec_.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setToolTip(spec_.tooltip);
  setToolTipDuration(-1);
  setText(spec_.label);
  setFont(DeskText::base(12.5, spec_.primary ? 600 : 500));
  // The visible label speaks for itself; an icon-only button is named by its tooltip.
  setAccessibleName(spec_.label.isEmpty() ? spec_.tooltip : spec_.label);
  setCheckable(spec_.selected);
  setChecked(spec_.selected);
  ui::setAccessibleSelected(this, spec_.selected);
}

namespace {

// A labelled button is as high as its label's line in the face that draws it: Urdu's Nastaliq stands far taller.
int buttonHeight(const DeskButton::Spec& spec, const QFont& font) {
  return spec.label.isEmpty() ? spec.height : std::max(spec.height, ui::lineHeightOf(spec.label, font) + 6);
}

}  // namespace

QSize DeskButton::sizeHint() const {
  const bool hasLabel = !spec_.label.isEmpty();
  const int height = buttonHeight(spec_, font());
  if (!hasLabel && spec_.kbd.isEmpty()) return {height, height};
  const double pad = hasLabel ? (spec_.primary ? 12 : 9) : 6;
  double w = 2 * pad;
  if (!spec_.icon.isEmpty()) w += 16;
  if (hasLabel) {
    if (!spec_.icon.isEmpty()) w += 6;
    w += ui::lineWidthOf(spec_.label, font()) + 1;
  }
  if (!spec_.kbd.isEmpty()) w += 6 + QFontMetricsF(DeskText::mono(10.5, 500)).horizontalAdvance(spec_.kbd) + 10;
  return {std::max(height, int(std::ceil(w))), height};
}

QSize DeskButton::minimumSizeHint() const { return {spec_.height, buttonHeight(spec_, font())}; }

void DeskButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void DeskButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void DeskButton::focusInEvent(QFocusEvent* event) {
  // The ring shows for focus that came by keyboard or was handed over by the program, never for a press; focus
  // that comes back with the window (or from a closed menu) shows what it showed before.
  switch (event->reason()) {
    case Qt::MouseFocusReason:
      focused_ = false;
      break;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
      break;
    default:
      focused_ = true;
  }
  update();
  QAbstractButton::focusInEvent(event);
}

void DeskButton::focusOutEvent(QFocusEvent* event) {
  // Kept while the window or a menu holds the focus for a moment: it comes back the way it went.
  if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) focused_ = false;
  update();
  QAbstractButton::focusOutEvent(event);
}

void DeskButton::paintEvent(QPaintEvent*) {
  const DeskPalette pal = DeskPalette::of(this);
  QColor content;
  QColor fill = Qt::transparent;
  if (spec_.primary) {
    fill = hovered_ && spec_.enabled ? pal.accentFillHover() : pal.accentFill();
    content = pal.onAccent();
  } else if (spec_.selected) {
    content = pal.accentText();
    fill = pal.accentWash();
  } else {
    content = spec_.danger ? pal.dangerText() : pal.text();
    if (hovered_ && spec_.enabled) fill = pal.hoverFill();
  }
  if (!spec_.enabled) content = pal.textDisabled();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
  QPainterPath path;
  path.addRoundedRect(box, 7, 7);
  p.fillPath(path, fill);
  if (focused_ && hasFocus()) {
    p.setPen(QPen(pal.accent(), 1.5));
    p.drawPath(path);
  } else if (spec_.outlined) {
    p.setPen(QPen(pal.line(), 1));
    p.drawPath(path);
  }
  const bool hasLabel = !spec_.label.isEmpty();
  const QFont font = DeskText::base(12.5, spec_.primary ? 600 : 500);
  const QFontMetricsF fm(font);
  const QFont kbdFont = DeskText::mono(10.5, 500);
  const QFontMetricsF kfm(kbdFont);
  const double pad = hasLabel ? (spec_.primary ? 12 : 9) : 0;
  const double iconW = spec_.icon.isEmpty() ? 0 : 16;
  const double kbdW = spec_.kbd.isEmpty() ? 0 : kfm.horizontalAdvance(spec_.kbd) + 8;
  const double gapIcon = iconW > 0 && hasLabel ? 6 : 0;
  const double gapKbd = kbdW > 0 ? 6 : 0;
  double labelW = hasLabel ? fm.horizontalAdvance(spec_.label) : 0;
  const double room = width() - 2 * pad - iconW - gapIcon - gapKbd - kbdW;
  if (labelW > room) labelW = std::max(0.0, room);
  const double total = iconW + gapIcon + labelW + gapKbd + kbdW;
  double x = (width() - total) / 2;
  const double cy = height() / 2.0;
  // Laid out from the leading edge: icon, label, key cap; mirrored in right-to-left languages.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const auto at = [&](double from, double w) { return rtl ? width() - from - w : from; };
  if (iconW > 0) {
    deskGlyph(spec_.icon, 16, content).paint(&p, QRect(int(at(x, 16)), int(cy - 8), 16, 16));
    x += iconW + gapIcon;
  }
  if (hasLabel) {
    p.setFont(font);
    p.setPen(content);
    const QString shown = fm.elidedText(spec_.label, Qt::ElideRight, labelW + 0.5);
    setProperty("kvElided", shown != spec_.label);  // for the layout check, which cannot read a painted label
    p.drawText(QRectF(at(x, labelW + 1), 0, labelW + 1, height()), Qt::AlignVCenter | Qt::AlignLeading, shown);
    x += labelW + gapKbd;
  } else if (kbdW > 0) {
    x += gapKbd;
  }
  if (kbdW > 0) {
    const bool onAccent = spec_.primary;
    const QColor kbdText = onAccent ? QColor(255, 255, 255, 217) : pal.textMuted();
    const QColor kbdBorder = onAccent ? QColor(255, 255, 255, 102) : pal.line();
    const QRectF cap(at(x, kbdW), cy - kfm.height() * 0.75, kbdW, kfm.height() * 1.5);
    p.setPen(QPen(kbdBorder, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(cap.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setFont(kbdFont);
    p.setPen(kbdText);
    p.drawText(cap, Qt::AlignCenter, spec_.kbd);
  }
}

// ---- separator ----

DeskVSep::DeskVSep(QWidget* parent) : QWidget(parent) { setFixedSize(5, 20); }

void DeskVSep::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(2, 0, 1, 20), DeskPalette::of(this).line());
}

// ---- segmented control ----

namespace {

class DeskSegmentButton final : public QAbstractButton {
 public:
  DeskSegmentButton(QString icon, QString label, bool iconOnly, QWidget* parent)
      : QAbstractButton(parent), icon_(std::move(icon)), label_(std::move(label)), iconOnly_(iconOnly) {
    // A button that says whether it is the chosen one, not a check box.
    ui::setAccessibleRole(this, QAccessible::Button);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(label_);
    setToolTip(iconOnly_ ? label_ : QString());
    setFont(DeskText::base(12.5, 600));
    // As high as the label's line in the face that draws it: Urdu's Nastaliq stands far taller than the font.
    height_ = iconOnly_ ? 26 : std::max(26, ui::lineHeightOf(label_, font()) + 6);
    if (!iconOnly_) setText(label_);
    setFixedHeight(height_);
  }
  QSize sizeHint() const override {
    double w = 24;
    if (!icon_.isEmpty()) w += 15;
    if (!iconOnly_) {
      if (!icon_.isEmpty()) w += 6;
      w += ui::lineWidthOf(label_, font()) + 1;
    }
    return {int(std::ceil(w)), height_};
  }

 protected:
  void checkStateSet() override { ui::setAccessibleSelected(this, isChecked()); }
  // A click does not check the segment by itself: the row moves its one selection as it takes the value, so no
  // picture shows the old and the new segment selected together.
  void nextCheckState() override {}
  void paintEvent(QPaintEvent*) override {
    const DeskPalette pal = DeskPalette::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    if (selected) {
      QPainterPath shadow;
      shadow.addRoundedRect(QRectF(rect()).adjusted(0, 1, 0, 0), 7, 7);
      p.fillPath(shadow, QColor(0, 0, 0, 46));
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -1), 7, 7);
      p.fillPath(path, pal.surface());
    }
    // A segment takes the focus by keyboard only, so a focused one always shows the ring.
    if (hasFocus()) {
      p.setPen(QPen(pal.accent(), 1.5));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 7, 7);
    }
    double x = 12;
    if (!icon_.isEmpty()) {
      deskGlyph(icon_, 15, selected ? pal.accent() : pal.textMuted())
          .paint(&p, QRect(iconOnly_ ? (width() - 15) / 2 : int(x), (height() - 15) / 2, 15, 15));
      x += 21;
    }
    if (!iconOnly_) {
      p.setFont(font());
      p.setPen(selected ? pal.text() : pal.textMuted());
      const QFontMetricsF fm(p.font());
      const QString shown = fm.elidedText(label_, Qt::ElideRight, width() - x - 11);
      setProperty("kvElided", shown != label_);  // for the layout check, which cannot read a painted label
      p.drawText(QRectF(x, 0, width() - x - 11, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
    }
  }

 private:
  QString icon_;
  QString label_;
  bool iconOnly_;
  int height_ = 26;
};

}  // namespace

DeskSegmented::DeskSegmented(QList<Segment> segments, bool iconOnly, QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)), iconOnly_(iconOnly) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(0);
  _rebuild();
}

void DeskSegmented::_rebuild() {
  for (QAbstractButton* b : buttons_) delete b;
  buttons_.clear();
  for (const Segment& s : segments_) {
    const bool iconOnly = iconOnly_ && !s.icon.isEmpty();
    auto* b = new DeskSegmentButton(s.icon, s.label, iconOnly, this);
    b->setObjectName(QStringLiteral("desk_seg_") + s.key);
    b->setChecked(s.value == value_);
    const QVariant v = s.value;
    connect(b, &QAbstractButton::clicked, this, [this, v] {
      setValue(v);
      if (onChanged) onChanged(v);
    });
    layout()->addWidget(b);
    buttons_.append(b);
    // Built again while shown (a change of language): a new child of a shown widget starts hidden.
    b->show();
  }
  setFixedSize(layout()->sizeHint());
  layout()->activate();
}

void DeskSegmented::setValue(const QVariant& value) {
  value_ = value;
  for (int i = 0; i < buttons_.size(); ++i) buttons_.at(i)->setChecked(segments_.at(i).value == value_);
}

void DeskSegmented::setLabels(const QStringList& labels) {
  bool changed = false;
  for (int i = 0; i < segments_.size() && i < labels.size(); ++i) {
    changed = changed || segments_.at(i).label != labels.at(i);
    segments_[i].label = labels.at(i);
  }
  if (changed) _rebuild();
}

void DeskSegmented::setIconOnly(bool iconOnly) {
  if (iconOnly == iconOnly_) return;
  iconOnly_ = iconOnly;
  _rebuild();
}

void DeskSegmented::paintEvent(QPaintEvent*) {
  const DeskPalette pal = DeskPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
  p.fillPath(path, pal.hoverFill());
  p.setPen(QPen(pal.line(), 1));
  p.drawPath(path);
}

// ---- key cap and check box ----

DeskKbd::DeskKbd(QString label, bool onAccent, QWidget* parent)
    : QWidget(parent), onAccent_(onAccent) {
  setObjectName(QStringLiteral("desk_kbd"));
  // Read as the keys it shows: a list of shortcuts is its actions and their keys.
  ui::setAccessibleRole(this, QAccessible::StaticText);
  setLabel(std::move(label));
}

void DeskKbd::setLabel(QString label) {
  label_ = std::move(label);
  setAccessibleName(label_);
  const QFontMetricsF fm(DeskText::mono(10.5, 500));
  setFixedSize(int(std::ceil(fm.horizontalAdvance(label_))) + 10, int(std::ceil(fm.height() * 1.5)));
  update();
}

void DeskKbd::paintEvent(QPaintEvent*) {
  const DeskPalette pal = DeskPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor border = onAccent_ ? QColor(255, 255, 255, 102) : pal.line();
  QColor ink = onAccent_ ? QColor(255, 255, 255, 217) : pal.textMuted();
  p.setPen(QPen(border, 1));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  p.setFont(DeskText::mono(10.5, 500));
  p.setPen(ink);
  // Keys read left to right in every language: "Ctrl /", never "/ Ctrl".
  p.drawText(rect(), Qt::AlignCenter | Qt::TextForceLeftToRight, label_);
}

DeskCheckBox::DeskCheckBox(std::optional<bool> value, QString semanticLabel, QWidget* parent)
    : QAbstractButton(parent) {
  ui::setAccessibleRole(this, QAccessible::CheckBox);
  setFixedSize(30, 30);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setCheckable(true);
  setValue(value, semanticLabel);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // The owner decides the new value and sets it back.
    setChecked(value_ != std::optional<bool>(false));
    if (onTap) onTap();
  });
}

void DeskCheckBox::setValue(std::optional<bool> value, const QString& semanticLabel) {
  value_ = value;
  setChecked(value_ != std::optional<bool>(false));
  setAccessibleName(semanticLabel);
  // Mixed is told apart from checked for assistive technologies.
  ui::setAccessibleCheckState(this, !value_ ? Qt::PartiallyChecked : *value_ ? Qt::Checked : Qt::Unchecked);
  update();
}

void DeskCheckBox::paintEvent(QPaintEvent*) {
  const DeskPalette pal = DeskPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool checked = value_ != std::optional<bool>(false);
  const QRectF box((width() - 15) / 2.0, (height() - 15) / 2.0, 15, 15);
  QPainterPath path;
  path.addRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
  if (checked) p.fillPath(path, pal.accentFill());
  p.setPen(QPen(checked ? pal.accentFill() : pal.textMuted(), 1.5));
  p.drawPath(path);
  // Only a box reached by Tab takes the focus: the ring shows whenever it holds it.
  if (hasFocus()) {
    p.setPen(QPen(pal.accent(), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(3.75, 3.75, -3.75, -3.75), 6, 6);
  }
  if (!checked) return;
  const QString glyph = value_ ? QStringLiteral("check") : QStringLiteral("remove");
  deskGlyph(glyph, 11, Qt::white).paint(&p, QRect(int(box.center().x() - 5.5), int(box.center().y() - 5.5), 11, 11));
}

// ---- strength bar ----

DeskStrengthBar::DeskStrengthBar(int level, double segmentWidth, QWidget* parent)
    : QWidget(parent), level_(std::clamp(level, 0, 4)), segmentWidth_(segmentWidth) {
  setFixedSize(int(std::ceil(4 * (segmentWidth_ + 2))), segmentHeight(segmentWidth_));
}

QColor DeskStrengthBar::colorFor(int level, const DeskPalette& palette) {
  if (level <= 2) return palette.danger();
  return level == 3 ? palette.warning() : palette.success();
}

void DeskStrengthBar::paintEvent(QPaintEvent*) {
  const DeskPalette pal = DeskPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  for (int i = 1; i <= 4; ++i) {
    const double start = (i - 1) * (segmentWidth_ + 2);
    const double x = rtl ? width() - start - segmentWidth_ : start;
    p.setBrush(i <= level_ ? colorFor(level_, pal) : pal.line());
    p.drawRoundedRect(QRectF(x, 0, segmentWidth_, height()), 2, 2);
  }
}

}  // namespace kv
