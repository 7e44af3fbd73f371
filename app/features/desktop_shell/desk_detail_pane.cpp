/*
 * Shows one vault item, or the making of a new one, with a single content widget at a time: a
 * picker, an editor or the item's view. _show() chooses and builds that widget from input_ and
 * editing_, so a transition sets the state first and calls it afterwards. The controller reaches
 * the pane through two installed hooks, for edit and discard. An editor reports its end to
 * _onEditorClosed(), which puts the rebuild off to a later turn of the event loop.
 */
#include "app/features/desktop_shell/desk_detail_pane.h"

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>

#include "app/features/desktop_shell/desk_item_editor.h"
#include "app/features/desktop_shell/desk_new_item.h"
#include "platform/ui/focus_return.h"

namespace kv {

DeskDetailPane::DeskDetailPane(VaultDesktopHost& host, DeskPaneController& controller, DeskDetailPaneInput input,
                               DeskDetailPaneCallbacks callbacks, QWidget* parent)
    : QWidget(parent), host_(host), controller_(controller), input_(std::move(input)), callbacks_(std::move(callbacks)) {
  setObjectName(input_.createRequest ? QStringLiteral("desk_pane_create_") + QString::number(input_.createRequest->serial)
                                     : QStringLiteral("desk_pane_") + (input_.item ? input_.item->id : QString()));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  QPointer<DeskDetailPane> self(this);
  // The hooks are kept as members so that the destructor can clear these same two. The guarded
  // pointer inside turns a call that comes after the pane's end into a no-op.
  editHook_ = std::make_shared<std::function<void()>>([self] {
    if (self) self->_startEdit();
  });
  discardHook_ = std::make_shared<std::function<void()>>([self] {
    if (self) self->_discard();
  });
  controller_.installEdit(editHook_);
  controller_.installDiscard(discardHook_);
  if (input_.createRequest) {
    pendingDraft_ = input_.createRequest->draft;
    seed_ = input_.createRequest->seed;
    // A draft or a seed leads straight to the editor; a request with neither starts at the picker.
    // The flag is set directly, so no callback runs inside the constructor.
    editing_ = pendingDraft_.has_value() || seed_.has_value();
  } else if (input_.resumeDraft && input_.item) {
    pendingDraft_ = input_.resumeDraft;
    editing_ = true;
  }
  _show();
  // An edit that starts with the pane is reported after the first frame, and only while the pane lives.
  if (editing_) {
    QTimer::singleShot(0, this, [self] {
      if (self && self->editing_ && self->callbacks_.onEditingChanged) self->callbacks_.onEditingChanged(true);
    });
  }
}

DeskDetailPane::~DeskDetailPane() {
  controller_.clearEdit(editHook_);
  controller_.clearDiscard(discardHook_);
  // The editor unbinds itself and leaves the draft store before the pane's state goes.
  delete content_.data();
}

void DeskDetailPane::_show() {
  const QWidget* focus = QApplication::focusWidget();
  // Noted before the old content is hidden, because hiding a widget that holds the focus moves the
  // focus away.
  const bool held = content_ && focus && content_->isAncestorOf(focus);
  if (content_) {
    content_->hide();
    // Not deleted at once: this method can be running inside a callback of the very widget it
    // replaces, such as the picker's choice.
    content_->deleteLater();
  }
  // The outgoing widget lives until the event loop deletes it, so these pointers are cleared by
  // hand to keep later updates away from it.
  editor_.clear();
  view_.clear();
  picker_.clear();
  QWidget* next = nullptr;
  if (input_.createRequest) {
    if (!editing_) {
      QPointer<DeskDetailPane> self(this);
      auto* picker = new DeskNewItemPicker(
          [self](DeskNewSeed seed) {
            if (!self) return;
            self->seed_ = std::move(seed);
            self->_setEditing(true);
            self->_show();
          },
          [self] {
            if (self && self->callbacks_.onCreateClosed) self->callbacks_.onCreateClosed(std::nullopt);
          },
          this);
      picker_ = picker;
      next = picker;
    } else {
      std::optional<AddItemDraft> draft = std::move(pendingDraft_);
      // Moving from an optional leaves it engaged, so the reset is what makes a draft serve only
      // one editor.
      pendingDraft_.reset();
      // A draft takes the place of the seed, so the editor is never given both.
      auto* editor = new DeskItemEditor(host_, controller_, std::nullopt, draft ? std::nullopt : seed_, std::move(draft),
                                        [this](std::optional<VaultItem> saved, bool trashed) {
                                          _onEditorClosed(std::move(saved), trashed);
                                        },
                                        this);
      editor->setObjectName(QStringLiteral("desk_editor_new_") + QString::number(input_.createRequest->serial));
      editor->setTagCatalog(input_.tagCatalog);
      editor_ = editor;
      next = editor;
    }
  } else if (input_.item) {
    if (editing_) {
      std::optional<AddItemDraft> draft = std::move(pendingDraft_);
      pendingDraft_.reset();
      // _startEdit() raises the counter before showing, so an editor opened again gets a new
      // object name; one resumed from a draft takes 0.
      const int counter = draft ? 0 : editCounter_;
      auto* editor = new DeskItemEditor(host_, controller_, draft ? std::nullopt : input_.item, std::nullopt,
                                        std::move(draft),
                                        [this](std::optional<VaultItem> saved, bool trashed) {
                                          _onEditorClosed(std::move(saved), trashed);
                                        },
                                        this);
      editor->setObjectName(QStringLiteral("desk_editor_") + input_.item->id + QLatin1Char('_') + QString::number(counter));
      editor->setTagCatalog(input_.tagCatalog);
      editor_ = editor;
      next = editor;
    } else {
      DeskItemViewActions actions;
      QPointer<DeskDetailPane> self(this);
      actions.edit = [self] {
        if (self) self->_startEdit();
      };
      actions.keepOnScreen = callbacks_.onKeepOnScreen;
      actions.share = callbacks_.onShare;
      actions.trash = callbacks_.onTrash;
      auto* view = new DeskItemView(host_, *input_.item, input_.facts, input_.tags, input_.warning, input_.security,
                                    std::move(actions), this);
      view_ = view;
      next = view;
    }
  }
  if (next) layout_->addWidget(next);
  content_ = next;
  // Saved or cancelled: the keyboard goes on in the item's view (an editor or the picker places it themselves).
  if (held && view_) ui::focusFirstStopOnceShown(view_);
}

void DeskDetailPane::setTagCatalog(QList<DeskTag> tags) {
  if (tags == input_.tagCatalog) return;
  input_.tagCatalog = std::move(tags);
  // An open editor takes the new catalogue in place, as a rebuild would lose what is typed in it.
  if (editor_) editor_->setTagCatalog(input_.tagCatalog);
}

void DeskDetailPane::setItemTags(QList<DeskTag> tags) {
  if (tags == input_.tags) return;
  input_.tags = std::move(tags);
  // Under an open editor the tags are only stored, and the next view is built with them.
  if (view_) _show();
}

void DeskDetailPane::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The item's view is built in the new language; an open editor keeps what is typed in it.
  if (event->type() == QEvent::LanguageChange && view_) _show();
}

void DeskDetailPane::_startEdit() {
  if (input_.createRequest || editing_ || !input_.item) return;
  ++editCounter_;
  _setEditing(true);
  _show();
}

// Bypasses _setEditing(), so a discard does not call onEditingChanged. For a new item the content
// stays as it is, because a rebuild with editing_ off would bring up the picker.
void DeskDetailPane::_discard() {
  if (!editing_) return;
  editing_ = false;
  pendingDraft_.reset();
  if (!input_.createRequest) _show();
}

void DeskDetailPane::_setEditing(bool on) {
  // Dropping repeats lets _onEditorClosed() call this twice while a normal close is reported once.
  if (editing_ == on) return;
  editing_ = on;
  if (callbacks_.onEditingChanged) callbacks_.onEditingChanged(on);
}

void DeskDetailPane::_onEditorClosed(std::optional<VaultItem> saved, bool trashed) {
  // The edit is over at once: a command in the same turn (another new item) must not find it still running.
  _setEditing(false);
  QPointer<DeskDetailPane> self(this);
  // The editor reports from inside its own call: the pane changes after it returned.
  QTimer::singleShot(0, this, [self, saved = std::move(saved), trashed] {
    if (!self) return;
    self->_setEditing(false);
    // onEditingChanged may have deleted the pane, so the pointer is tested again.
    if (!self) return;
    if (self->input_.createRequest) {
      // The owner gets the saved item, or none when nothing was saved, and the pane does not
      // rebuild itself.
      if (self->callbacks_.onCreateClosed) self->callbacks_.onCreateClosed(saved);
      return;
    }
    if (saved) self->input_.item = saved;
    if (saved || trashed) {
      // No value stands for a trashed item, even if one was saved too; a plain cancel reports
      // nothing.
      if (self->callbacks_.onItemChanged) self->callbacks_.onItemChanged(trashed ? std::nullopt : saved);
    }
    // Reached after a cancel too, which brings the view back with the item as last held.
    if (self) self->_show();
  });
}

}  // namespace kv
