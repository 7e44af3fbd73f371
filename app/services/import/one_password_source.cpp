/*
 * Reads 1Password exports, either a zip holding export.data, the bare JSON of that member, or a
 * CSV file. The first bytes choose the path. JSON is walked from accounts to vaults to items; each
 * item's section fields are first read into a flat list, from which the code for its category
 * claims the ones it knows, and the others become custom fields. CSV rows are matched by header
 * words instead. All paths end in an ImportCollector, which applies the limits and records the
 * skips.
 */
#include "app/services/import/one_password_source.h"

#include "app/services/import/import_archive.h"
#include "app/services/import/import_detector.h"
#include "app/services/import/import_support.h"
#include "platform/crypto/secure_bytes.h"

#include <QDateTime>
#include <QSet>
#include <QTimeZone>

namespace kv {
namespace {

using J = ImportJson;



struct Field {
  QString id;
  QString label;
  QString value;
  bool concealed = false;
  bool totp = false;
  std::optional<FieldFormat> format;
};

// "none" drops a field without a word, while "unreadable" makes the caller report that values were
// not carried over.
enum class FieldRead { field, none, unreadable };

// Reads one section field into `out`, which is meaningful only when the result is "field". The
// value's kind decides the format, whether it is concealed, and how the text is normalised.
FieldRead readField(const Json& f, Field& out) {
  const Json* value = J::member(f, "value");
  if (!value || !value->is_object() || value->empty()) return FieldRead::none;
  out.id = J::str(f, "id");
  out.label = J::str(f, "title").trimmed();
  // An untitled field shows its id, so its value is not left without a name.
  if (out.label.isEmpty()) out.label = out.id;
  // The value kind is the first member of the value object: the ordered JSON keeps it first.
  const auto first = value->begin();
  const QString kind = fromUtf8(first.key());
  const Json& v = first.value();
  const QString text = J::str(v);
  if (kind == u"concealed") {
    out.value = text;
    out.concealed = true;
    out.format = FieldFormat::password;
  } else if (kind == u"totp") {
    // A usable seed is stored normalised, an unusable one as its raw text. That lets item() run
    // the same check again and record the drop.
    out.value = ImportValues::totp(text).seed.value_or(text);
    out.concealed = true;
    out.totp = true;
    out.format = FieldFormat::totp;
  } else if (kind == u"email") {
    // The value may be an object or a plain string. str() gives an empty text for an object, so
    // its member has to be read.
    out.value = v.is_object() ? J::str(v, "email_address") : text;
    out.format = FieldFormat::email;
  } else if (kind == u"date") {
    const auto seconds = J::integer(v);
    if (seconds) {
      // The range is checked before the conversion, and a value outside it is reported instead of
      // being stored as a date.
      if (*seconds > 253402300799LL || *seconds < -253402300799LL) return FieldRead::unreadable;
      // UTC keeps the day the same in every local time zone: 86400 gives 1970-01-02.
      const QDate date = QDateTime::fromSecsSinceEpoch(*seconds, QTimeZone::utc()).date();
      out.value = ImportValues::isoDate(date.year(), date.month(), date.day());
      out.format = FieldFormat::date;
    } else {
      // Text that is no whole number is kept as it stands, without the date format.
      out.value = text;
    }
  } else if (kind == u"monthYear") {
    out.value = ImportValues::expiryText(text);
    out.format = FieldFormat::cardExpiry;
  } else if (kind == u"address") {
    // Blank parts are left out, so an address without a state has no doubled comma.
    out.value = v.is_object() ? ImportValues::join({J::str(v, "street"), J::str(v, "city"), J::str(v, "state"),
                                                    J::str(v, "zip"), J::str(v, "country")},
                                                   QStringLiteral(", "))
                              : text;
  } else if (kind == u"sshKey") {
    out.value = v.is_object() ? J::str(v, "privateKey") : text;
    out.concealed = true;
    out.format = FieldFormat::multiline;
  } else if (kind == u"file" || kind == u"reference") {
    return FieldRead::none;
  } else {
    // Only plain kinds are dropped here when empty. Other kinds can pass with an empty value,
    // which Fields::others() leaves out later.
    if (text.isEmpty()) return FieldRead::none;
    if (kind == u"creditCardNumber") {
      out.value = ImportValues::cardNumber(text);
      out.concealed = true;
      out.format = FieldFormat::cardNumber;
    } else {
      out.value = text;
      if (kind == u"url") out.format = FieldFormat::url;
      if (kind == u"phone") out.format = FieldFormat::phone;
    }
  }
  return FieldRead::field;
}

// Hands out each section field once: take() claims a field by id, and others() returns those not
// claimed. All take() calls must therefore come before others(), or a value would appear twice in
// the item.
class Fields {
 public:
  explicit Fields(QList<Field> fields) : fields_(std::move(fields)), taken_(fields_.size(), false) {}
  // The ids must be lower case, as only the field's id is lowered. The first unclaimed match in
  // file order wins; a second field with the same id stays for others(). No match gives an empty
  // string.
  QString take(std::initializer_list<const char*> ids) {
    for (qsizetype i = 0; i < fields_.size(); ++i) {
      if (taken_[i]) continue;
      const QString lower = fields_[i].id.toLower();
      for (const char* id : ids) {
        if (lower == QLatin1String(id)) {
          taken_[i] = true;
          return fields_[i].value;
        }
      }
    }
    return QString();
  }
  QList<ImportCustomField> others() const {
    QList<ImportCustomField> out;
    for (qsizetype i = 0; i < fields_.size(); ++i) {
      if (taken_[i] || fields_[i].value.isEmpty()) continue;
      out.append({fields_[i].label, std::nullopt, fields_[i].value, fields_[i].concealed, fields_[i].format});
    }
    return out;
  }

 private:
  QList<Field> fields_;
  QList<bool> taken_;
};

ImportCustomField website(const QString& url) { return {QString(), ImportFieldLabel::website, url, false, std::nullopt}; }

// Builds the candidate for one item, or none for a category that is not imported, which the caller
// records as unsupportedType. Fields that could not be read are noted in the collector on the way.
std::optional<ImportCandidate> item(int number, const Json& entry, const QString& untitled,
                                    ImportCollector& collector) {
  const QString category = J::str(entry, "categoryUuid");
  if (category == u"006") return std::nullopt;
  const Json& details = J::objectAt(entry, "details");
  const Json& overview = J::objectAt(entry, "overview");
  const QString rawTitle = J::str(overview, "title");
  ImportCandidate c;
  c.number = number;
  c.unit = ImportRowUnit::item;
  c.notes = J::str(details, "notesPlain").trimmed();
  const Json& tags = J::listAt(overview, "tags");
  // Only the first tag is used, and it becomes the folder.
  c.folder = ImportValues::folder(tags.empty() ? QString() : J::str(tags.front()));

  QList<Field> fields;
  for (const Json& section : J::listAt(details, "sections")) {
    if (!section.is_object()) continue;
    for (const Json& f : J::listAt(section, "fields")) {
      if (!f.is_object()) continue;
      Field field;
      const FieldRead read = readField(f, field);
      // The field is lost but the item goes on. The collector keeps the notice once, however many
      // fields fail.
      if (read == FieldRead::unreadable) collector.addNotCarried(ImportNotCarried::unreadableValues);
      if (read == FieldRead::field) fields.append(std::move(field));
    }
  }
  bool decided = false;
  // The first non-blank one-time code decides, usable or not: it sets the seed or the dropped mark
  // and leaves the list. Later codes stay in the list and become concealed custom fields.
  for (qsizetype i = 0; i < fields.size(); ++i) {
    if (!fields[i].totp || decided) continue;
    const ImportTotp totp = ImportValues::totp(fields[i].value);
    if (fields[i].value.trimmed().isEmpty()) continue;
    c.totp = totp.seed;
    c.totpDropped = totp.dropped;
    decided = true;
    // Stepping back keeps the index right after the removal, so the field that moved into this
    // place is not passed over.
    fields.removeAt(i--);
  }
  // Built only now, so the code stored in totp does not return as a custom field.
  Fields rest(std::move(fields));

  if (category == u"001" || category == u"005") {
    c.kind = ImportItemKind::login;
    QList<ImportCustomField> extra;
    for (const Json& lf : J::listAt(details, "loginFields")) {
      if (!lf.is_object()) continue;
      const QString value = J::str(lf, "value");
      const QString designation = J::str(lf, "designation").toLower();
      // The first non-empty username and password are taken; a second one falls through to the
      // extra fields. An empty first one does not block a later one.
      if (designation == u"username" && c.username.isEmpty()) {
        c.username = value.trimmed();
      } else if (designation == u"password" && c.password.isEmpty()) {
        // The password is kept exactly, without the trimming the username gets, since spaces may
        // be part of it.
        c.password = value;
      } else if (!value.isEmpty()) {
        const QString type = J::str(lf, "fieldType");
        if (type == u"C") continue;
        extra.append({J::str(lf, "name"), std::nullopt, value, type == u"P", std::nullopt});
      }
    }
    // Some items hold the password directly in the details; it is used only when no login field
    // gave one.
    if (c.password.isEmpty()) c.password = J::str(details, "password");
    QStringList urls;
    // Compares trimmed texts exactly. With the main url A and a list of A and B, A becomes the url
    // and B one website field.
    const auto addUrl = [&](const QString& u) {
      const QString v = u.trimmed();
      if (!v.isEmpty() && !urls.contains(v)) urls.append(v);
    };
    addUrl(J::str(overview, "url"));
    for (const Json& u : J::listAt(overview, "urls")) addUrl(u.is_object() ? J::str(u, "url") : QString());
    c.url = urls.value(0);
    for (qsizetype i = 1; i < urls.size(); ++i) c.customFields.append(website(urls.at(i)));
    c.customFields += extra;
    c.customFields += rest.others();
    // The title comes last because an empty one falls back to the url and username set above.
    c.title = ImportValues::title(rawTitle, untitled, c.url, c.username);
  } else if (category == u"002") {
    c.kind = ImportItemKind::card;
    // Each field claimed here is left out of others() below, so a known value is not repeated as a
    // custom field.
    c.setField("cardHolder", rest.take({"cardholder"}).trimmed());
    c.setField("cardNumber", ImportValues::cardNumber(rest.take({"ccnum"})));
    c.setField("expiryDate", ImportValues::expiryText(rest.take({"expiry"})));
    c.setField("cvv", rest.take({"cvv"}).trimmed());
    c.setField("pin", rest.take({"pin"}).trimmed());
    c.customFields = rest.others();
    c.title = ImportValues::title(rawTitle, untitled);
  } else if (category == u"003") {
    c.kind = ImportItemKind::note;
    c.customFields = rest.others();
    c.title = ImportValues::title(rawTitle, untitled);
  } else if (category == u"004") {
    c.kind = ImportItemKind::identity;
    const QString first = rest.take({"firstname"});
    const QString initial = rest.take({"initial"});
    const QString last = rest.take({"lastname"});
    // Joined from the parts that are present, so a missing initial leaves no double space.
    const QString fullName = ImportValues::join({first, initial, last});
    c.setField("fullName", fullName);
    c.setField("dateOfBirth", rest.take({"birthdate"}).trimmed());
    c.customFields = rest.others();
    // The inner call makes the full name the fallback, so an untitled identity gets the person's
    // name and only a nameless one the untitled text.
    c.title = ImportValues::title(rawTitle, ImportValues::title(fullName, untitled));
  } else if (category == u"101") {
    c.kind = ImportItemKind::bankAccount;
    c.setField("bankName", rest.take({"bankname"}).trimmed());
    c.setField("iban", ImportValues::iban(rest.take({"iban"})));
    c.setField("accountNo", rest.take({"accountno"}).trimmed());
    c.setField("accountPassword", rest.take({"telephonepin"}));
    c.customFields = rest.others();
    c.title = ImportValues::title(rawTitle, untitled);
  } else if (category == u"109") {
    c.kind = ImportItemKind::wifi;
    c.setField("ssid", rest.take({"network_name"}).trimmed());
    c.setField("password", rest.take({"wireless_password"}));
    c.setField("security", rest.take({"wireless_security"}).trimmed());
    c.customFields = rest.others();
    c.title = ImportValues::title(rawTitle, untitled);
  } else {
    // Every other category becomes a note, with its url, login fields and section fields kept as
    // custom fields.
    c.kind = ImportItemKind::note;
    const QString url = J::str(overview, "url").trimmed();
    if (!url.isEmpty()) c.customFields.append(website(url));
    for (const Json& lf : J::listAt(details, "loginFields")) {
      if (!lf.is_object()) continue;
      const QString value = J::str(lf, "value");
      if (value.isEmpty()) continue;
      c.customFields.append({J::str(lf, "name"), std::nullopt, value, J::str(lf, "fieldType") == u"P", std::nullopt});
    }
    c.customFields += rest.others();
    c.title = ImportValues::title(rawTitle, untitled);
  }
  return c;
}

// The credential-exchange document also has an "accounts" list, with items held directly by each account.
bool isCredentialExchangeShape(const Json& doc) {
  // One sign is enough: an exporter member, a version that is an object, or an account that holds
  // items without vaults. Such a document has an accounts list too, and reading it here would find
  // no vaults and give an empty result.
  if (doc.contains("exporterRpId") || doc.contains("exporterDisplayName")) return true;
  const Json* version = J::member(doc, "version");
  if (version && version->is_object()) return true;
  for (const Json& account : J::listAt(doc, "accounts")) {
    if (account.is_object() && account.contains("items") && !account.contains("vaults")) return true;
  }
  return false;
}

}  // namespace

QList<ImportNotCarried> OnePasswordSource::notCarried() const {
  return {ImportNotCarried::attachments, ImportNotCarried::passkeys, ImportNotCarried::passwordHistory,
          ImportNotCarried::folders};
}

ImportParseResult OnePasswordSource::parse(QByteArrayView bytes, const QString& untitled) const {
  // This limit covers the archive; text goes on to the decoder and its own lower limit.
  if (bytes.size() > kMaxFileBytes) throw ImportFormatException(ImportFormatError::tooLarge);
  if (ImportArchive::isZip(bytes)) return parseZip(bytes, untitled);
  // The text forms keep the 16 MiB limit of the text decoder, and are read straight from UTF-8 bytes.
  const CsvText text = CsvText::decode(bytes);
  return text.head(1).startsWith(u'{') ? parseExportData(text, untitled) : parseCsv(text, untitled);
}

ImportParseResult OnePasswordSource::parseZip(QByteArrayView bytes, const QString& untitled) const {
  std::optional<QString> kept;
  // Declared after the text it refers to, so it is destroyed first and wipes the text while it
  // still exists. That holds for a normal return and for any exception from the archive or the
  // parser.
  struct Wiper {
    std::optional<QString>& text;
    ~Wiper() {
      if (text) wipe(*text);
    }
  } wiper{kept};
  ImportArchive::forEachEntry(
      bytes, [](const QString& name) { return name == u"export.data"; },
      [&](const QString&, QByteArrayView member) {
        // Two members of that name leave no way to choose, so the file is refused instead of one
        // being ignored.
        if (kept) throw ImportFormatException(ImportFormatError::multiplePasswordFiles);
        kept = CsvReader::decodeText(member);
      },
      ImportArchive::kExportMaxEntries, true);
  if (kept) return parseExportData(*kept, untitled);
  // Asked first, so that an archive of another known format can get its own error; the general one
  // follows only if this call returns.
  ImportDetector::rejectOther(bytes, id());
  throw ImportFormatException(ImportFormatError::noPasswordFile);
}

ImportParseResult OnePasswordSource::parseExportData(const QString& text, const QString& untitled) const {
  return parseExportData(CsvText(text), untitled);
}

ImportParseResult OnePasswordSource::parseExportData(const CsvText& text, const QString& untitled) const {
  const Json doc = J::decode(text);
  const Json* accounts = J::member(doc, "accounts");
  // The accounts pointer leads into `doc`, which must live until the loops below end. A document
  // of another shape first goes to the detector, then fails as invalidStructure.
  if (!doc.is_object() || !accounts || !accounts->is_array() || isCredentialExchangeShape(doc)) {
    ImportDetector::rejectOtherText(text, id());
    throw ImportFormatException(ImportFormatError::invalidStructure);
  }
  ImportCollector collector;
  // Counts across all accounts and vaults, including skipped items, so the number in a skip notice
  // is the item's position in the whole file.
  int number = 0;
  for (const Json& account : *accounts) {
    for (const Json& vault : J::listAt(account, "vaults")) {
      for (const Json& entry : J::listAt(vault, "items")) {
        // Called before any check, so items that are later skipped also count towards the row
        // limit.
        collector.countRow();
        ++number;
        if (!entry.is_object()) {
          collector.skip(number, ImportSkipReason::unsupportedType, ImportRowUnit::item);
          continue;
        }
        // Trashed items are skipped before they are read, so their fields add no notices.
        const QString state = J::str(entry, "state").toLower();
        if (state == u"deleted" || state == u"trashed") {
          collector.skip(number, ImportSkipReason::inTrash, ImportRowUnit::item);
          continue;
        }
        auto candidate = item(number, entry, untitled, collector);
        if (!candidate) {
          collector.skip(number, ImportSkipReason::unsupportedType, ImportRowUnit::item);
          continue;
        }
        collector.add(std::move(*candidate));
      }
    }
  }
  return collector.result();
}

ImportParseResult OnePasswordSource::parseCsv(const QString& text, const QString& untitled) const {
  return parseCsv(CsvText(text), untitled);
}

ImportParseResult OnePasswordSource::parseCsv(const CsvText& text, const QString& untitled) const {
  const ImportDetection detection = ImportDetector::detectText(text);
  // A header recognised as applePasswords is let through to the column checks; any other
  // recognised source goes to _reject.
  if (detection.source && *detection.source != ImportSourceId::applePasswords) ImportDetector::_reject(detection, id());
  const CsvTable table = CsvTable::read(text);
  // Within each list the earlier word wins if a file has both columns. The words are lower case,
  // as the table's keys are.
  const auto cTitle = table.column({"title", "name"}), cUrl = table.column({"url", "website", "login url"}),
             cUser = table.column({"username", "login username"}),
             cPass = table.column({"password", "login password"}),
             cTotp = table.column({"otpauth", "one-time password", "totp"}),
             cNotes = table.column({"notes", "notesplain"}), cTags = table.column({"tags"});
  // A password column is required, and at least one of url and username. Both gaps are collected
  // first, so a single error names everything missing; the other columns may be absent.
  QStringList details;
  if (!cPass) details.append("Password");
  if (!cUrl && !cUser) details.append("Url / Username");
  if (!details.isEmpty())
    throw ImportFormatException(ImportFormatError::missingColumns, std::nullopt, details, std::nullopt, id());
  if (table.rows.isEmpty()) throw ImportFormatException(ImportFormatError::empty);
  ImportCollector collector;
  for (const CsvRecord& row : table.rows) {
    ImportCandidate c;
    // Here the number is the line in the file, not a running count as in the JSON form.
    c.number = row.line;
    c.url = row.valueAt(cUrl).trimmed();
    c.username = row.valueAt(cUser).trimmed();
    c.password = row.valueAt(cPass);
    c.notes = row.valueAt(cNotes).trimmed();
    const ImportTotp totp = ImportValues::totp(row.valueAt(cTotp));
    c.totp = totp.seed;
    c.totpDropped = totp.dropped;
    c.title = ImportValues::title(row.valueAt(cTitle), untitled, c.url, c.username);
    // Only the text before the first comma is used: "Work,Home" gives the folder "Work".
    c.folder = ImportValues::folder(row.valueAt(cTags).section(u',', 0, 0));
    collector.add(std::move(c));
  }
  // Names the columns that are not reported as ignored. "favorite" and "archived" are listed
  // although their values are not read.
  static const QSet<QString> kKnown = {"title",    "name",        "url",      "website",        "login url",
                                       "username", "login username", "password", "login password", "otpauth",
                                       "one-time password", "totp", "notes",   "notesplain",     "tags",
                                       "favorite", "archived"};
  return collector.result(table.unknownColumns(kKnown));
}

}  // namespace kv
