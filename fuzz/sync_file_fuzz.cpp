// libFuzzer harness for the readers of the sync file's inner text, the plaintext of a file that a cloud store or
// the user's pick supplied. The sync's reader keeps aside the records it cannot read; the backup's reader refuses
// the whole file for one. Over the same text they agree: where the strict reader reads, the other reads the same
// items and keeps nothing aside; where the other refuses, the strict one refuses too. The first byte says whether
// the inner identity is checked, and against none or a fixed one. A crash, another failure or a disagreement is a
// finding.
#include "app/services/crypto_service.h"
#include "app/services/sync/sync_errors.h"
#include "app/services/sync/sync_file_reader.h"

#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

// The identity's record shares its file with the key renewal's re-encryption, which nothing here reaches.
QString kv::CryptoService::sealBytes(ByteView, ByteView, ByteView) { std::abort(); }
QString kv::CryptoService::openText(ByteView, QStringView) { std::abort(); }

namespace {

enum class Refusal { none, tampered, unsupported };

template <typename Read>
Refusal refusalOf(Read read) {
  try {
    read();
  } catch (const kv::TamperedBackupException&) {
    return Refusal::tampered;
  } catch (const kv::UnsupportedSyncFileVersionException&) {
    return Refusal::unsupported;
  }
  return Refusal::none;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool checkIdentity = (data[0] & 1) != 0;
  std::optional<kv::VaultKeyIdentity> outer;
  if ((data[0] & 2) != 0) outer = kv::VaultKeyIdentity{QStringLiteral("vault-1"), 2, QStringLiteral("key-2")};
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(bytes);
  if (decoder.hasError()) {
    // Only the sync's reader sees bytes that are no UTF-8.
    (void)refusalOf([&] { (void)kv::sync_file::itemsOfInner(bytes, checkIdentity, outer); });
    return 0;
  }
  kv::sync_file::InnerRead lenient;
  const Refusal lenientRefusal =
      refusalOf([&] { lenient = kv::sync_file::itemsOfInner(text.toUtf8(), checkIdentity, outer); });
  QList<kv::VaultItem> strict;
  const Refusal strictRefusal = refusalOf([&] { strict = kv::sync_file::backupItems(text, outer, checkIdentity); });
  if (lenientRefusal != Refusal::none && strictRefusal != lenientRefusal) std::abort();
  if (strictRefusal == Refusal::none && (lenient.items != strict || !lenient.skipped.isEmpty())) std::abort();
  return 0;
}
