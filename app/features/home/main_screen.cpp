/*
 * Runs the home screen: three tab pages in a stacked layout, with a bar floating over their lower
 * edge. The vault page is built at once, while the generator and settings start as placeholders
 * that buildVisitedPages swaps out once their tab has been visited. Each resize runs applyWidth,
 * which on a wide window hides the bar and shows the vault page, but keeps the chosen tab for when
 * the window narrows again. Drafts, one-time-password links and generated passwords reach the item
 * editor through coroutines that may outlive the screen. What the screen needs from outside comes
 * in through MainScreenDeps.
 */
#include "app/features/home/main_screen.h"

#include "app/ui/parts/bottom_inset.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/theme/ui_host_styles.h"
#include "app/ui/parts/desk_center_card.h"
#include "app/ui/parts/toast.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/features/desktop_shell/desk_pane_controller.h"
#include "app/features/editor/add_item_draft.h"
#include "app/features/generator/password_generator_sheet.h"
#include "app/features/help/help_widgets.h"
#include "app/features/settings/settings_screen.h"
#include "app/features/trash/trash_actions.h"
#include "app/state/vault_filter_state.h"
#include "app/features/vault/vault_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/models/totp.h"
#include "app/services/desktop/clipboard_service.h"
#include "app/state/error_type_name.h"
#include "platform/log/log.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/text_line.h"

namespace kv {

namespace {

constexpr int kGeneratorMaxWidth = 650;
constexpr int kTabBarHeight = 64;
constexpr int kTabItemMin = 48;
constexpr int kSideBySideWidth = 600;
// Whole seconds until the clipboard is cleared, for the countdown on the copied toast. Integer
// division drops a part second: 1500 ms would give 1.
constexpr int kClipboardClearSeconds = static_cast<int>(ClipboardService::kClearAfterMs / 1000);

// Falls back to English for a null widget or one without a catalogue, so callers can use the
// reference without a check.
const AppLocalizations& catalogueOf(const QWidget* w) {
  const AppLocalizations* l10n = w ? AppLocalizations::of(w) : nullptr;
  return l10n ? *l10n : englishAppLocalizations();
}

// One item of the tab bar: icon and label, side by side on wide windows, stacked below 600.
class HomeTabItem final : public QAbstractButton {
 public:
  HomeTabItem(QString filledIcon, QString outlinedIcon, QWidget* parent)
      : QAbstractButton(parent), _filledIcon(std::move(filledIcon)), _outlinedIcon(std::move(outlinedIcon)) {
    // A page tab that says which page shows, not a check box.
    ui::setAccessibleRole(this, QAccessible::PageTab);
    setCheckable(true);
    // With auto-exclusion Qt would uncheck sibling buttons by itself; here refreshTabBar sets the
    // check of all three items.
    setAutoExclusive(false);
    setCursor(Qt::PointingHandCursor);
    setMinimumSize(kTabItemMin, kTabItemMin);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Items take focus from the Tab key but not from a click, so tapping a tab does not bring up
    // the focus ring.
    setFocusPolicy(Qt::TabFocus);
  }

  void setSideBySide(bool on) {
    // refreshTabBar calls this on every resize, so an unchanged layout returns without a repaint.
    if (_sideBySide == on) return;
    _sideBySide = on;
    update();
  }
  bool sideBySide() const { return _sideBySide; }
  // The filled glyph for the current tab, the outlined one for the others.
  const QString& iconName() const { return isChecked() ? _filledIcon : _outlinedIcon; }

  // The bar's 64 less the 4 above and 4 below that its row layout keeps free, so 56.
  QSize sizeHint() const override { return QSize(96, kTabBarHeight - 8); }

 protected:
  // The check follows the current tab only: a tap on the current item must not clear it.
  void nextCheckState() override {}
  // Qt calls this when setChecked changes the state, which keeps the selected state told to screen
  // readers in step with the check.
  void checkStateSet() override { ui::setAccessibleSelected(this, isChecked()); }

  void paintEvent(QPaintEvent*) override {
    const KvSemanticColors kv = KvThemeBuildContext::kv(this);
    const bool selected = isChecked();
    const QColor color = selected ? kv.accent() : kv.textSecondary();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = this->font();
    font.setPixelSize(_sideBySide ? 13 : 11);
    font.setWeight(selected ? QFont::DemiBold : QFont::Medium);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int iconSize = 24;
    const QIcon icon = MaterialIcons::icon(iconName(), iconSize, color);
    painter.setPen(color);
    if (_sideBySide) {
      // Takes off the icon, the 8 between icon and label, and 16 of side room. An item 200 wide
      // leaves 152 for the label; at the minimum width of 48 nothing is left.
      const int available = width() - iconSize - 8 - 16;
      const QString label = ui::elidedToFit(text(), font, std::max(0, available));
      // Rounded up so a fractional text width does not cut the last glyph, then capped at the room
      // there is.
      const int labelWidth = std::min(available, int(std::ceil(ui::lineWidthOf(label, font))));
      const int total = iconSize + 8 + labelWidth;
      // Centres icon, gap and label as one block. With a width of 200 and a label of 60 the block
      // is 92 and starts at 54: left to right, the icon is at 54 and the label at 86; right to
      // left, the icon is at 122 and the label at 54.
      const int start = (width() - total) / 2;
      // Icon first in the reading direction: at the right in Arabic and Urdu, the label on its left. The rects
      // are placed for the direction already, so the painter must not mirror the alignment again.
      const bool rtl = isRightToLeft();
      const int iconX = rtl ? width() - start - iconSize : start;
      const int labelX = rtl ? iconX - 8 - labelWidth : iconX + iconSize + 8;
      icon.paint(&painter, QRect(iconX, (height() - iconSize) / 2, iconSize, iconSize));
      painter.drawText(QRect(labelX, 0, labelWidth, height()),
                       Qt::AlignAbsolute | Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, label);
    } else {
      const QString label = metrics.elidedText(text(), Qt::ElideRight, std::max(0, width() - 8));
      // The label's line as drawn: Urdu's Nastaliq stands far taller than the font's own height, which cut it to a
      // sliver under the icon.
      const int line = std::min(ui::lineHeightOf(label, font), std::max(0, height() - iconSize - 2));
      // Centres icon, a gap of 2 and the label line together. At a height of 56 with a line of 14,
      // the icon starts at 8 and the label at 34.
      const int top = (height() - iconSize - 2 - line) / 2;
      icon.paint(&painter, QRect((width() - iconSize) / 2, top, iconSize, iconSize));
      painter.drawText(QRect(0, top + iconSize + 2, width(), line), Qt::AlignHCenter | Qt::AlignTop, label);
    }
    if (hasFocus()) {
      painter.setPen(QPen(kv.accent(), 1.5));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 10, 10);
    }
  }

 private:
  QString _filledIcon;
  QString _outlinedIcon;
  bool _sideBySide = false;
};

// The floating bar behind the tab items.
class HomeTabBar final : public QWidget {
 public:
  explicit HomeTabBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("home_tab_bar"));
    ui::setAccessibleRole(this, QAccessible::PageTabList);
    // The bar draws its own background and top line in paintEvent, so no style sheet background is
    // wanted.
    setAttribute(Qt::WA_StyledBackground, false);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const KvSemanticColors kv = KvThemeBuildContext::kv(this);
    QPainter painter(this);
    painter.fillRect(rect(), kv.barBackground());
    painter.setPen(QPen(kv.separator(), 0.5));
    // The pen is 0.5 wide, so centring it at 0.25 keeps the whole line inside the top edge.
    painter.drawLine(QPointF(0, 0.25), QPointF(width(), 0.25));
  }
};

// A placeholder that holds a tab's place in the stack. buildVisitedPages recognises an unbuilt
// settings page by this object name, so the two must stay the same.
QWidget* emptyPage(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("home_empty_page"));
  return page;
}

}  // namespace

// --- One-time-password links ---

QString otpIssuerTemplateId(const QString& issuer) {
  // The id is the issuer in lower case with all whitespace removed, while punctuation stays: "Acme
  // Bank" gives "acmebank" and "Acme-Bank" gives "acme-bank".
  const QString lowered = issuer.trimmed().toLower();
  QString id;
  id.reserve(lowered.size());
  for (const QChar c : lowered) {
    if (!c.isSpace()) id.append(c);
  }
  return id;
}

// Turns a link into the prefilled fields of a new item, or nullopt when it does not parse. The
// title is the issuer, or the account when the link names no issuer; the user name is the account
// in both cases.
std::optional<OtpLinkNewItem> otpLinkNewItem(const QString& link) {
  const std::optional<TotpConfig> config = TotpConfig::fromUri(link);
  if (!config) return std::nullopt;
  OtpLinkNewItem item;
  item.title = config->issuer.isEmpty() ? config->account : config->issuer;
  item.username = config->account;
  // Without an issuer there is no id to look up, so the item stays without a template and becomes
  // a plain credential below.
  if (!config->issuer.isEmpty()) {
    item.template_ = TemplateRepository::getTemplateByIdSync(otpIssuerTemplateId(config->issuer));
  }
  item.categoryType =
      item.template_ ? QStringLiteral("template_") + item.template_->id : QStringLiteral("credential");
  // A bare secret carries no settings, so it is enough only for 30 seconds, 6 digits and SHA1.
  // With any other value, such as a period of 60, the whole link is stored so that its settings
  // are kept.
  const bool defaults = config->period == 30 && config->digits == 6 && config->algorithm == u"SHA1";
  item.totpSeed = defaults ? config->secret : link.trimmed();
  return item;
}

// --- Discard dialog and the tablet scope ---

QCoro::Task<bool> showTabletDiscardDialog(QWidget* context) { return showDiscardDialog(context, QStringLiteral("tablet")); }

// The prefix goes into the object names, so "tablet" gives "tablet_discard_dialog". The coroutine
// ends when the dialog closes and answers true only if the discard button was pressed.
QCoro::Task<bool> showDiscardDialog(QWidget* context, QString prefix) {
  const AppLocalizations& l10n = catalogueOf(context);
  const KvSemanticColors kv = KvThemeBuildContext::kv(context);
  auto* content = new QWidget;
  content->setObjectName(prefix + QStringLiteral("_discard_dialog"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 12);
  column->setSpacing(10);
  auto* title = new QLabel(l10n.deskDiscardTitle(), content);
  title->setObjectName(prefix + QStringLiteral("_discard_title"));
  title->setTextFormat(Qt::PlainText);
  title->setWordWrap(true);
  ui::markHeading(title);
  styleLabel(title, KvTypography::headline(kv.textPrimary()), kv.textPrimary());
  column->addWidget(title);
  auto* body = new QLabel(l10n.deskDiscardBody(), content);
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  styleLabel(body, KvTypography::body(kv.textSecondary()), kv.textSecondary());
  column->addWidget(body);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = new QPushButton(l10n.cancel(), content);
  cancel->setObjectName(prefix + QStringLiteral("_discard_cancel"));
  AppTheme::setButtonKind(cancel, KvButtonKind::text);
  actions->addWidget(cancel);
  auto* discard = new QPushButton(l10n.deskDiscard(), content);
  discard->setObjectName(prefix + QStringLiteral("_discard_confirm"));
  AppTheme::setButtonKind(discard, KvButtonKind::destructive);
  actions->addWidget(discard);
  column->addLayout(actions);
  QObject::connect(cancel, &QPushButton::clicked, content,
                   [content] { ui::ModalRoute::closeRouteOf(content, QVariant(false)); });
  QObject::connect(discard, &QPushButton::clicked, content,
                   [content] { ui::ModalRoute::closeRouteOf(content, QVariant(true)); });
  // The dialog's panel in the theme's own colour: the plain default is white, which hides the white title of
  // the dark theme.
  const ui::DialogOptions options =
      themedDialogOptions(KvThemeBuildContext::isDarkMode(context) ? AppTheme::darkTheme() : AppTheme::lightTheme());
  const QVariant answer = co_await ui::DialogHost::showForResult(context, content, options);
  // A dialog closed without a button's answer yields an invalid value, which counts as cancel.
  co_return answer.isValid() && answer.toBool();
}

// These lookups answer null for whatever widget they get, so a caller must be able to go on
// without a tablet scope.
TabletDetailScope* TabletDetailScope::ofPage(const QWidget*) { return nullptr; }
TabletDetailScope* TabletDetailScope::maybeOf(const QWidget*) { return nullptr; }
TabletDetailScope* TabletDetailScope::activeOf(const QWidget*) { return nullptr; }

// --- Dependencies ---

MainScreenDeps MainScreenDeps::fromScope(ProviderScope& scope) {
  MainScreenDeps deps;
  deps.buildVaultPage = [](QWidget* parent) -> QWidget* { return new VaultScreen(parent); };
  deps.buildSettingsPage = [](QWidget* parent) -> QWidget* { return new SettingsScreen(parent); };
  deps.openEditor = [](QWidget* context, AddItemScreenArgs args) {
    return AddItemScreen::open(context, std::move(args));
  };
  deps.consumePendingDraft = [] { return AddItemDraftStore::instance().consumePendingDraft(); };
  std::shared_ptr<DesktopDeepLinkService> links = scope.readShared(deepLinkServiceProvider);
  // Holds the link service weakly, so these dependencies do not keep it alive; once it is gone the
  // answer is no link. The lock is taken into a local before the co_await, which keeps the service
  // alive during the wait.
  deps.takePendingOtpAuthLink = [weak = std::weak_ptr<DesktopDeepLinkService>(links)]()
      -> QCoro::Task<std::optional<QString>> {
    std::shared_ptr<DesktopDeepLinkService> service = weak.lock();
    if (!service) co_return std::nullopt;
    co_return co_await service->getPendingOtpAuthUrl();
  };
  deps.otpLinkSource = links.get();
  std::shared_ptr<ClipboardService> clipboard = scope.readShared(clipboardServiceProvider);
  deps.copySecret = [clipboard](QString text) { return clipboard->copy(std::move(text)); };
  deps.refresh = scope.readShared(vaultRefreshProvider);
  // On a wide window the desktop shell restores drafts and takes one-time-password links.
  deps.useDesktopShell = [](const QWidget* screen) {
    // Measures the whole window rather than the screen widget, which may fill only part of it. A
    // null screen counts as narrow.
    const QWidget* w = screen ? screen->window() : nullptr;
    return w && kv::useDesktopShell(w->width());
  };
  return deps;
}

// --- The screen ---

MainScreen::MainScreen(QWidget* parent) : MainScreen(MainScreenDeps::fromScope(rootScope()), parent) {}

MainScreen::MainScreen(MainScreenDeps deps, QWidget* parent) : QWidget(parent), _deps(std::move(deps)) {
  setObjectName(QStringLiteral("main_screen"));
  buildUi();

  // Both hand-offs wait for the end of the first frame and run independently of each other.
  const QPointer<MainScreen> self(this);
  // The screen is the timer's context object, so a screen destroyed before the event loop runs
  // gets no call.
  QTimer::singleShot(0, this, [self] {
    if (self) self->_restorePendingDraft();
  });
  QTimer::singleShot(0, this, [self] {
    if (self) self->_takePendingOtpLink();
  });
  if (_deps.otpLinkSource) {
    _linkSubscription = connect(_deps.otpLinkSource.data(), &DesktopDeepLinkService::otpAuthLinkReceived, this,
                                [this](const QString& link) { _handleOtpAuthLink(link); });
  }
}

MainScreen::~MainScreen() {
  // Cut first, so no link can arrive while the children below are being deleted.
  disconnect(_linkSubscription);
  // Children go while this screen is still whole: a focused tab item hands its focus back on deletion.
  delete _tabBar;
  delete _body;
}

void MainScreen::buildUi() {
  const AppLocalizations& l10n = catalogueOf(this);

  auto* pagesHost = new QWidget;
  pagesHost->setObjectName(QStringLiteral("home_pages"));
  _stack = new QStackedLayout(pagesHost);
  _stack->setContentsMargins(0, 0, 0, 0);
  // Each page's index in the stack equals its tab number, which is why unbuilt tabs get a
  // placeholder rather than being left out.
  _pages[vaultTab] = _deps.buildVaultPage ? _deps.buildVaultPage(pagesHost) : emptyPage(pagesHost);
  _pages[generatorTab] = emptyPage(pagesHost);
  _pages[settingsTab] = emptyPage(pagesHost);
  for (QWidget* page : _pages) _stack->addWidget(page);

  // A settings screen that already lives (shown by the wide layout) keeps its state here.
  if (settingsScreenKey.currentState() != nullptr) _visitedTabs.insert(settingsTab);

  _body = new TrashUndoLockGuard(pagesHost, this);
  _body->setObjectName(QStringLiteral("home_body"));
  setBottomInset(_body, kTabBarHeight);

  _tabBar = new HomeTabBar(this);
  auto* row = new QHBoxLayout(_tabBar);
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(0);
  const struct {
    QString label, filled, outlined, name;
  } items[] = {
      {l10n.vault(), QStringLiteral("lock"), QStringLiteral("lock_outline"), QStringLiteral("home_tab_vault")},
      {l10n.generator(), QStringLiteral("auto_fix_high"), QStringLiteral("auto_fix_high_outlined"),
       QStringLiteral("home_tab_generator")},
      {l10n.settings(), QStringLiteral("settings"), QStringLiteral("settings_outlined"),
       QStringLiteral("home_tab_settings")},
  };
  for (int tab = 0; tab < 3; ++tab) {
    auto* item = new HomeTabItem(items[tab].filled, items[tab].outlined, _tabBar);
    item->setObjectName(items[tab].name);
    item->setText(items[tab].label);
    item->setAccessibleName(items[tab].label);
    connect(item, &QAbstractButton::clicked, this, [this, tab] { selectTab(tab); });
    _tabButtons[tab] = item;
    row->addWidget(item, 1);
  }
  // Bar and body are siblings, and the body is given the full area in resizeEvent, so the bar has
  // to be stacked above it.
  _tabBar->raise();

  // Comes last because these calls need the stack, the pages and the tab buttons made above.
  buildVisitedPages();
  refreshTabBar();
}

// Builds what has been visited but not built yet and leaves finished pages alone, so it can be
// called after any tab change.
void MainScreen::buildVisitedPages() {
  QWidget* host = _stack->parentWidget();
  auto replace = [this](int tab, QWidget* page) {
    QWidget* old = _pages[tab];
    // Inserting at the tab's index moves the old page one place up, and removing that page brings
    // the later tabs back to their own index. For the generator, vault, placeholder, settings
    // becomes vault, generator, placeholder, settings, and then the placeholder goes.
    _stack->insertWidget(tab, page);
    _stack->removeWidget(old);
    old->deleteLater();
    _pages[tab] = page;
  };
  if (_visitedTabs.contains(generatorTab) && _generator.isNull()) replace(generatorTab, buildGeneratorTab(host));
  if (_visitedTabs.contains(settingsTab) && _pages[settingsTab]->objectName() == u"home_empty_page") {
    // A settings screen that is already alive is moved here with its state; a new one is built
    // only when there is none.
    QWidget* settings = settingsScreenKey.currentState();
    if (settings == nullptr && _deps.buildSettingsPage) settings = _deps.buildSettingsPage(host);
    if (settings != nullptr) {
      settings->setParent(host);
      replace(settingsTab, settings);
    }
  }
  // Set after the swaps, since inserting and removing pages can shift the layout's current index.
  // A wide window shows the vault page whatever tab is chosen.
  _stack->setCurrentIndex(isWide() ? vaultTab : _currentTab);
  syncGeneratorVisibility();
}

bool MainScreen::isWide() const { return _deps.useDesktopShell && _deps.useDesktopShell(this); }

// Brings a settings screen living under another parent back into this stack when the window is
// narrow. Does nothing when there is none or the stack already holds it.
void MainScreen::takeBackSettings() {
  QWidget* live = settingsScreenKey.currentState();
  if (live == nullptr || _stack->indexOf(live) >= 0) return;
  _visitedTabs.insert(settingsTab);
  QWidget* old = _pages[settingsTab];
  live->setParent(_stack->parentWidget());
  // The old page leaves first here, so the live screen can take over the settings index as the
  // last entry.
  if (old != live && _stack->indexOf(old) >= 0) {
    _stack->removeWidget(old);
    old->deleteLater();
  }
  _stack->insertWidget(settingsTab, live);
  _pages[settingsTab] = live;
}

// Settings must be back in the stack before the index is set, or a narrowing window could show the
// placeholder. _currentTab is not changed, so the user returns to the tab chosen before the window
// became wide.
void MainScreen::applyWidth() {
  const bool wide = isWide();
  if (!wide) takeBackSettings();
  _tabBar->setVisible(!wide);
  _stack->setCurrentIndex(wide ? vaultTab : _currentTab);
  syncGeneratorVisibility();
}

QWidget* MainScreen::buildGeneratorTab(QWidget* parent) {
  const AppLocalizations& l10n = catalogueOf(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("home_generator_tab"));
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* header = new QWidget(page);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(16, 8, 8, 8);
  auto* title = new QLabel(l10n.generatePassword(), header);
  title->setObjectName(QStringLiteral("home_generator_title"));
  title->setTextFormat(Qt::PlainText);
  ui::markHeading(title);
  styleLabel(title, KvTypography::headline(kv.textPrimary()), kv.textPrimary());
  headerRow->addWidget(title, 1);
  auto* help = new HelpButton(HelpTopic::generator, 22, header);
  headerRow->addWidget(help);
  outer->addWidget(header);

  auto* scroll = new QScrollArea(page);
  scroll->setObjectName(QStringLiteral("home_generator_scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* centre = new QHBoxLayout(content);
  // The bottom margin is the bar's height plus 16, so 80, which lets the last control scroll clear
  // of the floating bar.
  centre->setContentsMargins(16, 8, 16, kTabBarHeight + 16);

  const QPointer<MainScreen> self(this);
  PasswordGeneratorSheet::Params params;
  // The handlers take the password by value because they are coroutines, which may still run after
  // this reference has gone. The QPointer covers a screen destroyed before the panel calls back.
  params.onUsePassword = [self](const QString& password) {
    if (self) self->_usePassword(password);
  };
  params.onCreateItem = [self](const QString& password) {
    if (self) self->_createItemWithPassword(password);
  };
  params.embedded = true;
  // Gives the panel its starting state; later changes arrive through syncGeneratorVisibility.
  params.visible = _currentTab == generatorTab;
  _generator = new PasswordGeneratorSheet(std::move(params), content);
  _generator->setMaximumWidth(kGeneratorMaxWidth);
  // Kept at the top by a stretch below it rather than an alignment flag, so the panel gets the height its
  // wrapped texts and buttons need at the width it has.
  auto* panelColumn = new QVBoxLayout;
  panelColumn->setContentsMargins(0, 0, 0, 0);
  panelColumn->addWidget(_generator);
  panelColumn->addStretch(1);
  centre->addStretch(1);
  // At 100 against 1 on either side the panel takes nearly all the width until it reaches its
  // maximum of 650; beyond that the outer stretches share the rest and centre it.
  centre->addLayout(panelColumn, 100);
  centre->addStretch(1);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
  return page;
}

void MainScreen::selectTab(int tab) {
  // An unknown tab or the current one is ignored, so tapping the current tab rebuilds nothing.
  if (tab < vaultTab || tab > settingsTab || tab == _currentTab) return;
  _currentTab = tab;
  _visitedTabs.insert(tab);
  buildVisitedPages();
  refreshTabBar();
}

// Answers null for a tab that has not been visited, so callers do not mistake its placeholder for
// the real page.
QWidget* MainScreen::tabPage(int tab) const {
  if (tab < vaultTab || tab > settingsTab || !_visitedTabs.contains(tab)) return nullptr;
  return _pages[tab];
}

QAbstractButton* MainScreen::tabButton(int tab) const {
  if (tab < vaultTab || tab > settingsTab) return nullptr;
  return _tabButtons[tab];
}

void MainScreen::refreshTabBar() {
  const bool sideBySide = width() >= kSideBySideWidth;
  for (int tab = 0; tab < 3; ++tab) {
    // The cast holds because buildUi puts nothing but HomeTabItem objects in this array.
    auto* item = static_cast<HomeTabItem*>(_tabButtons[tab]);
    item->setChecked(tab == _currentTab);
    item->setSideBySide(sideBySide);
    // Read after setChecked, because the name depends on whether the item is checked.
    item->setProperty("iconName", item->iconName());
  }
}

// The panel counts as hidden on a wide window even while the generator is the chosen tab, since
// the vault page is on show then.
void MainScreen::syncGeneratorVisibility() {
  if (_generator) _generator->setPanelVisible(_currentTab == generatorTab && !isWide());
}

void MainScreen::raiseRefresh() {
  if (_deps.refresh) _deps.refresh->bump();
}

void MainScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _tabBar->raise();
}

void MainScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyWidth();
  // The page extends behind the floating bar and keeps its controls out of the bar's room.
  setBottomInset(_body, _tabBar->isHidden() ? 0 : kTabBarHeight);
  _body->setGeometry(rect());
  // In a 400 by 800 screen the bar sits at y 736, over the lowest 64 of a body that fills the
  // whole area.
  _tabBar->setGeometry(0, height() - kTabBarHeight, width(), kTabBarHeight);
  refreshTabBar();
}

void MainScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    const AppLocalizations& l10n = catalogueOf(this);
    // Listed in the order of the tab numbers, as the loop index picks both the label and the
    // button. The labels were fixed in buildUi, so they must be set again here.
    const QString labels[] = {l10n.vault(), l10n.generator(), l10n.settings()};
    for (int tab = 0; tab < 3; ++tab) {
      _tabButtons[tab]->setText(labels[tab]);
      _tabButtons[tab]->setAccessibleName(labels[tab]);
    }
  }
}

// --- Hand-offs ---

QCoro::Task<> MainScreen::_restorePendingDraft() {
  // The editor can stay open longer than this screen lives, so members are touched after a wait
  // only if self is still set.
  const QPointer<MainScreen> self(this);
  try {
    // On a wide window the desktop shell restores the draft itself.
    if (!_deps.consumePendingDraft || (_deps.useDesktopShell && _deps.useDesktopShell(this))) co_return;
    std::optional<AddItemDraft> draft = co_await _deps.consumePendingDraft();
    if (!self || !draft) co_return;
    AddItemScreenArgs args;
    args.item = draft->vaultItem;
    args.template_ = draft->template_;
    // Moved last, since the item and template above are still read from the draft.
    args.draft = std::move(draft);
    bool saved = false;
    if (_deps.openEditor) {
      QCoro::Task<bool> editing = _deps.openEditor(this, std::move(args));
      saved = co_await std::move(editing);
    }
    // The vault is refreshed only after a save; closing the editor without one leaves the list as
    // it was.
    if (saved && self) raiseRefresh();
  } catch (...) {
    log::print(QStringLiteral("MainScreen: draft not restored (%1)").arg(currentErrorTypeName()));
  }
}

QCoro::Task<> MainScreen::_takePendingOtpLink() {
  const QPointer<MainScreen> self(this);
  // Declared outside the try, so a failed read leaves it empty and is then handled like having no
  // link.
  std::optional<QString> link;
  try {
    if (_deps.takePendingOtpAuthLink) link = co_await _deps.takePendingOtpAuthLink();
  } catch (...) {
    log::print(QStringLiteral("MainScreen: pending link not read (%1)").arg(currentErrorTypeName()));
  }
  if (!self) co_return;
  if (link && !link->trimmed().isEmpty()) co_await _handleOtpAuthLink(*link);
}

QCoro::Task<> MainScreen::_handleOtpAuthLink(QString link) {
  const QPointer<MainScreen> self(this);
  const std::optional<OtpLinkNewItem> item = otpLinkNewItem(link);
  // A link that does not parse is dropped without a message.
  if (!item) co_return;
  // A wide window offers the seed to the desktop shell first; it answers false when it cannot take it.
  if (_deps.useDesktopShell && _deps.useDesktopShell(this)) {
    // Copies the fields rather than moving them, because the editor below needs them again if the
    // shell declines.
    DeskNewSeed seed;
    seed.categoryType = item->categoryType;
    seed.template_ = item->template_;
    seed.title = item->title;
    seed.username = item->username;
    seed.totpSeed = item->totpSeed;
    bool handled = false;
    try {
      handled = co_await DeskNewItemRequests::request(std::move(seed));
    } catch (...) {
      log::print(QStringLiteral("MainScreen: link not handed to the shell (%1)").arg(currentErrorTypeName()));
    }
    // A throwing request leaves handled false and so goes on to the editor, as a refusal does.
    if (handled || !self) co_return;
  }
  AddItemScreenArgs args;
  args.initialCategory = item->categoryType;
  args.template_ = item->template_;
  args.prefillTitle = item->title;
  args.prefillUsername = item->username;
  args.prefillTotpSeed = item->totpSeed;
  try {
    if (_deps.openEditor) {
      QCoro::Task<bool> editing = _deps.openEditor(this, std::move(args));
      (void)co_await std::move(editing);
    }
  } catch (...) {
    log::print(QStringLiteral("MainScreen: link not opened (%1)").arg(currentErrorTypeName()));
  }
  // Runs after a save, a cancel or an error alike, because the editor's answer is not looked at
  // here.
  if (self) raiseRefresh();
}

// --- Generator tab ---

QCoro::Task<> MainScreen::_usePassword(QString password) {
  const QPointer<MainScreen> self(this);
  if (_deps.copySecret) {
    QCoro::Task<> copying = _deps.copySecret(std::move(password));
    co_await std::move(copying);
  }
  // The copy does not depend on the screen, but the toast needs it as its context.
  if (!self) co_return;
  TovikToastOptions options;
  options.countdownSeconds = kClipboardClearSeconds;
  options.icon = KvGlyph::copy;
  TovikToast::show(this, catalogueOf(this).passwordCopiedToClipboard(), options);
}

// Opens the editor on a new credential with the generated password filled in; the refresh follows
// whether or not the item was saved.
QCoro::Task<> MainScreen::_createItemWithPassword(QString password) {
  const QPointer<MainScreen> self(this);
  AddItemScreenArgs args;
  args.initialCategory = QStringLiteral("credential");
  args.prefillPassword = std::move(password);
  try {
    if (_deps.openEditor) {
      QCoro::Task<bool> editing = _deps.openEditor(this, std::move(args));
      (void)co_await std::move(editing);
    }
  } catch (...) {
    log::print(QStringLiteral("MainScreen: editor not opened (%1)").arg(currentErrorTypeName()));
  }
  if (self) raiseRefresh();
}

}  // namespace kv
