#pragma once

#include <QMainWindow>

namespace kv::host {

// The program's main window; the application library puts its root widget into `rootSlot()`.
class HostWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit HostWindow(QWidget* parent = nullptr);

  QWidget* rootSlot() const { return _rootSlot; }

 private:
  QWidget* _rootSlot = nullptr;
};

}  // namespace kv::host
