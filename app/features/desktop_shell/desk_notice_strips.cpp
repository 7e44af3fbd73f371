/*
 * Stacks notices in a column: a clickable sync warning, with room for a banner above it. A sync
 * state given to the container goes on to the strip, which hides itself when the state has no
 * title and otherwise stores the message and paints it. A click on the strip ends in onSyncOpen,
 * if that is set.
 */
#include "app/features/desktop_shell/desk_notice_strips.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/parts/catalogue_adapters.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/l10n/app_localizations.h"

namespace kv {

DeskSyncStrip::DeskSyncStrip(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("desk_sync_strip"));
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(36);
  // Stays hidden until setState brings a state with a title.
  hide();
}

void DeskSyncStrip::setState(const DeskSyncState& state) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const std::optional<QString> title = state.stripTitle(t);
  if (!title) {
    message_.clear();
    hide();
    return;
  }
  message_ = state.providerName() + QStringLiteral(": ") + *title;
  // The text is painted by hand and never set as the button's text, so a screen reader needs it as
  // the accessible name.
  setAccessibleName(message_ + QStringLiteral(". ") + t.cloudSyncSection());
  show();
  update();
}

void DeskSyncStrip::paintEvent(QPaintEvent*) {
  const DeskPalette pal = DeskPalette::of(this);
  const AppLocalizations& t = catalogueOrEnglish(this);
  QPainter p(this);
  QColor fill = pal.warning();
  fill.setAlphaF(0.10);
  p.fillRect(rect(), fill);
  QColor border = pal.warning();
  border.setAlphaF(0.35);
  p.fillRect(QRect(0, height() - 1, width(), 1), border);
  const double cy = height() / 2.0;
  deskGlyph(QStringLiteral("warning"), 16, pal.warningText()).paint(&p, QRect(14, int(cy - 8), 16, 16));
  const QFont bold = DeskText::base(12.5, 600);
  const QString section = t.cloudSyncSection();
  const double sectionW = QFontMetricsF(bold).horizontalAdvance(section) + 1;
  const double end = width() - 12 - 13;
  const double msgX = 14 + 16 + 10;
  // The message gets what the fixed parts leave. At width 400, `end` is 375; a section 81 wide
  // leaves 375 - 81 - 10 - 40 = 244. In a narrow strip this stops at 0.
  const double msgW = std::max(0.0, end - sectionW - 10 - msgX);
  const QFont font = DeskText::base(12.5);
  p.setFont(font);
  p.setPen(pal.text());
  p.drawText(QRectF(msgX, 0, msgW, height()), Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetricsF(font).elidedText(message_, Qt::ElideRight, msgW));
  p.setFont(bold);
  p.setPen(pal.warningText());
  p.drawText(QRectF(end - sectionW, 0, sectionW, height()), Qt::AlignVCenter | Qt::AlignLeft, section);
  deskGlyph(QStringLiteral("chevron_right"), 13, pal.warningText())
      .paint(&p, QRect(int(end), int(cy - 6.5), 13, 13));
}

DeskNoticeStrips::DeskNoticeStrips(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("desk_notice_strips"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  sync_ = new DeskSyncStrip(this);
  column->addWidget(sync_);
  connect(sync_, &QAbstractButton::clicked, this, [this] {
    if (onSyncOpen) onSyncOpen();
  });
}

// The banner must not be null. Index 0 puts it above the sync strip, and the cast holds because
// the constructor installs a QVBoxLayout.
void DeskNoticeStrips::setKeyBanner(QWidget* banner) {
  banner->setParent(this);
  static_cast<QVBoxLayout*>(layout())->insertWidget(0, banner);
}

void DeskNoticeStrips::setSyncState(const DeskSyncState& state) { sync_->setState(state); }

}  // namespace kv
