/*
 * Hands each diagnostics line to a replaceable sink, or to standard error when none is set; one
 * mutex guards the sink.
 */
#include "platform/log/log.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace kv::log {
namespace {

QMutex& sinkMutex() {
  static QMutex m;
  return m;
}

Sink& currentSink() {
  static Sink s;
  return s;
}

void writeToStderr(const QString& line) {
  const QByteArray bytes = line.toUtf8();
  std::fprintf(stderr, "%s\n", bytes.constData());
  std::fflush(stderr);
}

}  // namespace

void print(const QString& line) {
  // Copied under the lock but called outside it, so a sink that calls print or setSink does not
  // deadlock.
  Sink sink;
  {
    QMutexLocker lock(&sinkMutex());
    sink = currentSink();
  }
  if (sink) {
    sink(line);
  } else {
    writeToStderr(line);
  }
}

void setSink(Sink sink) {
  QMutexLocker lock(&sinkMutex());
  currentSink() = std::move(sink);
}

Sink droppingSink() {
  return [](const QString&) {};
}

}  // namespace kv::log
