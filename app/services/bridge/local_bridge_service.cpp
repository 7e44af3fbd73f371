/*
 * Runs the loopback HTTP service through which browser extensions pair with the desktop. A request
 * enters at _handleRequest, waits for _initialize, passes the host, origin, path and method checks
 * and reaches the handler of its /v2/ path. Pairing takes two calls: _pairStart leaves a
 * PendingPairing under a random sid, and _pairFinish takes it out and keeps a key for the origin.
 * The coroutines share the members without locks, so after an await they look again at what may
 * have changed: the service itself, the request, the pairing window or the PIN generation.
 */
#include "app/services/bridge/local_bridge_service.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

#include "app/l10n/app_localizations.h"
#include "app/models/json_guard.h"
#include "app/state/error_type_name.h"
#include "platform/async/async.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"
#include "platform/log/log.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_key_value_store.h"

namespace kv {
namespace {

const QString kPinKey = QStringLiteral("local_bridge_pairing_pin");
// Written only after a new PIN has been read back correctly. A stored PIN without this marker is
// replaced at the next start.
const QString kPinMarkerKey = QStringLiteral("local_bridge_pin_v2");
const QString kPairingKeysKey = QStringLiteral("local_bridge_pairing_keys_v2");
const QString kEnabledPref = QStringLiteral("local_bridge_enabled");
const QString kExtraOriginsPref = QStringLiteral("local_bridge_extra_extension_origins");
const QString kFirefoxOriginPref = QStringLiteral("local_bridge_firefox_origin");
// Not an origin but a key of the attempt tables: Firefox origins other than the pinned one are
// counted together under it.
const QString kFirefoxUnpinned = QStringLiteral("firefox-unpinned");
const QString kChromiumScheme = QStringLiteral("chrome-extension://");

// The bridge's objects are flat: one object of a few fields.
constexpr std::int64_t kBodyMaxContainers = 4;
constexpr std::int64_t kBodyMaxDepth = 2;
constexpr std::int64_t kBodyMaxValues = 64;

// Full-match patterns: "^…$" in Qt would also accept a trailing line feed.
const QRegularExpression& chromiumIdPattern() {
  static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[a-p]{32}")));
  return re;
}
const QRegularExpression& chromiumOriginPattern() {
  static const QRegularExpression re(
      QRegularExpression::anchoredPattern(QStringLiteral("chrome-extension://[a-p]{32}")));
  return re;
}
const QRegularExpression& firefoxOriginPattern() {
  static const QRegularExpression re(QRegularExpression::anchoredPattern(
      QStringLiteral("moz-extension://[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
  return re;
}

void logLine(const QString& line) { log::print(line); }

// Lets the event loop run other work once before going on.
struct YieldToEventLoop {
  bool await_ready() const noexcept { return false; }
  // The handle is resumed from the application object's event queue, so a QCoreApplication must
  // exist. It is resumed even if the service has been destroyed meanwhile, which is why the
  // waiting code checks its QPointer afterwards.
  void await_suspend(std::coroutine_handle<> handle) const {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
  }
  void await_resume() const noexcept {}
};

QString b64(ByteView bytes) { return crypto::toBase64(bytes); }

}  // namespace

// The returned task is dropped, but the coroutine goes on by itself. It runs inside the
// constructor up to its first real suspension, so the members it uses must already be initialised
// by then.
LocalBridgeService::LocalBridgeService(Dependencies dependencies, QObject* parent)
    : QObject(parent), _deps(std::move(dependencies)) {
  // Started now, awaited by every operation.
  _initialize();
}

LocalBridgeService::~LocalBridgeService() { dispose(); }

bool LocalBridgeService::isChromiumId(const QString& text) { return chromiumIdPattern().match(text).hasMatch(); }
bool LocalBridgeService::isChromiumOrigin(const QString& text) {
  return chromiumOriginPattern().match(text).hasMatch();
}
bool LocalBridgeService::isFirefoxOrigin(const QString& text) { return firefoxOriginPattern().match(text).hasMatch(); }

std::optional<QString> LocalBridgeService::_normalizeConfiguredOrigin(const QString& entry) {
  const QString value = entry.trimmed().toLower();
  if (isChromiumId(value)) return kChromiumScheme + value;
  if (isChromiumOrigin(value) || isFirefoxOrigin(value)) return value;
  return std::nullopt;
}

quint16 LocalBridgeService::port() const {
  return _server && _server->isListening() ? _server->port() : _deps.limits.port;
}

bool LocalBridgeService::isListening() const { return _server && _server->isListening(); }

// The deadline is compared with the clock and does not rely on the timer, so a timer that fires
// late does not lengthen the window. At the exact end it already counts as closed.
bool LocalBridgeService::isPairingWindowOpen() const {
  return _pairingWindowEndsAt && _deps.clock->monotonicMs() < *_pairingWindowEndsAt;
}

void LocalBridgeService::_notify() {
  if (!_disposed) emit changed();
}

QCoro::Task<> LocalBridgeService::initialized() {
  if (_initialized) co_return;
  QPointer<LocalBridgeService> self(this);
  co_await qCoro(this, &LocalBridgeService::initializeFinished);
  // Throws instead of returning, because the caller would go on to use members of a destroyed
  // service.
  if (!self) throw std::runtime_error("LocalBridgeService disposed");
}

QCoro::Task<> LocalBridgeService::_initialize() {
  QPointer<LocalBridgeService> self(this);
  try {
    co_await _loadOrMigratePin();
    if (!self) co_return;
    co_await _loadPairingKeys();
    if (!self) co_return;
    for (const QString& entry : _deps.preferences->getStringList(kExtraOriginsPref).value_or(QStringList())) {
      // An entry that cannot be normalised is left out without failing the start; the set drops
      // duplicates.
      if (std::optional<QString> origin = _normalizeConfiguredOrigin(entry)) _extraOrigins.insert(*origin);
    }
    const std::optional<QString> firefox = _deps.preferences->getString(kFirefoxOriginPref);
    if (firefox && isFirefoxOrigin(*firefox)) _firefoxOrigin = *firefox;
    _enabled = _deps.preferences->getBool(kEnabledPref).value_or(false);
    // Waiting operations are released before the server starts, since they need the loaded state
    // and not the listening socket.
    _initialized = true;
    emit initializeFinished();
    if (_enabled) co_await startServer();
    if (!self) co_return;
    _notify();
  } catch (...) {
    if (!self) co_return;
    logLine(QStringLiteral("LocalBridgeService.initialize error: ") + currentErrorTypeName());
  }
  // Reached with the flag unset when loading threw. It must be set even so, or every caller of
  // initialized() would wait for ever.
  if (!_initialized) {
    _initialized = true;
    emit initializeFinished();
  }
}

// Six independent draws out of 32 characters give 32^6 = 1,073,741,824 possible PINs. kPinAlphabet
// must hold at least 32 characters, as the index runs from 0 to 31.
QString LocalBridgeService::_generatePin() const {
  QString pin;
  for (int i = 0; i < 6; ++i) pin += kPinAlphabet[static_cast<qsizetype>(crypto::randomBelow(32))];
  return pin;
}

QCoro::Task<> LocalBridgeService::_loadOrMigratePin() {
  // The service may be gone when a storage call completes.
  QPointer<LocalBridgeService> self(this);
  SecureKeyValueStore& storage = _deps.storage();
  const std::optional<QString> stored = co_await storage.read(kPinKey);
  const std::optional<QString> marker = co_await storage.read(kPinMarkerKey);
  if (!self) co_return;
  // Both are needed: a PIN of at least 6 characters and the marker. If either is missing, a fresh
  // PIN is written, read back and only then marked, so a crash in between just repeats the step at
  // the next start.
  if (stored && stored->size() >= 6 && marker) {
    _pin = *stored;
    co_return;
  }
  const QString fresh = _generatePin();
  co_await storage.write(kPinKey, fresh);
  const std::optional<QString> readBack = co_await storage.read(kPinKey);
  if (!self) co_return;
  if (readBack == fresh) {
    co_await storage.write(kPinMarkerKey, QStringLiteral("1"));
    if (!self) co_return;
    _pin = fresh;
    co_return;
  }
  logLine(QStringLiteral("LocalBridgeService: PIN migration not verified; retried on next start"));
  // The PIN in use follows what the store holds now, then what it held before, and is the fresh
  // one only when neither is there. The marker stays unwritten here.
  if (readBack && readBack->size() >= 6) {
    _pin = *readBack;
  } else if (stored) {
    _pin = *stored;
  } else {
    _pin = fresh;
  }
}

// Reads an object of the form {origin: {"k": Base64 of 32 bytes, "t": time of pairing}}.
// _pairingKeysLoaded stays false on every failure to read or parse it, which makes
// _savePairingKeys refuse to write; an absent or empty value counts as loaded.
QCoro::Task<> LocalBridgeService::_loadPairingKeys() {
  QPointer<LocalBridgeService> self(this);
  _pairingKeys.clear();
  _pairingKeysLoaded = false;
  std::optional<QString> stored;
  try {
    stored = co_await _deps.storage().read(kPairingKeysKey);
  } catch (...) {
    logLine(QStringLiteral("LocalBridgeService: pairing keys unreadable (") + currentErrorTypeName() + u')');
    co_return;
  }
  if (!self) co_return;
  if (!stored || stored->isEmpty()) {
    _pairingKeysLoaded = true;
    co_return;
  }
  Json parsed;
  try {
    parsed = JsonGuard::decode(*stored, 64, 2, 256);
  } catch (...) {
    logLine(QStringLiteral("LocalBridgeService: pairing keys unreadable (") + currentErrorTypeName() + u')');
    co_return;
  }
  if (!parsed.is_object()) {
    logLine(QStringLiteral("LocalBridgeService: pairing keys unreadable (FormatException)"));
    co_return;
  }
  // A bad entry skips that entry only.
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    const Json& value = it.value();
    if (!value.is_object() || !value.contains("k") || !value["k"].is_string()) continue;
    const std::optional<SecureBytes> key = crypto::fromBase64(QString::fromStdString(value["k"].get<std::string>()));
    if (!key || key->size() != 32) continue;
    PairingRecord record{key->toByteArray(), 0};
    // Without a whole number in "t" the time stays 0, so this record is the first to go when
    // _pairFinish needs room.
    if (value.contains("t") && value["t"].is_number_integer()) record.pairedAt = value["t"].get<qint64>();
    _pairingKeys.emplace_back(QString::fromStdString(it.key()), std::move(record));
  }
  // Records beyond the limit are dropped from memory, and the next save drops them from the store
  // too.
  if (static_cast<int>(_pairingKeys.size()) > kMaxPairedOrigins) _pairingKeys.resize(kMaxPairedOrigins);
  _pairingKeysLoaded = true;
}

QCoro::Task<> LocalBridgeService::_savePairingKeys() {
  // Never over a stored value that did not load: it may still hold pairings.
  if (!_pairingKeysLoaded) throw BridgeStorageException();
  SecureKeyValueStore& storage = _deps.storage();
  // With no pairing left the entry itself is removed; _loadPairingKeys reads its absence as an
  // empty list.
  if (_pairingKeys.empty()) {
    co_await storage.delete_(kPairingKeysKey);
    co_return;
  }
  // The whole text is built before the write suspends, so changes to _pairingKeys during the write
  // do not mix into it, and no member is touched afterwards.
  Json object = Json::object();
  for (const auto& [origin, record] : _pairingKeys) {
    object[origin.toStdString()] = {{"k", b64(byteView(record.key)).toStdString()}, {"t", record.pairedAt}};
  }
  co_await storage.write(kPairingKeysKey, QString::fromUtf8(dumpJson(object)));
}

QCoro::Task<> LocalBridgeService::_savePairingKeysLogged() {
  try {
    co_await _savePairingKeys();
  } catch (...) {
    logLine(QStringLiteral("LocalBridgeService: could not persist pairing keys (") + currentErrorTypeName() + u')');
  }
}

// The preference is stored before the server is started, so a port that cannot be bound leaves the
// bridge enabled and the next start tries again.
QCoro::Task<> LocalBridgeService::setEnabled(bool on) {
  co_await initialized();
  QPointer<LocalBridgeService> self(this);
  _enabled = on;
  _deps.preferences->setBool(kEnabledPref, on);
  if (on) {
    co_await startServer();
  } else {
    co_await stopServer();
  }
  if (self) _notify();
}

QCoro::Task<> LocalBridgeService::startServer() {
  if (_server || _disposed) co_return;
  _serverError.reset();
  QPointer<LocalBridgeService> self(this);
  auto server = std::make_unique<net::LoopbackHttpServer>(
      _deps.limits, *_deps.timers,
      [self](std::shared_ptr<net::HttpExchange> exchange) {
        if (self) self->_handleRequest(std::move(exchange));
      },
      [](int status) {
        const char* code = status == 431   ? "REQUEST_HEADERS_TOO_LARGE"
                           : status == 503 ? "SERVER_BUSY"
                                           : "BAD_REQUEST";
        Json body = {{"v", 2}, {"success", false}, {"error", code}};
        return QPair<QByteArray, QByteArray>{dumpJson(body), "application/json; charset=utf-8"};
      });
  QString error;
  if (!server->listen(&error)) {
    // _server stays empty on this path, so a later startServer is not stopped by its first test
    // and can try the port again.
    _serverError = error;
    logLine(QStringLiteral("LocalBridgeService: could not bind 127.0.0.1:") + QString::number(_deps.limits.port) +
            QStringLiteral(": SocketException"));
    _notify();
    co_return;
  }
  _server = std::move(server);
  logLine(QStringLiteral("LocalBridgeService: listening on 127.0.0.1:") + QString::number(_server->port()));
  _notify();
}

QCoro::Task<> LocalBridgeService::stopServer() {
  // The server is moved out before it is closed, so isListening() is false at once and nothing
  // reached from close() finds it in _server.
  std::unique_ptr<net::LoopbackHttpServer> server = std::move(_server);
  if (server) server->close();
  _notify();
  co_return;
}

QCoro::Task<> LocalBridgeService::openPairingWindow() {
  co_await initialized();
  // Opening again while a window is open drops the old timer first; otherwise it would close the
  // new window too early. The attempt counts and lock-outs start from zero with each window the
  // user opens.
  _pairingWindowTimer.reset();
  _pairingWindowEndsAt = _deps.clock->monotonicMs() + kPairingWindowMs;
  _attemptCounts.clear();
  _lockedUntil.clear();
  QPointer<LocalBridgeService> self(this);
  _pairingWindowTimer = _deps.timers->startSingleShot(kPairingWindowMs, [self] {
    if (self) self->closePairingWindow();
  });
  _notify();
}

void LocalBridgeService::closePairingWindow() {
  const bool wasOpen = _pairingWindowEndsAt.has_value();
  _pairingWindowTimer.reset();
  _pairingWindowEndsAt.reset();
  // Pairings that were started but not finished end with the window, so their sid is no longer
  // found by _pairFinish.
  _pendingPairings.clear();
  if (wasOpen) _notify();
}

// Changes everything in memory before the first storage call, so a request handled during the
// awaits already meets the new PIN and no old pairing. Storage steps are then tried one after
// another, and a failure in one does not keep the next from running; it is reported by the
// exception at the end.
QCoro::Task<QString> LocalBridgeService::regeneratePin() {
  co_await initialized();
  QPointer<LocalBridgeService> self(this);
  const QString fresh = _generatePin();
  const QString previous = _pin;
  // Pairings under way hold the number they began with. The change makes _yieldStillPairing and
  // _pairFinish refuse them even if the PIN is put back below.
  ++_pinGeneration;
  _pin = fresh;
  _passwordPointsCache.reset();
  _pairingKeys.clear();
  _attemptCounts.clear();
  _lockedUntil.clear();
  _pendingPairings.clear();
  _pendingChallenges.clear();
  _legacyClientMessage.reset();
  const bool hadFirefox = _firefoxOrigin.has_value();
  _firefoxOrigin.reset();
  _notify();

  bool stored = true;
  SecureKeyValueStore& storage = _deps.storage();
  // The pairings go first: whatever fails after, a restart finds none of them.
  try {
    co_await storage.delete_(kPairingKeysKey);
    // After the deletion there is no unread stored value left to protect, so saving is allowed
    // again even if the keys could not be loaded at the start.
    if (self) _pairingKeysLoaded = true;
  } catch (...) {
    stored = false;
    logLine(QStringLiteral("LocalBridgeService: could not persist pairing keys (") + currentErrorTypeName() + u')');
  }
  // Kept apart from stored: if only the marker fails, the fresh PIN is in the store and remains in
  // use. The comparison with fresh further down leaves a PIN alone that a second call has set
  // meanwhile.
  bool pinWritten = false;
  try {
    co_await storage.write(kPinKey, fresh);
    pinWritten = true;
    co_await storage.write(kPinMarkerKey, QStringLiteral("1"));
  } catch (...) {
    stored = false;
    logLine(QStringLiteral("LocalBridgeService: could not persist PIN (") + currentErrorTypeName() + u')');
  }
  // The stored PIN is still the old one: so are the screen and the pairing, or a restart would change the PIN
  // under the user. The pairings stay forgotten.
  if (!pinWritten && self && _pin == fresh) {
    _pin = previous;
    _passwordPointsCache.reset();
    _notify();
  }
  if (hadFirefox && self) {
    try {
      _deps.preferences->remove(kFirefoxOriginPref);
    } catch (...) {
      stored = false;
      logLine(QStringLiteral("LocalBridgeService: could not forget Firefox pairing (") + currentErrorTypeName() +
              u')');
    }
  }
  // The exception tells the caller that something was not persisted, not that nothing changed: the
  // old pairings are gone from memory in either case.
  if (!stored) throw BridgeStorageException();
  co_return fresh;
}

QCoro::Task<> LocalBridgeService::forgetFirefoxPairing() {
  co_await initialized();
  if (!_firefoxOrigin) co_return;
  QPointer<LocalBridgeService> self(this);
  // The pin is taken out before any await, so a second call made meanwhile returns early. From
  // here on isOriginAllowed accepts any well-formed Firefox origin again.
  const QString origin = *std::exchange(_firefoxOrigin, std::nullopt);
  std::erase_if(_pairingKeys, [&](const auto& entry) { return entry.first == origin; });
  _clearSource(origin);
  // The shared count is cleared as well, or the next Firefox extension could meet a lock-out left
  // from before the pinning.
  _clearSource(kFirefoxUnpinned);
  _notify();
  bool stored = true;
  try {
    co_await _savePairingKeys();
  } catch (...) {
    stored = false;
    logLine(QStringLiteral("LocalBridgeService: could not persist pairing keys (") + currentErrorTypeName() + u')');
  }
  if (!self) co_return;
  try {
    _deps.preferences->remove(kFirefoxOriginPref);
  } catch (...) {
    stored = false;
    logLine(QStringLiteral("LocalBridgeService: could not forget Firefox pairing (") + currentErrorTypeName() + u')');
  }
  if (!stored) throw BridgeStorageException();
}

// While no Firefox origin is pinned, every well-formed one may speak, since Firefox gives an
// extension a different origin in each installation and it cannot be listed beforehand. The first
// successful pairing pins one and ends this.
bool LocalBridgeService::isOriginAllowed(const QString& origin) const {
  if (origin.isEmpty()) return false;
  if (allowedOrigins().contains(origin)) return true;
  return !_firefoxOrigin && isFirefoxOrigin(origin);
}

// Built-in ids that are not 32 letters from a to p are left out, so a malformed id never becomes
// an origin.
QStringList LocalBridgeService::allowedOrigins() const {
  QStringList origins;
  for (const QString& id : _deps.builtInExtensionIds) {
    if (isChromiumId(id)) origins << kChromiumScheme + id;
  }
  for (const QString& origin : _extraOrigins) origins << origin;
  if (_firefoxOrigin) origins << *_firefoxOrigin;
  return origins;
}

void LocalBridgeService::dispose() {
  if (_disposed) return;
  // Set first, so _notify emits nothing while the parts are taken down and startServer does not
  // start again. The destructor's call after an explicit dispose() does nothing.
  _disposed = true;
  _pairingWindowTimer.reset();
  std::unique_ptr<net::LoopbackHttpServer> server = std::move(_server);
  if (server) server->close();
}

QString LocalBridgeService::_activeLangCode() const {
  QString code = _deps.languageCode ? _deps.languageCode().toLower() : QString();
  // Without a configured language the system's is used, cut at the first separator: "de_AT"
  // becomes "de".
  if (code.isEmpty()) code = QLocale::system().name().split(QRegularExpression(QStringLiteral("[-_]"))).value(0);
  return code.toLower();
}

void LocalBridgeService::_noteLegacyClient() {
  const QString text = appLocalizationsForLanguage(_activeLangCode()).localBridgeExtensionUpdateRequired();
  // The signal goes out when the text is new, so an old extension that keeps calling does not
  // cause a change each time; after a switch of language the text differs and is noted again.
  if (_legacyClientMessage == text) return;
  _legacyClientMessage = text;
  _notify();
}

// Refuses a request that reached the loopback port under some other host name, as a web page can
// arrange through DNS. The port is cut off: "localhost:8080" gives "localhost". A bracketed IPv6
// host keeps its brackets, so "[::1]:8080" gives "[::1]" and is refused like the rest.
bool LocalBridgeService::_isHostAllowed(const QByteArray& header) const {
  const QString host = QString::fromLatin1(header).trimmed().toLower();
  if (host.isEmpty()) return false;
  QString part;
  if (host.startsWith(u'[')) {
    const qsizetype close = host.indexOf(u']');
    part = close < 0 ? host : host.left(close + 1);
  } else {
    part = host.section(u':', 0, 0);
  }
  return part == u"127.0.0.1" || part == u"localhost";
}

void LocalBridgeService::_respond(_Request& request, int status, Json object) {
  _respondBytes(request, status, status == 204 ? QByteArray() : dumpJson(object));
}

void LocalBridgeService::_respondBytes(_Request& request, int status, const QByteArray& body) {
  net::HttpHeaders headers = request.headers;
  headers.append({QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")});
  headers.append({QByteArray("Cache-Control"), QByteArray("no-store")});
  request.exchange->respond(status, headers, body);
}

void LocalBridgeService::_error(_Request& request, int status, const QString& code, Json extra) {
  Json body = {{"v", 2}, {"success", false}, {"error", code.toStdString()}};
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  _respond(request, status, std::move(body));
}

// Gives the decoded bytes only if there are exactly length of them. A missing member arrives as
// JSON null and gives none, and a text over 4096 characters is refused before it is decoded.
std::optional<QByteArray> LocalBridgeService::_b64Field(const Json& value, qsizetype length) const {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() > 4096) return std::nullopt;
  const std::optional<SecureBytes> bytes = crypto::fromBase64(QByteArrayView(text.data(), text.size()));
  if (!bytes || static_cast<qsizetype>(bytes->size()) != length) return std::nullopt;
  return bytes->toByteArray();
}

QCoro::Task<void> LocalBridgeService::_handleRequest(std::shared_ptr<net::HttpExchange> exchange) {
  QPointer<LocalBridgeService> self(this);
  // Held by shared pointer, because the handlers keep using the request across their awaits.
  auto request = std::make_shared<_Request>(_Request{std::move(exchange), {}});
  try {
    co_await initialized();
    if (!self || !request->isOpen()) co_return;
    co_await _handleRequestUnguarded(request);
  } catch (...) {
    if (!self) co_return;
    logLine(QStringLiteral("LocalBridgeService request failed (") + currentErrorTypeName() + u')');
    // The failure may have come after an answer was already given, so an exception from this
    // second attempt to answer is swallowed.
    try {
      _error(*request, 500, QStringLiteral("INTERNAL_ERROR"));
    } catch (...) {
    }
  }
}

QCoro::Task<void> LocalBridgeService::_handleRequestUnguarded(RequestPtr request) {
  const net::HttpRequestHead& head = request->exchange->head();
  if (!_isHostAllowed(head.header("host").value_or(QByteArray()))) {
    _error(*request, 403, QStringLiteral("FORBIDDEN_HOST"));
    co_return;
  }
  const QString origin = QString::fromUtf8(head.header("origin").value_or(QByteArray())).trimmed();
  if (!isOriginAllowed(origin)) {
    _error(*request, 403, QStringLiteral("FORBIDDEN_ORIGIN"));
    co_return;
  }
  // Set only after the origin passed, so the refusals above carry no allowing header and the
  // browser keeps them from the calling page. They are then added to every later answer by
  // _respondBytes. Vary is needed because the answer depends on the origin.
  request->headers = {{"Access-Control-Allow-Origin", origin.toUtf8()},
                  {"Vary", "Origin"},
                  {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                  {"Access-Control-Allow-Headers", "Content-Type"}};
  // The browser's preflight comes without the POST that follows it, so it is answered before the
  // path and method are looked at.
  if (head.method == "OPTIONS") {
    _respond(*request, 204, Json::object());
    co_return;
  }
  const QByteArray path = head.path();
  // Tested before the method, so an older client is told to update whether it sent GET or POST.
  if (!path.startsWith("/v2/")) {
    _noteLegacyClient();
    _error(*request, 426, QStringLiteral("EXTENSION_UPDATE_REQUIRED"),
           {{"message", appLocalizationsForLanguage(_activeLangCode()).localBridgeExtensionUpdateRequired()
                            .toStdString()}});
    co_return;
  }
  if (head.method != "POST") {
    _error(*request, 405, QStringLiteral("METHOD_NOT_ALLOWED"));
    co_return;
  }
  if (path == "/v2/pair/start") {
    co_await _pairStart(request, origin);
  } else if (path == "/v2/pair/finish") {
    co_await _pairFinish(request, origin);
  } else if (path == "/v2/hello") {
    co_await _hello(request, origin);
  } else if (path == "/v2/call") {
    co_await _call(request, origin);
  } else {
    _error(*request, 404, QStringLiteral("NOT_FOUND"));
  }
}

// None means that the request is already answered or its connection is over, so callers just
// return. An object that comes back has a whole-number "v" equal to 2; the other members are still
// unchecked.
QCoro::Task<std::optional<Json>> LocalBridgeService::_readJsonBody(RequestPtr request, qint64 limit) {
  QPointer<LocalBridgeService> self(this);
  net::BodyRead read = co_await request->exchange->readBody(limit);
  if (!self || !request->isOpen()) co_return std::nullopt;
  if (read.status == net::BodyStatus::tooLarge) {
    _error(*request, 413, QStringLiteral("PAYLOAD_TOO_LARGE"));
    co_return std::nullopt;
  }
  if (read.status != net::BodyStatus::ok) co_return std::nullopt;
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  const QString text = decoder.decode(read.bytes);
  std::optional<Json> object;
  // Invalid UTF-8 is refused here, since the decoder would otherwise put replacement characters
  // into the text and let it pass.
  if (!decoder.hasError()) {
    try {
      Json parsed = JsonGuard::decode(text, kBodyMaxContainers, kBodyMaxDepth, kBodyMaxValues);
      if (parsed.is_object() && parsed.contains("v") && parsed["v"].is_number_integer() && parsed["v"] == 2) {
        object = std::move(parsed);
      }
    } catch (const FormatException&) {
    }
  }
  if (!object) _error(*request, 400, QStringLiteral("INVALID_JSON"));
  co_return object;
}

// Without the shared key, a client could present a new Firefox origin for each attempt and start
// at a count of zero every time.
QString LocalBridgeService::_sourceFor(const QString& origin) const {
  if (isFirefoxOrigin(origin) && origin != _firefoxOrigin) return kFirefoxUnpinned;
  return origin;
}

// Returns the milliseconds left when the source is locked, otherwise counts the attempt and
// returns none. A refused call is not counted. Attempts 1 to 4 set no lock; the 5th still goes
// through but locks the source for what follows.
std::optional<qint64> LocalBridgeService::_takePairingAttempt(const QString& source) {
  const qint64 now = _deps.clock->monotonicMs();
  if (auto it = _lockedUntil.find(source); it != _lockedUntil.end() && it->second > now) return it->second - now;
  const int count = ++_attemptCounts[source];
  if (count >= 5) {
    // The lock doubles with every 5 attempts: 60 s for counts 5 to 9, 120 s for 10 to 14, 240 s
    // for 15 to 19. At 35 it would be 60 << 6 = 3840 s and is held to 3600. Limiting the shift to
    // 16 keeps a huge count from overflowing it.
    const qint64 seconds = std::min<qint64>(60LL << std::min((count - 5) / 5, 16), 3600);
    _lockedUntil[source] = now + seconds * 1000;
  }
  return std::nullopt;
}

void LocalBridgeService::_clearSource(const QString& source) {
  _attemptCounts.erase(source);
  _lockedUntil.erase(source);
}

// Keeps the points of one PIN, compared by its text. The shared pointer lets a caller go on with
// its points after regeneratePin has emptied the cache.
std::shared_ptr<const bridge::Spake2PasswordPoints> LocalBridgeService::_passwordPoints(const QString& pin) {
  if (_passwordPointsCache && _passwordPointsCache->first == pin) return _passwordPointsCache->second;
  const SecureBytes w = bridge::bridgePasswordScalar(pin);
  auto points = std::make_shared<const bridge::Spake2PasswordPoints>(bridge::Spake2PasswordPoints::forScalar(w));
  _passwordPointsCache.emplace(pin, points);
  return points;
}

// Drops expired entries, then the oldest from the front until one place is free, so the
// emplace_back that follows in _pairStart never takes the list past kMaxPendingPairings.
void LocalBridgeService::_prunePendingPairings() {
  const qint64 now = _deps.clock->monotonicMs();
  std::erase_if(_pendingPairings, [now](const auto& entry) { return now > entry.second.expiresAt; });
  while (static_cast<int>(_pendingPairings.size()) >= kMaxPendingPairings) _pendingPairings.erase(_pendingPairings.begin());
}

// Lets waiting work such as a click on the window run after the costly key step, then checks
// whether pairing is still wanted. On false the request is already answered or closed, and the
// caller must only return.
QCoro::Task<bool> LocalBridgeService::_yieldStillPairing(RequestPtr request, int generation) {
  QPointer<LocalBridgeService> self(this);
  if (_deps.atPairingYield) _deps.atPairingYield();
  co_await YieldToEventLoop{};
  if (!self || !request->isOpen()) co_return false;
  // A PIN change or a window the user closed meanwhile: no pairing.
  if (_pinGeneration != generation || !isPairingWindowOpen()) {
    _error(*request, 401, QStringLiteral("PAIRING_FAILED"));
    co_return false;
  }
  co_return true;
}

QCoro::Task<void> LocalBridgeService::_pairStart(RequestPtr request, QString origin) {
  QPointer<LocalBridgeService> self(this);
  // The window and the lock-out come before the body is read; the answer closes the connection either way.
  if (!isPairingWindowOpen()) {
    _error(*request, 403, QStringLiteral("PAIRING_CLOSED"));
    co_return;
  }
  // Every start counts as an attempt, whatever becomes of it; a completed pairing clears the count
  // in _pairFinish.
  if (const std::optional<qint64> left = _takePairingAttempt(_sourceFor(origin))) {
    // Rounded up, so a client that waits as told does not come back too early: 1500 ms left gives
    // 2 s.
    const qint64 seconds = std::max<qint64>(1, (*left + 999) / 1000);
    request->headers.append({QByteArray("Retry-After"), QByteArray::number(seconds)});
    _error(*request, 429, QStringLiteral("TOO_MANY_ATTEMPTS"), {{"retryAfterSeconds", seconds}});
    co_return;
  }
  // Both are taken before the first await, so the PIN and its generation belong together even if
  // regeneratePin runs while the body is read.
  const int generation = _pinGeneration;
  const QString pin = _pin;
  _notify();
  std::optional<Json> body = co_await _readJsonBody(request, kSmallBodyLimit);
  if (!self || !request->isOpen() || !body) co_return;
  const std::optional<QByteArray> pA = _b64Field(body->value("pA", Json()), crypto::P256::kUncompressedSize);
  if (!pA || pin.isEmpty()) {
    _error(*request, 400, QStringLiteral("BAD_REQUEST"));
    co_return;
  }
  std::optional<bridge::Spake2BResult> result;
  try {
    const std::shared_ptr<const bridge::Spake2PasswordPoints> points = _passwordPoints(pin);
    result = bridge::spake2B(origin, byteView(*pA), *points, _deps.scalar);
  } catch (const crypto::FormatError&) {
    _error(*request, 400, QStringLiteral("BAD_REQUEST"));
    co_return;
  }
  QCoro::Task<bool> stillPairing = _yieldStillPairing(request, generation);
  const bool pairingOpen = co_await std::move(stillPairing);
  if (!pairingOpen) co_return;
  const SecureBytes sid = crypto::randomBytes(16);
  _prunePendingPairings();
  const QString sidText = b64(sid);
  // Encoded before the keys are moved into the pending entry below, because result->keys must not
  // be read after that.
  const QString cB = b64(result->keys.serverConfirmation);
  _pendingPairings.emplace_back(
      sidText, PendingPairing{origin, std::move(result->keys), _deps.clock->monotonicMs() + kPendingPairingMs,
                              generation});
  _respond(*request, 200,
           {{"v", 2},
            {"success", true},
            {"sid", sidText.toStdString()},
            {"pB", b64(byteView(result->pB)).toStdString()},
            {"cB", cB.toStdString()}});
}

QCoro::Task<void> LocalBridgeService::_pairFinish(RequestPtr request, QString origin) {
  QPointer<LocalBridgeService> self(this);
  std::optional<Json> body = co_await _readJsonBody(request, kSmallBodyLimit);
  if (!self || !request->isOpen() || !body) co_return;
  const std::optional<QByteArray> sid = _b64Field(body->value("sid", Json()), 16);
  const std::optional<QByteArray> cA = _b64Field(body->value("cA", Json()), 32);
  // The text is encoded again from the decoded bytes, so the lookup uses the same spelling under
  // which _pairStart stored the entry.
  std::optional<PendingPairing> pending = sid ? _takeOnce(_pendingPairings, b64(byteView(*sid))) : std::nullopt;
  const auto failWithMessage = [&] {
    _error(*request, 401, QStringLiteral("PAIRING_FAILED"),
           {{"message", appLocalizationsForLanguage(_activeLangCode()).localBridgeInvalidPinMessage().toStdString()}});
  };
  // The order matters: pending and cA are read only after the tests that they exist. Each of these
  // failures gets the same answer, so a client does not learn whether the PIN, the sid or the time
  // was at fault.
  if (!sid || !cA || !pending || pending->origin != origin || _deps.clock->monotonicMs() > pending->expiresAt ||
      pending->pinGeneration != _pinGeneration ||
      !bridge::equalBytes(byteView(*cA), pending->keys.clientConfirmation)) {
    failWithMessage();
    co_return;
  }
  const int generation = pending->pinGeneration;
  const SecureBytes pairingKey = bridge::bridgePairingKey(pending->keys.sharedKey, origin);
  QCoro::Task<bool> stillPairing = _yieldStillPairing(request, generation);
  const bool pairingOpen = co_await std::move(stillPairing);
  if (!pairingOpen) co_return;
  // Must come before the origin is pinned below: for a new Firefox origin _sourceFor still gives
  // the shared key, under which _pairStart counted the attempts.
  _clearSource(_sourceFor(origin));
  auto existing = std::find_if(_pairingKeys.begin(), _pairingKeys.end(),
                               [&](const auto& entry) { return entry.first == origin; });
  // Only a new origin needs a place; pairing a known one again replaces its key. When the list is
  // full, the record with the smallest pairedAt makes room.
  if (existing == _pairingKeys.end() && static_cast<int>(_pairingKeys.size()) >= kMaxPairedOrigins) {
    auto oldest = std::min_element(_pairingKeys.begin(), _pairingKeys.end(), [](const auto& a, const auto& b) {
      return a.second.pairedAt < b.second.pairedAt;
    });
    _pairingKeys.erase(oldest);
    // erase() invalidated the iterator, so it is set to the new end before it is compared again.
    existing = _pairingKeys.end();
  }
  // Deadlines here use the monotonic clock, but this time is stored and later compared with those
  // of other runs, so it comes from nowMs().
  PairingRecord record{pairingKey.toByteArray(), _deps.clock->nowMs()};
  if (existing != _pairingKeys.end()) {
    existing->second = std::move(record);
  } else {
    _pairingKeys.emplace_back(origin, std::move(record));
  }
  _legacyClientMessage.reset();
  // One window serves one pairing: others still waiting in _yieldStillPairing now find it closed.
  closePairingWindow();
  co_await _pinFirefoxOriginIfNeeded(origin);
  if (!self) co_return;
  // A failed save is logged and the pairing still succeeds; it then lasts until the service ends.
  co_await _savePairingKeysLogged();
  if (!self || !request->isOpen()) co_return;
  _notify();
  // During the storage await the user may have changed the PIN or forgotten this pairing. The
  // proof is sent only if the generation and the record are both still there, so the extension
  // does not keep a key the desktop has dropped.
  const bool stillPaired = std::any_of(_pairingKeys.begin(), _pairingKeys.end(),
                                       [&](const auto& entry) { return entry.first == origin; });
  if (_pinGeneration == generation && stillPaired) {
    _respond(*request, 200,
             {{"v", 2}, {"success", true}, {"pm", b64(bridge::bridgePairedMac(pairingKey, byteView(*sid))).toStdString()}});
  } else {
    _error(*request, 401, QStringLiteral("PAIRING_FAILED"));
  }
}

QCoro::Task<> LocalBridgeService::_pinFirefoxOriginIfNeeded(const QString& origin) {
  if (_firefoxOrigin || !isFirefoxOrigin(origin)) co_return;
  // Set in memory first, so the pin holds for this run even if the preference cannot be written.
  // It stays until forgetFirefoxPairing or regeneratePin clears it.
  _firefoxOrigin = origin;
  try {
    _deps.preferences->setString(kFirefoxOriginPref, origin);
  } catch (...) {
    logLine(QStringLiteral("LocalBridgeService: could not persist Firefox pairing (") + currentErrorTypeName() +
            u')');
  }
}

}  // namespace kv
