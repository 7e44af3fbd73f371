// The narrow editor's secret fields copy by keys only as a secret copy: marked for clipboard managers and gone
// after the clear's delay and at a lock.
#include "tests/app/auth_e2e/secret_clipboard_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include "app/features/editor/add_item_screen.h"
#include "app/features/vault/vault_screen.h"
#include "app/services/desktop/clipboard_service.h"
#include "host/core/clipboard_channels.h"
#include "host/platform/sensitive_clipboard.h"
#include "platform/async/uncaught_errors.h"

namespace kv::test {
namespace {

struct SecretRow {
  const char* name;
  const char* category;
  const char* field;
  const char* value;
  // A custom field the user adds and marks hidden first; its reveal button is named after its position.
  bool hiddenCustomField = false;
};

QString fieldText(QWidget* field) {
  if (auto* line = qobject_cast<QLineEdit*>(field)) return line->text();
  if (auto* edit = qobject_cast<QPlainTextEdit*>(field)) return edit->toPlainText();
  return {};
}

bool isHidden(QWidget* field) {
  auto* line = qobject_cast<QLineEdit*>(field);
  return line && line->echoMode() != QLineEdit::Normal;
}

class NarrowEditorSecretClipboardTest : public SecretClipboardRunTest,
                                        public ::testing::WithParamInterface<SecretRow> {
 protected:
  // A new custom field, hidden through the "Hidden" entry of its type menu, chosen by a click as a user does.
  void addHiddenCustomField() {
    ASSERT_TRUE(untilShown(QStringLiteral("custom_field_add")));
    auto* add = shown(QStringLiteral("custom_field_add"));
    add->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(add, Qt::Key_Space);
    ASSERT_TRUE(untilShown(QStringLiteral("custom-value-0")));
    QToolButton* type = nullptr;
    for (QToolButton* b : shown(QStringLiteral("custom-row-0"))->findChildren<QToolButton*>(QStringLiteral("custom-field-type"))) {
      if (b->isVisible()) type = b;
    }
    ASSERT_NE(type, nullptr);
    QPointer<QMenu> menu = type->menu();
    ASSERT_NE(menu, nullptr);
    bool picked = false;
    QTimer::singleShot(0, menu, [&] {
      QAction* hidden = menu->findChild<QAction*>(QStringLiteral("custom-field-hidden"));
      if (!hidden || !menu->isVisible()) return;
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(hidden).center());
      picked = true;
    });
    tap(type);
    settle();
    ASSERT_TRUE(picked) << "the type menu's Hidden entry";
    ASSERT_TRUE(until([&] {
      auto* value = qobject_cast<QLineEdit*>(shown(QStringLiteral("custom-value-0")));
      return value && value->echoMode() != QLineEdit::Normal;
    })) << "the field is hidden";
  }
};

TEST_P(NarrowEditorSecretClipboardTest, ARevealedSecretCopiedByKeysIsMarkedAndGoesAfterTheDelayAndAtALock) {
  const SecretRow& row = GetParam();
  const QString name = QString::fromLatin1(row.field);
  createVault();
  ASSERT_FALSE(HasFatalFailure());
  // The first visit's help sheet and the import offer after it go by Escape, as they would take the keys.
  for (const char* sheet : {"help_sheet_all_topics", "import_suggestion_sheet"}) {
    if (!untilShown(QString::fromLatin1(sheet))) continue;
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : slot.get(), Qt::Key_Escape);
    ASSERT_TRUE(untilGone(QString::fromLatin1(sheet))) << sheet;
  }
  auto* vault = slot->findChild<VaultScreen*>();
  ASSERT_NE(vault, nullptr);
  AddItemScreenArgs args;
  args.initialCategory = QString::fromLatin1(row.category);
  startDetached([](VaultScreen* context, AddItemScreenArgs a) -> QCoro::Task<> {
    co_await AddItemScreen::open(context, std::move(a));
  }(vault, args));
  if (row.hiddenCustomField) {
    addHiddenCustomField();
    ASSERT_FALSE(HasFatalFailure());
  }
  ASSERT_TRUE(untilShown(name)) << row.field;

  // The row's field as it stands: a change may rebuild the row, and an idle card number shows as its mask.
  const QString mask = QStringLiteral("masked-") + name.mid(QStringLiteral("field-").size());
  const auto reach = [&]() -> QWidget* {
    if (!shown(name) && shown(mask)) {
      tap(shown(mask));
      untilShown(name);
    }
    return shown(name);
  };
  ASSERT_NE(reach(), nullptr);
  tap(reach());
  for (const char c : std::string(row.value)) {
    QTest::keyClick(reach(), c);
    settle();
  }
  if (isHidden(reach())) {
    const QString reveal = row.hiddenCustomField ? QStringLiteral("custom-value-reveal-0") : name + QStringLiteral("-reveal");
    ASSERT_TRUE(untilShown(reveal));
    tap(shown(reveal));
    settle();
  }
  ASSERT_NE(reach(), nullptr);
  tap(reach());
  settle();
  QPointer<QWidget> field = reach();
  ASSERT_NE(field, nullptr);
  ASSERT_FALSE(isHidden(field));
  const QString secret = fieldText(field);
  ASSERT_FALSE(secret.isEmpty());

  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  ASSERT_NE(field, nullptr);
  QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
  settle();
  ASSERT_NO_FATAL_FAILURE(expectHintedCopyUntilTheDelayEnds(secret));

  // Copied again, then the vault locks: the copy goes with it.
  ASSERT_NE(reach(), nullptr);
  tap(reach());
  settle();
  field = reach();
  ASSERT_NE(field, nullptr);
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  ASSERT_NE(field, nullptr);
  QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
  settle();
  ASSERT_TRUE(until([&] { return boardHoldsHintedCopy(secret); })) << "the clipboard holds: " << boardText().toStdString();
  app->lockNow();
  ASSERT_TRUE(untilState(AuthState::locked));
  EXPECT_TRUE(until([] { return boardText().isEmpty(); })) << boardText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(EverySecretRow, NarrowEditorSecretClipboardTest,
                         ::testing::Values(SecretRow{"Password", "credential", "field-password", "Ember-Orchard-2041"},
                                           SecretRow{"Cvv", "creditCard", "field-cvv", "123"},
                                           SecretRow{"Pin", "creditCard", "field-pin", "4321"},
                                           SecretRow{"CardNumber", "creditCard", "field-cardNumber", "4111111111111111"},
                                           SecretRow{"HiddenCustomField", "credential", "custom-value-0",
                                                     "Quill-Meadow-5082", true}),
                         [](const ::testing::TestParamInfo<SecretRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::test
