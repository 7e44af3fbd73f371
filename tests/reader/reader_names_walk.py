#!/usr/bin/env python3
"""What a screen reader is told of names, roles and states in the real program, over the accessibility bus.

A second walk beside screen_reader_walk.py, built on its desktop and its readers of the tree: sets up a vault by
keys, then reads the pane, the palette and quick access as the arrow keys move through them, the notices, the
settings rows and dialogs, the tags page, the generator, the table and the shortcut list, and Tabs round the trash;
then starts the program again on a screen 420 pixels wide, Tabs round the narrow list, arrows to its trash row and
opens it, and reads its pickers and editor. Exits 0 when every check held.

  dbus-run-session -- python3 reader_names_walk.py --program PATH [--dump]
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen_reader_walk as walk  # noqa: E402
from screen_reader_walk import (  # noqa: E402
    ROLE, STATE, Atspi, GLib, check, dialog_named, dismiss, fail, find, find_all,
    focused, keys, operations, press, press_named, snapshot, tab_to, type_text, until, wait_for)

PASSWORD = "Quartz-Lantern-Meadow-58!"
ITEMS = (("Harbour Mail", "ada@example.com", "Tide-Harbour-Lamp-42!"),
         ("Harbour Bank", "grace@example.com", "Reef-Anchor-Bell-17!"))

# Words that name a role, a state or a placeholder: a description that is only one of them tells a reader nothing.
EMPTY_DESCRIPTIONS = {"heading", "header", "live", "live region", "selected", "mixed", "tab"}
BULLETS = re.compile(r"^[\u2022\s]+$")


def describe(node):
    return "%s %r" % (node.role.value_nick, node.name)


def description(node):
    try:
        return node.obj.get_description() or ""
    except GLib.Error:
        return ""


def read(app, where):
    """The tree at this step, with the checks every step shares: no description repeats a role or a
    placeholder, and no control is a check box that shows no check box (a page switch, a colour)."""
    walk.STAGE[0] = where
    nodes = wait_for("the tree of " + where, lambda: snapshot(app), 30) or []
    walk.dump(nodes, where)
    for n in nodes:
        said = description(n)
        if said.strip().lower() in EMPTY_DESCRIPTIONS or (said.strip() and BULLETS.match(said)):
            fail("%s: %s is described %r" % (where, describe(n), said))
    return nodes


def named(nodes, role, name):
    node = find(nodes, role, name)
    check(node is not None, "%s: no %s named %r (found: %r)" % (walk.STAGE[0], role.value_nick, name,
                                                                  sorted({n.name for n in nodes if n.role == role})))
    return node


class Events:
    """Focus, selection and showing events as a reader hears them, each with the role, name and states of its
    source at the moment it came."""

    def __init__(self):
        self.seen = []
        self.listeners = []
        for kind in ("object:state-changed:focused", "object:state-changed:selected", "object:state-changed:showing"):
            listener = Atspi.EventListener.new(self._on_event)
            listener.register(kind)
            self.listeners.append(listener)

    def _on_event(self, event):
        if event.detail1 != 1:
            return
        try:
            source = event.source
            self.seen.append((event.type, source.get_role(), walk.heard_name(source),
                              frozenset(source.get_state_set().get_states()), source))
        except GLib.Error:
            pass

    def clear(self):
        walk.pump()
        self.seen.clear()

    def notices(self, text):
        return [e for e in self.seen if e[0].endswith("showing") and e[1] in (ROLE.NOTIFICATION, ROLE.ALERT)
                and e[2] == text]

    def notices_of(self, start):
        return [e for e in self.seen if e[0].endswith("showing") and e[1] in (ROLE.NOTIFICATION, ROLE.ALERT)
                and e[2].startswith(start)]

    def focus_gained(self):
        """The first node told to have taken the focus since the last clear."""
        return next((e for e in self.seen if e[0].endswith("focused")), None)

    def chosen(self, name):
        """An event that tells a reader a list entry of that name is now the chosen one."""
        return next((e for e in self.seen if not e[0].endswith("showing") and e[1] == ROLE.LIST_ITEM and e[2] == name
                     and (STATE.SELECTED in e[3] or STATE.FOCUSED in e[3])), None)


# ---- where Tab goes ----


def keyboard_holder(nodes, where):
    """The node the tree says holds the keyboard, or None. A list that holds it reports its current row as focused
    too; any other second node that says it has the focus (a row of a list that has lost the keyboard) is a second
    focus for a reader."""
    held = [n for n in nodes if n.has(STATE.FOCUSED)]
    holders = [n for n in held if not (n.role == ROLE.LIST_ITEM and n.parent is not None and n.parent in held)]
    check(len(holders) <= 1, "%s: more than one node says it has the focus: %r" % (where, [describe(n) for n in holders]))
    return holders[0] if holders else None


def tab_round(app, events, where, expected, limit=40):
    """Tabs from where the focus is until it comes back to the first stop. At every stop a reader is told of a
    visible control with a name, and the tree agrees: that control, and no second node, has the focus. The round
    passes each of `expected` (role and name)."""
    stops = []
    first = None
    for _ in range(limit):
        events.clear()
        keys("Tab")
        event = wait_for(where + ": the focus to move", events.focus_gained, 10, False)
        if not check(event is not None, "%s: Tab after %s moved no focus a reader is told of"
                     % (where, stops[-1] if stops else "the start")):
            break
        _, role, name, states, source = event
        if role == ROLE.LIST_ITEM:
            # The list took the keyboard and tells its current row.
            source = source.get_parent()
            role, name, states = source.get_role(), walk.heard_name(source), frozenset(source.get_state_set().get_states())
        stop = "%s %r" % (role.value_nick, name)
        check(role in walk.CONTROL_ROLES and name.strip() and STATE.VISIBLE in states and STATE.SHOWING in states,
              "%s: Tab stops at %s, which is no visible named control (after %s)"
              % (where, stop, stops[-1] if stops else "the start"))
        holder = keyboard_holder(snapshot(app), "%s, at %s" % (where, stop))
        check(holder is not None and holder.obj == source,
              "%s: a reader is told the focus is on %s, the tree says %s"
              % (where, stop, describe(holder) if holder else "nothing"))
        if first is not None and source == first:
            break
        first = first or source
        stops.append(stop)
    for role, name in expected:
        check("%s %r" % (role.value_nick, name) in stops, "%s: Tab never reached the %s %r (it went %s)"
              % (where, role.value_nick, name, ", ".join(stops)))


# ---- getting to a vault ----


def first_run(app):
    until(app, "the introduction", lambda ns: find(ns, ROLE.PUSH_BUTTON, "Skip"))
    press_named(app, "Skip")
    until(app, "the set-up screen", lambda ns: find(ns, ROLE.PASSWORD_TEXT, "Create Master Password"))
    tab_to(app, "Create Master Password", 30)
    type_text(PASSWORD)
    keys("Tab")
    type_text(PASSWORD)
    press_named(app, "Create Vault")
    until(app, "the recovery key", lambda ns: find(ns, ROLE.PUSH_BUTTON, "Tap to reveal"), 180)
    tab_to(app, "Tap to reveal", 30)
    keys("space")
    until(app, "the revealed key", lambda ns: find(ns, ROLE.PUSH_BUTTON, "Copy To Clipboard"), 30)
    press_named(app, "I Have Saved It Securely")
    press_named(app, "I Saved It, Continue")
    confirmation = "Did you save your Recovery Key?"
    for what in ("the help sheet", "the import offer"):
        sheet = until(app, what, lambda ns: next((n for n in ns if n.role == ROLE.DIALOG and n.name != confirmation),
                                                 None), 60, what == "the help sheet")
        if sheet is not None:
            dismiss(app, sheet.name)
    until(app, "the shell", lambda ns: None if dialog_named(ns) else find(ns, ROLE.PUSH_BUTTON, contains="All Items"), 60)


def make_item(app, title, user, password):
    keys("ctrl+n")
    until(app, "the new-item picker", lambda ns: find(ns, ROLE.PUSH_BUTTON, "Login"), 60)
    press_named(app, "Login")
    until(app, "the editor's title field",
          lambda ns: focused(ns) if focused(ns) and focused(ns).name == "Title" else None, 30)
    type_text(title)
    # The header's icon and tag chips follow the title, as drawn; the fields come after them.
    tab_to(app, "Username / Email")
    type_text(user)
    tab_to(app, "Password")
    type_text(password)
    press_named(app, "Save")
    until(app, "the saved item " + title, lambda ns: find(ns, ROLE.LIST_ITEM, contains=title), 60)


# ---- the wide window ----


def pane_and_notices(app, events):
    """The pane's Show and Copy say what they show or copy; each copy notice is heard once, with its own text."""
    nodes = read(app, "the pane")
    for word in ("Show", "Copy"):
        bare = [n for n in nodes if n.role == ROLE.PUSH_BUTTON and n.name == word]
        check(not bare, "the pane: a %r button that does not say what it acts on" % word)
    named(nodes, ROLE.PUSH_BUTTON, "Show, Password")
    for label in ("Username / Email", "Password"):
        events.clear()
        press_named(app, "Copy, " + label)
        said = label + " copied to clipboard"
        wait_for("the notice " + repr(said), lambda: events.notices_of(said), 20, False)
        # Events of the same moment come in a burst: read what followed before counting.
        wait_for("the events to settle", lambda: False, 1.5, False)
        heard = [e[2] for e in events.seen if e[0].endswith("showing") and e[1] in (ROLE.NOTIFICATION, ROLE.ALERT)]
        check(len(heard) == 1 and heard[0].startswith(said),
              "the copy of %s was heard as %r, not once as its own notice" % (label, heard))


def results_lists(app, events):
    """Down in the palette and in quick access tells a reader which entry is now chosen."""
    for chord, where, list_name in (("ctrl+k", "the palette", "Command palette"),
                                    ("ctrl+shift+space", "quick access", "Quick Access")):
        keys(chord)
        field = until(app, where + "'s field", lambda ns: focused(ns) if focused(ns) and focused(ns).role == ROLE.TEXT
                      and focused(ns).name != "Search vault..." else None, 30)
        nodes = read(app, where)
        rows = [n for n in nodes if n.role == ROLE.LIST_ITEM and n.parent is not None and n.parent.role == ROLE.LIST
                and not n.has(STATE.FOCUSABLE)]
        if not check(len(rows) >= 2, "%s: its results are not list items of a list (%d)" % (where, len(rows))):
            keys("Escape")
            continue
        check([n.has(STATE.SELECTED) for n in rows[:2]] == [True, False],
              "%s: the first entry is not the one selected" % where)
        check(not any(n.has(STATE.FOCUSED) for n in rows), "%s: an entry holds the focus beside the field" % where)
        check(rows[0].parent.name == list_name, "%s: its results are a list named %r" % (where, rows[0].parent.name))
        events.clear()
        keys("Down")
        second = rows[1].name
        check(wait_for(where + ": Down heard", lambda: events.chosen(second), 20, False),
              "%s: Down told a reader nothing of %r (heard %r)" % (where, second,
                                                                  [e[:3] for e in events.seen][-6:]))
        keys("Escape")
        if field is not None:
            until(app, where + " closed", lambda ns: None if find(ns, ROLE.TEXT, field.name) else True, 20)


def generator(app):
    press_named(app, "Generate Password")
    nodes = until(app, "the generator", lambda ns: ns if dialog_named(ns, "Generate Password") else None, 30)
    nodes = read(app, "the generator")
    panel = dialog_named(nodes, "Generate Password")
    texts = [n for n in nodes if walk.inside(n, panel) and n.name == "Password" and (n.text() or "").strip()]
    check(texts and len(texts[0].text().strip()) >= 8,
          "the generator: the generated password is not readable as text")
    dismiss(app, "Generate Password")


def shortcut_list(app):
    keys("ctrl+slash")
    until(app, "the shortcut list", lambda ns: dialog_named(ns, "Keyboard shortcuts"), 30)
    nodes = read(app, "the shortcut list")
    dialog = dialog_named(nodes, "Keyboard shortcuts")
    caps = [n.name for n in nodes if walk.inside(n, dialog) and n.name.startswith("Ctrl")]
    check(len(caps) >= 3, "the shortcut list: its keys are not read (%r)" % caps)
    dismiss(app, "Keyboard shortcuts")


def settings(app):
    press_named(app, "Settings")
    nodes = until(app, "the settings", lambda ns: ns if find(ns, ROLE.PUSH_BUTTON, "Export Vault") or
                  find(ns, ROLE.PUSH_BUTTON, "Backup and Restore") else None, 30)
    nodes = read(app, "the settings")
    gear = [n for n in nodes if n.name == "Settings" and n.role != ROLE.HEADING and n.role != ROLE.LABEL]
    check(any(n.role == ROLE.PUSH_BUTTON and n.has(STATE.PRESSED) for n in gear),
          "the settings: the toolbar's Settings is %r, not a pressed push button"
          % [(n.role.value_nick, sorted(s.value_nick for s in n.states if s in (STATE.PRESSED, STATE.CHECKED)))
             for n in gear])
    check(find(nodes, ROLE.HEADING) is not None, "the settings: no heading among the titles")
    sections = {"Security": ("Auto-lock",), "Backup and Restore": ("Export Vault",),
                "About": ("Open source licenses", "Privacy Policy"), "Appearance": ("Manage tags",)}
    for section, rows in sections.items():
        press_named(app, section, last=True)
        nodes = until(app, "the section " + section, lambda ns: ns if find(ns, None, rows[0]) else None, 30)
        nodes = read(app, "settings, " + section)
        for row in rows:
            node = find(nodes, ROLE.PUSH_BUTTON, row) or find(nodes, ROLE.LINK, row)
            if check(node is not None, "settings: the row %r is %r" % (row, [describe(n) for n in nodes
                                                                              if n.name == row])):
                check("Press" in operations(node) or "press" in [o.lower() for o in operations(node)],
                      "settings: the row %r has no Press action (%r)" % (row, operations(node)))
    auto_lock(app)
    tags_page(app)
    keys("Escape")


def auto_lock(app):
    press_named(app, "Security", last=True)
    press_named(app, "Auto-lock")
    until(app, "the auto-lock choices", lambda ns: dialog_named(ns, "Auto-lock"), 30)
    nodes = read(app, "the auto-lock choices")
    dialog = dialog_named(nodes, "Auto-lock")
    choices = [n for n in nodes if walk.inside(n, dialog) and n.role in (ROLE.RADIO_BUTTON, ROLE.CHECK_BOX,
                                                                         ROLE.PUSH_BUTTON, ROLE.TOGGLE_BUTTON)]
    check(len(choices) == 5 and all(n.role == ROLE.RADIO_BUTTON for n in choices),
          "the auto-lock choices are %r" % [describe(n) for n in choices])
    check(sum(n.has(STATE.CHECKED) for n in choices) == 1, "the auto-lock choices: not one of them is chosen")
    dismiss(app, "Auto-lock")


def tags_page(app):
    press_named(app, "Appearance", last=True)
    press_named(app, "Manage tags")
    nodes = until(app, "the tags page", lambda ns: ns if find(ns, ROLE.PUSH_BUTTON, "New tag") else None, 30)
    nodes = read(app, "the tags page")
    for name in ("Back", "New tag"):
        named(nodes, ROLE.PUSH_BUTTON, name)
    check(not [n for n in nodes if n.role == ROLE.PUSH_BUTTON and ("‹" in n.name or "⊕" in n.name)],
          "the tags page: a button named by its glyph")
    press_named(app, "New tag", last=True)
    nodes = until(app, "the tag editor", lambda ns: ns if find(ns, None, contains="#") else None, 30)
    nodes = read(app, "the tag editor")
    colours = [n for n in nodes if re.fullmatch(r"#[0-9A-F]{6}", n.name)]
    check(len(colours) == 12 and all(n.role == ROLE.PUSH_BUTTON for n in colours),
          "the tag editor: the colours are %r" % [describe(n) for n in colours])
    check(sum(n.has(STATE.SELECTED) for n in colours) == 1, "the tag editor: not one colour says it is selected")
    keys("Escape")
    until(app, "the tag editor closed", lambda ns: None if find(ns, None, contains="#") else True, 20, False)
    press_named(app, "Back")


def table(app, events):
    press_named(app, "Table")
    nodes = until(app, "the table", lambda ns: ns if find(ns, ROLE.CHECK_BOX, "Select " + ITEMS[0][0]) else None, 30)
    nodes = read(app, "the table")
    for title, _, _ in ITEMS:
        row = find(nodes, ROLE.LIST_ITEM, title)
        check(row is not None and row.parent is not None and row.parent.role == ROLE.LIST,
              "the table: the row of %r is no list item of a list" % title)
    pick = find(nodes, ROLE.CHECK_BOX, "Select " + ITEMS[0][0])
    if not check(pick is not None, "the table: no check box to pick %r" % ITEMS[0][0]):
        press_named(app, "List")
        return
    events.clear()
    press(pick)
    check(wait_for("the count heard", lambda: events.notices("1 Selected"), 20, False),
          "the table: the count \"1 Selected\" was not heard")
    box = until(app, "Select All mixed", lambda ns: next((n for n in ns if n.role == ROLE.CHECK_BOX and
                                                           n.name == "Select All" and n.has(STATE.INDETERMINATE)),
                                                          None), 20, False)
    check(box is not None, "the table: Select All on a partial pick is not mixed (%r)" % [
        (n.name, sorted(s.value_nick for s in n.states if s in (STATE.CHECKED, STATE.INDETERMINATE)))
        for n in snapshot(app) if n.role == ROLE.CHECK_BOX])
    keys("Escape")
    press_named(app, "List")


def icon_picker(app):
    """The icon picker's pages are tabs that say which one shows."""
    keys("ctrl+e")
    icon = until(app, "the editor's icon button", lambda ns: find(ns, ROLE.PUSH_BUTTON, "Change icon"), 30, False)
    if not check(icon is not None, "the editor: no icon button"):
        keys("Escape")
        return
    press(icon)
    nodes = until(app, "the icon picker", lambda ns: ns if find(ns, None, "Symbols") else None, 30)
    nodes = read(app, "the icon picker")
    tabs = [find(nodes, None, name) for name in ("Color", "Symbols", "Brands")]
    check(all(t is not None and t.role == ROLE.PAGE_TAB for t in tabs),
          "the icon picker: its pages are %r" % [describe(t) for t in tabs if t is not None])
    check(sum(1 for t in tabs if t is not None and t.has(STATE.SELECTED)) == 1,
          "the icon picker: not one page says it shows")
    for _ in range(3):
        keys("Escape")


def trash(app, events):
    """An item moved to the trash, the trash opened and its row shown: Tab goes round the window through the
    trash's list and its pane, and only the control that holds the keyboard says it has the focus. The item stays
    in the trash, for the narrow list's trash row."""
    keys("ctrl+e")
    until(app, "the editor's Move to trash", lambda ns: find(ns, ROLE.PUSH_BUTTON, "Move to trash"), 30)
    press_named(app, "Move to trash")
    until(app, "the trash confirmation", lambda ns: find(ns, ROLE.PUSH_BUTTON, "Delete"), 30)
    press_named(app, "Delete")
    # The notice that offers the way back goes when its time runs out: the keyboard is then in the list, at the row
    # that took the item's place, not on the notice's button, the sidebar's toggle or the window.
    until(app, "the trash notice", lambda ns: find(ns, ROLE.PUSH_BUTTON, "Restore"), 30)
    until(app, "the trash notice's end", lambda ns: None if find(ns, ROLE.PUSH_BUTTON, "Restore") else True, 30)
    holder = wait_for("the keyboard after the trash notice",
                      lambda: keyboard_holder(snapshot(app), "the trash notice's end"), 10, False)
    check(holder is not None and holder.role == ROLE.LIST and holder.name.strip() and holder.has(STATE.SHOWING),
          "after the trash notice the keyboard is on %s" % (describe(holder) if holder is not None else "nothing"))
    entry = until(app, "the sidebar's trash", lambda ns: next((n for n in ns if n.role == ROLE.PUSH_BUTTON and
                                                               n.name.startswith("Trash, 1")), None), 30)
    if entry is None:
        return
    press(entry)
    until(app, "the trash's row", lambda ns: next((n for n in ns if n.role == ROLE.LIST_ITEM and n.parent is not None
                                                   and n.parent.role == ROLE.LIST and n.parent.name == "Trash"), None), 30)
    if walk.tab_to(app, "Trash", 40) is None:
        return
    keys("Return")
    until(app, "the trashed item's pane", lambda ns: find(ns, ROLE.PUSH_BUTTON, "Delete Permanently"), 30)
    tab_round(app, events, "the trash", [(ROLE.LIST, "Trash"), (ROLE.PUSH_BUTTON, "Restore"),
                                          (ROLE.PUSH_BUTTON, "Delete Permanently"), (ROLE.PUSH_BUTTON, "Empty Trash")])


def wide(desktop, events):
    app = wait_for("the program on the accessibility bus", walk.application, 120)
    if app is None:
        return
    first_run(app)
    for title, user, password in ITEMS:
        make_item(app, title, user, password)
    pane_and_notices(app, events)
    icon_picker(app)
    results_lists(app, events)
    generator(app)
    shortcut_list(app)
    table(app, events)
    trash(app, events)
    settings(app)


# ---- the narrow window ----


def narrow(desktop, events):
    """The same profile on a screen 420 pixels wide: the list and the editor of the narrow layout."""
    read_end, write_end = os.pipe()
    desktop.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "420x800x24", "-nolisten", "tcp"],
                  pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        number = pipe.readline().strip().decode()
    desktop.env["DISPLAY"] = ":" + number
    os.environ["DISPLAY"] = desktop.env["DISPLAY"]
    desktop.start(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    desktop.start_program()
    app = wait_for("the narrow program on the accessibility bus", walk.application, 120)
    if app is None:
        return
    until(app, "the unlock screen", lambda ns: find(ns, ROLE.PASSWORD_TEXT, "Master Password"), 90)
    tab_to(app, "Master Password")
    type_text(PASSWORD)
    keys("Return")
    nodes = until(app, "the narrow list", lambda ns: ns if find(ns, ROLE.PUSH_BUTTON, "Add Item") else None, 120,
                  False)
    # The unlock ends on a control a user sees and a reader can name.
    def named_holder(ns):
        n = focused(ns)
        return n if n is not None and n.role in walk.CONTROL_ROLES and n.name.strip() and n.has(STATE.VISIBLE) \
            and n.has(STATE.SHOWING) else None
    holder = until(app, "the focus after the narrow unlock", named_holder, 20, False)
    check(holder is not None, "the narrow unlock leaves the focus on %s"
          % (lambda n: describe(n) if n is not None else "nothing")(focused(snapshot(app))))
    nodes = read(app, "the narrow list")
    named(nodes, ROLE.PUSH_BUTTON, "Add Item")
    named(nodes, ROLE.LIST, "Vault")
    # The wide pass left an item in the trash: the list's last row is the trash, no Tab stop of its own.
    trash_row = "Trash, 1 item"
    until(app, "the narrow list's trash row", lambda ns: find(ns, ROLE.LIST_ITEM, trash_row), 30)
    tab_round(app, events, "the narrow list", [(ROLE.PAGE_TAB, "Vault"), (ROLE.PUSH_BUTTON, "Filter and sort"),
                                               (ROLE.LIST, "Vault"), (ROLE.PUSH_BUTTON, "Add Item")])
    narrow_trash(app, events, trash_row)
    tabs = [n for n in nodes if n.role == ROLE.PAGE_TAB]
    check(len(tabs) >= 2 and sum(n.has(STATE.SELECTED) for n in tabs) == 1,
          "the narrow list: the bottom tabs are %r" % [describe(n) for n in nodes if n.parent is not None
                                                       and n.parent.name == "" and n.role == ROLE.CHECK_BOX])
    press_named(app, "Add Item")
    # A new item opens on its editor, or first asks for a template or a kind: those are chosen by keys.
    for _ in range(3):
        step = until(app, "the narrow editor", lambda ns: "editor" if find_all(ns, ROLE.PASSWORD_TEXT) else
                     "Manual Entry" if find(ns, ROLE.PUSH_BUTTON, "Manual Entry") else
                     "Login" if dialog_named(ns, "Select Category") else None, 60)
        if step in (None, "editor"):
            break
        (template_picker if step == "Manual Entry" else category_picker)(app)
        tab_to(app, step, 30)
        keys("space")
    nodes = until(app, "the narrow editor", lambda ns: ns if find_all(ns, ROLE.PASSWORD_TEXT) else None, 60)
    nodes = read(app, "the narrow editor")
    fields = [n for n in nodes if n.role in (ROLE.TEXT, ROLE.PASSWORD_TEXT, ROLE.ENTRY)]
    check(fields and not [n for n in fields if not n.name.strip()],
          "the narrow editor: fields without a name: %r" % [describe(n) for n in fields])
    for role, name in ((ROLE.TEXT, "Title"), (ROLE.PASSWORD_TEXT, "Password")):
        named(nodes, role, name)
    # A field's Copy shows once it holds a value, and says which field it copies.
    field = next((n for n in fields if n.role == ROLE.TEXT and n.name not in ("", "Title")), None)
    if check(field is not None, "the narrow editor: no field beside the title"):
        tab_to(app, field.name, 30)
        type_text("lin@example.com")
        nodes = until(app, "the narrow Copy", lambda ns: ns if find(ns, ROLE.PUSH_BUTTON, "Copy, " + field.name) else
                      None, 20, False) or snapshot(app)
        check(not find(nodes, ROLE.PUSH_BUTTON, "Copy"),
              "the narrow editor: a Copy button that does not say what it copies")
        named(nodes, ROLE.PUSH_BUTTON, "Copy, " + field.name)


def narrow_trash(app, events, row):
    """The arrows reach the trash row as any row, a reader is told its name, and Space opens the trash."""
    if tab_to(app, "Vault", 20) is None:
        return
    events.clear()
    for _ in range(len(ITEMS) + 1):
        keys("Down")
        if wait_for("the trash row chosen", lambda: events.chosen(row), 3, False):
            break
    if not check(events.chosen(row) is not None, "the narrow list: Down never told of the row %r (heard %r)"
                 % (row, [(e[1].value_nick, e[2]) for e in events.seen])):
        return
    keys("space")
    if check(until(app, "the narrow trash", lambda ns: find(ns, ROLE.PUSH_BUTTON, "Empty Trash"), 30, False),
             "the narrow list: Space on the trash row opened no trash"):
        press_named(app, "Cancel")
        until(app, "the narrow list again", lambda ns: find(ns, ROLE.PUSH_BUTTON, "Add Item"), 30)


def category_picker(app):
    """The category picker's sections are headings a reader can move between."""
    nodes = read(app, "the category picker")
    dialog = dialog_named(nodes, "Select Category")
    for section in ("BASIC", "FINANCE", "NETWORK & IT"):
        node = find([n for n in nodes if walk.inside(n, dialog)], None, section)
        check(node is not None and node.role == ROLE.HEADING, "the category picker: the section %r is %s"
              % (section, describe(node) if node else "missing"))


def template_picker(app):
    """The template picker names each button, and its category chips are radio buttons that say which one is
    chosen: none at first, the pressed one after a press, none again after a second press."""
    where = "the template picker"
    nodes = read(app, where)
    dialog = dialog_named(nodes, "Select Template")
    inside = [n for n in nodes if walk.inside(n, dialog)]
    nameless = [describe(n.parent) for n in inside if n.role == ROLE.PUSH_BUTTON and not n.name.strip()]
    check(not nameless, "%s: buttons without a name, under %r" % (where, nameless))
    chips = [n for n in inside if n.role in (ROLE.RADIO_BUTTON, ROLE.CHECK_BOX, ROLE.TOGGLE_BUTTON)]
    if not check(len(chips) >= 3 and all(n.role == ROLE.RADIO_BUTTON for n in chips),
                 "%s: the category chips are %r" % (where, [describe(n) for n in chips])):
        return

    def checked(ns):
        return [n.name for n in ns if n.role == ROLE.RADIO_BUTTON and walk.inside(n, dialog_named(ns, "Select Template"))
                and n.has(STATE.CHECKED)]

    # The field's clear button shows once the field holds text; it is named by what it does, and does it.
    search = "Search templates..."
    if tab_to(app, search, 10) is not None:
        type_text("Face")
        clear = until(app, where + ": the search's clear button", lambda ns: find(ns, ROLE.PUSH_BUTTON, "Clear"), 20, False)
        if check(clear is not None, "%s: no button named 'Clear' beside the typed search (%r)"
                 % (where, [describe(n) for n in snapshot(app) if n.role == ROLE.PUSH_BUTTON and not n.name.strip()])):
            press(clear)
            check(until(app, where + ": the search cleared", lambda ns: next(
                (n for n in ns if n.role == ROLE.TEXT and n.name == search and (n.text() or "") == ""), None), 20, False),
                "%s: Clear left the search's text" % where)
    check(not checked(nodes), "%s: a chip says it is chosen before any was: %r" % (where, checked(nodes)))
    chip = chips[1].name
    for pressed, expected in ((1, [chip]), (2, [])):
        press_named(app, chip, ROLE.RADIO_BUTTON)
        shown = until(app, "%s: %r pressed %d times" % (where, chip, pressed),
                      lambda ns: ns if checked(ns) == expected else None, 20, False)
        check(shown is not None, "%s: after %d presses of %r the chosen chips are %r, not %r"
              % (where, pressed, chip, checked(snapshot(app)), expected))


def steps(desktop):
    Atspi.init()
    events = Events()
    desktop.start_program()
    wide(desktop, events)
    desktop.app.terminate()
    desktop.app.wait(30)
    narrow(desktop, events)


if __name__ == "__main__":
    sys.exit(walk.run(steps))
