// A start of the program as the user makes one: from the process start to the window shown (the program's own
// "start: window shown" line), with the real application library beside it, headless. Every iteration is a new
// process, ended by SIGTERM after the measurement; one untimed start first settles the data folder. The
// figures are the median and the slowest start. Beside it, in the same run and alternating, a bare Qt window of
// the program's first size with one list row (bare_window, linked to Qt alone), started and timed the same way: the
// ratio of the two is the goal.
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
std::optional<double> startOnce(const QProcessEnvironment& env, bool bare = false) {
  QProcess process;
  process.setProcessEnvironment(env);
  QByteArray output;
  QElapsedTimer timer;
  timer.start();
  if (bare) {
    process.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bare_window")), {});
  } else {
    process.start(programPath(), {});
  }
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

// The program's start and the bare window's, alternating in one run; the ratio is of the two medians.
void BM_ColdStartBesideBareWindow(benchmark::State& state) {
  StartFolders folders;
  const QProcessEnvironment env = folders.environment();
  if (!startOnce(env) || !startOnce(env, true)) {
    state.SkipWithError("a start did not show its window");
    return;
  }
  std::vector<double> program;
  std::vector<double> bare;
  bool bareFirst = false;
  for (auto _ : state) {
    std::optional<double> ours;
    std::optional<double> plain;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == bareFirst) {
        plain = startOnce(env, true);
      } else {
        ours = startOnce(env);
      }
    }
    bareFirst = !bareFirst;
    if (!ours || !plain) {
      state.SkipWithError("a start did not show its window");
      return;
    }
    program.push_back(*ours);
    bare.push_back(*plain);
    state.SetIterationTime(*ours / 1e3);
  }
  std::sort(program.begin(), program.end());
  std::sort(bare.begin(), bare.end());
  const double programMedian = program[program.size() / 2];
  const double bareMedian = bare[bare.size() / 2];
  state.counters["program_ms"] = programMedian;
  state.counters["bare_ms"] = bareMedian;
  state.counters["program_over_bare"] = programMedian / bareMedian;
}
BENCHMARK(BM_ColdStartBesideBareWindow)->Iterations(11)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
