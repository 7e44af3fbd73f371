// A stand-in for the application library, for tests that run the real program: it plays the application's end
// of the channels (a sensitive copy at start, an answer to "prepareQuit") and writes what it sees to standard
// error, where the test reads it.
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>

#include "platform/channel/method_channel.h"
#include "platform/embedding/embedding.h"

namespace {

const QString kSecret = QStringLiteral("stand-in secret 7d1f");

void say(const QString& line) {
  std::fprintf(stderr, "stand-in: %s\n", line.toUtf8().constData());
  std::fflush(stderr);
}

int secretOnClipboard() { return QGuiApplication::clipboard()->text() == kSecret ? 1 : 0; }

}  // namespace

extern "C" __attribute__((visibility("default"))) int kestravin_app_start(const kv::Embedding* embedding) {
  kv::BinaryMessenger& messenger = *embedding->messenger;
  // The channels live as long as the process.
  auto* appWindow = new kv::MethodChannel(QStringLiteral("com.kestravin.app/app_window"), messenger);
  appWindow->setMethodCallHandler([](const kv::MethodCall& call, kv::MethodResult result) {
    if (call.method == QLatin1String("prepareQuit")) {
      say(QStringLiteral("prepareQuit (secret on the clipboard: %1)").arg(secretOnClipboard()));
      result.success(true);
      return;
    }
    result.success();
  });
  auto* session = new kv::MethodChannel(QStringLiteral("com.kestravin.app/session_events"), messenger);
  session->setMethodCallHandler([](const kv::MethodCall& call, kv::MethodResult result) {
    say(QStringLiteral("session call ") + call.method);
    result.success();
  });
  auto* clipboard = new kv::MethodChannel(QStringLiteral("com.kestravin.app/clipboard"), messenger);
  clipboard->invokeMethod(QStringLiteral("copySensitive"), kv::ChannelMap{{"text", kSecret}},
                          [](const kv::MethodResponse& response) {
                            const bool copied = response == kv::MethodResponse::success(true);
                            say(QStringLiteral("copied (%1)").arg(copied ? 1 : 0));
                          });
  QObject::connect(qApp, &QCoreApplication::aboutToQuit,
                   [] { say(QStringLiteral("exit (secret on the clipboard: %1)").arg(secretOnClipboard())); });
  return 0;
}
