#pragma once

// The application side of the notification-area icon (channel "com.kestravin.app/desktop_tray"): the icon,
// the menu model built each time the host asks, the chosen entry, one-time codes copied without opening the
// window, the tray hot key Ctrl+Shift+2 and the one notice about a quick-access hot key the host could not
// register.

#include "app/services/desktop/host_channel.h"
#include "app/services/serial_queue.h"
#include "platform/async/clock.h"
#include "platform/json/json.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

class AppLocalizations;
class ClipboardService;
class DatabaseService;
class PreferencesStore;

struct TrayOtpEntry {
  QString itemId;
  QString title;
  QString username;

  bool operator==(const TrayOtpEntry&) const = default;
};

struct TrayMenuNode {
  bool separator = false;
  qint64 id = 0;
  QString label;
  bool enabled = true;
  bool checked = false;
  std::optional<std::vector<TrayMenuNode>> children;

  static TrayMenuNode separatorNode();
  ChannelValue toMap() const;
};

struct TrayMenuModel {
  std::vector<TrayMenuNode> nodes;
  std::map<qint64, QString> codeIds;

  ChannelValue toChannel() const;
};

struct TrayMenuStrings {
  QString codesSubmenu;
  QString vaultLocked;
  QString showAll;
  QString noCodes;
  QString openApp;
  QString trayHotkey;
  QString lock;
  QString quit;

  static TrayMenuStrings fromL10n(const AppLocalizations& l10n);
};

// One vault item as the tray reads it: its decrypted payload.
struct TrayVaultItem {
  QString id;
  QString title;
  Json payload;
};

// What the app root hands the tray; every member is a callback.
struct DesktopTrayHost {
  std::function<bool()> vaultOpen;
  // The items that are not in the trash, sorted by title (the database service).
  std::function<QCoro::Task<std::vector<TrayVaultItem>>()> items;
  // One item's decrypted payload; none when the item is gone.
  std::function<QCoro::Task<std::optional<Json>>(QString itemId)> itemPayload;
  std::shared_ptr<ClipboardService> clipboard;
  std::function<QString()> locale;
  std::function<void()> lock;
  std::function<QCoro::Task<>()> quit;
};

// Binds the record's item reads to the vault database: the items not in the trash with their decrypted
// payloads, and one item's payload, decrypted and decoded.
void readTrayItemsFrom(DesktopTrayHost& host, std::shared_ptr<DatabaseService> database);

struct QuickAccessConflictNotice {
  QString encodedKey;
  QString text;
  QString title;
};

class WindowsTrayService : public std::enable_shared_from_this<WindowsTrayService> {
 public:
  static constexpr const char* kChannelName = "com.kestravin.app/desktop_tray";
  static constexpr const char* kHotkeyPreference = "desktop_tray_otp_hotkey";
  static constexpr const char* kConflictNoticePreference = "desktop_quick_access_conflict_notice";
  static constexpr const char* kTrayHotkeyLabel = "Ctrl+Shift+2";
  static constexpr qint64 kCacheMs = 30'000;
  static constexpr int kMaxCodes = 10;
  static constexpr int kMaxRecent = 10;

  // Menu ids. The host shows only leaf entries with ids from 1 to 61439, so every leaf has one there; the
  // submenu's id is never read.
  static constexpr qint64 kSubmenuId = 0;
  static constexpr qint64 kOpenAppId = 1;
  static constexpr qint64 kShowAllId = 2;
  static constexpr qint64 kTrayHotkeyId = 3;
  static constexpr qint64 kVaultLockedId = 4;
  static constexpr qint64 kLockId = 5;
  static constexpr qint64 kQuitId = 6;
  static constexpr qint64 kNoCodesId = 7;
  static constexpr qint64 kFirstCodeId = 100;
  static constexpr qint64 kHostLastId = 61439;

  struct Dependencies {
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<PreferencesStore> preferences;
    // Default: the key service holds the data key.
    std::function<bool()> keyPresent;
    // Default: the key service's lock listeners.
    std::function<void(std::function<void()>)> addLockListener;
  };

  WindowsTrayService(BinaryMessenger* messenger, Dependencies dependencies);

  QCoro::Task<> start(DesktopTrayHost host);
  QCoro::Task<ChannelValue> handleCall(MethodCall call);
  QCoro::Task<TrayMenuModel> buildMenu(bool hotkey = false);
  QCoro::Task<> onMenuItemClick(qint64 id);
  QCoro::Task<> showMainWindow();
  QCoro::Task<> takeQuickAccessConflict();
  void invalidate();
  void onVaultLocked();

  static TrayMenuModel buildMenuModel(const std::vector<TrayOtpEntry>& entries, bool trayHotkeyOn, bool fromHotkey,
                                      bool hotkeyEntryWanted, bool windowEntriesWanted, const QStringList& recentIds,
                                      const TrayMenuStrings& strings, bool vaultOpen);
  static std::vector<TrayOtpEntry> rankEntries(const std::vector<TrayOtpEntry>& entries, const QStringList& recentIds);
  static QStringList entryLabels(const std::vector<TrayOtpEntry>& entries);
  static qint64 codeTimestampMs(const QString& seed, qint64 nowMs);
  static std::optional<QuickAccessConflictNotice> quickAccessConflictNotice(const ChannelValue& value,
                                                                            const AppLocalizations& l10n);

  bool trayHotkeyOn() const { return _trayHotkeyOn; }
  bool iconVisible() const { return _iconVisible; }
  const QStringList& recentIds() const { return _recentIds; }
  const std::map<qint64, QString>& codeIds() const { return _codeIds; }

 private:
  bool _vaultOpen() const;
  AppLocalizations _l10n() const;
  QCoro::Task<std::vector<TrayOtpEntry>> _entries();
  QCoro::Task<std::vector<TrayOtpEntry>> _load();
  QCoro::Task<> _copyCode(QString itemId);
  QCoro::Task<> _toggleTrayHotkey();
  void _toast(const QString& text);

  struct Load {
    Completion done;
    std::vector<TrayOtpEntry> entries;
  };

  HostChannel _channel;
  Dependencies _deps;
  std::optional<DesktopTrayHost> _host;
  bool _started = false;
  bool _hostChannelMode = false;
  std::optional<std::vector<TrayOtpEntry>> _cached;
  qint64 _cachedAt = 0;
  std::shared_ptr<Load> _loading;
  QStringList _recentIds;
  std::map<qint64, QString> _codeIds;
  bool _trayHotkeyOn = false;
  quint64 _lockGeneration = 0;
  bool _iconVisible = false;
  bool _conflictCheckRunning = false;
};

extern const Provider<WindowsTrayService> windowsTrayServiceProvider;

}  // namespace kv
