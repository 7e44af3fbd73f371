/*
 * Shows the password rating as a sheet and runs the breach scan from it. showVaultHealthSheet
 * decrypts the list's items into entries and opens a VaultHealthSheet on them; the constructor
 * rates them once, and rebuild draws the whole content from that report and the current scan
 * state. _runBreachCheck changes the scan state and calls rebuild at its start, on each hit and at
 * its end. The shared flag _gone links the sheet to a running scan: closing, hiding for good,
 * opening an item or destruction sets it, and the scan then stops without touching the sheet.
 */
#include "app/features/vault/vault_health_sheet.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/glyphs.h"
#include "app/ui/parts/toast.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/features/editor/add_item_screen.h"
#include "app/features/vault/vault_item_fields.h"
#include "app/features/vault/vault_list_state.h"
#include "app/features/vault/vault_sheet_parts.h"
#include "app/l10n/app_localizations.h"
#include "app/services/breach_check_service.h"
#include "app/state/error_type_name.h"
#include "platform/async/time_providers.h"
#include "platform/log/log.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

// Supplies the base address that _runBreachCheck hands to each scan. The default is the same
// constant that runVaultBreachScan falls back to for an empty address.
const Provider<BreachCheckEndpoint> breachCheckEndpointProvider("breachCheckEndpoint", [](ProviderScope&) {
  return std::make_shared<BreachCheckEndpoint>(BreachCheckEndpoint{QUrl(BreachCheckService::kDefaultBaseUrl)});
});

namespace {

// The severity of a score: green from 80 up, orange from 50, red below.
QColor scoreTone(const KvSemanticColors& kv, int score) {
  if (score >= 80) return kv.success();
  if (score >= 50) return kv.warning();
  return kv.danger();
}

// A glyph painted in one colour.
class GlyphMark final : public QWidget {
 public:
  // The colour is fixed at construction, so a theme change reaches a mark only because the sheet's
  // rebuild creates new ones.
  GlyphMark(KvGlyph glyph, QColor color, int size, QWidget* parent)
      : QWidget(parent), _glyph(glyph), _color(std::move(color)) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintGlyph(painter, _glyph, QRectF(rect()), _color);
  }

 private:
  KvGlyph _glyph;
  QColor _color;
};

// A rounded box with an optional border behind its children.
class Box final : public QWidget {
 public:
  Box(QColor fill, QColor border, double radius, QWidget* parent)
      : QWidget(parent), _fill(std::move(fill)), _border(std::move(border)), _radius(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1-pixel outline, which is centred on the path, inside the
    // widget instead of cut off at its edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A border colour with alpha 0 means no outline at all.
    painter.setPen(_border.alpha() == 0 ? QPen(Qt::NoPen) : QPen(_border, 1));
    painter.setBrush(_fill);
    painter.drawRoundedRect(box, _radius, _radius);
  }

 private:
  QColor _fill;
  QColor _border;
  double _radius;
};

QLabel* label(const QString& text, const KvTextStyle& style, const QColor& color, QWidget* parent,
              const QString& name = {}) {
  auto* l = new QLabel(text, parent);
  if (!name.isEmpty()) l->setObjectName(name);
  // Wrapping is the default, so long translations grow in height rather than width. Callers that
  // need a single line, such as the tile's title and badge, switch it off afterwards.
  l->setWordWrap(true);
  styleLabel(l, style, color);
  return l;
}

// One item of an issue section: icon, title, user name, badge and a forward arrow; a tap opens the item.
class IssueTile final : public QAbstractButton {
 public:
  IssueTile(const VaultHealthEntry& entry, KvGlyph icon, const QColor& tone, const QString& badge,
            std::function<void()> onTap, QWidget* parent)
      : QAbstractButton(parent) {
    setObjectName(QStringLiteral("vault_health_item_") + entry.item.id);
    // The button has no text of its own, as its words sit in child labels, so the title and badge
    // are given to assistive tools here.
    setAccessibleName(entry.item.title);
    setAccessibleDescription(badge);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, std::move(onTap));
    const KvSemanticColors kv = KvThemeBuildContext::kv(parent);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(new GlyphMark(icon, tone, 20, this), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = label(entry.item.title, KvTypography::body(std::nullopt).withWeight(600), kv.textPrimary(), this,
                        QStringLiteral("vault_health_item_title"));
    title->setWordWrap(false);
    texts->addWidget(title);
    // An entry without a user name gets no second line, which keeps its tile shorter instead of
    // leaving a gap.
    if (!entry.username.isEmpty()) {
      auto* user = label(entry.username, KvTypography::caption(std::nullopt), kv.textSecondary(), this,
                         QStringLiteral("vault_health_item_user"));
      user->setWordWrap(false);
      texts->addWidget(user);
    }
    row->addLayout(texts, 1);
    auto* badgeLabel = label(badge, KvTypography::caption(std::nullopt).withWeight(600), tone, this,
                             QStringLiteral("vault_health_badge"));
    badgeLabel->setWordWrap(false);
    row->addWidget(badgeLabel, 0, Qt::AlignVCenter);
    // Keeps room for the chevron that paintEvent draws without a widget of its own. With the right
    // margin of 12 this leaves 34 pixels free, while the chevron starts 30 pixels from the edge.
    // In a tile 300 wide the badge ends by 266 and the chevron fills 270 to 290. Change these
    // numbers together.
    row->addSpacing(22);
    // Lets clicks on the labels and the icon fall through to the button. It must come after the
    // last child is created, since a child added later would swallow its clicks.
    for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  QSize sizeHint() const override { return layout()->sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const KvSemanticColors kv = KvThemeBuildContext::kv(this);
    painter.setPen(QPen(kv.separator(), 0.5));
    painter.setBrush(isDown() ? kv.fill() : kv.surface());
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    paintForwardChevron(painter, QRectF(width() - 30, 0, 20, height()), kv.textSecondary());
  }
};

// Takes its arguments by value because it is still running after the sheet and the calling lambda
// may be gone. The guarded pointers turn null if the screen or the list dies meanwhile.
QCoro::Task<> openInEditor(QPointer<QWidget> context, QPointer<VaultListState> list, VaultItem item) {
  if (!context) co_return;
  AddItemScreenArgs args;
  // While the list lives, the editor gets the item as the list's sealedItem returns it; otherwise
  // it gets the item carried by the entry.
  args.item = list ? list->sealedItem(item) : std::move(item);
  const bool saved = co_await AddItemScreen::open(context, std::move(args));
  // The list is tested again because it may have been destroyed while the editor was open. Leaving
  // the editor without saving causes no reload.
  if (saved && list) co_await list->_loadItems();
}

}  // namespace

VaultHealthSheet::VaultHealthSheet(QList<VaultHealthEntry> entries, OpenItem openItem, QWidget* parent)
    : QWidget(parent), _entries(std::move(entries)), _openItem(std::move(openItem)) {
  setObjectName(QStringLiteral("vault_health_sheet"));
  // Rated only once, as no code here changes _entries afterwards. Breaches are not part of the
  // report; securityScore adds them from _breachCounts.
  _report = VaultHealthReport::analyze(_entries, rootScope().read(clockProvider).nowMs());
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Created without a parent; setWidget below hands it to the scroll area, which then owns it.
  _content = new QWidget;
  _contentLayout = new QVBoxLayout(_content);
  _contentLayout->setContentsMargins(16, 4, 16, 24);
  _contentLayout->setSpacing(12);
  scroll->setWidget(_content);
  outer->addWidget(scroll);
  // Must come last, because rebuild reads _report and fills _contentLayout.
  rebuild();
}

// A scan holds its own reference to the flag, so it can still read it once the sheet no longer
// exists.
VaultHealthSheet::~VaultHealthSheet() { *_gone = true; }

// The counts are keyed by item id, so an item weighs in once however often its password was found.
// The score falls during the scan: with 10 entries and no other issue, the first hit takes it from
// 100 to 95.
int VaultHealthSheet::securityScore() const { return _report.score(static_cast<int>(_breachCounts.size())); }

void VaultHealthSheet::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Texts and colours are set into the widgets when they are built, so a new language or theme
  // needs new widgets.
  if (event->type() == QEvent::LanguageChange || isThemeChange(event->type())) rebuild();
}

void VaultHealthSheet::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Closing the route takes the sheet off the screen: a running scan stops before its next entry.
  if (const ui::ModalRoute* route = ui::ModalRoute::of(this); route == nullptr || route->result()->isCompleted()) {
    *_gone = true;
  }
}

void VaultHealthSheet::openEntry(const VaultHealthEntry& entry) {
  // Both copies are taken before the close, because afterwards neither the sheet nor the tile that
  // owns the entry can be relied on. The flag is set first so that a running scan stops, and the
  // item opens last so that it does not appear above a closing sheet.
  const OpenItem open = _openItem;
  const VaultItem item = entry.item;
  *_gone = true;
  ui::ModalRoute::closeRouteOf(this);
  if (open) open(item);
}

QCoro::Task<> VaultHealthSheet::_runBreachCheck() {
  // Allows one scan at a time; a second call during a scan returns without effect.
  if (_scanning) co_return;
  const QPointer<VaultHealthSheet> self(this);
  // Two guards are needed: self turns null when the sheet is destroyed, while gone also covers a
  // sheet that has closed but still exists.
  const std::shared_ptr<bool> gone = _gone;
  _scanning = true;
  _scanFailed = false;
  // Hits of an earlier scan are dropped before the first check, so the score goes back to its
  // value without breaches and rises or falls only with the new results.
  _breachCounts.clear();
  _uncheckedIds.clear();
  rebuild();
  // The null client makes the scan create a network client of its own, which goes away with it.
  VaultBreachScanSetup setup{rootScope().read(timerFactoryProvider), rootScope().read(breachCheckEndpointProvider).baseUrl,
                             nullptr};
  auto isCancelled = [gone, self] { return *gone || self.isNull(); };
  auto onBreached = [gone, self](const QString& id, int count) {
    // The sheet may have closed during the check that produced this hit, and the scan does not ask
    // isCancelled again before reporting it.
    if (*gone || self.isNull()) return;
    self->_breachCounts.insert(id, count);
    self->rebuild();
  };
  VaultBreachScanResult result;
  bool broken = false;
  try {
    // Failed checks are counted inside the scan and do not throw out of it. What reaches the catch
    // is a failure outside a check, such as one thrown while a hit is being drawn.
    result = co_await runVaultBreachScan(_entries, isCancelled, onBreached, setup);
  } catch (...) {
    log::print(QStringLiteral("VaultHealth: breach scan ended early (%1)").arg(currentErrorTypeName()));
    broken = true;
  }
  // No member may be touched between the end of the await and this test, as the sheet may have
  // been destroyed meanwhile.
  if (self.isNull() || *gone) co_return;
  // With 5 checked and 1 failed the scan counts as done and one id is kept as unchecked. With 3
  // checked and 3 failed it counts as failed and the button offers a retry. Without entries
  // nothing is checked, so nothing failed and the scan counts as done.
  _scanFailed = broken || result.failedWhole();
  _scanning = false;
  _scanned = !_scanFailed;
  _uncheckedIds = _scanFailed ? QStringList() : result.failedIds;
  // This matters when the scan threw partway: hits found until then are discarded, so a failed
  // scan does not lower the score.
  if (_scanFailed) _breachCounts.clear();
  rebuild();
  if (_scanFailed) {
    ui::SnackBarHost::of(this).show(
        kvStatusSnackBar(catalogueOrEnglish(this).settingsCloudErrorNetwork(), KvStatus::danger));
  }
}

void VaultHealthSheet::rebuild() {
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  // Nothing is updated in place. The old content is cleared and all of it is built again, so code
  // that changes _breachCounts, _uncheckedIds or a scan flag must call rebuild for the change to
  // show.
  clearSheetLayout(_contentLayout);
  QWidget* parent = _content;
  const int score = securityScore();
  const QColor tone = scoreTone(kv, score);

  // Header.
  auto* header = new QWidget(parent);
  header->setObjectName(QStringLiteral("vault_health_header"));
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->setSpacing(10);
  headerRow->addWidget(new GlyphMark(KvGlyph::shield, tone, 32, header), 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(label(l10n.vaultHealthTitle(), KvTypography::headline(), kv.textPrimary(), header,
                          QStringLiteral("vault_health_title")));
  // The number is that of the rated entries, not of the vault's items: items without a password or
  // with an unreadable payload never became entries.
  titles->addWidget(label(l10n.vaultHealthSubtitle(static_cast<int>(_entries.size())),
                          KvTypography::caption(std::nullopt), kv.textSecondary(), header,
                          QStringLiteral("vault_health_subtitle")));
  headerRow->addLayout(titles, 1);
  auto* pill = new Box(withOpacityPercent(tone, 12), tone, 14, header);
  pill->setObjectName(QStringLiteral("vault_health_score_pill"));
  pill->setProperty("tone", tone);
  auto* pillRow = new QHBoxLayout(pill);
  pillRow->setContentsMargins(10, 4, 10, 4);
  pillRow->addWidget(label(QStringLiteral("%1 / 100").arg(score), KvTypography::bodyStrong(), tone, pill,
                           QStringLiteral("vault_health_score")));
  headerRow->addWidget(pill, 0, Qt::AlignTop);
  _contentLayout->addWidget(header);

  // Counters.
  auto* counters = new QHBoxLayout;
  counters->setSpacing(8);
  // Adds one box to the row; the equal stretch gives the boxes the same width. The counters can
  // overlap: two items that share the password "abc" show as 2 weak and 2 reused.
  auto counter = [&](const QString& name, const QString& text, qsizetype count, KvGlyph glyph) {
    const QColor color = count > 0 ? kv.warning() : kv.textSecondary();
    auto* box = new Box(kv.surface(), count > 0 ? kv.warning() : kv.separator(), 12, parent);
    box->setObjectName(name);
    box->setProperty("alert", count > 0);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(10, 10, 10, 10);
    column->addWidget(new GlyphMark(glyph, color, 18, box), 0, Qt::AlignHCenter);
    auto* number = label(QString::number(count), KvTypography::headline(), count > 0 ? kv.warning() : kv.textPrimary(),
                         box, name + QStringLiteral("_count"));
    number->setAlignment(Qt::AlignHCenter);
    column->addWidget(number);
    auto* caption = label(text, KvTypography::caption(std::nullopt), kv.textSecondary(), box);
    caption->setAlignment(Qt::AlignHCenter);
    column->addWidget(caption);
    counters->addWidget(box, 1);
  };
  counter(QStringLiteral("vault_health_weak"), l10n.vaultHealthWeak(), _report.weak.size(), KvGlyph::warningTriangle);
  counter(QStringLiteral("vault_health_reused"), l10n.vaultHealthReused(), _report.reused.size(), KvGlyph::copy);
  counter(QStringLiteral("vault_health_old"), l10n.vaultHealthOld(), _report.old.size(), KvGlyph::infoCircle);
  _contentLayout->addLayout(counters);

  // Breach card.
  auto* card = new Box(kv.surface(), kv.separator(), 12, parent);
  card->setObjectName(QStringLiteral("vault_health_breach_card"));
  auto* cardColumn = new QVBoxLayout(card);
  cardColumn->setContentsMargins(14, 14, 14, 14);
  cardColumn->setSpacing(6);
  cardColumn->addWidget(label(l10n.vaultHealthBreachCheckTitle(), KvTypography::bodyStrong(), kv.textPrimary(), card));
  cardColumn->addWidget(label(l10n.vaultHealthBreachCheckDesc(), KvTypography::caption(std::nullopt),
                              kv.textSecondary(), card));
  QList<const VaultHealthEntry*> breached;
  // Walks the entries rather than the counts so that the breached section keeps the entries'
  // order. The pointers lead into _entries and are used only within this call.
  for (const VaultHealthEntry& entry : _entries) {
    if (_breachCounts.contains(entry.item.id)) breached.append(&entry);
  }
  auto* button = new QPushButton(card);
  button->setObjectName(QStringLiteral("vault_health_scan_button"));
  AppTheme::setButtonKind(button, KvButtonKind::filled);
  // The order of the tests matters: _scanned keeps its value from an earlier scan while a new one
  // runs, so _scanning has to be asked first.
  if (_scanning) {
    button->setText(l10n.vaultHealthScanning());
    button->setEnabled(false);
  } else if (_scanFailed) {
    button->setText(l10n.pairingRetry());
  } else if (_scanned) {
    button->setText(l10n.vaultHealthRescan(static_cast<int>(breached.size())));
  } else {
    button->setText(l10n.vaultHealthStartScan());
  }
  // The returned task is dropped on purpose: a QCoro task starts at once and runs on without being
  // awaited. Repeated clicks are stopped by the disabled button and by the test of _scanning.
  connect(button, &QPushButton::clicked, this, [this] { _runBreachCheck(); });
  cardColumn->addSpacing(4);
  if (_scanning) {
    auto* progress = new QProgressBar(card);
    progress->setObjectName(QStringLiteral("vault_health_scan_progress"));
    // A range of 0 to 0 makes the bar a busy indicator, since the scan reports hits but not how
    // far it has come.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    cardColumn->addWidget(progress);
  }
  cardColumn->addWidget(button);
  if (!_uncheckedIds.isEmpty()) {
    cardColumn->addWidget(label(l10n.vaultHealthScanIncomplete(static_cast<int>(_uncheckedIds.size())),
                                KvTypography::caption(std::nullopt), kv.warningText(), card,
                                QStringLiteral("vault_health_scan_incomplete")));
  }
  _contentLayout->addWidget(card);

  // Issue sections.
  auto section = [&](const QString& name, const QString& heading, const QColor& sectionTone, KvGlyph glyph,
                     const QList<const VaultHealthEntry*>& list, const std::function<QString(const VaultHealthEntry&)>& badge) {
    // A section without entries leaves out its heading too.
    if (list.isEmpty()) return;
    auto* box = new QWidget(parent);
    box->setObjectName(name);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(6);
    column->addWidget(label(heading, KvTypography::bodyStrong(), sectionTone, box,
                            QStringLiteral("vault_health_section_heading")));
    for (const VaultHealthEntry* entry : list) {
      // The tile outlives this call, so its tap handler needs a copy of the entry instead of the
      // pointer, which is meant for this call only.
      const VaultHealthEntry copy = *entry;
      column->addWidget(new IssueTile(copy, glyph, sectionTone, badge(copy), [this, copy] { openEntry(copy); }, box));
    }
    _contentLayout->addWidget(box);
  };
  // Gives the report's lists the form that section takes, without copying entries. The list passed
  // in must outlive the result, which holds for the members of _report but would not for a
  // temporary.
  auto pointers = [](const QList<VaultHealthEntry>& list) {
    QList<const VaultHealthEntry*> out;
    for (const VaultHealthEntry& entry : list) out.append(&entry);
    return out;
  };
  // The breached section comes first as the gravest. An entry with several issues appears in the
  // section of each, and its badge names the issue of that section.
  section(QStringLiteral("vault_health_section_breached"), l10n.vaultHealthBreachedSection(), kv.danger(),
          KvGlyph::dangerOctagon, breached,
          [&](const VaultHealthEntry& e) { return l10n.vaultHealthBreachedBadge(_breachCounts.value(e.item.id)); });
  section(QStringLiteral("vault_health_section_weak"), l10n.vaultHealthWeakSection(), kv.warning(),
          KvGlyph::warningTriangle, pointers(_report.weak), [&](const VaultHealthEntry&) { return l10n.vaultHealthWeak(); });
  section(QStringLiteral("vault_health_section_reused"), l10n.vaultHealthReusedSection(), kv.warning(), KvGlyph::copy,
          pointers(_report.reused), [&](const VaultHealthEntry&) { return l10n.vaultHealthReusedBadge(); });
  section(QStringLiteral("vault_health_section_old"), l10n.vaultHealthOldSection(), kv.warning(), KvGlyph::infoCircle,
          pointers(_report.old), [&](const VaultHealthEntry&) { return l10n.vaultHealthOldBadge(); });

  // A scan that left passwords unchecked is no proof that all is well.
  if (breached.isEmpty() && _report.weak.isEmpty() && _report.reused.isEmpty() && _report.old.isEmpty() &&
      _uncheckedIds.isEmpty()) {
    auto* good = new QWidget(parent);
    good->setObjectName(QStringLiteral("vault_health_all_good"));
    auto* column = new QVBoxLayout(good);
    column->addWidget(new GlyphMark(KvGlyph::checkCircle, kv.success(), 40, good), 0, Qt::AlignHCenter);
    auto* text = label(l10n.vaultHealthAllGood(), KvTypography::body(std::nullopt), kv.textPrimary(), good,
                       QStringLiteral("vault_health_all_good_text"));
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    _contentLayout->addWidget(good);
  }
  // Takes up spare height at the end, so that short content stays at the top instead of being
  // spread over the sheet.
  _contentLayout->addStretch();
}

QCoro::Task<> showVaultHealthSheet(QWidget* context, VaultListState& list, VaultHealthSheetSources sources) {
  const QPointer<QWidget> screen(context);
  // The reference to the list may dangle after the await below, so from there on only this guarded
  // pointer is used.
  const QPointer<VaultListState> listState(&list);
  // A decrypt function from the caller comes first, then the list's own, and the general helper
  // serves only when neither is set.
  auto decrypt = sources.decryptPayload ? sources.decryptPayload : list.sources().decryptPayload;
  if (!decrypt) {
    decrypt = [](VaultItem item) { return VaultItemHelpers::_decryptPayload(std::move(item)); };
  }
  QList<VaultHealthEntry> entries = co_await collectHealthEntries(list.items(), decrypt);
  // Decrypting can take a while. If the screen or the list is gone by then, or the screen is
  // hidden, no sheet opens and the entries are dropped.
  if (screen.isNull() || listState.isNull() || !screen->isVisible()) co_return;
  VaultHealthSheet::OpenItem open = sources.openItem;
  if (!open) {
    // Captures guarded pointers because it runs after the sheet has closed. The coroutine gets
    // copies of them as arguments and so does not depend on this lambda's lifetime.
    open = [screen, listState](VaultItem item) { return openInEditor(screen, listState, std::move(item)); };
  }
  const KvSemanticColors kv = KvThemeBuildContext::kv(screen);
  auto* sheet = new VaultHealthSheet(std::move(entries), std::move(open));
  ui::SheetOptions options;
  options.style.background = kv.background();
  options.style.topRadius = 14;
  options.style.handleColor = kv.separatorOpaque();
  options.showGrabHandle = true;
  options.maxWidth = 650;
  options.draggable = ui::SheetOptions::Draggable{0.82, 0.5, 0.94};
  co_await ui::SheetHost::showForResult(screen, sheet, options);
}

}  // namespace kv
