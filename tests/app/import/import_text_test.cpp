// The import's words: which catalogue text each error, position and skipped row gets.

#include "app/ui/texts/import_text.h"

#include "app/l10n/app_localizations.h"
#include "app/services/import/browser_csv_sources.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Most expected texts come from the same catalogue, so the tests fix which entry is chosen and not
// its wording.
const AppLocalizations& en() { return englishAppLocalizations(); }

TEST(ImportTextTest, FormatErrorsFollowTheSourceAndWhetherTheUserNamedIt) {
  using E = ImportFormatError;
  struct Case {
    ImportFormatException e;
    bool named;
    QString text;
  };
  // The same error gets different words by source and by the named flag. For the generic CSV
  // source a missing password leads to the column mapping text, although url is missing too. The
  // exchange source has its own text even for an empty file. The row error carries 3, but its text
  // shows the limit of 10000, and a quote error without a position shows 0.
  const QList<Case> cases = {
      {ImportFormatException(E::missingColumns, std::nullopt, {"url", "password"}, std::nullopt, ImportSourceId::genericCsv),
       false, en().importMapNeedsPassword()},
      {ImportFormatException(E::missingColumns, std::nullopt, {"url"}), true, en().importErrorMissingColumns("url")},
      {ImportFormatException(E::missingColumns, std::nullopt, {"url"}, std::nullopt, ImportSourceId::applePasswords),
       false, en().importErrorMissingColumnsAny("url")},
      {ImportFormatException(E::missingColumns, std::nullopt, {"a", "b"}, std::nullopt, ImportSourceId::firefox), true,
       en().importErrorMissingColumnsFor("Firefox", "a, b")},
      {ImportFormatException(E::empty, std::nullopt, {}, std::nullopt, ImportSourceId::credentialExchange), true,
       en().importErrorExchangeInvalid()},
      {ImportFormatException(E::invalidStructure, std::nullopt, {}, std::nullopt, ImportSourceId::bitwarden), true,
       en().importErrorInvalidFile()},
      {ImportFormatException(E::tooManyRows, 3), true, en().importErrorTooManyRows(10000)},
      {ImportFormatException(E::unterminatedQuote), true, en().importErrorDamaged(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e.toString().toStdString());
    EXPECT_EQ(ImportText::formatError(en(), c.e, c.named), c.text);
  }
  // The number must appear without a group separator, not as "10,000".
  EXPECT_EQ(en().importErrorTooManyRows(10000).contains("10000"), true);
}

TEST(ImportTextTest, SkippedRowsPositionsAndPickerTitles) {
  // The unit picks "Line" or "Item", and the file name is added only when the row has one.
  EXPECT_EQ(ImportText::skippedRow(en(), {4, ImportSkipReason::emptyCredentials, ImportRowUnit::line, std::nullopt}),
            "Line 4: no username, password or 2FA key");
  EXPECT_EQ(ImportText::skippedRow(en(), {4, ImportSkipReason::emptyCredentials, ImportRowUnit::line, "a.csv"}),
            "Line 4 in a.csv: no username, password or 2FA key");
  EXPECT_EQ(ImportText::skippedRow(en(), {2, ImportSkipReason::emptyCredentials, ImportRowUnit::item, std::nullopt}),
            "Item 2: no username, password or 2FA key");
  EXPECT_EQ(ImportText::pickerTitle(en(), ImportSources::byId(ImportSourceId::googleChrome)),
            "Choose the exported file (.csv)");
  EXPECT_EQ(ImportText::pickerTitleFor(en(), {"csv", "zip"}), "Choose the exported file (.csv, .zip)");
  EXPECT_EQ(ImportText::deleteExportReminder(en(), ImportSourceId::applePasswords), en().importDeleteFileMobile());
  // The exact count makes an added or removed label fail here until the number is updated.
  EXPECT_EQ(ImportText::fieldLabels(en()).labels.size(), 22);
}

TEST(ImportTextTest, VaultItemsOfARow) {
  ImportRowView row;
  // The last value marks a target on a related site. The first two targets are direct matches, the
  // next two share one related host, and the fifth is related but has no host.
  row.targets = {{"1", "t", "", "a.example.com", false},
                 {"2", "t", "bob", "a.example.com", false},
                 {"3", "t", "cy", "b.example.com", true},
                 {"4", "t", "dee", "b.example.com", true},
                 {"5", "t", "eve", "", true}};
  // Only the direct matches are named, and the empty username gets a placeholder text.
  EXPECT_EQ(ImportText::reviewInVault(en(), row), en().importReviewInVault("No username, bob"));
  // Two targets on b.example.com give one line, and the target without a host gives none.
  EXPECT_EQ(ImportText::reviewRelatedSites(en(), row), QStringList{en().importReviewRelatedSite("b.example.com")});
  // With no direct match left there is nothing to review, so the result is empty and not a text
  // without names.
  row.targets = {{"3", "t", "cy", "b.example.com", true}};
  EXPECT_EQ(ImportText::reviewInVault(en(), row), std::nullopt);
}

TEST(ImportTextTest, PlainExportLabelsNameFieldsAndDefaultFolders) {
  const PlainExportLabels labels = plainExportLabels(en());
  // A default folder name is replaced by the catalogue's word, while a folder of the user's own
  // passes through unchanged. An unknown field key likewise stands for itself, so a label is never
  // lost.
  EXPECT_EQ(labels.folderLabel("Finance"), en().finance());
  EXPECT_EQ(labels.folderLabel("Holiday"), "Holiday");
  EXPECT_EQ(labels.fieldLabel("someUnknownKey"), "someUnknownKey");
  EXPECT_NE(labels.fieldLabel("cardNumber"), "cardNumber");
  EXPECT_EQ(labels.tagsLabel, en().tagsLabel());
}

}  // namespace
}  // namespace kv
