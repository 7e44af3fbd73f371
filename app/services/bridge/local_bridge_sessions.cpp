// The bridge's authenticated exchanges: "/v2/hello" proves the pairing and opens a one-time challenge, and
// "/v2/call" runs one operation ("status", "read", "write") whose request and answer are both under a session
// key of that challenge.

#include "app/services/bridge/local_bridge_service.h"

#include <algorithm>

#include "app/l10n/app_localizations.h"
#include "app/models/json_guard.h"
#include "app/services/crypto_service.h"
#include "app/state/error_type_name.h"
#include "platform/async/run_in_worker.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"
#include "platform/log/log.h"

namespace kv {
namespace {

// The inner request is as flat as a body: an operation and at most one text.
constexpr std::int64_t kInnerMaxContainers = 1;
constexpr std::int64_t kInnerMaxDepth = 1;
constexpr std::int64_t kInnerMaxValues = 16;

QString b64(ByteView bytes) { return crypto::toBase64(bytes); }

}  // namespace

// An injected check takes precedence over the state of CryptoService. The vault can lock while an
// operation is suspended, so _runOperation asks both before and after its work.
bool LocalBridgeService::_isVaultUnlocked() const {
  return _deps.vault.isUnlocked ? _deps.vault.isUnlocked() : CryptoService::isUnlocked();
}

// Hands out a copy of the key, so a caller that suspends keeps its own bytes even when the entry
// is removed meanwhile. None means the origin is not paired.
std::optional<QByteArray> LocalBridgeService::_pairingKeyOf(const QString& origin) const {
  const auto it = std::find_if(_pairingKeys.begin(), _pairingKeys.end(),
                               [&](const auto& entry) { return entry.first == origin; });
  if (it == _pairingKeys.end()) return std::nullopt;
  return it->second.key;
}

// Drops the expired challenges first and then, if there is still no room, entries from the front.
// _hello appends at the back, so the front holds its oldest ones.
void LocalBridgeService::_prunePendingChallenges() {
  const qint64 now = _deps.clock->monotonicMs();
  std::erase_if(_pendingChallenges, [now](const auto& entry) { return now > entry.second.expiresAt; });
  // The loop stops one below the limit, which leaves the free place for the challenge _hello adds
  // next.
  while (static_cast<int>(_pendingChallenges.size()) >= kMaxPendingChallenges) {
    _pendingChallenges.erase(_pendingChallenges.begin());
  }
}

// The status is only a field of the JSON here. _call sends such a result as an inner answer with
// HTTP status 200 and a MAC, unlike _error, which answers the request itself.
Json LocalBridgeService::_fail(const QString& code, int status, const std::optional<QString>& message) {
  Json result = {{"success", false}, {"error", code.toStdString()}, {"status", status}};
  if (message) result["message"] = message->toStdString();
  return result;
}

Json LocalBridgeService::_lockedFailure() const {
  return _fail(QStringLiteral("DESKTOP_VAULT_LOCKED"), 423,
               appLocalizationsForLanguage(_activeLangCode()).localBridgeVaultLockedMessage());
}

QCoro::Task<void> LocalBridgeService::_hello(RequestPtr request, QString origin) {
  QPointer<LocalBridgeService> self(this);
  std::optional<Json> body = co_await _readJsonBody(request, kSmallBodyLimit);
  // The service may be gone or the connection closed after the wait, so nothing of this object may
  // be used before this check.
  if (!self || !request->isOpen() || !body) co_return;
  const std::optional<QByteArray> cn = _b64Field(body->value("cn", Json()), 32);
  if (!cn) {
    _error(*request, 400, QStringLiteral("BAD_REQUEST"));
    co_return;
  }
  // Looked up after the body has arrived, so a pairing removed during the read no longer counts.
  const std::optional<QByteArray> pairingKey = _pairingKeyOf(origin);
  if (!pairingKey) {
    _error(*request, 401, QStringLiteral("NOT_PAIRED"));
    co_return;
  }
  const SecureBytes sn = crypto::randomBytes(32);
  // Must come before the append; pruning afterwards could leave the list full and would count the
  // new challenge too.
  _prunePendingChallenges();
  // The key is the base64 text of sn. _call decodes the sn it receives and encodes it again, so
  // both sides of the lookup have the same form.
  _pendingChallenges.emplace_back(
      b64(sn), PendingChallenge{origin, *cn, _deps.clock->monotonicMs() + kChallengeMs});
  const SecureBytes proof = bridge::bridgeServerProof(byteView(*pairingKey), origin, byteView(*cn), sn.span());
  _respond(*request, 200,
           {{"v", 2}, {"success", true}, {"sn", b64(sn).toStdString()}, {"sp", b64(proof).toStdString()}});
}

// Takes the challenge, checks the proof over the request text, runs the operation and seals its
// answer. Failures up to the proof are plain 401 errors; after it only a lost pairing is, and
// other failures travel inside the sealed answer.
QCoro::Task<void> LocalBridgeService::_call(RequestPtr request, QString origin) {
  QPointer<LocalBridgeService> self(this);
  std::optional<Json> body = co_await _readJsonBody(request, kCallBodyLimit);
  if (!self || !request->isOpen() || !body) co_return;
  const std::optional<QByteArray> sn = _b64Field(body->value("sn", Json()), 32);
  const std::optional<QByteArray> cp = _b64Field(body->value("cp", Json()), 32);
  const auto reqAt = body->find("req");
  const bool reqIsText = reqAt != body->end() && reqAt->is_string();
  // A replayed call finds nothing.
  const std::optional<PendingChallenge> challenge =
      sn ? _takeOnce(_pendingChallenges, b64(byteView(*sn))) : std::nullopt;
  // The challenge has already been taken from the list, so a call refused here or further down
  // needs a new hello. The age is tested again because pruning runs only in _hello.
  if (!sn || !cp || !reqIsText || !challenge || challenge->origin != origin ||
      _deps.clock->monotonicMs() > challenge->expiresAt) {
    _error(*request, 401, QStringLiteral("CHALLENGE_EXPIRED"));
    co_return;
  }
  const std::optional<QByteArray> pairingKey = _pairingKeyOf(origin);
  if (!pairingKey) {
    _error(*request, 401, QStringLiteral("NOT_PAIRED"));
    co_return;
  }
  SecureBytes sessionKey =
      bridge::bridgeSessionKey(byteView(*pairingKey), origin, byteView(challenge->clientNonce), byteView(*sn));
  // The MAC covers the text exactly as received, so it is checked before parsing; a parsed and
  // rewritten request could differ in spacing or key order.
  const QString reqText = QString::fromStdString(reqAt->get_ref<const std::string&>());
  if (!bridge::equalBytes(bridge::bridgeRequestMac(sessionKey.span(), reqText).span(), byteView(*cp))) {
    _error(*request, 401, QStringLiteral("BAD_PROOF"));
    co_return;
  }

  // The pairing this call was proved under; a PIN change, a forgotten pairing or an eviction ends it.
  const auto stillPaired = [this, origin, key = *pairingKey] { return _pairingKeyOf(origin) == key; };
  Operation operation;
  std::optional<Json> parsed;
  try {
    // A text that is refused leaves parsed empty and ends as INVALID_JSON, the same as valid JSON
    // that is not an object.
    parsed = JsonGuard::decode(reqText, kInnerMaxContainers, kInnerMaxDepth, kInnerMaxValues);
  } catch (const FormatException&) {
  }
  if (!parsed || !parsed->is_object()) {
    operation.inner = _fail(QStringLiteral("INVALID_JSON"), 400);
  } else {
    QCoro::Task<std::optional<Operation>> running = _runOperation(std::move(*parsed), stillPaired);
    std::optional<Operation> ran = co_await std::move(running);
    // stillPaired holds a plain this, and so does the code below, so the service has to be alive
    // before going on.
    if (!self || !request->isOpen()) co_return;
    if (!ran) {
      _error(*request, 401, QStringLiteral("NOT_PAIRED"));
      co_return;
    }
    operation = std::move(*ran);
  }
  // The first successful operation clears the message about a legacy client; later ones find it
  // empty and notify nobody.
  if (operation.inner.value("success", false) && _legacyClientMessage) {
    _legacyClientMessage.reset();
    _notify();
  }
  // A vault of thousands of items makes texts of megabytes, escaped twice, and a MAC over them: all of it is
  // built on a worker, so the UI thread only writes the answer.
  auto building = runInWorker([operation = std::move(operation), sessionKey = std::move(sessionKey)]() mutable {
    // The operation left vaultData as null to mark the place. Putting the envelope in here keeps
    // the large conversion on the worker.
    if (operation.inner.contains("vaultData")) operation.inner["vaultData"] = operation.vault.toStdString();
    // The JSON now holds the text, so this copy is released before the two dumps need more memory.
    operation.vault.clear();
    const QByteArray res = dumpJson(operation.inner);
    // The MAC is over the same text that goes out as "res". It is sent as a string, not as nested
    // JSON, so the receiver can verify it unchanged.
    const SecureBytes rm = bridge::bridgeResponseMac(sessionKey.span(), QString::fromUtf8(res));
    return dumpJson(Json{{"v", 2}, {"success", true}, {"res", res.toStdString()}, {"rm", b64(rm).toStdString()}});
  });
  const QByteArray answer = co_await std::move(building);
  if (!self || !request->isOpen()) co_return;
  _respondBytes(*request, 200, answer);
}

// An empty result means that the pairing or the service is gone. Every other outcome, failures
// included, is an Operation whose envelope is filled only when a read or write succeeds.
QCoro::Task<std::optional<LocalBridgeService::Operation>> LocalBridgeService::_runOperation(
    Json req, std::function<bool()> stillPaired) {
  QPointer<LocalBridgeService> self(this);
  const auto op = req.find("op");
  // A missing or non-text "op" becomes an empty name and so ends as NOT_FOUND.
  const std::string name = op != req.end() && op->is_string() ? op->get<std::string>() : std::string();
  // Answered before the lock test, so the client can ask about a locked vault.
  if (name == "status") co_return Operation{Json{{"success", true}, {"unlocked", _isVaultUnlocked()}}, {}};
  if (name != "read" && name != "write") co_return Operation{_fail(QStringLiteral("NOT_FOUND"), 404), {}};
  if (!_isVaultUnlocked()) co_return Operation{_lockedFailure(), {}};

  Operation result;
  if (name == "read") {
    try {
      // A missing hook takes the same path as a failed export.
      if (!_deps.vault.exportEnvelope) throw std::logic_error("No vault to export");
      QCoro::Task<QString> exporting = _deps.vault.exportEnvelope();
      QString envelope = co_await std::move(exporting);
      result = Operation{Json{{"success", true}, {"vaultData", nullptr}}, std::move(envelope)};
    } catch (...) {
      log::print(QStringLiteral("LocalBridgeService vault export failed (") + currentErrorTypeName() + u')');
      result = Operation{_fail(QStringLiteral("VAULT_EXPORT_FAILED"), 500), {}};
    }
  } else {
    const auto content = req.find("fileContent");
    if (content == req.end() || !content->is_string() || content->get_ref<const std::string&>().empty()) {
      co_return Operation{_fail(QStringLiteral("MISSING_FILE_CONTENT"), 400), {}};
    }
    // Tested before the merge as well, because the test at the end can only withhold the answer,
    // not undo a write.
    if (!stillPaired()) co_return std::nullopt;
    try {
      if (!_deps.vault.mergeEnvelope) throw std::logic_error("No vault to merge into");
      QCoro::Task<MergedVault> merging =
          _deps.vault.mergeEnvelope(QString::fromStdString(content->get_ref<const std::string&>()));
      const MergedVault merged = co_await std::move(merging);
      // A merge that applied nothing locally, with appliedLocally 0, announces no change.
      if (merged.appliedLocally > 0 && _deps.vault.vaultChanged) _deps.vault.vaultChanged();
      result = Operation{Json{{"success", true}, {"vaultData", nullptr}, {"appliedLocally", merged.appliedLocally}},
                         merged.envelope};
    } catch (...) {
      log::print(QStringLiteral("LocalBridgeService write failed (") + currentErrorTypeName() + u')');
      result = Operation{_fail(QStringLiteral("VAULT_MERGE_FAILED"), 400), {}};
    }
  }
  // The two checks below use this object, so its life is tested first.
  if (!self) co_return std::nullopt;
  // Whatever the engine answered, a pairing revoked meanwhile gets nothing, and a vault locked meanwhile is
  // said as such so that the extension keeps its edits.
  if (!stillPaired()) co_return std::nullopt;
  // This replaces the result even when the merge has already been applied.
  if (!_isVaultUnlocked()) co_return Operation{_lockedFailure(), {}};
  co_return result;
}

}  // namespace kv
