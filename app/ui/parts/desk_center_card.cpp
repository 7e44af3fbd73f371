#include "app/ui/parts/desk_center_card.h"

#include "app/ui/theme/semantic_colors.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kv {

namespace {
constexpr int kShadowOffset = 14;
constexpr int kShadowBlur = 36;
constexpr double kShadowOpacity = 0.28;
// The desk's hairline colour.
constexpr QRgb kLineDark = 0xFF2D2F35;
constexpr QRgb kLineLight = 0xFFE2E4E8;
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
  const bool changed = framed != _framed || (framed && graphicsEffect() == nullptr);
  _framed = framed;
  setObjectName(framed ? QStringLiteral("desk_center_card") : QString());
  if (framed) {
    _layout->setContentsMargins(32, 32, 32, 28);
    setFixedWidth(_cardWidth);
  } else {
    _layout->setContentsMargins(0, 0, 0, 0);
    setMinimumWidth(0);
    // No wider than the column it holds: the row around the card centres it, and a wrapped text inside is
    // measured at the width it is drawn at (measured at the row's width, a paragraph lost its first and last
    // lines in a window just below the desktop width).
    setMaximumWidth(_child->maximumWidth());
  }
  if (changed) {
    // The shadow falls outside the card, which the card's own painting cannot reach.
    if (framed) {
      auto* shadow = new QGraphicsDropShadowEffect(this);
      shadow->setBlurRadius(kShadowBlur);
      shadow->setOffset(0, kShadowOffset);
      shadow->setColor(QColor(0, 0, 0, qRound(kShadowOpacity * 255)));
      setGraphicsEffect(shadow);
    } else {
      setGraphicsEffect(nullptr);
    }
  }
  update();
}

void DeskCenterCard::paintEvent(QPaintEvent*) {
  if (!_framed) return;
  const bool dark = KvThemeBuildContext::isDarkMode(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setBrush(QColor::fromRgba(dark ? 0xFF1F2024 : 0xFFFFFFFF));
  p.setPen(QPen(QColor::fromRgba(dark ? kLineDark : kLineLight), 1));
  p.drawRoundedRect(card, 16, 16);
}

}  // namespace kv
