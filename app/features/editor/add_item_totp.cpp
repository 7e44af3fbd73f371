/*
 * Builds the card that introduces and holds the seed row: an icon tile, a title with its badge, a
 * subtitle and a help button, with the row below them. The title and badge go to a small flow
 * widget that works without a QLayout: one geometry function both answers its size queries and
 * places the labels, so the height it reports is the height it uses. The card paints its own
 * background; the seed model is only kept for the accessor and is not read here.
 */
#include "app/features/editor/add_item_totp.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/features/editor/text_field_model.h"
#include "app/features/help/help_widgets.h"
#include "app/l10n/app_localizations.h"

namespace kv {

namespace {

// HexArgb keeps the alpha channel, which the default colour name would drop, so a translucent tint
// stays translucent in a style sheet.
QString colorCss(const QColor& color) { return color.name(QColor::HexArgb); }

// In pixels: 8 beside the title on a shared line, 4 between the lines once the badge has moved
// down.
constexpr int kFlowSpacing = 8;
constexpr int kFlowRunSpacing = 4;

}  // namespace

// The title and, after it, the badge on one line while both fit; otherwise the badge goes to a line of its
// own. Lines start at the leading edge: the right one in a right-to-left interface.
class AddItemTotpTitleFlow final : public QWidget {
 public:
  AddItemTotpTitleFlow(QLabel* title, QLabel* badge, QWidget* parent)
      : QWidget(parent), _title(title), _badge(badge) {
    setObjectName(QStringLiteral("add_item_totp_title_flow"));
    // The labels become children of this widget because arrange() sets their geometry in its
    // coordinates.
    _title->setParent(this);
    _badge->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  // Makes the enclosing layout ask heightForWidth(), so a narrow card leaves room for the second
  // line.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(width, false); }
  QSize sizeHint() const override {
    // The same sum as the test in arrange(), so at its preferred width the flow just fits on one
    // line.
    const int oneLine = naturalTitleWidth() + kFlowSpacing + _badge->sizeHint().width();
    return {oneLine, heightForWidth(oneLine)};
  }
  QSize minimumSizeHint() const override {
    // The title can wrap and the badge does not, so the badge alone sets the minimum width.
    const int badge = _badge->sizeHint().width();
    return {badge, heightForWidth(badge)};
  }

 protected:
  void resizeEvent(QResizeEvent*) override { arrange(width(), true); }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    // A change of direction leaves the size as it is, so no resize event would come to mirror the
    // labels.
    if (event->type() == QEvent::LayoutDirectionChange) arrange(width(), true);
  }

 private:
  // The title's width on one line (a wrapping label's size hint is a wrapped one).
  int naturalTitleWidth() const {
    const QMargins m = _title->contentsMargins();
    return QFontMetrics(_title->font()).horizontalAdvance(_title->text()) + 2 * _title->margin() + m.left() +
           m.right() + 1;
  }

  // Places (when `apply`) the two labels in `width`; gives the height they take.
  int arrange(int width, bool apply) const {
    const QSize badge = _badge->sizeHint();
    const int natural = naturalTitleWidth();
    // With a title of 120 and a badge of 70 the line needs 120 + 8 + 70 = 198: a width of 200
    // keeps it, 150 does not.
    const bool oneLine = natural + kFlowSpacing + badge.width() <= width;
    QRect title, badgeBox;
    if (oneLine) {
      const int titleHeight = _title->heightForWidth(natural);
      const int h = std::max(titleHeight, badge.height());
      title = QRect(0, (h - titleHeight) / 2, natural, titleHeight);
      badgeBox = QRect(natural + kFlowSpacing, (h - badge.height()) / 2, badge.width(), badge.height());
    } else {
      const int titleWidth = std::min(natural, width);
      title = QRect(0, 0, titleWidth, _title->heightForWidth(titleWidth));
      // QRect::bottom() is the last row inside the box, hence the + 1: a title 20 high ends at 19
      // and the badge starts at 24.
      badgeBox = QRect(0, title.bottom() + 1 + kFlowRunSpacing, badge.width(), badge.height());
    }
    if (apply) {
      auto mirrored = [this, width](const QRect& r) {
        // In a width of 200, a title at x 0, 120 wide, moves to x 80 and a badge at x 128, 70
        // wide, to x 2; the gap of 8 stays.
        return isRightToLeft() ? QRect(width - r.x() - r.width(), r.y(), r.width(), r.height()) : r;
      };
      _title->setGeometry(mirrored(title));
      _badge->setGeometry(mirrored(badgeBox));
    }
    return std::max(title.bottom(), badgeBox.bottom()) + 1;
  }

  QLabel* _title;
  QLabel* _badge;
};

AddItemTotpCard::AddItemTotpCard(const AppLocalizations& catalogue, TextFieldModel& seedController, QWidget* seedRow,
                                 QWidget* parent)
    : QWidget(parent), _seed(&seedController), _seedRow(seedRow) {
  setObjectName(QStringLiteral("add_item_totp_card"));
  const auto palette = KvThemeBuildContext::kv(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);

  auto* header = new QHBoxLayout();
  header->setSpacing(12);
  auto* tile = new QLabel(this);
  tile->setObjectName(QStringLiteral("add_item_totp_tile"));
  tile->setFixedSize(36, 36);
  tile->setAlignment(Qt::AlignCenter);
  tile->setPixmap(MaterialIcons::icon(u"shield", 20, palette.accent()).pixmap(20, 20));
  // The selector must match the object name set above, or the tile loses its background; the badge
  // below depends on its name in the same way.
  tile->setStyleSheet(QStringLiteral("#add_item_totp_tile { background: %1; border-radius: 10px; }")
                          .arg(colorCss(palette.accentTint())));
  header->addWidget(tile, 0, Qt::AlignTop);

  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  _title = new QLabel(catalogue.addItemTotpCardTitle(), this);
  _title->setObjectName(QStringLiteral("add_item_totp_title"));
  _title->setWordWrap(true);
  _title->setFont(KvTypography::bodyStrong().withSize(16).withWeight(600).toFont());
  _badge = new QLabel(kBadgeText, this);
  _badge->setObjectName(QStringLiteral("add_item_totp_badge"));
  _badge->setFont(KvTypography::caption(std::nullopt).withSize(11).withWeight(600).toFont());
  _badge->setStyleSheet(QStringLiteral("#add_item_totp_badge { color: %1; background: %2; border-radius: 6px; "
                                       "padding: 2px 6px; }")
                            .arg(colorCss(palette.accentText()), colorCss(palette.accentTint())));
  texts->addWidget(new AddItemTotpTitleFlow(_title, _badge, this));
  _subtitle = new QLabel(catalogue.addItemTotpCardSubtitle(), this);
  _subtitle->setObjectName(QStringLiteral("add_item_totp_subtitle"));
  _subtitle->setWordWrap(true);
  _subtitle->setFont(KvTypography::bodySmall().toFont());
  _subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(palette.textSecondary())));
  texts->addWidget(_subtitle);
  // Only the texts stretch, so the tile and the help button keep their size and the title and
  // subtitle wrap in what is left.
  header->addLayout(texts, 1);

  _help = new HelpButton(HelpTopic::twoFactor, 20, this);
  header->addWidget(_help, 0, Qt::AlignTop);
  column->addLayout(header);

  if (_seedRow) {
    _seedRow->setParent(this);
    column->addWidget(_seedRow);
  }
}

void AddItemTotpCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Fetched again at each paint, unlike the style sheet colours, which are set once in the
  // constructor.
  AppTheme::cardDecoration(this).paint(painter, QRectF(rect()));
}

}  // namespace kv
