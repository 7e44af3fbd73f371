#include "app/features/auth/app_version.h"

#include "app/services/serial_queue.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>

namespace kv {

namespace {

// One read of the label: pending until `ready` completes.
struct LabelLoad {
  Completion ready;
  QString text;
};

struct VersionCache {
  AppVersion::Reader reader;
  std::shared_ptr<LabelLoad> load;
};

VersionCache& cache() {
  static VersionCache c;
  return c;
}

QCoro::Task<AppVersion::Installed> programVersion() {
  // Linux executables carry no version resource; the build records the version, and no build number.
  // Named first: GCC 12 mishandles braced class-type temporaries in coroutine statements.
  AppVersion::Installed installed;
#ifdef KV_VERSION
  installed.version = QStringLiteral(KV_VERSION);
#else
  installed.version = QCoreApplication::applicationVersion();
#endif
  co_return installed;
}

}  // namespace

QString AppVersion::format(const QString& version, const QString& build) {
  const QString v = version.trimmed();
  const QString b = build.trimmed();
  if (!b.isEmpty() && b != v) return v + QStringLiteral(" (") + b + QStringLiteral(")");
  return v;
}

QCoro::Task<QString> AppVersion::label() {
  const std::shared_ptr<LabelLoad> pending = cache().load;
  if (pending) {
    if (!pending->ready.isCompleted()) co_await pending->ready;
    const QString kept = pending->text;
    co_return kept;
  }
  auto load = std::make_shared<LabelLoad>();
  cache().load = load;
  const Reader reader = cache().reader;
  bool read = false;
  try {
    auto reading = reader ? reader() : programVersion();
    const Installed installed = co_await reading;
    load->text = format(installed.version, installed.build);
    read = true;
  } catch (...) {
    load->text.clear();
  }
  // A failed read is not kept: the next caller tries again.
  if (!read && cache().load == load) cache().load.reset();
  const QString text = load->text;
  load->ready.complete();
  co_return text;
}

void AppVersion::setReader(Reader reader) {
  cache().reader = std::move(reader);
  cache().load.reset();
}

AppVersionText::AppVersionText(const KvTextStyle& style, QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("appVersionText"));
  setFont(style.toFont());
  // The label's own sheet: a palette colour would lose to the application's style sheet.
  if (style.color) setStyleSheet(QStringLiteral("color: %1;").arg(style.color->name(QColor::HexArgb)));
  const QPointer<AppVersionText> self(this);
  [](QPointer<AppVersionText> self) -> QCoro::Task<> {
    auto loading = AppVersion::label();
    const QString text = co_await loading;
    if (self) self->setText(text);
  }(self);
}

bool VaultResumeReloadGate::shouldReloadOn(AppLifecycleState state) {
  switch (state) {
    case AppLifecycleState::hidden:
    case AppLifecycleState::paused:
      _wasAway = true;
      return false;
    case AppLifecycleState::resumed: {
      const bool reload = _wasAway;
      _wasAway = false;
      return reload;
    }
    case AppLifecycleState::inactive:
    case AppLifecycleState::detached:
      return false;
  }
  return false;
}

}  // namespace kv
