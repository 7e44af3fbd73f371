/*
 * Turns the host's tray requests into menus, copied one-time codes and notices. Requests enter
 * through handleCall: a menu request goes through buildMenu, the cached list from _entries and the
 * pure buildMenuModel, while a click is resolved by id in onMenuItemClick, using the id table kept
 * from the last menu built. The reading methods suspend while the database or the host answers,
 * and a lock can arrive in between, so they compare _lockGeneration or ask _vaultOpen again before
 * using what they read. start has to run first: it supplies the host callbacks and installs the
 * channel handler and the lock listener.
 */
#include "app/services/desktop/tray_service.h"

#include "app/state/preferences_store_provider.h"
#include "app/l10n/app_localizations.h"
#include "app/models/totp.h"
#include "app/services/crypto_service.h"
#include "app/services/database_service.h"
#include "app/services/desktop/clipboard_service.h"
#include "app/services/desktop/quick_access.h"
#include "platform/async/time_providers.h"
#include "platform/core/display_text.h"
#include "platform/log/log.h"
#include "platform/storage/preferences_store.h"

#include <algorithm>

namespace kv {

namespace {

const QString kPrefix = QStringLiteral("WindowsTrayService: ");

QString trimmedLower(const QString& text) { return text.trimmed().toLower(); }

// A payload that is not an object, a missing key and a value that is not a string all give the
// same nullopt, so callers need no type checks of their own.
std::optional<QString> payloadText(const Json& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return fromUtf8(it->get_ref<const std::string&>());
}

QCoro::Task<std::vector<TrayVaultItem>> readTrayItems(std::shared_ptr<DatabaseService> database) {
  auto reading = database->getAllVaultItemsWithPayloads();
  VaultItemsWithPayloads all = co_await reading;
  std::vector<TrayVaultItem> items;
  items.reserve(static_cast<std::size_t>(all.items.size()));
  for (const VaultItem& item : all.items) {
    auto payload = all.payloads.find(item.id);
    // An item without a payload gets a null Json; payloadText finds no seed in it, so _load leaves
    // the item out of the codes.
    items.push_back(TrayVaultItem{item.id, item.title, payload == all.payloads.end() ? Json() : *payload});
  }
  all.payloads.clear();
  co_return items;
}

// Reads and decrypts just this one item. A missing item and a payload that does not parse to an
// object both answer nullopt; a read or decryption that throws passes through to _copyCode, which
// catches it.
QCoro::Task<std::optional<Json>> readTrayPayload(std::shared_ptr<DatabaseService> database, QString itemId) {
  auto reading = database->getVaultItem(itemId);
  const std::optional<VaultItem> item = co_await reading;
  if (!item) co_return std::nullopt;
  auto decrypting = CryptoService::decrypt(item->encryptedPayload);
  const QString plain = co_await decrypting;
  Json payload = parseJson(plain);
  if (!payload.is_object()) co_return std::nullopt;
  co_return payload;
}

}  // namespace

void readTrayItemsFrom(DesktopTrayHost& host, std::shared_ptr<DatabaseService> database) {
  // Each callback holds the database by shared_ptr and passes it by value into the coroutine, so
  // the database stays alive across suspension even if the host record is replaced meanwhile.
  host.items = [database] { return readTrayItems(database); };
  host.itemPayload = [database](QString itemId) { return readTrayPayload(database, std::move(itemId)); };
}

TrayMenuNode TrayMenuNode::separatorNode() {
  TrayMenuNode node;
  node.separator = true;
  node.enabled = false;
  return node;
}

ChannelValue TrayMenuNode::toMap() const {
  ChannelMap map{{"id", ChannelValue(static_cast<long long>(id))},
                 {"label", label},
                 {"enabled", enabled},
                 {"checked", checked},
                 {"separator", separator}};
  // The key is left out for a leaf and for an empty submenu alike, so "children" is sent only with
  // at least one node in it.
  if (children && !children->empty()) {
    ChannelList list;
    for (const TrayMenuNode& child : *children) list.push_back(child.toMap());
    map.insert("children", ChannelValue(std::move(list)));
  }
  return ChannelValue(std::move(map));
}

ChannelValue TrayMenuModel::toChannel() const {
  ChannelList list;
  for (const TrayMenuNode& node : nodes) list.push_back(node.toMap());
  return ChannelValue(std::move(list));
}

TrayMenuStrings TrayMenuStrings::fromL10n(const AppLocalizations& l10n) {
  TrayMenuStrings s;
  s.codesSubmenu = l10n.trayOtpMenu();
  s.vaultLocked = l10n.trayVaultLocked();
  s.showAll = l10n.trayShowAll();
  s.noCodes = l10n.trayNoOtpItems();
  s.openApp = l10n.trayOpenApp();
  s.trayHotkey = l10n.trayHotkey(QString::fromLatin1(WindowsTrayService::kTrayHotkeyLabel));
  s.lock = l10n.trayLockVault();
  s.quit = l10n.trayQuit();
  return s;
}

WindowsTrayService::WindowsTrayService(BinaryMessenger* messenger, Dependencies dependencies)
    : _channel(kChannelName, messenger), _deps(std::move(dependencies)) {
  // Only callbacks the caller left empty are filled in, so both can be called without a check from
  // here on, and a caller can substitute its own key state.
  if (!_deps.keyPresent) _deps.keyPresent = [] { return CryptoService::isUnlocked(); };
  if (!_deps.addLockListener) {
    _deps.addLockListener = [](std::function<void()> listener) { CryptoService::addLockListener(std::move(listener)); };
  }
}

// Needs both the app's own view and the presence of the key. Without a host, or without its
// vaultOpen callback, the answer is false; a true answer therefore also proves that _host is set,
// which the kLockId click relies on.
bool WindowsTrayService::_vaultOpen() const {
  return _host && _host->vaultOpen && _host->vaultOpen() && _deps.keyPresent();
}

// A locale callback that is missing or throws leads to English texts, so building a menu or a
// toast does not fail over the language.
AppLocalizations WindowsTrayService::_l10n() const {
  try {
    if (_host && _host->locale) return appLocalizationsForLanguage(_host->locale());
  } catch (...) {
  }
  return englishAppLocalizations();
}

QCoro::Task<> WindowsTrayService::start(DesktopTrayHost host) {
  std::shared_ptr<WindowsTrayService> self = shared_from_this();
  _host = std::move(host);
  // A repeated start only swaps the host callbacks. The flag is set before the first suspension,
  // so a second call made while the first still waits cannot register the listener and the handler
  // twice.
  if (_started) co_return;
  _started = true;
  _hostChannelMode = true;
  // The listener holds the service weakly, so registering it does not keep the service alive; once
  // the service is gone the listener does nothing.
  std::weak_ptr<WindowsTrayService> weak = self;
  _deps.addLockListener([weak] {
    if (std::shared_ptr<WindowsTrayService> service = weak.lock()) service->onVaultLocked();
  });
  try {
    _channel.setAsyncHandler(self, &WindowsTrayService::handleCall);
    ChannelMap iconArgs{{"visible", true}, {"tooltip", "Kestravin"}};
    auto showing = _channel.invoke("setIconVisible", ChannelValue(std::move(iconArgs)));
    const ChannelValue visible = co_await showing;
    _iconVisible = visible == ChannelValue(true);
    std::optional<bool> wanted;
    try {
      wanted = _deps.preferences->getBool(QString::fromLatin1(kHotkeyPreference));
    } catch (...) {
    }
    // A preference that was never stored and one that cannot be read both count as off.
    _trayHotkeyOn = wanted.value_or(false);
    if (_trayHotkeyOn) {
      ChannelMap hotkeyArgs{{"enabled", true}};
      auto enabling = _channel.invoke("setHotkeyEnabled", ChannelValue(std::move(hotkeyArgs)));
      const ChannelValue held = co_await enabling;
      // Only the flag in memory is cleared when the host does not confirm the hot key. The stored
      // preference stays on, so the next run asks for it again.
      if (held != ChannelValue(true)) _trayHotkeyOn = false;
    }
    if (_iconVisible) {
      auto checking = takeQuickAccessConflict();
      co_await checking;
    }
  } catch (...) {
    log::print(kPrefix + QStringLiteral("tray icon unavailable (") + desktopErrorType() + u')');
  }
}

QCoro::Task<ChannelValue> WindowsTrayService::handleCall(MethodCall call) {
  std::shared_ptr<WindowsTrayService> self = shared_from_this();
  if (call.method == QLatin1String("buildMenu")) {
    const bool hotkey = call.arguments["source"] == ChannelValue("hotkey");
    // The host asks for the icon's menu only while the icon is up: one that waited for a notification area is
    // shown now, and a shortcut conflict kept for it can be told.
    const bool iconCameLate = call.arguments["source"] == ChannelValue("tray") && !_iconVisible;
    // Set before the first suspension, so another tray menu request arriving meanwhile no longer
    // counts as the late first one.
    if (iconCameLate) _iconVisible = true;
    auto building = buildMenu(hotkey);
    const TrayMenuModel model = co_await building;
    if (iconCameLate) {
      auto checking = takeQuickAccessConflict();
      co_await checking;
    }
    co_return model.toChannel();
  }
  if (call.method == QLatin1String("onMenuItemClick")) {
    // A click whose argument is not an integer is ignored and answered with the same empty value
    // as a handled one.
    if (call.arguments.isInteger()) {
      auto clicking = onMenuItemClick(call.arguments.toInt64());
      co_await clicking;
    }
  } else if (call.method == QLatin1String("onQuickAccessConflict")) {
    // With no icon up the conflict is not fetched now; the first menu request from the tray does
    // that later.
    if (_iconVisible) {
      auto checking = takeQuickAccessConflict();
      co_await checking;
    }
  }
  co_return ChannelValue();
}

QCoro::Task<TrayMenuModel> WindowsTrayService::buildMenu(bool hotkey) {
  std::shared_ptr<WindowsTrayService> self = shared_from_this();
  // Remembered before loading so that a lock followed by a quick unlock is noticed too: _vaultOpen
  // would be true again, but the number has moved on.
  const quint64 generation = _lockGeneration;
  bool open = _vaultOpen();
  std::vector<TrayOtpEntry> entries;
  if (open) {
    try {
      auto loading = _entries();
      entries = co_await loading;
    } catch (...) {
      log::print(kPrefix + QStringLiteral("could not list 2FA items (") + desktopErrorType() + u')');
      entries.clear();
    }
    // Loaded across a lock: the menu shows the locked form.
    if (generation != _lockGeneration || !_vaultOpen()) {
      entries.clear();
      open = false;
    }
  }
  TrayMenuModel model = buildMenuModel(entries, _trayHotkeyOn, hotkey, _hostChannelMode, _hostChannelMode,
                                        _recentIds, TrayMenuStrings::fromL10n(_l10n()), open);
  // Replaces the table of the previous menu, so a click is resolved against the menu built last. A
  // locked menu leaves the table empty.
  _codeIds = model.codeIds;
  co_return model;
}

// Depends on its arguments alone. The tray icon gets the codes in a submenu followed by the
// commands; the hot key gets the codes as a flat list with no commands. While locked, the code
// part shrinks to the single locked entry. For example, 12 entries on an open vault give ten codes
// with ids 100 to 109, then a separator and "show all"; 10 entries give the ten codes alone.
TrayMenuModel WindowsTrayService::buildMenuModel(const std::vector<TrayOtpEntry>& entries, bool trayHotkeyOn,
                                                 bool fromHotkey, bool hotkeyEntryWanted, bool windowEntriesWanted,
                                                 const QStringList& recentIds, const TrayMenuStrings& strings,
                                                 bool vaultOpen) {
  auto entry = [](qint64 id, const QString& label, bool enabled = true, bool checked = false) {
    TrayMenuNode node;
    node.id = id;
    node.label = label;
    node.enabled = enabled;
    node.checked = checked;
    return node;
  };
  TrayMenuModel model;
  if (!vaultOpen) {
    model.nodes.push_back(entry(kVaultLockedId, strings.vaultLocked));
  } else {
    const std::vector<TrayOtpEntry> ranked = rankEntries(entries, recentIds);
    const std::vector<TrayOtpEntry> kept(ranked.begin(),
                                         ranked.begin() + std::min<std::size_t>(ranked.size(), kMaxCodes));
    // Labels are made from the kept entries, so a title shared only with an entry beyond the limit
    // gets no user name added.
    const QStringList labels = entryLabels(kept);
    std::vector<TrayMenuNode> codes;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const qint64 id = kFirstCodeId + static_cast<qint64>(i);
      codes.push_back(entry(id, labels.at(static_cast<qsizetype>(i))));
      model.codeIds.emplace(id, kept[i].itemId);
    }
    // A leaf needs an id the host shows; it is disabled, so choosing it is impossible.
    if (kept.empty()) codes.push_back(entry(kNoCodesId, strings.noCodes, false));
    if (kept.size() < ranked.size()) {
      codes.push_back(TrayMenuNode::separatorNode());
      codes.push_back(entry(kShowAllId, strings.showAll));
    }
    if (fromHotkey) {
      model.nodes = std::move(codes);
    } else {
      TrayMenuNode submenu = entry(kSubmenuId, strings.codesSubmenu);
      submenu.children = std::move(codes);
      model.nodes.push_back(std::move(submenu));
    }
  }
  if (!fromHotkey) {
    model.nodes.push_back(TrayMenuNode::separatorNode());
    model.nodes.push_back(entry(kOpenAppId, strings.openApp));
    if (hotkeyEntryWanted) model.nodes.push_back(entry(kTrayHotkeyId, strings.trayHotkey, true, trayHotkeyOn));
    if (windowEntriesWanted) {
      model.nodes.push_back(TrayMenuNode::separatorNode());
      // Locking is offered only while there is something to lock; quitting is offered in both
      // states.
      if (vaultOpen) model.nodes.push_back(entry(kLockId, strings.lock));
      model.nodes.push_back(entry(kQuitId, strings.quit));
    }
  }
  return model;
}

// Recently copied items come first, latest copy leading, and the rest follow by title without
// regard to case. With titles A, B, C for ids a, b, c and recentIds [c, a], the order is C, A, B.
// A recent id that matches no entry has no effect.
std::vector<TrayOtpEntry> WindowsTrayService::rankEntries(const std::vector<TrayOtpEntry>& entries,
                                                          const QStringList& recentIds) {
  std::vector<TrayOtpEntry> byTitle = entries;
  std::stable_sort(byTitle.begin(), byTitle.end(), [](const TrayOtpEntry& a, const TrayOtpEntry& b) {
    return a.title.toLower() < b.title.toLower();
  });
  std::vector<TrayOtpEntry> recent;
  std::vector<TrayOtpEntry> others;
  for (const TrayOtpEntry& e : byTitle) (recentIds.contains(e.itemId) ? recent : others).push_back(e);
  // Sorts by position in recentIds and so replaces the title order within this group; the others
  // keep theirs.
  std::stable_sort(recent.begin(), recent.end(), [&](const TrayOtpEntry& a, const TrayOtpEntry& b) {
    return recentIds.indexOf(a.itemId) < recentIds.indexOf(b.itemId);
  });
  recent.insert(recent.end(), others.begin(), others.end());
  return recent;
}

// Adds the user name only where titles collide after trimming and lowercasing. "Mail" with user
// ann and " mail " with user bob become "Mail (ann)" and "mail (bob)", while a single "Bank" stays
// as it is. The result has one label per entry in the same order, which buildMenuModel needs
// because it pairs them by index.
QStringList WindowsTrayService::entryLabels(const std::vector<TrayOtpEntry>& entries) {
  QHash<QString, int> counts;
  for (const TrayOtpEntry& e : entries) ++counts[trimmedLower(e.title)];
  QStringList labels;
  for (const TrayOtpEntry& e : entries) {
    const QString title = e.title.trimmed();
    QString label = title.isEmpty() ? QStringLiteral("\u2014") : userTextForDisplay(title);
    const QString user = e.username.trimmed();
    // Beside each other, each user text is set apart, so neither reorders the other or the brackets.
    if (counts.value(trimmedLower(e.title)) > 1 && !user.isEmpty()) {
      label = userTextForDisplay(title) + QStringLiteral(" (") + userTextForDisplay(user) + u')';
    }
    labels << label;
  }
  return labels;
}

// Picks the time to generate a code for, so that a code about to expire is not handed out. With
// period 30 and nowMs 57000, step is 27 and 3 seconds remain, so the answer is 60000, the start of
// the next period. At 55000 exactly 5 seconds remain and the time is returned unchanged.
qint64 WindowsTrayService::codeTimestampMs(const QString& seed, qint64 nowMs) {
  const std::optional<TotpConfig> config = TotpConfig::parse(seed);
  qint64 period = config ? config->period : 30;
  // A period below 1 would make the remainder below divide by zero or run backwards.
  if (period < 1) period = 30;
  qint64 step = (nowMs / 1000) % period;
  // The remainder takes the sign of the dividend in C++: for -5 seconds and period 30 it is -5,
  // which this turns into 25.
  if (step < 0) step += period;
  const qint64 remaining = period - step;
  return remaining < 5 ? nowMs + remaining * 1000 : nowMs;
}

// Answers from the cache while it is younger than kCacheMs, otherwise joins a load already
// running, otherwise starts one. Menu requests that overlap therefore share a single read of the
// vault.
QCoro::Task<std::vector<TrayOtpEntry>> WindowsTrayService::_entries() {
  std::shared_ptr<WindowsTrayService> self = shared_from_this();
  // co_return of a shared lvalue would move it out of the cache or the shared load: hand out copies.
  if (_cached && _deps.clock->monotonicMs() - _cachedAt < kCacheMs) {
    const std::vector<TrayOtpEntry> cached = *_cached;
    co_return cached;
  }
  // The local pointer keeps the load alive while waiting, because _loading may be reset by its
  // owner or by a lock in the meantime.
  std::shared_ptr<Load> running = _loading;
  if (running) {
    co_await running->done;
    const std::vector<TrayOtpEntry> shared = running->entries;
    co_return shared;
  }
  auto load = std::make_shared<Load>();
  _loading = load;
  std::exception_ptr failure;
  try {
    auto loading = _load();
    load->entries = co_await loading;
  } catch (...) {
    // Held back instead of leaving at once, because the steps below must run first: without
    // complete() the callers waiting on this load would never resume.
    failure = std::current_exception();
  }
  // After a lock _loading may already be empty or belong to a newer load, which must not be
  // cleared from here.
  if (_loading == load) _loading.reset();
  load->done.complete();
  if (failure) std::rethrow_exception(failure);
  const std::vector<TrayOtpEntry> loaded = load->entries;
  co_return loaded;
}

// Keeps only items with a seed that TotpConfig can parse, and carries over id, title and user name
// but not the seed; _copyCode reads that again when it is needed.
QCoro::Task<std::vector<TrayOtpEntry>> WindowsTrayService::_load() {
  std::shared_ptr<WindowsTrayService> self = shared_from_this();
  if (!_host || !_host->items) co_return std::vector<TrayOtpEntry>{};
  const quint64 generation = _lockGeneration;
  auto reading = _host->items();
  const std::vector<TrayVaultItem> items = co_await reading;
  std::vector<TrayOtpEntry> entries;
  for (const TrayVaultItem& item : items) {
    const std::optional<QString> seed = payloadText(item.payload, "field_totp_seed");
    if (!seed || !TotpConfig::parse(*seed)) continue;
    // "username" wins whenever it is a string, even an empty one; "field_username" is used only if
    // it is absent or of another type.
    QString user = payloadText(item.payload, "username")
                       .value_or(payloadText(item.payload, "field_username").value_or(QString()));
    entries.push_back(TrayOtpEntry{item.id, item.title, user});
  }
  // Only a list read with the key still present (and no lock since) is kept.
  if (!_deps.keyPresent() || generation != _lockGeneration) co_return std::vector<TrayOtpEntry>{};
  _cached = entries;
  // Taken after the read, so the 30 seconds run from the end of the load. The monotonic clock
  // keeps changes of the system time from stretching or cutting them.
  _cachedAt = _deps.clock->monotonicMs();
  co_return entries;
}

// Fixed ids are handled in the switch; all others are looked up as codes. An id the table does not
// hold, such as one from a menu opened before a lock, does nothing.
QCoro::Task<> WindowsTrayService::onMenuItemClick(qint64 id) {
  std::shared_ptr<WindowsTrayService> self = shared_from_this();
  switch (id) {
    case kOpenAppId:
    case kShowAllId:
    case kVaultLockedId: {
      auto showing = showMainWindow();
      co_await showing;
      co_return;
    }
    case kTrayHotkeyId: {
      auto toggling = _toggleTrayHotkey();
      co_await toggling;
      co_return;
    }
    case kLockId:
      // Checked again because the vault may have been locked since the menu was built.
      if (_vaultOpen() && _host->lock) _host->lock();
      co_return;
    case kQuitId:
      if (_host && _host->quit) {
        auto quitting = _host->quit();
        co_await quitting;
      }
      co_return;
    default:
      break;
  }
  auto found = _codeIds.find(id);
  if (found == _codeIds.end()) co_return;
  // The item id is copied into the coroutine's parameter, so a lock that clears _codeIds during
  // the copy does not pull it away.
  auto copying = _copyCode(found->second);
  co_await copying;
}

// A host that fails to answer is ignored, so callers can await this without handling errors.
QCoro::Task<> WindowsTrayService::showMainWindow() {
  std::shared_ptr<WindowsTrayService> self = shared_from_this();
  try {
    auto invoking = _channel.invoke("showMainWindow");
    co_await invoking;
  } catch (...) {
  }
}

// Reads the item afresh, generates its code and puts it on the clipboard. With the vault closed at
// the start it opens the window instead, where the user can unlock.
QCoro::Task<> WindowsTrayService::_copyCode(QString itemId) {
  std::shared_ptr<WindowsTrayService> self = shared_from_this();
  if (!_host || !_vaultOpen()) {
    auto showing = showMainWindow();
    co_await showing;
    co_return;
  }
  std::optional<QString> code;
  try {
    std::optional<Json> payload;
    if (_host->itemPayload) {
      auto reading = _host->itemPayload(itemId);
      payload = co_await reading;
    }
    const std::optional<QString> seed = payload ? payloadText(*payload, "field_totp_seed") : std::nullopt;
    // A blank seed leaves the code unset and ends in the failure toast, as do a missing item and
    // an error while reading.
    if (seed && !seed->trimmed().isEmpty()) {
      const QString trimmed = seed->trimmed();
      code = TotpService::generateCode(trimmed, u"SHA1", 6, 30, codeTimestampMs(trimmed, _deps.clock->nowMs()));
    }
  } catch (...) {
    log::print(kPrefix + QStringLiteral("code not generated (") + desktopErrorType() + u')');
    code.reset();
  }
  // The vault was locked while the item was being read: the finished code is dropped without a
  // toast and does not reach the clipboard.
  if (code && !_vaultOpen()) co_return;
  const AppLocalizations l10n = _l10n();
  if (!code || !_host->clipboard) {
    _toast(l10n.trayCodeFailed());
    co_return;
  }
  auto copying = _host->clipboard->copy(*code);
  co_await copying;
  // Done only after the copy has returned. Removing before prepending keeps each id in the list
  // once: copying c with [a, b, c] gives [c, a, b]. Above kMaxRecent the oldest id falls out.
  _recentIds.removeAll(itemId);
  _recentIds.prepend(itemId);
  while (_recentIds.size() > kMaxRecent) _recentIds.removeLast();
  _toast(l10n.trayCodeCopied(ClipboardService::kClearAfterMs / 1000));
}

// Sends without waiting for an answer, and stays silent until start has set up the channel.
void WindowsTrayService::_toast(const QString& text) {
  if (!_hostChannelMode) return;
  _channel.send("showToast", ChannelValue(ChannelMap{{"text", text}}));
}

// The two directions are treated differently. Switching off takes effect and is stored even if the
// host fails to answer; switching on needs the host's true, otherwise the flag stays off, the
// stored preference is left alone and a toast tells the user.
QCoro::Task<> WindowsTrayService::_toggleTrayHotkey() {
  std::shared_ptr<WindowsTrayService> self = shared_from_this();
  const bool wanted = !_trayHotkeyOn;
  bool held = false;
  try {
    ChannelMap args{{"enabled", wanted}};
    auto invoking = _channel.invoke("setHotkeyEnabled", ChannelValue(std::move(args)));
    const ChannelValue answer = co_await invoking;
    held = answer == ChannelValue(true);
  } catch (...) {
  }
  if (!wanted || held) {
    _trayHotkeyOn = wanted;
    // If storing fails, the new setting still holds for this run.
    try {
      _deps.preferences->setBool(QString::fromLatin1(kHotkeyPreference), wanted);
    } catch (...) {
    }
    co_return;
  }
  _trayHotkeyOn = false;
  _toast(_l10n().trayHotkeyUnavailable(QString::fromLatin1(kTrayHotkeyLabel)));
}

// Gives no notice for a value that does not decode to a valid hot key. The encoded form travels
// with the texts so that the caller can remember which hot key the user was told about.
std::optional<QuickAccessConflictNotice> WindowsTrayService::quickAccessConflictNotice(const ChannelValue& value,
                                                                                      const AppLocalizations& l10n) {
  const std::optional<QuickAccessHotkey> hotkey = QuickAccessHotkey::fromNative(value);
  if (!hotkey || !hotkey->isValid()) return std::nullopt;
  const QString label = hotkey->label({{QStringLiteral("space"), l10n.quickAccessKeySpace()}});
  return QuickAccessConflictNotice{hotkey->encode(), l10n.quickAccessConflictNoticeBody(label),
                                   l10n.quickAccessConflictNoticeTitle()};
}

QCoro::Task<> WindowsTrayService::takeQuickAccessConflict() {
  std::shared_ptr<WindowsTrayService> self = shared_from_this();
  // start, a late icon and the host's own message can all lead here. A second call during a
  // running check returns at once, so the same notice is not shown twice side by side.
  if (!_hostChannelMode || _conflictCheckRunning) co_return;
  _conflictCheckRunning = true;
  try {
    auto taking = _channel.invoke("takeQuickAccessConflict");
    const ChannelValue conflict = co_await taking;
    const std::optional<QuickAccessConflictNotice> notice = quickAccessConflictNotice(conflict, _l10n());
    const QString key = QString::fromLatin1(kConflictNoticePreference);
    // The last announced hot key is kept in the preferences, so the same conflict is not announced
    // again after a restart, while a conflict over a different hot key is.
    if (notice && _deps.preferences->getString(key) != notice->encodedKey) {
      ChannelMap args{{"title", notice->title}, {"text", notice->text}};
      auto showing = _channel.invoke("showNotice", ChannelValue(std::move(args)));
      const ChannelValue shown = co_await showing;
      // Remembered only when the host confirms that the notice appeared; otherwise a later check
      // may still show it.
      if (shown == ChannelValue(true)) _deps.preferences->setString(key, notice->encodedKey);
    }
  } catch (...) {
    log::print(kPrefix + QStringLiteral("shortcut notice not shown (") + desktopErrorType() + u')');
  }
  // Reached after success and after a caught error alike; if it stayed set, no later check would
  // run.
  _conflictCheckRunning = false;
}

// Drops the finished list only. For a lock that is not enough, which is why onVaultLocked also
// moves the generation on and lets go of the running load.
void WindowsTrayService::invalidate() {
  _cached.reset();
  _cachedAt = 0;
}

// Moving the generation on makes a load in flight discard its result, and resetting _loading makes
// the next request start its own load rather than join the outdated one. Clearing _codeIds disarms
// the codes of a menu still on screen. _recentIds is kept, so the ranking survives a lock.
void WindowsTrayService::onVaultLocked() {
  ++_lockGeneration;
  invalidate();
  _loading.reset();
  _codeIds.clear();
  if (_hostChannelMode) _channel.send("onVaultLocked");
}

// keyPresent and addLockListener are left empty here, so the constructor connects them to
// CryptoService.
const Provider<WindowsTrayService> windowsTrayServiceProvider("windowsTrayService", [](ProviderScope& scope) {
  WindowsTrayService::Dependencies deps;
  deps.clock = scope.readShared(clockProvider);
  deps.preferences = scope.readShared(preferencesStoreProvider);
  return std::make_shared<WindowsTrayService>(scope.read(desktopHostLinkProvider).messenger, std::move(deps));
});

}  // namespace kv
