#pragma once

// The local browser bridge: an HTTP server on 127.0.0.1 through which the browser extension pairs by PIN
// (SPAKE2) and later reaches the vault. This object owns the switch, the PIN, the pairing window, the attempt
// limits, the pending pairings and the stored pairing keys. One per provider scope; `changed` fires after
// every change the settings screen shows.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/services/bridge/bridge_crypto.h"
#include "platform/async/clock.h"
#include "platform/async/timer.h"
#include "platform/json/json.h"
#include "platform/net/loopback_http_server.h"
#include "platform/state/provider.h"

namespace kv {

class PreferencesStore;
class SecureKeyValueStore;

// A revocation (new PIN, forgotten Firefox pairing) that did not reach storage: the old state could come back
// at the next start.
class BridgeStorageException : public std::runtime_error {
 public:
  BridgeStorageException() : std::runtime_error("The bridge change could not be stored") {}
};

class LocalBridgeService : public QObject {
  Q_OBJECT

 public:
  static constexpr quint16 kDefaultPort = 49192;
  static constexpr qint64 kPairingWindowMs = 180'000;
  static constexpr qint64 kPendingPairingMs = 60'000;
  static constexpr qsizetype kSmallBodyLimit = 16384;
  static constexpr qsizetype kCallBodyLimit = 12'582'912;
  static constexpr int kMaxPairedOrigins = 8;
  static constexpr int kMaxPendingPairings = 16;
  static constexpr qint64 kChallengeMs = 30'000;
  static constexpr int kMaxPendingChallenges = 64;
  static inline const QString kPinAlphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");

  // What a "write" did: the rows changed here and the merged vault as the sync file's envelope.
  struct MergedVault {
    int appliedLocally = 0;
    QString envelope;
  };

  // The vault behind "status", "read" and "write"; the provider binds the key service, the sync engine and
  // the vault list's reload.
  struct VaultAccess {
    std::function<bool()> isUnlocked;
    std::function<QCoro::Task<QString>()> exportEnvelope;
    std::function<QCoro::Task<MergedVault>(QString envelope)> mergeEnvelope;
    std::function<void()> vaultChanged;
  };

  struct Dependencies {
    PreferencesStore* preferences = nullptr;
    std::function<SecureKeyValueStore&()> storage;
    const Clock* clock = nullptr;
    TimerFactory* timers = nullptr;
    // The language code of the application's locale; empty when it cannot be read.
    std::function<QString()> languageCode;
    net::HttpServerLimits limits;
    // The built-in Chromium extension identifiers (32 letters a to p each).
    QStringList builtInExtensionIds;
    // Draws the desktop's SPAKE2 scalar; tests pass a fixed one.
    crypto::Spake2ScalarSource scalar = &crypto::P256::randomScalar;
    // Runs where pairing start and finish let other work in after their key computation; tests change the
    // state there.
    std::function<void()> atPairingYield;
    VaultAccess vault;
  };

  struct PairingRecord {
    QByteArray key;  // 32 bytes
    qint64 pairedAt = 0;  // milliseconds since the epoch
  };

  explicit LocalBridgeService(Dependencies dependencies, QObject* parent = nullptr);
  ~LocalBridgeService() override;

  // What the settings screen reads.
  bool enabled() const { return _enabled; }
  QString pin() const { return _pin; }
  std::optional<QString> serverError() const { return _serverError; }
  std::optional<QString> legacyClientMessage() const { return _legacyClientMessage; }
  std::optional<QString> firefoxOrigin() const { return _firefoxOrigin; }
  quint16 port() const;
  bool isPairingWindowOpen() const;
  bool isListening() const;

  // Completes once the start-up load has finished (also when it failed); every operation awaits it first.
  QCoro::Task<> initialized();
  QCoro::Task<> setEnabled(bool on);
  QCoro::Task<> startServer();
  QCoro::Task<> stopServer();
  QCoro::Task<> openPairingWindow();
  void closePairingWindow();
  // A new PIN forgets every pairing. Throws BridgeStorageException when the revocation was not stored; the
  // emptied pairings still hold for this run, and a PIN that could not be written gives way to the old one.
  QCoro::Task<QString> regeneratePin();
  // Throws BridgeStorageException when the revocation was not stored.
  QCoro::Task<> forgetFirefoxPairing();

  bool isOriginAllowed(const QString& origin) const;
  QStringList allowedOrigins() const;

  // Closes everything without waiting; no notification afterwards.
  void dispose();

  // For tests and the settings screen's summary.
  const std::vector<std::pair<QString, PairingRecord>>& pairingKeys() const { return _pairingKeys; }
  int pendingPairingCount() const { return static_cast<int>(_pendingPairings.size()); }
  int pendingChallengeCount() const { return static_cast<int>(_pendingChallenges.size()); }
  int pinGeneration() const { return _pinGeneration; }

  static bool isChromiumId(const QString& text);
  static bool isChromiumOrigin(const QString& text);
  static bool isFirefoxOrigin(const QString& text);
  // The configured form of an extra origin, or none when it is dropped.
  static std::optional<QString> _normalizeConfiguredOrigin(const QString& entry);

 signals:
  void changed();
  void initializeFinished();

 private:
  struct PendingPairing {
    QString origin;
    bridge::Spake2Keys keys;
    qint64 expiresAt = 0;  // monotonic
    int pinGeneration = 0;
  };

  struct PendingChallenge {
    QString origin;
    QByteArray clientNonce;  // 32 bytes
    qint64 expiresAt = 0;  // monotonic
  };

  QCoro::Task<> _initialize();
  QCoro::Task<> _loadOrMigratePin();
  QCoro::Task<> _loadPairingKeys();
  // Throws when the keys could not be stored or the stored value may not be replaced.
  QCoro::Task<> _savePairingKeys();
  QCoro::Task<> _savePairingKeysLogged();
  QString _generatePin() const;
  void _notify();

  // One request with the headers of its answer.
  struct _Request {
    std::shared_ptr<net::HttpExchange> exchange;
    net::HttpHeaders headers;
    bool isOpen() const { return exchange->isOpen(); }
  };
  using RequestPtr = std::shared_ptr<_Request>;

  QCoro::Task<void> _handleRequest(std::shared_ptr<net::HttpExchange> exchange);
  QCoro::Task<void> _handleRequestUnguarded(RequestPtr request);
  QCoro::Task<void> _pairStart(RequestPtr request, QString origin);
  QCoro::Task<void> _pairFinish(RequestPtr request, QString origin);
  QCoro::Task<void> _hello(RequestPtr request, QString origin);
  QCoro::Task<void> _call(RequestPtr request, QString origin);
  // An inner result; a vault that goes with it is kept apart as text until the answer is built off the UI
  // thread, where it takes the place of the result's "vaultData".
  struct Operation {
    Json inner;
    QString vault;
  };
  // None when the pairing was revoked while it ran.
  QCoro::Task<std::optional<Operation>> _runOperation(Json req, std::function<bool()> stillPaired);
  static Json _fail(const QString& code, int status, const std::optional<QString>& message = std::nullopt);
  Json _lockedFailure() const;
  bool _isVaultUnlocked() const;
  std::optional<QByteArray> _pairingKeyOf(const QString& origin) const;
  void _prunePendingChallenges();
  // Takes the entry of that key out, so that it serves at most once whatever follows.
  template <typename T>
  static std::optional<T> _takeOnce(std::vector<std::pair<QString, T>>& entries, const QString& key) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == key; });
    if (it == entries.end()) return std::nullopt;
    std::optional<T> taken = std::move(it->second);
    entries.erase(it);
    return taken;
  }
  // Lets other work in once, then answers 401 when the PIN changed or the window closed meanwhile.
  QCoro::Task<bool> _yieldStillPairing(RequestPtr request, int generation);
  // The body as a JSON object with "v" 2, or none after an error answer.
  QCoro::Task<std::optional<Json>> _readJsonBody(RequestPtr request, qint64 limit);

  void _respond(_Request& request, int status, Json object);
  void _respondBytes(_Request& request, int status, const QByteArray& body);
  void _error(_Request& request, int status, const QString& code, Json extra = Json::object());
  std::optional<QByteArray> _b64Field(const Json& value, qsizetype length) const;
  bool _isHostAllowed(const QByteArray& host) const;
  void _noteLegacyClient();
  QString _sourceFor(const QString& origin) const;
  // The lock-out left in milliseconds, or none when the attempt may go on.
  std::optional<qint64> _takePairingAttempt(const QString& source);
  std::shared_ptr<const bridge::Spake2PasswordPoints> _passwordPoints(const QString& pin);
  void _prunePendingPairings();
  QCoro::Task<> _pinFirefoxOriginIfNeeded(const QString& origin);
  void _clearSource(const QString& source);
  QString _activeLangCode() const;

  Dependencies _deps;
  std::unique_ptr<net::LoopbackHttpServer> _server;
  bool _enabled = false;
  QString _pin;
  std::optional<QString> _serverError;
  std::optional<QString> _legacyClientMessage;
  QSet<QString> _extraOrigins;
  std::optional<QString> _firefoxOrigin;
  // In insertion order; an origin that pairs again keeps its place.
  std::vector<std::pair<QString, PairingRecord>> _pairingKeys;
  // Only after a successful load may the stored pairings be replaced.
  bool _pairingKeysLoaded = false;
  std::map<QString, int> _attemptCounts;
  std::map<QString, qint64> _lockedUntil;  // monotonic
  std::vector<std::pair<QString, PendingPairing>> _pendingPairings;
  // In insertion order, keyed by the base64 of the server nonce.
  std::vector<std::pair<QString, PendingChallenge>> _pendingChallenges;
  std::optional<std::pair<QString, std::shared_ptr<const bridge::Spake2PasswordPoints>>> _passwordPointsCache;
  std::optional<qint64> _pairingWindowEndsAt;  // monotonic
  int _pinGeneration = 0;
  std::unique_ptr<Timer> _pairingWindowTimer;
  bool _initialized = false;
  bool _disposed = false;
};

extern const Provider<LocalBridgeService> localBridgeServiceProvider;

}  // namespace kv
