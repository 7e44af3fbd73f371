/*
 * Edits one vault item in the desktop pane. The constructor fills an AddItemForm from a stored
 * item, a seed or a draft, and each update of the form queues a rebuild that replaces the bar and
 * the body with new widgets bound to the form's text models. State that must last therefore lives
 * in the form or the editor, not in widgets. save, cancel and trash are coroutines kept apart by
 * busy_ and closing_; each checks after its wait that the editor still exists, and reports the end
 * through onClosed_.
 */
#include "app/features/desktop_shell/desk_item_editor.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/features/desktop_shell/desk_detail_parts.h"
#include "app/features/desktop_shell/desk_editor_parts.h"
#include "app/features/desktop_shell/desk_item_view.h"
#include "app/features/desktop_shell/desk_new_item.h"
#include "app/features/desktop_shell/desk_password_history.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/desktop_shell/desktop_shell_state.h"
#include "app/features/editor/add_item_form.h"
#include "app/features/editor/add_item_formats.h"
#include "app/features/editor/add_item_screen_state.h"
#include "app/features/editor/secret_clipboard.h"
#include "app/features/editor/text_field_model.h"
#include "app/features/editor/text_model_binding.h"
#include "app/features/home/main_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "app/models/password_strength.h"
#include "app/models/totp.h"
#include "app/services/database_service.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/field_parts.h"
#include "app/ui/parts/primary_selection_guard.h"
#include "app/ui/parts/toast.h"
#include "app/ui/parts/ui_helpers.h"
#include "platform/core/display_text.h"
#include "platform/async/uncaught_errors.h"
#include "platform/state/provider.h"
#include "platform/ui/tab_order.h"

namespace kv {

namespace {

// _mainRows compares template keys with this one, so that the seed gets its own kind of row
// wherever a template lists it.
const QString kTotpKey = QStringLiteral("field_totp_seed");

// An absent format compares unequal to both, so a row without a format gets no date button.
bool isDateFormat(std::optional<FieldFormat> f) { return f == FieldFormat::date || f == FieldFormat::expiryDate; }

}  // namespace

// The order matters: the form has to exist before it is given a locale, attached to the draft
// store or reached through the controller's callbacks, and the bar and body have to exist before
// the first _rebuild at the end.
DeskItemEditor::DeskItemEditor(VaultDesktopHost& host, DeskPaneController& controller, std::optional<VaultItem> item,
                               std::optional<DeskNewSeed> seed, std::optional<AddItemDraft> draft, OnClosed onClosed,
                               QWidget* parent)
    : QWidget(parent), host_(host), controller_(controller), onClosed_(std::move(onClosed)) {
  setObjectName(QStringLiteral("desk_item_editor"));
  // The list keeps the sealed payload apart from its rows: the form loads from the sealed item.
  if (item) item = host_.sealedItem(*item);
  // An item passed in wins over the one inside a draft. A draft of an unsaved item has none, and
  // the form then starts as a new item.
  std::optional<VaultItem> stored = item ? item : (draft ? draft->vaultItem : std::nullopt);
  form_ = std::make_unique<AddItemForm>(stored);
  _bindLocale();
  connect(form_.get(), &AddItemForm::updated, this, [this] { _scheduleRebuild(); });
  AddItemDraftStore::instance().attach(form_.get());
  // The controller may hold the two callbacks below longer than the editor lives. The shared flag
  // outlives the editor and drops as the first step of the destructor, before the QPointer clears.
  std::shared_ptr<bool> alive = alive_;
  QPointer<DeskItemEditor> self(this);
  controller_.bindEditor(
      this,
      [self, alive]() -> QCoro::Task<> {
        if (*alive && self) co_await self->cancel();
      },
      [self, alive]() -> QCoro::Task<> {
        if (*alive && self) co_await self->save();
      });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  bar_ = new QWidget(this);
  column->addWidget(bar_);
  auto* scroll = new QScrollArea(this);
  // The editor's fields are the stops, not the frame that scrolls them (it shows no focus).
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Made without a parent; setWidget below gives it to the scroll area.
  body_ = new QWidget;
  bodyLayout_ = new QVBoxLayout(body_);
  bodyLayout_->setContentsMargins(24, 16, 24, 24);
  bodyLayout_->setSpacing(0);
  scroll->setWidget(body_);
  column->addWidget(scroll, 1);

  if (draft) {
    // A draft brings its own contents, so this path neither loads the payload nor takes a new
    // baseline.
    form_->applyDraft(*draft);
    // Never equal to a signature: a restored draft counts as changed until saved or discarded. One handed over by
    // the narrow editor compares against what that editor compared against.
    baseline_ = draft->baseline.value_or(QString());
  } else {
    // With no seed, the default one leads to an empty item of type credential.
    const DeskNewSeed s = seed.value_or(DeskNewSeed{});
    form_->applyInitial(s.categoryType.value_or(QStringLiteral("credential")), s.password, s.template_, s.title,
                        s.totpSeed, s.username);
    if (item) {
      // The lambda captures nothing and takes what it needs as parameters, because a coroutine
      // keeps its parameters in its own frame while captures would be lost with the temporary
      // lambda.
      startDetached([](QPointer<DeskItemEditor> editor, AddItemForm* form, QString cipher) -> QCoro::Task<> {
        auto loading = form->loadPayload(std::move(cipher));
        const bool loaded = co_await std::move(loading);
        // The editor owns the form, so once the editor has gone the form pointer is not to be
        // touched either.
        if (!editor) co_return;
              if (!loaded && form->loadFailed) editor->showNotice(AddItemNotice::saveFailed);
        // The stored values are in the form only now. A baseline taken before the load would make
        // a freshly opened item look changed.
        editor->_takeBaselineLater();
        editor->_scheduleRebuild();
      }(self, form_.get(), item->encryptedPayload));
    } else {
      _takeBaselineLater();
    }
  }
  // Runs at once, not queued, so the editor has its contents before it is first shown. If the
  // payload is still loading, this pass draws the spinner.
  _rebuild();
}

// The steps depend on their order. The flag drops first, so that waiting coroutines stop at their
// checks. The controller and the draft store let go while the form still exists, and the form's
// signals are cut before dispose. The body goes before dispose as well, since its inputs are bound
// to the form's models.
DeskItemEditor::~DeskItemEditor() {
  *alive_ = false;
  hold_.release();
  controller_.unbindEditor(this);
  AddItemDraftStore::instance().detach(form_.get());
  disconnect(form_.get(), nullptr, this, nullptr);
  // The widgets bound to the form's text go first, their drawn copies wiped; at a lock every holder goes at once.
  const bool locked = deskVaultUnlocked && !deskVaultUnlocked();
  // Replaced rows that still wait for deletion are children too, so this search reaches their
  // lines as well as the visible ones. When deskVaultUnlocked is not set, locked is false.
  for (QLineEdit* line : findChildren<QLineEdit*>()) deskWipeLine(line, locked);
  delete body_;
  body_ = nullptr;
  form_->dispose();
}

void DeskItemEditor::setTagCatalog(QList<DeskTag> tags) {
  tagCatalog_ = std::move(tags);
  _scheduleRebuild();
}

// Turns on the form's stored item: without one, trashing, the password history and the trash band
// are left out.
bool DeskItemEditor::isNew() const { return !form_->existingItem.has_value(); }

// Until the baseline is taken the editor counts as changed, so a cancel in that moment asks first.
bool DeskItemEditor::dirty() const { return !baseline_ || form_->contentSignature() != *baseline_; }

// Gives a draft only when the form is complete and at rest. While it is loading, saving, failed or
// closing the result is empty, because a snapshot could hold half an item. The baseline travels
// along, so the next editor measures changes from the same starting point.
std::optional<AddItemDraft> DeskItemEditor::handOver() const {
  if (closing_ || busy_ || form_->isSaving || form_->isLoadingPayload || form_->loadFailed || form_->isDisposed) {
    return std::nullopt;
  }
  AddItemDraft draft = form_->snapshot();
  draft.baseline = baseline_;
  return draft;
}

bool DeskItemEditor::isStillShown() const { return *alive_ && !closing_; }

void DeskItemEditor::showNotice(AddItemNotice notice) {
  if (!*alive_) return;
  TovikToastOptions options;
  // Saving as a new item is the one notice shown as plain information.
  options.isError = notice != AddItemNotice::savedAsNewItem;
  TovikToast::show(this, addItemNoticeMessage(catalogueOrEnglish(this), notice), options);
}

void DeskItemEditor::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    // The form keeps its own catalogue, which the rows use to look up field labels, so it has to
    // be rebound before the rebuild runs.
    _bindLocale();
    _scheduleRebuild();
  }
}

void DeskItemEditor::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first showing moves the focus; an editor that is hidden and shown again leaves it
  // where it is.
  if (shownOnce_) return;
  shownOnce_ = true;
  // The user types the title at once, for a new item and an opened one alike; after the picker or the view that
  // held the focus has gone.
  QPointer<DeskItemEditor> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->_focusTitle();
  });
}

// Runs one turn after the editor is shown, when it may already be closing or hidden again.
void DeskItemEditor::_focusTitle() {
  if (!*alive_ || closing_ || !isVisible() || !body_) return;
  // The focus may have landed in another field of the editor before the timer fired, and it then
  // stays there.
  if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) return;
  for (QLineEdit* title : body_->findChildren<QLineEdit*>(QStringLiteral("desk_edit_field_title"))) {
    // Rows from an earlier rebuild keep their object names until they are deleted, but they are
    // hidden, so this test picks the current title.
    if (!title->isVisibleTo(body_)) continue;
    title->setFocus(Qt::OtherFocusReason);
    // Puts the caret at the end and selects nothing, so typing adds to an existing title instead
    // of replacing it.
    title->end(false);
    return;
  }
}

void DeskItemEditor::_bindLocale() {
  form_->bindLocale(catalogueOrEnglish(this), LocalizationScope::instance().locale().languageCode);
}

// Reads the signature one event-loop turn later, so that whatever the form still sets in this turn
// belongs to the starting state. A baseline that is already there is never replaced.
void DeskItemEditor::_takeBaselineLater() {
  QPointer<DeskItemEditor> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || self->baseline_ || self->form_->isDisposed) return;
    self->baseline_ = self->form_->contentSignature();
  });
}

// Joins any number of updates within one turn into a single rebuild. The flag is cleared before
// _rebuild runs, so an update raised during the rebuild queues another and is not lost.
void DeskItemEditor::_scheduleRebuild() {
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    rebuildQueued_ = false;
    _rebuild();
  });
}

// Does nothing while another action runs or the payload is not fully loaded; saving then could
// write an incomplete form over the stored item.
QCoro::Task<> DeskItemEditor::save() {
  if (closing_ || busy_ || form_->isSaving || form_->isLoadingPayload || form_->loadFailed) co_return;
  busy_ = true;
  controller_.saveStarted(this);
  // With busy_ set, this pass draws the Save, Cancel and trash buttons disabled.
  _rebuild();
  std::shared_ptr<bool> alive = alive_;
  QPointer<DeskItemEditor> self(this);
  // A local of the coroutine, so it lives in the frame and stays valid throughout the wait on the
  // form's save.
  DatabaseRowStore store(rootScope().read(databaseServiceProvider));
  auto saving = form_->save(*this, store);
  const std::optional<VaultItem> saved = co_await std::move(saving);
  // After the wait the editor may be gone; only locals may be read until this check has passed.
  if (!*alive || !self) co_return;
  busy_ = false;
  // Taken before the close, which may end this editor; run after it, once the pane knows the edit is over.
  const std::function<void()> next = controller_.saveEnded(this);
  // No item came back, so nothing is closed: the rebuild enables the buttons again and the user
  // can go on editing.
  if (!saved) {
    _rebuild();
    if (next) next();
    co_return;
  }
  // Set before the callback, so that any call into save, cancel, trash or handOver from there on
  // is turned away.
  closing_ = true;
  if (onClosed_) onClosed_(saved, false);
  if (next) next();
}

// Asks before dropping changes and closes directly when there are none, or when the payload could
// not be loaded.
QCoro::Task<> DeskItemEditor::cancel() {
  if (closing_ || busy_ || form_->isSaving) co_return;
  std::shared_ptr<bool> alive = alive_;
  QPointer<DeskItemEditor> self(this);
  if (dirty() && !form_->loadFailed) {
    // Holds off a second cancel or a save while the question is open; pressing Esc again does not
    // stack another dialog.
    busy_ = true;
    const bool discard = co_await showDiscardDialog(this, QStringLiteral("desk"));
    if (!*alive || !self) co_return;
    busy_ = false;
    if (!discard) co_return;
  }
  closing_ = true;
  if (onClosed_) onClosed_(std::nullopt, false);
}

// Only for stored items. The host does the move; afterwards the editor finds out whether it
// happened and closes or carries on.
QCoro::Task<> DeskItemEditor::trash() {
  if (isNew() || closing_ || busy_ || form_->isSaving) co_return;
  busy_ = true;
  _rebuild();
  std::shared_ptr<bool> alive = alive_;
  QPointer<DeskItemEditor> self(this);
  // A copy, because its id is needed after the wait, when the form may have changed.
  const VaultItem item = *form_->existingItem;
  // Confirmation, the move, the undo notice and the reload, as the list does it.
  co_await host_.trashItem(item);
  if (!*alive || !self) co_return;
  busy_ = false;
  // The outcome is read from the host's list: an item that is still there was not moved, for
  // example because the user declined, and the editor becomes usable again.
  bool listed = false;
  for (const VaultItem& shown : host_.items()) listed = listed || shown.id == item.id;
  if (listed) {
    _rebuild();
    co_return;
  }
  closing_ = true;
  // The flag tells the two ways of closing without an item apart: true after a move to the trash,
  // false after a cancel.
  if (onClosed_) onClosed_(std::nullopt, true);
}

void DeskItemEditor::_secretCopied() {
  if (!*alive_) return;
  TovikToastOptions options;
  options.icon = KvGlyph::copy;
  options.countdownSeconds = 60;
  TovikToast::show(this, catalogueOrEnglish(this).passwordCopiedToClipboard(), options);
}

// Replaces the bar and the whole body in one go: note the focused input by object name, park the
// focus on the editor, drop the old rows, build the new ones from the form, then focus the input
// of the same name. An input whose object name changed between two rebuilds would lose the focus
// while the user types.
void DeskItemEditor::_rebuild() {
  if (!body_) return;
  // The focused input and its caret come back after the rebuild.
  QString focusName;
  // Stays -1 when the focused widget has no caret, and the restore below then leaves the position
  // alone.
  int caret = -1;
  if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) {
    focusName = focus->objectName();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) caret = line->cursorPosition();
    if (auto* area = qobject_cast<QPlainTextEdit*>(focus)) caret = area->textCursor().position();
    // The button that held it goes with this rebuild (a removed row's or tag's): its neighbour takes it.
    if (!focusAfterRebuild_.isEmpty()) {
      focusName = focusAfterRebuild_;
      caret = -1;
    }
  }
  // Cleared even when it was not used, so a neighbour chosen for this rebuild cannot draw the
  // focus in a later one.
  focusAfterRebuild_.clear();
  // Hiding the focused input would pass the focus down the outgoing rows, and the scroll area would follow it
  // to the bottom: the editor holds the focus until the new input takes it back.
  if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) setFocus(Qt::OtherFocusReason);
  _rebuildBar();
  // takeAt gives up the layout item but not its widget, so both are dealt with here. Deletion of
  // the widget is deferred because the rebuild can run inside a click of one of these very
  // buttons, as with the reveal button. Hiding it at once is what lets later searches tell old
  // rows from new.
  while (QLayoutItem* it = bodyLayout_->takeAt(0)) {
    if (QWidget* w = it->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete it;
  }
  const AppLocalizations& t = catalogueOrEnglish(this);
  // Revealed card fields are remembered in the editor and other revealed fields in the form, so
  // both are asked.
  hold_.update(form_->anySecretShown() || !revealedCardSecrets_.isEmpty());
  QWidget* header = _header();
  bodyLayout_->addWidget(header);
  // The title, drawn at the top, comes first; then the icon and the tag chips, then the fields.
  if (auto* title = header->findChild<QLineEdit*>(QStringLiteral("desk_edit_field_title"))) {
    ui::orderTabStopsAround(header, {title}, {});
  }
  // The header and the sections are still drawn after a failed load, but _editBar keeps Save
  // disabled, so the empty form cannot replace the stored item.
  if (form_->loadFailed) {
    QLabel* failed = deskPlainLabel(t.ui2ItemLoadFailed(), DeskText::base(13));
    failed->setWordWrap(true);
    QPalette p = failed->palette();
    p.setColor(QPalette::WindowText, DeskPalette::of(this).dangerText());
    failed->setPalette(p);
    bodyLayout_->addWidget(failed);
  }
  // Nothing below the header is built until the payload is there; the loader started in the
  // constructor queues the next rebuild when it ends.
  if (form_->isLoadingPayload) {
    auto* spinner = new QProgressBar;
    // An empty range makes the bar show movement without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(80);
    bodyLayout_->addSpacing(24);
    bodyLayout_->addWidget(spinner, 0, Qt::AlignHCenter);
    bodyLayout_->addStretch(1);
    return;
  }
  QList<QWidget*> left, right;
  const QList<QWidget*> rows = _mainRows();
  if (!rows.isEmpty()) {
    auto* card = new DeskCard;
    for (QWidget* r : rows) card->add(r);
    const QString type = form_->selectedCategoryType;
    // Types beginning with template_ share the login heading with credential; a type that matches
    // none of the tests gets the general details heading.
    const QString title = type == u"credential" || type.startsWith(u"template_") ? t.deskSecLogin()
                          : type == u"creditCard"                                 ? t.deskSecCard()
                          : type == u"identity"                                   ? t.deskSecIdentity()
                                                                                  : t.deskSecDetails();
    auto* section = new DeskSection(title, card);
    section->setObjectName(QStringLiteral("desk_edit_sec_main"));
    left << section;
  }
  // Limited to stored items, since the section also needs the dates of existingItem.
  if (!isNew() && !form_->passwordHistory.isEmpty()) {
    Json history = Json::array();
    for (const Json& e : form_->passwordHistory) history.push_back(e);
    left << new DeskPasswordHistorySection(history, form_->existingItem->createdAt, form_->existingItem->updatedAt);
  }
  left << _websitesSection(_websiteRows());
  right << _customSection();
  // A null row means there are no notes to show, and the section is left out with it.
  if (QWidget* notes = _notesRow()) {
    auto* section = deskCardSection(t.notesLabel(), {notes}, QStringLiteral("desk_edit_sec_notes"));
    right << section;
  }
  bodyLayout_->addWidget(new DeskColumns(left, right));
  if (!isNew()) bodyLayout_->addWidget(_trashBand());
  bodyLayout_->addStretch(1);
  if (!focusName.isEmpty()) {
    // Shown now rather than by the layout later, so the focus can land on the new input.
    for (int i = 0; i < bodyLayout_->count(); ++i) {
      if (QWidget* w = bodyLayout_->itemAt(i)->widget()) w->show();
    }
    // The outgoing parts still hang under the body until deleted: the new one is the one not hidden with them.
    QWidget* again = nullptr;
    for (QWidget* w : body_->findChildren<QWidget*>(focusName)) {
      if (w->isVisibleTo(body_)) again = w;
    }
    if (again) {
      again->setFocus(Qt::OtherFocusReason);
      if (auto* line = qobject_cast<QLineEdit*>(again); line && caret >= 0) line->setCursorPosition(caret);
      if (auto* area = qobject_cast<QPlainTextEdit*>(again); area && caret >= 0) {
        QTextCursor c = area->textCursor();
        // The new text can be shorter than the old: a caret at 12 in a text of 5 characters goes
        // to 5, because QTextCursor does not accept a position past the end.
        c.setPosition(std::min(caret, static_cast<int>(area->toPlainText().size())));
        area->setTextCursor(c);
      }
    }
  }
}

// A width of 560 is wide and 559 is not. Before the editor has a width of its own, its parent's is
// used.
bool DeskItemEditor::_barIsWide() const {
  return width() >= 560 || (width() <= 0 && parentWidget() && parentWidget()->width() >= 560);
}

void DeskItemEditor::_rebuildBar() {
  if (QLayout* old = bar_->layout()) {
    while (QLayoutItem* it = old->takeAt(0)) {
      if (QWidget* w = it->widget()) {
        w->hide();
        w->deleteLater();
      }
      delete it;
    }
    // A widget takes a new layout only after its old one is gone, so the old one is deleted at
    // once and not deferred like the widgets.
    delete old;
  }
  // Recorded before _editBar runs, which reads it, and compared in resizeEvent to see whether the
  // bar still fits.
  barWide_ = _barIsWide();
  auto* barRow = new QVBoxLayout(bar_);
  barRow->setContentsMargins(0, 0, 0, 0);
  barRow->addWidget(_editBar());
}

// Only crossing the limit costs a rebuild: going from 600 to 580 px changes nothing, going on to
// 540 builds the narrow bar.
void DeskItemEditor::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The bar's hint and key labels fit only from 560 px; the editor is laid out after it is built.
  if (bar_ && _barIsWide() != barWide_) _rebuildBar();
}

QWidget* DeskItemEditor::_editBar() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("desk_edit_bar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(24, 10, 24, 10);
  row->setSpacing(10);
  auto* icon = new QLabel(bar);
  icon->setPixmap(deskGlyph(QStringLiteral("edit"), 16, DeskPalette::of(this).accentText()).pixmap(16, 16));
  row->addWidget(icon);
  row->addWidget(deskPlainLabel(isNew() ? t.deskNewItem() : t.deskEditing(), DeskText::base(14, 600), bar));
  const bool wide = barWide_;
  if (wide) {
    if (isNew()) {
      row->addWidget(deskNewSteps(2, bar), 1);
    } else {
      row->addWidget(deskElidedMutedLabel(t.deskEditingHint(), bar, 12), 1);
    }
  } else {
    row->addStretch(1);
  }
  // While true it disables both buttons, so a running save can be neither repeated nor cancelled
  // from the bar.
  const bool working = busy_ || form_->isSaving;
  // The narrow bar drops the key labels from the buttons; the tooltips go on naming the keys.
  auto* cancelButton = new DeskButton({.label = t.cancel(), .tooltip = t.cancel() + QStringLiteral(" (Esc)"),
                                       .enabled = !working, .outlined = true,
                                       .kbd = wide ? QStringLiteral("Esc") : QString(), .height = 30});
  cancelButton->setObjectName(QStringLiteral("desk_edit_cancel"));
  connect(cancelButton, &QAbstractButton::clicked, this, [this] { startDetached(cancel()); });
  row->addWidget(cancelButton);
  const QString saveKey = deskShortcutLabel(QStringLiteral("S"));
  auto* saveButton = new DeskButton({.icon = QStringLiteral("check"), .label = t.deskSave(),
                                     .tooltip = deskTooltipWithShortcut(t.deskSave(), saveKey),
                                     .enabled = !working && !form_->isLoadingPayload && !form_->loadFailed,
                                     .primary = true, .kbd = wide ? saveKey : QString(), .height = 30});
  saveButton->setObjectName(QStringLiteral("desk_edit_save"));
  connect(saveButton, &QAbstractButton::clicked, this, [this] { startDetached(save()); });
  row->addWidget(saveButton);
  return bar;
}

// Builds one labelled row: the input bound to the model, below it the issue, hint, strength and
// two-factor lines that apply, and the action buttons beside them. key becomes part of every
// object name, which is how _rebuild finds the input again, so it has to be stable and unique
// within the body. The model belongs to the form and can outlive the row.
QWidget* DeskItemEditor::_textRow(TextFieldModel& model, const QString& key, const QString& label,
                                  RowOptions options) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const std::optional<FieldFormat> format =
      options.formatKey.isEmpty() ? std::nullopt : form_->formatForKey(options.formatKey);
  // These two formats are picked from a list, so there is no input whose loss of focus could mark
  // the field as touched; the callback does that instead.
  if (format == FieldFormat::wifiSecurity || format == FieldFormat::country) {
    return _pickerRow(model, *format, key, label, [this, formatKey = options.formatKey] {
      form_->formatTouched.insert(formatKey);
      form_->changed();
    });
  }
  QWidget* input = nullptr;
  // QPlainTextEdit cannot mask its text. A hidden multiline secret is therefore shown in a masked
  // QLineEdit and gets the larger input only once it is revealed.
  if (options.multiline && !options.hidden) {
    auto* area = new QPlainTextEdit;
    area->setObjectName(QStringLiteral("desk_edit_field_") + key);
    // Tab goes on to the next field and does not type a tab into the text.
    area->setTabChangesFocus(true);
    area->setFixedHeight(area->fontMetrics().lineSpacing() * 4 + 12);
    bindTextModel(area, &model);
    input = area;
  } else {
    auto* line = new QLineEdit;
    line->setObjectName(QStringLiteral("desk_edit_field_") + key);
    if (options.secret || addItemTextDirection(format)) styleFieldFont(line, DeskText::mono(13.5));
    if (options.secret) line->setEchoMode(options.hidden ? QLineEdit::Password : QLineEdit::Normal);
    // Secrets read left to right in every language, as in the narrow editor.
    applyAddItemFormat(line, format, form_->languageCode, AddItemKeyboard::text,
                       options.secret ? Qt::LeftToRight : layoutDirection());
    // Comes after applyAddItemFormat so that the direction set here is the one that stays.
    if (options.secret) line->setLayoutDirection(Qt::LeftToRight);
    // Added to the hints already on the line, so those set for the format are kept. They ask the
    // input method neither to predict nor to remember what is typed.
    if (options.secret) line->setInputMethodHints(line->inputMethodHints() | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    if (&model == form_->usernameController.get()) {
      bindUserTextModel(line, &model);
    } else {
      bindTextModel(line, &model);
    }
    input = line;
  }
  // Covers both kinds of input, so a revealed multiline secret is handled like a masked line.
  if (options.secret) {
    keepOutOfPrimarySelection(input);
    QPointer<DeskItemEditor> self(this);
    installSecretClipboard(input, &model, [self] {
      if (self) self->_secretCopied();
    });
  }
  // A screen reader names the field by the label beside it.
  input->setAccessibleName(label);
  auto* valueBox = new QWidget;
  auto* valueCol = new QVBoxLayout(valueBox);
  valueCol->setContentsMargins(0, 0, 0, 0);
  valueCol->setSpacing(4);
  valueCol->addWidget(input);
  if (format) {
    // The field's issue: once its changed value was left, or for every field after a save it blocked.
    auto* issueLine = new FieldIssueLine(valueBox);
    issueLine->setObjectName(QStringLiteral("desk_edit_issue_") + key);
    QPointer<TextFieldModel> target(&model);
    const QString formatKey = options.formatKey;
    const FieldFormat shownFormat = *format;
    const auto refresh = [this, target, formatKey, shownFormat, issueLine, input] {
      if (!target || form_->isDisposed) return;
      const std::optional<FieldIssue> issue = form_->visibleIssue(formatKey, shownFormat, *target);
      issueLine->setIssue(issue);
      // Only a blocking issue colours the border; any other shows its text alone.
      deskMarkInputError(input, issue && issue->blocking);
    };
    refresh();
    // The issue line is the context object: when a rebuild deletes the row, the connection ends
    // with it although the model lives on.
    connect(&model, &TextFieldModel::textChanged, issueLine, refresh);
    new FocusWatcher(input, [this, target, formatKey, refresh](bool hasFocus, Qt::FocusReason reason) {
      // Opening a context menu or switching to another window takes the focus away without the
      // user having left the field, so neither counts.
      if (!target || hasFocus || reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) return;
      // A stored value that was not edited is left unmarked, so merely tabbing through an old item
      // raises no complaints.
      if (!form_->formatChanged(formatKey, *target) || form_->formatTouched.contains(formatKey)) return;
      form_->formatTouched.insert(formatKey);
      refresh();
    });
    valueCol->addWidget(issueLine);
  }
  if (!options.hint.isEmpty()) {
    // Under the field, wrapped in the language's direction: as the field's placeholder it would be cut at the
    // pane's width, and it would read left to right with the secret in Arabic and Urdu.
    // Its Latin runs ("otpauth://") read left to right inside a right-to-left line.
    QLabel* hint = deskMutedLabel(withLatinRunsIsolated(options.hint), valueBox, 11);
    hint->setObjectName(QStringLiteral("desk_edit_hint_") + key);
    hint->setWordWrap(true);
    valueCol->addWidget(hint);
  }
  if (options.password) {
    QLabel* strength = deskMutedLabel(QString(), valueBox, 11);
    strength->setObjectName(QStringLiteral("desk_edit_strength_") + key);
    const auto update = [strength, &t](const QString& text) {
      const QString trimmed = text.trimmed();
      strength->setVisible(!trimmed.isEmpty());
      if (trimmed.isEmpty()) return;
      // The estimator's level is shifted by one, so level 0 asks for word 1. Both the level and
      // the count leave out surrounding blanks: "  abcd " counts as 4.
      strength->setText(deskStrengthWord(t, static_cast<int>(PasswordStrengthEstimator::evaluate(trimmed)) + 1) + QStringLiteral(" · ") +
                        t.deskCharCount(trimmed.size()));
    };
    update(model.text());
    connect(&model, &TextFieldModel::textChanged, strength, update);
    valueCol->addWidget(strength);
  }
  if (options.totp) {
    auto* pill = new DeskPill(t.deskPill2faOn(), DeskPillKind::ok, QStringLiteral("check"), valueBox);
    pill->setObjectName(QStringLiteral("desk_edit_2fa_") + key);
    // The pill follows the text as it is typed and shows only while the trimmed seed is usable.
    const auto update = [pill](const QString& text) { pill->setVisible(TotpService::isUsableSeed(text.trimmed())); };
    update(model.text());
    connect(&model, &TextFieldModel::textChanged, pill, update);
    valueCol->addWidget(pill, 0, Qt::AlignLeft);
  }
  QList<QWidget*> actions;
  if (isDateFormat(format)) {
    auto* pick = new DeskButton({.icon = QStringLiteral("calendar_month"), .tooltip = t.fieldFmtPickDate(), .height = 28});
    pick->setObjectName(QStringLiteral("desk_edit_date_") + key);
    QPointer<TextFieldModel> target(&model);
    connect(pick, &QAbstractButton::clicked, this, [this, key, target] { startDetached(_pickDate(key, target)); });
    actions << pick;
  }
  if (options.password) {
    auto* gen = new DeskButton({.icon = QStringLiteral("auto_fix_high"), .tooltip = t.generatePassword(), .height = 28});
    gen->setObjectName(QStringLiteral("desk_edit_gen_") + key);
    QPointer<TextFieldModel> target(&model);
    connect(gen, &QAbstractButton::clicked, this, [this, gen, target] {
      if (target) _openGenerator(gen, *target, [this] { form_->isObscure = false; });
    });
    actions << gen;
  }
  if (options.secret && options.toggle) {
    auto* reveal = new DeskButton({.icon = options.hidden ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
                                   .tooltip = options.hidden ? t.deskShow() : t.deskHide(), .height = 28});
    reveal->setObjectName(QStringLiteral("desk_edit_reveal_") + key);
    // The row is not changed in place: toggle flips the flag that hidden was read from, and the
    // rebuild makes a new input to match.
    connect(reveal, &QAbstractButton::clicked, this, [this, toggle = options.toggle] {
      toggle();
      _rebuild();
    });
    actions << reveal;
  }
  auto* row = new DeskRow(deskMutedLabel(label), valueBox, actions);
  row->setObjectName(QStringLiteral("desk_edit_row_") + key);
  return row;
}

// key and model are taken by value so that they last through the wait. The model is checked before
// the picker opens and the editor after it closes, since either can go in the meantime.
QCoro::Task<> DeskItemEditor::_pickDate(QString key, QPointer<TextFieldModel> model) {
  if (!model) co_return;
  AddItemFormats formats(*form_, {});
  QPointer<DeskItemEditor> self(this);
  co_await formats.pickDateInto(key, *model, this);
  if (self) self->form_->changed();
}

// Picks the rows by category: credential, creditCard and identity have fixed fields with
// controllers of their own, and every other type follows the fields of its active preset. Fields
// that belong to the website or notes section are left to _websiteRows and _notesRow.
QList<QWidget*> DeskItemEditor::_mainRows() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  AddItemForm& f = *form_;
  QList<QWidget*> rows;
  const QString type = f.selectedCategoryType;
  const auto cardSecret = [this](const QString& key) {
    RowOptions o;
    o.formatKey = key;
    o.secret = true;
    // The set lists the revealed fields, so a card secret starts hidden.
    o.hidden = !revealedCardSecrets_.contains(key);
    o.toggle = [this, key] {
      // remove returns false when the key was absent: the first press inserts it and reveals the
      // field, the next removes it and hides the field again.
      if (!revealedCardSecrets_.remove(key)) revealedCardSecrets_.insert(key);
    };
    return o;
  };
  const auto plainRow = [](const QString& key) {
    RowOptions o;
    o.formatKey = key;
    return o;
  };
  const auto totpRow = [&]() {
    TextFieldModel& seed = f.ensureDynamic(kTotpKey);
    RowOptions o;
    o.formatKey = kTotpKey;
    o.secret = true;
    o.hidden = f.dynamicObscure.value(kTotpKey, true);
    o.hint = t.addItemTotpSeedHint();
    o.totp = true;
    // A field without an entry counts as hidden, so the first press stores false and reveals it.
    // The lambda captures this alone, because it runs long after the method's locals are gone.
    o.toggle = [this] { form_->dynamicObscure[kTotpKey] = !form_->dynamicObscure.value(kTotpKey, true); };
    return _textRow(seed, kTotpKey, t.field_totp_seed(), o);
  };
  if (type == u"credential") {
    rows << _textRow(*f.usernameController, QStringLiteral("username"), t.usernameEmail(), plainRow(QStringLiteral("username")));
    // No format key is set, so this row has no format and gets no issue line.
    RowOptions pw;
    pw.secret = true;
    pw.password = true;
    pw.hidden = f.isObscure;
    pw.toggle = [this] { form_->isObscure = !form_->isObscure; };
    rows << _textRow(*f.passwordController, QStringLiteral("password"), t.passwordLabel(), pw);
    rows << totpRow();
  } else if (type == u"creditCard") {
    rows << _textRow(*f.cardHolderController, QStringLiteral("cardHolder"), t.cardholderName(), plainRow(QStringLiteral("cardHolder")));
    rows << _textRow(*f.cardNumberController, QStringLiteral("cardNumber"), t.cardNumber(), cardSecret(QStringLiteral("cardNumber")));
    rows << _textRow(*f.expiryDateController, QStringLiteral("expiryDate"), t.cardExpiryLabel(), plainRow(QStringLiteral("expiryDate")));
    rows << _textRow(*f.cvvController, QStringLiteral("cvv"), QStringLiteral("CVV"), cardSecret(QStringLiteral("cvv")));
    rows << _textRow(*f.pinController, QStringLiteral("pin"), t.pinOptional(), cardSecret(QStringLiteral("pin")));
  } else if (type == u"identity") {
    rows << _textRow(*f.fullNameController, QStringLiteral("fullName"), t.fullNameLabel(), plainRow(QStringLiteral("fullName")));
    rows << _textRow(*f.identityNumberController, QStringLiteral("identityNumber"), t.identityPassportNo(), plainRow(QStringLiteral("identityNumber")));
    rows << _textRow(*f.dobController, QStringLiteral("dateOfBirth"), t.dateOfBirth(), plainRow(QStringLiteral("dateOfBirth")));
    rows << _textRow(*f.doiController, QStringLiteral("dateOfIssue"), t.dateOfIssue(), plainRow(QStringLiteral("dateOfIssue")));
    rows << _textRow(*f.doeController, QStringLiteral("dateOfExpiry"), t.dateOfExpiry(), plainRow(QStringLiteral("dateOfExpiry")));
  } else {
    bool hadSeed = false;
    const CatalogueLookup lookup = f.localizations;
    for (const CustomFieldTemplate& field : f.activePreset().fields) {
      // Tested before anything else about the field, so the seed is drawn by totpRow whatever type
      // the template gives it.
      if (field.key == kTotpKey) {
        hadSeed = true;
        rows << totpRow();
        continue;
      }
      const FieldFormat format = field.effectiveFormat();
      // Websites and notes have their own sections.
      if (format == FieldFormat::url || field.key == u"field_notes") continue;
      TextFieldModel& model = f.ensureDynamic(field.key);
      RowOptions o;
      o.formatKey = field.key;
      // Either the template's field type or the form's own rule for the key is enough to make a
      // field secret.
      o.secret = field.fieldType == FieldType::obscured || field.fieldType == FieldType::obscuredMultiline ||
                 f.isSecretKey(field.key);
      o.multiline = field.fieldType == FieldType::multiline || field.fieldType == FieldType::obscuredMultiline;
      if (o.secret) {
        o.hidden = f.dynamicObscure.value(field.key, true);
        o.toggle = [this, key = field.key] { form_->dynamicObscure[key] = !form_->dynamicObscure.value(key, true); };
        // Adds the strength line and the generator button, here only for secret fields in the
        // password format.
        o.password = format == FieldFormat::password;
      }
      rows << _textRow(model, field.key, lookupFieldLabel(lookup, field.label), o);
    }
    // An item can carry a seed that its template does not list. It is shown as an extra row at the
    // end, so the stored value stays visible and editable.
    if (!hadSeed && f.dynamicController(kTotpKey)) rows << totpRow();
  }
  return rows;
}

// For templates this takes up the url fields that _mainRows skips. Cards and identities have no
// website rows, so the list comes back empty for them.
QList<QWidget*> DeskItemEditor::_websiteRows() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  AddItemForm& f = *form_;
  RowOptions url;
  if (f.selectedCategoryType == u"credential") {
    url.formatKey = QStringLiteral("url");
    return {_textRow(*f.urlController, QStringLiteral("url"), t.websiteUrlApp(), url)};
  }
  if (f.selectedCategoryType == u"creditCard" || f.selectedCategoryType == u"identity") return {};
  QList<QWidget*> rows;
  for (const CustomFieldTemplate& field : f.activePreset().fields) {
    if (field.effectiveFormat() != FieldFormat::url) continue;
    // The one options object is reused; _textRow takes it by value, so each row keeps its own key.
    url.formatKey = field.key;
    rows << _textRow(f.ensureDynamic(field.key), field.key, lookupFieldLabel(f.localizations, field.label), url);
  }
  return rows;
}

// The fixed categories have a single notes field. Other types can show two texts, and the result
// is null when neither exists, which makes _rebuild leave the section out.
QWidget* DeskItemEditor::_notesRow() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  AddItemForm& f = *form_;
  RowOptions o;
  o.multiline = true;
  const QString type = f.selectedCategoryType;
  if (type == u"credential" || type == u"creditCard" || type == u"identity") {
    return _textRow(*f.notesController, QStringLiteral("notes"), t.notesLabel(), o);
  }
  // A template's note field and an item's own note text both show, so no stored text is hidden.
  auto* both = new QWidget;
  auto* column = new QVBoxLayout(both);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  int shown = 0;
  for (const CustomFieldTemplate& field : f.activePreset().fields) {
    // A note field in the url format is already drawn by _websiteRows and would otherwise appear
    // twice.
    if (field.key != u"field_notes" || field.effectiveFormat() == FieldFormat::url) continue;
    column->addWidget(_textRow(f.ensureDynamic(field.key), field.key, lookupFieldLabel(f.localizations, field.label), o));
    ++shown;
  }
  // Looked up without creating it, and skipped when empty, so an item without such a text does not
  // get a second, blank notes field.
  if (TextFieldModel* legacy = f.dynamicController(QStringLiteral("notes")); legacy && !legacy->text().isEmpty()) {
    column->addWidget(_textRow(*legacy, QStringLiteral("notes"), t.notesLabel(), o));
    ++shown;
  }
  if (shown == 0) {
    // Still without a parent or children, so it can be deleted directly.
    delete both;
    return nullptr;
  }
  return both;
}

// Added by _rebuild for stored items only.
QWidget* DeskItemEditor::_trashBand() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  auto* band = new QFrame;
  band->setObjectName(QStringLiteral("desk_edit_trash_band"));
  // The selector names the band itself; a rule without one would also put the border around the
  // label inside it.
  band->setStyleSheet(QStringLiteral("#desk_edit_trash_band{border:1px solid %1;border-radius:10px;}")
                          .arg(DeskPalette::of(this).danger().name()));
  auto* row = new QHBoxLayout(band);
  row->setContentsMargins(12, 10, 12, 10);
  QLabel* text = deskMutedLabel(t.deskMoveToTrashBody(), band, 12);
  text->setWordWrap(true);
  row->addWidget(text, 1);
  auto* move = new DeskButton({.icon = QStringLiteral("delete"), .label = t.deskMoveToTrash(),
                               .tooltip = t.deskMoveToTrash(), .enabled = !busy_ && !form_->isSaving,
                               .outlined = true, .danger = true});
  move->setObjectName(QStringLiteral("desk_edit_trash"));
  connect(move, &QAbstractButton::clicked, this, [this] { startDetached(trash()); });
  row->addWidget(move);
  // The band's own margins lie inside its border, so the 16 px gap above it needs this outer
  // widget.
  auto* wrap = new QWidget;
  auto* col = new QVBoxLayout(wrap);
  col->setContentsMargins(0, 16, 0, 0);
  col->addWidget(band);
  return wrap;
}

}  // namespace kv
