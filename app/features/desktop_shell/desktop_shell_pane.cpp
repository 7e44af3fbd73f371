// The shell's side of the detail pane: which pane it shows, new items, the lock, and the draft brought back
// after an unlock.

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "app/features/auth/auth_notifier.h"
#include "app/features/auth/lock_fallback.h"
#include "app/features/desktop_shell/desk_detail_pane.h"
#include "app/features/desktop_shell/desk_item_editor.h"
#include "app/features/desktop_shell/desk_item_list.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/desktop_shell/desktop_shell.h"
#include "app/features/editor/add_item_draft.h"
#include "app/features/editor/add_item_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/toast.h"
#include "app/state/error_type_name.h"
#include "platform/async/uncaught_errors.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/focus_return.h"

namespace kv {

namespace {

std::optional<DeskItemWarning> warningOf(const DeskHealth& health, const QString& id) {
  if (health.breached.contains(id)) return DeskItemWarning::breached;
  if (health.reused.contains(id)) return DeskItemWarning::reused;
  if (health.weak.contains(id)) return DeskItemWarning::weak;
  return std::nullopt;
}

}  // namespace

DeskDetailPane* DesktopShell::detailPane() const { return qobject_cast<DeskDetailPane*>(paneContent_.data()); }

void DesktopShell::_stylePanePlaceholder(QLabel* placeholder) const {
  placeholder->setText(catalogueOrEnglish(this).deskSelectItem());
  placeholder->setStyleSheet(QStringLiteral("color: %1;").arg(DeskPalette::of(this).textMuted().name()));
}

void DesktopShell::_refreshPane(const DeskTags& tags) {
  DeskShellState& s = *state_;
  std::optional<VaultItem> item = _currentItem();
  const bool draftOfSelected =
      !s.createRequest && s.editDraft && s.editDraft->vaultItem && s.selectedId == s.editDraft->vaultItem->id;
  // A restored draft's item stands in until the list holds it. From then on the list alone decides, so an item
  // that leaves it (moved to the trash from that very editor) closes the editor as it does any other edit.
  const bool draftListed = item && draftOfSelected;
  if (!item && draftOfSelected) item = s.editDraft->vaultItem;
  const QString key = s.createRequest ? QStringLiteral("desk_pane_create_") + QString::number(s.createRequest->serial)
                      : item          ? QStringLiteral("desk_pane_") + item->id
                                      : QString();
  // A new revision of the shown item gets a fresh view; an open editor is never replaced by one.
  const bool stale = item && key == paneKey_ && !s.editing && item->updatedAt != paneItemUpdatedAt_;
  if (key == paneKey_ && paneContent_ && !stale) {
    // A kept pane still learns of tags made meanwhile, as in the editor's own tag dialog.
    if (DeskDetailPane* pane = detailPane()) {
      pane->setTagCatalog(tags.all());
      if (item && !s.createRequest) pane->setItemTags(tags.of(item->id, true));
    }
    // The prompt of the empty pane follows a change of language or theme.
    if (auto* placeholder = qobject_cast<QLabel*>(paneContent_.data())) _stylePanePlaceholder(placeholder);
    if (draftListed) s.editDraft.reset();
    return;
  }
  paneKey_ = key;
  paneItemUpdatedAt_ = item ? item->updatedAt : 0;
  // An editor's pane replaced because its item left the list (moved to the trash from the editor itself, or gone
  // in a sync) takes the edit with it: nothing is left for a later choice to discard.
  if (DeskDetailPane* old = detailPane(); old && old->editing()) {
    s.editing = false;
    s.editDraft.reset();
  }
  const QWidget* focus = QApplication::focusWidget();
  const bool held = paneContent_ && focus && paneContent_->isAncestorOf(focus);
  if (paneContent_) {
    paneContent_->hide();
    delete paneContent_.data();
  }
  if (key.isEmpty()) {
    auto* placeholder = new QLabel(pane_);
    placeholder->setObjectName(QStringLiteral("desk_pane_placeholder"));
    placeholder->setTextFormat(Qt::PlainText);
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setFont(DeskText::base(13));
    _stylePanePlaceholder(placeholder);
    paneLayout_->addWidget(placeholder, 1);
    paneContent_ = placeholder;
    if (held) {
      if (s.selectedId && s.pendingSelectionId == s.selectedId) {
        // A new item saved that the list does not hold yet: the keyboard waits for its view.
        _claimFocus(true);
        viewFocusPending_ = true;
      } else {
        // The shown item went (to the trash) with the keyboard in its pane: it goes on at the row that took the
        // item's place, not wherever the window's chain leads (a notice's button, the window's corner).
        _focusRowsOrBody();
      }
    }
    return;
  }
  DeskDetailPaneInput in;
  in.tagCatalog = tags.all();
  DeskDetailPaneCallbacks callbacks;
  QPointer<DesktopShell> self(this);
  callbacks.onEditingChanged = [self](bool on) {
    if (!self) return;
    DeskShellState& st = *self->state_;
    st.editing = on;
    if (!on) st.editDraft.reset();
  };
  if (s.createRequest) {
    in.createRequest = s.createRequest;
    const int serial = s.createRequest->serial;
    callbacks.onCreateClosed = [self, serial](std::optional<VaultItem> saved) {
      if (!self) return;
      const bool reload = saved.has_value();
      self->state_->_onCreateClosed(serial, std::move(saved));
      if (reload) startDetached(self->host_.reload());
    };
  } else {
    in.item = item;
    const QString id = item->id;
    if (s.facts().contains(id)) in.facts = s.facts().value(id);
    in.tags = tags.of(id, true);
    in.warning = warningOf(s.health(), id);
    in.security.strength = in.facts ? in.facts->strength : 0;
    in.security.reused = s.health().reused.contains(id);
    in.security.old = s.health().old.contains(id);
    if (s.health().breached.contains(id)) in.security.breachCount = s.health().breached.value(id).count;
    in.security.breachChecked = s.health().scanned;
    if (s.editDraft && s.editDraft->vaultItem && s.editDraft->vaultItem->id == id) in.resumeDraft = s.editDraft;
    callbacks.onItemChanged = [self](std::optional<VaultItem>) {
      if (self) startDetached(self->host_.reload());
    };
    const VaultItem shown = *item;
    callbacks.onKeepOnScreen = [self, shown] {
      if (self) startDetached(self->host_.keepOnScreen(shown));
    };
    callbacks.onShare = [self, shown] {
      if (self) startDetached(self->host_.share(shown));
    };
    callbacks.onTrash = [self, shown] {
      if (self) startDetached(self->host_.trashItem(shown));
    };
  }
  auto* pane = new DeskDetailPane(host_, s.paneController, std::move(in), std::move(callbacks), pane_);
  paneLayout_->addWidget(pane, 1);
  paneContent_ = pane;
  // The pane's editor holds the draft now.
  if (draftListed) s.editDraft.reset();
  // A new item saved: the keyboard goes on in the saved item's view, unless the user moved it meanwhile.
  const bool waited = std::exchange(viewFocusPending_, false) && QApplication::focusWidget() == this;
  if ((held || waited) && pane->view()) ui::focusFirstStopOnceShown(pane->view());
}

void DesktopShell::_newItem() {
  if (_vaultUnreadable()) return;
  if (state_->editing) {
    // The guard asks first; the request opens after a discard.
    state_->_openCreate();
    return;
  }
  state_->paletteOpen = false;
  state_->quickAccessOpen = false;
  state_->_openCreate();
}

void DesktopShell::_lock() {
  std::shared_ptr<AuthNotifier> auth = rootScope().readShared(authProvider);
  if (auth) {
    lockVaultFromScreen(*auth);
  } else {
    // Without the lock-state owner nothing can lock: say so rather than pretend.
    log::print(QStringLiteral("DesktopShell: lock refused, no lock owner"));
  }
}

QCoro::Task<bool> DesktopShell::_onNewItemRequest(DeskNewSeed seed) {
  QPointer<DesktopShell> self(this);
  if (!isVisible() || !window() || !window()->isVisible()) co_return false;
  // A dialog, a sheet or a page over the shell: the caller opens its own editor.
  if (!_isTopmost()) co_return false;
  QCoro::Task<bool> leaving = state_->_leavePane();
  const bool allowed = co_await std::move(leaving);
  if (!self) co_return false;
  if (!allowed) {
    // The user keeps the edit: the link is answered here and opens nowhere else.
    TovikToastOptions options;
    options.icon = KvGlyph::errorCircle;
    // Drawn in the refusal's colour, as the editor's own refused save is.
    options.isError = true;
    TovikToast::show(this, catalogueOrEnglish(this).deskOtpLinkNotOpened(), options);
    co_return true;
  }
  state_->paletteOpen = false;
  state_->quickAccessOpen = false;
  state_->_openCreate(std::move(seed));
  co_return true;
}

QCoro::Task<> DesktopShell::_restorePendingDraft() {
  QPointer<DesktopShell> self(this);
  AddItemDraftStore& store = AddItemDraftStore::instance();
  // Nothing is taken unless there is something to take.
  if (!store.hasPending()) co_return;
  std::optional<AddItemDraft> draft;
  try {
    draft = co_await store.consumePendingDraft();
  } catch (...) {
    log::print(QStringLiteral("DesktopShell: draft not restored (%1)").arg(currentErrorTypeName()));
    co_return;
  }
  if (!draft) co_return;
  if (!self) {
    // The shell went meanwhile: the draft goes back to the store for the next screen to take.
    store.seal(*draft);
    co_return;
  }
  if (!isVisible()) {
    // The window narrowed meanwhile: the narrow editor takes it over.
    AddItemScreenArgs args;
    args.item = draft->vaultItem;
    args.template_ = draft->template_;
    args.draft = std::move(draft);
    co_await AddItemScreen::open(this, std::move(args));
    if (self) startDetached(host_.reload());
    co_return;
  }
  _openDraft(std::move(*draft));
}

void DesktopShell::_openDraft(AddItemDraft draft) {
  DeskShellState& s = *state_;
  s.mode = DeskMode::vault;
  s.settingsOpen = false;
  s.trashOpen = false;
  if (!draft.vaultItem) {
    s.createRequest = DeskCreateRequest{++s.createSerial, std::move(draft), std::nullopt};
  } else {
    // A new item's request still at its picker would cover the item.
    s.createRequest.reset();
    s.selectedId = draft.vaultItem->id;
    s.editDraft = std::move(draft);
    s.editing = true;
    // A pane already showing the item's view is built again, with the draft in its editor.
    paneKey_.clear();
  }
  if (s.tableLayout) s.drawerOpen = true;
  emit s.changed();
}

std::optional<AddItemDraft> DesktopShell::handOverEdit() {
  DeskShellState& s = *state_;
  DeskDetailPane* pane = detailPane();
  DeskItemEditor* editor = pane ? pane->editor() : nullptr;
  if (!s.editing || !editor || s.paneController.saving() || !_isTopmost()) return std::nullopt;
  std::optional<AddItemDraft> draft = editor->handOver();
  if (!draft) return std::nullopt;
  // As a confirmed discard leaves the pane, without the question: the edit goes on in the narrow editor.
  s.paneController.discard();
  s.editing = false;
  s.createRequest.reset();
  s.editDraft.reset();
  emit s.changed();
  return draft;
}

bool DesktopShell::resumeEdit(AddItemDraft draft) {
  if (state_->editing || _vaultUnreadable()) return false;
  _openDraft(std::move(draft));
  return true;
}

}  // namespace kv
