#pragma once

// The trash screens and actions over a real vault database, a lock owner with a fake key service, the test clock
// (which drives the snack bars' timers) and an English catalogue.

#include "app/features/auth/auth_notifier.h"
#include "app/features/trash/trash_actions.h"
#include "app/state/vault_filter_state.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "app/services/trash_service.h"
#include "platform/ui/snack_bar_host.h"
#include "tests/app/auth/auth_test_support.h"
#include "tests/app/database/database_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include "tests/support/visible_widget.h"

namespace kv::test {

class TrashUiTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
    scope.override<DatabaseService>(databaseServiceProvider,
                                    std::shared_ptr<DatabaseService>(service.get(), [](DatabaseService*) {}));
    auth = rig.make();
    auth->setUnlocked();
    scope.override<AuthNotifier>(authProvider, auth);
    trash = scope.readShared(trashServiceProvider);
    window = std::make_unique<QWidget>();
    window->resize(480, 900);
    layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
  }

  void TearDown() override {
    // No guard may leave undo notices switched on for the next test.
    closeTrashUndoNoticesOnLock(nullptr);
    window.reset();
    settle();
    scope.reset();
    DatabaseTest::TearDown();
  }

  // Places a part in the window and shows it.
  template <typename Part>
  Part* place(Part* part) {
    layout->addWidget(part);
    window->show();
    settle();
    return part;
  }

  static void settle() {
    for (int i = 0; i < 20; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // Waits for work of the database's worker to come back to the event loop.
  template <typename Predicate>
  static bool eventually(Predicate predicate) {
    const bool met = QTest::qWaitFor(predicate, 10'000);
    settle();
    return met;
  }

  ui::SnackBarHost& messenger() { return ui::SnackBarHost::of(window.get()); }
  QString snackKey() { return messenger().isShowing() ? messenger().currentKey() : QString(); }
  QString snackText() {
    QWidget* bar = messenger().currentBar();
    if (bar == nullptr) return {};
    auto* text = bar->findChild<QLabel*>(QStringLiteral("kvSnackBarText"));
    return text ? text->text() : QString();
  }
  QPushButton* snackAction() {
    QWidget* bar = messenger().currentBar();
    return bar ? bar->findChild<QPushButton*>(QStringLiteral("kvSnackBarAction")) : nullptr;
  }

  // A visible button of an open dialog (or of the window).
  static QPushButton* visibleButton(const QString& name) { return test::findVisibleWidget<QPushButton>(name); }
  static void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
  }
  void seconds(double n) {
    clock->advance(static_cast<qint64>(n * 1000));
    settle();
  }

  // An item moved to the trash `daysAgo` days before now.
  void trashed(const QString& id, Json payload = Json::object(), qint64 daysAgo = 0) {
    insert(id, std::move(payload));
    const qint64 now = clock->nowMs();
    clock->setNowMs(now - daysAgo * 86'400'000);
    ASSERT_TRUE(await(trash->moveToTrash(id)));
    clock->setNowMs(now);
  }
  bool inTrash(const QString& id) {
    for (const TrashEntry& entry : await(trash->list())) {
      if (entry.item.id == id) return true;
    }
    return false;
  }
  bool inVault(const QString& id) { return await(service->getVaultItem(id)).has_value(); }

  const AppLocalizations& en() const { return englishAppLocalizations(); }
  std::function<void()> countRestores() {
    return [this] { ++restoredCalls; };
  }

  AuthRig rig;
  std::shared_ptr<AuthNotifier> auth;
  std::shared_ptr<TrashService> trash;
  std::unique_ptr<QWidget> window;
  QVBoxLayout* layout = nullptr;
  int restoredCalls = 0;
};

}  // namespace kv::test
