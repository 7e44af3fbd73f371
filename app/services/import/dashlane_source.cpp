/*
 * Turns Dashlane's CSV exports into import candidates. A text on its own is recognised by its
 * column names, while an archive's members are told apart by file name. Both ways end in the same
 * row reader, which picks its branch by the CSV file's name and hands its rows to an
 * ImportCollector. A running order number passes through the reader, so candidates from several
 * files share one sequence.
 */
#include "app/services/import/dashlane_source.h"

#include "app/services/import/browser_csv_sources.h"
#include "app/services/import/import_archive.h"
#include "app/services/import/import_detector.h"
#include "app/services/import/import_support.h"
#include "platform/crypto/secure_bytes.h"

#include <QHash>

namespace kv {
namespace {

// The order in which parseZip reads the members, whatever their order in the archive. Logins
// therefore get the lowest order numbers.
const QStringList kFiles = {"credentials.csv", "securenotes.csv", "payments.csv", "ids.csv"};

// The columns _read makes use of, per file; other columns of the table are reported as ignored. A
// column newly read in _read belongs here too. An unlisted file name yields an empty set, which is
// static because a reference is returned.
const QSet<QString>& knownColumns(const QString& file) {
  static const QHash<QString, QSet<QString>> kKnown = {
      {"credentials.csv",
       {"username", "username2", "username3", "title", "password", "note", "url", "category", "otpsecret", "otpurl"}},
      {"securenotes.csv", {"title", "note", "category"}},
      {"payments.csv",
       {"type", "account_name", "account_holder", "cc_number", "code", "expiration_month", "expiration_year",
        "routing_number", "account_number", "country", "issuing_bank"}},
      {"ids.csv", {"type", "number", "name", "issue_date", "expiration_date", "place_of_issue", "state"}},
  };
  static const QSet<QString> kNone;
  const auto it = kKnown.constFind(file);
  return it == kKnown.constEnd() ? kNone : *it;
}

}  // namespace

QList<ImportNotCarried> DashlaneSource::notCarried() const {
  return {ImportNotCarried::attachments, ImportNotCarried::passkeys, ImportNotCarried::personalInfo,
          ImportNotCarried::folders};
}

// Picks the file from its column names, so the order of the tests matters. A credentials header
// with username, title, password, url and note also satisfies the title and note test, which is
// why that test comes last.
std::optional<QString> DashlaneSource::_fileOf(const QSet<QString>& n) {
  const auto has = [&](const char* w) { return n.contains(QString::fromLatin1(w)); };
  if (has("username") && has("title") && has("password") && has("url")) return QStringLiteral("credentials.csv");
  if (has("cc_number")) return QStringLiteral("payments.csv");
  if (has("account_number") && has("type")) return QStringLiteral("payments.csv");
  if (has("type") && has("number") && has("name")) return QStringLiteral("ids.csv");
  if (has("title") && has("note")) return QStringLiteral("securenotes.csv");
  return std::nullopt;
}

// Returns the next free order number, which the caller passes in for the following file: three
// rows starting at 0 return 3.
int DashlaneSource::_read(const QString& file, const CsvTable& table, ImportCollector& collector,
                          const QString& untitled, int order, const std::optional<QString>& part) {
  const auto col = [&](const char* w) { return table.column({QString::fromLatin1(w)}); };
  for (const CsvRecord& row : table.rows) {
    // Trims the cell. A column the row lacks reads as empty text, so no branch has to check for
    // it.
    const auto cell = [&](const char* w) { return row.valueAt(col(w)).trimmed(); };
    ImportCandidate c;
    c.number = row.line;
    c.part = part;
    // Counted before the type check below, so a skipped payment row still uses up a number and the
    // sequence can have gaps.
    c.order = order++;
    if (file == u"credentials.csv") {
      c.kind = ImportItemKind::login;
      c.url = cell("url");
      c.username = cell("username");
      // Read without trimming, because spaces at either end may belong to the password.
      c.password = row.valueAt(col("password"));
      c.notes = cell("note");
      c.title = ImportValues::title(cell("title"), untitled, c.url, c.username);
      const QString otpUrl = cell("otpurl");
      // otpurl wins; otpsecret is read only when otpurl is blank.
      const ImportTotp totp = ImportValues::totp(otpUrl.isEmpty() ? row.valueAt(col("otpsecret")) : otpUrl);
      c.totp = totp.seed;
      c.totpDropped = totp.dropped;
      for (const char* extra : {"username2", "username3"}) {
        const QString v = cell(extra);
        if (!v.isEmpty()) c.customFields.append({QString(), ImportFieldLabel::username, v, false, std::nullopt});
      }
      c.folder = ImportValues::folder(row.valueAt(col("category")));
    } else if (file == u"securenotes.csv") {
      c.kind = ImportItemKind::note;
      c.title = ImportValues::title(cell("title"), untitled);
      c.notes = cell("note");
      c.folder = ImportValues::folder(row.valueAt(col("category")));
    } else if (file == u"payments.csv") {
      const QString type = cell("type").toLower();
      const QString ccNumber = cell("cc_number");
      const QString accountNumber = cell("account_number");
      // Without a type the numbers decide: a row with only an account number is a bank account,
      // while one that has a card number stays a card.
      const bool bank = type == u"bank" || (type.isEmpty() && ccNumber.isEmpty() && !row.valueAt(col("account_number")).isEmpty());
      // An unfamiliar type is skipped only when the row has no card number; with one it is
      // imported as a card. A blank type is never skipped.
      if (!bank && type != u"payment_card" && !type.isEmpty() && ccNumber.isEmpty()) {
        collector.skip(row.line, ImportSkipReason::unsupportedType, ImportRowUnit::line, part);
        continue;
      }
      c.title = ImportValues::title(cell("account_name"), untitled);
      if (bank) {
        c.kind = ImportItemKind::bankAccount;
        c.setField("bankName", cell("issuing_bank"));
        // One column holds both kinds of number, so its shape decides which of the two fields is
        // filled.
        if (ImportValues::looksLikeIban(accountNumber))
          c.setField("iban", ImportValues::iban(accountNumber));
        else
          c.setField("accountNo", accountNumber);
        c.customFields = ImportValues::namedFields({{ImportFieldLabel::accountHolder, cell("account_holder")},
                                                    {ImportFieldLabel::routingNumber, cell("routing_number")},
                                                    {ImportFieldLabel::country, cell("country")}});
      } else {
        c.kind = ImportItemKind::card;
        c.setField("cardHolder", cell("account_holder"));
        c.setField("cardNumber", ImportValues::cardNumber(row.valueAt(col("cc_number"))));
        c.setField("expiryDate",
                   ImportValues::expiry(row.valueAt(col("expiration_month")), row.valueAt(col("expiration_year"))));
        c.setField("cvv", cell("code"));
        c.customFields = ImportValues::namedFields(
            {{ImportFieldLabel::bank, cell("issuing_bank")}, {ImportFieldLabel::country, cell("country")}});
      }
    } else {
      const QString name = cell("name");
      const QString documentType = cell("type");
      c.kind = ImportItemKind::identity;
      // The document type stands in for a missing name, and untitled is handed on for when both
      // are blank.
      c.title = ImportValues::title(name.isEmpty() ? documentType : name, untitled);
      c.setField("fullName", name);
      c.setField("identityNumber", cell("number"));
      c.setField("dateOfIssue", ImportValues::dateText(row.valueAt(col("issue_date"))));
      c.setField("dateOfExpiry", ImportValues::dateText(row.valueAt(col("expiration_date"))));
      c.customFields = ImportValues::namedFields(
          {{ImportFieldLabel::documentType, documentType},
           {ImportFieldLabel::placeOfIssue,
            ImportValues::join({row.valueAt(col("place_of_issue")), row.valueAt(col("state"))}, QStringLiteral(", "))}});
    }
    collector.add(std::move(c));
  }
  return order;
}

ImportParseResult DashlaneSource::parse(QByteArrayView bytes, const QString& untitled) const {
  // Tested first, since an archive's bytes cannot be decoded as CSV text.
  if (ImportArchive::isZip(bytes)) return parseZip(bytes, untitled);
  return import_text::decodeAndRead(*this, bytes, untitled);
}

ImportParseResult DashlaneSource::parseText(const QString& text, const QString& untitled) const {
  return parseDecoded(CsvText(text), untitled);
}

ImportParseResult DashlaneSource::parseDecoded(const CsvText& text, const QString& untitled) const {
  const CsvTable table = CsvTable::read(text);
  const auto file = _fileOf(table.names());
  if (!file) {
    // Gets the first chance to throw its own error; the missing columns are reported only if it
    // returns.
    ImportDetector::rejectOtherText(text, id());
    throw ImportFormatException(ImportFormatError::missingColumns, std::nullopt,
                                {"username", "title", "password", "url"}, std::nullopt, id());
  }
  // A header with no rows below it counts as an empty export.
  if (table.rows.isEmpty()) throw ImportFormatException(ImportFormatError::empty);
  ImportCollector collector;
  _read(*file, table, collector, untitled, 0, std::nullopt);
  return collector.result(table.unknownColumns(knownColumns(*file)));
}

ImportParseResult DashlaneSource::parseZip(QByteArrayView bytes, const QString& untitled) const {
  QHash<QString, QString> texts;
  // Wipes the decoded texts however the function is left, exceptions included. It is declared
  // after the map, so it runs while the map still exists.
  struct Wiper {
    QHash<QString, QString>& texts;
    ~Wiper() {
      for (QString& t : texts) wipe(t);
    }
  } wiper{texts};
  ImportArchive::forEachEntry(
      bytes, [](const QString& name) { return import_members::isDashlaneFile(name); },
      [&](const QString& name, QByteArrayView member) {
        // Only the last path segment is the key, so a/ids.csv and b/ids.csv clash and the import
        // is refused instead of one replacing the other.
        const QString file = ImportArchive::lastSegment(name);
        if (texts.contains(file)) throw ImportFormatException(ImportFormatError::multiplePasswordFiles);
        texts.insert(file, CsvReader::decodeText(member));
      },
      ImportArchive::kExportMaxEntries, true);
  if (texts.isEmpty()) {
    ImportDetector::rejectOther(bytes, id());
    throw ImportFormatException(ImportFormatError::noPasswordFile);
  }
  ImportCollector collector;
  QStringList ignored;
  int order = 0;
  for (const QString& file : kFiles) {
    const auto it = texts.constFind(file);
    // A blank member is passed over, so one empty file doesn't fail the others.
    if (it == texts.constEnd() || it->trimmed().isEmpty()) continue;
    const CsvTable table = CsvTable::read(*it);
    // The file name goes along as the part, since line numbers start again in each file. If
    // credentials.csv has three rows, the next file starts at order 3.
    order = _read(file, table, collector, untitled, order, file);
    // The prefix tells apart columns of the same name in different files, as in "ids.csv: colour".
    for (const QString& column : table.unknownColumns(knownColumns(file))) ignored.append(file + QStringLiteral(": ") + column);
  }
  // Skipped rows count as content: an export whose rows were all skipped returns a result listing
  // them, not an error.
  if (collector.candidates.isEmpty() && collector.skipped.isEmpty())
    throw ImportFormatException(ImportFormatError::empty);
  return collector.result(ignored);
}

}  // namespace kv
