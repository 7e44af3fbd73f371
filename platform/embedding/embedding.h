#pragma once

#include <QStringList>

class QWidget;

namespace kv {

class BinaryMessenger;

// What the program hands the application library when it starts it: the one way the two deliverables meet.
struct Embedding {
  BinaryMessenger* messenger = nullptr;  // host and application channels
  QWidget* rootSlot = nullptr;           // the application puts its root widget into this container
  QStringList arguments;                 // the program's command line, without the program path
};

// The application library's one exported entry point. Returns 0 when the application started.
using AppEntryPoint = int (*)(const Embedding* embedding);

inline constexpr const char* kAppEntrySymbol = "kestravin_app_start";
inline constexpr const char* kAppLibraryFileName = "libkestravin_app.so";

}  // namespace kv
