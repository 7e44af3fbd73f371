#!/usr/bin/env python3
"""Reads the real program as a Linux screen reader does, over the accessibility bus.

Run inside a session bus of its own (dbus-run-session): starts an X server, a window manager, the accessibility
bus, a Secret Service and the program with Qt's bridge on, walks the program from its first start to a locked
vault, and reads the tree through libatspi at each step. Exits 0 when every check held; prints each failure.

  dbus-run-session -- python3 screen_reader_walk.py --program PATH [--dump]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

PASSWORD = "Quartz-Lantern-Meadow-58!"
WRONG_PASSWORD = "Wrong-Lantern-Meadow-58!"
ITEM_TITLE = "Harbour Mail"
ITEM_USER = "ada@example.com"
ITEM_PASSWORD = "Tide-Harbour-Lamp-42!"

# Waits are on conditions; a sanitized program on a loaded machine answers slowly, so the bounds are wide.
WAIT_S = 90.0

failures = []
args = None
PROGRAM_PID = [0]
DESKTOP = [None]
# The step of the walk, for telling where something was heard.
STAGE = ["start"]

# The direction isolates around user text are format characters that a reader does not voice: names are compared
# by what is heard.
_ISOLATES = dict.fromkeys(range(0x2066, 0x206A))


def heard_name(obj):
    return (obj.get_name() or "").translate(_ISOLATES)


def fail(message):
    failures.append(message)
    print("FAIL: " + message, flush=True)


def check(condition, message):
    if not condition:
        fail(message)
    return condition


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(what, condition, timeout=WAIT_S, required=True):
    """Runs the event loop until condition() answers something true; that answer, or None after the bound (a
    failure when required)."""
    deadline = time.monotonic() + timeout
    while True:
        pump()
        try:
            value = condition()
        except GLib.Error:
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            if required:
                fail("timed out waiting for " + what)
            return None
        time.sleep(0.05)


# ---- the desktop around the program ----


class Desktop:
    def __init__(self, program):
        self.program = program
        self.processes = []
        self.root = tempfile.mkdtemp(prefix="reader-walk-")
        self.env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state"),
                          ("XDG_RUNTIME_DIR", "runtime")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700)
            self.env[name] = path
        self.env["LANG"] = "C.UTF-8"
        self.env.pop("LANGUAGE", None)
        self.env.pop("LC_ALL", None)

    def start(self, argv, **kwargs):
        process = subprocess.Popen(argv, env=self.env, **kwargs)
        self.processes.append(process)
        return process

    def start_x(self, display=None):
        read_end, write_end = os.pipe()
        where = [":" + display] if display else []
        self.start(["Xvfb", *where, "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                   pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number.decode()
        os.environ["DISPLAY"] = self.env["DISPLAY"]
        self.start(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start_accessibility_bus(self):
        launcher = "/usr/libexec/at-spi-bus-launcher"
        self.start([launcher, "--launch-immediately"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the accessibility bus", lambda: self.bus_has("org.a11y.Bus"), 30)

    def start_keyring(self):
        keyring = self.start(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        keyring.stdin.write(b"keyring password of the walk")
        keyring.stdin.close()
        wait_for("the Secret Service", lambda: self.bus_has("org.freedesktop.secrets"), 30)

    def bus_has(self, name):
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                             env=self.env, capture_output=True, text=True)
        return "boolean true" in out.stdout

    def start_program(self):
        env = dict(self.env)
        env["QT_QPA_PLATFORM"] = "xcb"
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        log = open(os.path.join(self.root, "program.log"), "wb")
        self.program_log = log.name
        self.app = subprocess.Popen([self.program], env=env, stdout=log, stderr=subprocess.STDOUT)
        self.processes.append(self.app)
        PROGRAM_PID[0] = self.app.pid

    def program_output(self):
        try:
            with open(self.program_log, "rb") as log:
                return log.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def xdotool(*words):
    subprocess.run(["xdotool", *words], check=False)


def keys(*names):
    for name in names:
        xdotool("key", "--clearmodifiers", name)


def type_text(text):
    xdotool("type", "--delay", "20", text)


# ---- the tree as the reader sees it ----

ROLE = Atspi.Role
STATE = Atspi.StateType


class Node:
    __slots__ = ("obj", "role", "name", "states", "depth", "parent")

    def __init__(self, obj, role, name, states, depth, parent):
        self.obj, self.role, self.name, self.states, self.depth, self.parent = obj, role, name, states, depth, parent

    def has(self, state):
        return state in self.states

    def text(self):
        try:
            text = self.obj.get_text_iface()
            return text.get_text(0, text.get_character_count()) if text else None
        except GLib.Error:
            return None

    def describe(self):
        return "%s %r" % (self.role.value_nick, self.name)


def states_of(obj):
    state_set = obj.get_state_set()
    return frozenset(s for s in state_set.get_states())


def application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == PROGRAM_PID[0]:
            return app
    return None


def snapshot(app):
    """Every showing node under the program's windows, depth first."""
    nodes = []

    def visit(obj, depth, parent):
        try:
            role = obj.get_role()
            name = heard_name(obj)
            states = states_of(obj)
            count = obj.get_child_count()
        except GLib.Error:
            return
        if depth > 0 and STATE.SHOWING not in states:
            return
        node = Node(obj, role, name, states, depth, parent)
        nodes.append(node)
        for i in range(min(count, 400)):
            try:
                child = obj.get_child_at_index(i)
            except GLib.Error:
                continue
            if child is not None:
                visit(child, depth + 1, node)

    visit(app, 0, None)
    return nodes


def dump(nodes, title):
    if not args.dump:
        return
    print("---- " + title, flush=True)
    for n in nodes:
        flags = " ".join(s.value_nick for s in sorted(n.states, key=int)
                         if s in (STATE.FOCUSABLE, STATE.FOCUSED, STATE.SELECTED, STATE.CHECKED, STATE.CHECKABLE))
        print("%s%s %r [%s]" % ("  " * n.depth, n.role.value_nick, n.name, flags), flush=True)


def find(nodes, role=None, name=None, contains=None):
    for n in nodes:
        if role is not None and n.role != role:
            continue
        if name is not None and n.name != name:
            continue
        if contains is not None and contains not in n.name:
            continue
        return n
    return None


def find_all(nodes, role=None, name=None):
    return [n for n in nodes if (role is None or n.role == role) and (name is None or n.name == name)]


def private_use(text):
    return any(0xE000 <= ord(c) <= 0xF8FF or ord(c) >= 0xF0000 for c in text)


CONTROL_ROLES = {ROLE.PUSH_BUTTON, ROLE.TOGGLE_BUTTON, ROLE.CHECK_BOX, ROLE.RADIO_BUTTON, ROLE.COMBO_BOX,
                 ROLE.TEXT, ROLE.PASSWORD_TEXT, ROLE.ENTRY, ROLE.SLIDER, ROLE.SPIN_BUTTON, ROLE.LINK,
                 ROLE.MENU_ITEM, ROLE.CHECK_MENU_ITEM, ROLE.LIST, ROLE.LIST_ITEM, ROLE.TABLE, ROLE.PAGE_TAB,
                 ROLE.TABLE_ROW, ROLE.TABLE_CELL, ROLE.TREE, ROLE.SCROLL_BAR}


def operations(node):
    """What a reader can do with the node beyond giving it the focus."""
    action = node.obj.get_action_iface()
    if action is None:
        return []
    names = [action.get_action_name(i) for i in range(action.get_n_actions())]
    return [n for n in names if n.lower() != "setfocus"]


def check_names(nodes, where):
    """No control a user can reach by Tab or operate is nameless or named by an icon glyph."""
    for n in nodes:
        operable = n.has(STATE.FOCUSABLE) or n.role in MENU_ROLES
        if not operable or n.role == ROLE.SCROLL_BAR:
            continue
        # A frame that holds others (a scroll area) is no control; whether Tab stops there is the keyboard's test.
        if n.role in (ROLE.FILLER, ROLE.PANEL, ROLE.UNKNOWN, ROLE.SCROLL_PANE) and not operations(n):
            continue
        if not n.name.strip():
            fail("%s: a focusable control without a name: %s (under %s)"
                 % (where, n.describe(), n.parent.describe() if n.parent else "-"))
        elif private_use(n.name):
            fail("%s: a name with an icon glyph: %s" % (where, n.describe()))
    for n in nodes:
        if private_use(n.name) and not n.has(STATE.FOCUSABLE):
            fail("%s: an icon glyph read as text: %s" % (where, n.describe()))


def check_password_fields(nodes, where, typed=()):
    for n in nodes:
        if n.role != ROLE.PASSWORD_TEXT:
            continue
        text = n.text() or ""
        for secret in typed:
            check(secret not in text, "%s: a password field exposes its text: %s" % (where, n.describe()))
    for n in nodes:
        for secret in typed:
            check(secret not in n.name, "%s: a password is read as a name: %s" % (where, n.role.value_nick))


def check_field_silent(app, name, typed, where):
    """A password field that holds what was typed (its length is all it tells) exposes no text of it."""
    def holding(nodes):
        for n in nodes:
            if n.role == ROLE.PASSWORD_TEXT and n.name == name:
                text = n.obj.get_text_iface()
                if text is not None and text.get_character_count() == len(typed):
                    return n
        return None

    field = until(app, "%s: the typed password in %r" % (where, name), holding, 30)
    if field is not None:
        check((field.text() or "") == "", "%s: the field %r exposes text: %r" % (where, name, field.text()))


def read(app, where):
    STAGE[0] = where
    nodes = wait_for("the tree of " + where, lambda: snapshot(app), 30) or []
    dump(nodes, where)
    check_names(nodes, where)
    held = [n.describe() for n in nodes if n.has(STATE.FOCUSED)]
    check(len(held) <= 1, "%s: more than one node says it has the focus: %s" % (where, held))
    return nodes


def until(app, what, pick, timeout=WAIT_S, required=True):
    """Reads the tree until pick(nodes) answers; that answer, or None."""
    found = [None]

    def probe():
        nodes = snapshot(app)
        found[0] = pick(nodes)
        return found[0]

    wait_for(what, probe, timeout, required)
    return found[0]


def press(node):
    """The reader's own way to operate a control: its first action."""
    action = node.obj.get_action_iface()
    if action is None or action.get_n_actions() == 0:
        fail("no action on " + node.describe())
        return
    action.do_action(0)


def press_named(app, name, role=ROLE.PUSH_BUTTON, what=None, last=False):
    """Finds the control in a fresh read (the last of that name when `last`) and presses it, again while the
    tree is still changing."""
    def attempt():
        found = find_all(snapshot(app), role, name)
        if not found:
            return False
        node = found[-1] if last else found[0]
        press(node)
        return True
    return wait_for(what or ("the control " + repr(name)), attempt)


def click(node):
    """A pointer click in the middle of the control, for what opens a pop-up of its own."""
    extents = node.obj.get_extents(Atspi.CoordType.SCREEN)
    xdotool("mousemove", str(extents.x + extents.width // 2), str(extents.y + extents.height // 2))
    xdotool("click", "1")


def focused(nodes):
    return next((n for n in nodes if n.has(STATE.FOCUSED)), None)


# ---- what the reader is told on its own ----


class Announcements:
    """What a listener on `object:state-changed:showing` hears: the role and name of each object shown."""

    def __init__(self):
        self.heard = []
        # Notices shown saying nothing, with the step they came in: a reader would announce silence.
        self.empty = []
        self.listener = Atspi.EventListener.new(self._on_event)
        self.listener.register("object:state-changed:showing")
        self.focus = []
        self.focus_listener = Atspi.EventListener.new(self._on_focus)
        self.focus_listener.register("object:state-changed:focused")

    def _on_event(self, event):
        if event.detail1 != 1:
            return
        try:
            role, name = event.source.get_role(), heard_name(event.source)
        except GLib.Error:
            return
        self.heard.append((role, name))
        if role in (ROLE.NOTIFICATION, ROLE.ALERT) and not name.strip():
            self.empty.append("%s after %s" % (role.value_nick, STAGE[0]))

    def _on_focus(self, event):
        if event.detail1 != 1:
            return
        try:
            self.focus.append((event.source.get_role(), heard_name(event.source), event.source))
        except GLib.Error:
            pass

    def said(self, text):
        return any(role in (ROLE.NOTIFICATION, ROLE.ALERT) and name == text for role, name in self.heard)


# ---- the walk ----


def walk(desktop):
    DESKTOP[0] = desktop
    Atspi.init()
    heard = Announcements()
    desktop.start_program()
    app = wait_for("the program on the accessibility bus", application, 120)
    if app is None:
        return
    nodes = until(app, "the introduction", lambda ns: find(ns, ROLE.PUSH_BUTTON, "Skip"))
    nodes = read(app, "introduction")
    language_menu(app, heard, "the introduction's language menu", menu_rounds("Language", "Überspringen", "Skip"))
    press_named(app, "Skip")
    set_up(app, heard)
    check(not heard.empty, "notices shown to the reader with no text: %r" % heard.empty)


def tab_to(app, name, limit=16, prefix=False):
    """Tab until the named control (whose name starts so, with `prefix`) has the focus; it, or None. Each Tab is
    waited for: the focus moves on."""
    def focus_path():
        node = focused(snapshot(app))
        return (node, node.obj if node is not None else None)

    node, path = focus_path()
    passed = []
    for _ in range(limit):
        passed.append(node.describe() if node is not None else "nothing")
        if node is not None and (node.name.startswith(name) if prefix else node.name == name):
            return node
        keys("Tab")
        moved = wait_for("the focus to move", lambda: (lambda n, p: (n, p) if p != path else None)(*focus_path()),
                         5, False)
        if moved:
            node, path = moved
    fail("Tab never reached %r; it passed %s" % (name, ", ".join(passed)))
    return None


MENU_ROLES = (ROLE.MENU_ITEM, ROLE.CHECK_MENU_ITEM, ROLE.RADIO_MENU_ITEM)
LANGUAGES = ["English", "Türkçe", "Español", "Français", "Deutsch", "中文", "日本語", "Русский", "हिन्दी",
             "Português", "العربية", "বাংলা", "اردو"]


def menu_focus(heard, name):
    return next((e for e in reversed(heard.focus) if e[0] in MENU_ROLES and e[1] == name), None)


def check_language_menu(event, current, where):
    """The open menu's entries, read from the entry the reader was told has the focus."""
    menu = event[2].get_parent()
    entries = [menu.get_child_at_index(i) for i in range(menu.get_child_count())]
    names = [e.get_name() for e in entries]
    check(names == LANGUAGES, "%s: the entries are named %r" % (where, names))
    checked = [e.get_name() for e in entries if e.get_state_set().contains(STATE.CHECKED)]
    check(checked == [current], "%s: the marked entry is %r, not %r" % (where, checked, current))


# Rounds of a language menu: its button's name, the keys that move the highlight, the entry they reach, the
# marked entry, the key that ends the round, and a button the screen shows after it.
def menu_rounds(button, after_german, after_english):
    return (
        (button, ["Down"] * 4, "Deutsch", "English", "Return", after_german),
        ("Sprache", ["Up"] * 4, "English", "Deutsch", "space", after_english),
        (button, ["Down"], "Türkçe", "English", "Escape", after_english),
    )


def language_menu(app, heard, where, rounds):
    """Opens the language menu from its focused button by Space, round after round."""
    for button, steps, entry, current, key, after in rounds:
        tab_to(app, button)
        heard.focus.clear()
        keys("space")
        keys(*steps)
        event = wait_for("%s: %s highlighted" % (where, entry), lambda: menu_focus(heard, entry), 30)
        if event:
            check_language_menu(event, current, where)
        keys(key)
        check(until(app, "%s after %s" % (where, key), lambda ns: find(ns, ROLE.PUSH_BUTTON, after), 30),
              "%s: %s on %s did not leave %r" % (where, key, entry, after))


def set_up(app, heard):
    until(app, "the set-up screen", lambda ns: find(ns, ROLE.PASSWORD_TEXT, "Create Master Password"))
    language_menu(app, heard, "the set-up screen's language menu",
                  menu_rounds("Language", "Tresor Erstellen", "Create Vault"))
    first_start_restore(app, heard)
    tab_to(app, "Create Master Password")
    type_text(PASSWORD)
    keys("Tab")
    type_text(PASSWORD)
    nodes = read(app, "set-up")
    check_password_fields(nodes, "set-up", [PASSWORD])
    check(len(find_all(nodes, ROLE.PASSWORD_TEXT)) == 2, "set-up: two password fields")
    links = find_all(nodes, ROLE.LINK)
    check([n.name for n in links] == ["Privacy Policy", "Terms Of Service"], "set-up: the legal links are links")
    check(not find(nodes, None, "·"), "set-up: the dot between the legal links is read")
    press_named(app, "Create Vault")
    recovery_key(app, heard)


RESTORE_ENTRY = "I already have a vault — restore from the cloud"
# A fresh profile names no OneDrive application, so its sign-in ends at once with this.
RESTORE_SIGN_IN_FAILED = "Sign-in to OneDrive was not completed. Try again."


def first_start_restore(app, heard):
    where = "the first-start restore"
    press_named(app, RESTORE_ENTRY)
    until(app, where, lambda ns: find(ns, ROLE.PUSH_BUTTON, "OneDrive"), 30)
    read(app, where)
    heard.heard.clear()
    press_named(app, "OneDrive")
    check(wait_for(where + "'s error", lambda: heard.said(RESTORE_SIGN_IN_FAILED), 60),
          "%s: its error %r was not announced as a notification" % (where, RESTORE_SIGN_IN_FAILED))
    read(app, where + ", refused")
    press_named(app, "Create a new vault instead")
    until(app, "the set-up screen again", lambda ns: find(ns, ROLE.PUSH_BUTTON, RESTORE_ENTRY), 30)


KEY_SHAPE = re.compile(r"^[A-Z0-9]+(-[A-Z0-9]+)+$")


def recovery_key(app, heard):
    box = until(app, "the recovery key", lambda ns: find(ns, ROLE.PUSH_BUTTON, "Tap to reveal"), 180)
    hidden = read(app, "recovery key, hidden")
    hidden_words = [n.name for n in hidden] + [n.text() or "" for n in hidden]
    check(not any(KEY_SHAPE.search(w.strip()) for w in hidden_words if w), "the hidden key is in the tree")
    press_named(app, "I Have Saved It Securely")
    check(wait_for("the view-first notice", lambda: heard.said("Please view and note down the recovery key first"), 30),
          "the view-first notice was not announced as a notification")
    tab_to(app, "Tap to reveal")
    heard.focus.clear()
    keys("space")
    check(wait_for("the focus on Copy", lambda: any(e[1] == "Copy To Clipboard" for e in heard.focus), 30),
          "the focus move to Copy was not told")
    shown = read(app, "recovery key, revealed")
    key = None
    for n in shown:
        text = (n.text() or "").strip()
        if n.role == ROLE.LABEL and KEY_SHAPE.match(text):
            key = text
            check(n.name == "Your Recovery Key", "the revealed key is named %r" % n.name)
    check(key is not None, "the revealed key is not readable as text")
    if key:
        check(not any(key in w for w in hidden_words), "the key was in the tree before the reveal")
    press_named(app, "I Have Saved It Securely")
    dialog = until(app, "the confirmation", lambda ns: find(ns, ROLE.DIALOG, "Did you save your Recovery Key?"))
    read(app, "confirmation")
    press_named(app, "I Saved It, Continue")
    first_visit(app, heard)


def dialog_named(nodes, name=None):
    return next((n for n in nodes if n.role == ROLE.DIALOG and (name is None or n.name == name)), None)


def dismiss(app, name):
    """Escape until the dialog is gone: a key that came while it was still settling may be lost."""
    for _ in range(8):
        keys("Escape")
        if until(app, "the dialog %r gone" % name, lambda ns: dialog_named(ns, name) is None or None, 3, False):
            return True
    fail("Escape did not close " + repr(name))
    return False


def first_visit(app, heard):
    confirmation = "Did you save your Recovery Key?"
    sheet = until(app, "the help sheet", lambda ns: next(
        (n for n in ns if n.role == ROLE.DIALOG and n.name != confirmation), None), 120)
    read(app, "help sheet")
    dismiss(app, sheet.name)
    # The import offer follows, unless the last Escape already took it.
    offer = until(app, "the import offer", lambda ns: dialog_named(ns), 10, False)
    if offer is not None:
        read(app, "import offer")
        import_offer(app, heard)
    nodes = until(app, "the shell", lambda ns: None if dialog_named(ns) else find(ns, ROLE.PUSH_BUTTON, contains="All Items"), 60)
    nodes = read(app, "shell, empty")
    check_segments(nodes, "shell", [("Vault", True), ("Security", False), ("List", True), ("Table", False)])
    new_item(app, heard)


CHROME_CSV = ("name,url,username,password,note\n"
              "alpha.example,https://alpha.example/login,ann,Alpha-pass-1,\n"
              "bravo.example,https://bravo.example/login,bob,Bravo-pass-2,\n")


def write_file(name, text):
    path = os.path.join(DESKTOP[0].env["HOME"], name)
    with open(path, "w") as out:
        out.write(text)
    return path


def file_dialog(nodes):
    """The desktop's file dialog: a window of its own beside the program's."""
    return next((n for n in nodes if n.depth == 1 and n.role in (ROLE.DIALOG, ROLE.FILE_CHOOSER)), None)


def answer_file_dialog(app, where, path=None):
    """Types the path into the open file dialog and takes it by Enter, or cancels it by Escape without a path."""
    until(app, where + ": the file dialog holds the keyboard",
          lambda ns: file_dialog(ns) if inside(focused(ns), file_dialog(ns)) else None, 30)
    if path is not None:
        type_text(path)
    for _ in range(4):
        keys("Return" if path is not None else "Escape")
        if until(app, where + ": the file dialog gone", lambda ns: None if file_dialog(ns) else True, 3, False):
            return True
    fail(where + ": the file dialog did not close")
    return False


def main_window(nodes):
    return next((n for n in nodes if n.depth == 1 and n.role == ROLE.FRAME), None)


def focus_on_control(app, where, name=None, timeout=20):
    """One named control of the program's active window holds the keyboard (the one named `name` when given): what
    a keyboard user needs to go on. The focused node, or None after a failure that says where the focus is."""
    def ready(nodes):
        frame = main_window(nodes)
        held = [n for n in nodes if n.has(STATE.FOCUSED)]
        if frame is None or not frame.has(STATE.ACTIVE) or len(held) != 1 or not inside(held[0], frame):
            return None
        node = held[0]
        if node.role not in CONTROL_ROLES or not node.name.strip():
            return None
        return node if name is None or node.name == name else None

    node = until(app, where + ": the focus on a named control", ready, timeout, False)
    if node is None:
        nodes = snapshot(app)
        frame = main_window(nodes)
        fail("%s: the window is %s and the focus is on %s" % (
            where, "active" if frame is not None and frame.has(STATE.ACTIVE) else "not active",
            [n.describe() for n in nodes if n.has(STATE.FOCUSED)] or "nothing"))
    return node


def keyboard_back(app, heard, where, name=None):
    """After a file dialog the window takes the keyboard back (on the control named `name` when given), and Tab
    moves the focus on from there."""
    node = focus_on_control(app, where + ", after the file dialog", name)
    if node is None:
        return None
    heard.focus.clear()
    keys("Tab")
    moved = wait_for(where + ": Tab moves the focus", lambda: next(
        (e for e in heard.focus if e[2] != node.obj and e[1].strip()), None), 10, False)
    check(moved is not None, "%s: Tab after the file dialog moved no focus from %s" % (where, node.describe()))
    return node


def press_key_on(app, name, key="space", prefix=False, limit=40):
    """Tabs to the control and presses it by a key, as a keyboard user does."""
    if tab_to(app, name, limit, prefix) is not None:
        keys(key)
        return True
    return False


def press_then(app, name, where, following, prefix=False, following_prefix=False):
    """Presses the control by keys, then waits for the button named `following` of what it leads to; it, or None."""
    press_key_on(app, name, prefix=prefix)
    return until(app, where, button_named(following, following_prefix), 30)


def button_named(name, prefix=False):
    return lambda ns: next((n for n in ns if n.role == ROLE.PUSH_BUTTON
                            and (n.name.startswith(name) if prefix else n.name == name)), None)


def root_focus(app, heard, where, first):
    """Where a flow hands the keyboard to the shell itself, a reader hears a named place, not an empty filler, and
    the first Tab goes on at the first control of the body (named `first`)."""
    def alone(nodes):
        held = [n for n in nodes if n.has(STATE.FOCUSED)]
        return held[0] if len(held) == 1 else None

    node = until(app, where + ": one focused node", alone, 20, False)
    if not check(node is not None, where + ": no single focused node"):
        return
    check(node.role != ROLE.FILLER and node.name.strip() != "",
          "%s: the shell's own focus is read as %s" % (where, node.describe()))
    heard.focus.clear()
    keys("Tab")
    moved = wait_for(where + ": Tab from the shell's focus", lambda: next(
        (e for e in heard.focus if e[2] != node.obj), None), 10, False)
    if check(moved is not None, where + ": Tab from the shell's own focus moved nothing"):
        check(moved[1] == first, "%s: the first Tab from the shell's focus reaches %s %r, not %r"
              % (where, moved[0].value_nick, moved[1], first))


RECOGNISE = "Recognise the app from the file"


def import_offer(app, heard):
    """The first-run offer taken: the wizard recognises the app from a file picked in the desktop's dialog, and
    after the import's Ok the keyboard is on a control of the shell."""
    where = "the import offer"
    press_key_on(app, "Import")
    if until(app, where + ": the wizard", button_named(RECOGNISE, True), 30) is None:
        return
    press_key_on(app, RECOGNISE, prefix=True)
    answer_file_dialog(app, where, write_file("browser-export.csv", CHROME_CSV))
    keyboard_back(app, heard, where)
    finish_import(app, heard, where)


def finish_import(app, heard, where):
    """The preview's Import, then the result's Ok: the keyboard ends on a named control of what follows."""
    if until(app, where + ": the preview", button_named("Import (", True), 30) is None:
        return
    if press_then(app, "Import (", where + ": the result", "Ok", prefix=True) is None:
        return
    press_key_on(app, "Ok")
    until(app, where + ": the wizard closed", lambda ns: None if button_named("Ok")(ns) else True, 30)
    focus_on_control(app, where + ", after its Ok")


def check_segments(nodes, where, expected):
    """Segments are buttons that say which one is chosen."""
    for name, selected in expected:
        node = find(nodes, None, name)
        if check(node is not None, "%s: no segment %r" % (where, name)):
            check(node.role == ROLE.PUSH_BUTTON, "%s: the segment %r is a %s" % (where, name, node.role.value_nick))
            check(node.has(STATE.SELECTED) == selected, "%s: the segment %r selected: %s" % (where, name, not selected))


def new_item(app, heard):
    keys("ctrl+n")
    until(app, "the new-item picker", lambda ns: find(ns, ROLE.PUSH_BUTTON, "Login"), 60)
    nodes = read(app, "new-item picker")
    for kind in ("Login", "Secure Note", "Credit Card"):
        check(find(nodes, ROLE.PUSH_BUTTON, kind) is not None, "new-item picker: no button named %r" % kind)
    # The Tab that leaves the search lands on a tile, and Shift Tab goes back to it.
    search = until(app, "the picker's search focused", lambda ns: focused(ns) if focused(ns) and focused(ns).role == ROLE.TEXT else None, 20)
    keys("Tab")
    tile = focus_on_control(app, "the new-item picker's Tab from the search")
    if tile is not None:
        check(tile.role == ROLE.PUSH_BUTTON, "the new-item picker: Tab from the search reaches %s" % tile.describe())
    keys("shift+Tab")
    if search is not None:
        focus_on_control(app, "the new-item picker's Shift Tab", search.name)
    keys("Down")
    until(app, "the first tile focused", lambda ns: focused(ns) if focused(ns) and focused(ns).name == "Login" else None, 20)
    keys("Return")
    until(app, "the editor's title field", lambda ns: focused(ns) if focused(ns) and focused(ns).name == "Title" else None, 30)
    type_text(ITEM_TITLE)
    until(app, "the title typed", lambda ns: next((n for n in ns if n.role == ROLE.TEXT and n.name == "Title"
                                                   and (n.text() or "") == ITEM_TITLE), None), 20)
    # The header's icon and tag chips follow the title, as drawn; the fields come after them.
    tab_to(app, "Username / Email")
    type_text(ITEM_USER)
    tab_to(app, "Password")
    type_text(ITEM_PASSWORD)
    check_password_fields(snapshot(app), "the editor", [ITEM_PASSWORD])
    field_issue(app, heard)
    generator(app, heard)
    press_named(app, "Save")
    focus_on_control(app, "the new item saved")
    item_pane(app, heard)


URL_FIELD = "Website URL / App"
URL_ISSUE = "Warning: This doesn’t look like a web address."


def field_issue(app, heard):
    """A field's issue is told once its changed value is left; emptied, the field has none to tell."""
    where = "the editor's field issue"
    tab_to(app, URL_FIELD)
    type_text("not a web address")
    heard.heard.clear()
    keys("Tab")
    check(wait_for(where, lambda: heard.said(URL_ISSUE), 30),
          "%s: %r was not announced as a notification" % (where, URL_ISSUE))
    keys("shift+Tab")
    until(app, where + ": back in the field", lambda ns: focused(ns) if focused(ns) and focused(ns).name == URL_FIELD else None, 20)
    keys("ctrl+a", "BackSpace")
    until(app, where + ": the field emptied", lambda ns: next((n for n in ns if n.role == ROLE.TEXT and n.name == URL_FIELD
                                                               and (n.text() or "") == ""), None), 20)


def inside(node, ancestor):
    while node is not None:
        if node is ancestor:
            return True
        node = node.parent
    return False


def generator(app, heard):
    where = "the generator"
    buttons = find_all(snapshot(app), ROLE.PUSH_BUTTON, "Generate Password")
    if not check(len(buttons) >= 2, where + ": the editor's generate button is missing"):
        return
    opener = buttons[-1]
    press(opener)
    nodes = until(app, where + " open", lambda ns: ns if dialog_named(ns, "Generate Password") else None, 30)
    if not nodes:
        return
    nodes = read(app, "generator")
    panel = dialog_named(nodes, "Generate Password")
    check(inside(focused(nodes), panel), where + ": the focus is not in the panel when it opens")
    sliders = find_all(nodes, ROLE.SLIDER)
    check(sliders and all(s.name for s in sliders), where + ": the length slider has no name")
    for _ in range(12):
        keys("Tab")
    nodes = snapshot(app)
    check(inside(focused(nodes), dialog_named(nodes, "Generate Password")), where + ": Tab left the panel")
    keys("Escape")
    node = until(app, where + " closed", lambda ns: None if dialog_named(ns, "Generate Password") else (focused(ns) or None), 20)
    check(node is not None and node.name == "Generate Password",
          where + ": the focus did not go back to the button that opened it (%s)" % (node.describe() if node else None))


def item_pane(app, heard):
    nodes = until(app, "the saved item", lambda ns: ns if find(ns, ROLE.LIST_ITEM, contains=ITEM_TITLE) else None, 60)
    nodes = read(app, "shell with an item")
    copies = [n.name for n in nodes if n.role == ROLE.PUSH_BUTTON and n.name.startswith("Copy")]
    check(len(copies) >= 2 and all(n != "Copy" for n in copies),
          "pane: a Copy button does not say what it copies: %r" % copies)
    copy_user = next((n for n in nodes if n.role == ROLE.PUSH_BUTTON and n.name.startswith("Copy")
                      and "user" in n.name.lower()), None)
    if check(copy_user is not None, "pane: no Copy button for the user name"):
        press(copy_user)
        check(wait_for("the copy notice", lambda: any(role == ROLE.NOTIFICATION and "copied" in name.lower()
                                                      for role, name in heard.heard), 20),
              "the copy notice was not announced as a notification")
    edit_by_keys(app, heard)
    security_findings(app, heard)
    press_named(app, "Table")
    until(app, "the table", lambda ns: find(ns, ROLE.PUSH_BUTTON, "Table") if find(ns, ROLE.PUSH_BUTTON, "Table") and
          find(ns, ROLE.PUSH_BUTTON, "Table").has(STATE.SELECTED) else None, 30)
    nodes = read(app, "table")
    check_segments(nodes, "table", [("List", False), ("Table", True)])
    press_named(app, "List")
    for chord, where in (("ctrl+k", "palette"), ("ctrl+shift+space", "quick access")):
        keys(chord)
        field = until(app, "the %s's field" % where, lambda ns: focused(ns) if focused(ns) and focused(ns).role == ROLE.TEXT
                      and focused(ns).name != "Search vault..." else None, 30)
        read(app, where)
        keys("Escape")
        if field is not None:
            until(app, "the %s closed" % where, lambda ns: None if find(ns, ROLE.TEXT, field.name) else True, 20)
        root_focus(app, heard, where + " closed", "By name")
    settings(app, heard)
    lock_and_unlock(app, heard)


def edit_by_keys(app, heard):
    """Ctrl E opens the shown item's editor and Ctrl S saves it: each ends on a named control of what follows."""
    keys("ctrl+e")
    field = until(app, "Ctrl E: the editor", lambda ns: focused(ns) if focused(ns) and focused(ns).role == ROLE.TEXT else None, 30)
    if field is None:
        return
    focus_on_control(app, "Ctrl E")
    keys("ctrl+s")
    until(app, "Ctrl S: the editor closed", lambda ns: None if find(ns, ROLE.PUSH_BUTTON, "Save") else True, 30)
    focus_on_control(app, "Ctrl S")


def security_findings(app, heard):
    """The security view's finding cards are buttons a reader can press; Enter on one ends on the first control of
    the items it lists."""
    where = "the security view"
    press_named(app, "Security")
    card = until(app, where, lambda ns: next((n for n in ns if n.has(STATE.FOCUSABLE) and n.name.startswith("Weak Passwords:")), None), 30)
    if card is None:
        return
    check(card.role == ROLE.PUSH_BUTTON and "Press" in operations(card),
          "%s: a finding card is %s with the actions %r" % (where, card.describe(), operations(card)))
    tab_to(app, card.name, 30)
    keys("Return")
    until(app, where + " left", lambda ns: None if find(ns, None, card.name) else True, 30)
    focus_on_control(app, where + ": a finding opened by Enter", "By name")


def palette_to_settings(app, heard):
    """The palette opening a settings section leaves the section list on the Tab path, walked by the arrows."""
    where = "the palette's settings section"
    keys("ctrl+k")
    if until(app, where + ": the palette", lambda ns: focused(ns) if focused(ns) and focused(ns).role == ROLE.TEXT
             and focused(ns).name != "Search vault..." else None, 30) is None:
        return
    type_text(">Backup and")
    keys("Return")
    if until(app, where + ": the settings", lambda ns: find(ns, ROLE.PUSH_BUTTON, "Backup and Restore"), 30) is None:
        return
    if tab_to(app, "Backup and Restore", 30) is None:
        return
    heard.focus.clear()
    keys("Up")
    check(wait_for(where + ": Up to the section before", lambda: next(
        (e for e in heard.focus if e[1] == "Cloud Sync"), None), 10, False),
          "%s: Up from Backup and Restore did not reach Cloud Sync (the focus went to %r)"
          % (where, [(e[0].value_nick, e[1]) for e in heard.focus]))
    keys("Down")


def settings(app, heard):
    press_named(app, "Settings")
    until(app, "the settings", lambda ns: find(ns, ROLE.COMBO_BOX) or find(ns, ROLE.PUSH_BUTTON, contains="Backup"), 30)
    nodes = read(app, "settings")
    language = find(nodes, ROLE.COMBO_BOX)
    check(language is not None and language.name == "Language",
          "settings: the language drop-down is named %r" % (language.name if language else None))
    if language is not None:
        check(language.obj.get_description() == "English" or (language.text() or "") == "English",
              "settings: the language drop-down does not say English as its value")
    appearance(app, nodes)
    for entry in ("Security", "Backup and Restore"):
        press_named(app, entry, last=True)
        read(app, "settings, " + entry)
    palette_to_settings(app, heard)
    backup_and_restore(app, heard)


BACKUP_PASSWORD = "Violet-Harbour-Tandem-83"
FIREFOX_CSV = ("url,username,password,httpRealm,formActionOrigin,guid,timeCreated,timeLastUsed,timePasswordChanged\n"
               "https://charlie.example,cat,Charlie-pass-3,,,{1},1700000000000,1700000000000,1700000000000\n")


def backup_and_restore(app, heard):
    """A backup saved and restored and two exports brought in, every file picked in the desktop's dialog by keys:
    after each dialog, accepted or cancelled, the keyboard is back on a named control."""
    where = "settings, backup"
    backup = os.path.join(DESKTOP[0].env["HOME"], "walk-backup.json")
    if press_then(app, "Export Vault", where + ": the export formats", "Encrypted", True, True) is None:
        return
    press_key_on(app, "Encrypted", prefix=True)
    master = until(app, where + ": the master password asked", lambda ns: focused(ns) if focused(ns) and
                   focused(ns).role == ROLE.PASSWORD_TEXT else None, 30)
    if master is None:
        return
    type_text(PASSWORD)
    keys("Return")
    if not until(app, where + ": the backup password asked", lambda ns: len(find_all(ns, ROLE.PASSWORD_TEXT)) >= 2 or None, 60):
        return
    type_text(BACKUP_PASSWORD)
    keys("Tab")
    type_text(BACKUP_PASSWORD)
    keys("Return")
    answer_file_dialog(app, where + ", saving", backup)
    check(wait_for(where + ": the backup saved", lambda: heard.said("Vault exported successfully"), 60),
          where + ": \"Vault exported successfully\" was not announced")
    focus_on_control(app, where + ", after the backup was saved")

    # The backup restored: the password page after the dialog takes the keys.
    press_key_on(app, "Import Vault", prefix=True)
    answer_file_dialog(app, where + ", restoring", backup)
    field = focus_on_control(app, where + ", the restore's password page after the file dialog")
    if field is not None and check(field.role == ROLE.PASSWORD_TEXT,
                                   where + ": the restore's password field does not hold the keyboard (%s)" % field.describe()):
        heard.heard.clear()
        type_text(BACKUP_PASSWORD)
        keys("Return")
        check(wait_for(where + ": the backup restored", lambda: heard.said("Vault imported successfully"), 90),
              where + ": \"Vault imported successfully\" was not announced")
        focus_on_control(app, where + ", after the restore")

    # Another app's export: the dialog cancelled, then a file taken.
    other = "settings, import from another app"
    if press_then(app, "Import from another app", other + ": the sources", "Firefox", True, True) is None:
        return
    if press_then(app, "Firefox", other + ": the Firefox page", "Choose exported file", True) is None:
        return
    press_key_on(app, "Choose exported file")
    answer_file_dialog(app, other + ", cancelled")
    keyboard_back(app, heard, other + ", cancelled", "Choose exported file")
    press_key_on(app, "Choose exported file")
    answer_file_dialog(app, other, write_file("logins.csv", FIREFOX_CSV))
    keyboard_back(app, heard, other + ", Firefox")
    finish_import(app, heard, other + ", Firefox")

    google = "settings, the import wizard's Google page"
    if press_then(app, "Import from another app", google, "Google", True, True) is None:
        return
    if press_then(app, "Google", google + ": its page", "Choose exported file", True) is None:
        return
    press_key_on(app, "Choose exported file")
    answer_file_dialog(app, google, write_file("chrome-export.csv", CHROME_CSV))
    keyboard_back(app, heard, google)


THEMES = ["System", "Light", "Dark"]
DENSITIES = ["Comfortable", "Compact"]


def appearance(app, nodes):
    """The theme and density segments say which one is chosen, and follow a choice."""
    where = "settings, appearance"

    def chosen(theme, density):
        return [(n, n == theme) for n in THEMES] + [(n, n == density) for n in DENSITIES]

    def shows(expected):
        return lambda ns: ns if all(find(ns, None, name) is not None and find(ns, None, name).has(STATE.SELECTED) == selected
                                    for name, selected in expected) else None

    check_segments(nodes, where, chosen("System", "Comfortable"))
    # Light, not Dark: the same colours as the system's here, so the window is not restyled at length.
    press_named(app, "Light")
    press_named(app, "Compact")
    expected = chosen("Light", "Compact")
    nodes = until(app, where + ": Light and Compact chosen", shows(expected), 30, False)
    check_segments(nodes or snapshot(app), where + " after choosing Light and Compact", expected)


def lock_and_unlock(app, heard):
    keys("Escape")
    keys("ctrl+shift+l")
    until(app, "the unlock screen", lambda ns: find(ns, ROLE.PASSWORD_TEXT, "Master Password"), 60)
    read(app, "unlock")
    language_menu(app, heard, "the unlock screen's language menu", menu_rounds("Language", "Tresor Entsperren", "Unlock Vault"))
    tab_to(app, "Master Password")
    type_text(WRONG_PASSWORD)
    check_field_silent(app, "Master Password", WRONG_PASSWORD, "unlock")
    heard.heard.clear()
    keys("Return")
    check(wait_for("the refusal", lambda: heard.said("Incorrect password"), 120),
          "\"Incorrect password\" was not announced as a notification")
    nodes = read(app, "unlock, refused")
    check_password_fields(nodes, "unlock", [WRONG_PASSWORD])
    field = find(nodes, ROLE.PASSWORD_TEXT, "Master Password")
    if check(field is not None, "unlock: the password field is gone after the refusal"):
        check((field.text() or "") == "", "unlock: the refused password field exposes text: %r" % field.text())
    press_named(app, "Forgot Master Password?")
    until(app, "the forgot-password page", lambda ns: len(find_all(ns, ROLE.PASSWORD_TEXT)) >= 2 or None, 30)
    forgot_page(app, heard)


RECOVERY_KEY_FIELD = "Recovery Key"
NEW_PASSWORD_FIELDS = ("New Master Password", "Confirm New Password")
SHORT_PASSWORD = "Tide-42"
TOO_SHORT = "Your Master Password must be at least 8 characters long."


def forgot_page(app, heard):
    where = "forgot-password page"
    nodes = read(app, where)
    # The bar's back control comes first, before the page's title.
    back = next((n for n in nodes if n.role == ROLE.PUSH_BUTTON), None)
    title = find(nodes, ROLE.LABEL, "Recover Vault")
    if check(back is not None and title is not None and nodes.index(back) < nodes.index(title),
             where + ": no back control before the title"):
        check(back.name.strip() != "" and not private_use(back.name),
              "%s: the back control is named %r" % (where, back.name))
    key = find(nodes, ROLE.TEXT, RECOVERY_KEY_FIELD)
    check(key is not None, "%s: no text field named %r" % (where, RECOVERY_KEY_FIELD))
    for name in NEW_PASSWORD_FIELDS:
        check(find(nodes, ROLE.PASSWORD_TEXT, name) is not None, "%s: no password field named %r" % (where, name))
    tab_to(app, RECOVERY_KEY_FIELD)
    type_text("ABCDE-FGHIJ")
    for name in NEW_PASSWORD_FIELDS:
        tab_to(app, name)
        type_text(SHORT_PASSWORD)
        check_field_silent(app, name, SHORT_PASSWORD, where)
    heard.heard.clear()
    press_named(app, "Reset Password")
    check(wait_for(where + "'s error", lambda: heard.said(TOO_SHORT), 30),
          "%s: %r was not announced as a notification" % (where, TOO_SHORT))
    nodes = read(app, where + ", refused")
    check_password_fields(nodes, where, [SHORT_PASSWORD])
    if back is not None:
        press_named(app, back.name)
        check(until(app, "the unlock screen after the back control",
                    lambda ns: None if find(ns, ROLE.TEXT, RECOVERY_KEY_FIELD) else find(ns, ROLE.PASSWORD_TEXT, "Master Password"), 30),
              where + ": the back control did not close the page")


def run(steps):
    """Starts the desktop, runs steps(desktop) over it and reports what failed; the exit status. Another walk
    beside this one runs its own steps the same way."""
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--dump", action="store_true", help="print each tree read")
    parser.add_argument("--display", help="the X display's number (else the first free one)")
    args = parser.parse_args()
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("run this under dbus-run-session", file=sys.stderr)
        return 2
    desktop = Desktop(args.program)
    started = time.monotonic()
    try:
        desktop.start_x(args.display)
        desktop.start_accessibility_bus()
        desktop.start_keyring()
        steps(desktop)
    except Exception as error:  # a broken step ends the walk with what it found
        fail("the walk stopped: %r\n%s" % (error, traceback.format_exc()))
    finally:
        if failures:
            print(desktop.program_output()[-4000:], flush=True)
        desktop.stop()
    print("walk took %.1f s; %d failure(s)" % (time.monotonic() - started, len(failures)), flush=True)
    return 1 if failures else 0


def main():
    return run(walk)


if __name__ == "__main__":
    sys.exit(main())
