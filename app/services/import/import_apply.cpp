// The apply of a reviewed selection: the re-check against a fresh preview, the payloads of new and replaced
// items, and the one import write.

#include "app/services/import/import_service.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QElapsedTimer>

#include <chrono>

#include "app/models/custom_field.h"
#include "app/models/vault_tags.h"
#include "app/services/crypto_service.h"
#include "app/services/database_service.h"
#include "app/services/import/import_identity.h"
#include "app/services/plain_export_service.h"
#include "platform/crypto/uuid.h"
#include "platform/log/log.h"

namespace kv {

namespace {

// Longest time in milliseconds that apply works on rows before it yields to the event loop. It is
// checked only between rows, so one long row can exceed it.
constexpr qint64 kSliceMs = 8;
constexpr qint64 kColor = 4278190080LL;

// Order matters: keyOf takes the first key whose stored value counts, so an earlier key wins when
// several hold different names.
const QStringList& usernameKeys() {
  static const QStringList keys = {"username",          "field_username",          "field_email",
                                   "email",             "field_login",             "field_username_or_email",
                                   "field_email_or_username", "field_email_or_phone"};
  return keys;
}

// Also searched in order. A replace updates only keys listed here, so a password stored under
// another key would keep its old value.
const QStringList& replacePasswordKeys() {
  static const QStringList keys = {"password",          "field_password",          "accountPassword",
                                   "loginPassword",     "field_accountPassword",   "field_loginPassword",
                                   "wifiPassword"};
  return keys;
}

QString defaultTagOf(ImportItemKind kind) {
  switch (kind) {
    case ImportItemKind::card:
    case ImportItemKind::bankAccount:
      return QStringLiteral("Finance");
    case ImportItemKind::identity:
      return QStringLiteral("Personal");
    default:
      return QStringLiteral("General");
  }
}

bool blank(const QString& text) { return text.trimmed().isEmpty(); }

Json text(const QString& value) { return toJson(value); }

std::optional<QString> stringAt(const Json& map, const QString& key) { return jsonString(map, toUtf8(key)); }

// Whether the stored value is absent, null or a blank text; another type counts as present.
bool lacks(const Json& stored, const QString& key) {
  const std::string k = toUtf8(key);
  if (!stored.is_object() || !stored.contains(k)) return true;
  const Json& value = stored.at(k);
  if (value.is_null()) return true;
  return value.is_string() && blank(fromUtf8(value.get_ref<const std::string&>()));
}

// A password counts when it is not empty (white space included); other values when they are not blank.
bool counts(const QString& value, bool password) { return password ? !value.isEmpty() : !blank(value); }

// Finds the key a stored item really uses. With username " " and email "ann" the blank one is
// passed over and "email" is returned; the fallback comes back only when no key counts.
QString keyOf(const Json& stored, const QStringList& keys, const QString& fallback, bool password) {
  for (const QString& key : keys) {
    const std::optional<QString> value = stringAt(stored, key);
    if (value && counts(*value, password)) return key;
  }
  return fallback;
}

// Writes value under the key in use, and under every other key that held the same secret.
std::optional<QString> writeAlike(const Json& stored, Json& written, const QStringList& keys, const QString& fallback,
                                  const QString& value, bool password) {
  const QString key = keyOf(stored, keys, fallback, password);
  const std::optional<QString> old = stringAt(stored, key);
  written[toUtf8(key)] = text(value);
  // Without this check a missing old value would equal every other missing key, since two empty
  // optionals compare equal, and the new value would be written under all of them.
  if (old && counts(*old, password)) {
    for (const QString& other : keys) {
      if (other != key && stringAt(stored, other) == old) written[toUtf8(other)] = text(value);
    }
  }
  // The value before the write, which the password branch of replacedPayload turns into a history
  // entry.
  return old;
}

}  // namespace

QString ImportFieldLabels::of(ImportFieldLabel label) const {
  if (const auto found = labels.constFind(label); found != labels.constEnd()) return *found;
  static const QMap<ImportFieldLabel, QString> english = {
      {ImportFieldLabel::notes, "Notes"},
      {ImportFieldLabel::website, "Website"},
      {ImportFieldLabel::email, "Email"},
      {ImportFieldLabel::phone, "Phone"},
      {ImportFieldLabel::address, "Address"},
      {ImportFieldLabel::company, "Company"},
      {ImportFieldLabel::username, "Username"},
      {ImportFieldLabel::honorific, "Title"},
      {ImportFieldLabel::passportNumber, "Passport number"},
      {ImportFieldLabel::licenseNumber, "License number"},
      {ImportFieldLabel::socialSecurityNumber, "Social security number"},
      {ImportFieldLabel::cardBrand, "Card brand"},
      {ImportFieldLabel::privateKey, "Private key"},
      {ImportFieldLabel::publicKey, "Public key"},
      {ImportFieldLabel::fingerprint, "Fingerprint"},
      {ImportFieldLabel::placeOfIssue, "Place of issue"},
      {ImportFieldLabel::accountHolder, "Account holder"},
      {ImportFieldLabel::routingNumber, "Routing number"},
      {ImportFieldLabel::country, "Country"},
      {ImportFieldLabel::documentType, "Document type"},
      {ImportFieldLabel::bank, "Bank"},
  };
  if (const auto found = english.constFind(label); found != english.constEnd()) return *found;
  return enumText(label).section(QLatin1Char('.'), 1);
}

ImportApplyResult ImportApplyResult::_refused(ImportApplyStatus status, const ImportSelectionCheck& check,
                                              const ImportParseResult& result,
                                              std::optional<ImportPreview> freshPreview) {
  ImportApplyResult refused;
  refused.status = status;
  refused.alreadyInVault = check.alreadyInVault;
  refused.skippedRows = static_cast<int>(result.skipped.size());
  refused.freshPreview = std::move(freshPreview);
  return refused;
}

// Compares the two reviews row by row at the same index. A difference in a row that would be
// written makes the reviewed choice void, and apply then writes nothing.
bool ImportService::_stillStands(const ImportReview& reviewed, const ImportReview& fresh,
                                 const ImportReviewSelection& selection) {
  if (reviewed.rows.size() != fresh.rows.size()) return false;
  for (qsizetype i = 0; i < reviewed.rows.size(); ++i) {
    const ImportReviewRow& row = reviewed.rows[i];
    const ImportRowChoice choice = selection[row.position];
    // Changes that touch only skipped rows do not stop the import.
    if (choice.action == ImportRowAction::skip) continue;
    const ImportReviewRow& now = fresh.rows[i];
    // Both reviews come from one parse: the same line of the file holds the same position, and a candidate
    // equal in content from another line differs in its number, unit, part or order.
    if (now.position != row.position || !(now.candidate == row.candidate) || now.group != row.group) return false;
    if (choice.action == ImportRowAction::replace) {
      const std::optional<ImportReviewTarget> before = row.replaceTargetById(choice.targetId);
      const std::optional<ImportReviewTarget> after = now.replaceTargetById(choice.targetId);
      // The target must be present in both reviews with the same ciphertext, so a changed payload
      // is noticed without decrypting anything.
      if (!before || !after || before->encryptedPayload != after->encryptedPayload) return false;
    }
  }
  return true;
}

// Builds the unencrypted payload of a candidate. New items store all of it; for replacements only
// its customFields list is used, since replacedPayload merges the other values itself.
Json ImportService::payloadFor(const ImportCandidate& c, const ImportFieldLabels& labels) {
  Json payload = Json::object();
  Json fields = Json::array();
  switch (c.kind) {
    case ImportItemKind::login:
      payload["username"] = text(c.username);
      payload["password"] = text(c.password);
      payload["url"] = text(c.url);
      payload["notes"] = text(c.notes);
      if (c.totp) payload["field_totp_seed"] = text(*c.totp);
      payload["credentialType"] = "website";
      break;
    case ImportItemKind::note:
      payload["note"] = text(c.notes);
      if (c.totp) payload["field_totp_seed"] = text(*c.totp);
      break;
    default:
      for (const QString& key : importKindFields(c.kind)) payload[toUtf8(key)] = text(c.field(key));
      if (c.totp) payload["field_totp_seed"] = text(*c.totp);
      // Notes of these kinds are kept as a custom field, placed ahead of the candidate's own ones.
      if (!blank(c.notes)) {
        fields.push_back(
            CustomFieldData::create(FieldFormat::multiline, labels.of(ImportFieldLabel::notes), c.notes, false)
                .toJson());
      }
      break;
  }
  payload["category"] = text(defaultTagOf(c.kind));

  QStringList kept;
  for (const QString& tag : c.tags) {
    const QString cleaned = VaultTags::clean(tag);
    if (cleaned.isEmpty()) continue;
    // A default tag is kept under the name defaultOf returns, a reserved one that is not a default
    // is dropped, and any other is kept as cleaned.
    if (const std::optional<QString> english = VaultTagNames::defaultOf(cleaned)) {
      kept.append(*english);
    } else if (!VaultTagNames::isReserved(cleaned)) {
      kept.append(cleaned);
    }
  }
  if (!kept.isEmpty()) VaultTags::writeTags(payload, kept);

  for (const ImportCustomField& field : c.customFields) {
    // A field with a name but no value is kept; one with neither is dropped, even if it has a
    // label.
    if (field.value.isEmpty() && field.name.isEmpty()) continue;
    FieldFormat format = FieldFormat::text;
    if (field.format) {
      format = *field.format;
    } else if (field.label) {
      format = labelFormat(*field.label);
    }
    const QString label = field.label ? labels.of(*field.label) : field.name;
    const bool lineBreak = field.value.contains(QLatin1Char('\n')) || field.value.contains(QLatin1Char('\r'));
    // A line break moves only text and password fields to multiline. Other formats stay as they
    // are, whatever the value holds.
    const FieldFormat stored =
        lineBreak && (format == FieldFormat::text || format == FieldFormat::password) ? FieldFormat::multiline
                                                                                        : format;
    // Asks about the format before the switch to multiline, so a password of several lines is
    // still judged as a password.
    const bool hidden = field.hidden || isSecureByDefault(format);
    fields.push_back(CustomFieldData::create(stored, label, field.value, hidden).toJson());
  }
  // The key is left out when there are no fields, so readers must test for it, as replacedPayload
  // does.
  if (!fields.empty()) payload["customFields"] = std::move(fields);
  return payload;
}

// Takes its arguments by value because a coroutine can be suspended after the caller's expressions
// are gone; the copies live in its frame.
QCoro::Task<VaultItem> ImportService::_toVaultItem(ImportCandidate c, std::int64_t createdAt,
                                                   ImportFieldLabels labels) {
  QString category;
  for (const auto& [kind, type] : importKindCategories()) {
    if (kind == c.kind) category = type;
  }
  Json payload = payloadFor(c, labels);
  payload["title"] = text(c.title);
  payload["category_type"] = text(category);
  payload["color"] = kColor;
  payload["created_at"] = createdAt;
  payload["updated_at"] = createdAt;
  payload["deleted"] = 0;
  QByteArray json = dumpJson(payload);
  QString plain = QString::fromUtf8(json);
  // Plaintext is overwritten once it has been used: the bytes after decoding, the string after
  // encryption has finished.
  wipe(json);
  auto sealing = CryptoService::encrypt(plain);
  QString sealed = co_await std::move(sealing);
  wipe(plain);
  VaultItem item;
  item.id = crypto::uuidV4();
  item.title = c.title;
  item.categoryType = category;
  item.encryptedPayload = std::move(sealed);
  item.color = kColor;
  item.createdAt = createdAt;
  item.updatedAt = createdAt;
  co_return item;
}

// Merges a candidate into a stored item. Username, password, note text and kind fields are
// overwritten when the import has a value; url, login notes and the TOTP seed only fill gaps;
// custom fields are appended. Other stored keys survive, except trashed_at.
Json ImportService::replacedPayload(const Json& stored, const ImportCandidate& c, const ImportFieldLabels& labels,
                                    std::int64_t nowMs) {
  // Changes go into written while stored stays as read, so every lookup below sees the old values.
  Json written = parseJson(dumpJson(stored));
  const Json imported = payloadFor(c, labels);
  switch (c.kind) {
    case ImportItemKind::login: {
      if (!blank(c.username)) writeAlike(stored, written, usernameKeys(), "username", c.username, false);
      if (!c.password.isEmpty()) {
        const std::optional<QString> old =
            writeAlike(stored, written, replacePasswordKeys(), "password", c.password, true);
        // Importing the same password again adds no history entry. When "a" is replaced by "b",
        // the entry holds "a" and the time of the import.
        if (old && !old->isEmpty() && *old != c.password) {
          Json history = Json::array();
          Json entry = Json::object();
          entry["password"] = text(*old);
          entry["changedAt"] = nowMs;
          history.push_back(std::move(entry));
          // The new entry is already first, so earlier ones follow in their order and the trim
          // below removes from the far end. Entries that are not objects are dropped.
          if (stored.contains("passwordHistory") && stored.at("passwordHistory").is_array()) {
            for (const Json& earlier : stored.at("passwordHistory")) {
              if (earlier.is_object()) history.push_back(earlier);
            }
          }
          while (history.size() > static_cast<size_t>(vault_item::kMaxPasswordHistory)) history.erase(history.size() - 1);
          written["passwordHistory"] = std::move(history);
        }
      }
      // Any of the three keys may hold the address of a stored login, and one filled key is enough
      // to keep it.
      if (!blank(c.url) && lacks(stored, "url") && lacks(stored, "field_url") && lacks(stored, "website")) {
        written["url"] = text(c.url);
      }
      if (!blank(c.notes) && lacks(stored, "notes")) written["notes"] = text(c.notes);
      break;
    }
    case ImportItemKind::note:
      if (!blank(c.notes)) written["note"] = text(c.notes);
      break;
    default:
      for (const QString& key : importKindFields(c.kind)) {
        const QString value = c.field(key);
        // A blank value in the import never erases a stored one.
        if (!blank(value)) written[toUtf8(key)] = text(value);
      }
      break;
  }
  if (c.totp && lacks(stored, "field_totp_seed")) written["field_totp_seed"] = text(*c.totp);
  if (imported.contains("customFields") && !imported.at("customFields").empty()) {
    Json list = Json::array();
    if (stored.contains("customFields") && stored.at("customFields").is_array()) list = stored.at("customFields");
    for (const Json& field : imported.at("customFields")) {
      bool has = false;
      for (const Json& present : list) {
        // A field is a duplicate only if both label and value match: importing PIN 1 over a stored
        // PIN 2 keeps both. The list grows as it is searched, so repeats within the import are
        // caught too.
        if (present.is_object() && present.contains("label") && present.contains("value") &&
            present.at("label") == field.at("label") && present.at("value") == field.at("value")) {
          has = true;
          break;
        }
      }
      if (!has) list.push_back(field);
    }
    written["customFields"] = std::move(list);
  }
  written.erase("trashed_at");
  return written;
}

// Checks the selection against the reviewed preview, builds a fresh preview and compares both,
// prepares all items in memory, then writes them in one call. The refusals before that call
// therefore leave the vault as it was. Arguments are taken by value to outlive the suspensions.
QCoro::Task<ImportApplyResult> ImportService::apply(ImportPreview reviewedPreview, ImportReviewSelection selection,
                                                    PlainExportLabels plainLabels, ImportFieldLabels fieldLabels) {
  _requireUnlocked();
  const ImportParseResult& result = reviewedPreview.result;
  const ImportSelectionCheck reviewedCheck = reviewedPreview.review.check(selection);
  if (!reviewedCheck.invalidRows.isEmpty() || !reviewedCheck.sameTargetRows.isEmpty()) {
    co_return ImportApplyResult::_refused(ImportApplyStatus::invalidSelection, reviewedCheck, result);
  }
  auto previewing = previewFor(result, plainLabels);
  ImportPreview fresh = co_await std::move(previewing);
  if (!_stillStands(reviewedPreview.review, fresh.review, selection)) {
    log::print(QStringLiteral("Import: the vault changed since the preview, nothing written"));
    const ImportSelectionCheck freshCheck = fresh.review.check(selection);
    co_return ImportApplyResult::_refused(ImportApplyStatus::changedSincePreview, freshCheck, result, fresh);
  }
  const ImportSelectionCheck check = fresh.review.check(selection);
  if (!check.canImport()) {
    co_return ImportApplyResult::_refused(ImportApplyStatus::invalidSelection, check, result);
  }

  // One time for the whole import: it dates new items, password history entries and the write
  // itself.
  const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
  QList<VaultItem> newItems;
  QList<VaultReplacement> replacements;
  int totpDropped = 0;
  QElapsedTimer slice;
  slice.start();
  for (const ImportReviewRow& row : fresh.review.rows) {
    if (slice.elapsed() >= kSliceMs) {
      // A zero sleep still goes through the event loop, so pending events run between slices.
      co_await QCoro::sleepFor(std::chrono::milliseconds(0));
      slice.restart();
    }
    const ImportRowChoice choice = selection[row.position];
    if (!row.actions().contains(choice.action)) {
      co_return ImportApplyResult::_refused(ImportApplyStatus::invalidSelection, check, result);
    }
    if (choice.action == ImportRowAction::skip) continue;
    if (choice.action == ImportRowAction::add) {
      // Gives each new item its own millisecond in row order: with now at 1000, the first three
      // get 1000, 1001 and 1002.
      auto sealing = _toVaultItem(row.candidate, now + newItems.size(), fieldLabels);
      VaultItem item = co_await std::move(sealing);
      newItems.append(std::move(item));
    } else {
      const std::optional<ImportReviewTarget> target = row.replaceTargetById(choice.targetId);
      if (!target) co_return ImportApplyResult::_refused(ImportApplyStatus::invalidSelection, check, result);
      VaultReplacement replacement;
      replacement.targetId = target->id;
      // _stillStands has already matched this to the ciphertext in the reviewed preview.
      replacement.expectedCipher = target->encryptedPayload;
      // Merges into the payload passed in at write time. Everything is captured by copy, so the
      // callback does not depend on this loop's row.
      replacement.apply = [candidate = row.candidate, fieldLabels, now](Json storedPayload) {
        return replacedPayload(storedPayload, candidate, fieldLabels, now);
      };
      replacement.trashedCopyId = crypto::uuidV4();
      replacements.append(std::move(replacement));
    }
    // Skipped rows have left the loop body above, so only rows to be imported are counted.
    if (row.candidate.totpDropped) ++totpDropped;
  }
  // The awaits above gave the vault time to lock, so this is asked again right before the write.
  _requireUnlocked();

  DatabaseService& database = _scope.read(databaseServiceProvider);
  // C++ does not allow co_await inside a catch handler, so the handler only sets this flag and the
  // new preview is built after it.
  bool changed = false;
  try {
    auto writing = database.writeImport(std::move(newItems), now, std::move(replacements));
    co_await std::move(writing);
  } catch (const VaultRowChangedException&) {
    changed = true;
  }
  if (changed) {
    _requireUnlocked();
    log::print(QStringLiteral("Import: an item to replace changed while writing, nothing written"));
    auto again = previewFor(result, plainLabels);
    ImportPreview after = co_await std::move(again);
    const ImportSelectionCheck afterCheck = after.review.check(selection);
    co_return ImportApplyResult::_refused(ImportApplyStatus::changedSincePreview, afterCheck, result, after);
  }
  log::print(QStringLiteral("Import: %1 added, %2 added separately, %3 replaced, %4 skipped, %5 already in the vault")
                 .arg(check.added)
                 .arg(check.addedSeparately)
                 .arg(check.replaced)
                 .arg(check.skipped)
                 .arg(check.alreadyInVault));
  ImportApplyResult done;
  done.status = ImportApplyStatus::done;
  done.added = check.added;
  done.addedSeparately = check.addedSeparately;
  done.replaced = check.replaced;
  done.skipped = check.skipped;
  done.alreadyInVault = check.alreadyInVault;
  done.skippedRows = static_cast<int>(result.skipped.size());
  done.totpDropped = totpDropped;
  co_return done;
}

}  // namespace kv
