/*
 * Turns SIGTERM, SIGINT and SIGHUP into the `received` signal by way of a pipe. The handler writes
 * one byte, the notifier wakes the event loop, and `drain` reads the byte and emits. The write end
 * sits in a process-wide atomic that also marks an instance as active, so a second one made
 * meanwhile stays uninstalled.
 */
#include "host/platform/termination_signals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "host/core/host_log.h"

namespace kv::host {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<int> gWriteFd{-1};

// Async-signal-safe: one write, errno kept.
void onSignal(int number) {
  const int saved = errno;
  const int fd = gWriteFd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  if (gWriteFd.load() >= 0 || ::pipe2(_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    HostLog("session: termination signals not followed");
    return;
  }
  // The write end is published before the handlers go in, so a signal that comes at once already
  // finds the pipe.
  gWriteFd = _fds[1];
  _notifier = new QSocketNotifier(_fds[0], QSocketNotifier::Read, this);
  connect(_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : kSignals) sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  if (!_notifier) return;
  for (const int number : kSignals) std::signal(number, SIG_DFL);
  gWriteFd = -1;
  ::close(_fds[0]);
  ::close(_fds[1]);
}

void TerminationSignals::drain() {
  unsigned char bytes[16];
  ssize_t got = 0;
  // The read end does not block: an empty pipe gives -1, which ends the loop.
  while ((got = ::read(_fds[0], bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      HostLog("session: signal %d received; quitting", static_cast<int>(bytes[i]));
      Q_EMIT received(bytes[i]);
    }
  }
}

}  // namespace kv::host
