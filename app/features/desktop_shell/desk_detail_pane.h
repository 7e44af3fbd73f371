#pragma once

// The right-hand pane of the desktop shell: for the selected item its view or its inline editor, for a create
// request the new-item picker or the editor of the new item. It owns only the editing state of what it shows;
// the shell owns the selection, the requests and the question before an edit is left.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/features/desktop_shell/desk_item_editor.h"
#include "app/features/desktop_shell/desk_item_view.h"
#include "app/features/desktop_shell/desk_new_item.h"
#include "app/features/desktop_shell/desk_pane_controller.h"
#include "app/features/desktop_shell/desk_types.h"
#include "app/features/vault/vault_desktop_host.h"

class QVBoxLayout;

namespace kv {

struct DeskDetailPaneInput {
  std::optional<VaultItem> item;
  std::optional<DeskItemFacts> facts;
  QList<DeskTag> tags;
  // Every tag of the shell, for the editor's chips.
  QList<DeskTag> tagCatalog;
  std::optional<DeskItemWarning> warning;
  DeskItemSecurity security;
  std::optional<DeskCreateRequest> createRequest;
  // A draft of the selected item to reopen in its editor.
  std::optional<AddItemDraft> resumeDraft;
};

struct DeskDetailPaneCallbacks {
  std::function<void(std::optional<VaultItem>)> onCreateClosed;
  std::function<void(bool)> onEditingChanged;
  std::function<void(std::optional<VaultItem>)> onItemChanged;
  std::function<void()> onKeepOnScreen;
  std::function<void()> onShare;
  std::function<void()> onTrash;
};

class DeskDetailPane final : public QWidget {
  Q_OBJECT

 public:
  DeskDetailPane(VaultDesktopHost& host, DeskPaneController& controller, DeskDetailPaneInput input,
                 DeskDetailPaneCallbacks callbacks, QWidget* parent = nullptr);
  ~DeskDetailPane() override;

  bool editing() const { return editing_; }
  DeskItemEditor* editor() const { return editor_; }
  DeskItemView* view() const { return view_; }
  DeskNewItemPicker* picker() const { return picker_; }
  // The shell's tags now; an open editor redraws its chips when they changed.
  void setTagCatalog(QList<DeskTag> tags);
  // The shown item's tags now: their names follow a change of language, as the list's do.
  void setItemTags(QList<DeskTag> tags);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _show();
  void _startEdit();
  void _discard();
  void _setEditing(bool on);
  void _onEditorClosed(std::optional<VaultItem> saved, bool trashed);

  VaultDesktopHost& host_;
  DeskPaneController& controller_;
  DeskDetailPaneInput input_;
  DeskDetailPaneCallbacks callbacks_;
  bool editing_ = false;
  std::optional<AddItemDraft> pendingDraft_;
  std::optional<DeskNewSeed> seed_;
  int editCounter_ = 0;
  DeskPaneController::Hook editHook_;
  DeskPaneController::Hook discardHook_;
  QVBoxLayout* layout_ = nullptr;
  QPointer<QWidget> content_;
  QPointer<DeskItemEditor> editor_;
  QPointer<DeskItemView> view_;
  QPointer<DeskNewItemPicker> picker_;
};

}  // namespace kv
