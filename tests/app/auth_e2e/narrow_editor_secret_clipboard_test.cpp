// The narrow editor's secret fields copy by keys only as a secret copy: marked for clipboard managers and gone
// after the clear's delay.
#include "tests/app/auth_e2e/secret_clipboard_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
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
                                        public ::testing::WithParamInterface<SecretRow> {};

TEST_P(NarrowEditorSecretClipboardTest, ARevealedSecretCopiedByKeysIsMarkedAndGoesAfterTheDelay) {
  const SecretRow& row = GetParam();
  const QString name = QString::fromLatin1(row.field);
  createVault();
  ASSERT_FALSE(HasFatalFailure());
  auto* vault = slot->findChild<VaultScreen*>();
  ASSERT_NE(vault, nullptr);
  AddItemScreenArgs args;
  args.initialCategory = QString::fromLatin1(row.category);
  startDetached([](VaultScreen* context, AddItemScreenArgs a) -> QCoro::Task<> {
    co_await AddItemScreen::open(context, std::move(a));
  }(vault, args));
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
    ASSERT_TRUE(untilShown(name + QStringLiteral("-reveal")));
    tap(shown(name + QStringLiteral("-reveal")));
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
  ASSERT_TRUE(until([&] { return boardHoldsHintedCopy(secret); })) << "the clipboard holds: " << boardText().toStdString();
  clock->advance(ClipboardService::kClearAfterMs - 1);
  settle();
  EXPECT_TRUE(boardHoldsHintedCopy(secret)) << "kept until the delay ends";
  clock->advance(1);
  EXPECT_TRUE(until([] { return boardText().isEmpty(); })) << boardText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(EverySecretRow, NarrowEditorSecretClipboardTest,
                         ::testing::Values(SecretRow{"Password", "credential", "field-password", "Ember-Orchard-2041"},
                                           SecretRow{"Cvv", "creditCard", "field-cvv", "123"},
                                           SecretRow{"Pin", "creditCard", "field-pin", "4321"}),
                         [](const ::testing::TestParamInfo<SecretRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::test
