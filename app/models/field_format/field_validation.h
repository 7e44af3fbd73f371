#pragma once

#include "app/models/field_format.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

namespace kv {

class AppLocalizations;

// What is wrong with a typed field value. The first seven are raised as errors, the rest as warnings.
enum class FieldIssueCode {
  invalidCharacters,
  lengthOutOfRange,
  tooLong,
  invalidMonth,
  incompleteExpiry,
  invalidDate,
  portOutOfRange,
  cardChecksum,
  cardExpired,
  ibanStructure,
  ibanUnknownCountry,
  ibanLength,
  ibanChecksum,
  dateExpired,
  emailFormat,
  urlFormat,
  totpUnusable,
};

// The enumerator's name ("invalidCharacters", ...).
QString fieldIssueCodeName(FieldIssueCode code);

struct FieldIssue {
  FieldIssueCode code = FieldIssueCode::invalidCharacters;
  bool blocking = false;   // true: the value cannot be saved
  std::optional<int> min;  // lower bound named in the message
  std::optional<int> max;  // upper bound or expected length named in the message

  // The same issue, not blocking.
  FieldIssue asWarning() const;
  // "FieldIssue(code, blocking)" or "FieldIssue(code)".
  QString toString() const;

  friend bool operator==(const FieldIssue&, const FieldIssue&) = default;
  friend size_t qHash(const FieldIssue& i, size_t seed = 0) {
    return qHashMulti(seed, static_cast<int>(i.code), i.blocking, i.min.has_value(), i.min.value_or(0),
                      i.max.has_value(), i.max.value_or(0));
  }
};

struct FieldValidation {
  std::vector<FieldIssue> issues;

  // The first blocking issue, else the first issue, else none.
  std::optional<FieldIssue> primary() const;
  // True when no issue is blocking.
  bool canSave() const;
  // "FieldValidation([FieldIssue(...), ...])".
  QString toString() const;

  friend bool operator==(const FieldValidation&, const FieldValidation&) = default;
};

// The catalogue text of a key in the current language; a parameterised message gets its integer arguments
// in order, a fixed text none.
using CatalogueMessageLookup = std::function<QString(QStringView key, const QList<int>& arguments)>;

// The message lookup over one language's catalogue (copied in); a key it does not know comes back as the key.
CatalogueMessageLookup catalogueMessageLookupOf(const AppLocalizations& catalogue);

// Texts of issues, kinds and input hints from the message catalogue.
class FieldFormatL10n final {
 public:
  FieldFormatL10n() = delete;

  // A missing bound counts as 0, except for portOutOfRange (1 and 65535).
  static QString fieldIssueMessage(const CatalogueMessageLookup& catalogue, const FieldIssue& issue);
  static QString fieldFormatName(const CatalogueMessageLookup& catalogue, FieldFormat kind);
  // cardExpiry, date and expiryDate have a hint; every other kind none.
  static std::optional<QString> fieldFormatHint(const CatalogueMessageLookup& catalogue, FieldFormat kind);

  // The same, from the message catalogue itself.
  static QString fieldIssueMessage(const AppLocalizations& catalogue, const FieldIssue& issue);
  static QString fieldFormatName(const AppLocalizations& catalogue, FieldFormat kind);
  static std::optional<QString> fieldFormatHint(const AppLocalizations& catalogue, FieldFormat kind);

  // The catalogue keys behind the texts.
  static QString issueMessageKey(FieldIssueCode code);
  static QString formatNameKey(FieldFormat kind);
};

}  // namespace kv
