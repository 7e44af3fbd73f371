/*
 * Turns the import's enums, errors and row views into texts of the catalogue, and builds the label
 * functions for a plain export. Callers pass the catalogue each time, so a text follows the
 * language of that call. The switches have no default branch, which lets the compiler warn when an
 * enum gains a value; the return after each one serves a value that no case names. Texts about
 * errors, skipped rows and leftover export files build on sourceName() and position().
 */
#include "app/ui/texts/import_text.h"

#include <QSet>

#include "app/l10n/app_localizations.h"
#include "app/models/catalogue_lookup.h"
#include "app/models/category_presets.h"
#include "app/services/import/import_source.h"

namespace kv {

// formatError() and deleteExportReminder() put this name inside their own sentences, so it has to
// read well there too.
QString ImportText::sourceName(const AppLocalizations& t, ImportSourceId id) {
  switch (id) {
    case ImportSourceId::applePasswords: return t.importSourceApple();
    case ImportSourceId::googleChrome: return t.importSourceGoogle();
    case ImportSourceId::firefox: return t.importSourceFirefox();
    case ImportSourceId::bitwarden: return t.importSourceBitwarden();
    case ImportSourceId::onePassword: return t.importSourceOnePassword();
    case ImportSourceId::lastPass: return t.importSourceLastPass();
    case ImportSourceId::dashlane: return t.importSourceDashlane();
    case ImportSourceId::protonPass: return t.importSourceProtonPass();
    case ImportSourceId::genericCsv: return t.importSourceGenericCsv();
    case ImportSourceId::credentialExchange: return t.importSourceCredentialExchange();
  }
  return {};
}

QString ImportText::sourceDetail(const AppLocalizations& t, ImportSourceId id) {
  switch (id) {
    case ImportSourceId::applePasswords: return t.importSourceAppleDetail();
    case ImportSourceId::googleChrome: return t.importSourceGoogleDetail();
    case ImportSourceId::firefox: return t.importSourceFirefoxDetail();
    case ImportSourceId::bitwarden: return t.importSourceBitwardenDetail();
    case ImportSourceId::onePassword: return t.importSourceOnePasswordDetail();
    case ImportSourceId::lastPass: return t.importSourceLastPassDetail();
    case ImportSourceId::dashlane: return t.importSourceDashlaneDetail();
    case ImportSourceId::protonPass: return t.importSourceProtonPassDetail();
    case ImportSourceId::genericCsv: return t.importSourceGenericCsvDetail();
    case ImportSourceId::credentialExchange: return t.importSourceCredentialExchangeDetail();
  }
  return {};
}

// No value means the source has no steps to show, which a caller can tell apart from an empty
// text.
std::optional<QString> ImportText::sourceSteps(const AppLocalizations& t, ImportSourceId id) {
  switch (id) {
    case ImportSourceId::applePasswords: return std::nullopt;
    case ImportSourceId::googleChrome: return t.importSourceGoogleSteps();
    case ImportSourceId::firefox: return t.importSourceFirefoxSteps();
    case ImportSourceId::bitwarden: return t.importSourceBitwardenSteps();
    case ImportSourceId::onePassword: return t.importSourceOnePasswordSteps();
    case ImportSourceId::lastPass: return t.importSourceLastPassSteps();
    case ImportSourceId::dashlane: return t.importSourceDashlaneSteps();
    case ImportSourceId::protonPass: return t.importSourceProtonPassSteps();
    case ImportSourceId::genericCsv: return t.importSourceGenericCsvSteps();
    // The detail text doubles as the steps here, so a change to it shows in both places.
    case ImportSourceId::credentialExchange: return t.importSourceCredentialExchangeDetail();
  }
  return std::nullopt;
}

// Takes the extensions without their dot: "csv" and "zip" put ".csv, .zip" into the title. An
// empty list puts in an empty text.
QString ImportText::pickerTitleFor(const AppLocalizations& t, const QStringList& extensions) {
  QStringList dotted;
  for (const QString& extension : extensions) dotted.append(QLatin1Char('.') + extension);
  return t.importPickerTitleFor(dotted.join(QStringLiteral(", ")));
}

QString ImportText::pickerTitle(const AppLocalizations& t, const ImportSource& source) {
  return pickerTitleFor(t, source.fileExtensions());
}

// Picks the message by the error's kind, after one exception for credentialExchange. `named`
// matters only for missing columns, where it decides whether the source may be mentioned.
QString ImportText::formatError(const AppLocalizations& t, const ImportFormatException& e, bool named) {
  using E = ImportFormatError;
  const bool exchange = e.source == ImportSourceId::credentialExchange;
  // For this source the three errors share one message. Its other errors, such as tooLarge or
  // unsupportedVersion, go on to the switch. An error without a source compares unequal and goes
  // on as well.
  if (exchange && (e.error == E::invalidStructure || e.error == E::empty || e.error == E::notUtf8)) {
    return t.importErrorExchangeInvalid();
  }
  // Only the missing-columns messages use this; details "url" and "password" read "url, password".
  const QString columns = e.details.join(QStringLiteral(", "));
  switch (e.error) {
    case E::empty: return t.importErrorEmpty();
    case E::tooLarge: return t.importErrorTooLarge();
    // The number is a literal here and does not come from the exception, so a changed row limit
    // has to be changed here too.
    case E::tooManyRows: return t.importErrorTooManyRows(10000);
    case E::notUtf8: return t.importErrorNotText();
    case E::unterminatedQuote: return t.importErrorDamaged(e.row.value_or(0));
    case E::missingColumns:
      // Tested before `named`, so a generic file gets this message either way and its column names
      // are not listed.
      if (e.source == ImportSourceId::genericCsv) return t.importMapNeedsPassword();
      if (!named) return t.importErrorMissingColumnsAny(columns);
      // This test also guards the line below: past it e.source is known to hold a value, so it can
      // be dereferenced for the name.
      if (!e.source || e.source == ImportSourceId::applePasswords) return t.importErrorMissingColumns(columns);
      return t.importErrorMissingColumnsFor(sourceName(t, *e.source), columns);
    case E::archiveDamaged: return t.importErrorZipDamaged();
    case E::archiveEncrypted: return t.importErrorZipEncrypted();
    case E::archiveUnsupported: return t.importErrorZipUnsupported();
    case E::noPasswordFile: return t.importErrorZipNoPasswordFile();
    case E::multiplePasswordFiles: return t.importErrorZipMultiplePasswordFiles();
    case E::encryptedExport: return t.importErrorEncryptedExport();
    case E::unsupportedVersion: return t.importErrorExchangeVersion();
    // Reached with invalidStructure only for sources other than credentialExchange, which returned
    // above.
    case E::invalidStructure:
    case E::otherSource: return t.importErrorInvalidFile();
  }
  return t.importErrorInvalidFile();
}

QString ImportText::deleteExportReminder(const AppLocalizations& t, ImportSourceId id) {
  // This source has a reminder of its own that takes no source name; the others share one sentence
  // with the name filled in.
  if (id == ImportSourceId::applePasswords) return t.importDeleteFileMobile();
  return t.importDeleteExportReminder(sourceName(t, id));
}

ImportFieldLabels ImportText::fieldLabels(const AppLocalizations& t) {
  using L = ImportFieldLabel;
  ImportFieldLabels labels;
  // The texts are read now, so the result keeps the language `t` had at this call and must be
  // built again after a change of language.
  labels.labels = {
      {L::notes, t.importFieldNotes()},
      {L::website, t.importFieldWebsite()},
      {L::email, t.importFieldEmail()},
      {L::phone, t.importFieldPhone()},
      {L::address, t.importFieldAddress()},
      {L::company, t.importFieldCompany()},
      {L::username, t.importFieldUsername()},
      {L::honorific, t.importFieldHonorific()},
      {L::passportNumber, t.importFieldPassportNumber()},
      {L::licenseNumber, t.importFieldLicenseNumber()},
      {L::socialSecurityNumber, t.importFieldSocialSecurityNumber()},
      {L::cardBrand, t.importFieldCardBrand()},
      {L::privateKey, t.importFieldPrivateKey()},
      {L::publicKey, t.importFieldPublicKey()},
      {L::fingerprint, t.importFieldFingerprint()},
      {L::placeOfIssue, t.importFieldPlaceOfIssue()},
      {L::accountHolder, t.importFieldAccountHolder()},
      {L::routingNumber, t.importFieldRoutingNumber()},
      {L::country, t.importFieldCountry()},
      {L::documentType, t.importFieldDocumentType()},
      {L::bank, t.importFieldBank()},
      {L::validFrom, t.importFieldValidFrom()},
  };
  return labels;
}

QString ImportText::csvFieldName(const AppLocalizations& t, std::optional<ImportCsvField> field) {
  // No field means that the column is left out of the import, which is a choice the user sees by
  // name.
  if (!field) return t.importMapIgnore();
  switch (*field) {
    case ImportCsvField::title: return t.importFieldTitle();
    // The url, username and notes columns use the same catalogue texts as fieldLabels(), so a
    // field has one name in both places.
    case ImportCsvField::url: return t.importFieldWebsite();
    case ImportCsvField::username: return t.importFieldUsername();
    case ImportCsvField::password: return t.importFieldPassword();
    case ImportCsvField::notes: return t.importFieldNotes();
    case ImportCsvField::totp: return t.importFieldTotp();
    case ImportCsvField::tag: return t.tag();
  }
  return t.importMapIgnore();
}

// Says where a row stands, counted in lines or in items as `unit` tells. With a part, that place
// is set inside a second text: number 7 and part "a.csv" give the text for place 7, wrapped in the
// one that names the file.
QString ImportText::position(const AppLocalizations& t, int number, ImportRowUnit unit,
                             const std::optional<QString>& part) {
  const QString place = unit == ImportRowUnit::line ? t.importPositionLine(number) : t.importPositionItem(number);
  return part ? t.importPositionInFile(place, *part) : place;
}

QString ImportText::skippedRow(const AppLocalizations& t, const ImportSkippedRow& row) {
  if (row.reason == ImportSkipReason::emptyCredentials && row.unit == ImportRowUnit::line && !row.part) {
    return t.importSkipEmptyCredentials(row.number);
  }
  const QString where = position(t, row.number, row.unit, row.part);
  switch (row.reason) {
    case ImportSkipReason::emptyCredentials: return t.importSkipNoCredentials(where);
    case ImportSkipReason::emptyItem: return t.importSkipEmptyItem(where);
    case ImportSkipReason::unsupportedType: return t.importSkipUnsupportedType(where);
    case ImportSkipReason::tooLong: return t.importSkipTooLong(where);
    case ImportSkipReason::inTrash: return t.importSkipInTrash(where);
  }
  // With a reason that no case names, the reader still learns which row was left out.
  return where;
}

QString ImportText::notCarried(const AppLocalizations& t, ImportNotCarried what) {
  using N = ImportNotCarried;
  switch (what) {
    case N::passkeys: return t.importNotCarriedPasskeys();
    case N::wifiPasswords: return t.importNotCarriedWifi();
    case N::sharedGroupPasswords: return t.importNotCarriedShared();
    case N::signInWithApple: return t.importNotCarriedSignInWithApple();
    case N::attachments: return t.importNotCarriedAttachments();
    case N::passwordHistory: return t.importNotCarriedPasswordHistory();
    case N::personalInfo: return t.importNotCarriedPersonalInfo();
    case N::emailAliases: return t.importNotCarriedAliases();
    // The folder names come from the catalogue, the same texts that plainExportLabels() uses.
    // Their order here must match the order of the message's parameters.
    case N::folders: return t.importNotCarriedFolders(t.general(), t.finance(), t.personal());
    case N::masterPasswordReprompt: return t.importNotCarriedReprompt();
    case N::unreadableValues: return t.importNotCarriedUnreadable();
  }
  return {};
}

QString ImportText::reviewGroup(const AppLocalizations& t, ImportReviewGroup group) {
  switch (group) {
    case ImportReviewGroup::newItem: return t.importReviewGroupNew();
    case ImportReviewGroup::changedPassword: return t.importReviewGroupChanged();
    case ImportReviewGroup::otherAccount: return t.importReviewGroupOtherAccount();
    case ImportReviewGroup::alreadyInVault: return t.importReviewGroupAlreadyInVault();
  }
  return {};
}

// The group changes only the wording of add; replace and skip read the same in each group.
QString ImportText::reviewAction(const AppLocalizations& t, ImportReviewGroup group, ImportRowAction action) {
  switch (action) {
    case ImportRowAction::add:
      // Outside the newItem group the row is shown beside something related to it, so adding it is
      // worded as a separate entry.
      return group == ImportReviewGroup::newItem ? t.importReviewActionAdd() : t.importReviewActionAddSeparately();
    case ImportRowAction::replace: return t.importReviewActionReplace();
    case ImportRowAction::skip: return t.importReviewActionSkip();
  }
  return {};
}

// Shows one problem at a time: the first in the list, so the order in which problems() returns
// them sets the priority. When that one is solved, the next call shows the one after it. No value
// means nothing stands in the way.
std::optional<QString> ImportText::reviewProblem(const AppLocalizations& t, const ImportSelectionCheck& check) {
  const QList<ImportSelectionProblem> problems = check.problems();
  if (problems.isEmpty()) return std::nullopt;
  switch (problems.first()) {
    case ImportSelectionProblem::sameTargetTwice: return t.importReviewSameTargetTwice();
    case ImportSelectionProblem::invalidChoice: return t.importReviewVaultChanged();
    case ImportSelectionProblem::nothingSelected: return t.importReviewNothingSelected();
  }
  return std::nullopt;
}

// Names the accounts the row was matched with. It and reviewRelatedSites() split the targets by
// sameMainDomainOnly, so no target appears in both texts.
std::optional<QString> ImportText::reviewInVault(const AppLocalizations& t, const ImportRowView& row) {
  QStringList names;
  for (const ImportTargetView& target : row.targets) {
    if (target.sameMainDomainOnly) continue;
    // An empty username would leave a gap between two commas, so a text stands in for it: "anna"
    // and "" become "anna" and the no-username text.
    names.append(target.username.isEmpty() ? t.importReviewNoUsername() : target.username);
  }
  // Reached without names when the row has no targets or only related sites; the caller then gets
  // no value instead of a sentence with an empty list.
  if (names.isEmpty()) return std::nullopt;
  return t.importReviewInVault(names.join(QStringLiteral(", ")));
}

QStringList ImportText::reviewRelatedSites(const AppLocalizations& t, const ImportRowView& row) {
  QStringList sites;
  // The set only answers whether a host was seen; the list keeps the order of first appearance,
  // which a QSet does not.
  QSet<QString> seen;
  for (const ImportTargetView& target : row.targets) {
    // Targets on a.example, b.example and again a.example give two lines. A target without a host
    // is passed over, since the sentence would have nothing to name.
    if (!target.sameMainDomainOnly || target.host.isEmpty() || seen.contains(target.host)) continue;
    seen.insert(target.host);
    sites.append(t.importReviewRelatedSite(target.host));
  }
  return sites;
}

// Uses the category texts, so a kind has the same name here as the category in the rest of the
// catalogue's texts.
QString ImportText::kindLabel(const AppLocalizations& t, ImportItemKind kind) {
  switch (kind) {
    case ImportItemKind::login: return t.category_credential();
    case ImportItemKind::card: return t.category_creditCard();
    case ImportItemKind::identity: return t.category_identity();
    case ImportItemKind::note: return t.category_secureNote();
    case ImportItemKind::bankAccount: return t.category_bankAccount();
    case ImportItemKind::wifi: return t.category_wifiPassword();
  }
  return {};
}

QString ImportText::untitledName(const AppLocalizations& t) { return t.importUntitledItem(); }

// Returns functions that run later, during the export, so what they need is captured by value and
// not by reference to this call's locals.
PlainExportLabels plainExportLabels(const AppLocalizations& t) {
  const CatalogueLookup catalogue = catalogueLookupOf(t);
  PlainExportLabels labels;
  labels.fieldLabel = [catalogue](const QString& key) {
    // Built on the first call and shared by later ones. It holds only catalogue keys and no
    // translated text, so it stays valid when the language changes. Two field keys may share a
    // label, as password and wifiPassword do.
    static const QHash<QString, QString> aliases = {
        {"username", "field_username"},       {"password", "field_password"},
        {"url", "field_url"},                 {"email", "field_email"},
        {"notes", "field_notes"},             {"note", "field_note"},
        {"cardHolder", "field_cardholder_name"}, {"cardNumber", "field_card_number"},
        {"cvv", "field_cvv"},                 {"pin", "field_pin"},
        {"identityNumber", "field_id_number"}, {"dateOfBirth", "field_date_of_birth"},
        {"dateOfIssue", "field_issueDate"},   {"dateOfExpiry", "field_expiryDate"},
        {"wifiPassword", "field_password"},
    };
    // A key without an alias is looked up as it stands.
    const QString mapped = aliases.value(key, key);
    const QString label = lookupFieldLabel(catalogue, mapped);
    // Getting the key itself back counts as a miss. The key "email" asks for "field_email" and is
    // done if that has a text. A key "iban" without an alias asks for "iban", then "field_iban",
    // and if both miss, the export shows "iban".
    if (label != mapped) return label;
    const QString prefixed = QStringLiteral("field_") + key;
    const QString second = lookupFieldLabel(catalogue, prefixed);
    return second != prefixed ? second : key;
  };
  // Read once here, so the function below holds four plain texts and does not refer to `t`.
  const QString general = t.general();
  const QString personal = t.personal();
  const QString work = t.work();
  const QString finance = t.finance();
  labels.folderLabel = [general, personal, work, finance](const QString& name) {
    // The comparison is exact, so "General" is translated while "general" and a folder the user
    // named come back unchanged.
    if (name == QLatin1String("General")) return general;
    if (name == QLatin1String("Personal")) return personal;
    if (name == QLatin1String("Work")) return work;
    if (name == QLatin1String("Finance")) return finance;
    return name;
  };
  labels.tagsLabel = t.tagsLabel();
  return labels;
}

}  // namespace kv
