/*
 * Works out what became of a vault-key renewal that was pending at unlock, and shows the result as
 * a strip or a card. When the banner's parent is shown, the banner queues the unlock check, which
 * takes the snapshot from the auth notifier, lets automatic sync settle the renewal and writes the
 * outcome to the shared notice notifier. The banner listens to that notifier and rebuilds its
 * text, colours and buttons from its state, so the check never touches a widget. Dismissing clears
 * the shared notice, while stopping runs the drop flow and leaves the notice to that flow.
 */
#include "app/features/vault/vault_key_notice.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTextLayout>
#include <QTimer>

#include "app/ui/parts/catalogue_adapters.h"
#include "app/features/auth/auth_notifier.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/l10n/app_localizations.h"
#include "app/services/crypto_service.h"
#include "app/state/error_type_name.h"
#include "app/services/windows_database_service.h"
#include "app/services/sync/auto_sync_service.h"
#include "app/features/vault/vault_key_flows.h"
#include "app/ui/parts/dialog_button_layout.h"
#include "platform/async/uncaught_errors.h"
#include "platform/log/log.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/announce.h"

namespace kv {

const Provider<VaultKeyNoticeNotifier> vaultKeyNoticeProvider(
    "vaultKeyNoticeProvider", [](ProviderScope&) { return std::make_shared<VaultKeyNoticeNotifier>(); });

// The result becomes the end of the banner's object name, for example vault_key_banner_pending.
// The empty string after the switch is reached only by a value outside the enum.
QString vaultKeyNoticeName(VaultKeyNotice notice) {
  switch (notice) {
    case VaultKeyNotice::pending:
      return QStringLiteral("pending");
    case VaultKeyNotice::blocked:
      return QStringLiteral("blocked");
    case VaultKeyNotice::abandoned:
      return QStringLiteral("abandoned");
  }
  return {};
}

QString vaultKeyNoticeText(VaultKeyNotice notice, const AppLocalizations& t) {
  switch (notice) {
    case VaultKeyNotice::pending:
      return t.vaultKeyRenewalPending() + QLatin1Char(' ') + t.vaultKeyRenewalPendingKeepKey();
    case VaultKeyNotice::blocked:
      return t.vaultKeyRenewalBlocked();
    case VaultKeyNotice::abandoned:
      return t.vaultKeyRenewalFailed();
  }
  return {};
}

// Compares the snapshot taken at unlock with what is stored now. If the snapshot aimed at key
// "k2", nothing is pending and the vault is now on "k2", there is no notice; if it is still on
// "k1", the notice is abandoned, unless the snapshot is marked adopted.
QCoro::Task<std::optional<VaultKeyNotice>> VaultKeyUnlockCheck::evaluate(PendingRotationSnapshot snapshot) {
  bool stillPending = false;
  try {
    const std::optional<DekRotation> pending = co_await CryptoService::pendingDekRotation();
    stillPending = pending.has_value();
  } catch (const DekRotationIntegrityException&) {
    // A pending record that fails its integrity check is reported as blocked. Other exceptions
    // leave this coroutine and pass through run() too, which awaits it outside its own try block.
    co_return VaultKeyNotice::blocked;
  }
  if (stillPending) co_return snapshot.blocked ? VaultKeyNotice::blocked : VaultKeyNotice::pending;
  // A snapshot that was already blocked stays blocked even when no pending record is left, so this
  // must come before the key comparison.
  if (snapshot.blocked) co_return VaultKeyNotice::blocked;
  const std::optional<VaultKeyIdentity> identity = co_await CryptoService::currentVaultIdentity();
  // Both ids are needed for a verdict: with no current identity or no target id in the snapshot,
  // the result is no notice.
  if (identity && snapshot.targetDekId && identity->dekId != *snapshot.targetDekId) {
    if (snapshot.adopted) co_return std::nullopt;
    co_return VaultKeyNotice::abandoned;
  }
  co_return std::nullopt;
}

QCoro::Task<> VaultKeyUnlockCheck::run(std::shared_ptr<AuthNotifier> auth,
                                       std::shared_ptr<VaultKeyNoticeNotifier> notices) {
  if (!auth || !notices) co_return;
  const std::optional<PendingRotationSnapshot> snapshot = auth->takePendingRotationAtUnlock();
  if (!snapshot) co_return;
  // A failure to open the database or to settle is only logged, and the evaluation below still
  // runs on whatever state is stored by then.
  try {
    auto opening = WindowsDatabaseService::_instance().database();
    co_await opening;
    // Automatic sync may finish the renewal now; what is left of it decides the notice.
    auto settling = rootScope().read(autoSyncServiceProvider).settlePendingRotation();
    co_await settling;
  } catch (...) {
    log::print(QStringLiteral("VaultKey: settling the pending rotation failed (") + currentErrorTypeName() +
               QStringLiteral(")"));
  }
  const std::optional<VaultKeyNotice> notice = co_await evaluate(*snapshot);
  // An empty result is written as well, which clears a notice left from before.
  notices->set(notice);
}

// ---- banner ----

namespace {

// The text in at most `lines` lines of `width`, the last cut with an ellipsis.
QString fitLines(const QString& text, const QFont& font, int width, int lines) {
  // With no width there is nothing to fit to, so the text stays whole; resizeEvent fits it again
  // once the strip has its size.
  if (width <= 0) return text;
  QTextLayout layout(text, font);
  layout.beginLayout();
  QStringList out;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // The last allowed line takes all the remaining text, not just what the layout put on it, so
    // that the ellipsis appears when more follows. With two lines, the first is added as laid out
    // and the second is cut from its start to the width.
    if (int(out.size()) == lines - 1) {
      out.append(QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
      break;
    }
    out.append(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return out.join(QLatin1Char('\n'));
}

}  // namespace

VaultKeyBanner::VaultKeyBanner(std::shared_ptr<AuthNotifier> auth, std::shared_ptr<VaultKeyNoticeNotifier> notices,
                               QWidget* parent)
    : VaultKeyBanner(std::move(auth), std::move(notices), Form::strip, {}, parent) {}

VaultKeyBanner::VaultKeyBanner(std::shared_ptr<AuthNotifier> auth, std::shared_ptr<VaultKeyNoticeNotifier> notices,
                               Form form, std::function<void()> tap, QWidget* parent)
    : QWidget(parent), auth_(std::move(auth)), notices_(std::move(notices)), form_(form), tap_(std::move(tap)) {
  setObjectName(QStringLiteral("vault_key_banner"));
  icon_ = new QLabel(this);
  icon_->setFixedSize(16, 16);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("vault_key_banner_text"));
  text_->setTextFormat(Qt::PlainText);
  // What the banner says is heard when it shows.
  ui::makeAnnouncedLine(text_);
  dismiss_ = new DeskButton({{}, {}, {}}, this);
  dismiss_->setObjectName(QStringLiteral("vault_key_banner_ok"));
  drop_ = new DeskButton({{}, {}, {}}, this);
  drop_->setObjectName(QStringLiteral("vault_key_banner_drop"));
  if (form_ == Form::strip) {
    setMinimumHeight(44);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 6, 12, 7);
    row->setSpacing(10);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    text_->setFont(DeskText::base(12.5));
    // The strip's text is cut to the width the label is given, so the label must not ask for width
    // by its text; otherwise a long notice would push against the buttons.
    text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(text_, 1);
    row->addWidget(dismiss_, 0, Qt::AlignVCenter);
    row->addWidget(drop_, 0, Qt::AlignVCenter);
    if (tap_) {
      // Labels have no clicked signal, so the event filter turns a mouse release on either one
      // into the tap callback.
      for (QWidget* part : {static_cast<QWidget*>(icon_), static_cast<QWidget*>(text_)}) {
        part->setCursor(Qt::PointingHandCursor);
        part->installEventFilter(this);
      }
    }
  } else {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 10);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(icon_, 0, Qt::AlignTop);
    text_->setWordWrap(true);
    top->addWidget(text_, 1);
    column->addLayout(top);
    // Dismiss first, at the end of the line; the pair stacks when a translation does not fit beside it.
    auto* actions = new DialogButtonLayout;
    actions->addWidget(dismiss_);
    actions->addWidget(drop_);
    column->addLayout(actions);
  }
  connect(dismiss_, &QAbstractButton::clicked, this, [this] {
    // Hides the notice in both layouts; the renewal itself is left as it is.
    if (notices_) notices_->set(std::nullopt);
  });
  connect(drop_, &QAbstractButton::clicked, this, [this] { _stopRenewal(); });
  if (notices_) notices_->listen(this, [this] { _follow(); });
  _follow();
}

// busy_ is set before the flow starts, so a second click returns at once, and _follow() shows the
// button disabled meanwhile.
void VaultKeyBanner::_stopRenewal() {
  if (busy_) return;
  busy_ = true;
  _follow();
  startDetached(_runStop());
}

QCoro::Task<> VaultKeyBanner::_runStop() {
  // The banner may be destroyed while the flow is awaited, so no member is touched afterwards
  // without this check. Catching every exception lets busy_ be reset after a failed stop too.
  QPointer<VaultKeyBanner> self(this);
  try {
    auto running = runVaultKeyRenewalDrop(this, rootScope());
    co_await std::move(running);
  } catch (...) {
    log::print(QStringLiteral("VaultKey: stopping the renewal failed (") + currentErrorTypeName() + u')');
  }
  if (!self) co_return;
  busy_ = false;
  _follow();
}

bool VaultKeyBanner::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange && parentWidget()) {
    parentWidget()->installEventFilter(this);
    // A parent that is already visible will send no Show event for this, so the check is queued
    // here.
    if (parentWidget()->isVisible()) _scheduleCheck();
  }
  return QWidget::event(event);
}

bool VaultKeyBanner::eventFilter(QObject* watched, QEvent* event) {
  // The filter stays installed on a former parent after a move; comparing with the current parent
  // ignores events from it.
  if (watched == parentWidget() && event->type() == QEvent::Show) _scheduleCheck();
  if (tap_ && (watched == icon_ || watched == text_) && event->type() == QEvent::MouseButtonRelease) tap_();
  return QWidget::eventFilter(watched, event);
}

void VaultKeyBanner::_scheduleCheck() {
  if (checked_) return;
  checked_ = true;
  // After the first frame; the snapshot is handed out once, so only the first banner evaluates it.
  QPointer<VaultKeyBanner> self(this);
  // Having the banner as context drops the timer if the banner goes first. The check itself holds
  // only the two shared pointers, so it can finish after the banner is gone.
  QTimer::singleShot(0, this, [self] {
    QWidget* place = self ? self->parentWidget() : nullptr;
    if (place && place->isVisible()) startDetached(VaultKeyUnlockCheck::run(self->auth_, self->notices_));
  });
}

void VaultKeyBanner::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Fitted from the full text rather than from the shown one, so words cut at a narrow width come
  // back when the strip widens.
  if (form_ == Form::strip) text_->setText(fitLines(fullText_, text_->font(), text_->width(), 2));
}

// Rebuilds all that is visible from the notifier's state and busy_. It runs at construction, on a
// change of notice and on both sides of a stop, so it must give the same result when repeated.
void VaultKeyBanner::_follow() {
  const std::optional<VaultKeyNotice> notice = notices_ ? notices_->state() : std::nullopt;
  if (!notice) {
    fullText_.clear();
    setObjectName(QStringLiteral("vault_key_banner"));
    setVisible(false);
    return;
  }
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  // Only an abandoned renewal takes the warning tone; blocked shares the accent colour and
  // schedule icon with pending. paintEvent makes the same choice for the background, so the two
  // must change together.
  const bool warning = *notice == VaultKeyNotice::abandoned;
  setObjectName(QStringLiteral("vault_key_banner_") + vaultKeyNoticeName(*notice));
  fullText_ = vaultKeyNoticeText(*notice, t);
  setAccessibleName(fullText_);
  icon_->setPixmap(deskGlyph(warning ? QStringLiteral("warning") : QStringLiteral("schedule"), 16,
                             warning ? pal.warningText() : pal.accentText())
                       .pixmap(16, 16));
  text_->setStyleSheet(QStringLiteral("color: %1;").arg(pal.text().name()));
  text_->setText(form_ == Form::strip ? fitLines(fullText_, text_->font(), text_->width(), 2) : fullText_);
  // The strip may have cut the text, so the tooltip carries all of it.
  if (form_ == Form::strip) text_->setToolTip(fullText_);
  DeskButton::Spec ok{{}, t.ok(), {}};
  ok.outlined = true;
  ok.height = 26;
  dismiss_->setSpec(ok);
  // Only a renewal the cloud has not confirmed can be stopped; while a stop runs the action stays, disabled.
  DeskButton::Spec drop{{}, t.vaultKeyRenewalDrop(), {}};
  drop.outlined = true;
  drop.danger = true;
  drop.height = 26;
  drop.enabled = !busy_;
  drop_->setSpec(drop);
  drop_->setEnabled(!busy_);
  drop_->setVisible(*notice == VaultKeyNotice::pending);
  setVisible(true);
  // A banner that is already visible gets no repaint from setVisible(true), yet its tone may have
  // changed.
  update();
}

void VaultKeyBanner::paintEvent(QPaintEvent*) {
  const std::optional<VaultKeyNotice> notice = notices_ ? notices_->state() : std::nullopt;
  if (!notice) return;
  const DeskPalette pal = DeskPalette::of(this);
  const QColor tone = *notice == VaultKeyNotice::abandoned ? pal.warning() : pal.accent();
  QPainter p(this);
  QColor fill = tone;
  fill.setAlphaF(0.10);
  QColor rule = tone;
  rule.setAlphaF(0.35);
  if (form_ == Form::card) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(rule, 1));
    p.setBrush(fill);
    // A pen one unit wide is centred on its path, so the half-unit inset keeps the border inside
    // the widget: at width 300 the path runs from 0.5 to 299.5 and the line covers 0 to 300.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    return;
  }
  p.fillRect(rect(), fill);
  // The strip has a rule along its bottom edge only, drawn over the tint: at height 44 it fills
  // row 43.
  p.fillRect(QRect(0, height() - 1, width(), 1), rule);
}

}  // namespace kv
