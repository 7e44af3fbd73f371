// A start of the program as the user makes one: from the process start to the window shown (the program's own
// "start: window shown" line), with the real application library beside it, headless. Every iteration is a new
// process, ended by SIGTERM after the measurement; one untimed start first settles the data folder. The
// figures are the median and the slowest start.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <vector>

#include <sys/stat.h>

namespace {

QString programPath() { return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kestravin")); }

// Milliseconds from the start to the line; none when the program ended or 60 s passed first.
std::optional<double> startOnce(const QProcessEnvironment& env) {
  QProcess process;
  process.setProcessEnvironment(env);
  QByteArray output;
  QElapsedTimer timer;
  timer.start();
  process.start(programPath(), {});
  std::optional<double> shown;
  while (!output.contains("start: window shown")) {
    if (process.state() == QProcess::NotRunning || timer.elapsed() > 60'000) break;
    process.waitForReadyRead(5);
    output += process.readAllStandardError();
  }
  if (output.contains("start: window shown")) shown = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  if (process.state() != QProcess::NotRunning) {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    if (!process.waitForFinished(30'000)) {
      process.kill();
      process.waitForFinished();
    }
  }
  return shown;
}

void BM_ColdStartToWindowShown(benchmark::State& state) {
  QTemporaryDir runtime;
  QTemporaryDir data;
  QTemporaryDir config;
  chmod(QFile::encodeName(runtime.path()).constData(), 0700);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
  env.insert(QStringLiteral("KESTRAVIN_TEST_NO_DIALOGS"), QStringLiteral("1"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
