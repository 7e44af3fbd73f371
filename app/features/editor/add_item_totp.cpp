#include "app/features/editor/add_item_totp.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/material_icons.h"
#include "app/core/theme/semantic_colors.h"
#include "app/core/theme/typography.h"
#include "app/features/editor/text_field_model.h"
#include "app/features/help/help_widgets.h"
#include "app/l10n/app_localizations.h"

namespace kv {

namespace {

QString colorCss(const QColor& color) { return color.name(QColor::HexArgb); }

}  // namespace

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
  tile->setStyleSheet(QStringLiteral("#add_item_totp_tile { background: %1; border-radius: 10px; }")
                          .arg(colorCss(palette.accentTint())));
  header->addWidget(tile, 0, Qt::AlignTop);

  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  auto* titleRow = new QHBoxLayout();
  titleRow->setSpacing(8);
  _title = new QLabel(catalogue.addItemTotpCardTitle(), this);
  _title->setObjectName(QStringLiteral("add_item_totp_title"));
  _title->setWordWrap(true);
  _title->setFont(KvTypography::bodyStrong().withSize(16).withWeight(600).toFont());
  titleRow->addWidget(_title, 1);
  _badge = new QLabel(kBadgeText, this);
  _badge->setObjectName(QStringLiteral("add_item_totp_badge"));
  _badge->setFont(KvTypography::caption(std::nullopt).withSize(11).withWeight(600).toFont());
  _badge->setStyleSheet(QStringLiteral("#add_item_totp_badge { color: %1; background: %2; border-radius: 6px; "
                                       "padding: 2px 6px; }")
                            .arg(colorCss(palette.accentText()), colorCss(palette.accentTint())));
  titleRow->addWidget(_badge, 0, Qt::AlignVCenter);
  texts->addLayout(titleRow);
  _subtitle = new QLabel(catalogue.addItemTotpCardSubtitle(), this);
  _subtitle->setObjectName(QStringLiteral("add_item_totp_subtitle"));
  _subtitle->setWordWrap(true);
  _subtitle->setFont(KvTypography::bodySmall().toFont());
  _subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(palette.textSecondary())));
  texts->addWidget(_subtitle);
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
  AppTheme::cardDecoration(this).paint(painter, QRectF(rect()));
}

}  // namespace kv
