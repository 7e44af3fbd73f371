/*
 * Turns a Proton Pass export into import candidates. ZIP bytes go to parseZip and other input is
 * decoded to text, which parseDecoded hands to the JSON or the CSV reader by its first character.
 * The JSON path walks vaults and their items, and item maps one entry to a candidate while Working
 * gathers its extra fields and one-time-code seed. The CSV path builds candidates row by row. Both
 * gather candidates and skipped entries in an ImportCollector, while problems with the whole file
 * are thrown as ImportFormatException.
 */
#include "app/services/import/proton_pass_source.h"

#include "app/services/import/import_archive.h"
#include "app/services/import/import_detector.h"
#include "app/services/import/import_support.h"
#include "platform/crypto/secure_bytes.h"

#include <QSet>

namespace kv {
namespace {

using J = ImportJson;

// The name stays empty because the label identifies the field, and the false is the flag that
// addFields sets for hidden and one-time-code fields.
ImportCustomField labelled(ImportFieldLabel label, const QString& value) {
  return {QString(), label, value, false, std::nullopt};
}

// A member that is there but holds no text, number or truth value.
bool unreadable(const Json* value) {
  // An absent member and a JSON null both give false, so in a decoded document only an object or
  // an array gives true.
  return value && !value->is_null() && !value->is_string() && !value->is_number() && !value->is_boolean();
}

// State for one item, kept across several addFields calls, so the rule that the first code field
// takes the main slot spans the extra fields and the sections together.
struct Working {
  std::optional<QString> seed;
  // Means a code was present but gave no main seed. Once this or seed is set, later code fields
  // stop competing for the main slot and go to extra.
  bool dropped = false;
  // A one-time-code field whose value is no text at all.
  bool unreadableCode = false;
  QList<ImportCustomField> extra;

  // Appends the filled fields of one list to extra in list order, except the code field that
  // becomes the main seed. Entries that are not objects are passed over.
  void addFields(const Json& list) {
    for (const Json& e : J::list(list)) {
      if (!e.is_object()) continue;
      const QString type = J::str(e, "type");
      const QString name = J::str(e, "fieldName").trimmed();
      const Json& data = J::objectAt(e, "data");
      QString value = J::str(data, "content");
      // One-time-code fields may keep their seed under "totpUri" and leave "content" empty.
      if (type == u"totp" && value.isEmpty()) {
        value = J::str(data, "totpUri");
        // Reached only when neither member gave text. An object or array in either place is noted
        // as unreadable, while missing or null members just leave the field empty, to be skipped
        // below.
        if (value.isEmpty() && (unreadable(J::member(data, "content")) || unreadable(J::member(data, "totpUri")))) {
          unreadableCode = true;
          // A main seed found earlier still stands, so an unreadable later code must not mark the
          // item's code as dropped.
          if (!seed) dropped = true;
          continue;
        }
      }
      if (value.isEmpty()) continue;
      ImportTotp totp;
      if (type == u"totp") {
        totp = ImportValues::totp(value);
        // With two valid codes, the first becomes the seed and leaves the loop through the
        // continue, so it is not repeated as a custom field. The second finds the slot taken and
        // lands in extra.
        if (!seed && !dropped) {
          seed = totp.seed;
          dropped = totp.dropped;
          if (totp.seed) continue;
        }
      }
      ImportCustomField f{name, std::nullopt, value, type == u"hidden" || type == u"totp", std::nullopt};
      if (type == u"hidden") f.format = FieldFormat::password;
      if (type == u"totp") {
        f.format = FieldFormat::totp;
        // A code that gave no seed keeps its raw text here, so the user still has the original
        // value.
        f.value = totp.seed.value_or(value);
      }
      extra.append(f);
    }
  }
};

// Maps one entry's data to a candidate, or returns nullopt for a type it does not handle, which
// _json records as skipped. Besides the candidate, it reports values it could not read to the
// collector.
std::optional<ImportCandidate> item(int number, const Json& data, const QString& folder, const QString& untitled,
                                    ImportCollector& collector) {
  const Json& metadata = J::objectAt(data, "metadata");
  const QString name = J::str(metadata, "name");
  const QString note = J::str(metadata, "note").trimmed();
  const Json& content = J::objectAt(data, "content");
  Working w;
  // Runs before the type branches, so a code in the extra fields takes the main slot ahead of one
  // in a section.
  if (const Json* extra = J::member(data, "extraFields")) w.addFields(*extra);
  const QString type = J::str(data, "type");
  // Untrimmed, for passwords and private keys, where spaces or line breaks at the ends may belong
  // to the value. The trimmed variant below serves most other members.
  const auto str = [&](const char* key) { return J::str(content, key); };
  const auto trimmed = [&](const char* key) { return J::str(content, key).trimmed(); };

  ImportCandidate c;
  c.number = number;
  c.unit = ImportRowUnit::item;
  c.folder = folder;
  c.notes = note;
  // Called only by the sshKey and custom branches. It adds to the same Working, so section fields
  // follow the extra fields.
  const auto sectionFields = [&] {
    for (const Json& section : J::listAt(content, "sections")) {
      if (section.is_object()) w.addFields(J::listAt(section, "sectionFields"));
    }
  };
  QList<ImportCustomField> own;
  if (type == u"login") {
    const QString itemUsername = str("itemUsername");
    // The username member is used only when itemUsername is blank, so an itemUsername of two
    // spaces still falls back to it.
    const QString user = (itemUsername.trimmed().isEmpty() ? str("username") : itemUsername).trimmed();
    const QString email = trimmed("itemEmail");
    c.kind = ImportItemKind::login;
    c.username = user.isEmpty() ? email : user;
    QStringList urls;
    for (const Json& u : J::listAt(content, "urls")) {
      const QString v = J::str(u).trimmed();
      if (!v.isEmpty()) urls.append(v);
    }
    // value(0) gives an empty string for an empty list, where at(0) would be out of range.
    c.url = urls.value(0);
    const ImportTotp totp = ImportValues::totp(str("totpUri"));
    if (totp.seed) {
      // The login's own code outranks one found in the extra fields. The displaced seed is put at
      // the front of extra rather than lost, and dropped is cleared because the item now has a
      // main code.
      if (w.seed) w.extra.prepend({QStringLiteral("TOTP"), std::nullopt, *w.seed, true, FieldFormat::totp});
      w.seed = totp.seed;
      w.dropped = false;
    } else if (totp.dropped && !w.seed) {
      w.dropped = true;
    }
    // Comes after the URL and username are set, because both are passed in along with the name and
    // the fallback title.
    c.title = ImportValues::title(name, untitled, c.url, c.username);
    c.password = str("password");
    // With no user name the email already serves as the username, so it gets a field of its own
    // only when both are filled.
    if (!user.isEmpty() && !email.isEmpty()) own.append(labelled(ImportFieldLabel::email, email));
    // Starts at 1 because the first address is already in c.url. Three addresses give one URL and
    // two website fields.
    for (qsizetype i = 1; i < urls.size(); ++i) own.append(labelled(ImportFieldLabel::website, urls.at(i)));
  } else {
    c.title = ImportValues::title(name, untitled);
    if (type == u"note") {
      c.kind = ImportItemKind::note;
    } else if (type == u"creditCard") {
      c.kind = ImportItemKind::card;
      c.setField("cardHolder", trimmed("cardholderName"));
      c.setField("cardNumber", ImportValues::cardNumber(trimmed("number")));
      c.setField("expiryDate", ImportValues::expiryText(trimmed("expirationDate")));
      c.setField("cvv", trimmed("verificationNumber"));
      c.setField("pin", trimmed("pin"));
    } else if (type == u"identity") {
      c.kind = ImportItemKind::identity;
      QString fullName = trimmed("fullName");
      // The name parts are joined only when the full name is blank, so a filled fullName wins over
      // them.
      if (fullName.isEmpty()) fullName = ImportValues::join({trimmed("firstName"), trimmed("middleName"), trimmed("lastName")});
      const QString address = ImportValues::join({trimmed("streetAddress"), trimmed("city"), trimmed("stateOrProvince"),
                                                  trimmed("zipOrPostalCode"), trimmed("countryOrRegion")},
                                                 QStringLiteral(", "));
      c.setField("fullName", fullName);
      c.setField("identityNumber", trimmed("socialSecurityNumber"));
      c.setField("dateOfBirth", ImportValues::dateText(trimmed("birthdate")));
      const QString organization = trimmed("organization");
      own = ImportValues::namedFields({{ImportFieldLabel::email, trimmed("email")},
                                       {ImportFieldLabel::phone, trimmed("phoneNumber")},
                                       {ImportFieldLabel::address, address},
                                       {ImportFieldLabel::company, organization.isEmpty() ? trimmed("company") : organization},
                                       {ImportFieldLabel::passportNumber, trimmed("passportNumber")},
                                       {ImportFieldLabel::licenseNumber, trimmed("licenseNumber")},
                                       {ImportFieldLabel::website, trimmed("website")}});
      // Members handled by name above. The loop below copies other filled strings under their raw
      // key, so a newly mapped member must be added here too or its value would appear twice.
      static const QSet<QString> kRead = {"fullName", "firstName", "middleName", "lastName", "socialSecurityNumber",
                                          "birthdate", "email", "phoneNumber", "organization", "company",
                                          "streetAddress", "zipOrPostalCode", "city", "stateOrProvince",
                                          "countryOrRegion", "passportNumber", "licenseNumber", "website"};
      for (auto it = content.begin(); it != content.end(); ++it) {
        const QString key = fromUtf8(it.key());
        if (kRead.contains(key) || !it.value().is_string()) continue;
        const QString v = J::str(it.value()).trimmed();
        if (!v.isEmpty()) own.append({key, std::nullopt, v, false, std::nullopt});
      }
      // These entries go straight into own instead of through Working, so they never touch the
      // main seed. They follow the mapped fields and the leftover strings.
      const auto detailList = [&](const Json& list) {
        for (const Json& e : J::list(list)) {
          if (!e.is_object()) continue;
          const QString v = J::str(J::objectAt(e, "data"), "content");
          if (v.isEmpty()) continue;
          own.append({J::str(e, "fieldName"), std::nullopt, v, J::str(e, "type") == u"hidden", std::nullopt});
        }
      };
      for (const char* key : {"extraPersonalDetails", "extraAddressDetails", "extraContactDetails", "extraWorkDetails"})
        detailList(J::listAt(content, key));
      for (const Json& section : J::listAt(content, "extraSections")) {
        if (section.is_object()) detailList(J::listAt(section, "sectionFields"));
      }
    } else if (type == u"wifi") {
      c.kind = ImportItemKind::wifi;
      c.setField("ssid", trimmed("ssid"));
      c.setField("password", str("password"));
      const Json* security = J::member(content, "security");
      // Only a string is accepted as the security type. A number or object is left out and
      // reported as unreadable instead of being turned into text.
      c.setField("security", security && security->is_string() ? J::str(*security).trimmed() : QString());
      if (security && !security->is_string()) collector.addNotCarried(ImportNotCarried::unreadableValues);
    } else if (type == u"sshKey") {
      c.kind = ImportItemKind::note;
      sectionFields();
      // The private key is read untrimmed, so its line breaks survive, while the public key is
      // trimmed.
      own = ImportValues::namedFields({{ImportFieldLabel::privateKey, str("privateKey")},
                                       {ImportFieldLabel::publicKey, trimmed("publicKey")}},
                                      {ImportFieldLabel::privateKey});
    } else if (type == u"custom") {
      c.kind = ImportItemKind::note;
      sectionFields();
    } else {
      // Leaves before the unreadable-code report below, so a skipped item adds no such note.
      return std::nullopt;
    }
  }
  // Copied only now, since the login and section branches above may still change the seed and the
  // dropped flag.
  c.totp = w.seed;
  c.totpDropped = w.dropped;
  // Fields mapped from the item's own content come first, then the user-defined ones.
  c.customFields = own + w.extra;
  if (w.unreadableCode) collector.addNotCarried(ImportNotCarried::unreadableValues);
  return c;
}

}  // namespace

QList<ImportNotCarried> ProtonPassSource::notCarried() const {
  return {ImportNotCarried::attachments, ImportNotCarried::passkeys, ImportNotCarried::emailAliases,
          ImportNotCarried::folders};
}

// The ZIP test comes first because an archive is not text and would fail decoding. The optional
// lets the decode sit inside the try block while its result outlives it.
ImportParseResult ProtonPassSource::parse(QByteArrayView bytes, const QString& untitled) const {
  if (ImportArchive::isZip(bytes)) return parseZip(bytes, untitled);
  std::optional<CsvText> text;
  try {
    text.emplace(CsvText::decode(bytes));
  } catch (const ImportFormatException& e) {
    // A binary PGP message is normally not valid UTF-8, so it shows up here as a decoding failure
    // and is reported as encrypted. Other decoding errors are rethrown unchanged.
    if (e.error == ImportFormatError::notUtf8 && looksLikePgpBinary(bytes))
      throw ImportFormatException(ImportFormatError::encryptedExport);
    throw;
  }
  return parseDecoded(*text, untitled);
}

ImportParseResult ProtonPassSource::parseText(const QString& text, const QString& untitled) const {
  return parseDecoded(CsvText(text), untitled);
}

// Both forms are read straight from UTF-8 bytes: a 16 MiB export never exists whole as text too.
ImportParseResult ProtonPassSource::parseDecoded(const CsvText& text, const QString& untitled) const {
  // The armour line is 27 characters.
  QString head = text.head(32);
  // The head is a separate copy of the export's first characters and may hold secrets, so it is
  // wiped however the method is left.
  WipeOnExit wipeHead(head);
  if (looksLikePgpArmor(head)) throw ImportFormatException(ImportFormatError::encryptedExport);
  // Nothing is parsed to decide this. Text without the opening brace goes to _csv, which throws if
  // the type or password column is missing.
  return head.startsWith(u'{') ? _json(text, untitled) : _csv(text, untitled);
}

ImportParseResult ProtonPassSource::parseZip(QByteArrayView bytes, const QString& untitled) const {
  // The archive policy of every several-member export: unwanted members are passed over untested, and only a
  // .pgp in the data file's place makes the export encrypted.
  for (const QString& name : ImportArchive::fileNames(bytes, ImportArchive::kExportMaxEntries)) {
    if (import_members::isEncryptedProtonData(name)) throw ImportFormatException(ImportFormatError::encryptedExport);
  }
  std::optional<QString> kept;
  // Wipes the decoded export on return and on a throw alike, such as when a second data file turns
  // up. It must be declared after kept, so that it is destroyed first and its reference is still
  // valid.
  struct Wiper {
    std::optional<QString>& text;
    ~Wiper() {
      if (text) wipe(*text);
    }
  } wiper{kept};
  ImportArchive::forEachEntry(
      bytes, [](const QString& name) { return import_members::isProtonData(name); },
      [&](const QString&, QByteArrayView member) {
        // Two matching members are an error, because picking one would silently leave out the
        // items of the other.
        if (kept) throw ImportFormatException(ImportFormatError::multiplePasswordFiles);
        kept = CsvReader::decodeText(member);
      },
      ImportArchive::kExportMaxEntries, true);
  if (kept) return _json(CsvText(*kept), untitled);
  // Given the chance to raise an error of its own first; the general one below is thrown only if
  // this call returns.
  ImportDetector::rejectOther(bytes, id());
  throw ImportFormatException(ImportFormatError::noPasswordFile);
}

ImportParseResult ProtonPassSource::_json(const CsvText& text, const QString& untitled) const {
  const Json doc = J::decode(text);
  if (!doc.is_object()) throw ImportFormatException(ImportFormatError::invalidStructure);
  // Only a literal true counts as encrypted. The check precedes the vaults check, so an encrypted
  // export without readable vaults gets its own error and not invalidStructure.
  const Json* encrypted = J::member(doc, "encrypted");
  if (encrypted && encrypted->is_boolean() && encrypted->get<bool>())
    throw ImportFormatException(ImportFormatError::encryptedExport);
  const Json* vaults = J::member(doc, "vaults");
  if (!vaults || !vaults->is_object()) {
    ImportDetector::rejectOtherText(text, id());
    throw ImportFormatException(ImportFormatError::invalidStructure);
  }
  ImportCollector collector;
  int number = 0;
  // The vaults form an object, and the loop visits its values without using the keys.
  for (const Json& vault : *vaults) {
    const QString folder = ImportValues::folder(J::str(vault, "name"));
    for (const Json& entry : J::listAt(vault, "items")) {
      collector.countRow();
      // Counts on across vaults and includes skipped entries: after a first vault with 3 items,
      // the first item of the next is number 4.
      ++number;
      if (!entry.is_object()) {
        collector.skip(number, ImportSkipReason::unsupportedType, ImportRowUnit::item);
        continue;
      }
      const Json* state = J::member(entry, "state");
      // State 2 is treated as trashed. An item with another state, or with none, goes on to be
      // imported.
      if (state && J::integer(*state) == 2) {
        collector.skip(number, ImportSkipReason::inTrash, ImportRowUnit::item);
        continue;
      }
      auto candidate = item(number, J::objectAt(entry, "data"), folder, untitled, collector);
      if (!candidate) {
        collector.skip(number, ImportSkipReason::unsupportedType, ImportRowUnit::item);
        continue;
      }
      collector.add(std::move(*candidate));
    }
  }
  return collector.result();
}

ImportParseResult ProtonPassSource::_csv(const CsvText& text, const QString& untitled) const {
  ImportDetector::rejectOtherText(text, id());
  const CsvTable table = CsvTable::read(text);
  const auto col = [&](const char* w) { return table.column({QString::fromLatin1(w)}); };
  const auto cType = col("type"), cName = col("name"), cUrl = col("url"), cEmail = col("email"),
             cUser = col("username"), cPass = col("password"), cNote = col("note"), cTotp = col("totp"),
             cVault = col("vault");
  QStringList details;
  // Both required columns are checked before throwing, so one error can name the two together. The
  // absence of the other columns raises no error here.
  if (!cType) details.append("type");
  if (!cPass) details.append("password");
  if (!details.isEmpty())
    throw ImportFormatException(ImportFormatError::missingColumns, std::nullopt, details, std::nullopt, id());
  if (table.rows.isEmpty()) throw ImportFormatException(ImportFormatError::empty);
  ImportCollector collector;
  for (const CsvRecord& row : table.rows) {
    const QString type = row.valueAt(cType).trimmed();
    ImportCandidate c;
    // Candidates and skips carry the record's line in the file, not a running count as in _json.
    c.number = row.line;
    c.folder = ImportValues::folder(row.valueAt(cVault));
    if (type == u"note") {
      c.kind = ImportItemKind::note;
      c.title = ImportValues::title(row.valueAt(cName), untitled);
      c.notes = row.valueAt(cNote).trimmed();
    } else if (type == u"login") {
      QStringList urls;
      // One cell may hold several addresses separated by commas. Blank parts are dropped, so "a,
      // ,b" gives a as the URL and b as a website field.
      for (const QString& part : row.valueAt(cUrl).split(u',')) {
        const QString v = part.trimmed();
        if (!v.isEmpty()) urls.append(v);
      }
      const QString email = row.valueAt(cEmail).trimmed();
      const QString user = row.valueAt(cUser).trimmed();
      // The same rule as for JSON logins: the email stands in for a blank username and otherwise
      // becomes a custom field below.
      c.username = user.isEmpty() ? email : user;
      const ImportTotp totp = ImportValues::totp(row.valueAt(cTotp));
      c.totp = totp.seed;
      c.totpDropped = totp.dropped;
      c.url = urls.value(0);
      c.title = ImportValues::title(row.valueAt(cName), untitled, c.url, c.username);
      // Kept untrimmed, unlike the username and the note, because spaces at the ends may be part
      // of the password.
      c.password = row.valueAt(cPass);
      c.notes = row.valueAt(cNote).trimmed();
      if (!user.isEmpty() && !email.isEmpty()) c.customFields.append(labelled(ImportFieldLabel::email, email));
      for (qsizetype i = 1; i < urls.size(); ++i) c.customFields.append(labelled(ImportFieldLabel::website, urls.at(i)));
    } else {
      // The comparison is exact and case-sensitive, so a row whose type is neither note nor login
      // is recorded as skipped and reading goes on.
      collector.skip(row.line, ImportSkipReason::unsupportedType);
      continue;
    }
    collector.add(std::move(c));
  }
  // createtime and modifytime are listed although nothing here reads them, so that they do not
  // count as unknown columns.
  static const QSet<QString> kKnown = {"type", "name", "url", "email", "username", "password", "note", "totp",
                                       "createtime", "modifytime", "vault"};
  return collector.result(table.unknownColumns(kKnown));
}

}  // namespace kv
