#include "platform/async/guarded_application.h"

#include "platform/async/uncaught_errors.h"

namespace kv {

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    // Unwinding further would leave the event loop, which cannot be resumed.
    reportUncaught(std::current_exception());
    return false;
  }
}

}  // namespace kv
