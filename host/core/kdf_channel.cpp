/*
 * Checks a PBKDF2 request on the UI thread, runs it on a detached worker thread and brings the
 * answer back through the Qt event loop. handle() builds a job, startJob() files it in the table
 * under a new id, and the worker posts only that id back, so that Table::complete() can find the
 * job and answer it. Whoever takes the entry out of the table, completion or cancelKdfJobs(), ends
 * the call. Table and worker share the job, so its buffers stay valid for a running derivation
 * even after a cancel.
 */
#include "host/core/kdf_channel.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <exception>
#include <limits>
#include <thread>

#include "host/core/host_log.h"
#include "platform/crypto/kdf.h"

namespace kv::host {

namespace {

const QString kInvalidArgs = QStringLiteral("INVALID_ARGS");
// The derived length must fit a 32-bit length, and an absurd request must not exhaust memory.
constexpr int64_t kMaxOutputBytes = 1 << 20;

}  // namespace

// The job table and its ids. Touched only on the UI thread; workers hold a weak reference to reach it.
struct KdfChannel::Table {
  std::map<int64_t, std::shared_ptr<KdfJob>> kdfJobs;
  int64_t nextKdfJobId = 1;

  // The entry leaves the table before the answer goes out, so code that re-enters the channel from
  // the answer no longer counts this job as pending.
  void complete(int64_t id) {
    auto it = kdfJobs.find(id);
    if (it == kdfJobs.end()) return;
    std::shared_ptr<KdfJob> job = std::move(it->second);
    kdfJobs.erase(it);
    if (job->pendingResult) {
      if (job->errorText) {
        job->pendingResult->error(QStringLiteral("KDF_ERROR"), QString::fromLatin1(job->errorText));
      } else {
        QByteArray bytes = job->output.toByteArray();
        job->pendingResult->success(ChannelValue(bytes));
        wipe(bytes);
      }
      job->pendingResult.reset();
    }
  }
};

void KdfChannel::derivePbkdf2(KdfJob& job, const char* properties) {
  // Opening the algorithm and deriving fail separately, each with its own answer. The derivation itself is
  // the fast one of the crypto layer, which gives what OpenSSL's gives.
  using Kdf = std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)>;
  // The handle is not passed to the derivation. The fetch only shows whether a provider offers
  // PBKDF2 under `properties`, and the unique_ptr frees it on both paths.
  const Kdf kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_PBKDF2, properties), &EVP_KDF_free);
  if (!kdf) {
    job.errorText = "BCryptOpenAlgorithmProvider failed";
    return;
  }
  try {
    // The casts rely on the bounds checked in handle(): 1 to the uint32_t maximum for the
    // iterations, 1 byte to 1 MiB for the output. A job built elsewhere has to keep them too.
    job.output = crypto::pbkdf2HmacSha256(job.password.span(), byteView(job.salt),
                                          static_cast<uint32_t>(job.iterations), static_cast<size_t>(job.outputLength));
  } catch (const std::exception&) {
    job.output.clear();
    job.errorText = "BCryptDeriveKeyPBKDF2 failed";
  }
}

KdfChannel::KdfChannel(BinaryMessenger& messenger, QObject* parent, Derivation derivation)
    : QObject(parent),
      _table(std::make_shared<Table>()),
      _derivation(std::move(derivation)),
      _channel(QString::fromLatin1(kChannelName), messenger) {
  _channel.setMethodCallHandler([this](const MethodCall& call, MethodResult result) { handle(call, result); });
}

// Once the members are gone nothing lasting holds the table, so a completion still queued fails
// its lock() and does nothing.
KdfChannel::~KdfChannel() { cancelKdfJobs(); }

int KdfChannel::pendingJobCount() const { return static_cast<int>(_table->kdfJobs.size()); }

void KdfChannel::cancelKdfJobs() {
  std::map<int64_t, std::shared_ptr<KdfJob>> jobs;
  // The swap empties the table before the first answer, so a call that arrives while answers go
  // out cannot disturb this loop.
  jobs.swap(_table->kdfJobs);
  for (auto& entry : jobs) {
    KdfJob& job = *entry.second;
    if (!job.pendingResult) continue;
    job.pendingResult->error(QStringLiteral("KDF_CANCELLED"), QStringLiteral("Window closed"));
    job.pendingResult.reset();
  }
}

void KdfChannel::handle(const MethodCall& call, MethodResult result) {
  if (call.method != QLatin1String("pbkdf2Sha256")) {
    result.notImplemented();
    return;
  }
  if (!call.arguments.isMap()) {
    result.error(kInvalidArgs, QStringLiteral("Expected map arguments"));
    return;
  }
  const ChannelMap& args = call.arguments.toMap();
  const ChannelValue* password = args.find("password");
  const ChannelValue* salt = args.find("salt");
  const ChannelValue* iterations = args.find("iterations");
  const ChannelValue* bits = args.find("bits");
  if (!password || !salt || !iterations || !bits) {
    result.error(kInvalidArgs, QStringLiteral("Missing PBKDF2 parameters"));
    return;
  }
  const bool typesOk = password->isBytes() && salt->isBytes() && iterations->isInteger() && bits->isInteger();
  const int64_t iterationCount = iterations->toInt64();
  const int64_t bitCount = bits->toInt64();
  // The length must be whole bytes: 256 bits become an outputLength of 32, 255 are refused. The
  // largest accepted request is 8388608 bits, exactly 1 MiB.
  if (!typesOk || iterationCount < 1 || bitCount < 1 || bitCount % 8 != 0 ||
      iterationCount > std::numeric_limits<uint32_t>::max() || bitCount / 8 > kMaxOutputBytes) {
    result.error(kInvalidArgs, QStringLiteral("Invalid PBKDF2 parameter types"));
    return;
  }
  auto job = std::make_shared<KdfJob>();
  const QByteArray passwordBytes = password->toBytes();
  job->password = SecureBytes(passwordBytes);
  job->salt = salt->toBytes();
  job->iterations = iterationCount;
  job->outputLength = bitCount / 8;
  job->pendingResult = std::move(result);
  startJob(std::move(job));
}

void KdfChannel::startJob(std::shared_ptr<KdfJob> job) {
  // Ids only count up, so a late completion cannot hit a newer job.
  const int64_t id = _table->nextKdfJobId++;
  _table->kdfJobs[id] = job;
  std::weak_ptr<Table> table = _table;
  try {
    // The thread captures no `this`, only the job, the id, a weak table and its own copy of the
    // derivation, so the channel may be destroyed while it runs.
    std::thread([job, id, table, derivation = _derivation]() mutable {
      // Nothing a derivation throws (the output not reserved, say) may end the process: it is answered.
      try {
        derivation(*job);
      } catch (...) {
        job->output.clear();
        job->errorText = "BCryptDeriveKeyPBKDF2 failed";
      }
      // Dropped before posting, so that normally the table is the last owner and the job ends on
      // the UI thread. After a cancel this may be the reference that destroys it.
      job.reset();
      QCoreApplication* app = QCoreApplication::instance();
      if (!app) return;
      QMetaObject::invokeMethod(
          app,
          [table, id] {
            if (auto alive = table.lock()) alive->complete(id);
          },
          Qt::QueuedConnection);
    }).detach();
  } catch (const std::exception&) {
    // std::thread throws when no thread can be started. No worker will ever complete this job, so
    // it is removed and answered here.
    HostLog("kdf: worker thread could not start");
    auto it = _table->kdfJobs.find(id);
    if (it != _table->kdfJobs.end()) {
      std::shared_ptr<KdfJob> failed = std::move(it->second);
      _table->kdfJobs.erase(it);
      if (failed->pendingResult) {
        failed->pendingResult->error(QStringLiteral("KDF_ERROR"), QStringLiteral("Worker thread could not start"));
        failed->pendingResult.reset();
      }
    }
  }
}

KdfChannel* registerKdfChannel(BinaryMessenger& messenger, QObject* window) {
  return new KdfChannel(messenger, window);
}

}  // namespace kv::host
