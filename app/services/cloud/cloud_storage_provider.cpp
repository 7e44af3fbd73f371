/*
 * Holds the sync file to kSyncSizeLimit in both directions. An upload is measured after its UTF-8
 * encoding; a download is counted in add() chunk by chunk, then joined and decoded once in
 * finish().
 */
#include "app/services/cloud/cloud_storage_provider.h"

#include <QStringDecoder>

#include "app/models/format_exception.h"

namespace kv {

void checkSyncFileSize(std::optional<qint64> bytes) {
  if (bytes && *bytes > kSyncSizeLimit) throw SyncFileTooLargeException();
}

QByteArray encodeSyncFileForUpload(const QString& text) {
  // Every UTF-16 unit becomes at most 3 bytes, so a short text needs no encoding to pass.
  if (text.size() > kSyncSizeLimit) throw SyncFileTooLargeException();
  QByteArray bytes = text.toUtf8();
  // The bytes decide, not the units: 30,000,000 euro signs pass the check above but encode to
  // 90,000,000 bytes and are refused here.
  checkSyncFileSize(bytes.size());
  return bytes;
}

void BoundedUtf8Reader::add(const QByteArray& chunk) {
  if (total_ + chunk.size() > kSyncSizeLimit) {
    chunks_.clear();
    throw SyncFileTooLargeException();
  }
  total_ += chunk.size();
  if (!chunk.isEmpty()) chunks_.append(chunk);
}

QString BoundedUtf8Reader::finish() {
  QByteArray all;
  all.reserve(total_);
  for (const QByteArray& chunk : chunks_) all += chunk;
  chunks_.clear();
  // Decoding the joined bytes keeps a character split across two chunks whole. Stateless makes a
  // sequence cut off at the end an error.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder.decode(all);
  if (decoder.hasError()) throw FormatException(QStringLiteral("The download is not valid UTF-8"));
  return text;
}

QString readBoundedUtf8(const QList<QByteArray>& chunks) {
  BoundedUtf8Reader reader;
  for (const QByteArray& chunk : chunks) reader.add(chunk);
  return reader.finish();
}

}  // namespace kv
