// The shared trash dialogs, the undo notice with its six seconds, the serialized restores and the lock guard.
#include "tests/app/trash/trash_ui_fixture.h"

#include "app/ui/theme/app_theme.h"
#include "platform/ui/modal_route.h"

namespace kv::test {
namespace {

using ConfirmStart = std::function<QCoro::Task<bool>(QWidget*)>;

// One dialog under test: how to start it, and the object names and texts it has to show. `start`
// returns the task still waiting for an answer, so the test can look at the open dialog first.
struct ConfirmCase {
  const char* name;
  ConfirmStart start;
  QString dialogKey;  // empty: the caller's dialog has no key of its own
  // `confirmKey` finds the button and, after the answer, also shows that the dialog has gone.
  QString confirmKey, title, message, confirmLabel;
};

class TrashConfirmTest : public TrashUiTest {
 protected:
  std::vector<ConfirmCase> cases() {
    // The last case's lambda captures `t` by reference and runs after cases() has returned, so
    // en() has to hand out an object that lives on.
    const AppLocalizations& t = en();
    return {
        {"one item", [](QWidget* c) { return confirmMoveToTrash(c); }, QStringLiteral("trash_move_confirm_dialog"),
         QStringLiteral("trash_move_confirm_delete"), QStringLiteral("Delete Item"),
         QStringLiteral("This item will be moved to the trash and deleted permanently after 30 days."),
         QStringLiteral("Delete")},
        {"a selection", [](QWidget* c) { return confirmMoveManyToTrash(c, 3); },
         QStringLiteral("trash_move_many_confirm_dialog"), QStringLiteral("trash_move_many_confirm_move"),
         QStringLiteral("Move to Trash"),
         QStringLiteral("3 items will be moved to the trash and deleted permanently after 30 days."),
         QStringLiteral("Move to Trash")},
        {"destructive",
         [&t](QWidget* c) {
           return confirmTrashDestructive(c, t.trashEmptyAction(), t.trashEmptyConfirm(1), t.trashEmptyAction(),
                                          QStringLiteral("trash_empty_confirm"));
         },
         QString(), QStringLiteral("trash_empty_confirm"), QStringLiteral("Empty Trash"),
         QStringLiteral("1 item will be deleted permanently on all your devices. This cannot be undone."),
         QStringLiteral("Empty Trash")},
    };
  }
};

// Runs each of the three dialogs once for each of the four answers, twelve rounds in all, and
// expects true for the confirm button alone.
TEST_F(TrashConfirmTest, OnlyTheConfirmButtonSaysYes) {
  window->show();
  settle();
  enum class Answer { confirm, cancel, escape, outside };
  for (const ConfirmCase& c : cases()) {
    for (Answer answer : {Answer::confirm, Answer::cancel, Answer::escape, Answer::outside}) {
      SCOPED_TRACE(std::string(c.name) + " answer " + std::to_string(static_cast<int>(answer)));
      // The task is kept and awaited only after the answer below; awaiting it here would block,
      // since the dialog is still open.
      QCoro::Task<bool> task = c.start(window.get());
      settle();
      QPushButton* confirm = visibleButton(c.confirmKey);
      QPushButton* cancel = visibleButton(QStringLiteral("trash_confirm_cancel"));
      ASSERT_NE(confirm, nullptr);
      ASSERT_NE(cancel, nullptr);
      // The buttons' parent is the dialog's content. Title and message are looked up inside it,
      // because the three dialogs use the same names for them.
      QWidget* content = confirm->parentWidget();
      if (!c.dialogKey.isEmpty()) {
        EXPECT_EQ(content->objectName(), c.dialogKey);
      }
      EXPECT_EQ(content->findChild<QLabel*>(QStringLiteral("trash_confirm_title"))->text(), c.title);
      EXPECT_EQ(content->findChild<QLabel*>(QStringLiteral("trash_confirm_message"))->text(), c.message);
      EXPECT_EQ(confirm->text(), c.confirmLabel);
      EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
      // Cancel comes first, the destructive action second.
      EXPECT_LT(cancel->geometry().x(), confirm->geometry().x());
      EXPECT_EQ(confirm->property(AppTheme::kButtonKindProperty).toString(), QStringLiteral("destructive"));
      // Escape goes to the modal route as a key press, and the tap outside is made by calling the
      // route directly.
      ui::ModalRoute* route = ui::ModalRoute::of(confirm);
      ASSERT_NE(route, nullptr);
      switch (answer) {
        case Answer::confirm: click(confirm); break;
        case Answer::cancel: click(cancel); break;
        case Answer::escape:
          QTest::keyClick(route, Qt::Key_Escape);
          settle();
          break;
        case Answer::outside: route->dismissFromOutside(); settle(); break;
      }
      EXPECT_EQ(await(std::move(task)), answer == Answer::confirm);
      // The dialog has to be gone before the next round, which looks for buttons with the same
      // names.
      EXPECT_EQ(visibleButton(c.confirmKey), nullptr);
    }
  }
}

class TrashUndoTest : public TrashUiTest {};

TEST_F(TrashUndoTest, RestoreWithinSixSecondsBringsTheItemBack) {
  // The guard comes first, because without one no notice with Restore is shown at all.
  place(new TrashUndoLockGuard(new QWidget));
  trashed(QStringLiteral("a"));
  trashed(QStringLiteral("b"));
  showMovedToTrashSnackBar(QStringLiteral("a"), en(), &messenger(), countRestores(), trash);
  // A second notice replaces the first rather than queueing behind it.
  showMovedToTrashSnackBar(QStringLiteral("b"), en(), &messenger(), countRestores(), trash);
  EXPECT_EQ(snackKey(), QStringLiteral("trash_moved_snackbar"));
  EXPECT_EQ(snackText(), QStringLiteral("Moved to the trash"));
  ASSERT_NE(snackAction(), nullptr);
  EXPECT_EQ(snackAction()->text(), QStringLiteral("Restore"));

  // 5.9 seconds is still inside the six, so the action must be there to click.
  seconds(5.9);
  ASSERT_NE(snackAction(), nullptr);
  click(snackAction());
  // The click only starts the restore, which ends later on the event loop, so the test waits for
  // the callback.
  ASSERT_TRUE(eventually([&] { return restoredCalls == 1; }));
  EXPECT_TRUE(inVault(QStringLiteral("b")));
  EXPECT_FALSE(inTrash(QStringLiteral("b")));
  // The notice for "a" was replaced, so its Restore went with it and "a" stays in the trash.
  EXPECT_TRUE(inTrash(QStringLiteral("a")));
  EXPECT_EQ(snackKey(), QStringLiteral("trash_notice"));
  EXPECT_EQ(snackText(), QStringLiteral("Item restored"));
  // The notice that reports the result offers nothing to undo.
  EXPECT_EQ(snackAction(), nullptr);
}

TEST_F(TrashUndoTest, AfterSixSecondsRestoreIsNoLongerOffered) {
  place(new TrashUndoLockGuard(new QWidget));
  trashed(QStringLiteral("a"));
  showMovedToTrashSnackBar(QStringLiteral("a"), en(), &messenger(), countRestores(), trash);
  // 5.999 seconds and then 0.001 more make exactly six: the notice is still there just before the
  // limit and gone when it is reached.
  seconds(5.999);
  EXPECT_EQ(snackKey(), QStringLiteral("trash_moved_snackbar"));
  seconds(0.001);
  EXPECT_FALSE(messenger().isShowing());
  EXPECT_EQ(snackAction(), nullptr);
  // Running out of time only takes the offer away; the item stays in the trash and no callback
  // runs.
  EXPECT_TRUE(inTrash(QStringLiteral("a")));
  EXPECT_EQ(restoredCalls, 0);
}

TEST_F(TrashUndoTest, TheGuardSwitchesUndoNoticesOnAndALockClosesThem) {
  trashed(QStringLiteral("a"));
  window->show();
  settle();
  // Before any guard started (and after a lock) nothing with Restore is shown.
  showMovedToTrashSnackBar(QStringLiteral("a"), en(), &messenger(), countRestores(), trash);
  EXPECT_FALSE(messenger().isShowing());

  auto* child = new QLabel(QStringLiteral("page"));
  auto* guard = place(new TrashUndoLockGuard(child));
  // Building the guard is what allows the notices; no other call is needed.
  EXPECT_TRUE(undoNoticesAllowed());
  EXPECT_EQ(guard->child(), child);
  EXPECT_TRUE(child->isVisible());
  // The guard becomes the parent of the page it wraps, so deleting the guard deletes the page as
  // well.
  EXPECT_EQ(child->parentWidget(), guard);

  showMovedToTrashSnackBar(QStringLiteral("a"), en(), &messenger(), countRestores(), trash);
  ASSERT_EQ(snackKey(), QStringLiteral("trash_moved_snackbar"));
  auth->lock();
  settle();
  // The lock closes the notice on show and also bars new ones, so that nothing can be restored
  // from a locked vault's screen.
  EXPECT_FALSE(messenger().isShowing());
  EXPECT_FALSE(undoNoticesAllowed());
  // A move that finishes after the lock shows no Restore notice; plain notices still show.
  showMovedManyToTrashSnackBar({QStringLiteral("a")}, en(), &messenger(), countRestores(), trash);
  EXPECT_FALSE(messenger().isShowing());
  showTrashNotice(&messenger(), en().trashActionFailed());
  EXPECT_EQ(snackKey(), QStringLiteral("trash_notice"));
  EXPECT_TRUE(inTrash(QStringLiteral("a")));

  // The guard built after the next unlock switches them on again.
  auth->setUnlocked();
  // The old guard goes first, so only the new one is left when the next notice is asked for.
  delete guard;
  place(new TrashUndoLockGuard(new QWidget));
  showMovedToTrashSnackBar(QStringLiteral("a"), en(), &messenger(), countRestores(), trash);
  EXPECT_EQ(snackKey(), QStringLiteral("trash_moved_snackbar"));
}

TEST_F(TrashUndoTest, TwoRestoresOfOneItemRestoreItOnce) {
  place(new TrashUndoLockGuard(new QWidget));
  trashed(QStringLiteral("a"));
  int doneCalls = 0;
  // Both restores are started before either is awaited, so they overlap. They must run one after
  // the other: the first brings the item back, and the second then finds it no longer in the
  // trash.
  auto first = restoreFromTrashWithFeedback(QStringLiteral("a"), en(), &messenger(), countRestores(), trash,
                                            [&] { ++doneCalls; });
  auto second = restoreFromTrashWithFeedback(QStringLiteral("a"), en(), &messenger(), countRestores(), trash);
  EXPECT_EQ(await(std::move(first)), TrashRestoreStatus::restored);
  EXPECT_EQ(await(std::move(second)), TrashRestoreStatus::notInTrash);
  settle();
  // The owner's callback runs for the restore that changed something, not for the one that came
  // too late.
  EXPECT_EQ(restoredCalls, 1);
  // Only the first call was given this callback, so one run is expected.
  EXPECT_EQ(doneCalls, 1);
  // The second restore ends last, so its notice is the one left on show.
  EXPECT_EQ(snackText(), QStringLiteral("This item is no longer in the trash."));
  EXPECT_TRUE(inVault(QStringLiteral("a")));
}

TEST_F(TrashUndoTest, RestoringASelectionReportsWhatCameBack) {
  place(new TrashUndoLockGuard(new QWidget));
  for (const char* id : {"a", "b", "c", "d"}) trashed(QString::fromLatin1(id));
  insert(QStringLiteral("live"));
  struct Case {
    QStringList ids;
    int restored;
    QString notice;
  };
  // The cases build on each other, so their order matters. The first names "a" twice and restores
  // two items. In the second, "b" is already back and "live" was never in the trash, which leaves
  // "c". In the third nothing is left to restore: "a" is back and "gone" does not exist.
  const std::vector<Case> cases{
      {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")}, 2, QStringLiteral("2 items restored")},
      {{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("live")}, 1, QStringLiteral("1 item restored")},
      {{QStringLiteral("a"), QStringLiteral("live"), QStringLiteral("gone")}, 0,
       QStringLiteral("These items are no longer in the trash.")},
  };
  int expectedCalls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ids.join(u',').toStdString());
    const auto result =
        await(restoreManyFromTrashWithFeedback(c.ids, en(), &messenger(), countRestores(), trash));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->restoredCount, c.restored);
    // The callback runs once for a whole selection, however many items came back, and not at all
    // when none did.
    if (c.restored > 0) ++expectedCalls;
    EXPECT_EQ(restoredCalls, expectedCalls);
    EXPECT_EQ(snackText(), c.notice);
  }
  // "d" was in the trash all along but in none of the selections, so it must not have moved.
  EXPECT_TRUE(inTrash(QStringLiteral("d")));
}

TEST_F(TrashUndoTest, TheSelectionNoticeRestoresTheIdsItWasGiven) {
  place(new TrashUndoLockGuard(new QWidget));
  trashed(QStringLiteral("a"));
  trashed(QStringLiteral("b"));
  trashed(QStringLiteral("c"));
  // An empty selection moved nothing, so no notice may appear.
  showMovedManyToTrashSnackBar({}, en(), &messenger(), countRestores(), trash);
  EXPECT_FALSE(messenger().isShowing());

  QStringList moved{QStringLiteral("a"), QStringLiteral("b")};
  showMovedManyToTrashSnackBar(moved, en(), &messenger(), countRestores(), trash);
  // The caller's list changes while the notice is on show. The notice must work on the two ids it
  // was given, so "c" has to stay in the trash.
  moved << QStringLiteral("c");
  EXPECT_EQ(snackKey(), QStringLiteral("trash_moved_many_snackbar"));
  EXPECT_EQ(snackText(), QStringLiteral("2 items moved to the trash"));
  seconds(5);
  click(snackAction());
  ASSERT_TRUE(eventually([&] { return restoredCalls == 1; }));
  EXPECT_EQ(snackText(), QStringLiteral("2 items restored"));
  EXPECT_TRUE(inVault(QStringLiteral("a")));
  EXPECT_TRUE(inVault(QStringLiteral("b")));
  EXPECT_TRUE(inTrash(QStringLiteral("c")));
}

TEST_F(TrashUndoTest, AStorageFailureIsLoggedByTypeAndReported) {
  place(new TrashUndoLockGuard(new QWidget));
  trashed(QStringLiteral("a"));
  auto db = await(service->database());
  // With its table renamed, the restore fails inside an open database, and a second rename can
  // undo the failure later.
  await(db->execute(QStringLiteral("ALTER TABLE VaultItems RENAME TO VaultItemsAside")));

  int doneCalls = 0;
  // nullopt stands for a failure, which keeps it apart from a status such as notInTrash.
  EXPECT_EQ(await(restoreFromTrashWithFeedback(QStringLiteral("a"), en(), &messenger(), countRestores(), trash,
                                               [&] { ++doneCalls; })),
            std::nullopt);
  // The done callback runs after a failure too, so a caller can end its waiting state there; the
  // restored callback does not run.
  EXPECT_EQ(doneCalls, 1);
  EXPECT_EQ(restoredCalls, 0);
  EXPECT_EQ(snackText(), QStringLiteral("This could not be completed. Please try again."));
  EXPECT_EQ(await(restoreManyFromTrashWithFeedback({QStringLiteral("a")}, en(), &messenger(), countRestores(), trash)),
            std::nullopt);
  EXPECT_EQ(snackText(), QStringLiteral("This could not be completed. Please try again."));

  const QStringList lines = logLines().filter(QStringLiteral("Trash:"));
  // One line for each of the two failed calls. This has to be an ASSERT, because the lines are
  // read by index below.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Trash: restore failed (")));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Trash: restore of a selection failed (")));
  for (const QString& line : lines) {
    // The line ends with the bracket around the error type, so no message text follows it.
    EXPECT_TRUE(line.endsWith(u')'));
    EXPECT_FALSE(line.contains(QStringLiteral("VaultItems")));  // the type only, never the message
  }

  // The failed restore left nothing pending: the next one runs.
  await(db->execute(QStringLiteral("ALTER TABLE VaultItemsAside RENAME TO VaultItems")));
  EXPECT_EQ(await(restoreFromTrashWithFeedback(QStringLiteral("a"), en(), &messenger(), countRestores(), trash)),
            TrashRestoreStatus::restored);
}

}  // namespace
}  // namespace kv::test
