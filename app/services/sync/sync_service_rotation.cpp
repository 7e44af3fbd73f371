// The sync engine's side of a vault key renewal: which store may settle a pending renewal and how its answer
// reaches the key service without holding the database's write section during a download, the adoption of a
// renewal made on another device, the drop of one the cloud never confirmed, and the refusal to change stores
// while a renewal is unsettled.
#include "app/services/cloud/cloud_storage_provider.h"
#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/crypto_errors.h"
#include "app/services/database_service_write_chain.h"
#include "app/state/error_type_name.h"
#include "app/services/guarded_secure_storage.h"
#include "app/services/serial_queue.h"
#include "app/services/sync/sync_service.h"
#include "app/services/time_limit.h"
#include "platform/async/run_in_worker.h"
#include "platform/async/time_providers.h"
#include "platform/log/log.h"

namespace kv {

namespace {

const QString kLocked = QStringLiteral("Vault is locked");

// Empty for missing text, text that is not a plain decimal number and values beyond 64 bits: "12"
// gives 12, "12x" gives nothing.
std::optional<qint64> decimalGeneration(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  bool ok = false;
  const qint64 value = text->toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Replays an answer fetched before the key-switch section.
CryptoService::RemoteDekId replaying(std::optional<QString> answer) {
  // Each call gives the same answer without touching the network. The coroutine reads it from the
  // closure, so the function object has to live until the task has ended.
  return [answer]() -> QCoro::Task<std::optional<QString>> { co_return answer; };
}

// Stores a failure in place of an answer. It surfaces only if the key service really asks for the
// cloud's key id, so a resume that can do without the cloud is not disturbed.
CryptoService::RemoteDekId failingWith(std::exception_ptr error) {
  return [error]() -> QCoro::Task<std::optional<QString>> {
    std::rethrow_exception(error);
    // Not reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // call itself instead of the awaited task.
    co_return std::nullopt;
  };
}

}  // namespace

// Shared by all callers waiting for the same resume. Either the result or the error is set before
// done completes, and each waiter holds its own pointer, so it outlives the member being reset.
struct SyncService::RunningResume {
  Completion done;
  DekRotationResume result = DekRotationResume::none;
  std::exception_ptr error;
};

std::shared_ptr<TimerFactory> SyncService::_timers() { return scope_.readShared(timerFactoryProvider); }

// --- Resume ---

QCoro::Task<DekRotationResume> SyncService::resumePendingRotation(std::shared_ptr<CloudStorageProvider> store) {
  // Lets one resume run at a time; callers that arrive meanwhile wait for it and get its result or
  // its exception. Does nothing while a key switch is under way or the vault is locked.
  if (keySwitching || !CryptoService::isUnlocked()) co_return DekRotationResume::none;
  try {
    auto reading = CryptoService::pendingDekRotation();
    const std::optional<DekRotation> pending = co_await reading;
    // Nothing is pending, so no cloud has to be asked at all.
    if (!pending) co_return DekRotationResume::none;
  } catch (const DekRotationIntegrityException&) {
    // The key service reports it again below and answers blocked.
  }
  // Checked again because a key switch may have begun during the await above.
  if (keySwitching) co_return DekRotationResume::none;
  std::shared_ptr<RunningResume> running = runningResume_;
  // A caller that joins a running resume shares its outcome, and the store it passed in is not
  // used.
  if (!running) {
    running = std::make_shared<RunningResume>();
    runningResume_ = running;
    // Everything comes in as parameters, which are copied into the coroutine's frame. Captures
    // would live in the temporary lambda and be gone at the first suspension.
    [](SyncService* self, std::shared_ptr<RunningResume> mine, std::shared_ptr<CloudStorageProvider> s) -> QCoro::Task<> {
      try {
        auto resuming = self->_resume(std::move(s));
        mine->result = co_await resuming;
      } catch (...) {
        mine->error = std::current_exception();
      }
      // Cleared before the waiters are woken, so that dropPendingRotation, which checks the member
      // after waiting, does not take a finished resume for a running one.
      if (self->runningResume_ == mine) self->runningResume_.reset();
      mine->done.complete();
    }(this, running, std::move(store));
  }
  co_await running->done;
  if (running->error) std::rethrow_exception(running->error);
  co_return running->result;
}

// Asks the cloud first and enters the database's key switch only afterwards, with the answer in
// hand. A slow download therefore does not block writes to the database.
QCoro::Task<DekRotationResume> SyncService::_resume(std::shared_ptr<CloudStorageProvider> store) {
  auto choosing = _uploadCloudOf(std::move(store));
  std::shared_ptr<CloudStorageProvider> chosen = co_await choosing;
  auto authorizing = _rotationCloud(std::move(chosen));
  chosen = co_await authorizing;
  CryptoService::RemoteDekId remoteDekId;
  std::optional<DekRotationUploadTarget> source;
  // Without a permitted store the function stays empty, and the key service has to decide without
  // the cloud's answer.
  if (chosen) {
    const std::optional<DekRotationUploadTarget> before = _uploadSourceOf(*chosen);
    auto asking = _cloudDekIdOutsideLock(chosen);
    remoteDekId = co_await asking;
    const std::optional<DekRotationUploadTarget> after = _uploadSourceOf(*chosen);
    // The account may change while the file is downloading. If it was A before and B after, the
    // answer cannot be credited to either, so no source is passed on.
    if (before == after) source = after;
  }
  // Kept in a named variable because the coroutine uses its captures until the await below is
  // over.
  std::function<QCoro::Task<DekRotationResume>(WriteMark)> body =
      [this, remoteDekId, source](WriteMark mark) -> QCoro::Task<DekRotationResume> {
    // Read inside the section, so no other key switch can come between this reading and the
    // decision based on it.
    auto reading = _rowsKey(mark);
    const RowsKey rows = co_await reading;
    CryptoService::Reencrypt reencrypt = [this, mark](DekRotation rotation) -> QCoro::Task<> {
      auto running = _reencryptRows(std::move(rotation), mark);
      co_await running;
    };
    auto resuming = CryptoService::resumeDekRotationIfNeeded(rows.keyId, rows.generation, reencrypt,
                                                             remoteDekId, source);
    const DekRotationResume outcome = co_await resuming;
    co_return outcome;
  };
  auto switching = _db().withDekSwitch<DekRotationResume>(body);
  const DekRotationResume outcome = co_await switching;
  // After these outcomes no renewal is left waiting for a cloud. Any other outcome keeps the
  // binding, so a later attempt still knows which store to ask.
  if (outcome == DekRotationResume::completed || outcome == DekRotationResume::abandoned ||
      outcome == DekRotationResume::none) {
    RotationCloudBinding::clear();
  }
  co_return outcome;
}

// Reads which key the rows are stored under from the database itself, not from the key service, so
// the two can be compared. A missing or unreadable generation comes back empty.
QCoro::Task<SyncService::RowsKey> SyncService::_rowsKey(WriteMark mark) {
  auto opening = _db().database(mark);
  DatabaseService::Connection db = co_await opening;
  auto idReading = DatabaseService::_metaValueOn(db, QStringLiteral("dek_id"));
  const std::optional<QString> keyId = co_await idReading;
  auto generationReading = DatabaseService::_metaValueOn(db, QStringLiteral("dek_generation"));
  const std::optional<QString> generation = co_await generationReading;
  co_return RowsKey{keyId, decimalGeneration(generation)};
}

// Runs one step inside the key switch and keeps keySwitching set throughout, the wait for the
// section included. The flag falls to false at the end, not to its former value, so calls must not
// be nested.
QCoro::Task<> SyncService::_underKeySwitch(std::function<QCoro::Task<>(WriteMark)> step) {
  keySwitching = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{keySwitching};
  // withDekSwitch is used with a result type here; the true only fills it and has no meaning.
  std::function<QCoro::Task<bool>(WriteMark)> body = [step](WriteMark mark) -> QCoro::Task<bool> {
    auto running = step(mark);
    co_await running;
    co_return true;
  };
  auto switching = _db().withDekSwitch<bool>(body);
  co_await switching;
}

QCoro::Task<> SyncService::_reencryptRows(DekRotation rotation, WriteMark mark) {
  // The renewal is captured by value, so the transform does not depend on this frame's parameter.
  // Resume and adoption both come through here.
  DatabaseService::PayloadTransform transform =
      DatabaseService::keepUnreadableRows([rotation](const QString& text) { return rotation.reencrypt(text); });
  auto running = _db().reencryptAll(transform, rotation.to.dekGeneration, rotation.to.dekId, mark);
  co_await running;
}

// --- Which store ---

QCoro::Task<RotationUploadTarget> SyncService::pendingRotationUploadTarget() {
  std::optional<DekRotation> rotation;
  try {
    auto reading = CryptoService::pendingDekRotation();
    rotation = co_await reading;
  } catch (...) {
    co_return RotationUploadTarget::unknown();
  }
  if (!rotation || rotation->stage != DekRotationStage::uploading) co_return RotationUploadTarget::unknown();
  // A target stored in the renewal itself takes precedence; the separate binding is read only if
  // there is none.
  if (rotation->uploadTarget) {
    const std::optional<CloudProvider> cloud = cloudProviderFromName(rotation->uploadTarget->cloud);
    // Not the same as unknown: _uploadCloudOf asks no store at all for an unreadable target, while
    // an unknown one may still be settled with a confirmed account.
    if (!cloud) co_return RotationUploadTarget::unreadableTarget();
    co_return RotationUploadTarget{cloud, rotation->uploadTarget, false};
  }
  co_return RotationCloudBinding::read(*rotation);
}

// Returns the store if it may settle the renewal and a null pointer if it may not. A file from
// another cloud or account says nothing about whether this upload arrived.
QCoro::Task<std::shared_ptr<CloudStorageProvider>> SyncService::_uploadCloudOf(
    std::shared_ptr<CloudStorageProvider> store) {
  if (!store) co_return std::shared_ptr<CloudStorageProvider>();
  auto reading = pendingRotationUploadTarget();
  const RotationUploadTarget target = co_await reading;
  if (target.unreadable) {
    log::print(QStringLiteral("Sync: key renewal cloud binding unreadable, nothing asked"));
    co_return std::shared_ptr<CloudStorageProvider>();
  }
  // A store that reports no provider also counts as a mismatch here, since an empty optional
  // differs from a set one.
  if (target.cloud && target.cloud != store->cloudProvider()) {
    log::print(QStringLiteral("Sync: key renewal belongs to %1, not asked here").arg(cloudProviderName(*target.cloud)));
    co_return std::shared_ptr<CloudStorageProvider>();
  }
  if (!target.recorded) {
    // No account is on record to compare with, so the store is accepted only if its own account is
    // confirmed.
    if (_accountUnconfirmed(*store)) {
      log::print(QStringLiteral("Sync: key renewal not settled with an unconfirmed cloud account"));
      co_return std::shared_ptr<CloudStorageProvider>();
    }
    co_return store;
  }
  // Compares cloud and account fingerprint together. The same cloud under another account is
  // refused, as is a store whose account yields no fingerprint.
  if (_uploadSourceOf(*store) == target.recorded) co_return store;
  log::print(QStringLiteral("Sync: key renewal not settled with another cloud account"));
  co_return std::shared_ptr<CloudStorageProvider>();
}

// A signed-out store becomes a null pointer and the resume goes on without it. A failed
// authorization, however, is thrown and ends the resume.
QCoro::Task<std::shared_ptr<CloudStorageProvider>> SyncService::_rotationCloud(
    std::shared_ptr<CloudStorageProvider> store) {
  if (!store || !store->isSignedIn()) co_return std::shared_ptr<CloudStorageProvider>();
  auto authorizing = store->ensureAuthorized();
  co_await authorizing;
  co_return store;
}

std::optional<DekRotationUploadTarget> SyncService::_uploadSourceOf(const CloudStorageProvider& store) {
  const std::optional<CloudProvider> provider = store.cloudProvider();
  if (!provider) return std::nullopt;
  // Identified by the provider name alone. For the other clouds a missing fingerprint means no
  // target at all, so an unidentified account cannot pass for a recorded one.
  if (*provider == CloudProvider::iCloud) return DekRotationUploadTarget{cloudProviderName(*provider), std::nullopt};
  const std::optional<QString> fp = CloudAccountMemory::fingerprintOf(*provider, store.connectedAccountLabel());
  if (!fp) return std::nullopt;
  return DekRotationUploadTarget{cloudProviderName(*provider), fp};
}

// --- The store's answer ---

QCoro::Task<CryptoService::RemoteDekId> SyncService::_cloudDekIdOutsideLock(std::shared_ptr<CloudStorageProvider> store) {
  std::optional<DekRotation> rotation;
  try {
    auto reading = CryptoService::pendingDekRotation();
    rotation = co_await reading;
  } catch (const DekRotationIntegrityException&) {
    co_return failingWith(std::current_exception());
  }
  if (!rotation || rotation->stage != DekRotationStage::uploading) {
    // An error rather than an empty answer, because empty would mean that the cloud was asked and
    // had no usable key id.
    co_return failingWith(std::make_exception_ptr(StateError(QStringLiteral("the cloud key id was not asked"))));
  }
  try {
    std::shared_ptr<TimerFactory> timers = _timers();
    auto asking = _cloudDekId(std::move(store), std::move(rotation));
    auto waiting = withinTime<std::optional<QString>>(*timers, cloudDekIdTimeout, std::move(asking));
    // Two levels: the outer optional is empty if time ran out, the inner one if the cloud file
    // yields no usable key id.
    const std::optional<std::optional<QString>> answer = co_await waiting;
    if (!answer) throw TimeoutException();
    co_return replaying(*answer);
  } catch (...) {
    co_return failingWith(std::current_exception());
  }
}

// Reads the key id named by the cloud file. An id other than the new key's is returned as it
// stands; the new key's id counts only after the data has opened with that key.
QCoro::Task<std::optional<QString>> SyncService::_cloudDekId(std::shared_ptr<CloudStorageProvider> store,
                                                             std::optional<DekRotation> rotation) {
  auto downloading = store->downloadBackup();
  const std::optional<QString> text = co_await downloading;
  const std::optional<Json> outer = _envelopeMeta(text);
  // No file, an unreadable envelope, a tampered identity and a missing identity all give the same
  // empty answer.
  if (!outer) co_return std::nullopt;
  std::optional<VaultKeyIdentity> identity;
  try {
    identity = _outerIdentity(*outer);
  } catch (const TamperedBackupException&) {
    co_return std::nullopt;
  }
  if (!identity) co_return std::nullopt;
  if (!rotation || identity->dekId != rotation->to.dekId) co_return identity->dekId;
  try {
    const QString data = jsonString(*outer, "data").value_or(QString());
    DekRotation handle = *rotation;
    // The file may be large: it is opened on a worker.
    auto opening = runInWorker([handle, data] { return handle.decryptWithNewKey(data); });
    const QString plain = co_await opening;
    const Json inner = parseJson(plain);
    if (!inner.is_object()) throw FormatException(QStringLiteral("The sync data is no object"));
    // The identity inside the encrypted data must match the one outside. Otherwise a changed outer
    // field could make the renewal look confirmed.
    if (VaultKeyIdentity::fromEnvelopeFields(inner) != identity) co_return std::nullopt;
    co_return identity->dekId;
  } catch (...) {
    log::print(QStringLiteral("Sync: cloud file names the new key but does not open with it (%1)")
                   .arg(currentErrorTypeName()));
    // Whatever went wrong while opening the data, the upload does not count as confirmed.
    co_return std::nullopt;
  }
}

// --- Adoption ---

QCoro::Task<int> SyncService::adoptVaultKeyRotation(std::shared_ptr<CloudStorageProvider> store, QString text,
                                                    QString secret, bool failWhenSkipped) {
  // A counter rather than a flag, since adoptions may overlap. It stays raised through the closing
  // sync, and dropping a renewal or changing the provider is refused meanwhile.
  ++adoptionCount;
  struct Count {
    int& count;
    ~Count() { --count; }
  } counted{adoptionCount};
  if (!CryptoService::isUnlocked()) throw StateError(kLocked);
  auto authorizing = store->ensureAuthorized();
  co_await authorizing;
  const std::optional<Json> outer = _envelopeMeta(text);
  if (!outer) throw DekAdoptionException(DekAdoptionFailure::tampered);
  // Done before the key switch starts, so a file or secret that is rejected here leaves the rows
  // untouched.
  auto preparing = CryptoService::prepareDekAdoption(*outer, std::move(secret));
  const DekRotation rotation = co_await preparing;
  auto switching = _underKeySwitch([this, rotation](WriteMark mark) -> QCoro::Task<> {
    auto reencrypting = _reencryptRows(rotation, mark);
    co_await reencrypting;
    // Comes after the rows, within the same section. If rewriting them throws, the renewal is not
    // marked complete.
    auto completing = CryptoService::completeDekRotation(rotation);
    co_await completing;
  });
  co_await switching;
  _publishRemoteState(RemoteKeyState::current);
  log::print(QStringLiteral("Sync: followed the vault key renewal (generation %1)").arg(rotation.to.dekGeneration));
  // Decides what a skipped sync means: an exception for the restore, a count of 0 for other
  // callers.
  if (failWhenSkipped) {
    auto syncing = _syncOrFail(std::move(store));
    const int written = co_await syncing;
    co_return written;
  }
  auto syncing = autoSync(std::move(store));
  const std::optional<int> written = co_await syncing;
  co_return written.value_or(0);
}

// --- Drop ---

QCoro::Task<> SyncService::_abandonRotation(DekRotation rotation, WriteMark mark) {
  auto reading = _rowsKey(mark);
  const RowsKey rows = co_await reading;
  auto abandoning = CryptoService::abandonDekRotation(rows.keyId, rows.generation.value_or(0),
                                                      rotation.stage == DekRotationStage::uploading);
  co_await abandoning;
}

// Stops a renewal the cloud has not confirmed. Waits for a running resume, reads the renewal,
// abandons it inside the key switch and then works out from the vault's identity what really
// happened.
QCoro::Task<DekRotationResume> SyncService::dropPendingRotation() {
  if (!CryptoService::isUnlocked()) throw StateError(kLocked);
  // Only the end of the resume matters here; its error is not looked at.
  if (std::shared_ptr<RunningResume> running = runningResume_) co_await running->done;
  // Tested after the wait, because another step may have started in the meantime.
  if (keySwitching || runningResume_ || adoptionCount > 0) {
    throw StateError(QStringLiteral("A vault key renewal step is running"));
  }
  std::optional<DekRotation> rotation;
  {
    // Held while the renewal is read, so no resume or adoption starts meanwhile.
    keySwitching = true;
    // The flag falls at the end of this block, and _underKeySwitch raises it again itself. No
    // await lies between the two, so no other coroutine on this thread can slip in.
    struct Clear {
      bool& flag;
      ~Clear() { flag = false; }
    } clear{keySwitching};
    auto reading = CryptoService::pendingDekRotation();
    rotation = co_await reading;
  }
  if (!rotation) co_return DekRotationResume::none;
  // Too late to stop: the renewal came from another device or the cloud already has it. Dropping
  // it would leave this device on a key the others have left.
  if (rotation->adopted || rotation->stage == DekRotationStage::cloudCommitted) co_return DekRotationResume::deferred;
  const DekRotation handle = *rotation;
  auto switching = _underKeySwitch([this, handle](WriteMark mark) -> QCoro::Task<> {
    auto abandoning = _abandonRotation(handle, mark);
    co_await abandoning;
  });
  co_await switching;
  RotationCloudBinding::clear();
  auto identityReading = CryptoService::currentVaultIdentity();
  const std::optional<VaultKeyIdentity> now = co_await identityReading;
  // For a renewal from key A to key B, finding B means it was finished after all and finding A
  // means it was stopped. Any other identity, or none, is reported as none.
  if (now && now->dekId == rotation->to.dekId) {
    log::print(QStringLiteral("Sync: the vault key renewal was finished meanwhile; nothing stopped"));
    co_return DekRotationResume::completed;
  }
  if (now && now->dekId == rotation->from.dekId) {
    log::print(QStringLiteral("Sync: unconfirmed vault key renewal stopped by the user"));
    co_return DekRotationResume::abandoned;
  }
  log::print(QStringLiteral("Sync: vault key renewal stop: key state unknown"));
  co_return DekRotationResume::none;
}

// --- Checks ---

QCoro::Task<bool> SyncService::isVaultKeyRotationDue() {
  // Only the presence of a reason counts here; the text is not passed on.
  auto reading = CryptoService::dekRotationDueReason();
  const std::optional<QString> reason = co_await reading;
  co_return reason.has_value();
}

// An empty result allows the change of provider. When the state of the renewal cannot be read, the
// answer is a refusal, since a pending one may still need the present store.
QCoro::Task<std::optional<CloudProviderChangeRefusal>> SyncService::cloudProviderChangeRefusal(
    std::optional<CloudProvider> inUse) {
  if (keySwitching || runningResume_ || adoptionCount > 0) co_return CloudProviderChangeRefusal::keyRenewalPending;
  std::optional<DekRotation> rotation;
  try {
    auto reading = CryptoService::pendingDekRotation();
    rotation = co_await reading;
  } catch (const SecureStorageUnavailableException&) {
    log::print(QStringLiteral("Sync: secure storage unavailable, provider kept"));
    co_return CloudProviderChangeRefusal::keyRenewalPending;
  } catch (...) {
    log::print(QStringLiteral("Sync: key renewal state unreadable (%1), provider kept").arg(currentErrorTypeName()));
    co_return CloudProviderChangeRefusal::keyRenewalPending;
  }
  // The step checks are repeated because a resume, switch or adoption may have begun while the
  // renewal was being read.
  if (rotation || keySwitching || runningResume_ || adoptionCount > 0) {
    co_return CloudProviderChangeRefusal::keyRenewalPending;
  }
  // Matters only if a provider is in use: its file is already under a newer key that this device
  // has yet to follow.
  if (inUse && scope_.read(remoteKeyStateProvider).state() == RemoteKeyState::newerGeneration) {
    co_return CloudProviderChangeRefusal::keyRenewedElsewhere;
  }
  co_return std::nullopt;
}

}  // namespace kv
