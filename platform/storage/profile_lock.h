#pragma once

// One writer per profile: an exclusive lock (flock) on a file in the data folder, held by this process until it
// ends; the system drops it however the process ends. That lock decides. The data folder itself is locked too
// where the file system allows it (NFS takes no exclusive lock on a folder opened for reading), so a lock file
// put aside or replaced does not free the profile there. A process takes the lock once per folder and keeps it;
// asking again from the same process finds it held.
//
// KESTRAVIN_TEST_FOLDER_LOCK_FAILS in the environment makes the folder's lock fail as it does on NFS.

#include <QByteArray>
#include <QString>

namespace kv {

class ProfileLock {
 public:
  static constexpr const char* kFileName = "kestravin.lock";

  enum class Result {
    held,         // this process holds the lock of the folder
    busy,         // another process holds it
    unavailable,  // no lock of any kind can be taken there (the folder is missing or read-only)
  };

  // Takes the lock of `folder`, or finds it already taken by this process. A lock path that is no regular file
  // (a folder, a link, a FIFO put in its place) is set aside under a marked name and the lock is taken anew.
  // Asked again while held, a lock file replaced since is taken again as `renew` does.
  static Result acquire(const QString& folder);
  static bool heldBy(const QString& folder);
  // Lets the lock go (the program's early exits, and tests that stand for several starts).
  static void release(const QString& folder);

  enum class Renewal {
    unchanged,  // the lock file held is still the one at its path
    retaken,    // another file took its path: its lock is this process's now and says what was recorded
    missed,     // the file at the path is locked by another process or cannot be locked
    notHeld,
  };
  // Makes sure the file at the lock's path is the one this process holds the lock of.
  static Renewal renew(const QString& folder);

  // Replaces what the lock file says (the hand-off address of the running copy); false unless held. A lock file
  // taken again later says it too.
  static bool record(const QString& folder, const QByteArray& text);
  // What the holder recorded, at most 4,096 bytes; empty when there is nothing to read. Never blocks.
  static QByteArray recorded(const QString& folder);
};

}  // namespace kv
