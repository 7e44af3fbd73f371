#pragma once

// The daily update check: at most once a day, a small JSON version file is read over HTTPS from the product's
// site and compared with the running build; a newer build the user was not told about yet is the answer. The
// switch lives in the preferences ("update_check_enabled", default on); `UpdateCheckEnabledNotifier` is what
// the settings screen shows and changes.

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace kv {

class Clock;
class PreferencesStore;
class TimerFactory;
namespace net {
class HttpClient;
}

struct AvailableUpdate {
  QString version;
  qint64 build = 0;
};

class UpdateCheckService {
 public:
  static constexpr qint64 kDayMs = 86'400'000;
  static constexpr qint64 kFetchTimeoutMs = 10'000;
  static constexpr qint64 kMaxFileBytes = 16'384;
  static constexpr qint64 kMaxBuild = 1'000'000;
  // This program's entry in the version file; another platform's build is never announced.
  static constexpr const char* kPlatformKey = "linux";

  struct Dependencies {
    PreferencesStore* preferences = nullptr;
    const Clock* clock = nullptr;
    TimerFactory* timers = nullptr;
    // The process runs under the test harness, or as an installed package: no check goes to the network.
    bool testRun = false;
    bool packaged = false;
    // The running program's build number as text; none when unknown.
    std::function<std::optional<QString>()> installedBuild;
    // The client of the surrounding context, shared with others; none makes one for each check.
    std::shared_ptr<net::HttpClient> client;
    // The product's site, "https://" and a host; the version file and the download page are under it.
    QUrl site;
  };

  explicit UpdateCheckService(Dependencies dependencies);
  ~UpdateCheckService();

  bool supported() const { return !_deps.testRun && !_deps.packaged; }
  bool isEnabled() const;
  void setEnabled(bool on);
  // Never fails: every failure is logged and means no update.
  QCoro::Task<std::optional<AvailableUpdate>> check();
  void markNotified(qint64 build);

  static std::optional<AvailableUpdate> parse(const QString& text);
  static QString downloadPage(const QUrl& site, const QString& languageCode);
  QString downloadPage(const QString& languageCode) const { return downloadPage(_deps.site, languageCode); }

 private:
  QCoro::Task<std::optional<QString>> _fetch();

  Dependencies _deps;
};

// The switch as the settings screen sees it: none until the stored value has been read.
class UpdateCheckEnabledNotifier : public StateNotifier<std::optional<bool>> {
 public:
  explicit UpdateCheckEnabledNotifier(std::shared_ptr<UpdateCheckService> service);
  // Publishes first, then stores.
  void setEnabled(bool on);

 private:
  std::shared_ptr<UpdateCheckService> _service;
};

extern const Provider<UpdateCheckService> updateCheckServiceProvider;
extern const Provider<UpdateCheckEnabledNotifier> updateCheckEnabledProvider;

}  // namespace kv
