#pragma once

// The shell's keyboard commands: one table from chord to command, the shortcut list dialog, and the chord of a
// key event. Whether a command applies is the shell's to say at the moment of the key press.

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

#include "platform/ui/modal_route.h"

class QHBoxLayout;
class QKeyEvent;
class QWidget;

namespace kv {

enum class DeskCmd {
  newItem,
  search,
  palette,
  edit,
  save,
  copyPassword,
  copyUsername,
  lock,
  sidebar,
  shortcutList,
  quickAccess,
  selectAll,
  escape,
};

// "DeskCmd." and the value's name.
QString deskCmdName(DeskCmd cmd);

// The command a key press or repeat names: Ctrl (with Shift exactly as the table says, never Alt or the Windows
// key) and one key, or Escape with no modifier. Num Lock is ignored.
std::optional<DeskCmd> deskCommandOf(const QKeyEvent& event);

// The shortcut text of a command: "Ctrl", "Shift" when needed and the key; "Esc" for escape.
QString deskShortcutOf(DeskCmd cmd);

struct DeskShortcutRow {
  QString shortcut;
  QString description;
};

// The dialog that lists the shortcuts, in their order; Escape, a click outside or its close button closes it.
QCoro::Task<> showDeskShortcutList(QWidget* context, QString title, QList<DeskShortcutRow> rows);

}  // namespace kv
