#pragma once

// The main window's frame follows the desktop's light or dark preference: the preference is read from the
// desktop's settings portal ("org.freedesktop.appearance" "color-scheme") and followed while it changes; under
// X11 the frame's variant is the window's "_GTK_THEME_VARIANT" property, which the window managers of GTK
// desktops honour. A preference that cannot be read leaves the frame as it is.

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <optional>

class QDBusVariant;

namespace kv::host {

// The portal's "color-scheme": 1 prefers dark, 0 (no preference) and 2 light; anything else is unreadable.
std::optional<bool> ColorSchemeIsDark(const QVariant& value);

// Sets the frame variant of `window`'s native window; false where the display has no such property.
bool SetFrameDark(QWidget* window, bool dark);

class DarkFrame : public QObject {
  Q_OBJECT

 public:
  // Starts reading the preference without waiting for it.
  explicit DarkFrame(QWidget* window);

  // The preference as last read; none until read.
  std::optional<bool> dark() const { return _dark; }
  void setPreference(std::optional<bool> dark);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void apply();

  QPointer<QWidget> _window;
  std::optional<bool> _dark;
};

}  // namespace kv::host
