/*
 * Turns raw source values into the vault's forms and gathers the accepted candidates of one
 * reading. A reader decodes its file through the guarded JSON or the CSV table, builds each
 * candidate with the value helpers, and hands it to the collector, which checks limits and content
 * before keeping it or recording a skip. The value helpers keep no state and mostly hand back the
 * trimmed source text when they can't normalise it, so an odd value still reaches the vault. The
 * collector's lists and row count belong to a single reading, and result() copies them out.
 */
#include "app/services/import/import_support.h"

#include "app/models/field_format/card_expiry.h"
#include "app/models/field_format/field_formatter.h"
#include "app/models/json_guard.h"
#include "app/models/totp.h"
#include "app/models/vault_tags.h"
#include "app/services/import/import_identity.h"

#include "platform/crypto/secure_bytes.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringTokenizer>

#include <cmath>
#include <limits>

namespace kv {
namespace {

bool isLineBreakOrTab(QChar c) { return c == u'\r' || c == u'\n' || c == u'\t'; }

// Runs of CR, LF and tab as one space, trimmed, cut to 64 and trimmed again.
QString oneLine(QStringView text) {
  // Text without breaks or tabs needs no rebuilding. The second trim matters on both paths, since
  // a cut at 64 can leave a space at the end.
  if (std::none_of(text.begin(), text.end(), isLineBreakOrTab)) {
    QStringView trimmed = text.trimmed();
    if (trimmed.size() > 64) trimmed = trimmed.left(64).trimmed();
    return trimmed.toString();
  }
  QString out;
  out.reserve(text.size());
  // Only breaks and tabs are merged, not ordinary spaces: "a\r\n\tb" becomes "a b", while two
  // typed spaces stay two.
  bool inRun = false;
  for (const QChar c : text) {
    if (isLineBreakOrTab(c)) {
      if (!inRun) out.append(u' ');
      inRun = true;
    } else {
      out.append(c);
      inRun = false;
    }
  }
  out = out.trimmed();
  if (out.size() > 64) out = out.left(64).trimmed();
  return out;
}

// Accepts ASCII digits only, so a sign, a decimal point or another script's digits fail. The
// length is not bounded here; a caller that converts must do that itself.
bool isWholeNumber(const QString& text) {
  if (text.isEmpty()) return false;
  for (const QChar c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

QString two(long long n) { return QString::number(n).rightJustified(2, u'0'); }

}  // namespace

// Sizes count UTF-16 units and the limit itself passes. A custom field's value may be as long as
// the notes, its name only as long as other text.
bool ImportChecks::withinLimits(const ImportCandidate& c) {
  if (c.title.size() > kMaxText || c.url.size() > kMaxText || c.username.size() > kMaxText ||
      c.password.size() > kMaxText || c.folder.size() > kMaxText)
    return false;
  if (c.notes.size() > kMaxNotes) return false;
  if (c.totp && c.totp->size() > kMaxText) return false;
  if (c.customFields.size() > kMaxCustomFields) return false;
  for (const auto& entry : c.fields) {
    if (entry.second.size() > kMaxText) return false;
  }
  for (const ImportCustomField& f : c.customFields) {
    if (f.name.size() > kMaxText || f.value.size() > kMaxNotes) return false;
  }
  return c.tags.size() <= kMaxTags;
}

// Title, url, username and password do not count as content here, so a card or note with nothing
// but a title is empty.
bool ImportChecks::hasContent(const ImportCandidate& c) {
  if (!c.notes.trimmed().isEmpty()) return true;
  for (const auto& entry : c.fields) {
    if (!entry.second.trimmed().isEmpty()) return true;
  }
  for (const ImportCustomField& f : c.customFields) {
    if (!f.value.trimmed().isEmpty()) return true;
  }
  return false;
}

// The order decides the reported reason: size comes first, so an oversized item is tooLong
// whatever else it lacks. Each candidate ends in exactly one of the two lists, candidates or
// skipped.
void ImportCollector::add(ImportCandidate c) {
  if (!ImportChecks::withinLimits(c)) {
    skip(c.number, ImportSkipReason::tooLong, c.unit, c.part);
    return;
  }
  if (c.kind != ImportItemKind::login && !ImportChecks::hasContent(c)) {
    skip(c.number, ImportSkipReason::emptyItem, c.unit, c.part);
    return;
  }
  // A login needs a username, a password or a one-time code; a url or notes alone do not save it.
  // The password is not trimmed, so one made of spaces counts.
  if (c.kind == ImportItemKind::login && c.username.trimmed().isEmpty() && c.password.isEmpty() && !c.totp) {
    skip(c.number, ImportSkipReason::emptyCredentials, c.unit, c.part);
    return;
  }
  candidates.append(std::move(c));
}

void ImportCollector::skip(int number, ImportSkipReason reason, ImportRowUnit unit, std::optional<QString> part) {
  skipped.append({number, reason, unit, std::move(part)});
}

void ImportCollector::addNotCarried(ImportNotCarried value) {
  if (!notCarried.contains(value)) notCarried.append(value);
}

void ImportCollector::countRow() {
  // The count rises before the test: item 10000 passes, item 10001 throws and ends the whole
  // reading.
  if (++rows > kMaxRows) throw ImportFormatException(ImportFormatError::tooManyRows);
}

ImportParseResult ImportCollector::result(QStringList ignoredColumns) const {
  return {candidates, skipped, std::move(ignoredColumns), notCarried, passkeysSkipped, unsupportedCredentials};
}

// Falls back in order: the title, the host taken from the url, the username, then the fallback as
// given. A blank title and url with username " ann " give "ann".
QString ImportValues::title(const QString& value, const QString& fallback, const QString& url,
                            const QString& username) {
  QString t = value.trimmed();
  if (!t.isEmpty()) return t;
  t = LoginIdentity::normalizeHost(url);
  if (!t.isEmpty()) return t;
  t = username.trimmed();
  return t.isEmpty() ? fallback : t;
}

QString ImportValues::folder(const QString& text) { return oneLine(text); }

// Splits at commas and semicolons and drops repeats without regard to case, keeping the first
// spelling: "Work; work,Home" gives "Work" and "Home".
QStringList ImportValues::tags(const QString& text) {
  // A line names a few tags: a short list is searched in place, a long one through a set.
  constexpr qsizetype kSearchedInPlace = 8;
  QStringList out;
  QStringList lowered;
  QSet<QString> seen;
  qsizetype start = 0;
  const qsizetype n = text.size();
  // The pass at i == n closes the last piece, which has no separator after it. The loop ends once
  // 201 names are held, one over the limit, so that withinLimits refuses the candidate instead of
  // the list being cut unnoticed.
  for (qsizetype i = 0; i <= n && out.size() <= ImportChecks::kMaxTags; ++i) {
    if (i < n && text[i] != u',' && text[i] != u';') continue;
    QString piece = oneLine(QStringView(text).mid(start, i - start));
    start = i + 1;
    if (piece.isEmpty()) continue;
    QString lower = piece.toLower();
    if (lowered.size() < kSearchedInPlace) {
      if (lowered.contains(lower)) continue;
      lowered.append(lower);
      // The eighth name fills the set from the short list; from then on only the set is searched
      // and extended.
      if (lowered.size() == kSearchedInPlace) seen = QSet<QString>(lowered.cbegin(), lowered.cend());
    } else {
      if (seen.contains(lower)) continue;
      seen.insert(std::move(lower));
    }
    out.append(std::move(piece));
  }
  return out;
}

QStringList ImportValues::lines(const QString& text) {
  QStringList out;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != u'\r' && c != u'\n') continue;
    out.append(text.mid(start, i - start));
    // CR LF is one break, so the LF is stepped over; otherwise it would add an empty part.
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // The rest is added even when empty: "a\r\nb\n" gives "a", "b" and "", and empty text gives one
  // empty part.
  out.append(text.mid(start));
  return out;
}

// Accepts a line as tags only as a whole: one bad part gives no names at all, and tagsLine then
// leaves the field as it was.
std::optional<QStringList> ImportValues::tagLineNames(const QString& text) {
  // Every part between ',' and ';' separators, empty ones included.
  for (const QStringView between : QStringTokenizer(text, u',')) {
    for (const QStringView part : QStringTokenizer(between, u';')) {
      const QString piece = part.trimmed().toString();
      // Length and breaks are tested here because tags() would shorten or flatten such a part.
      // What passes loses nothing there but repeats and names past the cap.
      if (piece.isEmpty() || piece.size() > 64) return std::nullopt;
      if (std::any_of(piece.begin(), piece.end(), isLineBreakOrTab)) return std::nullopt;
      if (VaultTags::clean(piece).isEmpty()) return std::nullopt;
      // A reserved name is accepted only when defaultOf knows it.
      if (!VaultTagNames::defaultOf(piece) && VaultTagNames::isReserved(piece)) return std::nullopt;
    }
  }
  return tags(text);
}

// Takes the tag line out of the custom fields and returns the remaining fields with its names;
// without a usable line the fields come back unchanged.
std::pair<QList<ImportCustomField>, QStringList> ImportValues::tagsLine(const QList<ImportCustomField>& fields) {
  for (qsizetype i = 0; i < fields.size(); ++i) {
    const ImportCustomField& f = fields.at(i);
    // A field with a built-in label is passed over, because only a name from the source can mark
    // the tag line.
    if (f.label || !VaultTagNames::isTagsLabel(f.name)) continue;
    if (auto names = tagLineNames(f.value)) {
      QList<ImportCustomField> rest = fields;
      rest.removeAt(i);
      return {rest, *names};
    }
    // Only the first field with a tags name is tried. If its value fails, a later one is not
    // looked at.
    break;
  }
  return {fields, {}};
}

// Has three outcomes: blank text gives neither seed nor drop, a usable value gives the seed, and
// anything else sets dropped so the loss can be reported.
ImportTotp ImportValues::totp(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {false, std::nullopt};
  // An otpauth address is kept whole, with its parameters. An unusable one is dropped here and not
  // tried as a bare seed.
  if (trimmed.startsWith(u"otpauth://", Qt::CaseInsensitive)) {
    if (TotpService::isUsableSeed(trimmed)) return {false, trimmed};
    return {true, std::nullopt};
  }
  QString compact;
  for (const QChar c : trimmed) {
    if (!c.isSpace()) compact.append(c);
  }
  // White space is removed before the length and seed tests, so a seed written in groups passes.
  if (compact.size() <= 256 && TotpService::isUsableSeed(compact))
    return {false, FieldFormatter::normalizePaste(FieldFormat::totp, trimmed)};
  return {true, std::nullopt};
}

// Blank parts leave no doubled separator: "Ann", "" and "Lee" give "Ann Lee".
QString ImportValues::join(const QStringList& texts, const QString& separator) {
  QStringList parts;
  for (const QString& s : texts) {
    const QString v = s.trimmed();
    if (!v.isEmpty()) parts.append(v);
  }
  return parts.join(separator);
}

// These fields carry a label and an empty name, so their wording can follow the user's language
// later. Blank values are left out.
QList<ImportCustomField> ImportValues::namedFields(const QList<std::pair<ImportFieldLabel, QString>>& entries,
                                                   const QSet<ImportFieldLabel>& hidden) {
  QList<ImportCustomField> out;
  for (const auto& [label, value] : entries) {
    const QString v = value.trimmed();
    if (v.isEmpty()) continue;
    out.append({QString(), label, v, hidden.contains(label), std::nullopt});
  }
  return out;
}

// Gives MM/YY when both parts are sound: "3" and "2027" become "03/27". Otherwise the source text
// is kept, as "13/2027" for a month of 13, or the one part that is present.
QString ImportValues::expiry(const QString& monthText, const QString& yearText) {
  const QString month = monthText.trimmed(), year = yearText.trimmed();
  if (month.isEmpty() && year.isEmpty()) return QString();
  // At most nine digits keeps toInt in range; a longer number would overflow.
  if (isWholeNumber(month) && month.size() <= 9 && isWholeNumber(year) && (year.size() == 2 || year.size() == 4)) {
    const int m = month.toInt();
    if (m >= 1 && m <= 12) return two(m) + u'/' + two(year.toInt() % 100);
  }
  if (year.isEmpty()) return month;
  if (month.isEmpty()) return year;
  return month + u'/' + year;
}

QString ImportValues::expiryText(const QString& text) {
  const QString s = text.trimmed();
  if (s.isEmpty() || s.size() > 16) return s;
  // The card parser goes first; the patterns below only see what it refused.
  if (const auto parsed = CardExpiry::tryParse(s)) return CardExpiry::toStorage(*parsed);
  static const QRegularExpression kMonthFirst(QStringLiteral("^([0-9]{1,2})\\s?[/.-]\\s?([0-9]{2}|[0-9]{4})$"));
  static const QRegularExpression kYearFirst(QStringLiteral("^([0-9]{4})[/.-]([0-9]{1,2})$"));
  static const QRegularExpression kCompact(QStringLiteral("^([0-9]{4})([0-9]{2})$"));
  if (const auto m = kMonthFirst.match(s); m.hasMatch()) return expiry(m.captured(1), m.captured(2));
  // The year is captured first here, so the arguments are swapped: "2027-3" gives "03/27".
  if (const auto m = kYearFirst.match(s); m.hasMatch()) return expiry(m.captured(2), m.captured(1));
  if (const auto m = kCompact.match(s); m.hasMatch()) {
    // The month is checked before the split because expiry() would join a bad pair with a slash:
    // "202713" must come back as it is, not as "13/2027".
    const int month = m.captured(2).toInt();
    if (month >= 1 && month <= 12) return expiry(m.captured(2), m.captured(1));
  }
  return s;
}

QString ImportValues::cardNumber(const QString& text) { return FieldFormatter::toStorage(FieldFormat::cardNumber, text); }

QString ImportValues::dateText(const QString& text) {
  const QString s = text.trimmed();
  if (s.size() > 40) return s;
  // A time after "T" or a space is cut off without any zone shift: "2024-3-5T10:00" gives
  // "2024-03-05". The tail may contain line breaks.
  static const QRegularExpression kDate(QStringLiteral("^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})(?:[T ].*)?$"),
                                        QRegularExpression::DotMatchesEverythingOption);
  if (const auto m = kDate.match(s); m.hasMatch()) {
    const QString iso = isoDate(m.captured(1).toLongLong(), m.captured(2).toLongLong(), m.captured(3).toLongLong());
    if (!iso.isEmpty()) return iso;
  }
  return s;
}

// An empty string means a part was out of range; dateText then keeps the source text.
QString ImportValues::isoDate(long long year, long long month, long long day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return QString();
  return QString::number(year).rightJustified(4, u'0') + u'-' + two(month) + u'-' + two(day);
}

// Tests the shape only, with spaces removed and letters raised on a copy: two letters, two digits
// and 10 to 30 more characters, so 14 to 34 in all.
bool ImportValues::looksLikeIban(const QString& text) {
  static const QRegularExpression kIban(QStringLiteral("^[A-Z]{2}[0-9]{2}[A-Z0-9]{10,30}$"));
  return kIban.match(text.trimmed().remove(u' ').toUpper()).hasMatch();
}

QString ImportValues::iban(const QString& text) {
  const QString s = text.trimmed();
  return looksLikeIban(s) ? FieldFormatter::toStorage(FieldFormat::iban, s) : s;
}

namespace {

// Malformed JSON becomes invalidStructure; the guard's error for JSON beyond its caps passes out as it is.
template <typename Decode>
Json guarded(Decode decode) {
  try {
    return decode();
  } catch (const JsonTooComplexException&) {
    throw;
  } catch (const FormatException&) {
    throw ImportFormatException(ImportFormatError::invalidStructure);
  }
}

}  // namespace

Json ImportJson::decodeText(const QString& text) {
  return guarded([&] { return JsonGuard::decode(text, JsonGuard::kImport); });
}

Json ImportJson::decode(const CsvText& text) {
  if (!text.isUtf8()) return decodeText(text.text());
  const QByteArrayView bytes = text.utf8();
  // Decoded text drops NUL characters; such rare bytes take that road.
  if (bytes.contains('\0')) {
    QString whole = text.toString();
    // The guard wipes the decoded copy on return and also when decodeText throws.
    const auto wipeWhole = qScopeGuard([&] { wipe(whole); });
    return decodeText(whole);
  }
  return guarded([&] { return JsonGuard::decodeUtf8(bytes, JsonGuard::kImport); });
}

const Json* ImportJson::map(const Json& value) { return value.is_object() ? &value : nullptr; }

// The pointer leads into the given object, so it is valid only while that object lives unchanged.
// A missing key and a value that is no object both give null.
const Json* ImportJson::member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json& ImportJson::list(const Json& value) {
  // The empty list is static because callers receive a reference that must outlive this call.
  static const Json kEmpty = Json::array();
  return value.is_array() ? value : kEmpty;
}

const Json& ImportJson::objectAt(const Json& object, const char* key) {
  static const Json kEmpty = Json::object();
  const Json* v = member(object, key);
  return v && v->is_object() ? *v : kEmpty;
}

const Json& ImportJson::listAt(const Json& object, const char* key) {
  const Json* v = member(object, key);
  // Passing a temporary is sound here: a null value is no array, so list() returns its static
  // empty list and not the argument.
  return v ? list(*v) : list(Json());
}

bool ImportJson::opensObject(const QString& text) {
  for (const QChar c : text) {
    if (!c.isSpace()) return c == u'{';
  }
  return false;
}

// Objects, lists and null give an empty string, so callers that accept an object must read its
// members themselves.
QString ImportJson::str(const Json& value) {
  if (value.is_string()) {
    // A "\u0000" escape decodes to U+0000, the separator of identity keys, which decoded text never holds.
    QString text = fromUtf8(value.get_ref<const std::string&>());
    if (text.contains(QChar(u'\0'))) text.remove(QChar(u'\0'));
    return text;
  }
  if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  if (value.is_number()) return QString::fromStdString(value.dump());
  return QString();
}

QString ImportJson::str(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v ? str(*v) : QString();
}

std::optional<long long> ImportJson::integer(const Json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<unsigned long long>();
    if (u <= static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return static_cast<long long>(u);
    return std::nullopt;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Below 1e15 a double holds every whole number exactly, so the cast loses nothing: 12.0 gives
    // 12, while 12.5 gives no value.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) return static_cast<long long>(d);
    return std::nullopt;
  }
  if (value.is_string()) {
    const QString s = fromUtf8(value.get_ref<const std::string&>()).trimmed();
    bool ok = false;
    if (s.startsWith(u"0x") || s.startsWith(u"0X")) {
      const QString digits = s.mid(2);
      // A sign after the prefix is refused here, since toLongLong would accept it: "0x1F" gives
      // 31, "0x-5" gives no value.
      if (digits.isEmpty() || digits.startsWith(u'+') || digits.startsWith(u'-')) return std::nullopt;
      const long long v = digits.toLongLong(&ok, 16);
      return ok ? std::optional<long long>(v) : std::nullopt;
    }
    static const QRegularExpression kDecimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!kDecimal.match(s).hasMatch()) return std::nullopt;
    // The pattern does not bound the length, so ok is what catches a number too large for the
    // type.
    const long long v = s.toLongLong(&ok, 10);
    return ok ? std::optional<long long>(v) : std::nullopt;
  }
  return std::nullopt;
}

namespace {

// The first record becomes the header. A file without records throws, but a header alone passes
// with no rows, so callers that need rows must check.
CsvTable tableOf(QList<CsvRecord> records) {
  if (records.isEmpty()) throw ImportFormatException(ImportFormatError::empty);
  CsvTable table;
  table.headerRecord = records.takeFirst();
  table.rows = std::move(records);
  for (qsizetype i = 0; i < table.headerRecord.fields.size(); ++i) {
    const QString name = table.headerRecord.fields.at(i).trimmed();
    table.header.append(name);
    const QString lower = name.toLower();
    // With repeated headers the first column wins the lookup. The header list still holds every
    // column, so its positions match the fields of a row.
    if (!table.columns.contains(lower)) table.columns.insert(lower, static_cast<int>(i));
  }
  return table;
}

}  // namespace

CsvTable CsvTable::read(QStringView text, QChar delimiter) {
  // The header is a record too, so the cap is one above the row limit: 10000 rows and the header.
  return tableOf(CsvReader::parse(text, delimiter, ImportCollector::kMaxRows + 1));
}

CsvTable CsvTable::read(const CsvText& text, QChar delimiter) {
  return tableOf(CsvReader::parse(text, delimiter, ImportCollector::kMaxRows + 1));
}

std::optional<int> CsvTable::column(const QStringList& words) const {
  // The order of the words sets the priority, not the order of the columns. Words must be lower
  // case, as the keys are.
  for (const QString& w : words) {
    const auto it = columns.constFind(w);
    if (it != columns.constEnd()) return *it;
  }
  return std::nullopt;
}

QSet<QString> CsvTable::names() const {
  QSet<QString> out;
  for (const QString& h : header) out.insert(h.toLower());
  return out;
}

QStringList CsvTable::unknownColumns(const QSet<QString>& known) const {
  QStringList out;
  for (const QString& h : header) {
    // The known names must be lower case; the result keeps the file's own spelling.
    if (!h.isEmpty() && !known.contains(h.toLower())) out.append(h);
  }
  return out;
}

}  // namespace kv
