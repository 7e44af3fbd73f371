/*
 * Names the application behind an export from its content, with the file name as a lesser clue.
 * detect() sends a ZIP to _zip(), which judges member names and, failing those, CSV headers
 * inside; anything else is decoded and passed to detectText(), which picks between PGP armour,
 * JSON keys and the CSV header row. The result carries an optional source and an encrypted flag.
 * Format exceptions become "none" on the way, while the reject functions turn a clear answer for
 * another source into an exception. Decoded texts held here are cleared through WipeOnExit.
 */
#include "app/services/import/import_detector.h"

#include "app/models/json_guard.h"
#include "app/services/import/csv_reader.h"
#include "app/services/import/import_archive.h"
#include "app/services/import/import_support.h"
#include "platform/crypto/secure_bytes.h"

#include <initializer_list>

namespace kv {
namespace {

// Extra names do not matter, so a header still matches when an application adds columns; onlyOf()
// is the check that closes the set.
bool allOf(const QSet<QString>& names, std::initializer_list<const char*> wanted) {
  for (const char* w : wanted) {
    if (!names.contains(QString::fromLatin1(w))) return false;
  }
  return true;
}

bool anyOf(const QSet<QString>& names, std::initializer_list<const char*> wanted) {
  for (const char* w : wanted) {
    if (names.contains(QString::fromLatin1(w))) return true;
  }
  return false;
}

// True for an empty set as well, so callers pair it with allOf() to demand the required columns.
bool onlyOf(const QSet<QString>& names, std::initializer_list<const char*> allowed) {
  QSet<QString> set;
  for (const char* a : allowed) set.insert(QString::fromLatin1(a));
  for (const QString& n : names) {
    if (!set.contains(n)) return false;
  }
  return true;
}

// Ends a member walk as soon as the answer is known.
struct Found {};

// Strict on type: a string "true" or the number 1 counts as false, as does an absent key.
bool isTrue(const Json& object, const char* key) {
  const Json* v = ImportJson::member(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

// The credential-exchange document also has a top-level "accounts" list, but its accounts hold items directly.
bool looksLikeCredentialExchange(const Json& object) {
  // Either exporter key settles the question by its presence, whatever its value.
  if (ImportJson::member(object, "exporterRpId") || ImportJson::member(object, "exporterDisplayName")) return true;
  // Here a version counts only as an object; a plain number or string proves nothing and the
  // accounts are examined next.
  const Json* version = ImportJson::member(object, "version");
  if (version && version->is_object()) return true;
  // The member is dereferenced unchecked, so the caller must first make sure that "accounts"
  // exists, as _json() does. {"accounts":[{"items":[]}]} matches; an account that has "vaults"
  // does not.
  for (const Json& account : ImportJson::list(*ImportJson::member(object, "accounts"))) {
    if (account.is_object() && account.contains("items") && !account.contains("vaults")) return true;
  }
  return false;
}

}  // namespace

// The guard keeps a reference, so it must be declared after the string it clears: locals are
// destroyed in reverse order, and the string is then still alive here.
WipeOnExit::~WipeOnExit() { wipe(text_); }

namespace import_members {

bool isDashlaneFile(const QString& name) {
  // Only the last segment counts, so a folder around the files makes no difference. The comparison
  // is case-sensitive.
  const QString last = ImportArchive::lastSegment(name);
  return last == u"credentials.csv" || last == u"securenotes.csv" || last == u"payments.csv" || last == u"ids.csv";
}

bool isEncryptedProtonData(const QString& name) {
  const QString last = ImportArchive::lastSegment(name);
  return last == u"data.json.pgp" || last == u"data.pgp";
}

bool isProtonData(const QString& name) { return ImportArchive::lastSegment(name) == u"data.json"; }

}  // namespace import_members

bool looksLikePgpArmor(QStringView text) {
  qsizetype i = 0;
  while (i < text.size() && text[i].isSpace()) ++i;
  // detectText() passes 32 characters, which leaves room for five blanks before the 27-character
  // line.
  return text.sliced(i).startsWith(u"-----BEGIN PGP MESSAGE-----");
}

bool looksLikePgpBinary(QByteArrayView bytes) {
  if (bytes.isEmpty()) return false;
  const auto b = static_cast<unsigned char>(bytes[0]);
  // The top bit is set in every OpenPGP packet header, so a first byte below 0x80 rules the format
  // out.
  if (!(b & 0x80)) return false;
  // Bit 6 selects the header layout: the newer one keeps the tag in the low six bits, the older
  // one in bits 2 to 5. 0xC3 gives 0xC3 & 0x3F = 3; 0x85 gives (0x85 >> 2) & 0x0F = 1.
  const int tag = (b & 0x40) ? (b & 0x3F) : ((b >> 2) & 0x0F);
  // Tags 1 and 3 are the session-key packets that open a message encrypted to a public key or with
  // a passphrase.
  return tag == 1 || tag == 3;
}

ImportDetection ImportDetector::detect(QByteArrayView bytes, const std::optional<QString>& fileName) {
  QString name = fileName.value_or(QString());
  // Backslashes become slashes first, so that a Windows path is cut to its last segment too. Lower
  // case is needed by the name checks further on, which compare case-sensitively.
  name.replace(u'\\', u'/');
  name = ImportArchive::lastSegment(name).toLower();
  try {
    if (ImportArchive::isZip(bytes)) return _zip(bytes, name);
    std::optional<CsvText> text;
    try {
      text.emplace(CsvText::decode(bytes));
    } catch (const ImportFormatException& e) {
      // The PGP check waits until decoding has failed because its first byte can also begin valid
      // UTF-8: 0xC3 starts "é" and would pass as tag 3.
      if (e.error == ImportFormatError::notUtf8 && looksLikePgpBinary(bytes))
        return ImportDetection::of(ImportSourceId::protonPass, true);
      return ImportDetection::none();
    }
    return detectText(*text, name);
  } catch (const ImportFormatException&) {
    return ImportDetection::none();
  }
}

ImportDetection ImportDetector::detectText(const QString& text, const QString& fileName) {
  return detectText(CsvText(text), fileName);
}

ImportDetection ImportDetector::detectText(const CsvText& text, const QString& fileName) {
  // The armour line is 27 characters: the start of the text decides all but a JSON document.
  QString head = text.head(32);
  // lead below is a view into head, so head must stay unchanged until the function returns and
  // this guard clears it.
  WipeOnExit wipeHead(head);
  if (looksLikePgpArmor(head)) return ImportDetection::of(ImportSourceId::protonPass, true);
  const QStringView lead = QStringView(head).trimmed();
  // Text whose first 32 characters are all blank ends here, even if more follows.
  if (lead.isEmpty()) return ImportDetection::none();
  if (lead.front() == u'{') {
    // JSON needs the whole text, unlike the other checks. When isUtf8() is true a full QString is
    // built for it, and wipeWhole clears that string even if _json() throws.
    if (!text.isUtf8()) return _json(text.text());
    QString whole = text.toString();
    WipeOnExit wipeWhole(whole);
    return _json(whole);
  }
  try {
    const auto source = csvHeaderSource(text, fileName.toLower());
    return source ? ImportDetection::of(*source) : ImportDetection::none();
  } catch (const ImportFormatException&) {
    return ImportDetection::none();
  }
}

std::optional<ImportSourceId> ImportDetector::csvHeaderSource(const QString& text, const QString& lowerFileName) {
  return csvHeaderSource(CsvText(text), lowerFileName);
}

std::optional<ImportSourceId> ImportDetector::csvHeaderSource(const CsvText& text, const QString& lowerFileName) {
  const QChar delimiter = CsvReader::guessDelimiter(text);
  // The header row is all that is used, so the limit of 1 avoids parsing the records after it.
  const QList<CsvRecord> records = CsvReader::parse(text, delimiter, std::nullopt, 1);
  if (records.isEmpty()) return std::nullopt;
  QSet<QString> names;
  for (const QString& f : records.front().fields) {
    // Names are compared trimmed and in lower case; blanks are dropped and duplicates merge.
    // "Title, URL ,,title" becomes {title, url}.
    const QString n = f.trimmed().toLower();
    if (!n.isEmpty()) names.insert(n);
  }
  const auto source = sourceOfHeader(names, lowerFileName);
  // A known header counts only with commas. The same title, url, username and password columns
  // split by semicolons fall through and become genericCsv.
  if (source && delimiter == u',') return source;
  // Counts distinct non-blank names, so a single column, or one name repeated, is not taken for a
  // CSV export.
  if (names.size() > 1) return ImportSourceId::genericCsv;
  return std::nullopt;
}

// The first matching rule wins, so order matters where headers overlap: a header with username2
// and tags is Dashlane, although the later 1Password rule would accept it too. lowerFileName must
// already be in lower case.
std::optional<ImportSourceId> ImportDetector::sourceOfHeader(const QSet<QString>& n, const QString& lowerFileName) {
  if (allOf(n, {"login_uri", "login_username", "login_password", "name"})) return ImportSourceId::bitwarden;
  if (allOf(n, {"url", "username", "password", "httprealm", "formactionorigin"})) return ImportSourceId::firefox;
  if (allOf(n, {"url", "username", "password", "extra", "name", "grouping"})) return ImportSourceId::lastPass;
  if (allOf(n, {"type", "name", "url", "username", "password", "note", "totp"}) && anyOf(n, {"vault", "email"}))
    return ImportSourceId::protonPass;
  if (allOf(n, {"username", "username2", "title", "password", "url"})) return ImportSourceId::dashlane;
  if (n.contains(QStringLiteral("cc_number")) && anyOf(n, {"account_name", "account_holder"})) return ImportSourceId::dashlane;
  if (allOf(n, {"type", "number", "name", "issue_date", "expiration_date", "place_of_issue"}))
    return ImportSourceId::dashlane;
  // These two columns are too common to identify an application, so the file name has to agree and
  // at most one further column is allowed.
  if (allOf(n, {"title", "note"}) && n.size() <= 3 && lowerFileName.contains(u"securenotes"))
    return ImportSourceId::dashlane;
  if (allOf(n, {"title", "url", "username", "password"}) && anyOf(n, {"favorite", "archived", "tags"}))
    return ImportSourceId::onePassword;
  // The closed set keeps this rule narrow: adding otpauth still matches, while an unknown column
  // such as "folder" makes it fail and leaves the header to the generic case.
  if (allOf(n, {"title", "url", "username", "password"}) &&
      onlyOf(n, {"title", "url", "username", "password", "notes", "otpauth"}))
    return ImportSourceId::applePasswords;
  if (allOf(n, {"name", "url", "username", "password"}) && onlyOf(n, {"name", "url", "username", "password", "note"}))
    return ImportSourceId::googleChrome;
  return std::nullopt;
}

ImportDetection ImportDetector::_zip(QByteArrayView bytes, const QString& lowerFileName) {
  // Runs before the .1pux ending is checked, so a format exception from reading the directory ends
  // as "none" in detect(), whatever the file is called.
  const QStringList names = ImportArchive::fileNames(bytes, ImportArchive::kExportMaxEntries);
  if (lowerFileName.endsWith(u".1pux")) return ImportDetection::of(ImportSourceId::onePassword);
  if (names.contains(QStringLiteral("export.data"))) return ImportDetection::of(ImportSourceId::onePassword);
  // The flags are collected over all names and ranked afterwards, so member order has no
  // influence: credentials.csv followed by data.json is still Proton Pass. An encrypted Proton
  // member outranks them all and returns at once.
  bool protonData = false, dashlane = false, applePasswords = false, anyCsv = false;
  for (const QString& name : names) {
    if (import_members::isEncryptedProtonData(name)) return ImportDetection::of(ImportSourceId::protonPass, true);
    protonData = protonData || import_members::isProtonData(name);
    dashlane = dashlane || import_members::isDashlaneFile(name);
    applePasswords = applePasswords || ImportArchive::lastSegment(name) == u"passwords.csv";
    anyCsv = anyCsv || name.endsWith(u".csv");
  }
  if (protonData) return ImportDetection::of(ImportSourceId::protonPass);
  if (dashlane) return ImportDetection::of(ImportSourceId::dashlane);
  if (applePasswords) return ImportDetection::of(ImportSourceId::applePasswords);
  if (!anyCsv) return ImportDetection::none();
  // Apple's exports name their file in the user's language: recognise it by its header.
  try {
    // Members that are not CSV are skipped. One that cannot be decoded or parsed is passed over by
    // the callback, so a later member can still match.
    ImportArchive::forEachEntry(
        bytes, [](const QString& name) { return name.endsWith(u".csv"); },
        [](const QString& name, QByteArrayView member) {
          QString text;
          try {
            text = CsvReader::decodeText(member);
          } catch (const ImportFormatException&) {
            return;
          }
          WipeOnExit wipeText(text);
          std::optional<ImportSourceId> source;
          try {
            source = csvHeaderSource(text, ImportArchive::lastSegment(name));
          } catch (const ImportFormatException&) {
          }
          // Thrown outside the inner try blocks and of an unrelated type, so their handlers cannot
          // swallow it. Other sources found in a header are ignored, and the walk goes on.
          if (source == ImportSourceId::applePasswords) throw Found{};
        },
        ImportArchive::kExportMaxEntries, true);
  } catch (const Found&) {
    return ImportDetection::of(ImportSourceId::applePasswords);
  }
  return ImportDetection::none();
}

ImportDetection ImportDetector::_json(const QString& text) {
  Json value;
  try {
    value = ImportJson::decodeText(text);
  } catch (const ImportFormatException&) {
    return ImportDetection::none();
  }
  if (!value.is_object()) return ImportDetection::none();
  const bool encrypted = isTrue(value, "encrypted");
  const Json* accounts = ImportJson::member(value, "accounts");
  // Tested before the other shapes: an "accounts" array decides the result even if "vaults" or
  // "encrypted" is present too.
  if (accounts && accounts->is_array()) {
    // The credential-exchange source is never named by detection.
    if (looksLikeCredentialExchange(value)) return ImportDetection::none();
    return ImportDetection::of(ImportSourceId::onePassword);
  }
  const Json* vaults = ImportJson::member(value, "vaults");
  if (vaults && vaults->is_object() && (value.contains("userId") || value.contains("version")))
    return ImportDetection::of(ImportSourceId::protonPass, encrypted);
  // The key must exist, but its value may be anything; a second marker is then required.
  // {"encrypted":false,"items":[]} is Bitwarden and not encrypted, while "encrypted" alone is not
  // recognised.
  if (!value.contains("encrypted")) return ImportDetection::none();
  const auto isList = [&](const char* key) {
    const Json* v = ImportJson::member(value, key);
    return v && v->is_array();
  };
  if (isList("items") || value.contains("passwordProtected") || value.contains("encKeyValidation_DO_NOT_EDIT") ||
      isList("folders") || isList("collections"))
    return ImportDetection::of(ImportSourceId::bitwarden, encrypted || isTrue(value, "passwordProtected"));
  return ImportDetection::none();
}

void ImportDetector::_reject(const ImportDetection& detection, ImportSourceId reader) {
  // An unknown source, the reader's own and genericCsv all pass, as none of them shows that the
  // file belongs elsewhere.
  if (!detection.source || *detection.source == reader || *detection.source == ImportSourceId::genericCsv) return;
  throw ImportFormatException(ImportFormatError::otherSource, std::nullopt, {}, detection.source);
}

// No file name is passed on, so rules that depend on one do not apply: a title,note text comes out
// as genericCsv and is let through.
void ImportDetector::rejectOther(QByteArrayView bytes, ImportSourceId reader) { _reject(detect(bytes), reader); }

void ImportDetector::rejectOtherText(const QString& text, ImportSourceId reader) {
  _reject(detectText(text), reader);
}

void ImportDetector::rejectOtherText(const CsvText& text, ImportSourceId reader) { _reject(detectText(text), reader); }

}  // namespace kv
