// Where the keyboard goes on when a flow ends, in the shell at 1280 px through the real app root, every step by
// keys: after a theme is chosen, an item is opened from the security view, Share closes, a backup is saved and the
// imported file is deleted, the focus is on a visible, named control that shows it holds the focus. The save and
// open dialogs are the test's, at the process's edge.
#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"

#include <QAccessible>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

#include "app/features/import/import_screen.h"
#include "app/features/settings/password_input_page.h"
#include "app/features/trash/trash_actions.h"
#include "app/services/trash_service.h"
#include "platform/desktop/file_dialogs.h"
#include "tests/support/test_files.h"

namespace kv::test {
namespace {

// The test's answers, noting which control holds the keyboard as each dialog opens: a real dialog gives the
// keyboard back to that control when it closes.
class FocusNotingDialogs final : public FileDialogs {
 public:
  explicit FocusNotingDialogs(std::shared_ptr<PreparedFileDialogs> answers) : answers_(std::move(answers)) {}
  QCoro::Task<std::optional<QString>> savePath(QWidget* parent, FileDialogRequest request) override {
    note();
    return answers_->savePath(parent, std::move(request));
  }
  QCoro::Task<std::optional<QString>> openPath(QWidget* parent, FileDialogRequest request) override {
    note();
    return answers_->openPath(parent, std::move(request));
  }
  QStringList focusAtOpen;

 private:
  void note() {
    const QWidget* focus = QApplication::focusWidget();
    focusAtOpen.append(focus ? focus->objectName() : QStringLiteral("<none>"));
  }
  std::shared_ptr<PreparedFileDialogs> answers_;
};

class DeskFlowEndFocusTest : public DesktopShellAppTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files.isValid());
    beforeStart = [this](ScopedRootScope& root) { root.override<FileDialogs>(fileDialogsProvider, noting); };
    DesktopShellAppTest::SetUp();
    storeSample();
    openShellAt(1280);
  }

  static QString focusName() {
    QWidget* w = QApplication::focusWidget();
    return w ? w->metaObject()->className() + QStringLiteral(" ") + w->objectName() : QStringLiteral("<none>");
  }
  // Tab from the focus until the control named `name` holds it.
  static bool tabTo(const QString& name, int steps = 80) {
    for (int i = 0; i < steps; ++i) {
      QWidget* w = QApplication::focusWidget();
      if (w && w->objectName() == name) return true;
      QTest::keyClick(w ? w : QApplication::activeWindow(), Qt::Key_Tab);
      settle();
    }
    return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == name;
  }
  static void typeInto(QWidget* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(QApplication::focusWidget(), field) << focusName().toStdString();
    QTest::keyClicks(field, text);
    settle();
  }
  // The master-password page on top once its field holds the keyboard; with `confirm`, the page that asks a new
  // password twice.
  PasswordInputPage* passwordPage(bool confirm = false) {
    PasswordInputPage* page = nullptr;
    until([&] {
      page = qobject_cast<PasswordInputPage*>(shown(QStringLiteral("password_input_page")));
      return page && (page->confirmField() != nullptr) == confirm && QApplication::focusWidget() == page->passwordField();
    });
    EXPECT_NE(page, nullptr) << "the focus is on " << focusName().toStdString();
    return page && QApplication::focusWidget() == page->passwordField() ? page : nullptr;
  }
  // The shell's settings by the gear, by keyboard, then the pane's entry chosen by the arrows.
  void openSettingsPane(const QString& entry) {
    QWidget* gear = shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_settings_button"));
    ASSERT_NE(gear, nullptr);
    gear->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    ASSERT_TRUE(until([&] { return shell()->state().settingsOpen; }));
    ASSERT_TRUE(tabTo(QStringLiteral("settings_desk_search")));
    press(Qt::Key_Tab);
    for (int i = 0; i < 12 && QApplication::focusWidget() && QApplication::focusWidget()->objectName() != entry; ++i) {
      press(Qt::Key_Down);
    }
    ASSERT_EQ(QApplication::focusWidget()->objectName(), entry);
    press(Qt::Key_Return);
  }

  // The control that holds the focus is visible, named for a reader, takes the focus by Tab and draws itself
  // differently while it holds it: a keyboard user sees where the keyboard is.
  void expectVisibleNamedFocus(const char* flow) {
    SCOPED_TRACE(flow);
    settle();
    QPointer<QWidget> focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "the focus is nowhere";
    const std::string name = focusName().toStdString();
    EXPECT_NE(focus.data(), shell()) << "the focus is on the shell itself, which shows nothing";
    EXPECT_TRUE(focus->isVisible()) << focusName().toStdString();
    EXPECT_EQ(focus->window(), slot->window()) << focusName().toStdString();
    EXPECT_TRUE(focus->focusPolicy() & Qt::TabFocus) << focusName().toStdString() << " is no Tab stop";
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(focus);
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->text(QAccessible::Name).trimmed().isEmpty()) << focusName().toStdString() << " has no name";
    const QImage held = focus->grab().toImage();
    shell()->setFocus(Qt::OtherFocusReason);
    settle();
    ASSERT_TRUE(focus);
    EXPECT_NE(held, focus->grab().toImage()) << name << " shows no sign of the focus";
    focus->setFocus(Qt::TabFocusReason);
    settle();
  }

  // The security view by its segment in the toolbar, pressed by Space, once the health index is ready.
  void openSecurityView() {
    ASSERT_TRUE(until([&] { return shell()->state().health().ready; }));
    QWidget* security = shell()->findChild<QWidget*>(QStringLiteral("desk_seg_DeskMode.security"));
    ASSERT_NE(security, nullptr);
    security->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ASSERT_EQ(shell()->state().mode, DeskMode::security);
  }

  // The wizard from the backup pane's row for other apps, on the Chrome tile, a two-row export picked in the
  // open dialog and imported, up to its result step.
  ImportScreen* importTwoRows() {
    openSettingsPane(QStringLiteral("settings_desk_nav_backup"));
    if (HasFatalFailure()) return nullptr;
    EXPECT_TRUE(tabTo(QStringLiteral("settingsImportFromApp")));
    press(Qt::Key_Return);
    ImportScreen* wizard = nullptr;
    if (!until([&] {
          wizard = shell()->settingsScreen()->deskWizard();
          return wizard && wizard->isVisible();
        })) {
      return nullptr;
    }
    EXPECT_TRUE(tabTo(QStringLiteral("importSource-googleChrome")));
    press(Qt::Key_Return);
    dialogs->answer(writeTestFile(files, QStringLiteral("chrome.csv"),
                                  "name,url,username,password,note\nsite.example,https://site.example,me,pw-1,\n"
                                  "other.example,https://other.example,you,pw-2,\n"));
    EXPECT_TRUE(tabTo(QStringLiteral("importChooseFile")));
    press(Qt::Key_Return);
    if (!until([&] { return !wizard->busy() && wizard->step() == ImportScreen::Step::preview; })) return nullptr;
    EXPECT_TRUE(tabTo(QStringLiteral("importConfirm")));
    press(Qt::Key_Return);
    if (!until([&] { return wizard->step() == ImportScreen::Step::result && shown(QStringLiteral("importDone")); })) {
      return nullptr;
    }
    return wizard;
  }

  // The confirmation that opened, answered by Tab to its button `name` and Enter.
  void confirmByKeys(const QString& name) {
    ASSERT_TRUE(untilShown(name));
    ASSERT_TRUE(tabTo(name, 6));
    press(Qt::Key_Return);
  }
  // The list's second row moved to the trash by keys, from its row's menu or from the pane's More menu, up to
  // the notice that offers to restore it.
  void trashSecondRow(bool fromPane) {
    const qsizetype before = vault()->listState().items().size();
    QListView* list = shell()->itemList()->view();
    list->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Home);
    press(Qt::Key_Down);
    ASSERT_TRUE(shell()->itemList()->currentId().has_value());
    // The menu's entries by the arrows and Enter, once it shows (the pane's runs a loop of its own).
    const auto chooseTrash = [](int downs) {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return false;
      for (int i = 0; i < downs; ++i) QTest::keyClick(menu, Qt::Key_Down);
      QTest::keyClick(menu, Qt::Key_Return);
      return true;
    };
    if (fromPane) {
      press(Qt::Key_Return);
      ASSERT_TRUE(tabTo(QStringLiteral("desk_view_more")));
      auto* poll = new QTimer(shell());
      QObject::connect(poll, &QTimer::timeout, poll, [poll, chooseTrash] {
        if (chooseTrash(1)) poll->deleteLater();
      });
      poll->start(10);
      press(Qt::Key_Space);
    } else {
      press(Qt::Key_Menu);
      ASSERT_TRUE(until([&] { return QApplication::activePopupWidget() != nullptr; }));
      ASSERT_TRUE(chooseTrash(4));
    }
    ASSERT_NO_FATAL_FAILURE(confirmByKeys(QStringLiteral("trash_move_confirm_delete")));
    ASSERT_TRUE(untilShown(QStringLiteral("trash_moved_snackbar")));
    ASSERT_TRUE(until([&] { return vault()->listState().items().size() == before - 1; }));
    settle();
  }

  std::shared_ptr<PreparedFileDialogs> dialogs = std::make_shared<PreparedFileDialogs>();
  std::shared_ptr<FocusNotingDialogs> noting = std::make_shared<FocusNotingDialogs>(dialogs);
  QTemporaryDir files;
};

TEST_F(DeskFlowEndFocusTest, AThemeChosenLeavesTheFocusOnItsSegment) {
  ASSERT_NO_FATAL_FAILURE(openSettingsPane(QStringLiteral("settings_desk_nav_appearance")));
  ASSERT_TRUE(tabTo(QStringLiteral("desk_seg_theme_dark")));
  press(Qt::Key_Space);
  ASSERT_TRUE(until([&] { return scope->read(themeProvider).state() == ThemeMode::dark; }));
  expectVisibleNamedFocus("theme chosen");
}

TEST_F(DeskFlowEndFocusTest, AnItemOpenedFromTheSecurityViewLeavesTheFocusOnItsRow) {
  ASSERT_NO_FATAL_FAILURE(openSecurityView());
  ASSERT_TRUE(tabTo(QStringLiteral("desk_fix_mail")));
  press(Qt::Key_Return);
  ASSERT_EQ(shell()->state().selectedId, std::optional<QString>("mail"));
  ASSERT_TRUE(until([&] { return QApplication::focusWidget() == shell()->itemList()->view(); })) << focusName().toStdString();
  EXPECT_EQ(shell()->itemList()->currentId(), std::optional<QString>("mail")) << "the keyboard stands at its row";
  expectVisibleNamedFocus("item opened from the security view");
}

TEST_F(DeskFlowEndFocusTest, AFindingCardShowsItsRingAndItsEnterEndsOnTheFirstControlOfItsItems) {
  ASSERT_NO_FATAL_FAILURE(openSecurityView());
  ASSERT_TRUE(tabTo(QStringLiteral("desk_find_weak")));
  expectVisibleNamedFocus("finding card");
  press(Qt::Key_Return);
  ASSERT_EQ(shell()->state().mode, DeskMode::vault);
  ASSERT_TRUE(until([&] { return QApplication::focusWidget() && shell()->isAncestorOf(QApplication::focusWidget()); }));
  expectVisibleNamedFocus("finding opened by Enter");
}

TEST_F(DeskFlowEndFocusTest, TheGeneratorsLengthSliderShowsItsRing) {
  QWidget* opener = shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_generator_button"));
  ASSERT_NE(opener, nullptr);
  opener->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Return);
  ASSERT_TRUE(untilShown(QStringLiteral("generator_length")));
  ASSERT_TRUE(tabTo(QStringLiteral("generator_length"), 30));
  QWidget* slider = QApplication::focusWidget();
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(slider);
  ASSERT_NE(node, nullptr);
  EXPECT_FALSE(node->text(QAccessible::Name).trimmed().isEmpty()) << "the length slider has no name";
  // The dialog keeps the keyboard: the slider is drawn with the focus and again once Shift Tab moved it on.
  const QImage held = slider->grab().toImage();
  press(Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_NE(QApplication::focusWidget(), slider);
  EXPECT_NE(held, slider->grab().toImage()) << "the length slider shows no sign of the focus";
}

TEST_F(DeskFlowEndFocusTest, ShareClosedGivesTheFocusBackToTheShareButton) {
  shell()->itemList()->view()->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Home);
  press(Qt::Key_Return);
  ASSERT_TRUE(shell()->state().selectedId.has_value());
  ASSERT_TRUE(tabTo(QStringLiteral("desk_view_share")));
  press(Qt::Key_Return);
  PasswordInputPage* page = passwordPage();
  ASSERT_NE(page, nullptr);
  typeInto(page->passwordField(), QString::fromLatin1(kPassword));
  press(Qt::Key_Return);
  ASSERT_TRUE(untilShown(QStringLiteral("share_text_dialog")));
  press(Qt::Key_Escape);
  ASSERT_TRUE(untilGone(QStringLiteral("share_text_dialog")));
  EXPECT_EQ(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(),
            QStringLiteral("desk_view_share"))
      << "the focus is on " << focusName().toStdString();
  expectVisibleNamedFocus("Share closed");
}

TEST_F(DeskFlowEndFocusTest, ABackupSavedLeavesTheFocusOnTheExportRow) {
  ASSERT_NO_FATAL_FAILURE(openSettingsPane(QStringLiteral("settings_desk_nav_backup")));
  ASSERT_TRUE(tabTo(QStringLiteral("settings_export_vault")));
  press(Qt::Key_Return);
  ASSERT_TRUE(untilShown(QStringLiteral("exportFormatEncrypted")));
  ASSERT_TRUE(tabTo(QStringLiteral("exportFormatEncrypted"), 10));
  press(Qt::Key_Return);
  PasswordInputPage* gate = passwordPage();
  ASSERT_NE(gate, nullptr);
  typeInto(gate->passwordField(), QString::fromLatin1(kPassword));
  press(Qt::Key_Return);
  PasswordInputPage* backup = passwordPage(true);
  ASSERT_NE(backup, nullptr);
  typeInto(backup->passwordField(), QStringLiteral("Violet-Harbour-Tandem-83"));
  ASSERT_TRUE(tabTo(backup->confirmField()->objectName(), 6));
  typeInto(backup->confirmField(), QStringLiteral("Violet-Harbour-Tandem-83"));
  dialogs->answer(files.filePath(QStringLiteral("backup.json")));
  press(Qt::Key_Return);
  // The flow ends with its notice.
  ASSERT_TRUE(until([&] {
    for (QLabel* label : slot->findChildren<QLabel*>()) {
      if (label->isVisible() && label->text() == en().exportSuccess()) return true;
    }
    return false;
  }));
  ASSERT_TRUE(QFile::exists(files.filePath(QStringLiteral("backup.json"))));
  ASSERT_TRUE(untilGone(QStringLiteral("password_input_page")));
  settle();
  EXPECT_EQ(noting->focusAtOpen, QStringList{QStringLiteral("settings_export_vault")})
      << "the save dialog would give the keyboard back to another control";
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("settings_export_vault")) << focusName().toStdString();
  expectVisibleNamedFocus("backup saved");
}

TEST_F(DeskFlowEndFocusTest, TheImportsResultShowsItsFocusAndTheDeletedFileLeavesItOnAControl) {
  ImportScreen* wizard = importTwoRows();
  ASSERT_NE(wizard, nullptr);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(until([&] { return QApplication::focusWidget() && wizard->isAncestorOf(QApplication::focusWidget()); }))
      << focusName().toStdString();
  expectVisibleNamedFocus("import result step");

  ASSERT_TRUE(tabTo(QStringLiteral("importDeleteOriginal")));
  press(Qt::Key_Return);
  ASSERT_TRUE(untilShown(QStringLiteral("importDeleteOriginalConfirm")));
  ASSERT_TRUE(tabTo(QStringLiteral("importDeleteOriginalConfirm"), 6));
  press(Qt::Key_Return);
  ASSERT_TRUE(until([&] { return !QFile::exists(files.filePath(QStringLiteral("chrome.csv"))); }));
  ASSERT_TRUE(untilGone(QStringLiteral("importDeleteOriginalDialog")));
  expectVisibleNamedFocus("file deleted");
}

// An item moved to the trash by keys, from its row's menu or from the pane's More menu: when the notice's time is
// up the keyboard stands at the row that took the trashed one's place, not on the shell or in the window's corner.
TEST_F(DeskFlowEndFocusTest, ADeletesNoticeTimingOutLeavesTheKeyboardOnTheNextRow) {
  for (const bool fromPane : {false, true}) {
    SCOPED_TRACE(fromPane ? "the pane's More" : "the row's menu");
    ASSERT_NO_FATAL_FAILURE(trashSecondRow(fromPane));
    clock->advance(kTrashUndoNoticeMs);
    ASSERT_TRUE(untilGone(QStringLiteral("trash_moved_snackbar")));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), shell()->itemList()->view()) << focusName().toStdString();
    EXPECT_EQ(shell()->itemList()->currentId(), std::optional<QString>(fromPane ? "shop" : "mail"))
        << "the keyboard stands where the trashed row stood";
    expectVisibleNamedFocus("notice timed out");
  }
}

// The notice's Restore reached by Tab shows its ring; when the notice's time is up the keyboard goes back to the
// control Tab left.
TEST_F(DeskFlowEndFocusTest, TheNoticesRestoreShowsItsRingAndItsTimeUpGivesTheKeyboardBack) {
  ASSERT_NO_FATAL_FAILURE(trashSecondRow(false));
  auto* restore = shown(QStringLiteral("trash_moved_snackbar"))->findChild<QAbstractButton*>();
  ASSERT_NE(restore, nullptr);
  const QImage idle = restore->grab().toImage();
  QPointer<QWidget> left;
  for (int i = 0; i < 80 && QApplication::focusWidget() != restore; ++i) {
    left = QApplication::focusWidget();
    press(Qt::Key_Tab);
  }
  ASSERT_EQ(QApplication::focusWidget(), restore) << "Tab never reaches the notice's Restore";
  ASSERT_TRUE(left);
  EXPECT_NE(idle, restore->grab().toImage()) << "Restore shows no sign of the focus";
  clock->advance(kTrashUndoNoticeMs);
  ASSERT_TRUE(untilGone(QStringLiteral("trash_moved_snackbar")));
  settle();
  EXPECT_EQ(QApplication::focusWidget(), left.data()) << focusName().toStdString();
  expectVisibleNamedFocus("notice timed out on its Restore");
}

// Show and Hide in the pane and in the password history build their part anew: the keyboard stays on the same
// button of the new part, with its ring, each way.
TEST_F(DeskFlowEndFocusTest, ShowAndHideKeepTheKeyboardOnTheirButtonWhenThePaneIsBuiltAnew) {
  Json history = Json::array();
  history.push_back(Json{{"password", "old-1"}, {"changedAt", 1'690'000'000'000LL}});
  history.push_back(Json{{"password", "old-2"}, {"changedAt", 1'695'000'000'000LL}});
  storePayload(QStringLiteral("zed"), Json{{"title", "Zed"}, {"username", "me"}, {"password", "now"},
                                           {"category_type", "credential"}, {"passwordHistory", history},
                                           {"updated_at", 1'700'000'000'000LL}, {"created_at", 1'600'000'000'000LL}});
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return vault()->listState().items().size() == 4; }));
  shell()->itemList()->view()->setFocus(Qt::TabFocusReason);
  press(Qt::Key_End);
  ASSERT_EQ(shell()->itemList()->currentId(), std::optional<QString>("zed"));
  press(Qt::Key_Return);
  ASSERT_TRUE(untilShown(QStringLiteral("desk_hist_toggle")));
  QString historyReveal;
  for (QWidget* w : shell()->findChildren<QWidget*>()) {
    if (w->isVisible() && w->objectName().startsWith(QStringLiteral("desk_hist_reveal_"))) historyReveal = w->objectName();
  }
  ASSERT_FALSE(historyReveal.isEmpty());
  for (const QString& name : {QStringLiteral("desk_reveal_password"), historyReveal, QStringLiteral("desk_hist_toggle")}) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(tabTo(name));
    for (const char* way : {"first press", "second press"}) {
      SCOPED_TRACE(way);
      const QPointer<QWidget> before = QApplication::focusWidget();
      press(Qt::Key_Space);
      ASSERT_TRUE(until([&] { return !before || !before->isVisible(); })) << "the part was not built anew";
      settle();
      ASSERT_NE(QApplication::focusWidget(), nullptr);
      EXPECT_EQ(QApplication::focusWidget()->objectName(), name) << focusName().toStdString();
      EXPECT_NE(QApplication::focusWidget(), before.data());
      expectVisibleNamedFocus("after Show or Hide");
    }
  }
}

// In the trash by keys: Delete forever leaves the keyboard on the row that took the deleted one's place, and
// Empty trash, which leaves nothing to list, on the sidebar's entry that shows the trash.
TEST_F(DeskFlowEndFocusTest, DeleteForeverAndEmptyTrashLeaveTheKeyboardOnWhatIsLeft) {
  std::shared_ptr<TrashService> trash = scope->readShared(trashServiceProvider);
  for (const char* id : {"bank", "mail", "shop"}) ASSERT_TRUE(await(trash->moveToTrash(QString::fromLatin1(id))));
  DeskTrashView* view = openTrashWith(3);
  ASSERT_NE(view, nullptr);
  DeskTrashList* list = view->list();
  list->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Home);
  press(Qt::Key_Down);
  const QString second = list->currentIndex().data(DeskTrashModel::itemIdRole).toString();
  const QString third = list->model()->index(2, 0).data(DeskTrashModel::itemIdRole).toString();
  press(Qt::Key_Return);
  ASSERT_EQ(view->selectedId(), std::optional<QString>(second));
  ASSERT_TRUE(tabTo(QStringLiteral("desk_trash_delete")));
  press(Qt::Key_Return);
  ASSERT_NO_FATAL_FAILURE(confirmByKeys(QStringLiteral("trash_delete_forever_confirm")));
  ASSERT_TRUE(until([&] { return list->trashModel()->rowCount() == 2 && !view->working(); }));
  settle();
  EXPECT_EQ(QApplication::focusWidget(), list) << focusName().toStdString();
  EXPECT_EQ(list->currentIndex().data(DeskTrashModel::itemIdRole).toString(), third) << "the row that moved up";
  expectVisibleNamedFocus("Delete forever");

  ASSERT_TRUE(tabTo(QStringLiteral("desk_trash_empty_button")));
  press(Qt::Key_Return);
  ASSERT_NO_FATAL_FAILURE(confirmByKeys(QStringLiteral("trash_empty_confirm")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_trash_empty")) != nullptr; }));
  settle();
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("desk_side_trash")) << focusName().toStdString();
  expectVisibleNamedFocus("Empty trash");
}

// In the editor Shift Tab from the title stops at no bare scroll frame; its icon picker opened by keys and closed
// by Escape gives the keyboard back to the icon button.
TEST_F(DeskFlowEndFocusTest, TheEditorTabsOnlyAtControlsAndItsIconPickersEscapeGivesTheKeyboardBack) {
  shell()->itemList()->view()->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Home);
  press(Qt::Key_Return);
  ASSERT_TRUE(tabTo(QStringLiteral("desk_view_edit")));
  press(Qt::Key_Return);
  ASSERT_TRUE(untilShown(QStringLiteral("desk_edit_icon")));
  // Shift Tab back from the title out of the editor stops only at controls: never at the frame that scrolls it.
  ASSERT_TRUE(tabTo(QStringLiteral("desk_edit_field_title")));
  for (int i = 0; i < 3; ++i) {
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    QWidget* focus = QApplication::focusWidget();
    EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(focus) && !qobject_cast<QAbstractItemView*>(focus))
        << focusName().toStdString() << " is a scroll frame";
  }
  ASSERT_TRUE(tabTo(QStringLiteral("desk_edit_icon")));
  press(Qt::Key_Return);
  ASSERT_TRUE(untilShown(QStringLiteral("item_icon_picker")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("item_icon_picker"))->isAncestorOf(QApplication::focusWidget()); }))
      << focusName().toStdString();
  // Escape from a colour tile, past the picker's first controls.
  ASSERT_TRUE(tabTo(QStringLiteral("item_icon_color_0"), 8));
  press(Qt::Key_Escape);
  ASSERT_TRUE(untilGone(QStringLiteral("item_icon_picker")));
  settle();
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("desk_edit_icon")) << focusName().toStdString();
  expectVisibleNamedFocus("icon picker closed by Escape");
}

// A dialog of the shell takes Tab only at controls that show they hold it: never at the frame that scrolls its
// body. Each stop is drawn otherwise once Tab moved on (the dialog keeps the keyboard, so no other way to let go).
TEST_F(DeskFlowEndFocusTest, TabInADialogOfTheShellStopsOnlyAtItsVisibleControls) {
  shell()->itemList()->view()->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Slash, Qt::ControlModifier);
  ASSERT_TRUE(until([&] { return shortcutList() != nullptr; }));
  QWidget* dialog = shortcutList();
  QSet<QWidget*> seen;
  for (int i = 0; i < 8; ++i) {
    QPointer<QWidget> focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    const std::string name = focusName().toStdString();
    ASSERT_TRUE(dialog->isAncestorOf(focus) || focus->isAncestorOf(dialog)) << "Tab left the dialog for " << name;
    const bool first = !seen.contains(focus);
    seen.insert(focus);
    EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(focus.data()), nullptr) << name << " is a scroll frame";
    EXPECT_TRUE(focus->isVisible()) << name;
    EXPECT_TRUE(focus->focusPolicy() & Qt::TabFocus) << name;
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(focus)->text(QAccessible::Name).trimmed().isEmpty())
        << name << " has no name";
    const QImage held = focus->grab().toImage();
    press(Qt::Key_Tab);
    if (first && focus && QApplication::focusWidget() != focus) {
      EXPECT_NE(held, focus->grab().toImage()) << name << " shows no sign of the focus";
    }
  }
  press(Qt::Key_Escape);
  ASSERT_TRUE(until([&] { return shortcutList() == nullptr; }));
}

}  // namespace
}  // namespace kv::test
