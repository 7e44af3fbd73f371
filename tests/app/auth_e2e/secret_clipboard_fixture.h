// The real app root with the host's own clipboard end, for tests of what a secret copy leaves on the clipboard.
#pragma once

#include "tests/app/auth_e2e/app_run_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "app/services/desktop/clipboard_service.h"
#include "host/core/clipboard_channels.h"
#include "host/platform/sensitive_clipboard.h"

namespace kv::test {

inline QString boardText() { return QGuiApplication::clipboard()->text(); }

inline bool boardHoldsHintedCopy(const QString& secret) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data && data->text() == secret && data->hasFormat(QString::fromLatin1(host::SensitiveClipboard::kHintFormat));
}

class SecretClipboardRunTest : public AppRunTest {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    // The host's own clipboard end, so a secret copy carries the mark that clipboard managers honour.
    host::registerClipboardChannel(pair->host(), &hostOwner, hostBoard);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  }
  void TearDown() override {
    AppRunTest::TearDown();
    QGuiApplication::clipboard()->clear();
  }

  // A copy just made: on the clipboard with the hint until the delay ends, then gone.
  void expectHintedCopyUntilTheDelayEnds(const QString& secret) {
    ASSERT_TRUE(until([&] { return boardHoldsHintedCopy(secret); })) << "the clipboard holds: " << boardText().toStdString();
    clock->advance(ClipboardService::kClearAfterMs - 1);
    settle();
    EXPECT_TRUE(boardHoldsHintedCopy(secret)) << "kept until the delay ends";
    clock->advance(1);
    EXPECT_TRUE(until([] { return boardText().isEmpty(); })) << boardText().toStdString();
  }

  host::SensitiveClipboard hostBoard;
  QObject hostOwner;
};

}  // namespace kv::test
