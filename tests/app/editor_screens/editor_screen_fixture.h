#pragma once

// The item editor screen on a navigator over a real vault database under an installed data key, with the test
// clock driving every timer. Screens are driven through their widgets by object name.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <optional>

#include "app/features/editor/add_item_form.h"
#include "app/features/editor/add_item_screen.h"
#include "app/features/trash/trash_actions.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "app/models/password_template.h"
#include "app/services/trash_service.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar_host.h"
#include "tests/app/database/database_test_support.h"
#include "tests/app/editor/editor_fixture.h"
#include "tests/support/visible_widget.h"

namespace kv::test {

class EditorScreenTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
    std::shared_ptr<DatabaseService> shared(service.get(), [](DatabaseService*) {});
    scope.override<DatabaseService>(databaseServiceProvider, shared);
    TemplateRepository::clearCachesForTest();
    TemplateRepository repository(
        [](const QString&) { return std::optional<QByteArray>(QByteArray(kEditorTemplates)); });
    repository.loadTemplates();

    window = std::make_unique<ui::Navigator>();
    window->resize(520, 1400);
    home = new QWidget;
    home->setObjectName(QStringLiteral("home"));
    // Undo notices are allowed while the vault screen's guard lives.
    guard = new TrashUndoLockGuard(home);
    window->push(guard);
    window->show();
    settle();
  }

  void TearDown() override {
    window.reset();
    settle();
    TemplateRepository::clearCachesForTest();
    DatabaseTest::TearDown();
  }

  static void settle() {
    for (int i = 0; i < 40; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // Runs the event loop until done() holds; the database and the key service answer from worker threads.
  static bool waitUntil(const std::function<bool()>& done) {
    const bool reached = QTest::qWaitFor(done, 10000);
    settle();
    return reached && done();
  }

  // Pushes a screen the way the openers do; its result is in `result` once it closed.
  AddItemScreen* open(AddItemScreenArgs args) {
    opened.emplace(AddItemScreen::open(guard, std::move(args)));
    settle();
    auto* page = qobject_cast<AddItemScreen*>(window->currentPage());
    if (page) waitUntil([page] { return !page->form().isLoadingPayload; });
    return page;
  }
  bool closed() const { return opened && opened->isReady(); }
  bool result() { return await(std::move(*opened)); }

  AddItemScreen* screen() const { return qobject_cast<AddItemScreen*>(window->currentPage()); }

  template <typename T = QWidget>
  T* find(const QString& name) const {
    AddItemScreen* page = screen();
    if (!page) return nullptr;
    for (T* widget : page->findChildren<T*>(name)) {
      if (widget->isVisibleTo(page)) return widget;
    }
    return nullptr;
  }
  // A visible button of a dialog or sheet anywhere in the window.
  QAbstractButton* anyButton(const QString& name) const { return test::findVisibleWidget<QAbstractButton>(name); }
  void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    button->click();
    settle();
  }
  void click(const QString& name) { click(find<QAbstractButton>(name)); }
  // Saves and waits until the page closed.
  bool saveAndClose() {
    click(QStringLiteral("add_item_save"));
    return waitUntil([this] { return closed(); });
  }
  void type(const QString& name, const QString& text) {
    QLineEdit* edit = find<QLineEdit>(name);
    ASSERT_NE(edit, nullptr) << name.toStdString();
    edit->setFocus();
    edit->selectAll();
    if (text.isEmpty()) {
      QTest::keyClick(edit, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(edit, text);
    }
    settle();
  }
  QString textOf(const QString& name) const {
    if (auto* edit = find<QLineEdit>(name)) return edit->text();
    if (auto* multi = find<QPlainTextEdit>(name)) return multi->toPlainText();
    ADD_FAILURE() << "no input " << name.toStdString();
    return {};
  }
  // Runs one entry of a row's type menu.
  void chooseMenuEntry(int row, const QString& entry) {
    auto* rowWidget = find<QWidget>(QStringLiteral("custom-row-") + QString::number(row));
    ASSERT_NE(rowWidget, nullptr);
    auto* menuButton = rowWidget->findChild<QToolButton*>(QStringLiteral("custom-field-type"));
    ASSERT_NE(menuButton, nullptr);
    QAction* action = menuButton->menu()->findChild<QAction*>(entry);
    ASSERT_NE(action, nullptr) << entry.toStdString();
    action->trigger();
    settle();
  }
  // Back through the title bar, which honours the unsaved-changes guard.
  void back() { click(QStringLiteral("add_item_back")); }
  ui::SnackBarHost& snacks() { return ui::SnackBarHost::of(window.get()); }

  // A stored row the way the database keeps it.
  VaultItem storedLogin(const QString& id, Json extra = Json::object()) {
    Json payload{{"category_type", "credential"}, {"username", "alice"}, {"password", "old-secret"},
                 {"url", "https://example.com"}, {"created_at", 400}, {"updated_at", 1000}};
    for (auto it = extra.begin(); it != extra.end(); ++it) payload[it.key()] = it.value();
    insert(id, payload);
    return *await(service->readVaultRow(id)).item;
  }

  const AppLocalizations& en() const { return englishAppLocalizations(); }

  std::unique_ptr<ui::Navigator> window;
  QWidget* home = nullptr;
  TrashUndoLockGuard* guard = nullptr;
  std::optional<QCoro::Task<bool>> opened;
};

}  // namespace kv::test
