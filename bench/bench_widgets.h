#pragma once

// The widget application a widget benchmark runs in, on the offscreen platform, its log kept quiet.

#include <QApplication>

#include <memory>

#include "platform/log/log.h"

namespace kv::bench {

// Null when an application already runs.
inline std::unique_ptr<QApplication> startWidgetApplication() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  std::unique_ptr<QApplication> app;
  if (!QCoreApplication::instance()) app = std::make_unique<QApplication>(argc, argv);
  log::setSink([](const QString&) {});
  return app;
}

}  // namespace kv::bench
