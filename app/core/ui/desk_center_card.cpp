/*
 * Shows a child widget as a rounded card of fixed width while useDesktopShell accepts the
 * top-level window's width, and as a plain container without margins otherwise. update_ makes that
 * choice and keeps it in _framed for paintEvent. It runs at construction, on show and whenever the
 * watched window is resized.
 */
#include "app/core/ui/desk_center_card.h"

#include "app/core/theme/semantic_colors.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kv {

namespace {
constexpr int kShadowOffset = 14;
constexpr int kShadowBlur = 36;
}  // namespace

DeskCenterCard::DeskCenterCard(QWidget* child, int cardWidth, QWidget* parent)
    : QWidget(parent), _child(child), _cardWidth(cardWidth), _layout(new QVBoxLayout(this)) {
  _layout->setContentsMargins(0, 0, 0, 0);
  _layout->addWidget(child);
  update_();
}

void DeskCenterCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QWidget* top = window();
  // After reparenting, the card can be shown in another window; the filter moves along so that
  // resizes there are noticed.
  if (top != _watched) {
    if (_watched != nullptr) _watched->removeEventFilter(this);
    _watched = top;
    _watched->installEventFilter(this);
  }
  update_();
}

bool DeskCenterCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _watched && event->type() == QEvent::Resize) update_();
  return QWidget::eventFilter(watched, event);
}

void DeskCenterCard::update_() {
  const bool framed = useDesktopShell(window()->width());
  _framed = framed;
  setObjectName(framed ? QStringLiteral("desk_center_card") : QString());
  if (framed) {
    _layout->setContentsMargins(32, 32, 32, 28);
    setFixedWidth(_cardWidth);
  } else {
    // setFixedWidth pinned both minimum and maximum, so both are released here, or the narrow
    // layout would keep the card's width.
    _layout->setContentsMargins(0, 0, 0, 0);
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
  }
  update();
}

void DeskCenterCard::paintEvent(QPaintEvent*) {
  if (!_framed) return;
  const bool dark = KvThemeBuildContext::isDarkMode(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // A soft shadow below the card, drawn as widening translucent outlines.
  for (int i = kShadowBlur / 4; i > 0; --i) {
    // 36 / 4 gives 9 layers, and 0.28 * 255 / 9 * 0.5 is about 3.97, cut to an alpha of 3 per
    // layer; the overlap builds up the darkness.
    QColor shadow(0, 0, 0, int(0.28 * 255 / (kShadowBlur / 4) * 0.5));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawRoundedRect(card.translated(0, kShadowOffset * 0.1).adjusted(-i * 0.25, 0, i * 0.25, i * 0.25), 16, 16);
  }
  p.setBrush(QColor::fromRgba(dark ? 0xFF1F2024 : 0xFFFFFFFF));
  p.setPen(QPen(KvSemanticColors(dark).separator(), 1));
  p.drawRoundedRect(card, 16, 16);
}

}  // namespace kv
