#pragma once

// One running copy per user. The lock is an flock on a file in the user's private runtime folder (released
// by the system when the process ends, however it ends); the hand-off from a second start goes through a
// local socket in the same folder that only the same user can reach.
//
// Wire format of a hand-off message: tag (4 bytes, big-endian, the tag's ASCII codes, first letter most
// significant), data length (4 bytes, big-endian), the data. The answer is one 4-byte big-endian number.

#include "host/platform/command_line.h"
#include "host/platform/hand_off_frame.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

class QLocalServer;
class QLocalSocket;

namespace kv::host {

inline constexpr int kActivateTimeoutMs = 5000;
inline constexpr int kLinkTimeoutMs = 5000;
inline constexpr int kRecoveryWaitMs = 15000;

// The folder "kestravin" in the user's runtime folder, created 0700. Empty when it cannot be created or is
// not a real folder owned by this user and closed to everyone else.
QString InstanceFolder();

class SingleInstanceLock {
 public:
  enum class Outcome { OnlyCopy, Unprotected, SecondStart };

  // Milliseconds of a steady clock, and a pause between two tries; tests inject both.
  using Clock = std::function<std::int64_t()>;
  using Pause = std::function<void(int milliseconds)>;

  explicit SingleInstanceLock(QString folder);
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // Takes the lock. When another copy holds it and this is a recovery start (recoveries above 0), waits up to
  // kRecoveryWaitMs for that copy to end.
  Outcome acquire(int recoveries, const Clock& clock = {}, const Pause& pause = {});

  // Drops the lock early (a copy that failed to create its window).
  void release();

  bool held() const { return _held; }

 private:
  QString _folder;
  int _fd = -1;
  bool _held = false;
};

// One copy per profile as well, whatever runtime folder each start was given: the writer lock of the data folder
// (platform/storage/profile_lock.h), created 0700 when missing. A recovery start waits up to kRecoveryWaitMs for
// the copy that restarted it to let go. Answers whether another copy holds the profile.
bool ProfileHeldByAnotherCopy(const QString& dataFolder, int recoveries, const SingleInstanceLock::Clock& clock = {},
                              const SingleInstanceLock::Pause& pause = {});
// The running copy writes where its hand-off socket listens into the profile's lock file; a second start that
// found the profile held reads it back: the folder of that socket, or empty.
void RecordHandOffFolder(const QString& dataFolder, const QString& instanceFolder);
QString RecordedHandOffFolder(const QString& dataFolder);

// While the program runs: a lock file deleted or replaced under it (a clean-up, another machine on a shared
// folder) is locked again and told the hand-off address, so a later start still finds this copy.
class ProfileLockWatch : public QObject {
  Q_OBJECT

 public:
  static constexpr int kCheckMs = 5000;
  explicit ProfileLockWatch(QString dataFolder, QObject* parent = nullptr);
  void check();

 private:
  QString _dataFolder;
  QFileSystemWatcher _watcher;
  QTimer _timer;
  bool _missedSaid = false;
};

// The running copy's end of the hand-off. Callers answer the two messages; a peer of another user is cut
// off before anything it sent is read.
class InstanceServer : public QObject {
  Q_OBJECT

 public:
  using ActivateHandler = std::function<bool()>;
  using LinkHandler = std::function<bool(const QByteArray& payload)>;

  InstanceServer(ActivateHandler activate, LinkHandler link, QObject* parent = nullptr);
  ~InstanceServer() override;

  // Listens on `folder`/"instance.sock"; a stale socket left by an ended copy is replaced (the caller holds
  // the lock, so no other copy can be listening).
  bool listen(const QString& folder);

 private:
  void onNewConnection();
  void onReadyRead(QLocalSocket* socket);

  ActivateHandler _activate;
  LinkHandler _link;
  QLocalServer* _server = nullptr;
};

// The uid of the process at the other end of a local socket, or -1.
std::int64_t PeerUid(int socketDescriptor);

// What a second start found and did.
struct HandOffResult {
  bool connected = false;      // a running copy of this user answered
  bool sameProgram = false;    // it runs this very program file
  bool otherCopySeen = false;  // a program of the same file name in another folder runs
  bool activateSent = false;
  std::int32_t activateAnswer = -1;
  bool linkSent = false;
  std::int32_t linkAnswer = -1;
};

// The program file a running process was started from, by its /proc/PID/exe link: after an upgrade replaced
// the file, the link reads "<path> (deleted)", and that process still is a copy of the program at <path>.
QString RunningProgramPath(const QString& exeLink);

// The second start's side: finds the running copy through the socket, checks who it is, then sends "QZAC"
// (unless launched at startup) and "QZPS" with the link when there is one.
HandOffResult HandOffToRunningCopy(const QString& folder, const QString& ownExecutablePath, bool launchedAtStartup,
                                   const QByteArray& link);

// Sends one message on a connected socket and waits for its answer; -1 when sending or the answer fails.
std::int32_t SendHandOffMessage(QLocalSocket& socket, std::uint32_t tag, const QByteArray& data, int timeoutMs);

// The box of a second start that found only a copy in another folder.
QString OtherCopyRunningText(bool turkish);
void ShowOtherCopyRunning();

}  // namespace kv::host
