/*
 * Paints the one-time-code card by hand and leaves the timing to the model, whose callback
 * repaints the card and renews the row's accessible name. The one child is a row that takes clicks
 * and keys but has no painting of its own: the card draws the digits, the ring and the copy tile
 * at the row's geometry. The constructor takes the privacy hold before the model starts, and the
 * destructor stops the model before it lets the hold go.
 */
#include "app/ui/parts/totp_code_widget.h"

#include "app/ui/theme/app_theme.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/glyphs.h"
#include "platform/async/time_providers.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kv {
namespace {

// The tappable row: it copies on click and on Enter/Space.
class CopyRow final : public QWidget {
 public:
  CopyRow(std::function<void()> onTap, QWidget* parent) : QWidget(parent), _onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(52);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A release outside the row does nothing, so dragging off it cancels the tap.
    if (rect().contains(e->position().toPoint())) _onTap();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
      _onTap();
      return;
    }
    // Other keys go to the base class, which lets them travel on to the parent.
    QWidget::keyPressEvent(e);
  }

 private:
  std::function<void()> _onTap;
};

}  // namespace

TotpCodeWidget::TotpCodeWidget(QString seed, QString label, Copy copy, QWidget* parent)
    : QWidget(parent), _label(std::move(label)), _copy(std::move(copy)) {
  setObjectName(QStringLiteral("totpCodeWidget"));
  ProviderScope& scope = rootScope();
  _model = std::make_unique<TotpCodeModel>(std::move(seed), scope.read(clockProvider), scope.read(timerFactoryProvider),
                                           [this] {
                                             update();
                                             if (_row) _row->setAccessibleName(_model->displayCode());
                                           });
  auto* column = new QVBoxLayout(this);
  // The top margin of 48 is the tile that paintEvent() draws from y 12 to 40 plus a gap of 8; the
  // two must change together.
  column->setContentsMargins(14, 12 + 28 + 8, 14, 12);  // the title row is painted above
  _row = new CopyRow([this] { copyCode(); }, this);
  _row->setObjectName(QStringLiteral("totpCopyRow"));
  _row->setAccessibleDescription(catalogueOrEnglish(this).copy());
  column->addWidget(_row);
  setMinimumWidth(260);
  _hold.update(true);  // the code is a secret shown in clear
  // Last, because start() computes a code and runs the callback at once, and the callback reads
  // _row.
  _model->start();
}

TotpCodeWidget::~TotpCodeWidget() {
  _model->stop();
  _hold.release();
}

void TotpCodeWidget::setSeed(const QString& seed) { _model->setSeed(seed); }

void TotpCodeWidget::copyCode() {
  // The model calls its argument without testing it, and calling an empty std::function throws, so
  // an unset _copy is replaced by one that does nothing.
  if (_model->copyCode(_copy ? _copy : Copy([](const QString&) {}))) update();
}

void TotpCodeWidget::paintEvent(QPaintEvent*) {
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  AppTheme::cardDecoration(this).paint(p, rect());

  // Title row: a shield on a small accent tile and the label.
  const QRectF tile(14, 12, 28, 28);
  p.setPen(Qt::NoPen);
  p.setBrush(kv.accentTint());
  p.drawRoundedRect(tile, 8, 8);
  paintGlyph(p, KvGlyph::shield, tile.adjusted(6, 6, -6, -6), kv.accent());
  p.setFont(KvTypography::headline().toFont());
  p.setPen(kv.textPrimary());
  p.drawText(QRectF(tile.right() + 10, tile.top(), width() - tile.right() - 24, tile.height()),
             Qt::AlignVCenter | Qt::AlignLeft, p.fontMetrics().elidedText(_label, Qt::ElideRight, width() - 80));

  // The code row, always left to right.
  const QRectF row = QRectF(_row->geometry());
  KvMonoArgs big;
  big.size = 28;
  big.weight = 600;
  big.letterSpacing = 1.4;
  p.setFont(KvTypography::mono(std::nullopt, big).toFont());
  p.setPen(kv.textPrimary());
  // The 100 kept free on the right hold the ring, which starts 82 from the row's edge, and the
  // copy tile.
  p.drawText(row.adjusted(2, 0, -100, 0), Qt::AlignVCenter | Qt::AlignLeft, _model->displayCode());

  const QColor ringColor = _model->isWarning() ? kv.warning() : kv.success();
  // 82 from the right edge: 44 for the copy tile's side, 12 of gap and the ring's own 26.
  const QRectF ring(row.right() - 44 - 12 - 26, row.center().y() - 13, 26, 26);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(withOpacityPercent(ringColor, 22), 2));
  p.drawEllipse(ring.adjusted(1, 1, -1, -1));
  p.setPen(QPen(ringColor, 2, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arcs in sixteenths of a degree from three o'clock, so 90 * 16 starts at the top and
  // a negative span runs clockwise. A progress of 0.5 gives -2880, half the circle.
  p.drawArc(ring.adjusted(1, 1, -1, -1), 90 * 16, static_cast<int>(-_model->progress() * 360 * 16));
  KvMonoArgs small;
  small.size = 11;
  small.weight = 600;
  p.setFont(KvTypography::mono(std::nullopt, small).toFont());
  p.setPen(ringColor);
  p.drawText(ring, Qt::AlignCenter, QString::number(_model->remaining()));

  const QRectF copyTile(row.right() - 40, row.center().y() - 20, 40, 40);
  p.setPen(Qt::NoPen);
  p.setBrush(_model->copied() ? kv.accent() : kv.fill());
  p.drawRoundedRect(copyTile, 10, 10);
  paintGlyph(p, _model->copied() ? KvGlyph::check : KvGlyph::copy, copyTile.adjusted(10, 10, -10, -10),
             _model->copied() ? QColor(Qt::white) : kv.textSecondary());
}

}  // namespace kv
