#include "platform/desktop/file_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace kv {
namespace {

// Turns the event loop for up to 50 rounds, since the dialog may show only after some events have
// run. Returns null if none appears, so callers assert on the result before using it.
QFileDialog* openDialog() {
  for (int i = 0; i < 50; ++i) {
    QCoreApplication::processEvents();
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(top);
      if (dialog && dialog->isVisible()) return dialog;
    }
  }
  return nullptr;
}

// Keeps the answer of a dialog task that is still running.
struct Pending {
  // The outer optional tells whether the task has finished, the inner one whether it gave a path
  // or a cancel. The coroutine shares ownership, so the slot stays valid when the Pending is moved
  // or destroyed.
  std::shared_ptr<std::optional<std::optional<QString>>> answer =
      std::make_shared<std::optional<std::optional<QString>>>();
  QCoro::Task<> runner;
};

Pending start(QCoro::Task<std::optional<QString>> asking) {
  Pending pending;
  // The task and the slot are passed as parameters because those are kept in the coroutine frame.
  // Captures would live in the lambda object, which is gone at the end of this statement while the
  // coroutine is still suspended.
  pending.runner = [](QCoro::Task<std::optional<QString>> task,
                      std::shared_ptr<std::optional<std::optional<QString>>> out) -> QCoro::Task<> {
    *out = co_await std::move(task);
  }(std::move(asking), pending.answer);
  return pending;
}

bool settledWith(const Pending& pending) {
  for (int i = 0; i < 50 && !pending.answer->has_value(); ++i) QCoreApplication::processEvents();
  return pending.answer->has_value();
}

class QtFileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests look for a QFileDialog among the widgets of this process, which a dialog shown by
    // the portal would not be.
    ASSERT_FALSE(SystemFileDialogs::usesPortal());
    window = std::make_unique<QWidget>();
    window->resize(600, 400);
    window->show();
  }
  SystemFileDialogs dialogs;
  std::unique_ptr<QWidget> window;
  QTemporaryDir folder;
};

TEST_F(QtFileDialogTest, SaveDialogProposesTheNameAndAnswersTheTypedPath) {
  Pending pending = start(dialogs.savePath(window.get(), {QStringLiteral("Save backup"),
                                                          QStringLiteral("kestravin_backup.json"),
                                                          {QStringLiteral("json")}}));
  QFileDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save backup"));
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("JSON (*.json)")});
  // This is the object name Qt gives the name field of its own, non-native dialog.
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), QStringLiteral("kestravin_backup.json"));
  EXPECT_FALSE(pending.answer->has_value());

  const QString target = folder.filePath(QStringLiteral("mine.json"));
  // With the proposal selected, the first typed key replaces it; otherwise the typed path would be
  // mixed with the proposed name.
  name->selectAll();
  QTest::keyClicks(name, target);
  QTest::keyClick(name, Qt::Key_Return);
  ASSERT_TRUE(settledWith(pending));
  EXPECT_EQ(**pending.answer, target);
}

TEST_F(QtFileDialogTest, EscapeIsACancel) {
  Pending pending = start(dialogs.openPath(window.get(), {QStringLiteral("Open"), {}, {QStringLiteral("csv")}}));
  QFileDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  QTest::keyClick(dialog, Qt::Key_Escape);
  ASSERT_TRUE(settledWith(pending));
  EXPECT_FALSE((**pending.answer).has_value());
}

TEST_F(QtFileDialogTest, AWindowClosedUnderTheDialogIsACancel) {
  Pending pending = start(dialogs.savePath(window.get(), {QStringLiteral("Save"), QStringLiteral("a.csv"), {}}));
  ASSERT_NE(openDialog(), nullptr);
  // Destroys the parent while the task is still suspended on the dialog; the task must still end,
  // and with an empty path.
  window.reset();
  ASSERT_TRUE(settledWith(pending));
  EXPECT_FALSE((**pending.answer).has_value());
}

TEST(PreparedFileDialogsTest, AnswersInOrderThenCancelsAndKeepsEveryRequest) {
  PreparedFileDialogs dialogs;
  dialogs.answer(QStringLiteral("/tmp/one.json"));
  dialogs.answer(std::nullopt);
  auto first = QCoro::waitFor(dialogs.savePath(nullptr, {QStringLiteral("Save"), QStringLiteral("b.json"), {}}));
  auto second = QCoro::waitFor(dialogs.openPath(nullptr, {QStringLiteral("Open"), {}, {}}));
  // Only two answers were queued, so this third call finds the queue empty and gets a cancel.
  auto third = QCoro::waitFor(dialogs.openPath(nullptr, {QStringLiteral("Again"), {}, {}}));
  EXPECT_EQ(first, std::optional<QString>(QStringLiteral("/tmp/one.json")));
  EXPECT_EQ(second, std::nullopt);
  EXPECT_EQ(third, std::nullopt);
  ASSERT_EQ(dialogs.asked.size(), 3u);
  EXPECT_TRUE(dialogs.asked[0].save);
  EXPECT_EQ(dialogs.asked[0].request.proposedName, QStringLiteral("b.json"));
  EXPECT_FALSE(dialogs.asked[2].save);
  EXPECT_EQ(dialogs.asked[2].request.title, QStringLiteral("Again"));
}

}  // namespace
}  // namespace kv
