/*
 * Writes a chosen export by filling a hidden temporary file first and then moving it to its final
 * name, so a failed write leaves an existing target as it was.
 */
#include "app/services/export_file.h"

#include "app/services/key_file_io.h"
#include "platform/crypto/random.h"

#include <QFileInfo>

#include <cerrno>

namespace kv {

namespace {

constexpr int kMaxNumberedNames = 10'000;

QString temporaryBeside(const QString& target) {
  const QFileInfo info(target);
  // The random part, 12 hex digits from 6 bytes, keeps two exports to the same target apart.
  // Staying in the target's folder lets the move be a plain rename.
  const SecureBytes nonce = crypto::randomBytes(6);
  return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".part-") +
         QString::fromLatin1(nonce.toByteArray().toHex());
}

}  // namespace

QString writeChosenFile(KeyFileIo& io, const QString& chosen, const QString& extension, const QByteArray& bytes) {
  const QString suffix = QStringLiteral(".") + extension;
  const bool named = chosen.toLower().endsWith(suffix.toLower());
  const QString first = named ? chosen : chosen + suffix;
  const QString temporary = temporaryBeside(first);
  try {
    io.writeFlushed(temporary, bytes);
    if (named) {
      io.replaceDurably(temporary, chosen);
      return chosen;
    }
    for (int n = 0; n <= kMaxNumberedNames; ++n) {
      const QString candidate = n == 0 ? first : chosen + QStringLiteral(" (%1)").arg(n) + suffix;
      if (io.exists(candidate)) continue;
      try {
        // The test above is only a shortcut: another program can take the name in between, so this
        // rename has to refuse an existing target with EEXIST.
        io.rename(temporary, candidate);
        return candidate;
      } catch (const FileSystemException& e) {
        // Made meanwhile by someone else: the next number.
        if (e.osError() != EEXIST) throw;
      }
    }
    throw FileSystemException(QStringLiteral("no free name"), first, EEXIST);
  } catch (...) {
    io.removeQuietly(temporary);
    throw;
  }
}

}  // namespace kv
