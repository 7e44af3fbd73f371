#pragma once

// Screens over a real vault database in a folder of their own (the tag records live there), shown in a navigator
// window on the offscreen platform.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <memory>

#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "app/services/tag_service.h"
#include "app/services/trash_service.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/navigator.h"
#include "tests/app/database/database_test_support.h"
#include "tests/support/visible_widget.h"

namespace kv::test {

class TagScreenTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
    scope.override<DatabaseService>(databaseServiceProvider,
                                    std::shared_ptr<DatabaseService>(service.get(), [](DatabaseService*) {}));
    tags = std::make_shared<TagService>(*service);
    scope.override<TagService>(tagServiceProvider, tags);
    window = std::make_unique<ui::Navigator>();
    window->resize(520, 900);
    home = new QWidget;
    window->push(home);
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    settle();
  }

  void TearDown() override {
    window.reset();
    settle();
    // The notifiers hold the service; they go first.
    scope.reset();
    DatabaseTest::TearDown();
  }

  static void settle() {
    for (int i = 0; i < 40; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // Work on the database's thread or the network ends in events of this loop: waits for them, bounded.
  static bool waitFor(const std::function<bool()>& done) {
    const bool met = QTest::qWaitFor(done, 10000);
    settle();
    return met;
  }

  // The visible widget of that name in any window, or null.
  template <typename T = QWidget>
  static T* find(const QString& name) {
    return test::findVisibleWidget<T>(name);
  }

  static void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
  }
  static void click(const QString& name) { click(find(name)); }

  static void type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    settle();
  }

  VaultTagCatalog catalog() { return await(tags->loadCatalog()); }
  QList<VaultTagDefinition> definitions() { return await(service->getTagDefinitions()); }
  VaultTagEntry entry(const QString& key) { return catalog().byKey().value(key); }

  // A stored item that carries the tags.
  void insertTagged(const QString& id, const QStringList& names) {
    Json payload = Json::object();
    payload["title"] = toUtf8(id);
    VaultTags::writeTags(payload, names);
    insert(id, payload);
  }

  // The text of the label of that name, inside `within` when given, else visible in any window.
  static QString labelText(const QString& name, QWidget* within = nullptr) {
    const QLabel* label = within ? within->findChild<QLabel*>(name) : find<QLabel>(name);
    return label ? label->text() : QStringLiteral("<none>");
  }

  std::shared_ptr<TagService> tags;
  std::unique_ptr<ui::Navigator> window;
  QWidget* home = nullptr;
};

}  // namespace kv::test
