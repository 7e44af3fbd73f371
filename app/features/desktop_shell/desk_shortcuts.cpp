/*
 * Maps key presses to shell commands and commands back to their shortcut text through the one
 * chord table, so what the user reads and what the keys do can't drift apart. Escape has no
 * modifier and is handled apart from the table in both directions. A chord missing from the table
 * gives no command, and a command missing from it gives an empty text.
 */
#include "app/features/desktop_shell/desk_shortcuts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "app/features/desktop_shell/desk_dialog.h"
#include "app/features/desktop_shell/desk_style.h"

namespace kv {

namespace {

struct Chord {
  DeskCmd cmd;
  Qt::Key key;
  bool shift;
  const char* text;
};

// In the order of the commands.
constexpr Chord kChords[] = {
    {DeskCmd::newItem, Qt::Key_N, false, "N"},          {DeskCmd::search, Qt::Key_F, false, "F"},
    {DeskCmd::palette, Qt::Key_K, false, "K"},          {DeskCmd::edit, Qt::Key_E, false, "E"},
    {DeskCmd::save, Qt::Key_S, false, "S"},             {DeskCmd::copyPassword, Qt::Key_C, false, "C"},
    {DeskCmd::copyUsername, Qt::Key_C, true, "C"},      {DeskCmd::lock, Qt::Key_L, true, "L"},
    {DeskCmd::sidebar, Qt::Key_D, true, "D"},           {DeskCmd::shortcutList, Qt::Key_Slash, false, "/"},
    {DeskCmd::quickAccess, Qt::Key_Space, true, "Space"}, {DeskCmd::selectAll, Qt::Key_A, false, "A"},
};

}  // namespace

QString deskCmdName(DeskCmd cmd) {
  static const char* const kNames[] = {"newItem",      "search",  "palette",      "edit",        "save",
                                       "copyPassword", "copyUsername", "lock",    "sidebar",     "shortcutList",
                                       "quickAccess",  "selectAll", "escape"};
  // The enum value is the index, so the names must stay in the order of DeskCmd: lock is 7 and
  // kNames[7] is "lock". A new command needs its name at the same place, or the index runs past
  // the end.
  return QStringLiteral("DeskCmd.") + QString::fromLatin1(kNames[int(cmd)]);
}

std::optional<DeskCmd> deskCommandOf(const QKeyEvent& event) {
  // Qt marks keys of the number pad with this modifier; left in, the exact comparison below would
  // refuse Ctrl and the pad's slash.
  const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
  if (event.key() == Qt::Key_Escape) {
    if (mods == Qt::NoModifier) return DeskCmd::escape;
    return std::nullopt;
  }
  for (const Chord& c : kChords) {
    if (event.key() != c.key) continue;
    const Qt::KeyboardModifiers wanted = c.shift ? (Qt::ControlModifier | Qt::ShiftModifier) : Qt::ControlModifier;
    // A mismatch goes on with the loop, since two commands can share a key: Ctrl+Shift+C fails at
    // copyPassword, which wants Ctrl alone, and matches at copyUsername.
    if (mods == wanted) return c.cmd;
  }
  return std::nullopt;
}

QString deskShortcutOf(DeskCmd cmd) {
  if (cmd == DeskCmd::escape) return QStringLiteral("Esc");
  for (const Chord& c : kChords) {
    if (c.cmd == cmd) return deskShortcutLabel(QString::fromLatin1(c.text), c.shift);
  }
  return {};
}

QCoro::Task<> showDeskShortcutList(QWidget* context, QString title, QList<DeskShortcutRow> rows) {
  const DeskPalette pal = DeskPalette::of(context);
  const DeskDialogFrame frame = deskDialogFrame(context, QStringLiteral("desk_shortcut_list"), title, 16,
                                                QMargins(18, 14, 14, 16), 10, QStringLiteral("desk_shortcut_rows"));
  QWidget* body = frame.body;
  frame.rows->setSpacing(8);
  for (const DeskShortcutRow& row : rows) {
    auto* line = new QHBoxLayout;
    auto* text = new QLabel(row.description, body);
    text->setObjectName(QStringLiteral("desk_shortcut_row"));
    text->setTextFormat(Qt::PlainText);
    text->setFont(DeskText::base(13));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(pal.text().name()));
    // The stretch gives the description the spare width, which lines the key caps up at the
    // trailing edge.
    line->addWidget(text, 1);
    line->addWidget(new DeskKbd(row.shortcut, false, body));
    frame.rows->addLayout(line);
  }
  deskDialogAddBody(frame, 420);
  co_await showDeskDialog(context, frame.content, 440);
}

}  // namespace kv
