// The Kestravin program: owns the process, the window and the event loop, then starts the application library.
#include "host/core/host_log.h"
#include "host/core/host_window.h"
#include "host/core/kdf_channel.h"
#include "host/core/start_guards.h"
#include "platform/channel/binary_messenger.h"
#include "platform/embedding/embedding.h"

#include <QApplication>
#include <QLibrary>

int main(int argc, char** argv) {
  using namespace kv::host;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kestravin"));
  QApplication::setOrganizationName(QStringLiteral("Kestravin"));

  QLibrary library;
  const QString modulePath = GetModulePath();
  const EngineLoadResult loaded = LoadEngineLibrary(modulePath, library);
  if (!loaded.loaded) {
    ShowEngineLoadFailure(loaded);
    return 1;
  }
  auto start = reinterpret_cast<kv::AppEntryPoint>(library.resolve(kv::kAppEntrySymbol));

  const QStringList arguments = GetUtf8CommandLine(argc, argv);
  kv::MessengerPair messengers;
  HostWindow window;
  // Channels the application calls from its first step on; they live as long as the window.
  registerKdfChannel(messengers.host(), &window);
  kv::Embedding embedding;
  embedding.messenger = &messengers.application();
  embedding.rootSlot = window.rootSlot();
  embedding.arguments = arguments;
  if (start(&embedding) != 0) {
    EngineLoadResult tooLong;
    if (DataPathTooLong(modulePath, tooLong)) {
      ShowEngineLoadFailure(tooLong);
    } else {
      HostLog("start: application could not start");
      ShowStartFailure();
    }
    return 1;
  }
  window.show();
  HostLog("start: window shown");
  return QApplication::exec();
}
