#pragma once

// How a new item starts in the desktop pane, and the one handle through which the shell's keyboard commands
// and its decision to drop an edit reach the pane and the inline editor inside it.

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/features/editor/add_item_draft.h"
#include "app/models/password_template.h"

namespace kv {

// The start of a new item; every field optional.
struct DeskNewSeed {
  std::optional<QString> categoryType;
  std::optional<PasswordTemplate> template_;
  std::optional<QString> password;
  std::optional<QString> title;
  std::optional<QString> username;
  // A secret or a whole otpauth link.
  std::optional<QString> totpSeed;

};

// One request of the shell to create an item; with neither draft nor seed the pane shows the picker.
struct DeskCreateRequest {
  int serial = 0;
  std::optional<AddItemDraft> draft;
  std::optional<DeskNewSeed> seed;
};

class DeskPaneController {
 public:
  using Hook = std::shared_ptr<std::function<void()>>;
  using Completion = std::function<QCoro::Task<>()>;

  // The pane's hooks.
  void installEdit(Hook hook) { edit_ = std::move(hook); }
  void installDiscard(Hook hook) { discard_ = std::move(hook); }
  // Each clears only its own hook, so a newer pane's stays.
  void clearEdit(const Hook& hook) {
    if (edit_ == hook) edit_.reset();
  }
  void clearDiscard(const Hook& hook) {
    if (discard_ == hook) discard_.reset();
  }

  void edit() const {
    if (edit_ && *edit_) (*edit_)();
  }
  void discard() const {
    if (discard_ && *discard_) (*discard_)();
  }
  // With no editor bound: no completion.
  std::optional<QCoro::Task<>> save() const;
  std::optional<QCoro::Task<>> cancel() const;

  void bindEditor(const void* editor, Completion cancel, Completion save);
  void unbindEditor(const void* editor);
  const void* boundEditor() const { return editor_; }

  // A save of the bound editor is running: its result decides whether there is anything left to discard.
  bool saving() const { return saving_; }
  void saveStarted(const void* editor);
  // `then` runs once the running save ended, stored or not; the last one given wins.
  void afterSave(std::function<void()> then) { afterSave_ = std::move(then); }
  // Ends the save of `editor` and hands over what waited for it.
  std::function<void()> saveEnded(const void* editor);

 private:
  Hook edit_;
  Hook discard_;
  const void* editor_ = nullptr;
  Completion cancel_;
  Completion save_;
  bool saving_ = false;
  std::function<void()> afterSave_;
};

// The slot through which another screen asks the shown shell for a new item.
class DeskNewItemRequests {
 public:
  using Handler = std::shared_ptr<std::function<QCoro::Task<bool>(DeskNewSeed)>>;
  static void attach(Handler handler);
  static void detach(const Handler& handler);
  // False when no shell listens; the caller then opens its own editor.
  static QCoro::Task<bool> request(DeskNewSeed seed);
};

}  // namespace kv
