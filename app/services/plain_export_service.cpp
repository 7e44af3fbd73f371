/*
 * Writes the vault's live items as unencrypted CSV. exportCsv() asks for a path, checks that the
 * vault is still unlocked, lets createCsvContent() read and count the rows, and writes the bytes;
 * buildCsv() passes each item through cellsFor() and rowFor(), and appendRow() does the quoting.
 * loginRowFor() is a second route for logins: it fills the short cells and only measures the rest
 * as upper bounds. Both routes share the alias lists and the skipped keys and have to sort a
 * member the same way, so a change to one usually needs the same change in the other.
 */
#include "app/services/plain_export_service.h"

#include "app/models/custom_field.h"
#include "app/models/json_values.h"
#include "app/models/vault_tags.h"
#include "app/services/crypto_errors.h"
#include "app/services/crypto_service.h"
#include "app/services/database_service.h"
#include "app/services/export_file.h"
#include "app/services/import/csv_reader.h"
#include "app/services/key_file_io.h"
#include "platform/async/time_providers.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/desktop/file_dialogs.h"
#include "platform/log/log.h"

#include <QDateTime>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

namespace {

using Entries = QList<std::pair<QString, QString>>;

using namespace std::string_view_literals;

// Keys that must not turn into ordinary field lines. Title, category, tags and customFields are
// read separately by rowFor(); others, such as passkey and passwordHistory, do not reach the file
// at all. A new internal payload key has to be added here, or it is exported as a field.
constexpr std::array kSkippedKeys = {"id"sv,         "title"sv,      "category_type"sv, "category"sv,
                                     "tags"sv,       "color"sv,      "created_at"sv,    "updated_at"sv,
                                     "deleted"sv,    "trashed_at"sv, "credentialType"sv, "customFields"sv,
                                     "passkey"sv,    "passwordHistory"sv};

// The order in this and the following lists is the priority: `url` wins over `website` when both
// hold text.
const QStringList kUriAliases = {QStringLiteral("url"), QStringLiteral("field_url"), QStringLiteral("website")};
const QStringList kUsernameAliases = {
    QStringLiteral("username"),           QStringLiteral("field_username"),
    QStringLiteral("field_username_or_email"), QStringLiteral("field_email_or_username"),
    QStringLiteral("field_login_identifier"),  QStringLiteral("field_login"),
    QStringLiteral("field_email"),        QStringLiteral("email"),
    QStringLiteral("emailAddress"),       QStringLiteral("field_email_or_phone"),
    QStringLiteral("field_phone_or_email"), QStringLiteral("field_email_or_member_num"),
    QStringLiteral("field_apple_id")};
const QStringList kPasswordAliases = {QStringLiteral("password"),        QStringLiteral("field_password"),
                                      QStringLiteral("accountPassword"), QStringLiteral("field_accountPassword"),
                                      QStringLiteral("loginPassword"),   QStringLiteral("field_loginPassword")};
const QStringList kTotpAliases = {QStringLiteral("field_totp_seed")};
const QStringList kNotesAliases = {QStringLiteral("notes"), QStringLiteral("field_notes"), QStringLiteral("note"),
                                   QStringLiteral("field_note")};

bool skipped(const std::string& key) {
  for (const std::string_view name : kSkippedKeys) {
    if (key == name) return true;
  }
  return false;
}

// Strings come back as they are and other values as compact JSON, so 5 gives `5` and true gives
// `true`. The dump throws on text that is not valid UTF-8; the value is then treated as empty, and
// the item itself is still exported.
QString textOf(const Json& value) {
  if (value.is_null()) return QString();
  if (value.is_string()) return fromUtf8(value.get_ref<const Json::string_t&>());
  try {
    return fromUtf8(value.dump());
  } catch (const std::exception&) {
    return QString();
  }
}

// A custom field's member as its stored field reads it.
QString memberText(const Json& field, const char* key) {
  const auto it = field.find(key);
  if (it == field.end() || it->is_null()) return QString();
  return json_values::textForm(*it);
}

// No line break and no ": " (one pass: every field of every item is asked).
bool fitsOneLine(const QString& text) {
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (c == u'\n' || c == u'\r') return false;
    // A line has the form `label: value`, so a second `: ` would leave open where the label ends.
    // `12:30` passes, `a: b` does not, and a colon at the very end passes because nothing follows
    // it.
    if (c == u':' && i + 1 < n && text[i + 1] == u' ') return false;
  }
  return true;
}

// The value of the first alias that is not blank; every alias holding that same value leaves the entries.
QString take(Entries& entries, const QStringList& aliases) {
  QString value;
  for (const QString& alias : aliases) {
    for (const auto& [key, text] : std::as_const(entries)) {
      if (key == alias && !text.trimmed().isEmpty()) {
        value = text;
        break;
      }
    }
    if (!value.isEmpty()) break;
  }
  if (value.isEmpty()) return value;
  // Only exact copies of the chosen value go. With username `ann`, email `bob` and field_login
  // `ann`, the result is `ann`, both entries holding it disappear, and email `bob` stays to be
  // written as a field.
  entries.removeIf([&](const std::pair<QString, QString>& entry) {
    return aliases.contains(entry.first) && entry.second == value;
  });
  return value;
}

// Accepts true and the number 1; a text such as `1` does not count. A payload that is not an
// object has no members to find and counts as not deleted.
bool payloadDeleted(const Json& payload) {
  const auto at = payload.find("deleted");
  if (at == payload.end()) return false;
  if (at->is_boolean()) return at->get<bool>();
  return at->is_number() && at->get<double>() == 1;
}

// The apostrophe makes a spreadsheet show the cell as text instead of working it out as a formula.
// It is added before escapeCell(), so it ends up inside the quotes. Password and seed cells do not
// pass through here, since an added character would change the secret.
QString guarded(const QString& cell) {
  return CsvFormulaGuard::_needsPrefix(cell) ? QStringLiteral("'") + cell : cell;
}

// Each cell is escaped here, so callers hand over raw text; escaping earlier would double the
// quotes. Rows end in CR LF, the last one included.
void appendRow(QString& out, const QStringList& cells) {
  for (qsizetype i = 0; i < cells.size(); ++i) {
    if (i > 0) out += u',';
    out += PlainExportService::escapeCell(cells[i]);
  }
  out += QStringLiteral("\r\n");
}

// The most UTF-16 units the text form of a value can take, without building it: a string's UTF-8 bytes, and for
// anything else the longest its dump can be (every string byte escaped as \u00XX).
qsizetype mostDumpBytes(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return 4;
    case Json::value_t::boolean:
      return 5;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return 32;
    case Json::value_t::string:
      // Two quotes and six characters per byte: `ab` counts 14.
      return 2 + 6 * static_cast<qsizetype>(value.get_ref<const Json::string_t&>().size());
    case Json::value_t::array: {
      qsizetype most = 2;
      // The extra one is the comma. The array [1, "ab"] counts 2 + 33 + 15 = 50.
      for (const Json& element : value) most += mostDumpBytes(element) + 1;
      return most;
    }
    case Json::value_t::object: {
      qsizetype most = 2;
      for (auto it = value.begin(); it != value.end(); ++it) {
        // The four are the key's two quotes, the colon and the comma. An object with key `k` and
        // value true counts 2 + 4 + 6 + 5 = 17, while its dump has 10 characters.
        most += 4 + 6 * static_cast<qsizetype>(it.key().size()) + mostDumpBytes(it.value());
      }
      return most;
    }
    case Json::value_t::binary:
      return 64 + 4 * static_cast<qsizetype>(value.get_binary().size());
    case Json::value_t::discarded:
      return 16;
  }
  return 16;
}

// UTF-8 never needs fewer bytes than UTF-16 needs units: `é` is two bytes and one unit, an emoji
// outside the basic plane four bytes and two units. The byte count is therefore a bound that needs
// no conversion.
qsizetype mostTextUnits(const Json& value) {
  if (value.is_string()) return static_cast<qsizetype>(value.get_ref<const Json::string_t&>().size());
  return mostDumpBytes(value);
}

// Commas and semicolons of a string (each is one byte of its UTF-8); for anything else, its longest dump.
qsizetype mostSeparators(const Json& value) {
  // A dump cannot hold more separators than characters, so its length bound serves here as well.
  if (!value.is_string()) return mostDumpBytes(value);
  const Json::string_t& text = value.get_ref<const Json::string_t&>();
  return static_cast<qsizetype>(std::count_if(text.begin(), text.end(), [](char c) { return c == ',' || c == ';'; }));
}

qsizetype separatorsIn(const QString& text) { return text.count(u',') + text.count(u';'); }

// Payload key to the login column it is taken into (username, password, address, seed, notes) and its place
// among that column's keys.
struct TakenKey {
  std::string key;
  // Also the index into the columns array of loginRowFor(), from 0 for username to 4 for notes.
  int column;
  // The lower rank wins when several keys of one column hold text.
  qsizetype rank;
};

const std::vector<TakenKey>& takenKeys() {
  static const std::vector<TakenKey> keys = [] {
    std::vector<TakenKey> out;
    // The position in this array is the column number, so it must keep step with the indexes
    // loginRowFor() uses. `password` becomes column 1, rank 0, and `website` column 2, rank 2.
    const std::array columns = {&kUsernameAliases, &kPasswordAliases, &kUriAliases, &kTotpAliases, &kNotesAliases};
    for (int column = 0; column < static_cast<int>(columns.size()); ++column) {
      for (qsizetype rank = 0; rank < columns[column]->size(); ++rank) {
        out.push_back({columns[column]->at(rank).toStdString(), column, rank});
      }
    }
    return out;
  }();
  return keys;
}

// Null means that no column takes the key. Otherwise the pointer leads into the static list and
// stays valid; no key stands in two columns, so the first match is the only one.
const TakenKey* takenKeyOf(const std::string& key) {
  for (const TakenKey& taken : takenKeys()) {
    if (taken.key == key) return &taken;
  }
  return nullptr;
}

// Lets go of a text nothing else holds by overwriting it first.
void release(QString& text) {
  // QString shares its buffer between copies, and writing to a shared one would detach and
  // overwrite a fresh copy only. So a text still held elsewhere is just let go, and its last
  // holder has to wipe it.
  if (text.isDetached()) wipe(text);
  text = QString();
}

}  // namespace

PlainExportService::PlainExportService(ProviderScope& scope)
    : PlainExportService(scope.read(databaseServiceProvider), scope.readShared(fileDialogsProvider),
                         std::make_shared<PosixKeyFileIo>(), scope.readShared(clockProvider)) {}

PlainExportService::PlainExportService(DatabaseService& database, std::shared_ptr<FileDialogs> dialogs,
                                       std::shared_ptr<KeyFileIo> io, std::shared_ptr<Clock> clock)
    : _database(database), _dialogs(std::move(dialogs)), _io(std::move(io)), _clock(std::move(clock)) {}

// Quotes a cell that holds a comma, a quote or a line break, or that starts or ends with white
// space, which some readers would trim. Inner quotes are doubled, so `a"b` becomes `"a""b"`; an
// empty cell stays empty. A semicolon alone does not call for quotes.
QString PlainExportService::escapeCell(const QString& cell) {
  const bool outerSpace = !cell.isEmpty() && (cell.front().isSpace() || cell.back().isSpace());
  bool special = outerSpace;
  for (const QChar c : cell) {
    if (c == u',' || c == u'"' || c == u'\n' || c == u'\r') {
      special = true;
      break;
    }
  }
  if (!special) return cell;
  QString quoted;
  quoted.reserve(cell.size() + 2);
  quoted += u'"';
  for (const QChar c : cell) {
    if (c == u'"') quoted += u'"';
    quoted += c;
  }
  quoted += u'"';
  return quoted;
}

// Year first and padded with zeros, so the names sort by day.
QString PlainExportService::fileNameFor(QDate date) {
  return QStringLiteral("kestravin-export-") + date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".csv");
}

// Gathers the payload's members as texts, lets the columns take theirs, and turns what is left,
// together with custom fields and tags, into labelled fields. These end up in the one-line cell or
// in the notes. The returned cells have to keep the order of kHeader.
QStringList PlainExportService::rowFor(const VaultItem& row, const Json& payload, bool login,
                                       const PlainExportLabels& labels) {
  Entries entries;
  if (payload.is_object()) {
    entries.reserve(static_cast<qsizetype>(payload.size()));
    for (auto it = payload.begin(); it != payload.end(); ++it) {
      if (skipped(it.key())) continue;
      QString text = textOf(it.value());
      if (!text.isEmpty()) entries.append({fromUtf8(it.key()), std::move(text)});
    }
  }
  QString username, password, uri, totp;
  // For other categories these columns stay empty, and a username or address in the payload
  // remains an entry and is written as a field. Notes are taken for both kinds.
  if (login) {
    username = take(entries, kUsernameAliases);
    password = take(entries, kPasswordAliases);
    uri = take(entries, kUriAliases);
    totp = take(entries, kTotpAliases);
  }
  QString notes = take(entries, kNotesAliases);

  const auto custom = payload.is_object() ? payload.find("customFields") : payload.end();
  const bool hasCustom = payload.is_object() && custom != payload.end() && custom->is_array();
  Entries fields;
  // The extra place is for the tags line.
  fields.reserve(entries.size() + (hasCustom ? static_cast<qsizetype>(custom->size()) : 0) + 1);
  for (const auto& [key, text] : std::as_const(entries)) {
    fields.append({labels.fieldLabel ? labels.fieldLabel(key) : key, text});
  }
  if (hasCustom) {
    // Only the label and the value are written: the field's other members are not copied out.
    for (const Json& element : *custom) {
      if (!element.is_object()) continue;
      QString label = memberText(element, "label");
      QString value = memberText(element, "value");
      // A field needs a label that is not blank or a value. A value without a label is kept and
      // gives a line starting with `: `.
      if (!label.trimmed().isEmpty() || !value.isEmpty()) fields.append({std::move(label), std::move(value)});
    }
  }
  const QStringList tags = VaultTags::tagsOf(payload);
  // A single tag equal to General by its key says nothing and is left out. With two or more tags
  // all are written, General included, for example `Work; Travel`.
  if (tags.size() > 1 ||
      (tags.size() == 1 && VaultTagNames::keyOf(tags.first()) != VaultTagNames::keyOf(QStringLiteral("General")))) {
    QStringList shown;
    for (const QString& tag : tags) shown << (labels.folderLabel ? labels.folderLabel(tag) : tag);
    fields.append({labels.tagsLabel, shown.join(QStringLiteral("; "))});
  }

  // The one-line fields, one per line, written straight into their cell, sized once for the most it can take.
  QString lines;
  qsizetype most = 0;
  // The three are `: ` and the line break: a label of 4 and a value of 6 reserve 13 units. Fields
  // that go to the notes are counted too, so the reserve may be larger than needed but not too
  // small, and the text is not moved while it grows.
  for (const auto& [label, value] : std::as_const(fields)) most += label.size() + value.size() + 3;
  lines.reserve(most);
  for (const auto& [label, value] : std::as_const(fields)) {
    if (label.isEmpty() && value.isEmpty()) continue;
    if (fitsOneLine(label) && fitsOneLine(value)) {
      if (!lines.isEmpty()) lines += u'\n';
      lines += label;
      lines += QStringLiteral(": ");
      lines += value;
      continue;
    }
    // A field that does not fit one line joins the notes after a blank line, with its label on a
    // line of its own. Notes `x` and a field `Key` holding two lines give `x`, a blank line,
    // `Key:` and then the two lines.
    if (!notes.isEmpty()) notes += QStringLiteral("\n\n");
    if (!label.isEmpty()) notes += label + QStringLiteral(":\n");
    notes += value;
  }

  QString folder;
  if (const auto category = jsonString(payload, "category")) {
    const QString trimmed = category->trimmed();
    if (!trimmed.isEmpty()) folder = labels.folderLabel ? labels.folderLabel(trimmed) : trimmed;
  }
  QString name = payload.is_object() ? textOf(payload.value("title", Json())) : QString();
  // A payload without a usable title falls back to the title stored with the row.
  if (name.isEmpty()) name = row.title;
  return {guarded(folder),
          QString(),
          login ? QStringLiteral("login") : QStringLiteral("note"),
          guarded(name),
          guarded(notes),
          guarded(lines),
          QStringLiteral("0"),
          guarded(uri),
          guarded(username),
          password,
          totp};
}

QString PlainExportService::buildCsv(const QList<VaultItem>& rows, const QHash<QString, Json>& payloads,
                                     const PlainExportLabels& labels, const TemplateLookup& templateById) {
  QString out;
  appendRow(out, kHeader);
  for (const VaultItem& row : rows) {
    // A row without a payload is passed over silently; createCsvContent() has compared the number
    // of such losses before it calls this.
    const auto payload = payloads.constFind(row.id);
    if (payload == payloads.cend()) continue;
    if (const std::optional<QStringList> cells = cellsFor(row, *payload, labels, templateById)) appendRow(out, *cells);
  }
  return out;
}

std::optional<QStringList> PlainExportService::cellsFor(const VaultItem& row, const Json& payload,
                                                        const PlainExportLabels& labels,
                                                        const TemplateLookup& templateById) {
  // The row and the payload each carry a deletion mark, and either one keeps the item out.
  if (row.deleted || payloadDeleted(payload)) return std::nullopt;
  return rowFor(row, payload, isAutofillLoginCategory(row.categoryType, templateById), labels);
}

// Gives the login's short cells and, in place of its folder, notes and field cells, which stay
// empty here, the count and the largest sizes of its fields. The sizes may be too high but are
// meant not to be too low, so members are counted even where rowFor() might drop them.
std::optional<PlainExportLoginRow> PlainExportService::loginRowFor(const VaultItem& row, const Json& payload,
                                                                   const PlainExportLabels& labels) {
  if (!payload.is_object() || row.deleted || payloadDeleted(payload) || !isAutofillLoginCategory(row.categoryType)) {
    return std::nullopt;
  }
  PlainExportLoginRow out;
  const auto addField = [&out](qsizetype label, qsizetype value, qsizetype separators) {
    ++out.fieldCount;
    out.longestLabel = std::max(out.longestLabel, label);
    out.longestValue = std::max(out.longestValue, value);
    // Four covers the longer of the two forms rowFor() writes: a blank line before the field and
    // `:` with a line break after its label. The one-line form needs three.
    out.textLength += label + value + 4;
    out.mostSeparators = std::max(out.mostSeparators, separators);
  };
  const auto labelOf = [&labels](const std::string& key) {
    const QString name = fromUtf8(key);
    return labels.fieldLabel ? labels.fieldLabel(name) : name;
  };
  // The members the columns take from, with their texts; every other member is only measured.
  struct Member {
    const TakenKey* taken;
    const std::string* key;
    QString text;
  };
  // The entries point into the payload and the static key list, which both stay unchanged until
  // the function ends. Up to eight members fit without a heap allocation.
  QVarLengthArray<Member, 8> members;
  for (auto it = payload.begin(); it != payload.end(); ++it) {
    if (skipped(it.key())) continue;
    if (const TakenKey* taken = takenKeyOf(it.key())) {
      QString text = textOf(it.value());
      if (!text.isEmpty()) members.append({taken, &it.key(), std::move(text)});
      continue;
    }
    // rowFor() drops these as well, because their text is empty.
    if (it->is_null() || (it->is_string() && it->get_ref<const Json::string_t&>().empty())) continue;
    addField(labelOf(it.key()).size(), mostTextUnits(it.value()), mostSeparators(it.value()));
  }
  // Each column takes the first of its keys, in the column's order, whose text is not blank; a member of the
  // column holding another text stays a field.
  std::array<QString, 5> columns;
  for (std::size_t column = 0; column < columns.size(); ++column) {
    const Member* first = nullptr;
    for (const Member& member : members) {
      if (member.taken->column != static_cast<int>(column) || member.text.trimmed().isEmpty()) continue;
      // Members come in the payload's order, not in the order of the alias list, so the ranks are
      // compared: `username` beats `email` wherever the two stand.
      if (!first || member.taken->rank < first->taken->rank) first = &member;
    }
    if (first) columns[column] = first->text;
  }
  for (Member& member : members) {
    // Same rule as take(): a member with exactly the column's text is absorbed, any other becomes
    // a field. A blank text differs from an empty column and is counted too.
    if (member.text != columns[static_cast<std::size_t>(member.taken->column)]) {
      addField(labelOf(*member.key).size(), member.text.size(), separatorsIn(member.text));
    }
    release(member.text);
  }
  // Notes get no cell here and count by length alone. The members have let go of their copies in
  // the loop above, so release() can overwrite the last one.
  out.textLength += columns[4].size();
  release(columns[4]);

  const auto custom = payload.find("customFields");
  if (custom != payload.end() && custom->is_array()) {
    for (const Json& element : *custom) {
      if (!element.is_object()) continue;
      const auto label = element.find("label");
      const auto value = element.find("value");
      // Label and value are measured without building their texts. A null member counts 4 although
      // rowFor() writes nothing for it, which keeps the result an upper bound.
      addField(label == element.end() ? 0 : mostTextUnits(*label), value == element.end() ? 0 : mostTextUnits(*value),
               value == element.end() ? 0 : mostSeparators(*value));
    }
  }
  // The tags line, counted whether or not the row would write it.
  qsizetype tagsLength = 0;
  qsizetype tagsSeparators = 0;
  const QStringList tags = VaultTags::tagsOf(payload);
  for (const QString& tag : tags) {
    const QString shown = labels.folderLabel ? labels.folderLabel(tag) : tag;
    // Two more per tag for the `; ` that joins them, and one more separator below. `Work` and
    // `Travel` count 6 + 8 = 14, while the joined text has 12 units.
    tagsLength += shown.size() + 2;
    tagsSeparators += separatorsIn(shown) + 1;
  }
  addField(labels.tagsLabel.size(), tagsLength, tagsSeparators);

  QString name = textOf(payload.value("title", Json()));
  if (name.isEmpty()) name = row.title;
  // The cells stand in the order rowFor() uses, so both kinds of row can be read by the same
  // positions.
  out.cells = {QString(),
               QString(),
               QStringLiteral("login"),
               guarded(name),
               QString(),
               QString(),
               QStringLiteral("0"),
               guarded(columns[2]),
               guarded(columns[0]),
               columns[1],
               columns[3]};
  return out;
}

QCoro::Task<int> PlainExportService::unreadableRowCount() {
  auto counting = _database.countVaultRows();
  const int stored = co_await std::move(counting);
  auto reading = _database.getAllVaultItemsWithPayloads(true);
  const VaultItemsWithPayloads readable = co_await std::move(reading);
  // The two readings are separate, so a row added between them could make the difference negative;
  // it is then reported as 0.
  co_return std::max(0, stored - static_cast<int>(readable.items.size()));
}

// Reads the vault afresh and builds the text only if exactly as many rows are unreadable as the
// caller expects.
QCoro::Task<QString> PlainExportService::createCsvContent(int expectedUnreadable, PlainExportLabels labels) {
  auto reading = _database.getAllVaultItemsWithPayloads(true);
  const VaultItemsWithPayloads all = co_await std::move(reading);
  auto counting = _database.countVaultRows();
  const int stored = co_await std::move(counting);
  bool anyLive = false;
  for (const VaultItem& item : all.items) {
    if (!item.deleted && !payloadDeleted(all.payloads.value(item.id))) {
      anyLive = true;
      break;
    }
  }
  // With 10 stored rows and 2 expected, 8 readable rows go on and 7 throw. The difference is not
  // cut off at 0 here, so more readable than stored rows throw as well, as does a vault without a
  // live item.
  if (stored - static_cast<int>(all.items.size()) != expectedUnreadable || !anyLive) {
    throw PlainExportIncompleteException();
  }
  co_return buildCsv(all.items, all.payloads, labels);
}

QCoro::Task<std::optional<QString>> PlainExportService::pickDesktopPath(QString title, QString proposedName,
                                                                       QWidget* parent) {
  auto asking = _dialogs->savePath(parent, FileDialogRequest{title, proposedName, {QStringLiteral("csv")}});
  std::optional<QString> path = co_await std::move(asking);
  co_return path;
}

QString PlainExportService::writeFile(const QString& chosen, const QByteArray& bytes) {
  return writeChosenFile(*_io, chosen, QStringLiteral("csv"), bytes);
}

// Returns none when no path was chosen, true when the file was written, and false when the vault
// was locked or a step failed. Failures in the dialog, the reading and the writing are logged by
// kind and do not reach the caller as exceptions.
QCoro::Task<std::optional<bool>> PlainExportService::exportCsv(int expectedUnreadable,
                                                               std::function<bool()> isUnlocked,
                                                               QString dialogTitle, HoldLifecycle holdLifecycle,
                                                               PlainExportLabels labels, QWidget* parent) {
  const QString proposed = fileNameFor(QDateTime::fromMSecsSinceEpoch(_clock->nowMs()).date());
  std::optional<QString> path;
  {
    // The dialog takes the focus: without the hold, its focus loss could lock the vault.
    std::function<void()> release = holdLifecycle ? holdLifecycle() : std::function<void()>();
    // The hold has to end on both ways out of the dialog, and it does so before the lock state is
    // asked and the vault is read.
    try {
      auto picking = pickDesktopPath(dialogTitle, proposed, parent);
      path = co_await std::move(picking);
    } catch (...) {
      if (release) release();
      log::print(QStringLiteral("Plain export: failed (") + errorKind(std::current_exception()) + u')');
      co_return false;
    }
    if (release) release();
  }
  // A blank path is treated like a cancelled dialog.
  if (!path || path->trimmed().isEmpty()) co_return std::nullopt;
  // Asked anew at each call: once after the dialog and once before writing. A caller that passes
  // no function relies on CryptoService alone.
  const auto unlocked = [&isUnlocked] { return CryptoService::isUnlocked() && (!isUnlocked || isUnlocked()); };
  if (!unlocked()) {
    log::print(QStringLiteral("Plain export: vault locked while the dialog was open, nothing written"));
    co_return false;
  }
  QByteArray bytes;
  std::optional<bool> result;
  try {
    auto building = createCsvContent(expectedUnreadable, std::move(labels));
    QString content = co_await std::move(building);
    bytes = content.toUtf8();
    // The text exists twice at this point; the UTF-16 form is overwritten as soon as the UTF-8
    // bytes are made.
    wipe(content);
    // Building waits for the database, so the vault may have been locked since the first check;
    // then the finished bytes are dropped.
    if (unlocked()) {
      lastExportPath = writeFile(*path, bytes);
      result = true;
    } else {
      log::print(QStringLiteral("Plain export: vault locked while the file was built, nothing written"));
      result = false;
    }
  } catch (...) {
    log::print(QStringLiteral("Plain export: failed (") + errorKind(std::current_exception()) + u')');
    result = false;
  }
  // Stands after the handler so that the bytes are overwritten whether the file was written, the
  // vault was locked or the write failed.
  wipe(bytes);
  co_return result;
}

const Provider<PlainExportService> plainExportServiceProvider(
    "plainExportService", [](ProviderScope& scope) { return std::make_shared<PlainExportService>(scope); });

}  // namespace kv
