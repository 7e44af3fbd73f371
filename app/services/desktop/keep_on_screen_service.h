#pragma once

// Keep on screen: pins an item's secret (and its one-time code) on the host's small topmost card while the
// user types it elsewhere. Screen privacy: the count of open screens that show secrets and the capture
// permission sent to the host.

#include "app/state/lock_settings.h"
#include "app/state/sensitive_reveal_hold.h"
#include "app/services/desktop/host_channel.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kv {

class AppLocalizations;

// What show() reads of the screen that asks, and where it reports what the user is to see: the screen side
// fills it and shows those reports.
struct KeepOnScreenContext {
  bool isDark = true;
  QString languageCode = QStringLiteral("en");
  // The screen's catalogue; none when the screen has none.
  std::function<const AppLocalizations*()> l10n;
  std::function<bool()> mounted;
  // The lock owner's exemption, so hiding the window while the card is up does not lock; may be empty.
  std::function<void(qint64 durationMs)> ignoreLifecycle;
  std::function<void(const QString& text, bool warning, qint64 durationMs)> showToast;
};

struct KeepOnScreenRequest {
  QString secret;
  QString title;
  QString username;
  QString label;
  QString totpSeed;
  QString codeLabel;
};

class KeepOnScreenService : public std::enable_shared_from_this<KeepOnScreenService> {
 public:
  static constexpr const char* kChannelName = "com.kestravin.app/keep_on_screen";
  static constexpr qint64 kCardMs = 90'000;
  static constexpr int kClipboardClearSeconds = 60;

  explicit KeepOnScreenService(BinaryMessenger* messenger) : _channel(kChannelName, messenger) {}

  // True when the card was pinned and the confirmation shown. Never fails.
  QCoro::Task<bool> show(KeepOnScreenContext context, KeepOnScreenRequest request);
  // Closes the card; every failure is ignored.
  QCoro::Task<> stop();

  // The argument map of "startKeepOnScreen"; none when there is neither secret nor seed.
  static std::optional<ChannelValue> startArguments(const KeepOnScreenRequest& request, bool isDark,
                                                    const QString& languageCode, const QString& copyLabel);
  static QString unavailableMessage(const AppLocalizations& l10n, const std::optional<QString>& code);

 private:
  HostChannel _channel;
};

// The screen-privacy service: the sensitive-screen count of every screen and the capture permission.
class ScreenPrivacyService final : public ScreenPrivacyAccess, public SensitiveScreens {
 public:
  static constexpr const char* kChannelName = "com.kestravin/screen_privacy";

  // `platform`: "windows", "macos", "linux", …; `underTestHarness` switches the host calls off.
  ScreenPrivacyService(BinaryMessenger* messenger, QString platform, bool underTestHarness);

  static bool defaultAllowedOn(const QString& platform);
  static QString currentPlatform();

  bool enabled() const;
  bool defaultAllowed() const override { return defaultAllowedOn(_platform); }
  bool supported() const override { return enabled(); }
  void setCaptureAllowed(bool allowed) override;
  QCoro::Task<> setCaptureAllowedAsync(bool allowed);

  Release holdSensitiveScreen() override;
  int sensitiveScreens() const override { return *_count; }
  NotifierBase& sensitiveScreensChanged() override { return *_changed; }

 private:
  HostChannel _channel;
  QString _platform;
  bool _underTestHarness;
  std::shared_ptr<int> _count = std::make_shared<int>(0);
  std::shared_ptr<NotifierBase> _changed = std::make_shared<NotifierBase>();
};

extern const Provider<KeepOnScreenService> keepOnScreenServiceProvider;
extern const Provider<ScreenPrivacyService> screenPrivacyServiceProvider;

// Makes `scope`'s screen-privacy service the one count of sensitive screens: the holds screens take
// (sensitiveScreensProvider) and the capture gate (screenPrivacyProvider) then meet in it. Call it before
// the scope first reads either.
void bindScreenPrivacyService(ProviderScope& scope);

}  // namespace kv
