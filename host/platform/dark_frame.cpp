/*
 * Keeps the window's X11 theme property in step with the desktop's colour scheme. The first value
 * comes from an asynchronous portal read and later ones from the portal's change signal; both go
 * through ColorSchemeIsDark into setPreference, which stores the value and applies it. Preference
 * and native window can arrive in either order, so the event filter applies the stored value again
 * when the window appears or changes its native id.
 */
#include "host/platform/dark_frame.h"

#include "host/platform/x11_atoms.h"

#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QWindow>
#include <cstring>

namespace kv::host {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// The portal wraps the value in one or two variants, depending on its version.
QVariant unwrap(QVariant value) {
  // The loop stops after two layers; a value still wrapped then fails the type test in
  // ColorSchemeIsDark.
  for (int i = 0; i < 2 && value.canConvert<QDBusVariant>(); ++i) value = value.value<QDBusVariant>().variant();
  return value;
}

}  // namespace

std::optional<bool> ColorSchemeIsDark(const QVariant& value) {
  const QVariant v = unwrap(value);
  // The type is tested first because toLongLong would also convert a string such as "1".
  if (v.typeId() != QMetaType::UInt && v.typeId() != QMetaType::Int) return std::nullopt;
  const qlonglong scheme = v.toLongLong();
  if (scheme == 1) return true;
  if (scheme == 0 || scheme == 2) return false;
  return std::nullopt;
}

bool SetFrameDark(QWidget* window, bool dark) {
  xcb_connection_t* connection = window ? X11Connection() : nullptr;
  // windowHandle() is checked before winId() is used, since winId() would itself create a native
  // window.
  if (!connection || !window->windowHandle()) return false;
  const xcb_atom_t property = X11Atom(connection, "_GTK_THEME_VARIANT");
  const xcb_atom_t type = X11Atom(connection, "UTF8_STRING");
  if (property == XCB_ATOM_NONE || type == XCB_ATOM_NONE) return false;
  const char* variant = dark ? "dark" : "light";
  // The format is 8-bit units, so the length is in bytes without the closing zero: 4 for "dark", 5
  // for "light".
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), property, type,
                      8, static_cast<uint32_t>(std::strlen(variant)), variant);
  // xcb buffers requests; without the flush the change could wait until something else sends.
  xcb_flush(connection);
  return true;
}

// The window is the parent and so deletes this object. The signal is connected before the read is
// sent, so a change in between is not missed.
DarkFrame::DarkFrame(QWidget* window) : QObject(window), _window(window) {
  window->installEventFilter(this);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  bus.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
              QString::fromLatin1(kSettingsInterface), QStringLiteral("SettingChanged"), this,
              SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  QDBusMessage read = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                                     QString::fromLatin1(kSettingsInterface), QStringLiteral("Read"));
  read << QString::fromLatin1(kAppearance) << QString::fromLatin1(kColorScheme);
  // With this object as parent and context, the callback cannot run after it is gone.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    const QDBusPendingReply<QVariant> reply = *call;
    if (!reply.isError()) setPreference(ColorSchemeIsDark(reply.value()));
    // The watcher is still emitting its signal here, so its deletion has to wait for the event
    // loop.
    call->deleteLater();
  });
}

void DarkFrame::setPreference(std::optional<bool> dark) {
  if (!dark) return;  // unreadable: the frame stays as it is
  // Stored even while there is no native window; the event filter applies it later.
  _dark = dark;
  apply();
}

void DarkFrame::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  // The signal reports other settings too, so both group and key must match.
  if (group == QLatin1String(kAppearance) && key == QLatin1String(kColorScheme)) {
    setPreference(ColorSchemeIsDark(value.variant()));
  }
}

bool DarkFrame::eventFilter(QObject* watched, QEvent* event) {
  // A native window made (or made again) after the preference arrived gets it too.
  if (watched == _window.data() && (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)) apply();
  // The event is only observed; returning true would keep it from the window.
  return false;
}

void DarkFrame::apply() {
  if (_dark && _window && _window->windowHandle()) SetFrameDark(_window, *_dark);
}

}  // namespace kv::host
