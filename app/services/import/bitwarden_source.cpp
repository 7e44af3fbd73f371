/*
 * Turns an unencrypted Bitwarden export, JSON or CSV, into import candidates. The public entry
 * points all end in parseDecoded, which picks the reader by the first character of the text. Both
 * readers feed an ImportCollector, which gathers candidates, skips and notices of data that is not
 * carried, and gives the result at the end. An item or row of an unsupported type becomes a skip
 * and reading goes on; a problem with the whole file, such as encrypted content or a missing
 * column, throws ImportFormatException and nothing is returned.
 */
#include "app/services/import/bitwarden_source.h"

#include "app/services/import/browser_csv_sources.h"
#include "app/services/import/import_detector.h"
#include "app/services/import/import_support.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringTokenizer>

namespace kv {
namespace {

using J = ImportJson;

// Builds a field that is named by its label: the name stays empty, so the caller sets the wording
// through the label alone. The format is left unset even when hidden is true.
ImportCustomField labelled(ImportFieldLabel label, const QString& value, bool hidden = false) {
  return {QString(), label, value, hidden, std::nullopt};
}



// Cuts a cell at its commas and drops blank parts, so index 0 is a real address whenever the list
// is not empty. For example "a.com, ,b.com" gives "a.com" and "b.com".
QStringList splitUris(const QString& text) {
  QStringList out;
  for (const QStringView part : QStringTokenizer(text, u',')) {
    const QStringView v = part.trimmed();
    if (!v.isEmpty()) out.append(v.toString());
  }
  return out;
}

// Calls use(line) for each line of text as ImportValues::lines cuts it, without a copy of each.
template <typename Use>
void forEachLine(QStringView text, Use use) {
  // start is the first character of the line being gathered. The views passed to use point into
  // text, so a caller that keeps a line must copy it.
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != u'\r' && c != u'\n') continue;
    use(text.sliced(start, i - start));
    // A CR directly followed by LF is one break: "a\r\nb" gives "a" and "b", with no empty line
    // between them.
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // The rest after the last break is passed on even when it is empty, so "a\n" gives "a" and "",
  // and an empty text gives one empty line.
  use(text.sliced(start));
}

}  // namespace

// What the format as a whole leaves behind. The master password reprompt is not listed here,
// because the readers add it only when an entry of the file asks for it.
QList<ImportNotCarried> BitwardenSource::notCarried() const {
  return {ImportNotCarried::attachments, ImportNotCarried::passkeys, ImportNotCarried::passwordHistory,
          ImportNotCarried::folders};
}

ImportParseResult BitwardenSource::parse(QByteArrayView bytes, const QString& untitled) const {
  return import_text::parseTextOnly(*this, bytes, untitled);
}

// Wraps the text and goes on to parseDecoded. The base class's parseDecoded calls parseText, so
// this forwarding relies on the override below; without it the two would call each other without
// end.
ImportParseResult BitwardenSource::parseText(const QString& text, const QString& untitled) const {
  return parseDecoded(CsvText(text), untitled);
}

// Both forms are read straight from UTF-8 bytes: a 16 MiB export never exists whole as text too.
ImportParseResult BitwardenSource::parseDecoded(const CsvText& text, const QString& untitled) const {
  return text.head(1).startsWith(u'{') ? _json(text, untitled) : _csv(text, untitled);
}

ImportParseResult BitwardenSource::_json(const CsvText& text, const QString& untitled) const {
  const Json doc = J::decode(text);
  if (!doc.is_object()) throw ImportFormatException(ImportFormatError::invalidStructure);
  // Counts only a real JSON true: a missing key, a string "true" or the number 1 gives false.
  const auto isTrue = [&](const char* key) {
    const Json* v = J::member(doc, key);
    return v && v->is_boolean() && v->get<bool>();
  };
  // Checked before the items are looked at, so an encrypted export is reported as such and not as
  // a broken structure. For the validation key its presence is enough, whatever its value.
  if (isTrue("encrypted") || isTrue("passwordProtected") || doc.contains("encKeyValidation_DO_NOT_EDIT"))
    throw ImportFormatException(ImportFormatError::encryptedExport);
  const Json* items = J::member(doc, "items");
  if (!items || !items->is_array()) {
    // Gives the detector the chance to throw a more telling error first; if it returns, the
    // general structure error follows.
    ImportDetector::rejectOtherText(text, id());
    throw ImportFormatException(ImportFormatError::invalidStructure);
  }
  // Folders and collections share one map from id to name. Collections are read second, so a
  // collection with the id of a folder would replace its name.
  QHash<QString, QString> folders;
  for (const char* key : {"folders", "collections"}) {
    const Json* list = J::member(doc, key);
    if (!list) continue;
    for (const Json& f : J::list(*list)) {
      if (!f.is_object()) continue;
      const QString fid = J::str(f, "id");
      if (!fid.isEmpty()) folders.insert(fid, J::str(f, "name"));
    }
  }
  // Matches a name that begins like an encrypted value: one digit, a dot, then two runs of at
  // least eight Base64 characters with a bar between them. "2.abcdefgh|ijklmnop" matches,
  // "2.abc|def" does not. Only the start is anchored, so more parts may follow.
  static const QRegularExpression kCipherString(QStringLiteral("^[0-9]\\.[A-Za-z0-9+/=]{8,}\\|[A-Za-z0-9+/=]{8,}"));

  ImportCollector collector;
  int n = 0;
  for (const Json& item : *items) {
    // Counted before any skip, so n is the item's position in the array, starting at 1, and the
    // numbers of later items do not shift when one is left out.
    ++n;
    collector.countRow();
    if (!item.is_object()) {
      collector.skip(n, ImportSkipReason::unsupportedType, ImportRowUnit::item);
      continue;
    }
    const QString name = J::str(item, "name");
    // One such name ends the whole import. The test comes before the trash check, so a deleted
    // item can trigger it too.
    if (kCipherString.match(name).hasMatch()) throw ImportFormatException(ImportFormatError::encryptedExport);
    const Json* deleted = J::member(item, "deletedDate");
    // An explicit null means the item is not deleted, so the key's presence alone is not enough to
    // skip it.
    if (deleted && !deleted->is_null()) {
      collector.skip(n, ImportSkipReason::inTrash, ImportRowUnit::item);
      continue;
    }
    const Json* reprompt = J::member(item, "reprompt");
    // Comes after the trash check, so trashed items do not raise this notice, but before the type
    // check, so an item of an unsupported type still does.
    if (reprompt && J::integer(*reprompt) == 1) collector.addNotCarried(ImportNotCarried::masterPasswordReprompt);

    // An unknown id gives an empty name. In that case the first of the item's collections with a
    // known, non-empty name serves as the folder.
    QString folder = folders.value(J::str(item, "folderId"));
    if (folder.isEmpty()) {
      const Json* ids = J::member(item, "collectionIds");
      if (ids && ids->is_array()) {
        for (const Json& cid : *ids) {
          const QString collectionName = folders.value(J::str(cid));
          if (!collectionName.isEmpty()) {
            folder = collectionName;
            break;
          }
        }
      }
    }
    folder = ImportValues::folder(folder);
    const QString notes = J::str(item, "notes").trimmed();
    QList<ImportCustomField> itemFields;
    if (const Json* fields = J::member(item, "fields")) {
      for (const Json& f : J::list(*fields)) {
        if (!f.is_object()) continue;
        const Json* typeValue = J::member(f, "type");
        // A field without a usable type counts as 0 and is kept as a plain visible field.
        const long long type = typeValue ? J::integer(*typeValue).value_or(0) : 0;
        const QString fname = J::str(f, "name").trimmed();
        const QString value = J::str(f, "value");
        // Type 3 is left out whatever it holds. Other fields are dropped only when both name and
        // value are empty, so a name without a value survives.
        if (type == 3 || (fname.isEmpty() && value.isEmpty())) continue;
        if (type == 1)
          itemFields.append({fname, std::nullopt, value, true, FieldFormat::password});
        else
          itemFields.append({fname, std::nullopt, value, false, std::nullopt});
      }
    }
    const Json* typeValue = J::member(item, "type");
    // Stays empty when the type is missing or is no integer. An empty optional equals none of the
    // numbers below, so such an item ends in the last branch as unsupported.
    const std::optional<long long> type = typeValue ? J::integer(*typeValue) : std::nullopt;

    ImportCandidate c;
    c.number = n;
    c.unit = ImportRowUnit::item;
    c.folder = folder;
    c.notes = notes;
    if (type == 1) {
      const Json& login = J::objectAt(item, "login");
      QStringList uris;
      if (const Json* list = J::member(login, "uris")) {
        for (const Json& u : J::list(*list)) {
          const QString uri = J::str(u, "uri").trimmed();
          if (!uri.isEmpty()) uris.append(uri);
        }
      }
      c.kind = ImportItemKind::login;
      // The first address becomes the main one, and value(0) gives an empty string when there is
      // none. With addresses a, b and c, url is a, while b and c become website fields ahead of
      // the item's own fields.
      c.url = uris.value(0);
      c.username = J::str(login, "username").trimmed();
      // Kept exactly as stored, since spaces at either end may belong to the password; the
      // username is trimmed.
      c.password = J::str(login, "password");
      const ImportTotp totp = ImportValues::totp(J::str(login, "totp"));
      c.totp = totp.seed;
      c.totpDropped = totp.dropped;
      for (qsizetype i = 1; i < uris.size(); ++i) c.customFields.append(labelled(ImportFieldLabel::website, uris.at(i)));
      c.customFields += itemFields;
      c.title = ImportValues::title(name, untitled, c.url, c.username);
    } else if (type == 2) {
      c.kind = ImportItemKind::note;
      c.customFields = itemFields;
      c.title = ImportValues::title(name, untitled);
    } else if (type == 3) {
      const Json& card = J::objectAt(item, "card");
      c.kind = ImportItemKind::card;
      c.setField("cardHolder", J::str(card, "cardholderName").trimmed());
      c.setField("cardNumber", ImportValues::cardNumber(J::str(card, "number")));
      c.setField("expiryDate", ImportValues::expiry(J::str(card, "expMonth"), J::str(card, "expYear")));
      c.setField("cvv", J::str(card, "code").trimmed());
      const QString brand = J::str(card, "brand").trimmed();
      if (!brand.isEmpty()) c.customFields.append(labelled(ImportFieldLabel::cardBrand, brand));
      c.customFields += itemFields;
      c.title = ImportValues::title(name, untitled);
    } else if (type == 4) {
      // Within this branch id is the JSON object and hides the method id().
      const Json& id = J::objectAt(item, "identity");
      const auto v = [&](const char* key) { return J::str(id, key).trimmed(); };
      const QString fullName = ImportValues::join({v("firstName"), v("middleName"), v("lastName")});
      c.kind = ImportItemKind::identity;
      c.setField("fullName", fullName);
      c.setField("identityNumber", v("ssn"));
      const QString address = ImportValues::join(
          {v("address1"), v("address2"), v("address3"), v("city"), v("state"), v("postalCode"), v("country")},
          QStringLiteral(", "));
      // Assigned, not appended, so it must come before the item's own fields are added.
      c.customFields = ImportValues::namedFields({{ImportFieldLabel::honorific, v("title")},
                                                  {ImportFieldLabel::email, v("email")},
                                                  {ImportFieldLabel::phone, v("phone")},
                                                  {ImportFieldLabel::address, address},
                                                  {ImportFieldLabel::company, v("company")},
                                                  {ImportFieldLabel::username, v("username")},
                                                  {ImportFieldLabel::passportNumber, v("passportNumber")},
                                                  {ImportFieldLabel::licenseNumber, v("licenseNumber")}});
      c.customFields += itemFields;
      c.title = ImportValues::title(name, untitled, QString(), fullName);
    } else if (type == 5) {
      const Json& key = J::objectAt(item, "sshKey");
      c.kind = ImportItemKind::note;
      const QString privateKey = J::str(key, "privateKey");
      // Trimming serves only the emptiness test: the key is stored unchanged, line breaks at its
      // end included, and is marked hidden. The public key and fingerprint are stored trimmed and
      // visible.
      if (!privateKey.trimmed().isEmpty()) c.customFields.append(labelled(ImportFieldLabel::privateKey, privateKey, true));
      const QString publicKey = J::str(key, "publicKey").trimmed();
      if (!publicKey.isEmpty()) c.customFields.append(labelled(ImportFieldLabel::publicKey, publicKey));
      const QString fingerprint = J::str(key, "keyFingerprint").trimmed();
      if (!fingerprint.isEmpty()) c.customFields.append(labelled(ImportFieldLabel::fingerprint, fingerprint));
      c.customFields += itemFields;
      c.title = ImportValues::title(name, untitled);
    } else {
      collector.skip(n, ImportSkipReason::unsupportedType, ImportRowUnit::item);
      continue;
    }
    collector.add(std::move(c));
  }
  return collector.result();
}

// Reads the "name: value" lines of the fields cell. A line without ": " continues the value before
// it, so values of several lines come back whole.
QList<ImportCustomField> BitwardenSource::_csvFields(const QString& cell) {
  QList<ImportCustomField> out;
  if (cell.trimmed().isEmpty()) return out;
  // Counts the lines since the last one used, which is also the number of breaks to put back. For
  // "a: 1", an empty line and "b", k is 2 at "b" and the value becomes "1\n\nb". Blank lines at
  // the end of the cell are never put back.
  int k = 0;
  forEachLine(cell, [&](QStringView line) {
    ++k;
    if (line.trimmed().isEmpty()) return;
    // The first ": " divides the line, so "site: a: b" gives the name "site" and the value "a: b".
    // The line carries no field type, so the value is marked hidden.
    const qsizetype sep = line.indexOf(u": ");
    if (sep >= 0) {
      out.append({line.left(sep).trimmed().toString(), std::nullopt, line.sliced(sep + 2).toString(), true,
                  std::nullopt});
    } else if (out.isEmpty()) {
      // Text before any named field has nothing to continue, so it starts a field without a name.
      out.append({QString(), std::nullopt, line.toString(), true, std::nullopt});
    } else {
      QString& value = out.last().value;
      value += QString(k, u'\n');
      value += line;
    }
    k = 0;
  });
  return out;
}

// Looks the columns up once for all rows. A column the header lacks stays empty; _csv insists on
// type, name and password only.
BitwardenSource::CsvColumns BitwardenSource::CsvColumns::of(const CsvTable& table) {
  CsvColumns c;
  c.type = table.column({"type"});
  c.name = table.column({"name"});
  c.password = table.column({"login_password"});
  c.notes = table.column({"notes"});
  c.fields = table.column({"fields"});
  c.folder = table.column({"folder", "collections"});
  c.uri = table.column({"login_uri"});
  c.username = table.column({"login_username"});
  c.totp = table.column({"login_totp"});
  c.reprompt = table.column({"reprompt"});
  return c;
}

void BitwardenSource::_csvRow(const CsvRecord& row, const CsvColumns& columns, const QString& untitled,
                              ImportCollector& collector) {
  const QString type = row.valueAt(columns.type).trimmed().toLower();
  // Noted before the type check, so a row that is then skipped still raises the notice.
  if (row.valueAt(columns.reprompt).trimmed() == u"1") collector.addNotCarried(ImportNotCarried::masterPasswordReprompt);
  if (type != u"login" && type != u"note") {
    collector.skip(row.line, ImportSkipReason::unsupportedType);
    return;
  }
  const QString name = CsvFormulaGuard::restore(row.valueAt(columns.name));
  auto [fields, tags] = ImportValues::tagsLine(_csvFields(CsvFormulaGuard::restore(row.valueAt(columns.fields))));
  const QString folderCell = CsvFormulaGuard::restore(row.valueAt(columns.folder));
  ImportCandidate c;
  c.number = row.line;
  // The cell may list several names; the first one is used, so "Work,Home" gives "Work".
  c.folder = ImportValues::folder(folderCell.section(u',', 0, 0));
  c.notes = CsvFormulaGuard::restore(row.valueAt(columns.notes)).trimmed();
  c.tags = tags;
  if (type == u"note") {
    c.kind = ImportItemKind::note;
    c.customFields = fields;
    c.title = ImportValues::title(name, untitled);
  } else {
    const QStringList uris = splitUris(CsvFormulaGuard::restore(row.valueAt(columns.uri)));
    c.url = uris.value(0);
    c.username = CsvFormulaGuard::restore(row.valueAt(columns.username)).trimmed();
    // Taken exactly as the cell has it: neither trimmed nor passed through restore, unlike the
    // username.
    c.password = row.valueAt(columns.password);
    const ImportTotp totp = ImportValues::totp(row.valueAt(columns.totp));
    c.totp = totp.seed;
    c.totpDropped = totp.dropped;
    for (qsizetype i = 1; i < uris.size(); ++i) c.customFields.append(labelled(ImportFieldLabel::website, uris.at(i)));
    c.customFields += fields;
    c.title = ImportValues::title(name, untitled, c.url, c.username);
  }
  collector.add(std::move(c));
}

ImportParseResult BitwardenSource::_csv(const CsvText& text, const QString& untitled) const {
  ImportDetector::rejectOtherText(text, id());
  CsvTable table = CsvTable::read(text);
  const CsvColumns columns = CsvColumns::of(table);
  // Gathers all missing required columns, so that one error names them together. This comes before
  // the check for rows, so a wrong header is reported even when no rows follow it.
  QStringList details;
  if (!columns.type) details.append("type");
  if (!columns.name) details.append("name");
  if (!columns.password) details.append("login_password");
  if (!details.isEmpty())
    throw ImportFormatException(ImportFormatError::missingColumns, std::nullopt, details, std::nullopt, id());
  if (table.rows.isEmpty()) throw ImportFormatException(ImportFormatError::empty);
  ImportCollector collector;
  // Each row's cells go as soon as it is read: custom fields are copied out of their cell, and a large export must
  // not hold every cell and every copy at once.
  for (CsvRecord& next : table.rows) {
    const CsvRecord row = std::move(next);
    _csvRow(row, columns, untitled, collector);
  }
  // Columns outside this set are handed to the result as unknown. "favorite" is listed although no
  // row reads it, which keeps it out of that report.
  static const QSet<QString> kKnown = {"folder", "collections", "favorite", "type", "name", "notes", "fields",
                                       "reprompt", "login_uri", "login_username", "login_password", "login_totp"};
  return collector.result(table.unknownColumns(kKnown));
}

}  // namespace kv
