/*
 * Keeps the inset as a dynamic property on the host and finds it by walking up the parents; a
 * nearer host set to 0 hides a larger value above it.
 */
#include "app/ui/parts/bottom_inset.h"

#include <QVariant>
#include <QWidget>

namespace kv {

namespace {
constexpr const char* kProperty = "kvBottomInset";
}

void setBottomInset(QWidget* host, int inset) {
  if (host != nullptr) host->setProperty(kProperty, inset);
}

int bottomInset(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const QVariant value = w->property(kProperty);
    if (value.isValid()) return value.toInt();
  }
  return 0;
}

}  // namespace kv
