// A new user's first session by the keyboard alone, the pointer never moved: from the first start through the
// introduction's language menu, set-up, the recovery key, the import offer with a small export picked in the
// desktop's own file dialog, a new item made with Ctrl N and opened again from the list by Down and Enter, a table
// row checked and moved to the trash, the Security pane's auto-lock changed, and a lock and unlock. The keys come
// through the X server's test extension, in the host's own main window under a window manager, on an X server of
// the test's own: the offscreen platform has neither a window manager nor a file dialog's window. Every Tab stop
// on the way is a control, never a scrolling frame.

#include "tests/app/auth_e2e/app_run_fixture.h"
#include "tests/app/auth_e2e/desktop_session.h"

#include "app/features/desktop_shell/desk_item_list.h"
#include "app/features/desktop_shell/desktop_shell.h"
#include "app/features/vault/vault_screen.h"
#include "app/features/trash/trash_actions.h"
#include "app/state/lock_settings.h"
#include "host/core/host_window.h"
#include "host/core/window_chrome_channel.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/tab_order.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QListView>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

#include <X11/keysym.h>

namespace kv::test {
namespace {

constexpr char kChildFlag[] = "KV_KEYBOARD_WALK_CHILD";

class KeyboardWalkChild : public AppRunTest {
 protected:
  void SetUp() override {
    if (qgetenv(kChildFlag) != "1") GTEST_SKIP() << "runs inside the X11 walk";
    AppRunTest::SetUp();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    keyboard = std::make_unique<XKeyboard>(qEnvironmentVariable("DISPLAY"));
    ASSERT_TRUE(keyboard->ready());
    makeWindow = [this](std::unique_ptr<QWidget>& window) -> QWidget* {
      auto* host = new host::HostWindow;
      window.reset(host);
      new host::WindowChromeChannel(pair->host(), host, host);
      return host->rootSlot();
    };
  }

  DesktopShell* shell() const {
    auto* vault = slot->findChild<VaultScreen*>();
    return vault ? qobject_cast<DesktopShell*>(vault->desktopShell()) : nullptr;
  }
  static QWidget* focus() { return QApplication::focusWidget(); }
  static QString focusName() { return focus() ? focus()->objectName() : QStringLiteral("<none>"); }
  // Runs the loop until `done`, at most `ms`.
  static bool within(int ms, const std::function<bool()>& done) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
  }
  // A key, then the loop until what it does has happened.
  bool press(unsigned long keysym, const std::function<bool()>& done) {
    keyboard->press(keysym);
    return until(done);
  }

  // The language code of the open language menu's highlighted entry; empty while none is open.
  static QString activeLanguage() {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QAction* active = menu ? menu->activeAction() : nullptr;
    return active ? active->objectName().section(u'_', -1) : QString();
  }
  // Keys sent from a timer, which runs inside an open menu's own event loop as well: each waits until its step is
  // ready, then is pressed. False when a step was not ready within the bound (an open menu is closed then, so the
  // test goes on to fail rather than hang).
  struct KeyStep {
    std::function<bool()> ready;
    unsigned long keysym;
  };
  bool keysInTurn(const QList<KeyStep>& steps) {
    qsizetype at = 0;
    bool late = false;
    QDeadlineTimer deadline(20'000);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
      if (at < steps.size() && steps.at(at).ready()) {
        keyboard->press(steps.at(at++).keysym);
      } else if (at < steps.size() && deadline.hasExpired()) {
        late = true;
        at = steps.size();
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
      }
    });
    timer.start(20);
    within(30'000, [&] { return at == steps.size(); });
    return !late && at == steps.size();
  }
  // Tab (or Shift Tab) from wherever the focus is until `name` holds it; every stop passed is kept.
  bool tabTo(const QString& name, bool back = false) {
    for (int step = 0; step < 80; ++step) {
      if (focusName() == name) return true;
      QWidget* before = focus();
      if (back) {
        keyboard->shifted(XK_Tab);
      } else {
        keyboard->press(XK_Tab);
      }
      within(5'000, [&] { return focus() != before; });
      if (QWidget* now = focus()) stops.append(now->metaObject()->className() + QStringLiteral(" ") + now->objectName());
      if (QWidget* now = focus(); now && frameWithoutFocusRing(now)) {
        frames.append(now->metaObject()->className() + QStringLiteral(" ") + now->objectName());
      }
    }
    return focusName() == name;
  }
  // Where a flow ends the keyboard is on a control a user sees and a reader names, one that Tab stops at.
  bool onNamedTabStop() const {
    QWidget* w = focus();
    if (!w || !w->isVisible() || w->window() != slot->window() || !ui::isTabStop(w)) return false;
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(w);
    return node && !node->text(QAccessible::Name).trimmed().isEmpty();
  }
  static std::string focusClass() {
    return focus() ? std::string(focus()->metaObject()->className()) + " " + focusName().toStdString() : "<none>";
  }
  // A scrolling frame that holds the focus without showing it: the item list and table show their row.
  static bool frameWithoutFocusRing(QWidget* w) {
    return qobject_cast<QAbstractScrollArea*>(w) != nullptr && qobject_cast<QAbstractItemView*>(w) == nullptr &&
           w->objectName() != QStringLiteral("desk_table");
  }
  ui::ModalRoute* openRoute() const {
    for (ui::ModalRoute* route : slot->findChildren<ui::ModalRoute*>()) {
      if (route->isVisible()) return route;
    }
    return nullptr;
  }
  // A sheet or dialog opens with the focus on one of its buttons or fields, never on its frame.
  void expectFocusOnAControlOf(ui::ModalRoute* route) {
    ASSERT_NE(route, nullptr);
    ASSERT_TRUE(within(5'000, [&] { return focus() && route->isAncestorOf(focus()); }))
        << "the focus is on " << focusName().toStdString();
    EXPECT_NE(focus()->focusPolicy(), Qt::NoFocus) << focusName().toStdString();
  }
  QListView* listView() const {
    DesktopShell* s = shell();
    return s && s->itemList() ? s->itemList()->view() : nullptr;
  }
  std::optional<QString> currentItem() const {
    const auto& state = shell()->state();
    return state.selectedId;
  }
  // The accessible rows of the list that say they hold the focus.
  int focusedRows() const {
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(listView());
    int focused = 0;
    for (int i = 0; list && i < list->childCount(); ++i) {
      if (QAccessibleInterface* row = list->child(i); row && row->state().focused) ++focused;
    }
    return focused;
  }
  QString idTitled(const QString& title) const {
    for (const VaultItem& item : shell()->state().host().items()) {
      if (item.title == title) return item.id;
    }
    return {};
  }

  std::unique_ptr<XKeyboard> keyboard;
  QStringList stops;
  QStringList frames;
};

TEST_F(KeyboardWalkChild, AFirstSessionFromSetUpToUnlockNeedsOnlyTheKeyboard) {
  QTemporaryDir files;
  ASSERT_TRUE(files.isValid());
  const QString csvPath = files.filePath(QStringLiteral("browser-export.csv"));
  {
    QFile csv(csvPath);
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    csv.write("name,url,username,password,note\n"
              "alpha.example,https://alpha.example/login,ann,Alpha-pass-1,\n"
              "bravo.example,https://bravo.example/login,bob,Bravo-pass-2,\n");
  }
  launch();
  ASSERT_TRUE(untilState(AuthState::onboarding));
  ASSERT_TRUE(until([&] { return slot->isActiveWindow(); })) << "the window manager activates the window";

  // The introduction's language menu by keys: Escape closes it, Down and Enter choose another language and the
  // screen speaks it at once, and the same way back to English.
  QPushButton* next = find<QPushButton>("onboarding_next");
  ASSERT_NE(next, nullptr);
  const QString english = next->text();
  ASSERT_TRUE(tabTo(QStringLiteral("onboarding_language"))) << stops.join(u'|').toStdString();
  const auto onLanguage = [&] { return focusName() == QStringLiteral("onboarding_language"); };
  const auto menuAt = [&](const QString& code) { return [&, code] { return activeLanguage() == code; }; };
  ASSERT_TRUE(keysInTurn({{onLanguage, XK_Return}, {menuAt(QStringLiteral("en")), XK_Escape}}))
      << "Enter opens the menu at the language in use, Escape closes it";
  ASSERT_TRUE(until([&] { return !QApplication::activePopupWidget() && onLanguage(); })) << focusName().toStdString();
  QString otherLanguage;
  ASSERT_TRUE(keysInTurn({{onLanguage, XK_Return},
                          {menuAt(QStringLiteral("en")), XK_Down},
                          {[&] {
                             otherLanguage = activeLanguage();
                             return !otherLanguage.isEmpty() && otherLanguage != QStringLiteral("en");
                           },
                           XK_Return}}));
  ASSERT_TRUE(until([&] {
    return LocalizationScope::instance().locale().canonicalLanguageCode() == otherLanguage && next->text() != english;
  })) << "Enter chose " << otherLanguage.toStdString() << " and the screen speaks it";
  ASSERT_TRUE(until(onLanguage)) << focusName().toStdString();
  ASSERT_TRUE(keysInTurn({{onLanguage, XK_Return}, {menuAt(otherLanguage), XK_Up}, {menuAt(QStringLiteral("en")), XK_Return}}));
  ASSERT_TRUE(until([&] {
    return LocalizationScope::instance().locale().canonicalLanguageCode() == QStringLiteral("en") && next->text() == english;
  })) << "back in English";

  // The introduction's pages, then a new vault.
  for (int page = 0; page < 4; ++page) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(tabTo(QStringLiteral("onboarding_next"))) << stops.join(u'|').toStdString();
    const QString before = find<QWidget>("onboarding_dots")->accessibleName();
    ASSERT_TRUE(press(XK_Return, [&] { return find<QWidget>("onboarding_dots")->accessibleName() != before; }));
  }
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("onboarding_create_vault")) != nullptr; }));
  ASSERT_TRUE(tabTo(QStringLiteral("onboarding_create_vault")));
  ASSERT_TRUE(press(XK_Return, [&] { return auth->state() == AuthState::firstLaunch && app->homePage(); }));

  // The master password twice; Enter goes from the first field to the second and sends the form.
  ASSERT_TRUE(until([&] { return focusName() == QStringLiteral("authPasswordField"); })) << focusName().toStdString();
  keyboard->type(QString::fromLatin1(kPassword));
  ASSERT_TRUE(press(XK_Return, [&] { return focusName() == QStringLiteral("authConfirmField"); }));
  ASSERT_TRUE(tabTo(QStringLiteral("authPasswordField"), true)) << "Shift Tab goes back up the form";
  ASSERT_TRUE(tabTo(QStringLiteral("authConfirmField")));
  keyboard->type(QString::fromLatin1(kPassword));
  keyboard->pressReturn();
  ASSERT_TRUE(untilState(AuthState::showingRecoveryKey));

  // The recovery key revealed, noted, and its confirmation answered.
  ASSERT_TRUE(tabTo(QStringLiteral("recoveryKeyBox")));
  ASSERT_TRUE(press(XK_Return, [&] {
    auto* key = find<QLabel>("recoveryKeyText");
    return key && !key->text().trimmed().isEmpty();
  }));
  // The program's own window frame from here on, as outside the tests.
  qunsetenv("KESTRAVIN_TEST_NO_DIALOGS");
  ASSERT_TRUE(tabTo(QStringLiteral("recoveryKeySaved")));
  ASSERT_TRUE(press(XK_Return, [&] { return dialogButton("recoveryKeyConfirmSaved") != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(expectFocusOnAControlOf(openRoute()));
  ASSERT_TRUE(tabTo(QStringLiteral("recoveryKeyConfirmSaved")));
  keyboard->pressReturn();
  ASSERT_TRUE(untilState(AuthState::unlocked));
  ASSERT_TRUE(until([&] { return shell() && shell()->isVisible(); }));

  // The first visit's help sheet goes with Escape; the import offer that follows is taken.
  ASSERT_TRUE(untilShown(QStringLiteral("help_sheet_all_topics")));
  ASSERT_TRUE(press(XK_Escape, [&] { return shown(QStringLiteral("help_sheet_all_topics")) == nullptr; }));
  ASSERT_TRUE(untilShown(QStringLiteral("import_suggestion_sheet")));
  ASSERT_NO_FATAL_FAILURE(expectFocusOnAControlOf(openRoute()));
  ASSERT_TRUE(tabTo(QStringLiteral("import_suggestion_primary")));
  ASSERT_TRUE(press(XK_Return, [&] { return shown(QStringLiteral("import_screen")) != nullptr; }));

  // The wizard: the browser's tile, its instructions, and the export picked in the file dialog by its path.
  ASSERT_TRUE(tabTo(QStringLiteral("importSource-googleChrome")));
  ASSERT_TRUE(press(XK_Return, [&] { return shown(QStringLiteral("importChooseFile")) != nullptr; }));
  ASSERT_TRUE(tabTo(QStringLiteral("importChooseFile")));
  keyboard->pressReturn();
  QPointer<QFileDialog> dialog;
  ASSERT_TRUE(until([&] {
    dialog = qobject_cast<QFileDialog*>(QApplication::activeWindow());
    return dialog && dialog->isVisible() && focus() && dialog->isAncestorOf(focus());
  })) << "the file dialog holds the keyboard";
  keyboard->type(csvPath);
  // The first Enter may only close the name's completion list.
  for (int i = 0; i < 3 && dialog; ++i) {
    keyboard->pressReturn();
    within(3'000, [&] { return !dialog || !dialog->isVisible(); });
  }
  ASSERT_TRUE(dialog.isNull() || !dialog->isVisible()) << "Enter took the typed path";
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("importConfirm")) != nullptr; }));
  ASSERT_TRUE(until([&] { return slot->isActiveWindow(); })) << "the window is active again after the dialog";
  QWidget* wizard = shown(QStringLiteral("import_screen"));
  ASSERT_TRUE(until([&] { return focus() && wizard->isAncestorOf(focus()) && onNamedTabStop(); }))
      << "after the dialog the next step's first control holds the focus, not " << focusClass();
  ASSERT_TRUE(tabTo(QStringLiteral("importConfirm")));
  ASSERT_TRUE(press(XK_Return, [&] { return shown(QStringLiteral("importDone")) != nullptr; }));
  ASSERT_TRUE(tabTo(QStringLiteral("importDone")));
  ASSERT_TRUE(press(XK_Return, [&] { return shown(QStringLiteral("import_screen")) == nullptr; }));
  ASSERT_TRUE(until([&] { return shell()->state().host().items().size() == 2; }));
  ASSERT_TRUE(until([&] { return onNamedTabStop(); })) << "the import's end leaves the focus on " << focusClass();

  // A new item by Ctrl N: the type picker's first tile, a title, saved by Ctrl S.
  keyboard->ctrl(XK_n);
  ASSERT_TRUE(until([&] { return focusName() == QStringLiteral("desk_new_search"); })) << focusName().toStdString();
  ASSERT_TRUE(press(XK_Down, [&] { return focusName().startsWith(QStringLiteral("desk_new_type_")); }));
  ASSERT_TRUE(press(XK_Return, [&] { return focusName() == QStringLiteral("desk_edit_field_title"); }));
  // The title, then the user name and the password a login needs, each reached by Tab.
  const auto typeInto = [&](const QString& name, const QString& text) {
    ASSERT_TRUE(tabTo(name)) << stops.join(u'|').toStdString();
    keyboard->type(text);
    ASSERT_TRUE(until([&] { return qobject_cast<QLineEdit*>(focus()) && qobject_cast<QLineEdit*>(focus())->text() == text; }));
  };
  ASSERT_NO_FATAL_FAILURE(typeInto(QStringLiteral("desk_edit_field_title"), QStringLiteral("Walked")));
  ASSERT_NO_FATAL_FAILURE(typeInto(QStringLiteral("desk_edit_field_username"), QStringLiteral("walker")));
  ASSERT_NO_FATAL_FAILURE(typeInto(QStringLiteral("desk_edit_field_password"), QStringLiteral("Walk-pass-3")));
  keyboard->ctrl(XK_s);
  ASSERT_TRUE(until([&] { return !idTitled(QStringLiteral("Walked")).isEmpty() && !shell()->state().editing; }))
      << "Ctrl S saves; the focus is on " << focusName().toStdString() << ", a route is "
      << (openRoute() ? openRoute()->accessibleName().toStdString() : "none") << ", editing "
      << shell()->state().editing;
  ASSERT_TRUE(until([&] { return onNamedTabStop(); })) << "Ctrl S leaves the focus on " << focusClass();
  const QString walked = idTitled(QStringLiteral("Walked"));
  const QString alpha = idTitled(QStringLiteral("alpha.example"));
  ASSERT_FALSE(alpha.isEmpty());

  // The list: one Tab stop whose current row the arrows move and Enter opens; alpha first, Walked last by name.
  ASSERT_TRUE(tabTo(QStringLiteral("desk_item_list"))) << stops.join(u'|').toStdString();
  ASSERT_TRUE(press(XK_Home, [&] { return shell()->itemList()->currentId() == alpha; }));
  ASSERT_TRUE(press(XK_Return, [&] { return currentItem() == alpha; })) << "Enter opens the current row";
  EXPECT_EQ(focusedRows(), 1) << "the current row is the one focused node";
  keyboard->press(XK_Down);
  ASSERT_TRUE(press(XK_Down, [&] { return shell()->itemList()->currentId() == walked; }));
  ASSERT_TRUE(press(XK_Return, [&] { return currentItem() == walked; })) << "Down and Enter open the new item again";

  // The table layout by the toolbar's switch; the first row checked by Space and moved to the trash.
  ASSERT_TRUE(tabTo(QStringLiteral("desk_seg_true")));
  ASSERT_TRUE(press(XK_space, [&] { return shell()->state().tableLayout; }));
  EXPECT_EQ(focusedRows(), 0) << "the hidden list reports no focused row";
  ASSERT_TRUE(tabTo(QStringLiteral("desk_table"))) << stops.join(u'|').toStdString();
  ASSERT_TRUE(press(XK_space, [&] { return shell()->state().bulkIds.size() == 1; }));
  const QString checked = *shell()->state().bulkIds.begin();
  ASSERT_TRUE(tabTo(QStringLiteral("desk_bulk_trash")));
  ASSERT_TRUE(press(XK_Return, [&] { return openRoute() != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(expectFocusOnAControlOf(openRoute()));
  ASSERT_TRUE(tabTo(QStringLiteral("trash_move_many_confirm_move"))) << stops.join(u'|').toStdString();
  ASSERT_TRUE(press(XK_Return, [&] { return shell()->state().host().items().size() == 2; }));
  EXPECT_TRUE(until([&] { return shell()->state().host().trashCount() == 1; }));
  for (const VaultItem& item : shell()->state().host().items()) EXPECT_NE(item.id, checked) << "the checked row stayed";
  // The notice's time runs out: the keyboard stands on a control of what is shown, not in the window's corner.
  ASSERT_TRUE(within(5'000, [&] { return shown(QStringLiteral("trash_moved_many_snackbar")) != nullptr; }));
  clock->advance(kTrashUndoNoticeMs);
  ASSERT_TRUE(within(5'000, [&] { return shown(QStringLiteral("trash_moved_many_snackbar")) == nullptr; }));
  settle();
  EXPECT_TRUE(onNamedTabStop()) << "the notice went and left the focus on " << focusClass();
  EXPECT_NE(focusName(), QStringLiteral("desk_sidebar_toggle")) << "the notice went and left the focus in the corner";

  // The Security pane's auto-lock, from the toolbar's settings button, the pane entries and the pane's rows.
  const int autoLock = scope->read(autoLockMinutesProvider).state();
  const int other = autoLock == 1 ? 15 : 1;
  ASSERT_TRUE(tabTo(QStringLiteral("desk_settings_button")));
  ASSERT_TRUE(press(XK_Return, [&] { return shell()->state().settingsOpen; }));
  // The search, then the entry of the pane shown, which the arrows move down to Security.
  ASSERT_TRUE(tabTo(QStringLiteral("settings_desk_search"))) << stops.join(u'|').toStdString();
  QWidget* search = focus();
  ASSERT_TRUE(press(XK_Tab, [&] { return focus() != search; }));
  ASSERT_TRUE(focusName().startsWith(QStringLiteral("settings_desk_nav_"))) << focusName().toStdString();
  for (int i = 0; i < 12 && focusName() != QStringLiteral("settings_desk_nav_security"); ++i) {
    const QString before = focusName();
    ASSERT_TRUE(press(XK_Down, [&] { return focusName() != before; })) << "Down stopped at " << before.toStdString();
  }
  ASSERT_EQ(focusName().toStdString(), "settings_desk_nav_security");
  ASSERT_TRUE(tabTo(QStringLiteral("settings_auto_lock_tile"))) << stops.join(u'|').toStdString();
  ASSERT_TRUE(press(XK_Return, [&] { return shown(QStringLiteral("settings_auto_lock_dialog")) != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(expectFocusOnAControlOf(openRoute()));
  ASSERT_TRUE(tabTo(QStringLiteral("settings_auto_lock_option_%1").arg(other)));
  // The choice that holds the keyboard shows it: its edge, mid-height, is drawn otherwise than another choice's.
  {
    const QImage held = focus()->grab().toImage();
    const QImage idle = shown(QStringLiteral("settings_auto_lock_option_%1").arg(other == 1 ? 0 : 1))->grab().toImage();
    const auto edge = [](const QImage& image) {
      return image.pixelColor(int(1 * image.devicePixelRatio()), image.height() / 2);
    };
    EXPECT_NE(edge(held), edge(idle)) << "the Auto-lock choice shows no sign of the focus";
  }
  ASSERT_TRUE(press(XK_Return, [&] { return scope->read(autoLockMinutesProvider).state() == other; }));
  ASSERT_TRUE(until([&] { return focusName() == QStringLiteral("settings_auto_lock_tile"); }))
      << "the focus comes back to the row, not " << focusName().toStdString();

  // Locked by its chord, unlocked by the password typed into the field that holds the focus.
  keyboard->ctrl(XK_l, true);
  ASSERT_TRUE(untilState(AuthState::locked));
  ASSERT_TRUE(until([&] { return focusName() == QStringLiteral("authPasswordField"); })) << focusName().toStdString();
  keyboard->type(QString::fromLatin1(kPassword));
  keyboard->pressReturn();
  ASSERT_TRUE(untilState(AuthState::unlocked));

  EXPECT_TRUE(frames.isEmpty()) << "Tab stopped at frames that show no focus: " << frames.join(u'|').toStdString();
}

TEST(KeyboardOnlyWalk, AFirstSessionFromSetUpToUnlockNeedsOnlyTheKeyboard) {
  if (qgetenv(kChildFlag) == "1") GTEST_SKIP();
  XServer x(1280, 800);
  ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
  WindowManager manager(x.display());
  ASSERT_TRUE(manager.ready()) << "openbox did not start";
  const ChildTestRun run = runTestOnDisplay(x.display(), kChildFlag,
                                            QStringLiteral("KeyboardWalkChild.AFirstSessionFromSetUpToUnlockNeedsOnlyTheKeyboard"));
  EXPECT_TRUE(run.passed()) << run.output.constData();
}

}  // namespace
}  // namespace kv::test
