/*
 * Imports logins from a CSV file of unknown origin by means of a mapping from fields to column
 * positions. The mapping is either set beforehand or guessed by comparing normalized header cells
 * with a multilingual word list. Inspection makes such a guess and returns it with a few sample
 * rows, and parsing applies a mapping to the records. Column positions only make sense together
 * with the delimiter that split the text, so the mapping carries both.
 */
#include "app/services/import/generic_csv_source.h"

#include "app/services/import/browser_csv_sources.h"
#include "app/services/import/import_archive.h"
#include "app/services/import/import_detector.h"
#include "app/services/import/import_support.h"

#include <QHashFunctions>
#include <QRegularExpression>

namespace kv {
namespace {

// The header vocabulary of the guess, in the order the fields are guessed.
const QList<std::pair<ImportCsvField, QStringList>>& headerWords() {
  // Words must be written as _normalize leaves them, in lower case and with single spaces for
  // hyphens and underscores, because guess compares whole cells: "e mail" matches a header
  // "E-Mail". Within a field, earlier words win.
  static const QList<std::pair<ImportCsvField, QStringList>> kWords = {
      {ImportCsvField::password,
       {"password", "login password", "pass", "passwd", "pwd", "passwort", "kennwort", "contraseña", "mot de passe",
        "senha", "şifre", "sifre", "parola", "пароль", "密码", "パスワード"}},
      {ImportCsvField::url,
       {"url", "login uri", "login url", "website", "web site", "site", "uri", "web address", "address", "link",
        "domain", "hostname", "origin", "web sitesi", "adres", "webseite", "sitio web", "sitio", "site web", "сайт",
        "网址", "ウェブサイト"}},
      {ImportCsvField::username,
       {"username", "login username", "user name", "user", "login", "login name", "userid", "user id", "email",
        "e mail", "mail", "email address", "account", "kullanıcı adı", "kullanici adi", "benutzername", "usuario",
        "identifiant", "nom d'utilisateur", "utilisateur", "usuário", "имя пользователя", "логин", "用户名",
        "ユーザー名"}},
      {ImportCsvField::totp,
       {"totp", "otp", "otpauth", "login totp", "otp secret", "otpsecret", "totp secret", "2fa", "2fa secret", "mfa",
        "one time password", "authenticator", "otp url", "otpurl"}},
      {ImportCsvField::notes,
       {"notes", "note", "comments", "comment", "extra", "description", "remarks", "notizen", "notiz", "notas", "nota",
        "remarques", "notlar", "not", "açıklama", "заметки", "备注", "メモ"}},
      {ImportCsvField::tag,
       {"tags", "tag", "category", "categories", "label", "labels", "etiket", "etiketler", "kategori", "schlagwörter",
        "etiquetas", "etiqueta", "étiquettes", "étiquette", "метки", "标签", "タグ"}},
      {ImportCsvField::title,
       {"title", "name", "account name", "item name", "item", "entry", "service", "başlık", "ad", "isim", "titel",
        "nombre", "titre", "nom", "título", "название", "标题", "タイトル"}},
  };
  return kWords;
}

// Shared by the two ways a mapping can fail in parseDecoded: a position outside the table, or too
// few fields mapped.
ImportFormatException unusableMapping() {
  return ImportFormatException(ImportFormatError::missingColumns, std::nullopt, {"password", "url / username"},
                               std::nullopt, ImportSourceId::genericCsv);
}

}  // namespace

std::optional<int> CsvColumnMapping::operator[](ImportCsvField field) const {
  for (const auto& [f, c] : columns_) {
    if (f == field) return c;
  }
  return std::nullopt;
}

// Either url or username is enough beside the password. When both are absent, url alone is
// reported for the pair.
QList<ImportCsvField> CsvColumnMapping::missing() const {
  QList<ImportCsvField> out;
  if (!(*this)[ImportCsvField::password]) out.append(ImportCsvField::password);
  if (!(*this)[ImportCsvField::url] && !(*this)[ImportCsvField::username]) out.append(ImportCsvField::url);
  return out;
}

std::optional<ImportCsvField> CsvColumnMapping::fieldOf(int column) const {
  for (const auto& [f, c] : columns_) {
    if (c == column) return f;
  }
  return std::nullopt;
}

CsvColumnMapping CsvColumnMapping::withHeader(bool hasHeader) const { return {delimiter_, columns_, hasHeader}; }

// Keeps the mapping one to one by dropping both the column's old field and the field's old column.
// With password at 2 and url at 0, setting column 2 to url leaves only url at 2. Passing no field
// just frees the column.
CsvColumnMapping CsvColumnMapping::withColumn(int column, std::optional<ImportCsvField> field) const {
  QList<std::pair<ImportCsvField, int>> next;
  for (const auto& entry : columns_) {
    if (entry.second == column || (field && entry.first == *field)) continue;
    next.append(entry);
  }
  if (field) next.append({*field, column});
  return {delimiter_, next, hasHeader_};
}

// The order of the pairs doesn't matter. Equal sizes plus a lookup of each pair suffice as long as
// no field occurs twice.
bool CsvColumnMapping::operator==(const CsvColumnMapping& other) const {
  if (delimiter_ != other.delimiter_ || hasHeader_ != other.hasHeader_ || columns_.size() != other.columns_.size())
    return false;
  for (const auto& [f, c] : columns_) {
    if (other[f] != c) return false;
  }
  return true;
}

size_t CsvColumnMapping::hash() const {
  size_t pairs = 0;
  // Adding the pair hashes makes the sum independent of their order, as operator== requires.
  for (const auto& [f, c] : columns_) pairs += qHashMulti(0, static_cast<int>(f), c);
  // -1 lies outside the range of a UTF-16 unit, so no delimiter is distinct from every real one.
  const int delimiter = delimiter_ ? delimiter_->unicode() : -1;
  return qHashMulti(0, delimiter, hasHeader_, pairs);
}

// Turns "Login_Username" into "login username". The second trim is for cells such as "_name_",
// whose outer underscores have just become spaces.
QString GenericCsvSource::_normalize(const QString& cell) {
  static const QRegularExpression kRuns(QStringLiteral("[_\\-\\s]+"));
  return cell.trimmed().toLower().replace(kRuns, QStringLiteral(" ")).trimmed();
}

// Tells data from column names: an address with a scheme, an email address or a dotted name such
// as "shop.example" counts as data, while "Password" does not. Text above 512 characters counts as
// data without running the patterns.
bool GenericCsvSource::_looksLikeValue(const QString& cell) {
  const QString s = cell.trimmed();
  if (s.isEmpty()) return false;
  if (s.size() > 512) return true;
  if (s.contains(u"://")) return true;
  static const QRegularExpression kEmail(QStringLiteral("^[^\\s@]+@[^\\s@]+$"));
  static const QRegularExpression kDotted(QStringLiteral("^[\\w-]+(\\.[\\w-]+)+$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
  return kEmail.match(s).hasMatch() || kDotted.match(s).hasMatch();
}

CsvColumnMapping GenericCsvSource::guess(const QStringList& header, QChar delimiter) {
  QStringList normal;
  for (const QString& h : header) normal.append(_normalize(h));
  QList<std::pair<ImportCsvField, int>> columns;
  QSet<int> taken;
  // Word order beats column order: for "Pass,Password" the password is column 1, because
  // "password" comes first in the list. A field takes one column at most, and a column already
  // taken sends the search on to the next word.
  for (const auto& [field, words] : headerWords()) {
    for (const QString& word : words) {
      const int column = static_cast<int>(normal.indexOf(word));
      if (column < 0 || taken.contains(column)) continue;
      columns.append({field, column});
      taken.insert(column);
      break;
    }
  }
  return {delimiter, columns, true};
}

CsvInspection GenericCsvSource::inspect(QByteArrayView bytes) {
  if (ImportArchive::isZip(bytes)) throw ImportFormatException(ImportFormatError::invalidStructure);
  QString text = CsvReader::decodeText(bytes);
  // Clears the decoded text on every way out, including when reading the table throws.
  WipeOnExit wipeText(text);
  const QChar delimiter = CsvReader::guessDelimiter(text);
  const CsvTable table = CsvTable::read(text, delimiter);
  CsvInspection inspection;
  inspection.header = table.header;
  inspection.mapping = guess(table.header, delimiter);
  // Both conditions are needed: a single recognised column name is enough to keep the first record
  // as a header, even if another cell looks like data.
  if (inspection.mapping.columns().isEmpty() &&
      std::any_of(table.header.begin(), table.header.end(), [](const QString& h) { return _looksLikeValue(h); })) {
    inspection.headerLooksLikeData = true;
    inspection.mapping = inspection.mapping.withHeader(false);
  }
  inspection.rowCount = static_cast<int>(table.rows.size());
  const qsizetype width = table.header.size();
  // Up to three samples, each cut or padded to the header's width: with four columns, a row of two
  // cells gains two empty ones and a row of six loses its last two.
  for (qsizetype r = 0; r < std::min<qsizetype>(3, table.rows.size()); ++r) {
    QStringList cells = table.rows.at(r).fields.mid(0, width);
    while (cells.size() < width) cells.append(QString());
    inspection.sampleRows.append(cells);
  }
  return inspection;
}

ImportParseResult GenericCsvSource::parse(QByteArrayView bytes, const QString& untitled) const {
  return import_text::parseTextOnly(*this, bytes, untitled);
}

ImportParseResult GenericCsvSource::parseText(const QString& text, const QString& untitled) const {
  return parseDecoded(CsvText(text), untitled);
}

ImportParseResult GenericCsvSource::parseDecoded(const CsvText& text, const QString& untitled) const {
  // A delimiter stored in the mapping takes precedence, since its positions were chosen for that
  // split.
  const QChar delimiter =
      mapping && mapping->delimiter() ? *mapping->delimiter() : CsvReader::guessDelimiter(text);
  const CsvTable table = CsvTable::read(text, delimiter);
  const CsvColumnMapping map = mapping ? *mapping : guess(table.header, delimiter);
  // A mapping may have been made for a wider table. Without this check valueAt would read such a
  // column as empty cells and the import would lose data silently.
  for (const auto& entry : map.columns()) {
    if (entry.second < 0 || entry.second >= table.header.size()) throw unusableMapping();
  }
  if (!map.isUsable()) throw unusableMapping();
  QList<const CsvRecord*> rows;
  // Without a header the first record is data and goes in front. The list holds pointers into the
  // table, which must stay unchanged while they are used.
  if (!map.hasHeader()) rows.append(&table.headerRecord);
  for (const CsvRecord& r : table.rows) rows.append(&r);
  if (rows.isEmpty()) throw ImportFormatException(ImportFormatError::empty);
  // Checked once the first record may have joined the rows, so it counts towards the limit too.
  if (rows.size() > ImportCollector::kMaxRows) throw ImportFormatException(ImportFormatError::tooManyRows);
  const auto cTitle = map[ImportCsvField::title], cUrl = map[ImportCsvField::url],
             cUser = map[ImportCsvField::username], cPass = map[ImportCsvField::password],
             cNotes = map[ImportCsvField::notes], cTotp = map[ImportCsvField::totp], cTag = map[ImportCsvField::tag];
  ImportCollector collector;
  collector.candidates.reserve(rows.size());
  for (const CsvRecord* row : rows) {
    ImportCandidate c;
    c.number = row->line;
    c.url = row->valueAt(cUrl).trimmed();
    c.username = row->valueAt(cUser).trimmed();
    // Needs url and username to be filled already, as both are passed in for the title.
    c.title = ImportValues::title(row->valueAt(cTitle), untitled, c.url, c.username);
    // Left untrimmed, unlike the cells around it, because outer spaces may be part of the
    // password.
    c.password = row->valueAt(cPass);
    c.notes = row->valueAt(cNotes).trimmed();
    const ImportTotp totp = ImportValues::totp(row->valueAt(cTotp));
    c.totp = totp.seed;
    c.totpDropped = totp.dropped;
    c.tags = ImportValues::tags(row->valueAt(cTag));
    collector.add(std::move(c));
  }
  QStringList ignored;
  // Reports the columns no field uses. With a header they go by name and nameless ones are left
  // out; without one they go by position counted from 1, so index 2 becomes "#3".
  for (qsizetype i = 0; i < table.header.size(); ++i) {
    if (map.fieldOf(static_cast<int>(i))) continue;
    if (map.hasHeader()) {
      if (!table.header.at(i).isEmpty()) ignored.append(table.header.at(i));
    } else {
      ignored.append(u'#' + QString::number(i + 1));
    }
  }
  return collector.result(ignored);
}

}  // namespace kv
