#pragma once

// One writer per profile: an exclusive lock (flock) on a file in the data folder, and on the folder itself, held
// by this process until it ends; the system drops them however the process ends. A process takes the lock once per folder and keeps it;
// asking again from the same process finds it held.

#include <QByteArray>
#include <QString>

namespace kv {

class ProfileLock {
 public:
  static constexpr const char* kFileName = "kestravin.lock";

  enum class Result {
    held,         // this process holds the lock of the folder
    busy,         // another process holds it
    unavailable,  // no lock can be taken there (the folder is missing or read-only)
  };

  // Takes the lock of `folder`, or finds it already taken by this process. A lock path that is no regular file
  // (a folder, a link, a FIFO put in its place) is set aside under a marked name and the lock is taken anew.
  static Result acquire(const QString& folder);
  static bool heldBy(const QString& folder);
  // Lets the lock go (the program's early exits, and tests that stand for several starts).
  static void release(const QString& folder);

  // Replaces what the lock file says (the hand-off address of the running copy); false unless held.
  static bool record(const QString& folder, const QByteArray& text);
  // What the holder recorded, at most 4,096 bytes; empty when there is nothing to read. Never blocks.
  static QByteArray recorded(const QString& folder);
};

}  // namespace kv
