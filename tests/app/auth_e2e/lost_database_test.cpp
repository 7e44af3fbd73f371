// A vault database deleted or emptied behind the program's back, with the key file still in place: the unlock
// ends in the vault's load error, never in an empty vault, and no new database takes the old file's name.

#include "tests/app/auth_e2e/app_run_fixture.h"

#include <QAbstractButton>

#include "app/services/database_service.h"

namespace kv {
namespace {

class LostDatabaseTest : public test::AppRunTest {
 protected:
  static QString databasePath() {
    return QDir(AppDataLocation::supportDirectory()).filePath(DatabaseService::kDatabaseFileName);
  }

  // A vault whose database was opened again at a later start, so the key file keeps its page key.
  void vaultOpenedTwice() {
    createVault();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(until([&] { return QFileInfo(databasePath()).size() > 0; }));
    quit();
    launch();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(untilState(AuthState::locked));
    enterPassword(QString::fromLatin1(test::kPassword));
    ASSERT_TRUE(untilState(AuthState::unlocked));
    ASSERT_TRUE(until([&] { return databaseOpened; }));
    ASSERT_TRUE(until([&] { return test::await(CryptoService::hasDbPageKey()); }));
    quit();
  }

  bool loadErrorShown() {
    return until([&] {
      QWidget* error = shown(QStringLiteral("desk_load_error"));
      if (!error) return false;
      for (QLabel* label : error->findChildren<QLabel*>()) {
        if (label->text() == en().uiVaultLoadError()) return true;
      }
      return false;
    });
  }
};

TEST_F(LostDatabaseTest, ADeletedOrEmptiedDatabaseEndsInTheLoadErrorAndIsNotRecreated) {
  struct Case {
    const char* name;
    bool truncate;
  };
  for (const Case& c : {Case{"deleted", false}, Case{"emptied", true}}) {
    SCOPED_TRACE(c.name);
    vaultOpenedTwice();
    ASSERT_FALSE(HasFatalFailure());
    const QString path = databasePath();
    ASSERT_GT(QFileInfo(path).size(), 0);
    if (c.truncate) {
      ASSERT_TRUE(QFile::resize(path, 0));
    } else {
      ASSERT_TRUE(QFile::remove(path));
    }

    launch();
    ASSERT_FALSE(HasFatalFailure());
    slot->resize(1280, 800);
    ASSERT_TRUE(untilState(AuthState::locked));
    enterPassword(QString::fromLatin1(test::kPassword));
    ASSERT_TRUE(untilState(AuthState::unlocked));
    ASSERT_TRUE(loadErrorShown());
    EXPECT_EQ(shown(QStringLiteral("desk_empty_vault")), nullptr);
    // Nothing could be loaded, so no new item can be shown or saved: New item is off, and Ctrl N opens nothing.
    auto* newItem = qobject_cast<QAbstractButton*>(shown(QStringLiteral("desk_new_item")));
    ASSERT_NE(newItem, nullptr);
    EXPECT_FALSE(newItem->isEnabled());
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr ? focus : slot.get(), Qt::Key_N, Qt::ControlModifier);
    settle();
    EXPECT_EQ(shown(QStringLiteral("desk_new_picker")), nullptr);
    EXPECT_TRUE(loadErrorShown());
    // Try Again meets the same lost file.
    tap(shown(QStringLiteral("desk_load_retry")));
    ASSERT_TRUE(loadErrorShown());
    EXPECT_EQ(shown(QStringLiteral("desk_empty_vault")), nullptr);
    const QFileInfo after(path);
    EXPECT_EQ(after.exists(), c.truncate);
    if (c.truncate) {
      EXPECT_EQ(after.size(), 0);
    }
    EXPECT_TRUE(test::await(CryptoService::hasDbPageKey()));

    // The next round starts on a fresh folder.
    quit();
    QDir(AppDataLocation::supportDirectory()).removeRecursively();
  }
}

}  // namespace
}  // namespace kv
