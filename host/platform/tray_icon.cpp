#include "host/platform/tray_icon.h"

#include "host/platform/program_icon.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace kv::host {

QtTrayIcon::QtTrayIcon() : _icon(std::make_unique<QSystemTrayIcon>()) {
  _icon->setIcon(ProgramIcon());
  QObject::connect(_icon.get(), &QSystemTrayIcon::activated, _icon.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (!onClicked) return;
                     switch (reason) {
                       case QSystemTrayIcon::Trigger:
                         onClicked(Click::Primary);
                         break;
                       case QSystemTrayIcon::Context:
                         onClicked(Click::Context);
                         break;
                       case QSystemTrayIcon::MiddleClick:
                         onClicked(Click::Middle);
                         break;
                       default:
                         break;  // a double click means nothing of its own
                     }
                   });
  QObject::connect(_icon.get(), &QSystemTrayIcon::messageClicked, _icon.get(), [this] {
    if (onMessageClicked) onMessageClicked();
  });
}

QtTrayIcon::~QtTrayIcon() { _icon->hide(); }

bool QtTrayIcon::show(const QString& tooltip) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  _icon->setToolTip(tooltip);
  _icon->show();
  return _icon->isVisible();
}

void QtTrayIcon::hide() { _icon->hide(); }

QIcon QtTrayIcon::icon() const { return _icon->icon(); }

void QtTrayIcon::setContextMenu(QMenu* menu) { _icon->setContextMenu(menu); }

bool QtTrayIcon::showMessage(const QString& title, const QString& text) {
  if (!_icon->isVisible() || !QSystemTrayIcon::supportsMessages()) return false;
  _icon->showMessage(title, text, QSystemTrayIcon::Information);
  return true;
}

void QtTrayIcon::popup(QMenu* menu) {
  if (menu) menu->popup(QCursor::pos());
}

}  // namespace kv::host
