/*
 * Runs the item editor page: a title bar, a scrolling body of fields and a save button that floats
 * over it. The screen widget forwards keys, resizes and theme or language changes to its state
 * object, which owns the form with the typed values. When the form changes, a queued _build()
 * replaces the body, carrying focus, cursor and scroll position over, while the text models stay
 * with the form. Unsaved edits are found by comparing the form's content signature with a baseline
 * taken once it is filled. Code that resumes after a co_await must check that the screen still
 * exists before it touches the state.
 */
#include "app/features/editor/add_item_screen.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/parts/desk_center_card.h"
#include "app/ui/parts/notice_parts.h"
#include "app/ui/parts/toast.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/features/editor/add_item_avatar.h"
#include "app/features/editor/add_item_form.h"
#include "app/features/editor/add_item_formats.h"
#include "app/features/editor/add_item_history.h"
#include "app/features/editor/add_item_screen_state.h"
#include "app/features/editor/add_item_type_change.h"
#include "app/features/help/help_widgets.h"
#include "app/features/home/main_screen.h"
#include "app/features/item_icon/item_icon_picker_sheet.h"
#include "app/features/tags/tag_picker_field.h"
#include "app/features/templates/picker_sheet_parts.h"
#include "app/features/vault/category_picker_sheet.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "app/services/database_service.h"
#include "app/features/vault/keep_on_screen_context.h"
#include "app/services/desktop/keep_on_screen_service.h"
#include "app/state/error_type_name.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

namespace {

constexpr int kColumnMaxWidth = 650;
constexpr int kSaveButtonHeight = 50;
constexpr int kSaveButtonMargin = 16;

// The widgets of that name in the page as built, leaving out those on their way out: the tag picker moves from
// build to build, and its outgoing chips hang in it, hidden, until deleted.
QList<QWidget*> builtNamed(QWidget* body, const QString& name) {
  QList<QWidget*> out;
  for (QWidget* w : body->findChildren<QWidget*>(name)) {
    // A child of a body not yet shown reports isHidden() too, but without the explicit flag, so
    // fresh widgets stay in the list and just those hidden by a call drop out.
    if (!(w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide))) out.append(w);
  }
  return out;
}

// An input method can report itself visible with an empty rectangle, for instance when no
// on-screen keyboard is drawn, so both are tested.
bool keyboardTakesSpace() {
  const QInputMethod* input = QGuiApplication::inputMethod();
  return input && input->isVisible() && !input->keyboardRectangle().isEmpty();
}

}  // namespace

// --- Screen ---

AddItemScreen::AddItemScreen(AddItemScreenArgs args, QWidget* parent) : QWidget(parent), _args(std::move(args)) {
  setObjectName(QStringLiteral("add_item_screen"));
  // An item passed directly wins over the one inside a draft. With neither, the page adds a new
  // item.
  if (_args.item) {
    _existingItem = _args.item;
  } else if (_args.draft && _args.draft->vaultItem) {
    _existingItem = _args.draft->vaultItem;
  }
  // _existingItem has to be set by now, because the state's constructor hands it to the form.
  _state = std::make_unique<AddItemScreenState>(*this);
  _state->start();
}

// Drops the state while the screen's other members and child widgets still exist. reset() nulls
// the pointer before it destroys the state, so an event arriving meanwhile finds no state and is
// ignored.
AddItemScreen::~AddItemScreen() { _state.reset(); }

// Resolves to true when the page closed after a save. Any other close pops an empty QVariant,
// which toBool() turns into false, and so does a missing navigator.
QCoro::Task<bool> AddItemScreen::open(QWidget* context, AddItemScreenArgs args) {
  ui::Navigator* navigator = ui::Navigator::of(context);
  if (!navigator) co_return false;
  auto pushing = navigator->pushForResult(new AddItemScreen(std::move(args)));
  const QVariant result = co_await std::move(pushing);
  co_return result.toBool();
}

AddItemForm& AddItemScreen::form() { return *_state->_form; }

bool AddItemScreen::hasUnsavedChanges() const { return _state->_hasUnsavedChanges(); }

void AddItemScreen::requestBack() { _state->requestBack(); }

void AddItemScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
    requestBack();
    // Accepted so that the key does not travel on to the parent widget and act a second time
    // there.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void AddItemScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (!_state) return;
  if (event->type() == QEvent::LanguageChange || isThemeChange(event->type())) {
    // The catalogue is bound before the rebuild, since the rebuilt widgets read their texts from
    // the form's localizations.
    _state->bindLocale();
    _state->_requestRebuild();
  }
}

void AddItemScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!_state) return;
  // The save button is in no layout, so each resize has to place it by hand.
  _state->placeSaveButton();
  _state->_followLayout();
}

// --- Hand-over to the wide layout ---

namespace {

// One slot for the whole program, made on first use: attaching a second handler replaces the
// first.
AddItemLayoutHandover::Handler& handoverSlot() {
  static AddItemLayoutHandover::Handler slot;
  return slot;
}

}  // namespace

void AddItemLayoutHandover::attach(Handler handler) { handoverSlot() = std::move(handler); }

void AddItemLayoutHandover::detach(const Handler& handler) {
  // Clears the slot just for the handler it still holds, so an owner that leaves late cannot
  // remove the handler of its successor.
  if (handoverSlot() == handler) handoverSlot().reset();
}

bool AddItemLayoutHandover::offer(AddItemDraft draft) {
  // Held for the call: the handler may rebuild the screen that attached it.
  const Handler handler = handoverSlot();
  // False when no handler is attached, when it is empty or when it refuses the draft. The caller
  // then keeps its own page open.
  return handler && *handler && (*handler)(std::move(draft));
}

// --- State: start-up and disposal ---

namespace {

// Follows the mouse buttons of the whole program: a press that moves the focus arrives after the focus change.
class PressWatch final : public QObject {
 public:
  PressWatch(QObject* owner, std::function<void(bool held)> onChange) : QObject(owner), _onChange(std::move(onChange)) {
    // Installed on the application, so it sees events for every widget. One press can pass through
    // here more than once, for the window and then for the widget, so onChange must tolerate
    // repeats.
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The second press of a double click arrives as MouseButtonDblClick instead of a press, and
    // would otherwise go unnoticed.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
      _onChange(true);
    } else if (event->type() == QEvent::MouseButtonRelease) {
      _onChange(false);
    }
    // Passes the event on: the watch observes and swallows nothing.
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void(bool)> _onChange;
};

}  // namespace

AddItemScreenState::AddItemScreenState(AddItemScreen& screen)
    : _screen(&screen), _form(std::make_unique<AddItemForm>(screen.existingItem())) {
  AddItemFormats::Hooks hooks;
  hooks.copyFieldValue = [this](const QString& text, const QString& label) { _copyFieldValue(text, label); };
  _formats = new AddItemFormats(*_form, std::move(hooks), this);
  _pressWatch = new PressWatch(this, [this](bool held) {
    _pressHeld = held;
    // A release matters here only when a rebuild came due while the button was down;
    // _rebuildNowOrAfterRelease() leaves that mark.
    if (held || !_rebuildAfterRelease) return;
    _rebuildAfterRelease = false;
    // Queued: the release reaches the pressed widget first.
    QTimer::singleShot(0, this, [this] { _build(); });
  });
}

AddItemScreenState::~AddItemScreenState() {
  // Cleared first, so whatever the teardown below calls back into sees the state as gone.
  _alive = false;
  _revealHold.release();
  // The store was given the form's address in start(), so it has to let go before the form is
  // disposed.
  AddItemDraftStore::instance().detach(_form.get());
  // The form and its models are disconnected before dispose(), so that signals sent during
  // disposal cannot start a refresh or rebuild on a half-destroyed state.
  QObject::disconnect(_form.get(), nullptr, this, nullptr);
  for (const QPointer<TextFieldModel>& model : _watchedControllers) {
    if (model) QObject::disconnect(model, nullptr, this, nullptr);
  }
  _watchedControllers.clear();
  _form->dispose();
  // Models left over from a type change are still here if the page goes before the queued clean-up
  // in _build() has run.
  for (auto& model : _replacedControllers) model->dispose();
}

void AddItemScreenState::start() {
  AddItemScreen& screen = *_screen;
  auto* column = new QVBoxLayout(&screen);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _titleBar = _buildTitleBar();
  column->addWidget(_titleBar);
  _scroll = new QScrollArea(&screen);
  _scroll->setObjectName(QStringLiteral("add_item_scroll"));
  _scroll->setFocusPolicy(Qt::NoFocus);
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  column->addWidget(_scroll, 1);

  // A child of the screen rather than an entry of the column, so it floats over the scroll area
  // instead of taking height from it.
  _saveButton = new QPushButton(&screen);
  _saveButton->setObjectName(QStringLiteral("add_item_save"));
  _saveButton->setMinimumHeight(kSaveButtonHeight);
  QObject::connect(_saveButton, &QPushButton::clicked, this, [this] { _save(); });
  if (QInputMethod* input = QGuiApplication::inputMethod()) {
    QObject::connect(input, &QInputMethod::visibleChanged, this, [this] { _updateChrome(); });
    QObject::connect(input, &QInputMethod::keyboardRectangleChanged, this, [this] { _updateChrome(); });
  }

  // Bound before the form is filled and before the first build, both of which follow in this
  // function.
  bindLocale();
  QObject::connect(_form.get(), &AddItemForm::updated, this, [this] { _onFormChanged(); });
  AddItemDraftStore::instance().attach(_form.get());
  QObject::connect(&LocalizationScope::instance(), &LocalizationScope::changed, this, [this] {
    bindLocale();
    _requestRebuild();
  });

  const AddItemScreenArgs& args = screen.args();
  // Three ways to start: a new item takes its baseline on the next event loop turn, a stored item
  // takes it once its payload is loaded, and a draft brings its own or falls back to an empty one.
  if (!args.draft) {
    _form->applyInitial(args.initialCategory, args.prefillPassword, args.template_, args.prefillTitle,
                        args.prefillTotpSeed, args.prefillUsername);
    if (!args.item) {
      // Queued, so it runs after the _build() at the end of this function and includes field
      // models which that build creates.
      _takeBaselineLater();
    } else {
      _loadPayload(args.item->encryptedPayload);
    }
  } else {
    _form->applyDraft(*args.draft);
    // An empty text never equals a signature: a restored draft counts as changed until saved or discarded. One
    // handed over by the other layout's editor compares against what that editor compared against.
    _baseline = args.draft->baseline.value_or(QString());
    // The form holds the texts now; a second holder would keep them from being wiped when the form goes.
    screen._args.draft.reset();
  }
  _build();
}

void AddItemScreenState::bindLocale() {
  if (const AppLocalizations* catalogue = AppLocalizations::of(_screen)) {
    _form->bindLocale(*catalogue, LocalizationScope::instance().locale().languageCode);
  } else {
    // Without a catalogue for this screen the English texts are used, together with the matching
    // language code.
    _form->bindLocale(englishAppLocalizations(), QStringLiteral("en"));
  }
}

const AppLocalizations& AddItemScreenState::l10n() const {
  const AppLocalizations* catalogue = _screen ? AppLocalizations::of(_screen) : nullptr;
  return catalogue ? *catalogue : englishAppLocalizations();
}

DatabaseService& AddItemScreenState::database() const { return rootScope().read(databaseServiceProvider); }

// False from the moment close() begins, even while the widget still exists, so a save does not
// take a page on its way out for an open one.
bool AddItemScreenState::isStillShown() const { return mounted() && !_closing; }

void AddItemScreenState::showNotice(AddItemNotice notice) {
  if (!mounted()) return;
  // Saving as a new item did store the edits, so it is a warning; the other notices mean that
  // nothing was stored.
  const KvStatus status = notice == AddItemNotice::savedAsNewItem ? KvStatus::warning : KvStatus::danger;
  ui::SnackBarHost::of(_screen).show(kvStatusSnackBar(addItemNoticeMessage(l10n(), notice), status));
}

// --- Loading and the baseline ---

QCoro::Task<> AddItemScreenState::_loadPayload(QString encryptedPayload) {
  // The page can be closed while the load is awaited, so the coroutine keeps its own guarded
  // pointer to the screen.
  QPointer<AddItemScreen> screen = _screen;
  auto loading = _form->loadPayload(std::move(encryptedPayload));
  const bool loaded = co_await std::move(loading);
  // The order matters: _alive is a member of the state, which goes with the screen, so the local
  // pointer must be tested before it is read. The other coroutines here follow the same pattern.
  if (!screen || !_alive) co_return;
  _takeBaselineLater();
  if (!loaded && mounted() && _form->loadFailed) {
    // A load that fails at once ends before the opener placed the page in its window.
    QTimer::singleShot(0, this, [this] {
      if (mounted()) ui::SnackBarHost::of(_screen).show(kvStatusSnackBar(l10n().ui2ItemLoadFailed(), KvStatus::danger));
    });
  }
}

void AddItemScreenState::_takeBaselineLater() {
  QTimer::singleShot(0, this, [this] {
    // The first baseline stands: one that came with a draft or was taken earlier is not
    // overwritten, or edits made since would count as saved. Until one exists, nothing counts as
    // unsaved.
    if (!mounted() || _baseline || _form->isDisposed) return;
    _baseline = _form->contentSignature();
    _refreshUnsaved();
  });
}

bool AddItemScreenState::_hasUnsavedChanges() const {
  // A form that failed to load has nothing worth asking about, and while a save runs its outcome
  // decides.
  if (!_baseline || _form->loadFailed || _form->isSaving || _form->isDisposed) return false;
  // Compares content rather than keeping a dirty flag, so an edit taken back by hand counts as no
  // change once the signature matches again.
  return _form->contentSignature() != *_baseline;
}

void AddItemScreenState::_refreshUnsaved() {
  if (!mounted()) return;
  // Cached for requestBack(), and kept current by form updates and by the text models watched
  // below.
  _unsaved = _hasUnsavedChanges();
  _updateChrome();
}

void AddItemScreenState::_onFormChanged() {
  _refreshUnsaved();
  _requestRebuild();
}

void AddItemScreenState::_watchTextControllers() {
  if (!mounted() || _form->isDisposed) return;
  for (TextFieldModel* model : _form->textControllers()) {
    const bool known = std::any_of(_watchedControllers.begin(), _watchedControllers.end(),
                                   [model](const QPointer<TextFieldModel>& watched) { return watched == model; });
    // This runs after every build, and most models survive a build. Without the check each build
    // would add another connection to the same model, and one keystroke would refresh several
    // times.
    if (known) continue;
    _watchedControllers.emplace_back(model);
    // Typing refreshes the unsaved flag and the chrome but asks for no rebuild by this path, so
    // the field being typed in is not replaced at every key.
    QObject::connect(model, &TextFieldModel::textChanged, this, [this] { _refreshUnsaved(); });
  }
  // Models deleted in the meantime leave null pointers behind, which are dropped here so the list
  // does not grow with each type change.
  std::erase_if(_watchedControllers, [](const QPointer<TextFieldModel>& watched) { return watched.isNull(); });
  _refreshUnsaved();
}

// --- Leaving ---

void AddItemScreenState::requestBack() {
  if (!mounted() || _closing) return;
  // A running save decides: once stored it closes the page, and a refused or failed one keeps what was typed.
  if (_form->isSaving) return;
  // Decides on the cached flag; _onPopBlocked() works the answer out afresh before it asks.
  if (!_unsaved) {
    close(false);
    return;
  }
  _onPopBlocked();
}

QCoro::Task<> AddItemScreenState::_onPopBlocked() {
  // A second press of back while the question is open must not stack another dialog.
  if (_discardDialogOpen) co_return;
  if (!_hasUnsavedChanges()) {
    close(false);
    co_return;
  }
  _discardDialogOpen = true;
  QPointer<AddItemScreen> screen = _screen;
  bool discard = false;
  try {
    auto asking = showTabletDiscardDialog(_screen);
    discard = co_await std::move(asking);
  } catch (...) {
    // A question that failed leaves discard at false, so the page stays with its edits, and the
    // flag cleared below lets the next press of back ask again.
    log::print(QStringLiteral("AddItemScreen: the discard question failed (") + currentErrorTypeName() +
               QStringLiteral(")"));
  }
  if (!screen || !_alive) co_return;
  _discardDialogOpen = false;
  // A save may have started while the question was open; it then decides whether the page closes.
  if (discard && !_form->isSaving) close(false);
}

void AddItemScreenState::close(bool saved) {
  if (!mounted() || _closing) return;
  // Set before the signal goes out, so a listener that calls back into close() or requestBack() is
  // turned away.
  _closing = true;
  QPointer<AddItemScreen> screen = _screen;
  emit screen->finished(saved);
  // A listener of finished() may delete the screen and this state with it. From here on the code
  // uses the local pointer and no members.
  if (!screen) return;
  if (ui::Navigator* navigator = ui::Navigator::of(screen)) {
    // open() reads this value: true after a save, an empty QVariant for every other way out.
    navigator->popPage(screen, saved ? QVariant(true) : QVariant());
  }
}

void AddItemScreenState::_followLayout() {
  const QWidget* window = _screen ? _screen->window() : nullptr;
  if (!window || !mounted()) return;
  const bool wide = useDesktopShell(window->width());
  // The first call has no earlier layout and just records one. After that, narrow to wide counts
  // as widened, wide to wide does not, and wide to narrow only sets up the next widening.
  const bool widened = _shownWide.has_value() && !*_shownWide && wide;
  _shownWide = wide;
  // A page opened on a wide window (a link while a dialog covered the shell) stays: only a change of layout
  // moves the edit.
  if (!widened) return;
  // After the resize has reached every part of the window, the shell included.
  QTimer::singleShot(0, this, [this] { _handOverToWideLayout(); });
}

void AddItemScreenState::_handOverToWideLayout() {
  // Checked again because the call was queued: the window may have narrowed or the page started
  // closing since the resize.
  if (!mounted() || _closing || _discardDialogOpen || !useDesktopShell(_screen->window()->width())) return;
  // A running save or load decides first; a form that failed to load holds nothing to carry.
  if (_form->isSaving || _form->isLoadingPayload || _form->loadFailed || _form->isDisposed) return;
  // A sheet or dialog over the editor (a picker, the tag sheet) belongs to it: the edit stays while one is open.
  for (const ui::ModalRoute* route : _screen->window()->findChildren<ui::ModalRoute*>()) {
    // A hand-over skipped here or refused below is not repeated while the window stays wide;
    // _followLayout() tries again after it has narrowed and widened once more.
    if (route->isVisible()) return;
  }
  AddItemDraft draft = _form->snapshot();
  // The baseline travels with the draft, so text changed here still counts as unsaved in the
  // editor that takes over.
  draft.baseline = _baseline;
  // A refused offer changes nothing here: the form still holds the edit and the page stays open.
  if (!AddItemLayoutHandover::offer(std::move(draft))) return;
  // The shell's editor holds the edit now: this one goes without a question.
  close(false);
}

// --- Saving ---

QCoro::Task<> AddItemScreenState::_save() {
  // The running save blocks a second one, and a form whose stored values have not arrived, or
  // never will, must not be written over the stored item.
  if (!mounted() || _form->isSaving || _form->isLoadingPayload || _form->loadFailed) co_return;
  QPointer<AddItemScreen> screen = _screen;
  // Passed by reference to the save, so it has to live in this coroutine's frame until the await
  // below is over.
  DatabaseRowStore store(database());
  auto saving = _form->save(*this, store);
  const std::optional<VaultItem> saved = co_await std::move(saving);
  if (!screen || !_alive) co_return;
  // Without a result the page stays open with everything typed, so the user can correct it and
  // save again.
  if (saved && mounted()) close(true);
}

// --- Category and icon ---

QCoro::Task<> AddItemScreenState::_changeCategory() {
  QPointer<AddItemScreen> screen = _screen;
  // A copy, because the form's own value could change while the picker is open and the comparison
  // below needs the type the picker was opened with.
  const QString current = _form->selectedCategoryType;
  auto picking = CategoryPickerSheet::show(_screen, current);
  const std::optional<QString> chosen = co_await std::move(picking);
  if (!screen || !_alive || !mounted()) co_return;
  if (!chosen || *chosen == current) co_return;
  // The values move with the item; those with no field of the new type become custom fields.
  AddItemForm::Controllers former = applyAddItemTypeChange(*_form, l10n(), *chosen);
  // Not disposed yet: the widgets on screen still use these models until the next _build() has
  // replaced them.
  for (auto& model : former) _replacedControllers.push_back(std::move(model));
  _onFormChanged();
}

QCoro::Task<> AddItemScreenState::_showIconPicker() {
  QPointer<AddItemScreen> screen = _screen;
  ItemIconPickerParams params;
  params.title = _form->titleController->text();
  params.icon = _form->selectedIcon;
  // The picker takes a plain number, so an unset colour goes in as 0.
  params.color = static_cast<std::uint32_t>(_form->selectedColor.value_or(0));
  params.fallbackGlyph = _form->fallbackItemGlyph();
  params.logoTemplate = _form->resolveLogoTemplate();
  params.suggestedTemplate = _form->brandSuggestion(true);
  // The sheet keeps this callback and may call it when the editor is gone, so it tests the screen
  // pointer before it reads any member.
  params.onApply = [this, screen](const std::optional<QString>& icon, std::uint32_t color) {
    if (!screen || !_alive || !mounted()) return;
    _form->selectedIcon = icon;
    _form->selectedColor = static_cast<std::int64_t>(color);
    _onFormChanged();
  };
  auto picking = showItemIconPicker(_screen, std::move(params));
  co_await std::move(picking);
}

// --- Keep on screen ---

void AddItemScreenState::_keepOnScreen(QString secret, QString username, QString label, QString totpSeed,
                                       QString codeLabel) {
  if (!mounted()) return;
  KeepOnScreenRequest request;
  request.secret = std::move(secret);
  request.title = _form->titleController->text().trimmed();
  request.username = std::move(username);
  request.label = std::move(label);
  request.totpSeed = std::move(totpSeed);
  request.codeLabel = std::move(codeLabel);
  auto service = rootScope().readShared(keepOnScreenServiceProvider);
  // The lambda captures nothing and takes all it needs as parameters. Parameters live in the
  // coroutine's frame, whereas captures would die with this temporary lambda at its first
  // suspension. The shared pointer keeps the service alive while it shows, even after the editor
  // closes.
  [](std::shared_ptr<KeepOnScreenService> keeper, KeepOnScreenContext context,
     KeepOnScreenRequest request) -> QCoro::Task<> {
    auto showing = keeper->show(std::move(context), std::move(request));
    co_await std::move(showing);
  }(service, keepOnScreenContextOf(_screen), std::move(request));
}

void AddItemScreenState::_keepOnScreenFromTitleBar() {
  const QString password = _form->currentFormPassword();
  if (password.isEmpty()) return;
  QString username = _form->usernameController->text().trimmed();
  if (username.isEmpty()) {
    // The order of the keys is the order of preference, used when the main username is blank: with
    // both field_email and iban filled, field_email is taken. Fields the form does not have give
    // null and are skipped, and the card holder comes last.
    for (const char* key : {"field_username", "field_email", "field_email_or_phone", "customerNo", "accountNo",
                            "iban"}) {
      const TextFieldModel* model = _form->dynamicController(QString::fromLatin1(key));
      if (model && !model->text().trimmed().isEmpty()) {
        username = model->text().trimmed();
        break;
      }
    }
  }
  if (username.isEmpty()) username = _form->cardHolderController->text().trimmed();
  _keepOnScreen(password, username, QString(), _form->currentFormTotpSeed(), l10n().totpVerificationCode());
}

// --- Building ---

QWidget* AddItemScreenState::_buildTitleBar() {
  // Made once in start() and kept through rebuilds. Texts, the pin's icon and later colours are
  // set by _updateChrome().
  auto* bar = new QWidget(_screen);
  bar->setObjectName(QStringLiteral("add_item_title_bar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 6, 8, 6);
  auto* back = new QToolButton(bar);
  back->setObjectName(QStringLiteral("add_item_back"));
  back->setIcon(MaterialIcons::icon(u"arrow_back", 22, KvThemeBuildContext::kv(_screen).accent()));
  AppTheme::setIconButton(back);
  // Takes the focus on a click, so the discard question gives it back here when it closes.
  back->setFocusPolicy(Qt::StrongFocus);
  QObject::connect(back, &QToolButton::clicked, this, [this] { requestBack(); });
  row->addWidget(back);
  row->addStretch(1);
  _titleLabel = new QLabel(bar);
  _titleLabel->setObjectName(QStringLiteral("add_item_title"));
  _titleLabel->setAlignment(Qt::AlignCenter);
  row->addWidget(_titleLabel);
  row->addStretch(1);
  _keepOnScreenButton = new QToolButton(bar);
  _keepOnScreenButton->setObjectName(QStringLiteral("add_item_keep_on_screen"));
  _keepOnScreenButton->setAutoRaise(true);
  QObject::connect(_keepOnScreenButton, &QToolButton::clicked, this, [this] { _keepOnScreenFromTitleBar(); });
  row->addWidget(_keepOnScreenButton);
  row->addWidget(new HelpButton(HelpTopic::addItem, 20, bar));
  return bar;
}

void AddItemScreenState::_updateChrome() {
  // Keyboard signals and form changes lead here at any time; without the save button the chrome is
  // not complete yet.
  if (!mounted() || !_saveButton) return;
  const AppLocalizations& catalogue = l10n();
  const KvSemanticColors colors = KvThemeBuildContext::kv(_screen);
  const bool edit = _screen->isEditMode();
  _titleLabel->setText(edit ? catalogue.editItem() : catalogue.addItem());
  if (auto* back = _titleBar->findChild<QToolButton*>(QStringLiteral("add_item_back"))) {
    // Set again on each call, because the accent colour changes with the theme while this button
    // is not rebuilt.
    back->setIcon(MaterialIcons::icon(u"arrow_back", 22, colors.accent()));
    back->setToolTip(QKeySequence(Qt::Key_Back).toString(QKeySequence::NativeText));
  }
  _keepOnScreenButton->setIcon(MaterialIcons::icon(u"push_pin", 20, colors.accent()));
  _keepOnScreenButton->setToolTip(catalogue.keepOnScreenLabel());
  // The pin is offered just while the form has a password, matching the early return in
  // _keepOnScreenFromTitleBar().
  _keepOnScreenButton->setVisible(!_form->currentFormPassword().isEmpty());

  _saveButton->setText(edit ? catalogue.updateItem() : catalogue.saveItem());
  _saveButton->setIcon(MaterialIcons::icon(_form->isSaving ? u"sync" : u"check", 20, Qt::white));
  _saveButton->setProperty("busy", _form->isSaving);
  // The same conditions under which _save() returns without doing anything.
  _saveButton->setEnabled(!_form->isSaving && !_form->isLoadingPayload && !_form->loadFailed);
  // With an on-screen keyboard up, the button would cover part of the little room left for the
  // fields.
  _saveButton->setVisible(!keyboardTakesSpace());
  placeSaveButton();
}

void AddItemScreenState::placeSaveButton() {
  if (!_saveButton || !_screen) return;
  // A screen 400 wide gives 400 - 32 = 368 at x 16; one 1000 wide gives the limit of 650 at x 175,
  // in line with the column of fields.
  const int width = std::min(kColumnMaxWidth, _screen->width() - 2 * kSaveButtonMargin);
  const int x = (_screen->width() - width) / 2;
  // As high as its label's line needs: Urdu's Nastaliq stands taller than the text font.
  const int height = std::max(kSaveButtonHeight, _saveButton->sizeHint().height());
  const int y = _screen->height() - height - kSaveButtonMargin;
  // A screen narrower than both margins would give a negative width, hence the floor of 0.
  _saveButton->setGeometry(x, y, std::max(0, width), height);
  _saveButton->raise();
}

void AddItemScreenState::_requestRebuild() {
  // Several changes in one turn lead to a single build. The flag is cleared in _build() and not in
  // the timer, so requests made while a mouse button holds the build back are absorbed too.
  if (_rebuildQueued || !mounted()) return;
  _rebuildQueued = true;
  QTimer::singleShot(0, this, [this] { _rebuildNowOrAfterRelease(); });
}

void AddItemScreenState::_rebuildNowOrAfterRelease() {
  // Replacing the body between press and release would remove the pressed button, and its click
  // would be lost. This happens when the press takes the focus from a field and that changes the
  // form.
  if (_pressHeld) {
    _rebuildAfterRelease = true;
    return;
  }
  _build();
}

QWidget* AddItemScreenState::_buildCategoryRow() {
  const CategoryPreset preset = CategoryPresets::byId(_form->selectedCategoryType);
  auto* button = new QPushButton;
  button->setObjectName(QStringLiteral("add_item_category"));
  button->setFlat(true);
  AppTheme::setTextRole(button, KvTextRole::primary);
  button->setProperty("categoryType", _form->selectedCategoryType);
  button->setIcon(itemGlyphIcon(preset.icon, 22,
                                QColor::fromRgba(KvThemeBuildContext::isDarkMode(_screen) ? preset.color.dark
                                                                                          : preset.color.light)));
  button->setText(lookupCategoryPresetTitle(_form->localizations, preset.titleKey) + QStringLiteral("  ⇅"));
  button->setMinimumHeight(48);
  QObject::connect(button, &QPushButton::clicked, this, [this] { _changeCategory(); });
  return button;
}

void AddItemScreenState::_build() {
  // Cleared before the early return, so a build that is skipped does not block later requests.
  _rebuildQueued = false;
  if (!mounted() || _form->isDisposed) return;
  ++_generation;
  const AppLocalizations& catalogue = l10n();

  // Focus and scroll position move over to the new widgets: to the one of the same name, the same one of several
  // (every row's type button has one name).
  QString focusName;
  qsizetype focusOrdinal = 0;
  int cursor = -1;
  QWidget* focused = QApplication::focusWidget();
  // Focus outside the old body, such as on the title bar or the save button, is not affected by
  // the swap and is left alone.
  if (focused && _body && _body->isAncestorOf(focused)) {
    focusName = focused->objectName();
    // With the third of several type buttons focused this is 2. A widget missing from the list
    // gives -1, which becomes 0.
    focusOrdinal = std::max<qsizetype>(0, builtNamed(_body, focusName).indexOf(focused));
    if (auto* line = qobject_cast<QLineEdit*>(focused)) cursor = line->cursorPosition();
    if (auto* multi = qobject_cast<QPlainTextEdit*>(focused)) cursor = multi->textCursor().position();
  }
  const int scrollValue = _scroll->verticalScrollBar()->value();

  // Taken out first because setWidget() deletes the widget it replaces at once. With deleteLater()
  // below, an old widget that is still handling an event lives until control is back in the event
  // loop.
  QWidget* old = _scroll->takeWidget();
  // The removed row's delete button is gone: its neighbour takes the keyboard.
  if (!_focusAfterRebuild.isEmpty()) {
    // The replacement name applies only if the focus was inside the body; otherwise the rebuild
    // would pull the keyboard away from another widget. Either way the name is used up by this
    // build.
    if (!focusName.isEmpty()) {
      focusName = _focusAfterRebuild;
      focusOrdinal = 0;
      cursor = -1;
    }
    _focusAfterRebuild.clear();
  }
  // The tag picker moves into the new body rather than going with the old one.
  if (_tagPicker && old && old->isAncestorOf(_tagPicker)) _tagPicker->setParent(nullptr);
  if (old) {
    old->hide();
    old->deleteLater();
  }

  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("add_item_body"));
  auto* outer = new QHBoxLayout(body);
  outer->setContentsMargins(16, 12, 16, 12);
  auto* column = new QWidget(body);
  column->setMaximumWidth(kColumnMaxWidth);
  outer->addStretch(0);
  outer->addWidget(column, 1);
  outer->addStretch(0);
  auto* list = new QVBoxLayout(column);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(12);
  auto add = [list](QWidget* part) {
    if (part) list->addWidget(part);
  };
  auto addAll = [list](const QList<QWidget*>& parts) {
    for (QWidget* part : parts) list->addWidget(part);
  };

  if (_form->loadFailed) {
    KvNoticeCardContent notice;
    notice.tone = KvNoticeTone::danger;
    notice.message = catalogue.ui2ItemLoadFailed();
    notice.icon = KvGlyph::warningTriangle;
    auto* card = new KvNoticeCard(std::move(notice));
    card->setObjectName(QStringLiteral("add_item_load_failed"));
    add(card);
  }

  auto* avatar = new AddItemAvatarRow(*_form);
  avatar->setObjectName(QStringLiteral("add_item_avatar"));
  avatar->setIconPickerOpener([this](QWidget*, AddItemForm&) {
    if (mounted()) _showIconPicker();
  });
  add(avatar);

  const std::optional<PasswordTemplate> templ = _form->resolveTemplate();
  // The type can be chosen for a new item without a template; a stored item or a template fixes
  // it.
  if (!_screen->isEditMode() && !templ) add(_buildCategoryRow());

  InputFieldOptions titleOptions;
  titleOptions.allowCopy = false;
  titleOptions.hint = catalogue.titleHint();
  titleOptions.name = QStringLiteral("field-title");
  add(_buildInputField(*_form->titleController, catalogue.titleLabel(), titleOptions));

  // Made on the first build, or again if it was deleted; later builds reuse the same widget.
  auto* tags = qobject_cast<TagPickerField*>(_tagPicker.data());
  if (!tags) {
    tags = new TagPickerField(_form->selectedTags, [this](QStringList names) {
      if (!mounted()) return;
      _form->selectedTags = std::move(names);
      _onFormChanged();
    });
    tags->setObjectName(QStringLiteral("add_item_tags"));
    _tagPicker = tags;
  } else if (tags->chosen() != _form->selectedTags) {
    tags->setChosen(_form->selectedTags);
  }
  add(tags);
  // Taking the picker out of the old body with setParent(nullptr) hid it, and it stays hidden
  // until shown explicitly.
  tags->show();

  const QString& category = _form->selectedCategoryType;
  if (category == u"credential") addAll(_buildCredentialFields());
  if (category == u"creditCard") addAll(_buildCreditCardFields());
  if (category == u"identity") addAll(_buildIdentityFields());
  // Comes on top of the type's own fields: a template of type credential runs both builders.
  // Without a template, a type that is not legacy gets the fields of its preset.
  if (templ) {
    addAll(_buildGenericFields(toCategoryPreset(*templ, _form->localizations)));
  } else if (!CategoryPresets::isLegacy(category)) {
    addAll(_buildGenericFields(CategoryPresets::byId(category)));
  }

  add(_buildAdvancedSection());
  // Needs the item the page was opened with, so an edit restored from a draft has no such card.
  if (_screen->isEditMode() && _screen->args().item) {
    auto* metadata = new AddItemMetadataCard(catalogue, *_screen->args().item, [this] {
      // Read when the card asks for it, not when it is built, so it reflects the form's history at
      // that time.
      return _alive ? _form->passwordHistory : QList<Json>();
    });
    metadata->setObjectName(QStringLiteral("add_item_metadata"));
    add(metadata);
  }
  add(_buildCustomFieldsSection());

  if (_screen->isEditMode()) {
    auto* remove = new QPushButton(MaterialIcons::icon(u"delete_outline", 20, KvThemeBuildContext::kv(_screen).danger()),
                                   catalogue.deleteItem());
    remove->setObjectName(QStringLiteral("add_item_delete"));
    remove->setMinimumHeight(48);
    AppTheme::setButtonKind(remove, KvButtonKind::destructive);
    QObject::connect(remove, &QPushButton::clicked, this, [this] { _delete(); });
    add(remove);
  }
  // Lets the last part scroll clear of the floating button, which with its usual height of 50 and
  // margin of 16 covers 66 of these 100.
  list->addSpacing(100);
  list->addStretch(1);

  // The body has to be in the window before the focus, cursor and scroll position are restored
  // below.
  _scroll->setWidget(body);
  _body = body;
  // The template's sign-in address row is made while building; the avatar's suggestion follows it too.
  if (TextFieldModel* fieldUrl = _form->dynamicController(QStringLiteral("field_url"))) avatar->watchController(fieldUrl);

  if (!focusName.isEmpty()) {
    const QList<QWidget*> named = builtNamed(body, focusName);
    // The list may have become shorter: if the third of three was focused and one is gone, min(2,
    // 1) picks the last of the two left. If nothing has the name, the focus is not restored.
    if (QWidget* target = named.isEmpty() ? nullptr : named.at(std::min(focusOrdinal, named.size() - 1))) {
      // Marks the focus change as the rebuild's own while it lasts, to set it apart from one the
      // user makes.
      _quietFocus = true;
      target->setFocus(Qt::OtherFocusReason);
      if (auto* line = qobject_cast<QLineEdit*>(target); line && cursor >= 0) line->setCursorPosition(cursor);
      if (auto* multi = qobject_cast<QPlainTextEdit*>(target); multi && cursor >= 0) {
        QTextCursor at = multi->textCursor();
        // characterCount() includes the closing paragraph separator: a text of 5 characters counts
        // 6, so 5 is the last valid position, and an empty text gives 0.
        at.setPosition(std::min(cursor, multi->document()->characterCount() - 1));
        multi->setTextCursor(at);
      }
      _quietFocus = false;
    }
  }
  _scroll->verticalScrollBar()->setValue(scrollValue);
  // Set a second time on the next turn: the new body may not be laid out yet, and the scroll bar
  // cuts a value down to the range it has at the moment.
  QTimer::singleShot(0, this, [this, scrollValue] {
    if (mounted()) _scroll->verticalScrollBar()->setValue(scrollValue);
  });

  _revealHold.update(_form->anySecretShown());
  // After the fields are made, because building can create new models that need watching.
  _watchTextControllers();
  _updateChrome();

  if (!_replacedControllers.empty()) {
    // The outgoing widgets go with the next turn of the event loop; their models only after that.
    QTimer::singleShot(0, this, [this] {
      for (auto& model : _replacedControllers) model->dispose();
      _replacedControllers.clear();
    });
  }
}

}  // namespace kv
