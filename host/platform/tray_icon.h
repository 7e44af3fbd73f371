#pragma once

// The notification-area icon behind a small interface, so the tray's logic runs in tests where no panel
// exists. The desktop version is QSystemTrayIcon: on StatusNotifierItem panels the panel itself shows the
// context menu (exported over D-Bus) and balloons go out as desktop notifications.

#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QDBusServiceWatcher;
class QMenu;
class QSystemTrayIcon;

namespace kv::host {

class TrayIconBackend {
 public:
  enum class Click { Primary, Context, Middle };

  virtual ~TrayIconBackend() = default;

  // Adds the icon or updates its tooltip; answers whether a notification area shows it.
  virtual bool show(const QString& tooltip) = 0;
  virtual void hide() = 0;
  // The menu a panel shows for the icon by itself; the backend does not own it.
  virtual void setContextMenu(QMenu* menu) = 0;
  // An information notice from the icon; answers whether it went out.
  virtual bool showMessage(const QString& title, const QString& text) = 0;
  // Opens `menu` at the pointer without blocking.
  virtual void popup(QMenu* menu) = 0;

  // Set by the tray.
  std::function<void(Click)> onClicked;
  std::function<void()> onMessageClicked;
  // A notification area may have appeared since `show` found none: a wanted icon can be shown now.
  std::function<void()> onAreaAppeared;
};

// Tells when a notification area may have come to the session bus: the status notifier watcher took its name,
// or a panel registered with it.
class TrayAreaWatch final : public QObject {
  Q_OBJECT

 public:
  explicit TrayAreaWatch(std::function<void()> appeared);
  ~TrayAreaWatch() override;

  // Whether a panel that shows status notifier items is on the session bus now.
  static bool statusNotifierHostPresent();

 public slots:
  void hostRegistered();

 private:
  class X11Manager;
  std::function<void()> _appeared;
  std::unique_ptr<QDBusServiceWatcher> _watcher;
  std::unique_ptr<X11Manager> _x11;
};

class QtTrayIcon final : public TrayIconBackend {
 public:
  QtTrayIcon();
  ~QtTrayIcon() override;

  bool show(const QString& tooltip) override;
  void hide() override;
  void setContextMenu(QMenu* menu) override;
  bool showMessage(const QString& title, const QString& text) override;
  void popup(QMenu* menu) override;

  QIcon icon() const;

 private:
  // Makes the icon once a notification area is there; false while there is none.
  bool _makeIcon();

  // Made only once a notification area is there: Qt decides once per process, when its first icon is made,
  // whether its icons go to a panel over the session bus.
  std::unique_ptr<QSystemTrayIcon> _icon;
  QMenu* _menu = nullptr;
  std::unique_ptr<TrayAreaWatch> _areaWatch;
};

}  // namespace kv::host
