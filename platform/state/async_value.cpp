/*
 * Rethrows a stored exception to find its message by type; a null pointer gives an empty string.
 */
#include "platform/state/async_value.h"

namespace kv {

QString describeException(const std::exception_ptr& error) {
  if (!error) return QString();
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

}  // namespace kv
