/*
 * Builds the read-only pane that shows one item: a header with its actions, an optional warning,
 * and two columns of sections. The constructor starts a coroutine that opens the payload; when
 * that ends, the pane is torn down and built again from the payload, the facts and the set of
 * revealed keys. A change of reveal takes the same path, so no row is ever edited from hidden to
 * shown in place. The field texts live in one list that the rows share, and that list must outlive
 * the rows so that the last copy can be wiped. Long lists of custom fields arrive in batches, and
 * a generation number stops the batches of an earlier build.
 */
#include "app/features/desktop_shell/desk_item_view.h"

#include <QDesktopServices>

#include <algorithm>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/features/desktop_shell/desk_detail_parts.h"
#include "app/features/desktop_shell/desk_password_history.h"
#include "app/features/desktop_shell/desktop_shell_state.h"
#include "app/features/desktop_shell/desk_status_bar.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/vault/vault_item_fields.h"
#include "app/features/vault/vault_list_state.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "app/models/passkey_credential.h"
#include "app/models/totp.h"
#include "app/services/desktop/clipboard_service.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/toast.h"
#include "platform/async/clock.h"
#include "platform/async/time_providers.h"
#include "platform/async/timer.h"
#include "platform/async/uncaught_errors.h"
#include "platform/core/display_text.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/state/provider.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/text_line.h"

namespace kv {

// Held in a variable, so what opens an address can be replaced; the website row checks that it is
// set before it calls it.
std::function<void(const QUrl&)> deskOpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

// The arguments are taken by value because the coroutine outlives the click that started it. The
// copy itself does not need the widget: if that goes away during the wait, the text is still
// copied and just the toast is left out. An empty text returns before the clipboard is touched, so
// it shows no toast either.
QCoro::Task<> deskCopyWithToast(QPointer<QWidget> context, QString text, QString toast) {
  std::shared_ptr<ClipboardService> clipboard = rootScope().readShared(clipboardServiceProvider);
  if (!clipboard || text.isEmpty()) co_return;
  co_await clipboard->copy(std::move(text));
  if (!context) co_return;
  TovikToastOptions options;
  options.icon = KvGlyph::copy;
  // The toast counts down the same span that the clipboard service names for its clearing, turned
  // from milliseconds into whole seconds; take both from this constant so that they cannot drift
  // apart.
  options.countdownSeconds = static_cast<int>(ClipboardService::kClearAfterMs / 1000);
  TovikToast::show(context, toast, options);
}

namespace {

QString languageCode() { return LocalizationScope::instance().locale().languageCode; }

DeskButton* iconButton(const QString& key, const QString& icon, const QString& tooltip) {
  auto* b = new DeskButton({.icon = icon, .tooltip = tooltip, .height = 28});
  b->setObjectName(key);
  return b;
}

// Chooses the main section's heading from the category type. Any type that starts with "template_"
// counts as a login, and a type that matches no case gets the general details heading.
QString sectionTitle(const AppLocalizations& t, const QString& type) {
  if (type == u"credential" || type.startsWith(u"template_")) return t.deskSecLogin();
  if (type == u"creditCard") return t.deskSecCard();
  if (type == u"identity" || type == u"driverLicense" || type == u"passport") return t.deskSecIdentity();
  return t.deskSecDetails();
}

// The share of the period still to run, as a ring: the accent blue, red in the last five seconds.
class TotpRing final : public QWidget {
 public:
  explicit TotpRing(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("desk_totp_ring"));
    setFixedSize(16, 16);
  }
  void set(double progress, bool ending) {
    // Keeps the arc between nothing and one full turn, whatever the caller passes.
    progress_ = std::clamp(progress, 0.0, 1.0);
    ending_ = ending;
    update();
  }
  double progress() const { return progress_; }
  bool ending() const { return ending_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const DeskPalette pal = DeskPalette::of(this);
    // The pen is 2 wide and straddles the line, 1 on each side. Inset by 1.5, the 16 by 16 widget
    // gets a 13 by 13 ring whose stroke ends 0.5 inside the edge and is not cut off.
    const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(QPen(pal.line(), 2));
    p.drawEllipse(ring);
    p.setPen(QPen(ending_ ? pal.danger() : pal.accent(), 2, Qt::SolidLine, Qt::FlatCap));
    // Qt counts angles in sixteenths of a degree, from three o'clock and counterclockwise. 90 * 16
    // therefore starts at the top, and the minus sign runs clockwise: a progress of 0.25 gives
    // -1440, a quarter turn to the right.
    p.drawArc(ring, 90 * 16, static_cast<int>(-progress_ * 360 * 16));
  }

 private:
  double progress_ = 1.0;
  bool ending_ = false;
};

// The one-time code of the view: regenerated at every new time step, so a stall of a whole period or more
// shows the current code at the next tick.
class TotpRowValue final : public QWidget {
 public:
  // Takes either an otpauth address or a bare seed. The address brings its own algorithm, digits
  // and period; with no config, the code is made with SHA1, 6 digits and 30 seconds.
  explicit TotpRowValue(QString seed, QWidget* parent) : QWidget(parent), seed_(std::move(seed)) {
    if (seed_.startsWith(u"otpauth://", Qt::CaseInsensitive)) config_ = TotpConfig::fromUri(seed_);
    period_ = config_ ? config_->period : 30;
    clock_ = rootScope().readShared(clockProvider);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    code_ = deskPlainLabel(QString(), DeskText::mono(15, 600), this);
    code_->setObjectName(QStringLiteral("desk_totp_code"));
    code_->setLayoutDirection(Qt::LeftToRight);
    row->addWidget(code_);
    row->addSpacing(6);
    ring_ = new TotpRing(this);
    row->addWidget(ring_, 0, Qt::AlignVCenter);
    seconds_ = deskPlainLabel(QString(), DeskText::base(11), this);
    seconds_->setObjectName(QStringLiteral("desk_totp_seconds"));
    row->addWidget(seconds_);
    row->addStretch(1);
    // The code stands in clear for as long as the row exists, so the hold is taken here once and
    // let go in the destructor, unlike the view's own hold, which follows the revealed fields.
    hold_.update(true);
    _update();
    QPointer<TotpRowValue> self(this);
    // The timer calls back through a guarded pointer, so a tick that arrives after the row is gone
    // does nothing.
    ticks_ = rootScope().read(timerFactoryProvider).startRepeating(1000, [self] {
      if (self) self->_tick();
    });
  }
  // The timer goes first, so that no tick runs while the rest of the row is being taken down.
  ~TotpRowValue() override {
    ticks_.reset();
    hold_.release();
  }
  QString code() const { return code_text_; }

 private:
  // Falls back to the system time when the scope gives no clock. Code, step and seconds must come
  // from this one source, or the ring and the code would disagree.
  std::int64_t now() const { return clock_ ? clock_->nowMs() : QDateTime::currentMSecsSinceEpoch(); }
  // Reads the time once and uses it for the code, the step and the display, so that a step change
  // between two readings cannot pair an old code with a new countdown. A seed that yields no code
  // leaves the text empty.
  void _update() {
    const std::int64_t at = now();
    const std::optional<QString> code =
        TotpService::generateCode(seed_, config_ ? QStringView(config_->algorithm) : QStringView(u"SHA1"),
                                  config_ ? config_->digits : 6, period_, at);
    code_text_ = code.value_or(QString());
    step_ = deskTotpStep(at, period_);
    _show(at);
  }
  void _tick() {
    const std::int64_t at = now();
    // Compares for a different step, not a later one, so a clock that is set back also brings a
    // new code. An empty code is tried again at each tick; otherwise only the seconds and the ring
    // move.
    if (code_text_.isEmpty() || deskTotpStep(at, period_) != step_) {
      _update();
      return;
    }
    _show(at);
  }
  void _show(std::int64_t at) {
    // Six digits are split for reading, so 123456 shows as "123 456"; other lengths stand whole,
    // and a missing code shows dashes. The gap exists only in the label: code_text_, which Copy
    // reads, stays without it.
    const QString shown = code_text_.isEmpty()    ? QStringLiteral("— — —")
                          : code_text_.size() == 6 ? code_text_.left(3) + QLatin1Char(' ') + code_text_.right(3)
                                                   : code_text_;
    code_->setText(shown);
    const std::int64_t left = TotpService::getRemainingSeconds(period_, at);
    seconds_->setText(QString::number(left));
    QPalette p = seconds_->palette();
    const DeskPalette pal = DeskPalette::of(this);
    // The seconds change colour at the same limit of 5 that is passed to the ring below, so the
    // two turn red together.
    p.setColor(QPalette::WindowText, left <= 5 ? pal.danger() : pal.accentText());
    seconds_->setPalette(p);
    ring_->set(TotpService::getProgress(period_, at), left <= 5);
  }

  // The seed is opened item text: wiped where this is its last holder.
  struct WipedSeed {
    QString& seed;
    ~WipedSeed() { wipe(seed); }
  };
  QString seed_;
  // Must stay declared after seed_: members are destroyed in reverse order, so this one's
  // destructor wipes the text while the string it refers to still exists.
  WipedSeed seedWiped_{seed_};
  std::optional<TotpConfig> config_;
  std::int64_t period_ = 30;
  std::int64_t step_ = -1;
  QString code_text_;
  std::shared_ptr<Clock> clock_;
  QLabel* code_ = nullptr;
  QLabel* seconds_ = nullptr;
  TotpRing* ring_ = nullptr;
  std::unique_ptr<Timer> ticks_;
  SensitiveRevealHold hold_;

  friend class kv::DeskItemView;
};

}  // namespace

DeskItemView::DeskItemView(VaultDesktopHost& host, VaultItem item, std::optional<DeskItemFacts> facts,
                           QList<DeskTag> tags, std::optional<DeskItemWarning> warning, DeskItemSecurity security,
                           DeskItemViewActions actions, QWidget* parent)
    : QWidget(parent),
      host_(host),
      item_(std::move(item)),
      facts_(std::move(facts)),
      tags_(std::move(tags)),
      warning_(warning),
      security_(security),
      actions_(std::move(actions)) {
  setObjectName(QStringLiteral("desk_view_") + item_.id);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("desk_item_view"));
  // The pane's controls are the stops, not the frame that scrolls them (it shows no focus).
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Made without a parent, since the scroll area takes ownership of it in setWidget.
  body_ = new QWidget;
  body_->setObjectName(QStringLiteral("desk_view_body"));
  bodyLayout_ = new QVBoxLayout(body_);
  bodyLayout_->setContentsMargins(24, 20, 24, 24);
  bodyLayout_->setSpacing(0);
  scroll->setWidget(body_);
  outer->addWidget(scroll);
  // A payload that opens at once is shown without building the loading state first.
  startDetached(_load());
  // The load runs up to its first real wait inside the call above. If it finished there, it has
  // set one of the two members and built the pane itself; if it is still waiting, this builds the
  // loading state, which the load replaces later.
  if (!payload_ && !loadFailed_) _rebuild();
}

DeskItemView::~DeskItemView() {
  *alive_ = false;
  // The flag above is cleared first: a load that is still waiting finds it false when it resumes
  // and then touches no member of the view.
  hold_.release();
  if (payload_) wipePayload(*payload_);
  // The rows share these texts (their labels, fields and the values their buttons copy): they go first, so that
  // the view holds the last copy and wipes it, as the editor opens too.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
  // The labels share these texts; at a lock the shared buffers are wiped in place, as everything goes with them.
  const bool locked = deskVaultUnlocked && !deskVaultUnlocked();
  // Away from a lock, a text may still be in use elsewhere, so only the view's own last copy is
  // wiped. A missing deskVaultUnlocked counts as unlocked.
  const auto wiped = [locked](QString& text) { locked ? wipeEveryCopy(text) : wipe(text); };
  for (DeskField& f : values_) wiped(f.value);
  if (facts_) wiped(facts_->username);
}

QCoro::Task<> DeskItemView::_load() {
  // The coroutine keeps its own share of the flag, which therefore can still be read after the
  // view, and with it alive_, is gone. After the wait nothing else may be used before this flag
  // has been checked.
  std::shared_ptr<bool> alive = alive_;
  Json payload;
  bool failed = false;
  try {
    payload = co_await host_.openPayload(item_);
  } catch (...) {
    failed = true;
  }
  if (!*alive) {
    // The destructor ran before this payload arrived and could not wipe it, so it is done here.
    wipePayload(payload);
    co_return;
  }
  // A payload that opens but is not a JSON object is treated like one that threw: the later steps
  // look up keys in it and need an object.
  if (failed || !payload.is_object()) {
    loadFailed_ = true;
  } else {
    payload_ = std::move(payload);
  }
  _rebuild();
}

// Replaces the shown values while keeping the buffers that did not change. Say a password is
// revealed: the pane is built anew, the password comes back equal under the same key, the new copy
// is wiped and the held one is shared into the new list. It must run before the rows are made, as
// they take their texts from values_.
void DeskItemView::_takeValues(QList<DeskField> fresh) {
  // A text already shown keeps its buffer: the widgets that are going share it, and a new copy would be freed
  // unwiped with them.
  for (DeskField& f : fresh) {
    for (const DeskField& held : values_) {
      // Both key and text must match; a field whose value changed keeps its fresh buffer, and the
      // old one is wiped below.
      if (held.key != f.key || held.value != f.value) continue;
      wipe(f.value);
      f.value = held.value;
      break;
    }
  }
  // Texts carried over now have a second holder in the fresh list, and wipe spares a buffer that
  // is still shared. Done before the loop above, this would wipe the very texts that are to be
  // kept.
  for (DeskField& old : values_) wipe(old.value);
  values_ = std::move(fresh);
}

void DeskItemView::_toggleReveal(const QString& key) {
  // remove tells whether the key was in the set: if it was, the field is hidden again, and if not,
  // it is revealed now.
  if (!revealed_.remove(key)) revealed_.insert(key);
  // One hold covers the whole view: it stays while at least one field is revealed and ends with
  // the last one hidden.
  hold_.update(!revealed_.isEmpty());
  _rebuild();
}

// Works on the field's stored value, not on what the row displays, so a hidden secret is copied
// without being revealed.
void DeskItemView::_copy(const DeskField& field) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const QString toast = field.password ? t.passwordCopiedToClipboard() : t.addItemFieldCopied(field.label);
  startDetached(deskCopyWithToast(this, deskFieldCopyText(field, languageCode()), toast));
}

// Adds up to 60 rows per turn of the event loop and then schedules itself for the rest. With 200
// custom fields, 20 stand at once and the other 180 follow in three turns. The view is the timer's
// context object, so a pending turn is dropped when the view is destroyed.
void DeskItemView::_addRowsLater(QPointer<DeskCard> card, QList<DeskField> rows, int generation) {
  QTimer::singleShot(0, this, [this, card, rows = std::move(rows), generation]() mutable {
    // Both checks are needed: a card of an earlier build is only marked for deletion and may still
    // exist at this turn, and then the generation alone tells that its rows are no longer wanted.
    if (!card || generation != rowsGeneration_) return;
    constexpr int kBatch = 60;
    const qsizetype n = std::min<qsizetype>(kBatch, rows.size());
    for (qsizetype i = 0; i < n; ++i) card->add(_fieldRow(rows[i]));
    rows.remove(0, n);
    // The control that had the keyboard may be in this batch. It is looked for after each one,
    // until it is found or no rows are left; then the remembered focus and the list of outgoing
    // widgets are both dropped.
    if (heldFocus_ && deskGiveFocusBack(body_, *heldFocus_, going_)) heldFocus_.reset();
    if (!heldFocus_ || rows.isEmpty()) {
      heldFocus_.reset();
      going_.clear();
    }
    if (!rows.isEmpty()) _addRowsLater(card, std::move(rows), generation);
  });
}

// Takes the whole body down and builds it again from the current state. What held the keyboard has
// to be noted before the old widgets leave the layout, and is sought again once the new ones
// stand.
void DeskItemView::_rebuild() {
  // A Show pressed (or any control that held the keyboard) keeps it on the same control, which is built anew.
  std::optional<DeskHeldFocus> held = deskHeldFocus(body_);
  while (QLayoutItem* old = bodyLayout_->takeAt(0)) {
    if (QWidget* w = old->widget()) {
      going_.append(w);
      // Not deleted at once, because the rebuild often runs inside the click of a button in this
      // very tree. Until the event loop deletes them, the old widgets stay children of the body
      // under the same object names as the new ones, which is why going_ lists them.
      w->deleteLater();
    }
    // Deleting the layout item leaves its widget alone; spacers and stretches are freed here
    // entirely.
    delete old;
  }
  _build();
  // A custom field's row past the first ones comes with a later batch, and the keyboard with it.
  heldFocus_ = held && !deskGiveFocusBack(body_, *held, going_) ? held : std::nullopt;
  if (!heldFocus_) going_.clear();
}

// Fills the empty body in one of three forms: failure, loading or the sections. The header and the
// warning come before that choice, so the item's actions are there in all three.
void DeskItemView::_build() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  bodyLayout_->addWidget(_header());
  if (warning_) {
    const QString name = *warning_ == DeskItemWarning::breached ? QStringLiteral("breached")
                         : *warning_ == DeskItemWarning::reused ? QStringLiteral("reused")
                                                                : QStringLiteral("weak");
    const QString text = *warning_ == DeskItemWarning::breached ? t.deskWarnBreached()
                         : *warning_ == DeskItemWarning::reused ? t.deskWarnReused()
                                                                : t.deskWarnWeak();
    auto* band = new DeskPill(text, *warning_ == DeskItemWarning::breached ? DeskPillKind::danger : DeskPillKind::warn,
                              QStringLiteral("warning"));
    band->setObjectName(QStringLiteral("desk_warn_") + name);
    // Lets the pill fill the pane's width, so that it reads as a band.
    band->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bodyLayout_->addSpacing(12);
    bodyLayout_->addWidget(band);
  }
  if (loadFailed_) {
    QLabel* failed = deskPlainLabel(t.ui2ItemLoadFailed(), DeskText::base(13));
    failed->setObjectName(QStringLiteral("desk_view_load_failed"));
    failed->setWordWrap(true);
    QPalette p = failed->palette();
    p.setColor(QPalette::WindowText, pal.dangerText());
    failed->setPalette(p);
    bodyLayout_->addSpacing(16);
    bodyLayout_->addWidget(failed);
    bodyLayout_->addStretch(1);
    return;
  }
  if (!payload_) {
    auto* spinner = new QProgressBar;
    spinner->setObjectName(QStringLiteral("desk_view_loading"));
    // An empty range makes the bar a busy indicator, as the load reports no progress.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(80);
    bodyLayout_->addSpacing(24);
    bodyLayout_->addWidget(spinner, 0, Qt::AlignHCenter);
    bodyLayout_->addStretch(1);
    return;
  }
  _takeValues(deskDisplayedValues(item_, *payload_, t, catalogueLookupOf(t)));

  QList<QWidget*> left, right;
  auto* main = new DeskCard;
  for (const DeskField& f : values_) {
    // Sorts out what has a section of its own: links go to the websites, custom fields and notes
    // to the right column. A field skipped here without a matching case below would not be shown
    // at all.
    if (f.link || f.key.startsWith(u"custom_") || f.key == u"notes" || f.key == u"field_notes") continue;
    main->add(_fieldRow(f));
  }
  QString seed = deskTotpSeedOf(*payload_);
  if (!seed.isEmpty()) main->add(_totpRow(seed));
  // The code row holds its own reference to the seed and wipes it at its end; this gives up the
  // local one.
  wipe(seed);
  if (const auto pk = payload_->find("passkey"); pk != payload_->end() && pk->is_object()) main->add(_passkeyRow(*pk));
  if (main->count() > 0) {
    auto* section = new DeskSection(sectionTitle(t, item_.categoryType), main);
    section->setObjectName(QStringLiteral("desk_sec_main"));
    left << section;
  } else {
    // The card has no parent until a section takes it, so an unused one must be deleted by hand.
    // The custom and notes cards below follow the same rule.
    delete main;
  }
  if (const auto h = payload_->find("passwordHistory"); h != payload_->end() && h->is_array() && !h->empty()) {
    auto* history = new DeskPasswordHistorySection(*h, item_.createdAt, item_.updatedAt);
    // The array may hold entries and still give nothing to show, which only the built section can
    // tell.
    if (!history->isEmpty()) {
      left << history;
    } else {
      delete history;
    }
  }
  const QList<DeskWebsite> sites = deskWebsites(item_, values_, t);
  if (!sites.isEmpty()) {
    auto* card = new DeskCard;
    for (const DeskWebsite& site : sites) card->add(_websiteRow(site));
    auto* section = new DeskSection(t.deskSecWebsites(), card);
    section->setObjectName(QStringLiteral("desk_sec_websites"));
    left << section;
  }
  // Gives null when there is nothing to say about the item's security, and then the column simply
  // starts with the next section.
  if (QWidget* security = _securitySection()) right << security;
  auto* custom = new DeskCard;
  // The first rows come at once; a long list's others follow a batch per turn of the event loop, so the pane
  // shows at once and every field still gets its row.
  constexpr int kRowsAtOnce = 20;
  QList<DeskField> later;
  for (const DeskField& f : values_) {
    // A custom field that is a link is left out here, as links belong to the websites.
    if (!f.key.startsWith(u"custom_") || f.link) continue;
    if (custom->count() < kRowsAtOnce) {
      custom->add(_fieldRow(f));
    } else {
      later.append(f);
    }
  }
  // Raised before the new batches are scheduled, so that a pending batch of the previous build
  // finds a different number and stops.
  ++rowsGeneration_;
  if (!later.isEmpty()) _addRowsLater(QPointer<DeskCard>(custom), std::move(later), rowsGeneration_);
  // Rows are deferred only after the card holds 20, so a card with a batch pending is never the
  // empty one deleted below.
  if (custom->count() > 0) {
    auto* section = new DeskSection(t.addItemCustomFields(), custom);
    section->setObjectName(QStringLiteral("desk_sec_custom"));
    right << section;
  } else {
    delete custom;
  }
  auto* notes = new DeskCard;
  for (const DeskField& f : values_) {
    if (f.key == u"notes" || f.key == u"field_notes") notes->add(_fieldRow(f));
  }
  if (notes->count() > 0) {
    auto* section = new DeskSection(t.notesLabel(), notes);
    section->setObjectName(QStringLiteral("desk_sec_notes"));
    right << section;
  } else {
    delete notes;
  }
  // This section is always there, so the right column is never empty, even for an item with no
  // custom fields or notes.
  right << _infoSection();
  bodyLayout_->addWidget(new DeskColumns(left, right));
  bodyLayout_->addStretch(1);
}

QWidget* DeskItemView::_header() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("desk_view_header"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  row->addWidget(new DeskItemAvatar(host_, item_, 56, header), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  // A title of any length (an import may bring thousands of characters) keeps the actions beside it in reach.
  QLabel* title = deskBoundedLabel(userTextForOwnParagraph(item_.title), DeskText::base(20, 650), 3, header);
  title->setObjectName(QStringLiteral("desk_view_title"));
  showInOwnDirection(title, layoutDirection());
  ui::markHeading(title);
  texts->addWidget(title);
  QString typeLine = host_.typeLabelOf(item_);
  if (facts_ && !facts_->url.isEmpty()) {
    if (const std::optional<QUrl> url = deskWebsiteToOpen(facts_->url)) typeLine += QStringLiteral("  ·  ") + url->host();
  }
  // Ends in an ellipsis where the pane is narrow (the table's drawer) or the address long: the actions stay.
  texts->addWidget(deskElidedMutedLabel(typeLine, header, 12));
  if (!tags_.isEmpty()) {
    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    for (const DeskTag& tag : tags_) chips->addWidget(new DeskTagChip(tag, false, header));
    chips->addStretch(1);
    texts->addLayout(chips);
  }
  row->addLayout(texts, 1);
  // Measured when the header is built. From 1100 on, the edit button shows its word and shortcut;
  // below that it is an icon, and the tooltip carries both.
  const bool wide = window() && window()->width() >= 1100;
  const QString shortcut = deskShortcutLabel(QStringLiteral("E"));
  auto* edit = new DeskButton({.icon = QStringLiteral("edit"), .label = wide ? t.deskEdit() : QString(),
                               .tooltip = deskTooltipWithShortcut(t.deskEdit(), shortcut), .outlined = true,
                               .kbd = wide ? shortcut : QString(), .height = 30});
  edit->setObjectName(QStringLiteral("desk_view_edit"));
  connect(edit, &QAbstractButton::clicked, this, [this] {
    if (actions_.edit) actions_.edit();
  });
  auto* kos = new DeskButton({.icon = QStringLiteral("push_pin"), .tooltip = t.keepOnScreenLabel(), .outlined = true});
  kos->setObjectName(QStringLiteral("desk_view_kos"));
  connect(kos, &QAbstractButton::clicked, this, [this] {
    if (actions_.keepOnScreen) actions_.keepOnScreen();
  });
  auto* share = new DeskButton({.icon = QStringLiteral("share"), .tooltip = t.share(), .outlined = true});
  share->setObjectName(QStringLiteral("desk_view_share"));
  connect(share, &QAbstractButton::clicked, this, [this] {
    if (actions_.share) actions_.share();
  });
  auto* more = new DeskButton({.icon = QStringLiteral("more_horiz"), .tooltip = t.deskMoreActions(), .outlined = true});
  more->setObjectName(QStringLiteral("desk_view_more"));
  connect(more, &QAbstractButton::clicked, this, [this, more] {
    const AppLocalizations& tt = catalogueOrEnglish(this);
    QMenu menu(this);
    QAction* trash = menu.addAction(deskGlyph(QStringLiteral("delete"), 16, DeskPalette::of(this).dangerText()),
                                    tt.deskMoveToTrash());
    trash->setObjectName(QStringLiteral("trash"));
    // The entry stays visible but cannot be chosen when the view was given no trash action.
    trash->setEnabled(static_cast<bool>(actions_.trash));
    QPointer<DeskItemView> self(this);
    if (menu.exec(more->mapToGlobal(QPoint(0, more->height()))) == trash && self && actions_.trash) actions_.trash();
  });
  for (DeskButton* b : {edit, kos, share, more}) row->addWidget(b, 0, Qt::AlignTop);
  return header;
}

namespace {
// The width from which a field's label is shortened, and also the least width of the shortened
// one: a label that needs 300 gets an ellipsis and at least 240, one that needs 180 keeps its
// plain form.
constexpr int kLabelRoom = 240;
}  // namespace

// Builds one row for the field as it stands now, hidden or revealed; nothing in the row changes
// afterwards, since a Show or Hide rebuilds the pane. The object names are made from the key, so
// keys must be unique within the item for a control to be found again.
QWidget* DeskItemView::_fieldRow(const DeskField& field) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const bool revealed = revealed_.contains(field.key);
  const bool hidden = field.secret && !revealed;
  auto* labelBox = new QWidget;
  auto* labelRow = new QHBoxLayout(labelBox);
  labelRow->setContentsMargins(0, 0, 0, 0);
  labelRow->setSpacing(6);
  // A custom field's label too long for a label's room ends in an ellipsis rather than push the row past the
  // pane; a label that fits stands whole.
  QLabel* label = deskMutedLabel(field.label, labelBox, 11.5);
  if (label->sizeHint().width() > kLabelRoom) {
    delete label;
    label = deskElidedMutedLabel(field.label, labelBox, 11.5);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    label->setMinimumWidth(kLabelRoom);
  }
  labelRow->addWidget(label);
  // Custom fields have no fixed meaning that tells they are secret, so the pill says it; it stays
  // while the value is revealed.
  if (field.secret && field.key.startsWith(u"custom_")) labelRow->addWidget(new DeskPill(t.deskHidden(), DeskPillKind::warn));
  labelRow->addStretch(1);

  auto* valueBox = new QWidget;
  auto* valueCol = new QVBoxLayout(valueBox);
  valueCol->setContentsMargins(0, 0, 0, 0);
  valueCol->setSpacing(4);
  QString shown = deskFieldDisplayText(field, revealed, languageCode());
  const QFont face = hidden || field.mono ? DeskText::mono(13.5) : DeskText::base(13.5);
  if (field.key == u"username" && !field.secret && !field.multiline) {
    // The user name is wiped at a lock: a line whose copies can be reached, not a label's document.
    QString marked = userTextForOwnParagraph(shown);
    auto* line = new DeskSelectableLine(marked, face);
    line->setObjectName(QStringLiteral("desk_value_") + field.key);
    showInOwnDirection(line, layoutDirection());
    line->setAccessibleName(field.label);
    // The line has its own text by now, so the two local strings are given up here rather than
    // freed with the user name in them.
    wipe(marked);
    wipe(shown);
    valueCol->addWidget(line);
  } else {
    // A shown value wraps, inside a word where it must; a hidden one is one line of bullets.
    const bool wraps = field.multiline || !field.secret;
    // A secret of one line stays on one line when revealed too; only a multiline one wraps.
    QLabel* value = wraps ? deskWrappedValueLabel(shown, face) : deskPlainLabel(shown, face);
    value->setObjectName(QStringLiteral("desk_value_") + field.key);
    if (hidden || field.secret || field.mono) {
      // Passwords, codes, card numbers and IBANs read left to right in every language, on the pane's side.
      value->setLayoutDirection(Qt::LeftToRight);
      value->setAlignment(screenSide(QGuiApplication::layoutDirection()) | Qt::AlignVCenter);
    } else {
      showInOwnDirection(value, layoutDirection());
    }
    value->setWordWrap(wraps);
    // A secret is never selectable: a selection would reach the primary selection.
    if (!field.secret) value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Without a name of its own the label would be read out as its bullets; this way a reader
    // hears the field and that it is hidden.
    if (hidden) value->setAccessibleName(field.label + QStringLiteral(", ") + t.deskHidden());
    valueCol->addWidget(value);
  }
  // Needs a rating above 0; without one, the row shows neither bar nor length. The length is that
  // of the stored value, so it does not change between hidden and shown.
  if (field.password && facts_ && facts_->strength > 0) {
    auto* line = new QHBoxLayout;
    line->addWidget(new DeskStrengthBar(facts_->strength, 28));
    line->addWidget(deskMutedLabel(deskStrengthWord(t, facts_->strength) + QStringLiteral(" · ") +
                                       t.deskCharCount(field.value.size()),
                                   valueBox, 11));
    line->addStretch(1);
    valueCol->addLayout(line);
  }
  QList<QWidget*> actions;
  if (field.secret) {
    DeskButton* reveal = iconButton(QStringLiteral("desk_reveal_") + field.key,
                                    revealed ? QStringLiteral("visibility_off") : QStringLiteral("visibility"),
                                    revealed ? t.deskHide() : t.deskShow());
    // A reader hears which value it shows, as it hears which one Copy copies.
    reveal->setAccessibleName((revealed ? t.deskHide() : t.deskShow()) + QStringLiteral(", ") + field.label);
    // The key is captured by copy: the rebuild that this click starts replaces values_, where the
    // field itself lives.
    connect(reveal, &QAbstractButton::clicked, this, [this, key = field.key] { _toggleReveal(key); });
    actions << reveal;
  }
  DeskButton* copy = iconButton(QStringLiteral("desk_copy_") + field.key, QStringLiteral("content_copy"), t.copy());
  // A reader hears which field it copies; the eye sees the row.
  copy->setAccessibleName(t.copy() + QStringLiteral(", ") + field.label);
  // The button keeps a copy of the field, which shares its text with values_. This is one of the
  // holders that must be gone before the view's destructor can wipe the last copy.
  connect(copy, &QAbstractButton::clicked, this, [this, field] { _copy(field); });
  actions << copy;
  auto* row = new DeskRow(labelBox, valueBox, actions);
  row->setObjectName(QStringLiteral("desk_field_") + field.key);
  return row;
}

QWidget* DeskItemView::_totpRow(const QString& seed) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  auto* value = new TotpRowValue(seed, nullptr);
  DeskButton* copy = iconButton(QStringLiteral("desk_copy_totp"), QStringLiteral("content_copy"), t.copy());
  QPointer<TotpRowValue> code(value);
  // The code is read at the click, not when the row is made, so the copy matches the step that is
  // running. With no code to show, the click does nothing.
  connect(copy, &QAbstractButton::clicked, this, [this, code] {
    if (!code || code->code().isEmpty()) return;
    QString bare = code->code();
    bare.remove(u' ');
    const AppLocalizations& tt = catalogueOrEnglish(this);
    startDetached(deskCopyWithToast(this, bare, tt.addItemFieldCopied(tt.totpVerificationCode())));
  });
  auto* row = new DeskRow(deskMutedLabel(t.totpVerificationCode()), value, {copy});
  row->setObjectName(QStringLiteral("desk_field_totp"));
  return row;
}

QWidget* DeskItemView::_passkeyRow(const Json& passkey) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const auto rp = passkey.find("rpId");
  // A missing site id, or one that is not text, leaves the name empty, and the pill falls back to
  // the general passkey label.
  const QString site = rp != passkey.end() && rp->is_string() ? QString::fromStdString(rp->get<std::string>()) : QString();
  auto* value = new QWidget;
  auto* line = new QHBoxLayout(value);
  line->setContentsMargins(0, 0, 0, 0);
  line->addWidget(new DeskPill(site.isEmpty() ? t.passkeyBadgeLabel() : t.deskPasskeyFor(site), DeskPillKind::info,
                               QStringLiteral("person_add")));
  if (const auto created = passkey.find("createdAt"); created != passkey.end()) {
    // A creation time that cannot be parsed just leaves the date out; the row stands either way.
    if (const std::optional<std::int64_t> ms = PasskeyCredential::parseTimestampMs(*created)) {
      line->addWidget(deskMutedLabel(QStringLiteral("· ") + deskDateText(*ms, false), value, 12));
    }
  }
  line->addStretch(1);
  auto* row = new DeskRow(deskMutedLabel(t.passkeyBadgeLabel()), value, {});
  row->setObjectName(QStringLiteral("desk_field_passkey"));
  return row;
}

QWidget* DeskItemView::_websiteRow(const DeskWebsite& site) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  // One line that ends in an ellipsis where the pane is too narrow: open and copy take the stored address.
  QLabel* address = deskElidedLabel(site.field.value);
  address->setFont(DeskText::base(13.5));
  address->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  address->setTextInteractionFlags(Qt::TextSelectableByMouse);
  showInOwnDirection(address, layoutDirection());
  DeskButton* open = iconButton(QStringLiteral("desk_open_") + site.field.key, QStringLiteral("open_in_new"),
                                t.deskOpenWebsite());
  // The address is checked at the click, from the stored value and not from the shortened label;
  // one that cannot be opened makes the button do nothing.
  connect(open, &QAbstractButton::clicked, this, [stored = site.field.value] {
    if (const std::optional<QUrl> url = deskWebsiteToOpen(stored); url && deskOpenUrl) deskOpenUrl(*url);
  });
  DeskButton* copy = iconButton(QStringLiteral("desk_copy_") + site.field.key, QStringLiteral("content_copy"), t.copy());
  copy->setAccessibleName(t.copy() + QStringLiteral(", ") + t.websiteUrlApp());
  connect(copy, &QAbstractButton::clicked, this, [this, stored = site.field.value] {
    const AppLocalizations& tt = catalogueOrEnglish(this);
    // Spaces around the stored address are dropped from the copy only.
    startDetached(deskCopyWithToast(this, stored.trimmed(), tt.addItemFieldCopied(tt.websiteUrlApp())));
  });
  QLabel* caption = deskMutedLabel(site.caption, nullptr, 11.5);
  caption->setWordWrap(true);
  showInOwnDirection(caption, layoutDirection());
  auto* row = new DeskRow(caption, address, {open, copy});
  row->setObjectName(QStringLiteral("desk_url_") + site.field.key);
  return row;
}

// Collects the pills that apply to the item and counts them; with none, it frees the block and
// returns null, so callers must check the result.
QWidget* DeskItemView::_securitySection() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  auto* block = new QWidget;
  auto* flow = new QVBoxLayout(block);
  flow->setContentsMargins(12, 10, 12, 10);
  flow->setSpacing(6);
  int pills = 0;
  const auto add = [&](DeskPill* pill) {
    flow->addWidget(pill, 0, Qt::AlignLeft);
    ++pills;
  };
  // A strength of 0 leaves out everything about the password: reuse, breach and age as well as the
  // rating itself, and also the note at the end.
  if (security_.strength > 0) {
    const int s = security_.strength;
    add(new DeskPill(t.deskPillStrength(deskStrengthWord(t, s)),
                     s == 1 ? DeskPillKind::danger : s == 2 ? DeskPillKind::warn : DeskPillKind::ok,
                     s >= 3 ? QStringLiteral("check") : QStringLiteral("warning")));
    add(security_.reused ? new DeskPill(t.deskReasonReused(), DeskPillKind::warn, QStringLiteral("sync_alt"))
                         : new DeskPill(t.deskPillNotReused(), DeskPillKind::ok, QStringLiteral("check")));
    // Three outcomes are kept apart: found in a breach, checked and not found, and not checked.
    // The last gets a muted pill, so that a missing check does not read as a good result.
    if (security_.breachCount) {
      add(new DeskPill(t.vaultHealthBreachedBadge(*security_.breachCount), DeskPillKind::danger, QStringLiteral("gpp_maybe")));
    } else if (security_.breachChecked) {
      add(new DeskPill(t.deskPillNoBreach(), DeskPillKind::ok, QStringLiteral("shield")));
    } else {
      add(new DeskPill(t.deskBreachNotChecked(), DeskPillKind::muted, QStringLiteral("shield")));
    }
    if (security_.old) add(new DeskPill(t.deskPillOld(), DeskPillKind::warn, QStringLiteral("schedule")));
  }
  const std::optional<PasswordTemplate> templ = VaultItemHelpers::_findTemplate(item_);
  QString seed = payload_ ? deskTotpSeedOf(*payload_) : QString();
  const bool hasSeed = !seed.isEmpty();
  // Only the answer whether a seed exists is needed from here on, so the text is given up at once.
  wipe(seed);
  if (hasSeed) {
    add(new DeskPill(t.deskPill2faOn(), DeskPillKind::ok, QStringLiteral("check")));
  } else if (item_.categoryType == u"credential" || (templ && templ->supportsTotp())) {
    add(new DeskPill(t.deskPill2faSuggest(), DeskPillKind::warn, QStringLiteral("warning")));
  }
  if (pills == 0) {
    delete block;
    return nullptr;
  }
  if (security_.strength > 0) {
    QLabel* note = deskMutedLabel(t.deskBreachNote(), block, 11);
    note->setWordWrap(true);
    flow->addWidget(note);
  }
  auto* section = deskCardSection(t.deskSecSecurity(), {block}, QStringLiteral("desk_sec_security"));
  return section;
}

QWidget* DeskItemView::_infoSection() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  auto* card = new DeskCard;
  QList<QLabel*> captions;
  // Adds one caption and value pair and remembers the caption, since the common column width is
  // known only after the last pair.
  const auto line = [&](const QString& label, const QString& value) {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(12, 8, 12, 8);
    QLabel* l = deskMutedLabel(label, w, 12);
    captions.append(l);
    row->addWidget(l, 0, Qt::AlignTop);
    QLabel* v = deskPlainLabel(value, DeskText::base(12.5), w);
    // The name is built from the translated caption; the sync watcher below finds its label by
    // putting together the same name.
    v->setObjectName(QStringLiteral("desk_info_") + label);
    v->setWordWrap(true);
    row->addWidget(v, 1);
    card->add(w);
  };
  line(t.deskInfoCreated(), deskDateText(item_.createdAt, true));
  line(t.deskInfoModified(), deskDateText(item_.updatedAt, true));
  line(t.deskInfoType(), host_.typeLabelOf(item_));
  if (const std::optional<PasswordTemplate> templ = VaultItemHelpers::_findTemplate(item_)) {
    line(t.deskInfoTemplate(), templ->name);
  }
  line(t.deskInfoSync(), DeskSyncState::read(rootScope()).itemLine(t, item_.updatedAt));
  // One column as wide as its longest caption ("Последнее изменение"), within bounds; a longer one wraps.
  int widest = 0;
  for (QLabel* caption : captions) widest = std::max(widest, int(std::ceil(ui::lineWidthOf(caption->text(), caption->font()))) + 2);
  // A widest caption of 90 gives a column of 120, one of 160 gives 160, and one of 260 gives 200
  // with wrapping turned on.
  const int column = std::clamp(widest, 120, 200);
  for (QLabel* caption : captions) {
    caption->setFixedWidth(column);
    caption->setWordWrap(widest > column);
  }
  // The sync line stays current while the view is shown.
  if (!syncWatched_) {
    syncWatched_ = true;
    QPointer<DeskItemView> self(this);
    DeskSyncState::watch(rootScope(), this, [self] {
      if (!self || !self->body_) return;
      const AppLocalizations& l10n = catalogueOrEnglish(self);
      // Looks the label up at each change instead of keeping a pointer, because a rebuild replaces
      // the label while the watcher stays.
      for (QLabel* label : self->body_->findChildren<QLabel*>(QStringLiteral("desk_info_") + l10n.deskInfoSync())) {
        label->setText(DeskSyncState::read(rootScope()).itemLine(l10n, self->item_.updatedAt));
      }
    });
  }
  auto* section = new DeskSection(t.deskSecInfo(), card);
  section->setObjectName(QStringLiteral("desk_sec_info"));
  return section;
}

}  // namespace kv
