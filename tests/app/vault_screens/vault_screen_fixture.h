/*
 * Drives a VaultScreen in tests: deps() takes its dependencies from the scope and swaps several
 * for lambdas that record into, or answer from, fields kept here. open() builds the screen on them
 * and waits until its first load has ended, so that a test can read rows straight away. Input
 * helpers find a card by its item id, send mouse events to the list's viewport and let the screen
 * settle. The lambdas capture the fixture itself, so an answer such as pickedCategory still takes
 * effect when a test sets it after open().
 */
#pragma once

// The vault list screen over a real vault database, the real trash actions and clipboard service, a fake host
// for the keep-on-screen card, a share presenter that records the text, and seams for the editor and pickers.

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/ui/parts/toast.h"
#include "app/features/vault/vault_desktop_host.h"
#include "app/state/vault_filter_state.h"
#include "app/features/vault/vault_item_card.h"
#include "app/features/vault/vault_screen.h"
#include "app/services/desktop/clipboard_service.h"
#include "app/services/desktop/keep_on_screen_service.h"
#include "platform/channel/binary_messenger.h"
#include "tests/app/desktop/fake_host.h"
#include "tests/app/vault_screens/card_menu.h"
#include "tests/app/trash/trash_ui_fixture.h"

namespace kv::test {

class VaultScreenTest : public TrashUiTest {
 protected:
  void SetUp() override {
    TrashUiTest::SetUp();
    // The clipboard belongs to the whole application, so text copied by an earlier test would
    // still be there.
    QGuiApplication::clipboard()->clear();
    keepHost.answer(QStringLiteral("startKeepOnScreen"), ChannelValue(true));
  }

  void TearDown() override {
    screen = nullptr;
    TovikToast::dismiss();
    // Tag filter and sort order live in the scope, not in the screen, so they are put back before
    // the base class tears down.
    scope.read(vaultTagFilterProvider).set({});
    scope.read(vaultSortProvider).set(VaultSortNotifier::kTitleAsc);
    TrashUiTest::TearDown();
  }

  VaultScreenDeps deps() {
    VaultScreenDeps d = VaultScreenDeps::fromScope(scope);
    d.firstRunOffers = false;
    d.clipboard = std::make_shared<ClipboardService>(nullptr, timers);
    // Kept here as well, so a test can look at the very service the screen copies through; another
    // deps() call replaces it.
    clipboard = d.clipboard;
    d.keepOnScreen = std::make_shared<KeepOnScreenService>(&pair.application());
    d.sharePresenter = [this](QString text, QRect origin) -> QCoro::Task<void> {
      // Kept past the view: a copy of its own, since the text is wiped once the view has closed.
      shared.append(QString(text.constData(), text.size()));
      origins.append(origin);
      co_return;
    };
    d.confirmMasterPassword = [this](QWidget*, QString title, QString message) -> QCoro::Task<bool> {
      // Index 0 holds the title and index 1 the message of the latest request; confirmAsked counts
      // the requests.
      confirmTexts = {title, message};
      ++confirmAsked;
      co_return confirmAnswer;
    };
    d.openEditor = [this](QWidget*, AddItemScreenArgs args) -> QCoro::Task<bool> {
      editorOpened.append(args);
      co_return editorSaves;
    };
    d.pickCategory = [this](QWidget*) -> QCoro::Task<std::optional<QString>> { co_return pickedCategory; };
    d.pickTemplate = [this](QWidget*) -> QCoro::Task<std::optional<TemplatePickerResult>> {
      ++templatePickerOpened;
      co_return pickedTemplate;
    };
    d.useDesktopShell = [this](const QWidget*) { return wide; };
    d.buildDesktopShell = {};
    return d;
  }

  VaultScreen* open(VaultScreenDeps d) {
    // As the home screen places it: inside the guard that allows undo notices while unlocked.
    screen = new VaultScreen(std::move(d));
    place(new TrashUndoLockGuard(screen));
    // EXPECT, because a gtest ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(eventually([this] { return !screen->listState().loading(); }));
    return screen;
  }
  VaultScreen* open() { return open(deps()); }

  // Waits for the next load to install its result.
  void reloaded(int before) {
    // Take before ahead of the action that causes the load: with before = 1 this waits until the
    // count reaches 2.
    EXPECT_TRUE(eventually([&] { return screen->listState().installedLoads() > before; }));
  }

  QStringList rowIds() const {
    QStringList ids;
    VaultListModel* m = screen->model();
    for (int r = 0; r < m->rowCount(); ++r) {
      const QString id = m->index(r).data(VaultListModel::ItemIdRole).toString();
      // Rows without an item id are left out, so the list can be shorter than rowCount().
      if (!id.isEmpty()) ids.append(id);
    }
    return ids;
  }
  QModelIndex row(const QString& id) const {
    return screen->model()->indexOfKey(QStringLiteral("vault_row_") + id);
  }
  QPoint centreOf(const QString& id) const {
    const QModelIndex index = row(id);
    EXPECT_TRUE(index.isValid()) << id.toStdString();
    // visualRect() is relative to the viewport, so the row is scrolled into view first; otherwise
    // the click could land outside it.
    screen->listView()->scrollTo(index);
    return screen->listView()->visualRect(index).center();
  }
  void tap(const QString& id) {
    QTest::mouseClick(screen->listView()->viewport(), Qt::LeftButton, {}, centreOf(id));
    settle();
  }
  void longPress(const QString& id) {
    QWidget* viewport = screen->listView()->viewport();
    const QPoint at = centreOf(id);
    QTest::mousePress(viewport, Qt::LeftButton, {}, at);
    // Dividing by 1000.0 keeps the fraction: 500 ms would give 0.5, where whole-number division
    // gives 0.
    seconds(VaultItemCardDelegate::kLongPressMs / 1000.0);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    settle();
  }
  // Opens the card's "more" menu and picks the entry of value ("copy", "keep_on_screen", "share", "delete").
  void menu(const QString& id, const QString& value) {
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(row(id).isValid());
    QMenu* popup = openCardMenu(*screen, id);
    settle();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->objectName(), QStringLiteral("vault_row_menu_") + id);
    QAction* action = popup->findChild<QAction*>(QStringLiteral("vault_menu_") + value);
    ASSERT_NE(action, nullptr);
    action->trigger();
    // Triggering an action from code does not close its menu.
    popup->close();
    settle();
  }

  template <typename W>
  W* part(const QString& name) const {
    // Finds hidden widgets too, so tests check isVisible() separately; an unknown name gives null.
    return screen->findChild<W*>(name);
  }
  QString countLine() const { return part<QLabel>(QStringLiteral("vault_item_count"))->text(); }
  QString toastText() const {
    TovikToastPill* pill = TovikToast::current();
    return pill ? pill->message() : QString();
  }

  // Declared before keepHost, which is built from it and must be destroyed first.
  MessengerPair pair;
  FakeHostChannel keepHost{pair.host(), KeepOnScreenService::kChannelName};
  std::shared_ptr<ClipboardService> clipboard;
  VaultScreen* screen = nullptr;
  QStringList shared;
  QList<QRect> origins;
  QStringList confirmTexts;
  int confirmAsked = 0;
  bool confirmAnswer = true;
  QList<AddItemScreenArgs> editorOpened;
  bool editorSaves = false;
  std::optional<QString> pickedCategory;
  std::optional<TemplatePickerResult> pickedTemplate;
  int templatePickerOpened = 0;
  bool wide = false;
};

}  // namespace kv::test
