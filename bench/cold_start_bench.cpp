// A start of the program as the user makes one: from the process start to the window shown (the program's own
// "start: window shown" line), with the real application library beside it, headless. Every iteration is a new
// process, ended by SIGTERM after the measurement; one untimed start first settles the data folder. The
// figures are the median and the slowest start. Beside it, in the same run and alternating, a bare Qt window of
// the program's first size with one list row (bare_window, linked to Qt alone), started and timed the same way: the
// ratio of the two is the goal. That one is timed to what the user waits for: the unlock screen drawn (the
// program's "start: first input drawn" line, the password field's first paint) of a vault set up beforehand, and
// the bare window's list row drawn. The vault's key file is protected by the session's Secret Service as in every
// start, so that benchmark runs under one (scripts/secret-service.sh); without one it is skipped. A third
// program, timed the same way, is the bare window that reads the program's key entry from the Secret Service
// before it makes its row (bare_keyring_window): the program's start checks its key file before its first
// screen, and this one shows what that one read costs a plain program.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include "app/services/crypto_service.h"
#include "app/services/kdf_service.h"
#include "app/services/key_labels.h"
#include "app/services/secure_storage_guard.h"
#include "app/state/preferences_store_provider.h"
#include "bench/bench_await.h"
#include "bench/bench_secret_service.h"
#include "host/core/kdf_channel.h"
#include "platform/channel/binary_messenger.h"
#include "platform/state/provider.h"
#include "platform/storage/secret_service_protector.h"
#include "platform/storage/secure_storage_facade.h"

namespace {

constexpr const char* kMakeVaultFlag = "--make-vault";
constexpr const char* kShown = "start: window shown";
constexpr const char* kFirstInput = "start: first input drawn";

QString programPath() { return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kestravin")); }

// Milliseconds from the start to the window shown and, when asked for, to the first input drawn; none where the
// program ended or 60 s passed first.
struct StartTimes {
  std::optional<double> shown;
  std::optional<double> input;
};
enum class Starter { program, bare, bareKeyring };
StartTimes startTimes(const QProcessEnvironment& env, Starter starter, bool toInput) {
  QProcess process;
  process.setProcessEnvironment(env);
  QByteArray output;
  QElapsedTimer timer;
  const QDir bin(QCoreApplication::applicationDirPath());
  timer.start();
  switch (starter) {
    case Starter::program:
      process.start(programPath(), {});
      break;
    case Starter::bare:
      process.start(bin.filePath(QStringLiteral("bare_window")), {});
      break;
    case Starter::bareKeyring:
      process.start(bin.filePath(QStringLiteral("bare_keyring_window")),
                    {QString::fromLatin1(kv::SecretServiceProtector::kDefaultService),
                     QString::fromLatin1(kv::SecretServiceProtector::kKeyEntry)});
      break;
  }
  StartTimes times;
  const char* last = toInput ? kFirstInput : kShown;
  while (!output.contains(last)) {
    if (process.state() == QProcess::NotRunning || timer.elapsed() > 60'000) break;
    process.waitForReadyRead(5);
    output += process.readAllStandardError();
    const double now = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (!times.shown && output.contains(kShown)) times.shown = now;
    if (toInput && !times.input && output.contains(kFirstInput)) times.input = now;
  }
  if (process.state() != QProcess::NotRunning) {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    if (!process.waitForFinished(30'000)) {
      process.kill();
      process.waitForFinished();
    }
  }
  return times;
}

std::optional<double> startOnce(const QProcessEnvironment& env) {
  return startTimes(env, Starter::program, false).shown;
}

// The program's own runtime, data and settings folders, fresh for one benchmark, and the environment naming them.
struct StartFolders {
  QTemporaryDir runtime;
  QTemporaryDir data;
  QTemporaryDir config;
  QProcessEnvironment environment() const {
    chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("KESTRAVIN_TEST_NO_DIALOGS"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return env;
  }
};

void BM_ColdStartToWindowShown(benchmark::State& state) {
  StartFolders folders;
  const QProcessEnvironment env = folders.environment();
  if (!startOnce(env)) {
    state.SkipWithError("the program did not show its window");
    return;
  }
  std::vector<double> times;
  for (auto _ : state) {
    const std::optional<double> ms = startOnce(env);
    if (!ms) {
      state.SkipWithError("the program did not show its window");
      return;
    }
    times.push_back(*ms);
    state.SetIterationTime(*ms / 1e3);
  }
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times[times.size() / 2];
  state.counters["max_ms"] = times.back();
}
BENCHMARK(BM_ColdStartToWindowShown)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

// In a process of its own, with the program's folders: a vault set up as the set-up leaves it (its key file
// written through the Secret Service), so the next start opens on the unlock screen.
int makeVault() {
  using namespace kv;
  ScopedRootScope scope;
  MessengerPair messengers;
  QObject window;
  host::registerKdfChannel(messengers.host(), &window);
  KdfService::setMessenger(&messengers.application());
  SecureStorageGuard::installForWindows();
  CryptoService::setPreferencesSource([] { return &rootScope().read(preferencesStoreProvider); });
  try {
    const SecureBytes dek = CryptoService::_generateRandomBytes(32);
    const DekWrap wrap =
        bench::await(CryptoService::_wrapDek(QStringLiteral("correct horse battery staple"), dek.clone()));
    const std::string_view verification = key_labels::kVerificationText;
    const QByteArray text(verification.data(), qsizetype(verification.size()));
    SecureKeyValueStore& store = SecureStorageFacade::backend();
    bench::awaitVoid(store.write(key_store::kMasterSalt, wrap.salt));
    bench::awaitVoid(store.write(key_store::kWrappedDekMaster, wrap.wrapped));
    bench::awaitVoid(store.write(key_store::kVerificationToken, CryptoService::sealBytes(dek, byteView(text))));
    bench::awaitVoid(store.write(key_store::kSetupComplete, QStringLiteral("true")));
    if (!bench::await(SecureStorageGuard::flushPendingWrites(10'000))) return 3;
  } catch (...) {
    return 2;
  }
  return 0;
}

// The program's start to its unlock screen drawn and the bare windows' to their row drawn, in turns in one run;
// the ratios are of the medians.
void BM_ColdStartBesideBareWindow(benchmark::State& state) {
  if (!kv::bench::secretServiceAtHand()) {
    state.SkipWithError("no Secret Service on the session bus: run under scripts/secret-service.sh");
    return;
  }
  StartFolders folders;
  const QProcessEnvironment env = folders.environment();
  QProcess maker;
  maker.setProcessEnvironment(env);
  maker.setStandardErrorFile(QProcess::nullDevice());
  maker.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kMakeVaultFlag)});
  if (!maker.waitForFinished(60'000) || maker.exitStatus() != QProcess::NormalExit || maker.exitCode() != 0) {
    state.SkipWithError("the vault was not set up");
    return;
  }
  constexpr Starter kStarters[] = {Starter::program, Starter::bare, Starter::bareKeyring};
  constexpr int kCount = 3;
  for (Starter starter : kStarters) {
    if (!startTimes(env, starter, true).input) {
      state.SkipWithError("a start did not draw its first screen");
      return;
    }
  }
  std::vector<double> input[kCount];
  std::vector<double> shown[kCount];
  int first = 0;
  for (auto _ : state) {
    // Each turn starts with the next program, so none always follows another.
    for (int turn = 0; turn < kCount; ++turn) {
      const int which = (first + turn) % kCount;
      const StartTimes times = startTimes(env, kStarters[which], true);
      if (!times.input || !times.shown) {
        state.SkipWithError("a start did not draw its first screen");
        return;
      }
      input[which].push_back(*times.input);
      shown[which].push_back(*times.shown);
      if (which == 0) state.SetIterationTime(*times.input / 1e3);
    }
    first = (first + 1) % kCount;
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  // To the unlock screen drawn (the goal), and to the window shown as before.
  state.counters["program_ms"] = median(input[0]);
  state.counters["bare_ms"] = median(input[1]);
  state.counters["program_over_bare"] = median(input[0]) / median(input[1]);
  state.counters["program_shown_ms"] = median(shown[0]);
  state.counters["bare_shown_ms"] = median(shown[1]);
  state.counters["shown_over_bare"] = median(shown[0]) / median(shown[1]);
  // The same window after one read of the key entry, and the program's start over it.
  state.counters["bare_keyring_ms"] = median(input[2]);
  state.counters["program_over_bare_keyring"] = median(input[0]) / median(input[2]);
}
BENCHMARK(BM_ColdStartBesideBareWindow)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 2 && std::strcmp(argv[1], kMakeVaultFlag) == 0) return makeVault();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
