/*
 * Shows the trashed items of the vault and lets the user restore one, delete one for good or empty
 * the trash, and provides the two count rows that open this screen. The screen's state lives in a
 * few members: a change of the entries, of the working flag or of an item's icon ends in _rebuild,
 * which discards the current view and builds a new one from them. Restore, delete and empty are
 * coroutines that set the working flag, wait for a feedback helper and check after each wait that
 * the screen still exists. Icons come from the encrypted payloads, so they are read in the
 * background and drawn by a later rebuild. The count rows must create their number label before
 * they call follow().
 */
#include "app/features/trash/trash_screen.h"

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/row_button.h"
#include "app/features/trash/trash_actions.h"
#include "app/state/vault_filter_state.h"
#include "app/l10n/app_localizations.h"
#include "app/models/category_presets.h"
#include "app/models/item_icon.h"
#include "app/services/crypto_service.h"
#include "platform/json/json_wipe.h"
#include "app/state/error_type_name.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar_host.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>

namespace kv {

namespace {

// A function-local static, so the hook exists, empty, from its first use, whichever of the setter
// and openTrashScreen runs first.
DesktopTrashOpener& desktopTrashOpener() {
  static DesktopTrashOpener opener;
  return opener;
}

// Gives #AARRGGBB, the form in which a Qt style sheet reads a colour with its alpha.
QString css(const QColor& color) { return color.name(QColor::HexArgb); }

// A label's colour, faded while the button around it is disabled.
QString labelColors(const QColor& color) {
  // A style sheet fixes a label's colour, so the disabled look has to be spelled out too. Opaque
  // #FFFF0000 gives a disabled colour of #66FF0000, since 0.4 of 255 is 102, or hex 66.
  QColor faded = color;
  faded.setAlphaF(color.alphaF() * 0.4);
  return QStringLiteral("QLabel { color: %1; background: transparent; } QLabel:disabled { color: %2; }")
      .arg(css(color), css(faded));
}

QLabel* glyphLabel(QStringView name, double size, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  // A name without a codepoint leaves the label blank, but it keeps its fixed size below, so the
  // row around it does not shift.
  if (const std::optional<char32_t> code = MaterialIcons::codepoint(name)) label->setText(MaterialIcons::text(*code));
  label->setFont(MaterialIcons::font(size));
  label->setStyleSheet(labelColors(color));
  label->setAccessibleName(QString());
  // Two pixels more than the font size: an 18 px glyph gets a 20 by 20 box and is centred in it.
  label->setFixedSize(static_cast<int>(size) + 2, static_cast<int>(size) + 2);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

QLabel* textLabel(const QString& text, double pixelSize, int weight, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPixelSize(static_cast<int>(pixelSize));
  // Callers pass weights on the 100 to 900 scale, such as 400 for normal and 600 for semi-bold,
  // hence the cast to Qt's enum.
  font.setWeight(static_cast<QFont::Weight>(weight));
  label->setFont(font);
  label->setStyleSheet(labelColors(color));
  return label;
}

QProgressBar* smallSpinner(QWidget* parent) {
  auto* spinner = new QProgressBar(parent);
  spinner->setObjectName(QStringLiteral("trash_spinner"));
  // Equal minimum and maximum of 0 put a QProgressBar into its busy state, which shows activity
  // without a percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(16, 16);
  return spinner;
}

// A flat text button with a leading glyph (or a spinner in its place) in one colour.
QPushButton* glyphButton(const QString& key, QStringView glyph, const QString& label, const QColor& color,
                         bool spinning, QWidget* parent, bool mirrored = false) {
  // Sized by its glyph and label as drawn, so no language's label is cut.
  auto* button = new KvRowButton(44, parent);
  button->setObjectName(key);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumWidth(44);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0 8px; }"
                                       " QPushButton:disabled { color: palette(mid); }"));
  auto* row = new QHBoxLayout(button);
  // Narrow margins: two of these share a row of the trash list at 420 px in every language.
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(6);
  // The spinner takes the glyph's place in the layout, so the label beside it stays while the work
  // runs.
  if (spinning) {
    row->addWidget(smallSpinner(button));
  } else if (mirrored) {
    auto* picture = new QLabel(button);
    // A horizontal scale of -1 flips the picture left to right. The text glyph of glyphLabel
    // cannot be flipped this way, so this case draws an 18 px pixmap instead; _rowOf asks for it
    // in right-to-left layouts.
    picture->setPixmap(MaterialIcons::icon(glyph, 18, color).pixmap(18, 18).transformed(QTransform().scale(-1, 1)));
    row->addWidget(picture);
  } else {
    row->addWidget(glyphLabel(glyph, 18, color, button));
  }
  QLabel* text = textLabel(label, 14, 500, color, button);
  // The label's name derives from the button's: the key trash_empty_button gives
  // trash_empty_button_label.
  text->setObjectName(key + QStringLiteral("_label"));
  row->addWidget(text);
  // The words are a label inside the button: a reader hears the button by them.
  button->setAccessibleName(label);
  return button;
}

QScrollArea* alwaysScrollable(QWidget* content, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the content follow the width of the view, which word-wrapped labels need in order to wrap
  // instead of running off to the side.
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The scroll area takes ownership of the content and deletes it with itself.
  scroll->setWidget(content);
  return scroll;
}

// A view that is always scrollable around one centred column; fill adds the column's parts between stretches.
QWidget* centredMessageView(const QString& key, int spacing, const std::function<void(QWidget*, QVBoxLayout*)>& fill) {
  // Created without a parent: _rebuild gives it one when it adds the view to the body layout.
  auto* view = new QWidget;
  view->setObjectName(key);
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(spacing);
  column->addStretch();
  // Called at once and not stored, so the callers' lambdas may capture their local texts and
  // colours by reference.
  fill(inner, column);
  column->addStretch();
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(alwaysScrollable(inner, view));
  return view;
}

// The text shown as the item's title: its trimmed title, else its type.
QString shownTitle(const AppLocalizations& t, const VaultItem& item) {
  // A title of spaces alone counts as empty, so such an item is shown by its type label.
  const QString title = item.title.trimmed();
  return title.isEmpty() ? trashItemTypeLabel(t, item) : title;
}

QString presetKeyOfTemplateCategory(const QString& categoryId) {
  static const QStringList known{QStringLiteral("social"),        QStringLiteral("ecommerce"),
                                 QStringLiteral("finance"),       QStringLiteral("productivity"),
                                 QStringLiteral("development"),   QStringLiteral("gaming"),
                                 QStringLiteral("entertainment"), QStringLiteral("travel"),
                                 QStringLiteral("education"),     QStringLiteral("network")};
  // For example, finance gives category_finance, while an id outside the list gives
  // category_other, so the result is one of eleven keys.
  return QStringLiteral("category_") + (known.contains(categoryId) ? categoryId : QStringLiteral("other"));
}

void pushTrashPage(QWidget* context) {
  // With no navigator above the context nothing happens, and no screen is created.
  if (ui::Navigator* navigator = ui::Navigator::of(context)) navigator->push(new TrashScreen);
}

}  // namespace

// Replaces the earlier hook, if there was one. Setting an empty function removes it, and
// openTrashScreen then pushes a page again.
void setDesktopTrashOpener(DesktopTrashOpener opener) { desktopTrashOpener() = std::move(opener); }

int trashCountShown(const AsyncValue<int>& state, int last) {
  // A value held by the state wins even while it reloads. Without one, a last count of 4 stays 4
  // during loading and becomes 0 once the state is an error.
  if (const int* count = state.valueOrNull()) return *count;
  return state.isLoading() ? last : 0;
}

QString trashEntryName(const AppLocalizations& t, int count) {
  return t.trashTitle() + QStringLiteral(", ") + t.trashItemCount(count);
}

void openTrashScreen(QWidget* context) {
  if (context == nullptr) return;
  // The hook is tested before the call because calling an empty std::function throws. A hook that
  // returns false declines the request, and the page is pushed as if there were no hook.
  if (const DesktopTrashOpener& opener = desktopTrashOpener(); opener && opener(context)) return;
  pushTrashPage(context);
}

std::optional<PasswordTemplate> trashItemTemplate(const VaultItem& item) {
  static const QString prefix = QStringLiteral("template_");
  if (item.categoryType.startsWith(prefix)) {
    // An id the repository does not know falls through to the lookup by title, so the prefix alone
    // does not decide the result.
    if (auto found = TemplateRepository::getTemplateByIdSync(item.categoryType.mid(prefix.size()))) return found;
  }
  QString key = item.title.trimmed().toLower();
  key.remove(QLatin1Char(' '));
  // A blank title gives no key to look up. Otherwise " My Bank " has become "mybank" by this
  // point.
  if (key.isEmpty()) return std::nullopt;
  return TemplateRepository::getTemplateByIdSync(key);
}

ItemGlyph trashItemIcon(const VaultItem& item) {
  // The template's category comes before the item's own type, the same order as in
  // trashItemTypeLabel, so the icon and the label of a row rest on the same choice.
  if (const std::optional<PasswordTemplate> found = trashItemTemplate(item)) {
    return iconForTemplateCategory(found->categoryId);
  }
  return CategoryPresets::byId(item.categoryType).icon;
}

QString trashItemTypeLabel(const AppLocalizations& catalogue, const VaultItem& item) {
  const std::optional<PasswordTemplate> found = trashItemTemplate(item);
  const QString key =
      found ? presetKeyOfTemplateCategory(found->categoryId) : CategoryPresets::byId(item.categoryType).titleKey;
  return lookupCategoryPresetTitle(catalogueLookupOf(catalogue), key);
}

// --- TrashScreen ---

TrashScreen::TrashScreen(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("trash_screen"));
  // Both come from the root scope as shared pointers, so they stay alive as long as this screen or
  // a closure holds them.
  _entries = rootScope().readShared(trashEntriesProvider);
  _trash = rootScope().readShared(trashServiceProvider);
  const AppLocalizations& t = catalogueOrEnglish(this);
  const KvSemanticColors colors = KvThemeBuildContext::kv(this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("trash_app_bar"));
  bar->setFixedHeight(52);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(4, 0, 4, 0);
  auto* back = new QToolButton(bar);
  back->setObjectName(QStringLiteral("trash_back_button"));
  back->setFixedSize(44, 44);
  // The arrow as an icon: the style sheet's button font would turn a glyph text into a blank box.
  back->setIcon(MaterialIcons::icon(u"arrow_back", 22, KvThemeBuildContext::kv(this).accent()));
  back->setIconSize(QSize(22, 22));
  AppTheme::setIconButton(back);
  back->setAccessibleName(t.cancel());
  connect(back, &QToolButton::clicked, this, [this] {
    // Pops this very page by its pointer; without a navigator above the screen the button does
    // nothing.
    if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popPage(this);
  });
  QLabel* title = textLabel(t.trashTitle(), 17, 600, colors.textPrimary(), bar);
  title->setObjectName(QStringLiteral("trash_title"));
  title->setAlignment(Qt::AlignCenter);
  barRow->addWidget(back);
  barRow->addWidget(title, 1);
  barRow->addSpacing(44);  // balances the back button so the title stays centred
  outer->addWidget(bar);

  auto* body = new QWidget(this);
  _body = new QVBoxLayout(body);
  _body->setContentsMargins(0, 0, 0, 0);
  // The stretch of 1 gives the body all the height that the fixed bar leaves.
  outer->addWidget(body, 1);

  // The callback carries no data: _rebuild reads the state itself. The direct call after it puts
  // the first view on screen without waiting for a change.
  _entries->listen(this, [this] { _rebuild(); });
  _rebuild();
}

TrashScreen::~TrashScreen() = default;

// Picks one of four views in a fixed order: error, loading, empty, list. The order matters, since
// the error case drops the remembered list and the later cases rely on it. The old view is removed
// first, so _body holds one view at a time.
void TrashScreen::_rebuild() {
  const AsyncValue<QList<TrashEntry>>& state = _entries->state();
  // Copied, not referenced, so the list outlives a state without a value. This is what keeps the
  // rows on screen during a reload.
  if (const QList<TrashEntry>* entries = state.valueOrNull()) _lastEntries = *entries;
  if (_content != nullptr) {
    // The list view alone has a scroll area of this name. Passing through another view therefore
    // leaves the stored position as it was.
    if (auto* scroll = _content->findChild<QScrollArea*>(QStringLiteral("trash_scroll"))) {
      _scrollValue = scroll->verticalScrollBar()->value();
    }
    _body->removeWidget(_content);
    // The deletion below waits for the event loop, so the old view is hidden now and does not show
    // together with the new one.
    _content->hide();
    _content->deleteLater();  // a button of the old view may be the caller
    _content = nullptr;
  }
  const AppLocalizations& t = catalogueOrEnglish(this);
  const KvSemanticColors colors = KvThemeBuildContext::kv(this);
  QWidget* view = nullptr;
  if (state.hasError()) {
    // Forgets the list from before the failure. If the next state is loading and holds no value,
    // the progress view appears instead of the old rows.
    _lastEntries.reset();
    view = centredMessageView(QStringLiteral("trash_load_error"), 12, [&](QWidget* inner, QVBoxLayout* column) {
      column->addWidget(glyphLabel(u"warning_amber", 44, colors.dangerText(), inner), 0, Qt::AlignHCenter);
      QLabel* message = textLabel(t.trashLoadError(), 15, 400, colors.textSecondary(), inner);
      message->setObjectName(QStringLiteral("trash_load_error_text"));
      message->setWordWrap(true);
      message->setAlignment(Qt::AlignCenter);
      column->addWidget(message);
      auto* retry =
          new QPushButton(MaterialIcons::icon(u"refresh", 18, colors.accentText()), t.pairingRetry(), inner);
      retry->setObjectName(QStringLiteral("trash_retry_button"));
      AppTheme::setButtonKind(retry, KvButtonKind::outlined);
      retry->setMinimumHeight(44);
      connect(retry, &QPushButton::clicked, this, [this] { _reloadList(); });
      column->addWidget(retry, 0, Qt::AlignHCenter);
    });
  } else if (!_lastEntries) {
    // Reached before the first list has arrived, or after an error has dropped the remembered one.
    view = new QWidget;
    view->setObjectName(QStringLiteral("trash_loading"));
    auto* layout = new QVBoxLayout(view);
    auto* progress = new QProgressBar(view);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    layout->addStretch();
    layout->addWidget(progress, 0, Qt::AlignCenter);
    layout->addStretch();
  } else if (_lastEntries->isEmpty()) {
    view = centredMessageView(QStringLiteral("trash_empty_state"), 10, [&](QWidget* inner, QVBoxLayout* column) {
      column->addWidget(glyphLabel(u"delete_outline", 56, colors.textSecondary(), inner), 0, Qt::AlignHCenter);
      QLabel* heading = textLabel(t.trashEmpty(), 20, 600, colors.textPrimary(), inner);
      heading->setObjectName(QStringLiteral("trash_empty_title"));
      ui::markHeading(heading);
      heading->setAlignment(Qt::AlignCenter);
      column->addWidget(heading);
      QLabel* hint = textLabel(t.trashEmptyHint(), 14, 400, colors.textSecondary(), inner);
      hint->setWordWrap(true);
      hint->setAlignment(Qt::AlignCenter);
      column->addWidget(hint);
    });
  } else {
    view = _listView(*_lastEntries);
  }
  _content = view;
  _body->addWidget(view);
}

QWidget* TrashScreen::_listView(const QList<TrashEntry>& entries) {
  // The entries refer to _lastEntries, which a nested _rebuild would overwrite while the rows are
  // being built from it. For that reason _readIcon queues its rebuild even when its result is
  // there at once.
  _refreshIcons(entries);
  const AppLocalizations& t = catalogueOrEnglish(this);
  const KvSemanticColors colors = KvThemeBuildContext::kv(this);
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("trash_list_view"));
  auto* inner = new QWidget;
  auto* centre = new QHBoxLayout(inner);
  centre->setContentsMargins(16, 12, 16, 24);
  auto* columnBox = new QWidget(inner);
  // On a wide window the column stops at 650 px and the layout centres it in the remaining space.
  columnBox->setMaximumWidth(650);
  centre->addWidget(columnBox, 1);
  auto* column = new QVBoxLayout(columnBox);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  QLabel* hint = textLabel(t.trashEmptyHint(), 13, 400, colors.textSecondary(), columnBox);
  hint->setObjectName(QStringLiteral("trash_hint"));
  hint->setWordWrap(true);
  column->addWidget(hint);

  // Work without an item id means the whole trash is being emptied. The spinner then goes to this
  // button, and with an id it goes to the row of that item.
  const bool emptying = _working && !_workingItemId;
  const QColor red = colors.dangerText();
  QPushButton* empty = glyphButton(QStringLiteral("trash_empty_button"), u"delete_outline", t.trashEmptyAction(), red,
                                   emptying, columnBox);
  empty->setFixedHeight(44);
  // Replaces the whole style sheet set by glyphButton, its padding included. The border is the
  // label's red at alpha 115 of 255, about 45 percent; the label keeps its colour through its own
  // sheet.
  empty->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 10px; background: "
                                      "transparent; }")
                           .arg(css(QColor(red.red(), red.green(), red.blue(), 115))));
  // Keeps glyph and words together in the middle of a button that is as wide as the column.
  empty->layout()->setAlignment(Qt::AlignCenter);
  empty->setEnabled(!_working);
  connect(empty, &QPushButton::clicked, this, [this] { _emptyTrash(); });
  column->addWidget(empty);

  auto* card = new QFrame(columnBox);
  card->setObjectName(QStringLiteral("trash_list"));
  // Selected by object name because QLabel is a QFrame as well: a plain QFrame rule would draw the
  // border around the labels in the rows too.
  card->setStyleSheet(QStringLiteral("QFrame#trash_list { background: %1; border: 1px solid %2; border-radius: 12px; }")
                          .arg(css(colors.surface()), css(colors.separator())));
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  for (qsizetype i = 0; i < entries.size(); ++i) {
    // Dividers stand between rows, so three entries get two of them and a single entry gets none.
    if (i > 0) {
      auto* divider = new QFrame(card);
      divider->setFixedHeight(1);
      divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(css(colors.separator())));
      auto* indent = new QHBoxLayout;
      // Lines up with the text of a row: 14 left margin, 38 avatar and 14 spacing make 66. Change
      // it together with those numbers in _rowOf.
      indent->setContentsMargins(66, 0, 0, 0);
      indent->addWidget(divider);
      rows->addLayout(indent);
    }
    rows->addWidget(_rowOf(entries[i]));
  }
  column->addWidget(card);
  column->addStretch();

  auto* scroll = alwaysScrollable(inner, view);
  scroll->setObjectName(QStringLiteral("trash_scroll"));
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
  // The new scroll bar has no range until the view is laid out, and a value set now would be
  // clamped. It is set from the event loop instead, from a copy, and the call is dropped if the
  // scroll area is deleted first.
  const int keep = _scrollValue;
  QMetaObject::invokeMethod(scroll, [scroll, keep] { scroll->verticalScrollBar()->setValue(keep); },
                            Qt::QueuedConnection);
  return view;
}

QWidget* TrashScreen::_rowOf(const TrashEntry& entry) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const KvSemanticColors colors = KvThemeBuildContext::kv(this);
  const VaultItem& item = entry.item;
  // A copy for the click handlers below, which run long after this call, when the entry may have
  // been replaced by a reload.
  const QString id = item.id;
  const QString title = shownTitle(t, item);
  const QString typeLabel = trashItemTypeLabel(t, item);

  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("trash_row_") + id);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(14, 10, 10, 6);
  line->setSpacing(14);

  ItemAvatarInput avatar;
  avatar.title = item.title;
  avatar.itemColor = static_cast<std::uint32_t>(item.color);
  // Holds no value until _readIcon has stored one for this id; the template and the category glyph
  // are passed along in either case.
  avatar.iconRef = _icons.value(id);
  avatar.logoTemplate = trashItemTemplate(item);
  avatar.fallbackGlyph = trashItemIcon(item);
  avatar.size = 38;
  auto* picture = new ItemAvatar(avatar, row);
  picture->setObjectName(QStringLiteral("trash_icon_") + id);
  picture->setFixedSize(38, 38);
  line->addWidget(picture, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  auto* text = new QWidget(row);
  text->setObjectName(QStringLiteral("trash_text_") + id);
  auto* textColumn = new QVBoxLayout(text);
  textColumn->setContentsMargins(0, 0, 0, 0);
  textColumn->setSpacing(3);
  QLabel* heading = textLabel(title, 15, 500, colors.textPrimary(), text);
  heading->setObjectName(QStringLiteral("trash_title_") + id);
  heading->setWordWrap(true);
  // Limits the title to two lines: with a line spacing of 18 px the height is at most 38. The
  // metrics are right because textLabel has already set the font.
  heading->setMaximumHeight(heading->fontMetrics().lineSpacing() * 2 + 2);
  textColumn->addWidget(heading);

  // With 3 days left the row gets the clock, the heavier weight and the warning colour; with 4 it
  // gets none of them. The clock and the weight carry the warning without relying on colour.
  const bool urgent = entry.daysLeft <= kTrashWarningDays;
  const QColor metaColor = colors.textSecondary();
  auto* meta = new QHBoxLayout;
  meta->setSpacing(4);
  meta->addWidget(textLabel(typeLabel, 12, 400, metaColor, text));
  meta->addWidget(textLabel(QStringLiteral("·"), 12, 400, metaColor, text));
  const QColor daysColor = urgent ? colors.warningText() : metaColor;
  if (urgent) {
    QLabel* clock = glyphLabel(u"schedule", 12, daysColor, text);
    clock->setObjectName(QStringLiteral("trash_clock_") + id);
    meta->addWidget(clock);
  }
  QLabel* days = textLabel(t.trashDaysLeft(entry.daysLeft), 12, urgent ? 600 : 400, daysColor, text);
  days->setObjectName(QStringLiteral("trash_days_") + id);
  meta->addWidget(days);
  meta->addStretch();
  textColumn->addLayout(meta);
  // One node for screen readers: title, type and days.
  text->setAccessibleName(title + QStringLiteral(", ") + typeLabel + QStringLiteral(", ") + days->text());
  column->addWidget(text);

  // An empty _workingItemId equals no id, so emptying the trash puts no spinner in the rows.
  const bool thisRow = _working && _workingItemId == id;
  auto* actions = new QHBoxLayout;
  actions->setSpacing(4);
  actions->addStretch();
  QPushButton* restore = glyphButton(QStringLiteral("trash_restore_") + id, u"restore", t.trashRestore(),
                                     colors.accentText(), thisRow, row, layoutDirection() == Qt::RightToLeft);
  // Replaces the plain label set by glyphButton. With the title added, a screen reader can tell
  // the restore buttons of different rows apart.
  restore->setAccessibleName(t.trashRestore() + QStringLiteral(": ") + title);
  // The buttons of every row are disabled, not just those of the item at work, as one operation
  // runs at a time.
  restore->setEnabled(!_working);
  // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
  // handle. The coroutines take the id by value because they outlive this lambda, whose button is
  // deleted by the rebuild.
  connect(restore, &QPushButton::clicked, this, [this, id] { _restore(id); });
  QPushButton* remove = glyphButton(QStringLiteral("trash_delete_") + id, u"delete_outline", t.trashDeleteForever(),
                                    colors.dangerText(), false, row);
  remove->setAccessibleName(t.trashDeleteForever() + QStringLiteral(": ") + title);
  remove->setEnabled(!_working);
  connect(remove, &QPushButton::clicked, this, [this, id] { _deleteForever(id); });
  actions->addWidget(restore);
  actions->addWidget(remove);
  column->addLayout(actions);
  line->addLayout(column, 1);
  return row;
}

// Runs on each build of the list but decrypts an item only when its id is new or its payload has
// changed. Without this check every rebuild would start all reads again, and their results would
// lead to more rebuilds.
void TrashScreen::_refreshIcons(const QList<TrashEntry>& entries) {
  for (const TrashEntry& entry : entries) {
    const QString& id = entry.item.id;
    const QString& payload = entry.item.encryptedPayload;
    if (auto seen = _payloadsSeen.constFind(id); seen != _payloadsSeen.cend() && *seen == payload) continue;
    // Noted before the read begins, so a rebuild in the meantime does not start a second one.
    // _readIcon also compares with this entry to find out whether its result is still current.
    _payloadsSeen.insert(id, payload);
    _readIcon(id, payload);
  }
}

// Both texts are taken by value: the caller passes references into the list, which may be replaced
// while the decryption is awaited.
QCoro::Task<> TrashScreen::_readIcon(QString itemId, QString payload) {
  QPointer<TrashScreen> self(this);
  std::optional<QString> icon;
  try {
    QCoro::Task<Json> opening = CryptoService::decryptPayload(payload);
    Json opened = co_await std::move(opening);
    icon = readItemIcon(opened);
    // The opened item holds more than its icon, so it is wiped as soon as the icon text has been
    // taken.
    wipeJson(opened);
  } catch (...) {
    icon.reset();  // a locked vault or a damaged payload leaves the category glyph
  }
  // Drops a late result. If payload A is still being read when a reload brings payload B, the map
  // holds B and the answer for A is ignored, whichever of the two finishes first.
  if (!self || self->_payloadsSeen.value(itemId) != payload) co_return;
  // An id not in the map reads as no icon, so an item without one causes no rebuild. A changed
  // icon, or one that has gone, passes on and is drawn.
  if (self->_icons.value(itemId) == icon) co_return;
  self->_icons.insert(itemId, icon);
  // Never inside a rebuild that started this read: the view is rebuilt from the event loop.
  QMetaObject::invokeMethod(self, [self] { if (self) self->_rebuild(); }, Qt::QueuedConnection);
}

// The single place that changes the working state. It rebuilds the view each time, since spinners
// and enabled buttons are fixed when the rows are created.
void TrashScreen::_setWorking(bool working, std::optional<QString> itemId) {
  _working = working;
  // Clearing the flag also clears the id, whatever was passed, so an id is held only while work
  // runs.
  _workingItemId = working ? std::move(itemId) : std::nullopt;
  _rebuild();
}

// Only asks for the reload. The new list reaches the screen through the listener set in the
// constructor.
void TrashScreen::_reloadList() { _entries->reload(); }

QCoro::Task<> TrashScreen::_restore(QString itemId) {
  // The buttons are disabled during work, but a click already on its way could still arrive, so
  // each action checks for itself.
  if (_working) co_return;
  // Set before the wait, as this action has no confirmation. The id is copied, not moved, because
  // it is needed again below.
  _setWorking(true, itemId);
  QPointer<TrashScreen> self(this);
  // Held by the closure below, so the vault can still be told of the restore if this screen is
  // closed in the meantime.
  std::shared_ptr<VaultRefreshNotifier> refresh = rootScope().readShared(vaultRefreshProvider);
  // Every argument is named before the wait: closures and texts built inside a co_await expression are destroyed
  // twice by this compiler.
  std::function<void()> onRestored = [refresh] { refresh->bump(); };
  // The working state ends when the helper runs this closure, not after the wait below. It may run
  // after the screen has gone, hence the check.
  std::function<void()> onServiceDone = [self] {
    if (self) self->_setWorking(false, std::nullopt);
  };
  QCoro::Task<std::optional<TrashRestoreStatus>> restoring = restoreFromTrashWithFeedback(
      itemId, catalogueOrEnglish(this), &ui::SnackBarHost::of(this), std::move(onRestored), _trash,
      std::move(onServiceDone));
  const std::optional<TrashRestoreStatus> status = co_await std::move(restoring);
  // The list on screen was out of date if the item is no longer in the trash, so it is loaded
  // again. An empty status does not match and leaves the list alone.
  if (self && status == TrashRestoreStatus::notInTrash) self->_reloadList();
}

QCoro::Task<> TrashScreen::_deleteForever(QString itemId) {
  if (_working) co_return;
  // A copy, not a reference, because the texts are used again after the wait for the dialog and
  // must not depend on this widget.
  const AppLocalizations t = catalogueOrEnglish(this);
  QPointer<TrashScreen> self(this);
  QCoro::Task<bool> asking = confirmTrashDestructive(this, t.trashDeleteForever(), t.trashDeleteForeverConfirm(),
                                                     t.trashDeleteForever(),
                                                     QStringLiteral("trash_delete_forever_confirm"));
  const bool confirmed = co_await std::move(asking);
  // The flag is not set while the dialog is open, so another action may have begun in the
  // meantime. The screen may also have been closed, and self is tested before its members are
  // read.
  if (!confirmed || !self || self->_working) co_return;
  self->_setWorking(true, itemId);
  // A weak pointer, as the host may be destroyed while the deletion is under way.
  const QPointer<ui::SnackBarHost> messenger(&ui::SnackBarHost::of(self));
  QCoro::Task<> deleting = deleteForeverWithFeedback({itemId}, t, messenger, self->_trash);
  co_await std::move(deleting);
  // The deletion goes on without the screen; only the steps that touch its members are skipped.
  if (!self) co_return;
  // The order lets the buttons come back at once, on the old list, while the reload is still
  // running.
  self->_setWorking(false, std::nullopt);
  self->_reloadList();
}

QCoro::Task<> TrashScreen::_emptyTrash() {
  if (_working) co_return;
  const AppLocalizations t = catalogueOrEnglish(this);
  QPointer<TrashScreen> self(this);
  // Only what the confirmation counts: an item trashed while it is open stays.
  QStringList ids;
  if (_lastEntries) {
    for (const TrashEntry& entry : *_lastEntries) ids.append(entry.item.id);
  }
  // The number in the question is the size of the same list that is deleted below, so what the
  // user confirms and what is removed agree even if a reload comes in between.
  QCoro::Task<bool> asking = confirmTrashDestructive(this, t.trashEmptyAction(), t.trashEmptyConfirm(int(ids.size())),
                                                     t.trashEmptyAction(), QStringLiteral("trash_empty_confirm"));
  const bool confirmed = co_await std::move(asking);
  if (!confirmed || !self || self->_working) co_return;
  // No id is passed, which _listView reads as emptying and shows by the spinner in the top button.
  self->_setWorking(true, std::nullopt);
  const QPointer<ui::SnackBarHost> messenger(&ui::SnackBarHost::of(self));
  QCoro::Task<> emptying = emptyTrashWithFeedback(ids, t, messenger, self->_trash);
  co_await std::move(emptying);
  if (!self) co_return;
  self->_setWorking(false, std::nullopt);
  self->_reloadList();
}

// --- Entries ---

TrashCountEntry::TrashCountEntry(const QString& buttonKey, int minimumHeight, QWidget* parent) : QWidget(parent) {
  // Only fetched here. Listening must wait for follow(), because _number is still null and _show
  // is pure virtual while this constructor runs.
  _count = rootScope().readShared(trashCountProvider);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  _button = new KvRowButton(minimumHeight, this);
  _button->setObjectName(buttonKey);
  _button->setFlat(true);
  _button->setCursor(Qt::PointingHandCursor);
  _button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
  outer->addWidget(_button);
  // Passes the row itself as the context, from which the navigator is looked up.
  connect(_button, &QPushButton::clicked, this, [this] { openTrashScreen(this); });
}

// To be called last in the constructor of a derived class: _number must exist, and by then _show
// reaches that class's own version.
void TrashCountEntry::follow() {
  auto update = [this] {
    // The previous result is fed back in, so a count of 4 stays 4 through a reload. After a
    // failure it is 0, and a reload then shows 0 until a value arrives.
    _lastCount = trashCountShown(_count->state(), _lastCount);
    _number->setText(QString::number(_lastCount));
    _show(_lastCount);
  };
  _count->listen(this, update);
  // Shows the current count at once instead of waiting for the next change.
  update();
}

TrashVaultListEntry::TrashVaultListEntry(QWidget* parent)
    : TrashCountEntry(QStringLiteral("vault_trash_entry"), 44, parent) {
  setObjectName(QStringLiteral("trash_vault_list_entry"));
  const AppLocalizations& t = catalogueOrEnglish(this);
  const KvSemanticColors colors = KvThemeBuildContext::kv(this);
  auto* line = new QHBoxLayout(_button);
  line->setContentsMargins(16, 0, 12, 0);
  line->setSpacing(8);
  line->addWidget(glyphLabel(u"delete_outline", 18, colors.textSecondary(), _button));
  line->addWidget(textLabel(t.trashTitle(), 13, 400, colors.textSecondary(), _button));
  line->addStretch();
  // Starts without text; follow() below fills it in before the constructor returns.
  _number = textLabel(QString(), 13, 600, colors.textSecondary(), _button);
  _number->setObjectName(QStringLiteral("vault_trash_count"));
  line->addWidget(_number);
  line->addWidget(glyphLabel(u"chevron_right", 18, colors.textTertiary(), _button));
  follow();
}

void TrashVaultListEntry::_show(int count) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  // The words and the number are labels inside the button, so its spoken name has to be renewed
  // with each count.
  _button->setAccessibleName(trashEntryName(t, count));
  // Hides the whole button. The widget around it has no margins or other content, so nothing is
  // drawn when the trash is empty.
  _button->setVisible(count > 0);
}

TrashSettingsTile::TrashSettingsTile(QWidget* parent)
    : TrashCountEntry(QStringLiteral("settings_trash_tile"), 56, parent) {
  setObjectName(QStringLiteral("trash_settings_tile_box"));
  const AppLocalizations& t = catalogueOrEnglish(this);
  const KvSemanticColors colors = KvThemeBuildContext::kv(this);
  auto* line = new QHBoxLayout(_button);
  line->setContentsMargins(16, 8, 12, 8);
  line->setSpacing(12);
  QLabel* badge = glyphLabel(u"delete_outline", 18, QColor(Qt::white), _button);
  // Overrides the 20 by 20 box from glyphLabel. The glyph stays 18 px and centred, which leaves a
  // coloured edge around it.
  badge->setFixedSize(30, 30);
  // Replaces the colours from glyphLabel, including the faded one for a disabled label.
  badge->setStyleSheet(QStringLiteral("color: white; background: #8E8E93; border-radius: 7px;"));
  line->addWidget(badge);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(textLabel(t.trashTitle(), 15, 500, colors.textPrimary(), _button));
  QLabel* subtitle = textLabel(t.trashSettingsSubtitle(), 12, 400, colors.textSecondary(), _button);
  subtitle->setObjectName(QStringLiteral("settings_trash_subtitle"));
  texts->addWidget(subtitle);
  line->addLayout(texts, 1);
  _number = textLabel(QString(), 15, 600, colors.textSecondary(), _button);
  _number->setObjectName(QStringLiteral("settings_trash_count"));
  line->addWidget(_number);
  line->addWidget(glyphLabel(u"chevron_right", 18, colors.textTertiary(), _button));
  // Fixed once, without the number: the count is spoken by its own label, which _show names.
  _button->setAccessibleName(t.trashTitle() + QStringLiteral(", ") + t.trashSettingsSubtitle());
  // The button's own size ignores the rows inside it: it grows to the title and subtitle as the font draws them.
  line->setSizeConstraint(QLayout::SetMinimumSize);
  follow();
}

void TrashSettingsTile::_show(int count) {
  _number->setAccessibleName(catalogueOrEnglish(this).trashItemCount(count));
  // Unlike the vault list row, the tile stays when the trash is empty, and just the number
  // disappears.
  _number->setVisible(count > 0);
}

}  // namespace kv
