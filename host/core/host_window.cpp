#include "host/core/host_window.h"

#include <QVBoxLayout>

namespace kv::host {

HostWindow::HostWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Kestravin"));
  setObjectName(QStringLiteral("kestravinHostWindow"));
  resize(1100, 720);
  _rootSlot = new QWidget(this);
  _rootSlot->setObjectName(QStringLiteral("kestravinRootSlot"));
  auto* layout = new QVBoxLayout(_rootSlot);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setCentralWidget(_rootSlot);
}

}  // namespace kv::host
