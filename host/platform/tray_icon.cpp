/*
 * Shows the program's icon in a notification area and reports when such an area may have turned up
 * later. `show` makes the Qt icon only after a status notifier host or an X11 tray owner is found;
 * until then it answers false and nothing is created. `TrayAreaWatch` listens on the session bus
 * and, where there is an X11 connection, for the tray's announcement, and both routes end in
 * `hostRegistered`. From there the callback reaches `onAreaAppeared`, whose receiver has to call
 * `show` again, as nothing here does it by itself.
 */
#include "host/platform/tray_icon.h"

#include "host/platform/program_icon.h"
#include "host/platform/x11_atoms.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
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

constexpr const char* kTraySelection = "_NET_SYSTEM_TRAY_S0";

// An X11 notification area: the manager of the screen's tray selection.
bool x11TrayPresent() {
  xcb_connection_t* connection = X11Connection();
  if (!connection) return false;
  // No atom of that name means there is no tray selection to ask about.
  const xcb_atom_t atom = X11Atom(connection, kTraySelection, true);
  if (atom == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr);
  // The reply is null when the request fails, and that counts as no tray; `free` takes the null as
  // well.
  const bool present = owner && owner->owner != XCB_NONE;
  free(owner);
  return present;
}

}  // namespace

// A notification area that starts on X11 says so to the root window in a MANAGER message (the system tray
// convention); the root's structure events are asked for beside whatever the toolkit already asked for.
class TrayAreaWatch::X11Manager final : public QAbstractNativeEventFilter {
 public:
  X11Manager(TrayAreaWatch& watch, xcb_connection_t* connection) : _watch(watch) {
    _manager = X11Atom(connection, "MANAGER", false);
    _selection = X11Atom(connection, kTraySelection, false);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) return;
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, screen->root), nullptr);
    // Setting the event mask replaces this client's former one, so the present mask is read first
    // and kept. Writing the structure bit alone would end the root window events Qt relies on.
    const uint32_t mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    free(attributes);
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    // No reply is awaited here, so the flush is what sends the request out now.
    xcb_flush(connection);
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~X11Manager() override {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, as tray announcements are; without masking
    // it off they would not compare equal to a client message.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    // In a MANAGER message the second data word names the selection taken, so managers of other
    // selections are passed over.
    if (client->type == _manager && client->format == 32 && client->data.data32[1] == _selection) {
      // Queued, so that the callback, which may create and show an icon, runs after Qt has
      // finished handling this native event.
      QMetaObject::invokeMethod(&_watch, &TrayAreaWatch::hostRegistered, Qt::QueuedConnection);
    }
    // The event is left for Qt and other filters even when it matched.
    return false;
  }

 private:
  TrayAreaWatch& _watch;
  xcb_atom_t _manager = XCB_ATOM_NONE;
  xcb_atom_t _selection = XCB_ATOM_NONE;
};

TrayAreaWatch::TrayAreaWatch(std::function<void()> appeared) : _appeared(std::move(appeared)) {
  // Set up before the bus check, so an X11 tray is still noticed in a session without a bus.
  if (xcb_connection_t* connection = X11Connection()) _x11 = std::make_unique<X11Manager>(*this, connection);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  _watcher = std::make_unique<QDBusServiceWatcher>(kWatcherService, bus, QDBusServiceWatcher::WatchForRegistration);
  QObject::connect(_watcher.get(), &QDBusServiceWatcher::serviceRegistered, this, [this] { hostRegistered(); });
  // This covers a watcher that was already running when a panel joins it; the service watcher
  // above only sees the name being taken. The string-based `SLOT` is why `hostRegistered` is
  // declared a slot.
  bus.connect(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierHostRegistered"), this,
              SLOT(hostRegistered()));
}

TrayAreaWatch::~TrayAreaWatch() = default;

bool TrayAreaWatch::statusNotifierHostPresent() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kWatcherService)) return false;
  QDBusInterface watcher(kWatcherService, kWatcherPath, kWatcherService, bus);
  // A running watcher is not enough, since it may have no panel behind it. A failed property read
  // gives an invalid variant and so false.
  return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

void TrayAreaWatch::hostRegistered() {
  if (_appeared) _appeared();
}

QtTrayIcon::QtTrayIcon()
    : _areaWatch(std::make_unique<TrayAreaWatch>([this] {
        // Once the icon exists, later announcements are dropped.
        if (!_icon && onAreaAppeared) onAreaAppeared();
      })) {}

bool QtTrayIcon::_makeIcon() {
  if (_icon) return true;
  if (!TrayAreaWatch::statusNotifierHostPresent() && !x11TrayPresent()) return false;
  _icon = std::make_unique<QSystemTrayIcon>();
  _icon->setIcon(ProgramIcon());
  // Hands over a menu that was set before there was an icon; `setContextMenu` had only stored it.
  _icon->setContextMenu(_menu);
  QObject::connect(_icon.get(), &QSystemTrayIcon::activated, _icon.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // The callback is looked up at each click, so it may be set or changed after
                     // the icon was made.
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
  // The area can go away after the icon was made, so its presence is asked for on each call.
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
  // A hidden icon sends no notice; the false lets the caller choose another way to tell the user.
  if (!_icon || !_icon->isVisible() || !QSystemTrayIcon::supportsMessages()) return false;
  _icon->showMessage(title, text, QSystemTrayIcon::Information);
  return true;
}

void QtTrayIcon::popup(QMenu* menu) {
  if (menu) menu->popup(QCursor::pos());
}

}  // namespace kv::host
