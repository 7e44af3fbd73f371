#pragma once

#include "app/state/app_lifecycle.h"
#include "app/ui/theme/typography.h"

#include <QLabel>
#include <QString>

#include <QCoroTask>

#include <functional>

namespace kv {

// The version label of the about section: "1.4.2 (57)", or the version alone when the build is empty or the
// same text.
class AppVersion {
 public:
  struct Installed {
    QString version;
    QString build;
  };
  // Reads the installed application's version and build number; may throw.
  using Reader = std::function<QCoro::Task<Installed>()>;

  static QString format(const QString& version, const QString& build);
  // The installed application's label, read once and kept; "" when it cannot be read (the next call reads
  // again). Callers that ask while it loads share the one read.
  static QCoro::Task<QString> label();
  // Replaces the reader (empty: the program's own version) and forgets the kept label.
  static void setReader(Reader reader);
};

// A text that shows AppVersion::label in `style`; empty while it loads and when there is none.
class AppVersionText : public QLabel {
 public:
  explicit AppVersionText(const KvTextStyle& style, QWidget* parent = nullptr);
};

// Tells a vault list to reload once when the window comes back from hidden or paused.
class VaultResumeReloadGate {
 public:
  bool shouldReloadOn(AppLifecycleState state);

 private:
  bool _wasAway = false;
};

}  // namespace kv
