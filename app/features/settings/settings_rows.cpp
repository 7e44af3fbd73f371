#include "app/features/settings/settings_rows.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QAbstractItemView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/ui_helpers.h"
#include "platform/state/notifier.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/layout_pass_hold.h"
#include "platform/ui/tab_order.h"

namespace kv {

namespace {

class LeadingTile final : public QWidget {
 public:
  LeadingTile(QStringView glyph, const QColor& color, QWidget* parent)
      : QWidget(parent), _icon(MaterialIcons::icon(glyph, 17, Qt::white)), _color(color) {
    setFixedSize(30, 30);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_color);
    painter.drawRoundedRect(QRectF(rect()), 7, 7);
    _icon.paint(&painter, QRect(6, 6, 18, 18));
  }

 private:
  QIcon _icon;
  QColor _color;
};

class CardFrame final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(KvThemeBuildContext::kv(this).surface());
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
  }
};

class Divider final : public QWidget {
 public:
  Divider(int indent, QWidget* parent) : QWidget(parent), _indent(indent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QColor color = KvThemeBuildContext::kv(this).separator();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    painter.fillRect(rtl ? QRect(0, 0, width() - _indent, 1) : QRect(_indent, 0, width() - _indent, 1), color);
  }

 private:
  int _indent;
};

}  // namespace

QWidget* buildSettingsLeadingIcon(QStringView glyph, const QColor& color, QWidget* parent) {
  return new LeadingTile(glyph, color, parent);
}

QLabel* settingsSectionHeader(const QString& title, QWidget* parent) {
  auto* label = new QLabel(screenUpperCase(title, parent), parent);
  label->setTextFormat(Qt::PlainText);
  label->setContentsMargins(16, 0, 16, 6);
  ui::markHeading(label);
  const QColor secondary = KvThemeBuildContext::kv(parent).textSecondary();
  styleLabel(label, KvTypography::label(secondary, 13), secondary);
  return label;
}

QWidget* settingsCard(const QString& key, QWidget* parent, QVBoxLayout** rows) {
  auto* card = new CardFrame(parent);
  card->setObjectName(key);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  *rows = column;
  return card;
}

QWidget* settingsDivider(int indent, QWidget* parent) { return new Divider(indent, parent); }

QLabel* settingsCaption(const QString& key, const QString& text, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(key);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setContentsMargins(12, 8, 12, 0);
  styleLabel(label, KvTypography::caption(std::nullopt), color);
  return label;
}

SettingsSwitch::SettingsSwitch(const QString& key, bool checked, QWidget* parent) : QCheckBox(parent) {
  setObjectName(key);
  setChecked(checked);
  setFixedSize(51, 31);
  setCursor(Qt::PointingHandCursor);
}

void SettingsSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  QColor track = isChecked() ? kv.success() : kv.fill();
  if (!isEnabled()) track.setAlphaF(0.45);
  painter.setPen(Qt::NoPen);
  painter.setBrush(track);
  painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  const double knob = height() - 4;
  const double x = isChecked() ? width() - knob - 2 : 2;
  painter.setBrush(isEnabled() ? QColor(Qt::white) : QColor(0xEE, 0xEE, 0xEE));
  painter.drawEllipse(QRectF(x, 2, knob, knob));
  if (hasFocus()) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kv.accent(), 2));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), height() / 2.0 - 1, height() / 2.0 - 1);
  }
}

void SettingsChoiceBox::keyPressEvent(QKeyEvent* event) {
  if (view() && view()->isVisible()) {
    QComboBox::keyPressEvent(event);
    return;
  }
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      // Alt Down and Alt Up open the list as well, as on any drop-down.
      showPopup();
      return;
    default:
      break;
  }
  QComboBox::keyPressEvent(event);
}

SettingsRow::SettingsRow(const QString& key, QWidget* leading, const QString& title, const QString& subtitle,
                         SettingsRowEnd end, QWidget* parent)
    : QWidget(parent) {
  setObjectName(key);
  // The role before the name: naming the row makes its accessible object, and the role is read when it is made.
  setActivatable(end != SettingsRowEnd::none);
  setAccessibleName(title);
  const KvSemanticColors kv = KvThemeBuildContext::kv(parent);
  _row = new QHBoxLayout(this);
  _row->setContentsMargins(16, 10, 12, 10);
  _row->setSpacing(14);
  if (leading) {
    leading->setParent(this);
    _row->addWidget(leading, 0, Qt::AlignVCenter);
  }
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  _title = new QLabel(title, this);
  _title->setTextFormat(Qt::PlainText);
  _title->setWordWrap(true);
  styleLabel(_title, KvTypography::body(std::nullopt), kv.textPrimary());
  texts->addWidget(_title);
  _subtitle = new QLabel(subtitle, this);
  _subtitle->setTextFormat(Qt::PlainText);
  _subtitle->setWordWrap(true);
  _subtitle->setVisible(!subtitle.isEmpty());
  styleLabel(_subtitle, KvTypography::caption(std::nullopt), kv.textSecondary());
  texts->addWidget(_subtitle);
  _row->addLayout(texts, 1);
  _trailingAt = _row->count();
  if (end != SettingsRowEnd::none) {
    auto* mark = new QLabel(this);
    mark->setPixmap(MaterialIcons::icon(end == SettingsRowEnd::chevron ? u"chevron_right" : u"open_in_new", 16,
                                        kv.textSecondary())
                        .pixmap(16, 16));
    _row->addWidget(mark, 0, Qt::AlignVCenter);
  }
}

void SettingsRow::addTrailing(QWidget* widget) {
  widget->setParent(this);
  // A switch says what it switches: the row's title.
  if (auto* toggle = qobject_cast<SettingsSwitch*>(widget); toggle != nullptr && toggle->accessibleName().isEmpty()) {
    toggle->setAccessibleName(_title->text());
  }
  _row->insertWidget(_trailingAt++, widget, 0, Qt::AlignVCenter);
}

void SettingsRow::setActivatable(bool on) {
  _activatable = on;
  setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
  setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // A row that opens something is a button to a screen reader.
  ui::setAccessibleRole(this, on ? QAccessible::Button : QAccessible::Grouping);
}

void SettingsRow::focusInEvent(QFocusEvent* event) {
  // The ring shows for focus that came by keyboard, never for a press. Focus that comes back with the window
  // shows what it showed before; a row that never held it was handed it while the window was away (built anew
  // behind a file dialog), by the program, so it shows the ring.
  if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) {
    _ring = event->reason() != Qt::MouseFocusReason;
  } else if (!_heldFocus) {
    _ring = true;
  }
  _heldFocus = true;
  update();
  QWidget::focusInEvent(event);
}

void SettingsRow::focusOutEvent(QFocusEvent* event) {
  if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) _ring = false;
  update();
  QWidget::focusOutEvent(event);
}

void SettingsRow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!_ring || !hasFocus()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(KvThemeBuildContext::kv(this).accent(), 2));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
}

void SettingsRow::setSubtitleColor(const QColor& color) {
  styleLabel(_subtitle, KvTypography::caption(std::nullopt), color);
}

void SettingsRow::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (_activatable && isEnabled() && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit activated();
  }
}

void SettingsRow::keyPressEvent(QKeyEvent* event) {
  if (_activatable && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                       event->key() == Qt::Key_Space)) {
    emit activated();
    return;
  }
  QWidget::keyPressEvent(event);
}

QLabel* settingsPlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

QLabel* settingsDialogTitle(const QString& text, QWidget* parent) {
  QLabel* label = settingsPlainLabel(text, parent);
  QFont font = label->font();
  font.setPixelSize(17);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

SettingsSectionWidget::SettingsSectionWidget(const QString& key, QWidget* parent) : QWidget(parent) {
  setObjectName(key);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
}

void SettingsSectionWidget::watch(NotifierBase* notifier) {
  if (notifier) connect(notifier, &NotifierBase::changed, this, &SettingsSectionWidget::scheduleRebuild);
}

namespace {

// The sections that asked in this turn of the event loop, built again together on the next.
QList<QPointer<SettingsSectionWidget>>& pendingRebuilds() {
  static QList<QPointer<SettingsSectionWidget>> pending;
  return pending;
}

}  // namespace

void SettingsSectionWidget::scheduleRebuild() {
  if (_scheduled) return;
  _scheduled = true;
  QList<QPointer<SettingsSectionWidget>>& pending = pendingRebuilds();
  pending.append(this);
  if (pending.size() > 1) return;
  QMetaObject::invokeMethod(qApp, [] { _rebuildPending(); }, Qt::QueuedConnection);
}

void SettingsSectionWidget::_rebuildPending() {
  // A change of language or theme reaches every section at once: each new set of rows shown alone would lay out
  // the whole page again, and with it shape every wrapped text of the page, once per section.
  const QList<QPointer<SettingsSectionWidget>> sections = std::exchange(pendingRebuilds(), {});
  ui::LayoutPassHold hold;
  for (const QPointer<SettingsSectionWidget>& section : sections) {
    if (section) hold.hold(section);
  }
  for (const QPointer<SettingsSectionWidget>& section : sections) {
    if (section && section->_scheduled) section->rebuildNow();
  }
}

void SettingsSectionWidget::rebuildNow() {
  _scheduled = false;
  // A control of these rows that holds the focus (a theme chosen by keyboard) hands it to its new self.
  QWidget* focus = QApplication::focusWidget();
  const QString focusName = focus && _content && _content->isAncestorOf(focus) ? focus->objectName() : QString();
  // Never called under a row's own signal (changes arrive queued), so the old rows can go at once.
  const QRect place = _content ? _content->geometry() : QRect();
  // Taken out of the layout first: a layout held for a batch does not hear of a child that goes.
  if (_content) layout()->removeWidget(_content);
  delete _content;
  _content = new QWidget(this);
  // Laid out at the width it will have, not at a new widget's default one, as it shows.
  if (place.isValid()) _content->setGeometry(place);
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  build(_content, column);
  layout()->addWidget(_content);
  // The new controls take their place in the Tab order among those around them, not at the window's end.
  ui::orderTabStopsAsBuilt(ui::tabScopeOf(this));
  // Shown now rather than on the layout's next turn: the list keeps its height, and its scroll place, meanwhile.
  _content->show();
  // A section with no rows takes no space.
  setVisible(column->count() > 0);
  if (focusName.isEmpty()) return;
  for (QWidget* w : _content->findChildren<QWidget*>(focusName)) {
    if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus)) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

void SettingsSectionWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if ((event->type() == QEvent::LanguageChange && !_rowsRetranslate) || event->type() == QEvent::PaletteChange) {
    scheduleRebuild();
  }
}

}  // namespace kv
