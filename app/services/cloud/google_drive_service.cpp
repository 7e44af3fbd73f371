/*
 * Reads and writes one sync file in the Drive application data folder. A public upload or download
 * hands a private coroutine to the retry loop under a time budget; that coroutine gets a client,
 * looks the file up, then transfers it. The lookup is itself a retried operation with its own
 * smaller budget, so a download or upload holds one retry loop inside another. HTTP calls go
 * through one method that turns error answers into exceptions, and the kind of exception decides
 * whether an attempt is repeated. The awaiting caller and the detached attempts share one result
 * object, which the first outcome or the time-out settles.
 */
#include "app/services/cloud/google_drive_service.h"

#include <QDateTime>
#include <QUrlQuery>

#include "app/services/cloud/cloud_errors.h"
#include "app/state/error_type_name.h"
#include "app/services/serial_queue.h"
#include "platform/async/timer.h"
#include "platform/async/uncaught_errors.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"
#include "platform/json/json.h"
#include "platform/log/log.h"

namespace kv {

namespace {

constexpr qint64 kHeadTimeoutMs = 30'000;
constexpr qint64 kBodyTimeoutMs = 180'000;

// Rethrows the stored exception to learn its type, which an exception_ptr doesn't reveal
// otherwise. An error without an HTTP status is never busy.
bool isBusyDriveFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const DriveRequestException& e) {
    return CloudRequestPolicy::isBusy(e.status);
  } catch (...) {
  }
  return false;
}

// Status for the log line. The 0 for other errors isn't reached from the retry loop, which asks
// only after isBusyDriveFailure said yes.
int busyStatus(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const DriveRequestException& e) {
    return e.status;
  } catch (...) {
  }
  return 0;
}

// Accepts a whole number sent as text or as a JSON number: "1234" and 1234 both give 1234. Text
// that isn't a number, such as "12x", gives none and doesn't fall through to the number reading.
std::optional<qint64> parseWhole(const Json& file, const char* key) {
  if (const auto text = jsonString(file, key)) {
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
  }
  return jsonInt(file, key);
}

// Shared by the waiting caller and the detached attempts, so it outlives whichever ends first.
// Once `done` completes, exactly one of three things holds: `timedOut` is set, `error` is set, or
// `value` is filled.
template <typename T>
struct Run {
  bool timedOut = false;
  Completion done;
  std::optional<T> value;
  std::exception_ptr error;
};

// Repeats `action` until it succeeds, fails for good or the budget has run out, and reports
// through `run` instead of returning. The parameters are taken by value because the coroutine goes
// on after its starter has stopped waiting.
template <typename T>
QCoro::Task<> runAttempts(std::function<QCoro::Task<T>()> action, std::shared_ptr<Run<T>> run, CloudSleep sleep) {
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr failure;
    try {
      auto acting = action();
      T value = co_await std::move(acting);
      // After a time-out `done` is already complete and the caller may have gone on, so a late
      // result is left out of `run`.
      if (!run->timedOut) {
        run->value.emplace(std::move(value));
        run->done.complete();
      }
      co_return;
    } catch (...) {
      // Kept for use after the handler, since C++ doesn't allow co_await inside a catch block and
      // the pause before the next attempt needs one.
      failure = std::current_exception();
    }
    if (run->timedOut) co_return;
    std::optional<qint64> pause;
    // On the last attempt both branches are skipped, `pause` stays empty and the failure becomes
    // the result. The same happens to an error that is neither busy nor a passing network fault.
    if (attempt < CloudRequestPolicy::kMaxAttempts && isBusyDriveFailure(failure)) {
      pause = CloudRequestPolicy::delayBeforeRetry(attempt);
      log::print(QStringLiteral("Google Drive: server answered %1, attempt %2/3, retrying in %3 ms")
                     .arg(busyStatus(failure))
                     .arg(attempt)
                     .arg(pause.value_or(0)));
    } else if (attempt < CloudRequestPolicy::kMaxAttempts && isPassingNetworkFault(failure)) {
      // Grows with the attempt: 750 ms after the first, 1500 ms after the second.
      pause = attempt * 750;
      try {
        std::rethrow_exception(failure);
      } catch (...) {
        log::print(QStringLiteral("Google Drive: network fault (%1), attempt %2/3").arg(currentErrorTypeName()).arg(attempt));
      }
    }
    if (!pause) {
      run->error = failure;
      run->done.complete();
      co_return;
    }
    auto waiting = sleep ? sleep(*pause) : CloudRequestPolicy::defaultSleep(*pause);
    co_await std::move(waiting);
    // The budget can run out during the pause. Without this check another attempt, perhaps an
    // upload, would start after the caller was already told of the time-out.
    if (run->timedOut) co_return;
  }
}

}  // namespace

GoogleDriveService::GoogleDriveService(std::shared_ptr<ICloudAuthService> auth, CloudServiceConfig config,
                                       std::shared_ptr<TimerFactory> timers, CloudSleep sleep)
    : auth_(std::move(auth)), config_(std::move(config)), timers_(std::move(timers)), sleep_(std::move(sleep)) {}

// Races the attempts against one timer for all of them, pauses included. A time-out doesn't cancel
// the request under way, so after a timed-out upload the caller can't conclude that nothing was
// written.
template <typename T>
QCoro::Task<T> GoogleDriveService::_retryOnNetworkError(std::function<QCoro::Task<T>()> action, qint64 budgetMs) {
  auto run = std::make_shared<Run<T>>();
  std::unique_ptr<Timer> budget = timers_->startSingleShot(budgetMs, [run] {
    // The attempts finished first; setting `timedOut` now would turn their result into a time-out.
    if (run->done.isCompleted()) return;
    // An attempt still under way ends by itself; its outcome is dropped.
    run->timedOut = true;
    run->done.complete();
  });
  // Runs detached so that the wait below can end on the timer while an attempt still hangs.
  startDetached(runAttempts<T>(std::move(action), run, sleep_));
  co_await run->done;
  budget.reset();
  // Checked in this order because `value` is empty after a time-out or an error, and reading it
  // then would be undefined.
  if (run->timedOut) throw GoogleDriveTimeoutException(budgetMs);
  if (run->error) std::rethrow_exception(run->error);
  co_return std::move(*run->value);
}

QCoro::Task<> GoogleDriveService::reconnect() {
  auto connecting = auth_->connect();
  co_await std::move(connecting);
  auto ensuring = auth_->ensureAuthorized();
  co_await std::move(ensuring);
}

// A null client means there is no session. The error's text matches none of the network tokens, so
// the retry loop gives up at once instead of repeating a call that needs a sign-in.
QCoro::Task<std::shared_ptr<AuthorizedHttpClient>> GoogleDriveService::_client() {
  auto getting = auth_->getAuthenticatedClient();
  std::shared_ptr<AuthorizedHttpClient> client = co_await std::move(getting);
  if (!client) throw std::runtime_error("Google Drive is not authorized");
  co_return client;
}

// Sends one request without retrying; repeating is left to the loops above it. A status of 400 or
// more becomes a DriveRequestException, so callers see only answers below that.
QCoro::Task<net::HttpResponse> GoogleDriveService::_request(std::shared_ptr<AuthorizedHttpClient> client,
                                                            net::HttpRequest request) {
  net::HttpResponse response;
  try {
    auto sending = client->send(std::move(request));
    response = co_await std::move(sending);
  } catch (const net::HttpClientException& e) {
    // Passing the request's maxBodyBytes surfaces as the sync file being too large. Other failures
    // keep their type, which isPassingNetworkFault needs to recognise them.
    if (e.failure == net::HttpFailure::tooLarge) throw SyncFileTooLargeException();
    throw;
  }
  if (response.status >= 400) {
    QStringList reasons;
    // The reasons are extra detail. An error body that isn't the expected JSON must not hide the
    // status, so a parsing failure here is swallowed and the exception carries the reasons
    // gathered so far.
    try {
      const Json body = parseJson(response.body);
      if (body.is_object() && body.contains("error") && body["error"].is_object() &&
          body["error"].contains("errors") && body["error"]["errors"].is_array()) {
        for (const Json& item : body["error"]["errors"]) {
          if (const auto reason = jsonString(item, "reason")) reasons << *reason;
        }
      }
    } catch (...) {
    }
    throw DriveRequestException(response.status, reasons);
  }
  co_return response;
}

// Asks Drive for the file's id and metadata, without its content. No match gives none, while a
// failed request throws, so "no backup yet" and "could not ask" stay apart.
QCoro::Task<std::optional<GoogleDriveService::DriveFile>> GoogleDriveService::_lookupOnce(
    std::shared_ptr<AuthorizedHttpClient> client) {
  QUrl url(config_.googleApisBase + QStringLiteral("/drive/v3/files"));
  QUrlQuery query;
  // Encoded before it enters the query: name = 'x' travels as name%20%3D%20%27x%27, which keeps
  // the inner equals sign part of the value.
  query.addQueryItem(QStringLiteral("q"), QString::fromLatin1(QUrl::toPercentEncoding(kLookupQuery)));
  query.addQueryItem(QStringLiteral("spaces"), QStringLiteral("appDataFolder"));
  query.addQueryItem(QStringLiteral("orderBy"), QStringLiteral("createdTime"));
  query.addQueryItem(QStringLiteral("fields"),
                     QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("files(id, name, modifiedTime, version, size)"))));
  url.setQuery(query.toString(QUrl::FullyEncoded), QUrl::StrictMode);
  net::HttpRequest request;
  request.url = url;
  request.headTimeoutMs = kHeadTimeoutMs;
  request.bodyTimeoutMs = kHeadTimeoutMs;
  request.maxBodyBytes = 1 << 20;
  auto sending = _request(client, std::move(request));
  const net::HttpResponse response = co_await std::move(sending);
  const Json answer = parseJson(response.body);
  if (!answer.is_object() || !answer.contains("files") || !answer["files"].is_array() || answer["files"].empty()) {
    co_return std::nullopt;
  }
  // Ordered by creation: among several files of the name, the first one made is the sync file.
  const Json& first = answer["files"][0];
  DriveFile file;
  // A missing id becomes an empty one, which the callers treat as no file found.
  file.id = jsonString(first, "id").value_or(QString());
  file.version = jsonString(first, "version");
  // The version is compared as text later, so a JSON number 7 is turned into "7" to equal the same
  // version sent as a string.
  if (!file.version) {
    if (const auto number = jsonInt(first, "version")) file.version = QString::number(*number);
  }
  file.size = parseWhole(first, "size");
  if (const auto modified = jsonString(first, "modifiedTime")) {
    const QDateTime time = QDateTime::fromString(*modified, Qt::ISODateWithMs);
    // An unreadable time leaves the field empty rather than failing the lookup.
    if (time.isValid()) file.modifiedMs = time.toMSecsSinceEpoch();
  }
  co_return file;
}

// The lookup with its own retries and budget. When it still fails, the error reaches the enclosing
// operation's loop, which may run the whole operation again.
QCoro::Task<std::optional<GoogleDriveService::DriveFile>> GoogleDriveService::_findBackupFile(
    std::shared_ptr<AuthorizedHttpClient> client) {
  std::function<QCoro::Task<std::optional<DriveFile>>()> lookup = [this, client] { return _lookupOnce(client); };
  auto looking = _retryOnNetworkError<std::optional<DriveFile>>(std::move(lookup), kLookupBudgetMs);
  std::optional<DriveFile> file = co_await std::move(looking);
  co_return file;
}

QCoro::Task<std::optional<QString>> GoogleDriveService::downloadBackup() {
  auto downloading = downloadBackupWithVersion();
  VersionedBackup backup = co_await std::move(downloading);
  co_return backup.content;
}

QCoro::Task<VersionedBackup> GoogleDriveService::downloadBackupWithVersion() {
  std::function<QCoro::Task<VersionedBackup>()> action = [this] { return _download(); };
  auto running = _retryOnNetworkError<VersionedBackup>(std::move(action), kOperationBudgetMs);
  VersionedBackup backup = co_await std::move(running);
  co_return backup;
}

// One download attempt. A missing file is a normal result, an empty VersionedBackup, and not an
// error.
QCoro::Task<VersionedBackup> GoogleDriveService::_download() {
  auto getting = _client();
  std::shared_ptr<AuthorizedHttpClient> client = co_await std::move(getting);
  auto finding = _findBackupFile(client);
  const std::optional<DriveFile> file = co_await std::move(finding);
  if (!file || file->id.isEmpty()) {
    log::print(QStringLiteral("Google Drive: no existing backup found"));
    co_return VersionedBackup{};
  }
  // Checks the size Drive reported before spending a transfer on it; maxBodyBytes below bounds the
  // body actually received.
  checkSyncFileSize(file->size);
  log::print(QStringLiteral("Google Drive: downloading backup ") + file->id);
  net::HttpRequest request;
  request.url = QUrl(config_.googleApisBase + QStringLiteral("/drive/v3/files/") +
                     QString::fromLatin1(QUrl::toPercentEncoding(file->id)) + QStringLiteral("?alt=media"));
  request.headTimeoutMs = kHeadTimeoutMs;
  request.bodyTimeoutMs = kBodyTimeoutMs;
  request.maxBodyBytes = kSyncSizeLimit;
  auto fetching = _request(client, std::move(request));
  const net::HttpResponse response = co_await std::move(fetching);
  VersionedBackup backup;
  backup.content = readBoundedUtf8({response.body});
  // The tag comes from the lookup made before the content was fetched. If the file goes from
  // version 7 to 8 in between, the new content carries tag 7, and a later conditional upload
  // expecting 7 meets 8 and reports a conflict instead of overwriting.
  backup.version = file->version;
  backup.lastModifiedDateTime = file->modifiedMs;
  co_return backup;
}

QCoro::Task<> GoogleDriveService::uploadBackup(QString content) {
  // Too large fails here, before any request.
  encodeSyncFileForUpload(content);
  // Returns bool although nobody reads it: Run keeps its result in std::optional<T>, which can't
  // hold void.
  std::function<QCoro::Task<bool>()> action = [this, content] { return _upload(content, false, std::nullopt); };
  auto running = _retryOnNetworkError<bool>(std::move(action), kOperationBudgetMs);
  co_await std::move(running);
}

QCoro::Task<> GoogleDriveService::uploadBackupIfUnchanged(QString content, std::optional<QString> expectedVersion) {
  // The result is dropped on purpose; the call is made so that content that is too large fails
  // before any request.
  encodeSyncFileForUpload(content);
  std::function<QCoro::Task<bool>()> action = [this, content, expectedVersion] {
    return _upload(content, true, expectedVersion);
  };
  auto running = _retryOnNetworkError<bool>(std::move(action), kOperationBudgetMs);
  co_await std::move(running);
}

// One upload attempt. Each attempt encodes the content and looks the file up anew, as `_write`
// consumes the bytes and the file may have changed since the last try.
QCoro::Task<bool> GoogleDriveService::_upload(QString content, bool conditional,
                                              std::optional<QString> expectedVersion) {
  QByteArray media = encodeSyncFileForUpload(content);
  auto getting = _client();
  std::shared_ptr<AuthorizedHttpClient> client = co_await std::move(getting);
  auto finding = _findBackupFile(client);
  const std::optional<DriveFile> file = co_await std::move(finding);
  if (conditional) {
    const bool found = file && !file->id.isEmpty();
    const std::optional<QString> current = found ? file->version : std::nullopt;
    // With "7" expected, a current "7" is written over and "8" is a conflict. A missing file
    // counts as none: it conflicts with "7" but matches an expected none, which lets the first
    // upload create the file. A file found without a version can't be compared and is overwritten.
    if (!found || file->version) {
      if (current != expectedVersion) throw CloudBackupConflictException();
    } else {
      log::print(QStringLiteral("Google Drive: backup version unavailable, overwriting"));
    }
  }
  auto writing = _write(client, file, std::move(media));
  co_await std::move(writing);
  co_return true;
}

// Creates the file when none was found, else replaces its content. `file` is a reference, which
// holds because `_upload` keeps the object in its own frame while it awaits this.
QCoro::Task<> GoogleDriveService::_write(std::shared_ptr<AuthorizedHttpClient> client,
                                         const std::optional<DriveFile>& file, QByteArray media) {
  net::HttpRequest request;
  // Longer than the lookup's wait, since Drive's answer to an upload follows the whole body.
  request.headTimeoutMs = kBodyTimeoutMs;
  request.bodyTimeoutMs = kBodyTimeoutMs;
  request.maxBodyBytes = 1 << 20;
  if (!file || file->id.isEmpty()) {
    log::print(QStringLiteral("Google Drive: creating new backup"));
    // Random, so that the separator doesn't turn up inside the content; 12 bytes give 16
    // characters.
    const QByteArray boundary = "kestravin-" + crypto::toBase64Url(crypto::randomBytes(12)).toLatin1();
    // Name and parent must agree with kLookupQuery, or the next lookup would miss this file and
    // create another.
    const Json metadata{{"name", toUtf8(kSyncFileName)}, {"parents", Json::array({"appDataFolder"})}};
    request.method = "POST";
    request.url = QUrl(config_.googleApisBase + QStringLiteral("/upload/drive/v3/files?uploadType=multipart"));
    request.headers = {{"Content-Type", "multipart/related; boundary=" + boundary}};
    request.body = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + dumpJson(metadata) +
                   "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n" + media + "\r\n--" +
                   boundary + "--";
  } else {
    log::print(QStringLiteral("Google Drive: updating existing backup ") + file->id);
    // Sends the bare content, so the file keeps its id, name and folder.
    request.method = "PATCH";
    request.url = QUrl(config_.googleApisBase + QStringLiteral("/upload/drive/v3/files/") +
                       QString::fromLatin1(QUrl::toPercentEncoding(file->id)) + QStringLiteral("?uploadType=media"));
    request.headers = {{"Content-Type", "application/octet-stream"}};
    request.body = std::move(media);
  }
  auto sending = _request(client, std::move(request));
  co_await std::move(sending);
}

}  // namespace kv
