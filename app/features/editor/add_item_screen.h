#pragma once

// The narrow-layout page that creates, shows and edits one vault item. It owns one AddItemForm for its whole
// life, builds its sections from it, guards leaving with unsaved changes and runs the save. Pushed on a
// Navigator, its route result is true after a successful save and null otherwise.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "app/features/editor/add_item_draft.h"
#include "app/models/password_template.h"
#include "app/models/vault_item.h"

namespace kv {

class AddItemForm;
class AddItemScreenState;

// What the opener hands in.
struct AddItemScreenArgs {
  // The stored row to show and edit.
  std::optional<VaultItem> item;
  // "credential", a chosen category, or "template_" followed by a template id.
  QString initialCategory = QStringLiteral("credential");
  std::optional<PasswordTemplate> template_;
  std::optional<QString> prefillTitle;
  std::optional<QString> prefillUsername;
  std::optional<QString> prefillPassword;
  std::optional<QString> prefillTotpSeed;
  // An unsaved form to restore after an unlock.
  std::optional<AddItemDraft> draft;
};

// Where a narrow editor hands its edit over when the window widens to the desktop shell: the vault screen that
// holds the shell listens, and answers whether the shell took the edit. One handler at a time; the last one
// attached is heard.
class AddItemLayoutHandover {
 public:
  using Handler = std::shared_ptr<std::function<bool(AddItemDraft)>>;
  static void attach(Handler handler);
  // Clears the slot only when it holds this same handler.
  static void detach(const Handler& handler);
  // False when nothing listens or the shell cannot take the edit now.
  static bool offer(AddItemDraft draft);
};

class AddItemScreen final : public QWidget {
  Q_OBJECT

 public:
  explicit AddItemScreen(AddItemScreenArgs args = {}, QWidget* parent = nullptr);
  ~AddItemScreen() override;

  // Pushes a new screen on the navigator that holds context; true once it closed after a save.
  static QCoro::Task<bool> open(QWidget* context, AddItemScreenArgs args);

  const AddItemScreenArgs& args() const { return _args; }
  // `item`, else the stored item of `draft`, else none.
  const std::optional<VaultItem>& existingItem() const { return _existingItem; }
  bool isEditMode() const { return _existingItem.has_value(); }

  AddItemForm& form();
  // Whether leaving now would lose edits.
  bool hasUnsavedChanges() const;
  // A back request that honours the unsaved-changes guard (the title bar's back button and Escape).
  void requestBack();

 signals:
  // The page closed by its own action (a save, a discard, a delete, the back button); true after a save.
  void finished(bool saved);

 protected:
  void keyPressEvent(class QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(class QResizeEvent* event) override;

 private:
  friend class AddItemScreenState;

  AddItemScreenArgs _args;
  std::optional<VaultItem> _existingItem;
  std::unique_ptr<AddItemScreenState> _state;
};

}  // namespace kv
