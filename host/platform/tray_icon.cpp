#include "host/platform/tray_icon.h"

#include "host/platform/program_icon.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>

#include <cstdlib>

namespace kv::host {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// An X11 notification area: the manager of the screen's tray selection.
bool x11TrayPresent() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return false;
  static const char kSelection[] = "_NET_SYSTEM_TRAY_S0";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, sizeof kSelection - 1, kSelection), nullptr);
  bool present = false;
  if (atom && atom->atom != XCB_ATOM_NONE) {
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    present = owner && owner->owner != XCB_NONE;
    free(owner);
  }
  free(atom);
  return present;
}

}  // namespace

TrayAreaWatch::TrayAreaWatch(std::function<void()> appeared) : _appeared(std::move(appeared)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  _watcher = std::make_unique<QDBusServiceWatcher>(kWatcherService, bus, QDBusServiceWatcher::WatchForRegistration);
  QObject::connect(_watcher.get(), &QDBusServiceWatcher::serviceRegistered, this, [this] { hostRegistered(); });
  bus.connect(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierHostRegistered"), this,
              SLOT(hostRegistered()));
}

TrayAreaWatch::~TrayAreaWatch() = default;

bool TrayAreaWatch::statusNotifierHostPresent() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kWatcherService)) return false;
  QDBusInterface watcher(kWatcherService, kWatcherPath, kWatcherService, bus);
  return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

void TrayAreaWatch::hostRegistered() {
  if (_appeared) _appeared();
}

QtTrayIcon::QtTrayIcon()
    : _areaWatch(std::make_unique<TrayAreaWatch>([this] {
        if (!_icon && onAreaAppeared) onAreaAppeared();
      })) {}

bool QtTrayIcon::_makeIcon() {
  if (_icon) return true;
  if (!TrayAreaWatch::statusNotifierHostPresent() && !x11TrayPresent()) return false;
  _icon = std::make_unique<QSystemTrayIcon>();
  _icon->setIcon(ProgramIcon());
  _icon->setContextMenu(_menu);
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
  return true;
}

QtTrayIcon::~QtTrayIcon() {
  if (_icon) _icon->hide();
}

bool QtTrayIcon::show(const QString& tooltip) {
  if (!_makeIcon() || !QSystemTrayIcon::isSystemTrayAvailable()) return false;
  _icon->setToolTip(tooltip);
  _icon->show();
  return _icon->isVisible();
}

void QtTrayIcon::hide() {
  if (_icon) _icon->hide();
}

QIcon QtTrayIcon::icon() const { return _icon ? _icon->icon() : ProgramIcon(); }

void QtTrayIcon::setContextMenu(QMenu* menu) {
  _menu = menu;
  if (_icon) _icon->setContextMenu(menu);
}

bool QtTrayIcon::showMessage(const QString& title, const QString& text) {
  if (!_icon || !_icon->isVisible() || !QSystemTrayIcon::supportsMessages()) return false;
  _icon->showMessage(title, text, QSystemTrayIcon::Information);
  return true;
}

void QtTrayIcon::popup(QMenu* menu) {
  if (menu) menu->popup(QCursor::pos());
}

}  // namespace kv::host
