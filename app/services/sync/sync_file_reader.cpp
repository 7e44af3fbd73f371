#include "app/services/sync/sync_file_reader.h"

#include <algorithm>

#include "app/models/format_exception.h"
#include "app/models/json_guard.h"
#include "app/state/error_type_name.h"
#include "app/services/sync/sync_errors.h"
#include "platform/crypto/secure_bytes.h"

namespace kv::sync_file {

namespace {

const QString kSaltPrefix = QStringLiteral("SALT:");
const QString kDataMarker = QStringLiteral(":DATA:");

// The inner "version" check shared by both readers.
void checkInnerVersion(const Json& inner) {
  if (!inner.contains("version")) return;
  const auto version = jsonInt(inner["version"]);
  if (!version) throw UnsupportedSyncFileVersionException(-1);
  if (*version != 1) throw UnsupportedSyncFileVersionException(*version);
}

const Json& innerItemsArray(const Json& inner) {
  static const Json empty = Json::array();
  if (!inner.contains("items")) return empty;
  const Json& items = inner["items"];
  if (!items.is_array()) throw TamperedBackupException();
  return items;
}

Json parseInner(const QByteArray& utf8) {
  Json inner;
  try {
    inner = parseJson(utf8);
  } catch (const JsonParseException&) {
    throw TamperedBackupException();
  }
  if (!inner.is_object()) throw TamperedBackupException();
  return inner;
}

Json parseInner(const QString& plain) {
  QByteArray utf8 = plain.toUtf8();
  try {
    Json inner = parseInner(utf8);
    wipe(utf8);
    return inner;
  } catch (...) {
    wipe(utf8);
    throw;
  }
}

// Where the text of the outer object's one "data" member lies, when the decoder would take it character for
// character: a top-level key spelt exactly "data" whose string holds no escape and no control character, and no
// other top-level key that is spelt with an escape. None otherwise.
std::optional<std::pair<qsizetype, qsizetype>> plainDataSpan(QStringView body) {
  std::optional<std::pair<qsizetype, qsizetype>> span;
  qsizetype depth = 0;
  bool keyNext = false;
  const qsizetype size = body.size();
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t unit = body[i].unicode();
    if (unit == u'"') {
      const qsizetype start = i + 1;
      qsizetype end = start;
      bool escaped = false;
      while (end < size && body[end] != u'"') {
        if (body[end] == u'\\') {
          escaped = true;
          ++end;
        }
        ++end;
      }
      const bool isKey = depth == 1 && keyNext;
      keyNext = false;
      if (isKey && escaped) return std::nullopt;
      if (isKey && body.sliced(start, std::min(end, size) - start) == u"data") {
        if (span) return std::nullopt;
        qsizetype at = end + 1;
        while (at < size && (body[at] == u' ' || body[at] == u'\t' || body[at] == u'\n' || body[at] == u'\r' ||
                             body[at] == u':')) {
          ++at;
        }
        if (at >= size || body[at] != u'"') return std::nullopt;
        qsizetype valueEnd = at + 1;
        while (valueEnd < size && body[valueEnd] != u'"') {
          if (body[valueEnd] == u'\\' || body[valueEnd].unicode() < 0x20) return std::nullopt;
          ++valueEnd;
        }
        if (valueEnd >= size) return std::nullopt;
        span.emplace(at + 1, valueEnd);
        i = valueEnd;
        continue;
      }
      i = end;
      continue;
    }
    if (unit == u'{' || unit == u'[') {
      ++depth;
      keyNext = unit == u'{' && depth == 1;
    } else if (unit == u'}' || unit == u']') {
      --depth;
    } else if (unit == u',') {
      keyNext = depth == 1;
    }
  }
  return span;
}

}  // namespace

// The outer object decoded as JsonGuard does, but with the data's text (most of the file) copied in whole
// instead of through the decoder, one character at a time. The value is the same: the decoder reads such a
// string unchanged, and without it the bounds scan counts the same.
// With `dataOut`, the data's text goes there instead of into the object.
Json decodeEnvelopeBody(QStringView body, std::optional<QString>* dataOut) {
  const auto span = plainDataSpan(body);
  if (!span) return JsonGuard::decodeSyncEnvelope(body);
  QString reduced;
  reduced.reserve(body.size() - (span->second - span->first));
  reduced.append(body.first(span->first));
  reduced.append(body.sliced(span->second));
  Json outer = JsonGuard::decodeSyncEnvelope(reduced);
  if (!outer.is_object()) return outer;
  const QStringView data = body.sliced(span->first, span->second - span->first);
  if (dataOut) {
    *dataOut = data.toString();
  } else {
    outer["data"] = data.toUtf8().toStdString();
  }
  return outer;
}

// One bounded decode of the outer object, where the sync file's reader used to scan and decode it twice more.
OuterDecode decodeOuter(const QString& text) {
  OuterDecode decoded;
  if (!text.startsWith(kPrefix)) return decoded;
  try {
    Json outer = decodeEnvelopeBody(QStringView(text).mid(kPrefix.size()), &decoded.data);
    if (!outer.is_object()) throw FormatException(QStringLiteral("The sync envelope is no object"));
    decoded.outer = std::move(outer);
  } catch (const JsonTooComplexException&) {
    decoded.overBounds = true;
    decoded.failure = currentErrorTypeName();
  } catch (...) {
    decoded.failure = currentErrorTypeName();
  }
  return decoded;
}

std::optional<QString> extractData(const QString& text, const OuterDecode& decoded,
                                   std::optional<QString>& notParsed) {
  std::optional<QString>& failure = notParsed;
  failure = decoded.failure;
  if (decoded.outer) {
    if (decoded.data) return decoded.data;
    const Json& outer = *decoded.outer;
    if (!outer.contains("data")) return std::nullopt;
    if (outer["data"].is_string()) return fromUtf8(outer["data"].get<std::string>());
    try {
      throw FormatException(QStringLiteral("The sync envelope's data is no text"));
    } catch (...) {
      failure = currentErrorTypeName();
    }
  }
  if (text.startsWith(kDataPrefix)) return text.mid(kDataPrefix.size());
  if (text.startsWith(kSaltPrefix)) {
    const QStringList parts = text.split(kDataMarker);
    if (parts.size() == 2) return parts[1];
  }
  return text;
}

// Steps 3 to 7 of reading with the installed key.
InnerRead itemsOfInner(const QByteArray& utf8, bool checkIdentity, const std::optional<VaultKeyIdentity>& outer) {
  InnerRead read;
  if (utf8.isEmpty()) return read;
  const Json inner = parseInner(utf8);
  checkInnerVersion(inner);
  if (checkIdentity) checkInnerIdentity(inner, outer);
  const Json& items = innerItemsArray(inner);
  read.items.reserve(static_cast<qsizetype>(items.size()));
  for (const Json& element : items) {
    if (element.is_object()) {
      try {
        read.items.append(VaultItem::fromMap(element));
        continue;
      } catch (const FormatException&) {
      }
    }
    read.skipped.append(element);
  }
  return read;
}

QList<VaultItem> backupItems(const QString& plain, const std::optional<VaultKeyIdentity>& outer, bool checkIdentity) {
  if (plain.isEmpty()) return {};
  const Json inner = parseInner(plain);
  checkInnerVersion(inner);
  if (checkIdentity) checkInnerIdentity(inner, outer);
  QList<VaultItem> items;
  for (const Json& element : innerItemsArray(inner)) {
    if (!element.is_object()) throw TamperedBackupException();
    try {
      items.append(VaultItem::fromMap(element));
    } catch (const FormatException&) {
      throw TamperedBackupException();
    }
  }
  return items;
}

void checkInnerIdentity(const Json& inner, const std::optional<VaultKeyIdentity>& outer) {
  std::optional<VaultKeyIdentity> own;
  try {
    own = VaultKeyIdentity::fromEnvelopeFields(inner);
  } catch (const FormatException&) {
    throw TamperedBackupException();
  }
  if (own != outer) throw TamperedBackupException();
}

}  // namespace kv::sync_file
