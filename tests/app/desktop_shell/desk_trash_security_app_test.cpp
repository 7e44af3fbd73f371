// The shell's trash and security views as the program shows them: opened from the sidebar and the toolbar of the
// real app root, driven by real mouse input, with the trash's writes checked in the stored rows.
#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"

#include <QPushButton>
#include <QTextLayout>

#include "app/features/desktop_shell/desk_security_view.h"
#include "app/features/desktop_shell/desk_trash_list.h"
#include "app/features/desktop_shell/desk_trash_view.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "app/services/trash_service.h"
#include "app/features/desktop_shell/desk_item_table.h"
#include "tests/support/memory_scan.h"
#include "tests/support/visible_widget.h"

namespace kv::test {
namespace {

class DeskTrashAppTest : public DesktopShellAppTest {
 protected:
  void SetUp() override {
    DesktopShellAppTest::SetUp();
    trash = scope->readShared(trashServiceProvider);
  }
  void TearDown() override {
    trash.reset();
    DesktopShellAppTest::TearDown();
  }

  // Stores the items, trashes those named, and shows the shell at 1280.
  void prepare(const QStringList& live, const QStringList& trashed) {
    for (const QString& id : live + trashed) storeItem(id, id.toUpper() + QStringLiteral(" title"), "user", "pw");
    for (const QString& id : trashed) ASSERT_TRUE(await(trash->moveToTrash(id)));
    scope->read(vaultRefreshProvider).bump();
    widen(1280);
    ASSERT_TRUE(until([&] { return vault() && vault()->listState().items().size() == live.size(); }));
    ASSERT_TRUE(shellShown());
    dismissHelpSheet();
  }
  template <typename T = QWidget>
  T* part(const QString& name) const {
    return shell()->findChild<T*>(name);
  }
  void clickPart(const QString& name) {
    QWidget* w = part(name);
    ASSERT_NE(w, nullptr) << name.toStdString();
    ASSERT_TRUE(w->isVisible()) << name.toStdString();
    QTest::mouseClick(w, Qt::LeftButton);
    settle();
  }
  DeskTrashView* openTrash() {
    auto* entry = shell()->sidebar()->findChild<QWidget*>(QStringLiteral("desk_side_trash"));
    EXPECT_NE(entry, nullptr);
    if (!entry) return nullptr;
    QTest::mouseClick(entry, Qt::LeftButton);
    settle();
    DeskTrashView* view = nullptr;
    until([&] {
      view = part<DeskTrashView>(QStringLiteral("desk_trash_view"));
      return view && view->isVisible() && view->list()->isVisible();
    });
    return view;
  }
  void clickRow(DeskTrashView* view, const QString& id, bool onCheck = false) {
    DeskTrashList* list = view->list();
    const QRect at = onCheck ? list->checkRect(id) : list->rowRect(id);
    ASSERT_FALSE(at.isEmpty()) << id.toStdString();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onCheck ? at.center() : at.center() + QPoint(60, 0));
    settle();
  }
  static QPushButton* confirmButton(const QString& key) { return findVisibleWidget<QPushButton>(key); }
  bool inTrash(const QString& id) {
    for (const TrashEntry& e : await(trash->list())) {
      if (e.item.id == id) return true;
    }
    return false;
  }
  bool isLive(const QString& id) {
    const Json p = storedPayload(id);
    return p.is_object() && p.value("deleted", 0) == 0 && p.value("title", std::string()) != "";
  }
  QStringList rowsShown(DeskTrashView* view) {
    QStringList ids;
    for (const TrashEntry& e : view->list()->trashModel()->input().entries) ids.append(e.item.id);
    return ids;
  }

  std::shared_ptr<TrashService> trash;
};

// The sidebar's trash entry shows the shell's own trash view (no narrow page), and the search leaves it.
TEST_F(DeskTrashAppTest, TheSidebarOpensTheTrashViewInPlaceOfTheList) {
  QStringList trashed{"old1", "old2"};
  for (int i = 0; i < 8; ++i) trashed.append(QStringLiteral("more%1").arg(i));
  prepare({"keep"}, trashed);
  DeskTrashView* view = openTrash();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(shell()->state().trashOpen);
  EXPECT_FALSE(shell()->itemList()->isVisible());
  ASSERT_TRUE(until([&] { return rowsShown(view).size() == 10; }));
  EXPECT_EQ(part<QLabel>(QStringLiteral("desk_trash_count"))->text(), QStringLiteral("10"));
  EXPECT_EQ(part<QLabel>(QStringLiteral("desk_trash_count"))->accessibleName(), QStringLiteral("10 items"));
  // Every entry's icon is read, never more than the bound at once.
  ASSERT_TRUE(until([&] { return view->iconReadsRunning() == 0 && view->iconReadsWaiting() == 0; }));
  EXPECT_GE(view->iconReadsPeak(), 1);
  EXPECT_LE(view->iconReadsPeak(), DeskTrashView::kIconReadsAtOnce);
  EXPECT_EQ(part<QLabel>(QStringLiteral("desk_trash_select_item"))->text(), QStringLiteral("Select an item"));
  clickRow(view, "old1");
  EXPECT_EQ(view->selectedId(), std::optional<QString>("old1"));
  EXPECT_EQ(part<QLabel>(QStringLiteral("desk_trash_pane_title"))->text(), QStringLiteral("OLD1 title"));
  EXPECT_EQ(part<QLabel>(QStringLiteral("desk_trash_content_hidden"))->text(),
            QStringLiteral("The content of items in the trash is not shown. Restore the item to see or use it."));
  EXPECT_TRUE(view->checkedIds().isEmpty());
  // A window under 1100 gives the narrower list column.
  EXPECT_EQ(view->list()->width(), 372);
  widen(1099);
  EXPECT_EQ(view->list()->width(), 332);
  widen(1280);

  QTest::mouseClick(searchField(), Qt::LeftButton);
  QTest::keyClicks(searchField(), QStringLiteral("k"));
  settle();
  EXPECT_FALSE(shell()->state().trashOpen);
  EXPECT_EQ(part<DeskTrashView>(QStringLiteral("desk_trash_view")), nullptr);
}

// An item restored (here by another window) while the confirmation is open stays live: only trashed rows go.
// A title of 200 characters stands in the pane on two lines at most, the second ending in an ellipsis, above the
// type label and the buttons: no line of it is cut through or drawn over what follows.
TEST_F(DeskTrashAppTest, ALongTitleStandsOnTwoLinesAboveThePanesButtons) {
  QString title;
  while (title.size() < 200) title += QStringLiteral("Quarterly statement archive ");
  title = title.left(200);
  storeItem(QStringLiteral("long"), title, QStringLiteral("user"), QStringLiteral("pw"));
  ASSERT_TRUE(await(trash->moveToTrash(QStringLiteral("long"))));
  prepare({"keep"}, {});
  DeskTrashView* view = openTrash();
  ASSERT_NE(view, nullptr);
  ASSERT_NO_FATAL_FAILURE(clickRow(view, QStringLiteral("long")));
  auto* shown = part<QLabel>(QStringLiteral("desk_trash_pane_title"));
  ASSERT_TRUE(until([&] { return (shown = part<QLabel>(QStringLiteral("desk_trash_pane_title"))) && shown->isVisible(); }));
  settle();
  const QStringList lines = shown->text().split(u'\n');
  EXPECT_LE(lines.size(), 2) << shown->text().toStdString();
  EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << shown->text().toStdString();
  // The label holds what it shows, and what follows it starts below it.
  EXPECT_GE(shown->height(), shown->heightForWidth(shown->width()));
  EXPECT_GE(shown->height(), shown->fontMetrics().boundingRect(QRect(0, 0, shown->width(), 1 << 16), Qt::TextWordWrap,
                                                               shown->text()).height());
  QWidget* pane = shown->parentWidget();
  const int titleBottom = shown->mapTo(pane, QPoint(0, shown->height())).y();
  for (const char* below : {"desk_trash_pane_type", "desk_trash_restore", "desk_trash_delete"}) {
    QWidget* w = part(QString::fromLatin1(below));
    ASSERT_NE(w, nullptr) << below;
    EXPECT_GE(w->mapTo(pane, QPoint(0, 0)).y(), titleBottom) << below;
  }
}

TEST_F(DeskTrashAppTest, PermanentDeleteOfAnItemRestoredMeanwhileLeavesItLive) {
  prepare({"keep"}, {"back", "gone"});
  DeskTrashView* view = openTrash();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(until([&] { return rowsShown(view).size() == 2; }));
  clickRow(view, "back");
  clickPart(QStringLiteral("desk_trash_delete"));
  QPushButton* confirm = confirmButton(QStringLiteral("trash_delete_forever_confirm"));
  ASSERT_NE(confirm, nullptr);
  ASSERT_EQ(await(trash->restore(QStringLiteral("back"))).status, TrashRestoreStatus::restored);
  QTest::mouseClick(confirm, Qt::LeftButton);
  settle();
  ASSERT_TRUE(until([&] { return !view->working(); }));
  EXPECT_TRUE(isLive("back"));
  EXPECT_EQ(storedPayload("back").value("title", std::string()), "BACK title");
  // The vault list shows it again once it reloads.
  scope->read(vaultRefreshProvider).bump();
  EXPECT_TRUE(until([&] { return vault()->listState().items().size() == 2; }));
  EXPECT_FALSE(view->selectedId().has_value());
  ASSERT_TRUE(until([&] { return rowsShown(view) == QStringList{"gone"}; }));
  EXPECT_TRUE(inTrash("gone"));
}

// Checked entries restore and delete together; deleting from the pane an entry also checked unchecks it.
TEST_F(DeskTrashAppTest, CheckedEntriesRestoreAndDeleteTogether) {
  prepare({"keep"}, {"a", "b", "c", "d"});
  DeskTrashView* view = openTrash();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(until([&] { return rowsShown(view).size() == 4; }));
  clickRow(view, "a", true);
  clickRow(view, "b", true);
  EXPECT_EQ(view->checkedIds(), (QStringList{"a", "b"}));
  EXPECT_FALSE(view->selectedId().has_value());
  EXPECT_EQ(part<QLabel>(QStringLiteral("desk_trash_bulk_count"))->text(), QStringLiteral("2 Selected"));
  auto* selectAll = part<DeskButton>(QStringLiteral("desk_trash_select_all"));
  EXPECT_EQ(selectAll->spec().label, QStringLiteral("Select All"));
  clickPart(QStringLiteral("desk_trash_select_all"));
  EXPECT_EQ(view->checkedIds().size(), 4);
  EXPECT_EQ(selectAll->spec().label, QStringLiteral("Deselect All"));
  clickRow(view, "c", true);
  clickRow(view, "d", true);
  EXPECT_EQ(selectAll->spec().label, QStringLiteral("Select All"));

  clickPart(QStringLiteral("desk_trash_bulk_restore"));
  ASSERT_TRUE(until([&] { return !view->working() && rowsShown(view) == (QStringList{"c", "d"}); }));
  EXPECT_TRUE(isLive("a"));
  EXPECT_TRUE(isLive("b"));
  EXPECT_TRUE(view->checkedIds().isEmpty());
  EXPECT_FALSE(part(QStringLiteral("desk_trash_bulk_bar"))->isVisible());

  clickRow(view, "c", true);
  clickRow(view, "c");
  clickPart(QStringLiteral("desk_trash_delete"));
  QPushButton* confirm = confirmButton(QStringLiteral("trash_delete_forever_confirm"));
  ASSERT_NE(confirm, nullptr);
  QTest::mouseClick(confirm, Qt::LeftButton);
  ASSERT_TRUE(until([&] { return !view->working() && rowsShown(view) == QStringList{"d"}; }));
  EXPECT_FALSE(inTrash("c"));
  EXPECT_TRUE(view->checkedIds().isEmpty());
  EXPECT_FALSE(view->selectedId().has_value());
}

// Empty Trash deletes what its confirmation counted: an item trashed while it is open stays.
TEST_F(DeskTrashAppTest, EmptyTrashDeletesOnlyTheCountedItems) {
  prepare({"keep", "late"}, {"a", "b"});
  DeskTrashView* view = openTrash();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(until([&] { return rowsShown(view).size() == 2; }));
  clickPart(QStringLiteral("desk_trash_empty_button"));
  QPushButton* confirm = confirmButton(QStringLiteral("trash_empty_confirm"));
  ASSERT_NE(confirm, nullptr);
  ASSERT_TRUE(await(trash->moveToTrash(QStringLiteral("late"))));
  ASSERT_TRUE(until([&] { return rowsShown(view).size() == 3; }));
  QTest::mouseClick(confirm, Qt::LeftButton);
  ASSERT_TRUE(until([&] { return !view->working() && rowsShown(view) == QStringList{"late"}; }));
  EXPECT_FALSE(inTrash("a"));
  EXPECT_FALSE(inTrash("b"));
  EXPECT_TRUE(inTrash("late"));
  EXPECT_TRUE(isLive("keep"));

  // Restoring the last one leaves the empty state.
  clickRow(view, "late");
  clickPart(QStringLiteral("desk_trash_restore"));
  ASSERT_TRUE(until([&] {
    QWidget* empty = part(QStringLiteral("desk_trash_empty"));
    return empty && empty->isVisible();
  }));
  EXPECT_TRUE(isLive("late"));
}

// The toolbar's mode switch opens the security view; its finding cards and Open buttons lead back to the vault.
TEST_F(DeskTrashAppTest, TheSecurityViewShowsTheIndexAndLeadsBackToTheItems) {
  storeItem("mail", "Mail", "me@example.org", "x");
  storeItem("same1", "Same one", "u1", "Shared-Secret-Phrase-1");
  storeItem("same2", "Same two", "u2", "Shared-Secret-Phrase-1");
  storeItem("bank", "Bank", "acct", "correct-Horse-battery-staple-9");
  scope->read(vaultRefreshProvider).bump();
  widen(1280);
  ASSERT_TRUE(until([&] { return vault() && vault()->listState().items().size() == 4; }));
  dismissHelpSheet();
  ASSERT_TRUE(until([&] { return shell()->state().health().ready; }));
  auto* security = shell()->findChild<QWidget*>(QStringLiteral("desk_seg_DeskMode.security"));
  ASSERT_NE(security, nullptr);
  ASSERT_TRUE(security->isVisible());
  QTest::mouseClick(security, Qt::LeftButton);
  settle();
  EXPECT_EQ(shell()->state().mode, DeskMode::security);
  auto* view = part<DeskSecurityView>(QStringLiteral("desk_security_view"));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->isVisible());
  const DeskHealth& health = shell()->state().health();
  EXPECT_EQ(part<QLabel>(QStringLiteral("desk_score_value"))->text(), QString::number(health.score()));
  EXPECT_EQ(part<QLabel>(QStringLiteral("desk_find_reused_value"))->text(), QStringLiteral("2"));
  EXPECT_EQ(part<QLabel>(QStringLiteral("desk_find_breached_value"))->text(), QStringLiteral("—"));
  EXPECT_EQ(part<QLabel>(QStringLiteral("desk_find_breached_hint"))->text(), QStringLiteral("Not checked yet"));
  // Reused first, in the vault's order, then the weak one.
  QStringList fixIds;
  for (const DeskFixEntry& e : view->fixFirst()) fixIds.append(e.item.id);
  ASSERT_FALSE(fixIds.isEmpty());
  EXPECT_EQ(fixIds.mid(0, 2), (QStringList{"same1", "same2"}));
  EXPECT_TRUE(fixIds.contains("mail"));

  clickPart(QStringLiteral("desk_fix_mail"));
  EXPECT_EQ(shell()->state().mode, DeskMode::vault);
  EXPECT_EQ(shell()->state().selectedId, std::optional<QString>("mail"));
  EXPECT_EQ(part<DeskSecurityView>(QStringLiteral("desk_security_view")), nullptr);

  QTest::mouseClick(security, Qt::LeftButton);
  settle();
  clickPart(QStringLiteral("desk_find_reused"));
  EXPECT_EQ(shell()->state().mode, DeskMode::vault);
  EXPECT_EQ(shell()->state().view.healthFilter, std::optional<DeskHealthFilter>(DeskHealthFilter::reused));
  EXPECT_EQ(shell()->itemList()->model()->rowCount(), 2);
}

// The score caption in Japanese wraps only between words or around its " · ": never inside "満点". Checked at the
// widths where it takes two lines, as the label lays its text out.
TEST_F(DeskTrashAppTest, TheJapaneseScoreCaptionBreaksOnlyBetweenWords) {
  storeItem("mail", "Mail", "me@example.org", "x");
  scope->read(vaultRefreshProvider).bump();
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("ja"), {}, {}});
  widen(1280);
  ASSERT_TRUE(until([&] { return vault() && vault()->listState().items().size() == 1; }));
  dismissHelpSheet();
  ASSERT_TRUE(until([&] { return shell()->state().health().ready; }));
  auto* security = shell()->findChild<QWidget*>(QStringLiteral("desk_seg_DeskMode.security"));
  ASSERT_NE(security, nullptr);
  QTest::mouseClick(security, Qt::LeftButton);
  settle();
  int wrapped = 0;
  for (int width : {1280, 1100, 960}) {
    SCOPED_TRACE(width);
    widen(width);
    settle();
    auto* caption = part<QLabel>(QStringLiteral("desk_score_caption"));
    ASSERT_NE(caption, nullptr);
    ASSERT_TRUE(caption->isVisible());
    const QString text = caption->text();
    QTextLayout layout(text, caption->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(caption->contentsRect().width());
      const int start = line.textStart();
      lines << text.mid(start, line.textLength());
      if (start > 0) {
        EXPECT_TRUE(text[start - 1].isSpace()) << "a break inside a word: " << lines.join(u'|').toStdString();
      }
    }
    layout.endLayout();
    if (lines.size() > 1) ++wrapped;
    QString shown = text;
    shown.remove(QChar(0x2060));
    EXPECT_EQ(shown, LocalizationScope::instance().current()->deskScoreCaption());
  }
  EXPECT_GT(wrapped, 0) << "the caption took one line at every width: nothing was checked";
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
}

// A move to the trash, the restore and a tag change each open the item's payload and seal it again: after them
// and a lock, no copy of its user name, password, seed or notes is left in the process's writable memory. The
// plain build counts freed memory too; under the address sanitizer only what is still held.
TEST_F(DeskTrashAppTest, TrashRestoreAndATagChangeLeaveNoCopyOfTheItemsSecretsAfterALock) {
  // "Quill-Marsh-3381", "Amber-Falcon-Quartz-2290#", "KZXW6YTBOI4DQNRTGE2TSMZU" and "Heron-Gate-note-7714",
  // each unit one higher.
  const char16_t* user = u"Rvjmm.Nbsti.4492";
  const char16_t* password = u"Bncfs.Gbmdpo.Rvbsu{.3311$";
  const char16_t* seed = u"L[YX7ZUCPJ5ERSOSHF3UTN[V";
  const char16_t* notes = u"Ifspo.Hbuf.opuf.8825";
  openShellAt(1280);
  storeShiftedItem(QStringLiteral("wren"), QStringLiteral("Wren"),
                   {{"username", user}, {"password", password}, {"field_totp_seed", seed}, {"notes", notes}});
  // Stored before the vault is opened, as in an earlier session.
  app->lockNow();
  ASSERT_TRUE(untilState(AuthState::locked));
  unlockAgain();
  ASSERT_TRUE(until([&] { return shellShown() && vault()->listState().items().size() == 1; }));

  // The table's bulk bar: a tag added, then the item moved to the trash.
  QWidget* layout = shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_layout_switch"));
  ASSERT_NE(layout, nullptr);
  clickOn(layout->findChild<QWidget*>(QStringLiteral("desk_seg_true")));
  ASSERT_TRUE(until([&] { return shell()->itemTable() && shell()->itemTable()->rowOf("wren"); }));
  clickOn(shell()->itemTable()->rowOf("wren")->checkBox());
  clickOn(shown(QStringLiteral("desk_bulk_add_tag")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_tag_choice_work")) != nullptr; }));
  clickOn(shown(QStringLiteral("desk_tag_choice_work")));
  // Read back as the list reads it: a plain read of the payload here would leave copies of its own.
  ASSERT_TRUE(until([&] { return vault()->listState().tagsOf("wren").contains("Work"); }));
  clickOn(shown(QStringLiteral("desk_bulk_trash")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("trash_move_many_confirm_move")) != nullptr; }));
  clickOn(shown(QStringLiteral("trash_move_many_confirm_move")));
  ASSERT_TRUE(until([&] { return vault()->listState().items().isEmpty() && shell()->state().host().trashCount() == 1; }));

  // Back from the trash by its pane's Restore.
  DeskTrashView* view = openTrash();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(until([&] { return rowsShown(view) == QStringList{"wren"}; }));
  clickRow(view, "wren");
  clickPart(QStringLiteral("desk_trash_restore"));
  ASSERT_TRUE(until([&] { return vault()->listState().items().size() == 1; }));
  EXPECT_TRUE(vault()->listState().tagsOf("wren").contains("Work"));

  press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(untilState(AuthState::locked));
  clock->advance(3000);
  settle();
  const struct {
    const char* name;
    const char16_t* shifted;
  } secrets[] = {{"the user name", user}, {"the password", password}, {"the seed", seed}, {"the notes", notes}};
  for (const auto& secret : secrets) {
    EXPECT_FALSE(memoryHoldsShifted(secret.shifted, ScanScope::held)) << secret.name;
  }
}

}  // namespace
}  // namespace kv::test
