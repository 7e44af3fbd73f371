#pragma once

// A signal a fake source waits on, so a test decides when an asynchronous read finishes.

#include <QCoroSignal>
#include <QObject>

namespace kv::test {

class Gate : public QObject {
  Q_OBJECT

 public:
  void open() { emit opened(); }
  QCoro::Task<> wait() { co_await qCoro(this, &Gate::opened); }

 signals:
  void opened();
};

}  // namespace kv::test
