#pragma once

// Python beside a benchmark, the way the side-by-side figures are taken: the interpreter's start and the script's
// set-up stay outside the time, the script reports the median of `runs` runs of its timed body, and each
// iteration of the benchmark reports that median (register it with UseManualTime).

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QString>
#include <QStringList>

namespace kv::bench {

// `setup` and `body` are Python lines; the body's are indented by four spaces. `argument` is sys.argv[1].
inline void reportPythonMedian(benchmark::State& state, const QString& setup, const QString& body, int runs,
                               const QString& argument) {
  const QString script = QStringLiteral("import csv, io, json, statistics, sys, time\n") + setup +
                         QStringLiteral("times = []\nfor _ in range(%1):\n    t = time.perf_counter()\n").arg(runs) +
                         body + QStringLiteral("    times.append(time.perf_counter() - t)\nprint(statistics.median(times))\n");
  QProcess python;
  python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, argument});
  bool ok = false;
  double seconds = 0;
  if (python.waitForFinished(120000) && python.exitCode() == 0) {
    seconds = python.readAllStandardOutput().trimmed().toDouble(&ok);
  }
  if (!ok) {
    state.SkipWithError("python3 did not run");
    return;
  }
  for (auto _ : state) state.SetIterationTime(seconds);
}

}  // namespace kv::bench
