/*
 * Reads the password exports of Apple Passwords, Chrome, Firefox and LastPass, and holds the route
 * from bytes to parser that text sources share. Usually parse turns zip archives away, decodes the
 * bytes and calls the source's own parseDecoded; Apple Passwords also accepts an archive and looks
 * for the one password file in it. Each parser finds its columns by header name, throws when a
 * required one is missing or no rows follow, and then passes one candidate per row to an
 * ImportCollector. Columns it does not know are reported with the result.
 */
#include "app/services/import/browser_csv_sources.h"

#include "app/models/totp.h"
#include "app/services/import/import_archive.h"
#include "app/services/import/import_detector.h"
#include "app/services/import/import_support.h"

#include <optional>

namespace kv {
namespace {

// The source is optional: the Apple reader passes none, the others name themselves.
ImportFormatException missing(QStringList details, std::optional<ImportSourceId> source) {
  return ImportFormatException(ImportFormatError::missingColumns, std::nullopt, std::move(details), std::nullopt,
                               source);
}

QSet<QString> setOf(std::initializer_list<const char*> words) {
  QSet<QString> out;
  for (const char* w : words) out.insert(QString::fromLatin1(w));
  return out;
}

// The number is the record's line in the file, not its position among the records, so messages can
// point to the right place.
ImportCandidate loginAt(const CsvRecord& row) {
  ImportCandidate c;
  c.number = row.line;
  c.unit = ImportRowUnit::line;
  c.kind = ImportItemKind::login;
  return c;
}

}  // namespace

namespace import_text {

// Shared by plain files and by the Apple reader's non-archive path. The call is virtual, so
// control returns to the parser of the source that was passed in.
ImportParseResult decodeAndRead(const TextImportSource& source, QByteArrayView bytes, const QString& untitled) {
  const CsvText text = CsvText::decode(bytes);
  return source.parseDecoded(text, untitled);
}

ImportParseResult parseTextOnly(const TextImportSource& source, QByteArrayView bytes, const QString& untitled) {
  if (ImportArchive::isZip(bytes)) {
    // An archive never reaches a text parser: the detector may throw a more telling error for it,
    // and if it returns, the structure error follows.
    ImportDetector::rejectOther(bytes, source.id());
    throw ImportFormatException(ImportFormatError::invalidStructure);
  }
  return decodeAndRead(source, bytes, untitled);
}

}  // namespace import_text

// The default for sources that implement only parseText. A source whose parseText forwards to
// parseDecoded, as all those below do, must override this method, or the two would call each other
// without end.
ImportParseResult TextImportSource::parseDecoded(const CsvText& text, const QString& untitled) const {
  if (!text.isUtf8()) return parseText(text.text(), untitled);
  QString whole = text.toString();
  // Declared after the string, so it is destroyed first, while the string still exists, and also
  // when parseText throws.
  WipeOnExit wipeText(whole);
  return parseText(whole, untitled);
}

QList<ImportNotCarried> ApplePasswordsSource::notCarried() const {
  return {ImportNotCarried::passkeys, ImportNotCarried::wifiPasswords, ImportNotCarried::sharedGroupPasswords,
          ImportNotCarried::signInWithApple};
}

ImportParseResult ApplePasswordsSource::parseText(const QString& text, const QString& untitled) const {
  return parseDecoded(CsvText(text), untitled);
}

ImportParseResult ApplePasswordsSource::parseDecoded(const CsvText& text, const QString& untitled) const {
  // One record more than the row limit, because the header is a record here too and must not use
  // up a data row.
  QList<CsvRecord> records = CsvReader::parse(text, u',', ImportCollector::kMaxRows + 1);
  if (records.isEmpty()) throw ImportFormatException(ImportFormatError::empty);
  static const QStringList kWords = {"title", "url", "username", "password", "notes", "otpauth"};
  QHash<QString, int> col;
  QStringList ignored;
  const CsvRecord& header = records.front();
  for (qsizetype i = 0; i < header.fields.size(); ++i) {
    const QString cell = header.fields.at(i).trimmed();
    const QString lower = cell.toLower();
    if (kWords.contains(lower)) {
      // With a repeated header the first column wins; a later one is neither read nor reported as
      // ignored.
      if (!col.contains(lower)) col.insert(lower, static_cast<int>(i));
    } else if (!cell.isEmpty()) {
      ignored.append(cell);
    }
  }
  QStringList details;
  if (!col.contains("password")) details.append("Password");
  // Either of the two is enough, so they are reported as one detail, and only when both are
  // missing.
  if (!col.contains("url") && !col.contains("username")) details.append("URL / Username");
  // Must come before the check for rows: parse reads missingColumns as "not a password file" and
  // passes such an archive member over. A file with the right header but no rows gets the empty
  // error instead and counts as a password file.
  if (!details.isEmpty()) throw missing(details, std::nullopt);
  if (records.size() == 1) throw ImportFormatException(ImportFormatError::empty);
  // An empty result stands for an absent column; valueAt is then called with it for each row.
  const auto at = [&](const char* word) -> std::optional<int> {
    const auto it = col.constFind(QString::fromLatin1(word));
    return it == col.constEnd() ? std::nullopt : std::optional<int>(*it);
  };
  const auto cTitle = at("title"), cUrl = at("url"), cUser = at("username"), cPass = at("password"),
             cNotes = at("notes"), cOtp = at("otpauth");
  ImportCollector collector;
  collector.candidates.reserve(records.size() - 1);
  for (qsizetype r = 1; r < records.size(); ++r) {
    const CsvRecord& row = records.at(r);
    ImportCandidate c = loginAt(row);
    c.url = row.valueAt(cUrl).trimmed();
    c.username = row.valueAt(cUser).trimmed();
    c.password = row.valueAt(cPass);
    c.notes = row.valueAt(cNotes).trimmed();
    const QString otp = row.valueAt(cOtp).trimmed();
    if (!otp.isEmpty()) {
      // A code is kept only if it has the otpauth scheme and a usable seed. Anything else in the
      // cell marks the code as dropped, and the login itself is still imported. An empty cell does
      // neither.
      if (otp.startsWith(u"otpauth://", Qt::CaseInsensitive) && TotpService::isUsableSeed(otp)) {
        c.totp = otp;
      } else {
        c.totpDropped = true;
      }
    }
    c.title = ImportValues::title(row.valueAt(cTitle), untitled, c.url, c.username);
    // Through the collector like every reader, so the size limits hold here too.
    collector.add(std::move(c));
  }
  return collector.result(ignored);
}

ImportParseResult ApplePasswordsSource::parse(QByteArrayView bytes, const QString& untitled) const {
  if (!ImportArchive::isZip(bytes)) return import_text::decodeAndRead(*this, bytes, untitled);
  // Counts the members that look like password files, including one whose reading failed. After
  // the walk, a count of 1 means that exactly one of kept and keptError is set.
  int files = 0;
  std::optional<ImportParseResult> kept;
  std::optional<ImportFormatException> keptError;
  ImportArchive::forEachEntry(
      bytes, [](const QString& name) { return name.endsWith(u".csv"); },
      [&](const QString&, QByteArrayView member) {
        QString text;
        try {
          text = CsvReader::decodeText(member);
        } catch (const ImportFormatException&) {
          // A member that cannot be decoded is passed over, so an unrelated file does not end the
          // import.
          return;
        }
        WipeOnExit wipeText(text);
        if (text.trimmed().isEmpty()) return;
        std::optional<ImportParseResult> result;
        std::optional<ImportFormatException> error;
        try {
          result = parseText(text, untitled);
        } catch (const ImportFormatException& e) {
          if (e.error == ImportFormatError::missingColumns) return;
          // Held back instead of thrown, because a second password file must take precedence. If
          // the first has only a header and the second is good, the error is
          // multiplePasswordFiles, not empty.
          error = e;
        }
        // The second match stops the import, as nothing here could tell which file is meant.
        if (++files >= 2) throw ImportFormatException(ImportFormatError::multiplePasswordFiles);
        kept = std::move(result);
        keptError = std::move(error);
      },
      ImportArchive::kExportMaxEntries, true);
  if (files == 0) throw ImportFormatException(ImportFormatError::noPasswordFile);
  // The held error counts now that no second file was found. Past this line kept is set, so
  // reading it is valid.
  if (keptError) throw *keptError;
  return std::move(*kept);
}

ImportParseResult GoogleChromeCsvSource::parse(QByteArrayView bytes, const QString& untitled) const {
  return import_text::parseTextOnly(*this, bytes, untitled);
}

ImportParseResult GoogleChromeCsvSource::parseText(const QString& text, const QString& untitled) const {
  return parseDecoded(CsvText(text), untitled);
}

ImportParseResult GoogleChromeCsvSource::parseDecoded(const CsvText& text, const QString& untitled) const {
  ImportDetector::rejectOtherText(text, id());
  const CsvTable table = CsvTable::read(text);
  // Two spellings are accepted for the title, address and notes columns, as headers differ between
  // exports.
  const auto cTitle = table.column({"name", "title"}), cUrl = table.column({"url", "origin"}),
             cUser = table.column({"username"}), cPass = table.column({"password"}),
             cNotes = table.column({"note", "notes"});
  QStringList details;
  if (!cPass) details.append("password");
  // A file with only one of address and username is accepted; the missing one is read through an
  // empty column.
  if (!cUrl && !cUser) details.append("url / username");
  if (!details.isEmpty()) throw missing(details, id());
  if (table.rows.isEmpty()) throw ImportFormatException(ImportFormatError::empty);
  ImportCollector collector;
  collector.candidates.reserve(table.rows.size());
  for (const CsvRecord& row : table.rows) {
    ImportCandidate c = loginAt(row);
    c.url = row.valueAt(cUrl).trimmed();
    c.username = row.valueAt(cUser).trimmed();
    c.password = row.valueAt(cPass);
    c.notes = row.valueAt(cNotes).trimmed();
    c.title = ImportValues::title(row.valueAt(cTitle), untitled, c.url, c.username);
    collector.add(std::move(c));
  }
  // All accepted spellings are listed, so none of them is reported as unknown.
  return collector.result(table.unknownColumns(setOf({"name", "title", "url", "origin", "username", "password",
                                                      "note", "notes"})));
}

ImportParseResult FirefoxCsvSource::parse(QByteArrayView bytes, const QString& untitled) const {
  return import_text::parseTextOnly(*this, bytes, untitled);
}

ImportParseResult FirefoxCsvSource::parseText(const QString& text, const QString& untitled) const {
  return parseDecoded(CsvText(text), untitled);
}

ImportParseResult FirefoxCsvSource::parseDecoded(const CsvText& text, const QString& untitled) const {
  ImportDetector::rejectOtherText(text, id());
  const CsvTable table = CsvTable::read(text);
  const auto cUrl = table.column({"url"}), cUser = table.column({"username"}), cPass = table.column({"password"});
  QStringList details;
  if (!cPass) details.append("password");
  // Stricter than the Chrome reader: the address is required even when there is a username column.
  if (!cUrl) details.append("url");
  if (!details.isEmpty()) throw missing(details, id());
  if (table.rows.isEmpty()) throw ImportFormatException(ImportFormatError::empty);
  ImportCollector collector;
  collector.candidates.reserve(table.rows.size());
  for (const CsvRecord& row : table.rows) {
    ImportCandidate c = loginAt(row);
    c.url = row.valueAt(cUrl).trimmed();
    c.username = row.valueAt(cUser).trimmed();
    c.password = row.valueAt(cPass);
    // No title column is read, so an empty name is passed and the title has to come from the
    // address, the username or the untitled text.
    c.title = ImportValues::title(QString(), untitled, c.url, c.username);
    collector.add(std::move(c));
  }
  // The columns after password are known but not imported; listing them keeps them out of the
  // report of unknown columns.
  return collector.result(table.unknownColumns(setOf({"url", "username", "password", "httprealm", "formactionorigin",
                                                      "guid", "timecreated", "timelastused",
                                                      "timepasswordchanged"})));
}

QList<ImportNotCarried> LastPassCsvSource::notCarried() const {
  return {ImportNotCarried::attachments, ImportNotCarried::passkeys, ImportNotCarried::folders};
}

ImportParseResult LastPassCsvSource::parse(QByteArrayView bytes, const QString& untitled) const {
  return import_text::parseTextOnly(*this, bytes, untitled);
}

ImportParseResult LastPassCsvSource::parseText(const QString& text, const QString& untitled) const {
  return parseDecoded(CsvText(text), untitled);
}

ImportParseResult LastPassCsvSource::parseDecoded(const CsvText& text, const QString& untitled) const {
  ImportDetector::rejectOtherText(text, id());
  const CsvTable table = CsvTable::read(text);
  const auto cTitle = table.column({"name"}), cUrl = table.column({"url"}), cUser = table.column({"username"}),
             cPass = table.column({"password"}), cExtra = table.column({"extra"}), cTotp = table.column({"totp"}),
             cGroup = table.column({"grouping"});
  QStringList details;
  if (!cUrl) details.append("url");
  if (!cPass) details.append("password");
  // The name is required here, while extra, totp and grouping may be absent.
  if (!cTitle) details.append("name");
  if (!details.isEmpty()) throw missing(details, id());
  if (table.rows.isEmpty()) throw ImportFormatException(ImportFormatError::empty);
  ImportCollector collector;
  collector.candidates.reserve(table.rows.size());
  for (const CsvRecord& row : table.rows) {
    ImportCandidate c = loginAt(row);
    const QString url = row.valueAt(cUrl).trimmed();
    c.folder = ImportValues::folder(row.valueAt(cGroup));
    // This exact address, in any case, marks a note and not a site. The marker is not stored as
    // the url, and the username, password and totp cells of such a row are not read.
    if (url.compare(u"http://sn", Qt::CaseInsensitive) == 0) {
      c.kind = ImportItemKind::note;
      c.title = ImportValues::title(row.valueAt(cTitle), untitled);
      c.notes = row.valueAt(cExtra).trimmed();
    } else {
      const bool bareScheme =
          url.compare(u"http://", Qt::CaseInsensitive) == 0 || url.compare(u"https://", Qt::CaseInsensitive) == 0;
      c.url = bareScheme ? QString() : url;
      c.username = row.valueAt(cUser).trimmed();
      c.password = row.valueAt(cPass);
      c.notes = row.valueAt(cExtra).trimmed();
      const ImportTotp totp = ImportValues::totp(row.valueAt(cTotp));
      c.totp = totp.seed;
      // Tells the candidate that the cell's code was not taken over, so that the login is kept
      // without it.
      c.totpDropped = totp.dropped;
      c.title = ImportValues::title(row.valueAt(cTitle), untitled, c.url, c.username);
    }
    collector.add(std::move(c));
  }
  // "fav" is known but not read, so it is left out of the unknown columns.
  return collector.result(table.unknownColumns(
      setOf({"name", "url", "username", "password", "extra", "totp", "grouping", "fav"})));
}

}  // namespace kv
