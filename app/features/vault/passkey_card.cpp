/*
 * Draws the passkey card of an item: a heading with a copy button, then rows for the relying
 * party, the credential id and the sign count. The constructor builds the rows through infoRow(),
 * which stores each value as the label's tooltip, and one shared ElidingFilter cuts the visible
 * text from that tooltip as the width changes. Copying runs as a coroutine that may outlast the
 * card.
 */
#include "app/features/vault/passkey_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/toast.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/l10n/app_localizations.h"
#include "app/services/desktop/clipboard_service.h"

namespace kv {

namespace {

constexpr int kCredentialIdShownWhole = 20;
// Whole seconds for the toast's countdown, taken from the clipboard service's own delay so that
// the two stay in step. The division drops any remainder.
constexpr int kClipboardClearSeconds = static_cast<int>(ClipboardService::kClearAfterMs / 1000);

const AppLocalizations& catalogueOf(const QWidget* w) {
  const AppLocalizations* l10n = w ? AppLocalizations::of(w) : nullptr;
  return l10n ? *l10n : englishAppLocalizations();
}

const KvThemeData& themeOf(const QWidget* w) {
  return KvThemeBuildContext::isDarkMode(w) ? AppTheme::darkTheme() : AppTheme::lightTheme();
}

// The shield tile: the success green at 14 % behind the glyph.
class PasskeyBadge final : public QWidget {
 public:
  explicit PasskeyBadge(QWidget* parent) : QWidget(parent) { setFixedSize(36, 36); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const KvSemanticColors kv = KvThemeBuildContext::kv(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacityPercent(kv.success(), 14));
    painter.drawRoundedRect(rect(), 9, 9);
    // Inset by 8 on each side, the 36-pixel tile leaves exactly 20 pixels for the glyph.
    MaterialIcons::icon(u"gpp_good", 20, kv.success()).paint(&painter, rect().adjusted(8, 8, -8, -8));
  }
};

QWidget* infoRow(const QString& label, const QString& value, const QString& name, QWidget* parent) {
  const KvSemanticColors kv = KvThemeBuildContext::kv(parent);
  auto* row = new QWidget(parent);
  // Keeps the caption on the left and the value on the right in right-to-left languages too.
  row->setLayoutDirection(Qt::LeftToRight);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* caption = new QLabel(label, row);
  caption->setTextFormat(Qt::PlainText);
  styleLabel(caption, KvTypography::bodySmall(kv.textSecondary()), kv.textSecondary());
  layout->addWidget(caption);
  auto* text = new QLabel(row);
  text->setObjectName(name);
  text->setTextFormat(Qt::PlainText);
  text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Ignored makes the layout disregard the text's own width, so a long value is cut instead of
  // widening the card.
  text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Holds the full value for ElidingFilter as well as for the user, so it must be kept in step
  // with the text.
  text->setToolTip(value);
  KvTextStyle style = KvTypography::secret(kv.textPrimary(), 12.5);
  style.fontWeight = 500;
  styleLabel(text, style, kv.textPrimary());
  text->setText(value);
  layout->addWidget(text, 1);
  return row;
}

// One line, cut at the end with an ellipsis to the label's width.
class ElidingFilter final : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Starts from the tooltip, not from the visible text, so a label that grows again gets its lost
  // characters back. The cast requires that the filter is installed on QLabels only. Returning
  // false lets the label handle the resize itself.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      auto* label = static_cast<QLabel*>(watched);
      const QString full = label->toolTip();
      label->setText(label->fontMetrics().elidedText(full, Qt::ElideRight, label->width()));
    }
    return false;
  }
};

}  // namespace

// 20 characters are shown whole; 21 become the first 10, an ellipsis and the last 8, 19 in all.
QString PasskeyCardWidget::shortCredentialId(const QString& credentialId) {
  if (credentialId.size() <= kCredentialIdShownWhole) return credentialId;
  return credentialId.left(10) + QStringLiteral("…") + credentialId.right(8);
}

PasskeyCardWidget::PasskeyCardWidget(PasskeyCredential credential, QWidget* parent)
    : QWidget(parent), _credential(std::move(credential)) {
  setObjectName(QStringLiteral("passkey_card"));
  const AppLocalizations& l10n = catalogueOf(parent);
  const KvSemanticColors kv = KvThemeBuildContext::kv(parent);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(new PasskeyBadge(this));
  auto* heading = new QLabel(l10n.passkeySectionTitle(), this);
  heading->setObjectName(QStringLiteral("passkey_title"));
  heading->setTextFormat(Qt::PlainText);
  KvTextStyle headingStyle = KvTypography::headline(kv.textPrimary());
  headingStyle.fontSize = 17;
  headingStyle.fontWeight = 600;
  styleLabel(heading, headingStyle, kv.textPrimary());
  header->addWidget(heading, 1);
  _copy = new QToolButton(this);
  _copy->setObjectName(QStringLiteral("passkey_copy_public_key"));
  _copy->setIcon(MaterialIcons::icon(u"content_copy", 20, kv.accent()));
  _copy->setIconSize(QSize(20, 20));
  _copy->setFixedSize(40, 40);
  _copy->setAutoRaise(true);
  _copy->setCursor(Qt::PointingHandCursor);
  _copy->setToolTip(l10n.copyAction());
  // The button shows only an icon, so a screen reader needs this name.
  _copy->setAccessibleName(l10n.copyAction());
  connect(_copy, &QToolButton::clicked, this, &PasskeyCardWidget::_copyPublicKey);
  header->addWidget(_copy);
  column->addLayout(header);

  // One filter serves all rows, as it keeps no state of its own. The card owns it.
  auto* elide = new ElidingFilter(this);
  const struct {
    QString label, value, name;
  } rows[] = {
      {l10n.passkeyRelyingParty(), _credential.rpId, QStringLiteral("passkey_rp_id")},
      {l10n.passkeyCredentialId(), shortCredentialId(_credential.credentialId),
       QStringLiteral("passkey_credential_id")},
      {l10n.passkeySignCount(), QString::number(_credential.signCount), QStringLiteral("passkey_sign_count")},
  };
  for (const auto& r : rows) {
    QWidget* row = infoRow(r.label, r.value, r.name, this);
    // The lookup cannot fail as long as infoRow() gives the value label this same name; the result
    // is used without a null check.
    row->findChild<QLabel*>(r.name)->installEventFilter(elide);
    column->addWidget(row);
  }
}

void PasskeyCardWidget::paintEvent(QPaintEvent*) {
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Half the 0.5 pen width, so the whole stroke falls inside the widget and is not clipped at the
  // edges.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 12, 12);
  painter.fillPath(shape, themeOf(this).bottomSheet.background);
  painter.setPen(QPen(withOpacityPercent(kv.success(), 40), 0.5));
  painter.drawPath(shape);
}

void PasskeyCardWidget::_copyPublicKey() {
  // The lambda captures nothing and takes its data as parameters. The closure is a temporary that
  // is gone after this statement, while parameters are copied into the coroutine and survive the
  // wait.
  [](QPointer<PasskeyCardWidget> self, QString publicKey, QString rpId) -> QCoro::Task<> {
    std::shared_ptr<ClipboardService> clipboard = rootScope().readShared(clipboardServiceProvider);
    co_await clipboard->copy(publicKey);
    // The card may have been deleted or hidden during the copy. The copy itself stands, but there
    // is then no toast and no publicKeyCopied.
    if (!self || !self->isVisible()) co_return;
    TovikToastOptions options;
    options.countdownSeconds = kClipboardClearSeconds;
    options.icon = KvGlyph::shield;
    TovikToast::show(self, catalogueOf(self).copyAction() + QStringLiteral(": ") + rpId, options);
    emit self->publicKeyCopied();
  }(QPointer<PasskeyCardWidget>(this), _credential.publicKey, _credential.rpId);
}

}  // namespace kv
