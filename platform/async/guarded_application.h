#pragma once

// The program's application object. Every event passes through notify: an exception that a widget's event
// handler or a slot it calls throws is handed to the uncaught-error handler there, and the event loop goes on.

#include <QApplication>

namespace kv {

class GuardedApplication final : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace kv
