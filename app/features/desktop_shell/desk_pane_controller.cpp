/*
 * Routes the shell's save and cancel to the editor bound last, and holds one follow-up until a
 * running save ends. Editors are told apart by address alone, so a call from one already replaced
 * changes nothing. New-item requests go separately, through one process-wide handler slot.
 */
#include "app/features/desktop_shell/desk_pane_controller.h"

#include <utility>

namespace kv {

std::optional<QCoro::Task<>> DeskPaneController::save() const {
  if (!editor_ || !save_) return std::nullopt;
  return save_();
}

std::optional<QCoro::Task<>> DeskPaneController::cancel() const {
  if (!editor_ || !cancel_) return std::nullopt;
  return cancel_();
}

void DeskPaneController::bindEditor(const void* editor, Completion cancel, Completion save) {
  editor_ = editor;
  cancel_ = std::move(cancel);
  save_ = std::move(save);
  saving_ = false;
  afterSave_ = {};
}

void DeskPaneController::unbindEditor(const void* editor) {
  if (editor_ != editor) return;
  editor_ = nullptr;
  cancel_ = {};
  save_ = {};
  saving_ = false;
  afterSave_ = {};
}

void DeskPaneController::saveStarted(const void* editor) {
  if (editor_ == editor) saving_ = true;
}

std::function<void()> DeskPaneController::saveEnded(const void* editor) {
  if (editor_ != editor) return {};
  saving_ = false;
  // The callback is returned, not run, and the slot is emptied, so a later save cannot hand it
  // over again.
  return std::exchange(afterSave_, {});
}

namespace {

DeskNewItemRequests::Handler& slot() {
  static DeskNewItemRequests::Handler handler;
  return handler;
}

}  // namespace

void DeskNewItemRequests::attach(Handler handler) { slot() = std::move(handler); }

void DeskNewItemRequests::detach(const Handler& handler) {
  if (slot() == handler) slot().reset();
}

QCoro::Task<bool> DeskNewItemRequests::request(DeskNewSeed seed) {
  // This copy keeps the function alive while the coroutine is suspended, even if it is detached
  // meanwhile.
  Handler handler = slot();
  if (!handler || !*handler) co_return false;
  co_return co_await (*handler)(std::move(seed));
}

}  // namespace kv
