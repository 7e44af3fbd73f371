#pragma once

// Launch at startup through an XDG autostart entry: "kestravin.desktop" in the autostart folder of the user's
// configuration folder, starting the program with "--autostart". The state names are those the application
// knows: "enabled", "disabled", "disabledByUser" (the desktop's own switch: Hidden or
// X-GNOME-Autostart-enabled=false), "unsupported" (no program path) and "error" (the entry not written or
// not removed) and "unsafeFolder" (other accounts can change the program, its libraries or a folder above
// them: switching on is refused, and an entry of ours found then is removed).

#include <QString>

namespace kv::host {

class LaunchAtStartup {
 public:
  virtual ~LaunchAtStartup() = default;
  virtual QString state() const = 0;
  // Switches it; answers the state afterwards.
  virtual QString setEnabled(bool enabled) = 0;
};

class XdgAutostart final : public LaunchAtStartup {
 public:
  static constexpr const char* kFileName = "kestravin.desktop";

  // `programPath` is this program's absolute path; `configFolder` the user's configuration folder (empty:
  // XDG_CONFIG_HOME, else ~/.config).
  explicit XdgAutostart(QString programPath, QString configFolder = {});

  QString state() const override;
  QString setEnabled(bool enabled) override;

  QString entryPath() const;
  // The Exec line of this program's entry.
  QString command() const;

 private:
  bool entryIsOurs(const QString& text) const;

  QString _programPath;
  QString _configFolder;
};

}  // namespace kv::host
