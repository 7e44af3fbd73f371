/*
 * Keeps a second start from running beside the first and passes its request on to the running
 * copy. A start takes the flock in the runtime folder and the lock of the data folder; the winner
 * listens on a socket and records that socket's path in the profile's lock file. A start that
 * loses connects to the socket, checks the peer's user and program file, and only then sends its
 * messages. The server checks the peer's user as well, then answers each message with one number.
 * The listener must hold the lock first, because listening removes whatever socket is already
 * there.
 */
#include "host/platform/single_instance.h"

#include "host/core/host_log.h"
#include "host/core/start_guards.h"
#include "platform/storage/profile_lock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::host {
namespace {

// Also the name a recorded hand-off path must end with, so writer and reader have to agree on it.
const QString kSocketName = QStringLiteral("instance.sock");
const QString kLockName = QStringLiteral("instance.lock");
// A connection that has not finished its message by then is dropped, so a stuck peer holds nothing.
constexpr int kConnectionIdleMs = 10000;

// Uses lstat so that a symbolic link is judged as a link and fails the folder test. The mask 077
// covers group and others: 0700 passes, while 0750 leaves 050 and fails.
bool isPrivateFolder(const QByteArray& path) {
  struct stat st {};
  if (lstat(path.constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

// Builds the 8 bytes that precede the data; a length of 5 becomes 00 00 00 05 in the last four.
QByteArray header(std::uint32_t tag, std::uint32_t length) {
  QByteArray out(8, '\0');
  qToBigEndian(tag, out.data());
  qToBigEndian(length, out.data() + 4);
  return out;
}

// 50 ms becomes 0 s and 50,000,000 ns. A signal can end the sleep early, which the callers bear
// because they loop on a deadline and not on a count of pauses.
void pauseFor(int ms) {
  const timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

void answer(QLocalSocket* socket, std::int32_t value) {
  QByteArray out(4, '\0');
  qToBigEndian(value, out.data());
  socket->write(out);
  // Pushes the number out now, since the sender is blocked waiting for it.
  socket->flush();
}

}  // namespace

QString InstanceFolder() {
  QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty()) runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) return {};
  const QString folder = QDir(runtime).filePath(QStringLiteral("kestravin"));
  const QByteArray native = QFile::encodeName(folder);
  // A folder left from an earlier start is normal, so EEXIST passes; its owner and mode are then
  // checked below like those of a new one.
  if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return {};
  return isPrivateFolder(native) ? folder : QString();
}

SingleInstanceLock::SingleInstanceLock(QString folder) : _folder(std::move(folder)) {}

SingleInstanceLock::~SingleInstanceLock() { release(); }

// Unprotected means the lock could not be tried at all, SecondStart that another holder has it.
// The descriptor stays open only on success, because closing it gives up the flock.
SingleInstanceLock::Outcome SingleInstanceLock::acquire(int recoveries, const Clock& clock, const Pause& pause) {
  if (_held) return Outcome::OnlyCopy;
  if (_folder.isEmpty()) return Outcome::Unprotected;
  const QByteArray path = QFile::encodeName(QDir(_folder).filePath(kLockName));
  // O_NOFOLLOW refuses a symbolic link in place of the lock file. O_CLOEXEC keeps the descriptor
  // out of programs started with exec, which would otherwise hold the lock on after this process
  // ended.
  _fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (_fd < 0) return Outcome::Unprotected;
  if (flock(_fd, LOCK_EX | LOCK_NB) == 0) {
    _held = true;
    return Outcome::OnlyCopy;
  }
  if (errno != EWOULDBLOCK || recoveries <= 0) {
    // Kept before close, which may change errno.
    const bool busy = errno == EWOULDBLOCK;
    ::close(_fd);
    _fd = -1;
    return busy ? Outcome::SecondStart : Outcome::Unprotected;
  }
  // A recovery start: the copy that restarted us is on its way out.
  QElapsedTimer steady;
  steady.start();
  // The default clock refers to the local timer above, so it must not outlive this call.
  const Clock now = clock ? clock : Clock([&steady] { return steady.elapsed(); });
  const Pause wait = pause ? pause : Pause(pauseFor);
  const std::int64_t deadline = now() + kRecoveryWaitMs;
  // Tries about every 50 ms, so at most some 300 times within the 15000 ms. Each try is
  // non-blocking, which keeps the deadline effective.
  while (now() < deadline) {
    wait(50);
    if (flock(_fd, LOCK_EX | LOCK_NB) == 0) {
      _held = true;
      return Outcome::OnlyCopy;
    }
  }
  ::close(_fd);
  _fd = -1;
  return Outcome::SecondStart;
}

// Can be called repeatedly, as the destructor does after an early release. The lock file itself
// stays: if it were deleted, one copy could hold the old file while another locked a new one.
void SingleInstanceLock::release() {
  if (_fd >= 0) {
    if (_held) flock(_fd, LOCK_UN);
    ::close(_fd);
  }
  _fd = -1;
  _held = false;
}

bool ProfileHeldByAnotherCopy(const QString& dataFolder, int recoveries, const SingleInstanceLock::Clock& clock,
                              const SingleInstanceLock::Pause& pause) {
  if (dataFolder.isEmpty()) return false;
  // The mode is set on an existing folder too, not just on one created here.
  if (QDir().mkpath(dataFolder)) {
    QFile::setPermissions(dataFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  ProfileLock::Result result = ProfileLock::acquire(dataFolder);
  if (result == ProfileLock::Result::unavailable) {
    HostLog("instance: no lock of any kind can be taken on the data folder; another copy could run on it too");
  }
  // Only a busy lock is worth waiting for. An unavailable one answers false, so the start goes on
  // without that protection.
  if (result != ProfileLock::Result::busy || recoveries <= 0) return result == ProfileLock::Result::busy;
  QElapsedTimer steady;
  steady.start();
  const SingleInstanceLock::Clock now = clock ? clock : SingleInstanceLock::Clock([&steady] { return steady.elapsed(); });
  const SingleInstanceLock::Pause wait = pause ? pause : SingleInstanceLock::Pause(pauseFor);
  const std::int64_t deadline = now() + kRecoveryWaitMs;
  while (result == ProfileLock::Result::busy && now() < deadline) {
    wait(50);
    result = ProfileLock::acquire(dataFolder);
  }
  return result == ProfileLock::Result::busy;
}

void RecordHandOffFolder(const QString& dataFolder, const QString& instanceFolder) {
  if (instanceFolder.isEmpty()) return;
  // Stores the full socket path, not the folder; the reader strips the file name again.
  ProfileLock::record(dataFolder, QFile::encodeName(QDir(instanceFolder).filePath(kSocketName)));
}

ProfileLockWatch::ProfileLockWatch(QString dataFolder, QObject* parent)
    : QObject(parent), _dataFolder(std::move(dataFolder)) {
  // The folder's changes tell at once where the system reports them; the timer covers file systems that do not.
  _watcher.addPath(_dataFolder);
  connect(&_watcher, &QFileSystemWatcher::directoryChanged, this, &ProfileLockWatch::check);
  _timer.setInterval(kCheckMs);
  connect(&_timer, &QTimer::timeout, this, &ProfileLockWatch::check);
  _timer.start();
}

// Runs on both folder changes and timer ticks, so it must be cheap to repeat. A failed relock is
// logged once and stays quiet on later ticks until a retake succeeds, which allows the next
// failure to be logged.
void ProfileLockWatch::check() {
  switch (ProfileLock::renew(_dataFolder)) {
    case ProfileLock::Renewal::retaken:
      HostLog("instance: the profile's lock file was replaced; its lock is taken again");
      _missedSaid = false;
      break;
    case ProfileLock::Renewal::missed:
      if (!_missedSaid) HostLog("instance: the profile's lock file was replaced and cannot be locked again");
      _missedSaid = true;
      break;
    case ProfileLock::Renewal::unchanged:
    case ProfileLock::Renewal::notHeld:
      break;
  }
}

QString RecordedHandOffFolder(const QString& dataFolder) {
  const QString socket = QFile::decodeName(ProfileLock::recorded(dataFolder));
  const QFileInfo info(socket);
  // The recorded text is used only if it is an absolute path ending in the expected name:
  // "/run/user/1000/kestravin/instance.sock" gives "/run/user/1000/kestravin". An empty record
  // gives an empty answer.
  if (!info.isAbsolute() || info.fileName() != kSocketName) return {};
  return info.absolutePath();
}

// The kernel fills in these credentials, so they do not depend on anything the peer sends. The
// result is wider than a uid, so -1 can't equal a real one.
std::int64_t PeerUid(int socketDescriptor) {
  ucred cred{};
  socklen_t size = sizeof(cred);
  if (socketDescriptor < 0 || getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return -1;
  return static_cast<std::int64_t>(cred.uid);
}

namespace {

std::int64_t peerPid(int socketDescriptor) {
  ucred cred{};
  socklen_t size = sizeof(cred);
  if (getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return -1;
  return cred.pid;
}

}  // namespace

InstanceServer::InstanceServer(ActivateHandler activate, LinkHandler link, QObject* parent)
    : QObject(parent), _activate(std::move(activate)), _link(std::move(link)), _server(new QLocalServer(this)) {
  // Restricts the socket to this user; it has to be set before listening to take effect.
  _server->setSocketOptions(QLocalServer::UserAccessOption);
  connect(_server, &QLocalServer::newConnection, this, &InstanceServer::onNewConnection);
}

InstanceServer::~InstanceServer() = default;

bool InstanceServer::listen(const QString& folder) {
  if (folder.isEmpty()) return false;
  const QString path = QDir(folder).filePath(kSocketName);
  // A socket file left behind would make the bind fail.
  QLocalServer::removeServer(path);
  if (!_server->listen(path)) {
    HostLog("instance: hand-off socket could not listen");
    return false;
  }
  return true;
}

void InstanceServer::onNewConnection() {
  // One signal may stand for several waiting connections, so the queue is emptied.
  while (QLocalSocket* socket = _server->nextPendingConnection()) {
    socket->setParent(this);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (PeerUid(static_cast<int>(socket->socketDescriptor())) != static_cast<std::int64_t>(getuid())) {
      HostLog("instance: hand-off from another account refused");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // Counts from the connection and is not restarted by data, so sending slowly does not extend
    // it. With the socket as context, the timer does nothing once the socket is deleted.
    QTimer::singleShot(kConnectionIdleMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    // Bytes that arrived before the connect above may not raise readyRead again.
    if (socket->bytesAvailable() > 0) onReadyRead(socket);
  }
}

void InstanceServer::onReadyRead(QLocalSocket* socket) {
  while (socket->state() == QLocalSocket::ConnectedState && socket->bytesAvailable() >= 8) {
    // Peeking leaves the bytes in place, so an incomplete message is parsed again when more
    // arrive. The limit is the 8-byte header, the largest link and one byte more.
    const HandOffFrame frame = ReadHandOffFrame(socket->peek(8 + static_cast<qint64>(kMaxLinkBytes) + 1));
    switch (frame.kind) {
      case HandOffFrame::Kind::incomplete:
        return;
      case HandOffFrame::Kind::activate:
        socket->read(frame.consumed);
        // A handler that was not set answers 0, as does one that returns false. The loop then goes
        // on, because a sender may put an activate and a link message on the same connection.
        answer(socket, _activate && _activate() ? 1 : 0);
        continue;
      case HandOffFrame::Kind::link:
        socket->read(frame.consumed);
        answer(socket, _link && _link(frame.payload) ? 1 : 0);
        continue;
      case HandOffFrame::Kind::refusedSize:
        // Refused on its size alone, before anything of it is read.
        HostLog("deep link: WM_COPYDATA payload rejected (%lu bytes)", static_cast<unsigned long>(frame.length));
        break;
      case HandOffFrame::Kind::refused:
        // Other messages are not handled.
        break;
    }
    // Reached only by the two refused kinds. Their bytes were not consumed, so the stream can't be
    // followed further and the connection ends.
    answer(socket, 0);
    socket->disconnectFromServer();
    return;
  }
}

QString RunningProgramPath(const QString& exeLink) {
  static const QString kDeleted = QStringLiteral(" (deleted)");
  return exeLink.endsWith(kDeleted) ? exeLink.chopped(kDeleted.size()) : exeLink;
}

std::int32_t SendHandOffMessage(QLocalSocket& socket, std::uint32_t tag, const QByteArray& data, int timeoutMs) {
  socket.write(header(tag, static_cast<std::uint32_t>(data.size())) + data);
  // The wait also returns false when nothing was left to write, so only bytes still queued mean
  // failure.
  if (!socket.waitForBytesWritten(timeoutMs) && socket.bytesToWrite() > 0) return -1;
  QElapsedTimer timer;
  // Starts after the write, so a call can take up to about twice the timeout: 5000 ms to send and
  // 5000 ms for the answer.
  timer.start();
  while (socket.bytesAvailable() < 4) {
    // The answer may come in pieces; each wait gets only the time that remains.
    const qint64 left = timeoutMs - timer.elapsed();
    if (left <= 0 || !socket.waitForReadyRead(static_cast<int>(left))) return -1;
  }
  const QByteArray reply = socket.read(4);
  return qFromBigEndian<std::int32_t>(reply.constData());
}

// The own path must have its symbolic links resolved, because it is compared with the real file
// that the peer's /proc link names. An early return leaves the remaining fields at their defaults,
// and these tell the caller how far it got.
HandOffResult HandOffToRunningCopy(const QString& folder, const QString& ownExecutablePath, bool launchedAtStartup,
                                   const QByteArray& link) {
  HandOffResult result;
  if (folder.isEmpty() || ownExecutablePath.isEmpty()) return result;
  QLocalSocket socket;
  socket.connectToServer(QDir(folder).filePath(kSocketName));
  if (!socket.waitForConnected(kActivateTimeoutMs)) return result;
  const int fd = static_cast<int>(socket.socketDescriptor());
  // Only a copy of this same user counts; the folder is private, so anything else is a fault worth refusing.
  if (PeerUid(fd) != static_cast<std::int64_t>(getuid())) return result;
  result.connected = true;
  const std::int64_t pid = peerPid(fd);
  const QString peerPath = RunningProgramPath(
      pid > 0 ? QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) : QString());
  if (peerPath != ownExecutablePath) {
    // "/opt/a/kestravin" against "/opt/b/kestravin" counts as another copy. A peer whose link
    // cannot be read sets neither flag, and nothing is sent to it.
    result.otherCopySeen =
        !peerPath.isEmpty() && QFileInfo(peerPath).fileName() == QFileInfo(ownExecutablePath).fileName();
    return result;
  }
  result.sameProgram = true;
  if (!launchedAtStartup) {
    result.activateSent = true;
    result.activateAnswer = SendHandOffMessage(socket, kTagActivate, {}, kActivateTimeoutMs);
  }
  if (!link.isEmpty()) {
    result.linkSent = true;
    QByteArray payload = link;
    // The closing zero byte counts in the length: a 20-byte link is sent as 21.
    payload.append('\0');
    result.linkAnswer = SendHandOffMessage(socket, kTagLink, payload, kLinkTimeoutMs);
  }
  socket.disconnectFromServer();
  return result;
}

QString OtherCopyRunningText(bool turkish) {
  if (turkish) {
    return QString::fromUtf8(
        "Kestravin'in başka bir kopyası zaten çalışıyor (örneğin başka bir klasörden başlatılan bir kopya; "
        "bildirim alanında olabilir).\n\nÖnce o kopyayı kapatın (bildirim alanındaki Kestravin simgesi > Çık), "
        "sonra bu kopyayı yeniden açın.");
  }
  return QStringLiteral(
      "Another copy of Kestravin is already running (for example one started from another folder; it may be in "
      "the notification area).\n\nClose that copy first (Kestravin icon in the notification area > Quit), then "
      "open this one again.");
}

void ShowOtherCopyRunning() {
  const QString caption = QStringLiteral("Kestravin");
  const QString text = OtherCopyRunningText(UseTurkishHostTexts());
  // A modal box would block a run that has nobody to close it, so the text goes to stderr.
  if (qEnvironmentVariableIsSet("KESTRAVIN_TEST_NO_DIALOGS")) {
    std::fprintf(stderr, "%s\n%s\n", caption.toUtf8().constData(), text.toUtf8().constData());
    return;
  }
  QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  // Returns only once the box is closed; it needs a running QApplication.
  box.exec();
}

}  // namespace kv::host
