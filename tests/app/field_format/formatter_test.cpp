/*
 * Exercises FieldFormatter, which picks the right handling for each FieldFormat, and
 * FieldFormatL10n, which turns its findings into messages. A value has separate forms for storing,
 * displaying, typing and pasting, and each gets its own table. Validation returns a list of
 * issues, where blocking ones prevent saving and the others only warn. The message tests first use
 * a fake catalogue to see which key and numbers are requested, then the English one to see real
 * texts. Language and time are passed in, so results do not depend on the machine.
 */
#include "app/models/field_format/field_formatter.h"

#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

using F = FieldFormat;

// One row for expectForms. The output is compared exactly, so leading and trailing spaces in
// expected matter.
struct FormCase {
  FieldFormat kind;
  const char16_t* value;
  const char16_t* expected;
};

// Runs one table against any of the four form functions, which is why they must share this
// signature. The language is en unless given, so date rows in the tables are month first; other
// languages are checked by direct calls.
void expectForms(const std::vector<FormCase>& cases, QString (*form)(FieldFormat, QStringView, QStringView),
                 QStringView language = u"en") {
  for (const FormCase& c : cases) {
    SCOPED_TRACE(typeName(c.kind).toStdString() + " '" + QString::fromUtf16(c.value).toStdString() + "'");
    EXPECT_EQ(form(c.kind, c.value, language), QString::fromUtf16(c.expected));
  }
}

TEST(FieldFormatter, StorageForms) {
  expectForms(
      {
          {F::text, u"  hi  ", u"hi"},
          {F::password, u" p w ", u"p w"},
          {F::url, u" example.com ", u"https://example.com"},
          {F::url, u"ftp://files", u"ftp://files"},
          {F::url, u"MAILTO:me@x.io", u"MAILTO:me@x.io"},
          {F::url, u"tel:+491234", u"tel:+491234"},
          {F::url, u"  ", u""},
          {F::phone, u" +49  30\t\t1234 5 ", u"+49 30 1234 5"},
          {F::cardNumber, u"4111 1111-1111 1111", u"4111111111111111"},
          {F::cardNumber, u" 4111 abc ", u"4111 abc"},
          {F::cardExpiry, u" 5/2026 ", u"05/26"},
          {F::cardExpiry, u" 13/26 ", u"13/26"},
          {F::iban, u"de89 3704 0044 0532 0130 00", u"DE89370400440532013000"},
          {F::iban, u" de89-3704 ", u"de89-3704"},
          {F::cvv, u" 12a ", u"12a"},
          {F::port, u" 443 ", u"443"},
          {F::totp, u" jbsw y3dp ", u"JBSWY3DP"},
          {F::wifiSecurity, u" WPA2 ", u"WPA2"},
      },
      &FieldFormatter::toStorage);
  // The same day is entered in two languages and stored as one ISO text, so a later change of
  // language cannot alter its meaning.
  EXPECT_EQ(FieldFormatter::toStorage(F::date, u" 5.3.2026 ", u"de"), QStringLiteral("2026-03-05"));
  EXPECT_EQ(FieldFormatter::toStorage(F::expiryDate, u"03/05/2026", u"en"), QStringLiteral("2026-03-05"));
  EXPECT_EQ(FieldFormatter::toStorage(F::date, u" someday ", u"en"), QStringLiteral("someday"));
}

TEST(FieldFormatter, DisplayForms) {
  const QString long300(300, u'4');
  // Display leaves alone what it cannot read with confidence. Card numbers are grouped within the
  // valid range of 12 to 19 digits, so 11 and 20 digits stay as stored. An IBAN with dashes is not
  // regrouped, and free text keeps its outer spaces.
  expectForms(
      {
          {F::text, u"  hi  ", u"  hi  "},
          {F::cardNumber, u"4111111111111111", u"4111 1111 1111 1111"},
          {F::cardNumber, u"378282246310005", u"3782 822463 10005"},
          {F::cardNumber, u"41111111111", u"41111111111"},                    // 11 digits
          {F::cardNumber, u"41111111111111111111", u"41111111111111111111"},  // 20 digits
          {F::cardNumber, u"4111 abc", u"4111 abc"},
          {F::cardExpiry, u"5/2026", u"05/26"},
          {F::cardExpiry, u"13/26", u"13/26"},
          {F::iban, u"de89 3704 0044 0532 0130 00", u"DE89 3704 0044 0532 0130 00"},
          {F::iban, u"DE89-3704-0044", u"DE89-3704-0044"},
          {F::iban, u"DE89", u"DE89"},
          {F::date, u"2026-03-05", u"03/05/2026"},
          {F::totp, u"jbswy3dp", u"jbswy3dp"},
      },
      &FieldFormatter::display);
  EXPECT_EQ(FieldFormatter::display(F::date, u"2026-03-05", u"de"), QStringLiteral("05.03.2026"));
  EXPECT_EQ(FieldFormatter::display(F::cardNumber, long300), long300);
}

TEST(FieldFormatter, TypingForms) {
  // Spaces and dashes disappear from digit fields, but one other character leaves the whole text
  // as typed: "12a4" keeps its letter, so validation can report it instead of the digits changing
  // unnoticed. Phone input differs, as unsuitable characters are dropped and a plus survives only
  // at the front, so "5+5" becomes "55". An IBAN is cut at 34 characters, not counting the spaces.
  expectForms(
      {
          {F::text, u" a ", u" a "},
          {F::cvv, u"12a4", u"12a4"},
          {F::cvv, u"1 2-3", u"123"},
          {F::pin, u"", u""},
          {F::port, u"8 0", u"80"},
          {F::phone, u"+90 (555) 123-45.67x", u"+90 (555) 123-4567"},
          {F::phone, u"5+5", u"55"},
          {F::phone, u"++1", u"+1"},
          {F::cardNumber, u"41111", u"4111 1"},
          {F::cardNumber, u"4111 1x", u"4111 1x"},
          {F::cardExpiry, u"13", u"01/3"},
          {F::iban, u"de89-3704 0044 0532 0130 00 1111 2222 3333 4444",
           u"DE89 3704 0044 0532 0130 0011 1122 2233 33"},
          {F::date, u"03052026", u"03/05/2026"},
          {F::totp, u"jbsw y3dp", u"JBSWY3DP"},
          {F::country, u" de ", u" de "},
      },
      &FieldFormatter::formatTyping);
  EXPECT_EQ(FieldFormatter::formatTyping(F::date, u"0503", u"de"), QStringLiteral("05.03"));
}

TEST(FieldFormatter, PasteForms) {
  // 298 letters and two spaces make 300 characters, beyond the 256 that structured kinds may have.
  const QString text300 = QStringLiteral(" ") + QString(298, u'x') + QStringLiteral(" ");
  const QString card300(300, u'1');
  expectForms(
      {
          {F::text, u"  hi  ", u"hi"},
          {F::multiline, u"  hi  ", u"  hi  "},
          {F::email, u" me@x.io ", u"me@x.io"},
          {F::url, u" example.com ", u"example.com"},
          {F::cardNumber, u"4111111111111111", u"4111 1111 1111 1111"},
          {F::cardExpiry, u" 0526 ", u"05/26"},
          {F::cardExpiry, u"13/99", u"01/39"},
          {F::date, u"2026-03-05", u"03/05/2026"},
          {F::date, u"03052026", u"03/05/2026"},
          {F::date, u"3 5 2026", u"03/05/2026"},
          {F::date, u" 1x2 ", u"12"},  // not a date: the typing form
          {F::phone, u"+1 (555) abc", u"+1 (555) "},
      },
      &FieldFormatter::normalizePaste);
  // Over-long card text comes back untouched, neither grouped nor cut, both here and while typing.
  EXPECT_EQ(FieldFormatter::normalizePaste(F::cardNumber, card300), card300);
  EXPECT_EQ(FieldFormatter::formatTyping(F::cardNumber, card300), card300);
  EXPECT_EQ(FieldFormatter::normalizePaste(F::text, text300), text300.trimmed());  // free text has no guard
}

TEST(FieldFormatter, StructuredKindsAndHelpers) {
  for (FieldFormat kind : field_format::kAll) {
    // A newly added kind is expected to be unstructured until it is listed here.
    const bool structured = kind == F::cardNumber || kind == F::cardExpiry || kind == F::cvv ||
                            kind == F::cardPin || kind == F::pin || kind == F::iban || kind == F::date ||
                            kind == F::expiryDate || kind == F::port;
    EXPECT_EQ(FieldFormatter::isStructured(kind), structured) << typeName(kind).toStdString();
  }
  // 256 characters are still parsed and 257 are not. The limit does not apply to free text.
  EXPECT_TRUE(FieldFormatter::_tooLongToParse(F::pin, QString(257, u'1')));
  EXPECT_FALSE(FieldFormatter::_tooLongToParse(F::pin, QString(256, u'1')));
  EXPECT_FALSE(FieldFormatter::_tooLongToParse(F::text, QString(1000, u'1')));
  // Three outcomes to keep apart: the digits, an empty text when there were only separators, and
  // nullopt when some other character was present.
  EXPECT_EQ(FieldFormatter::_digitsIfClean(u" 1 2-3 "), QStringLiteral("123"));
  EXPECT_EQ(FieldFormatter::_digitsIfClean(u" - "), QString());
  EXPECT_EQ(FieldFormatter::_digitsIfClean(u"1a"), std::nullopt);
  // 34 is also the length above which validation calls an IBAN too long.
  EXPECT_EQ(FieldFormatter::_cut(QString(40, u'A')), QString(34, u'A'));
}

// One row for the validation table; an empty issue means that the value must pass without any
// finding.
struct IssueCase {
  FieldFormat kind;
  const char16_t* value;
  std::optional<FieldIssue> issue;  // as raised for a changed value
};

// Builds a blocking issue. The braces fill FieldIssue by position (code, blocking, min, max), so
// reordering its fields would break both helpers.
FieldIssue err(FieldIssueCode code, std::optional<int> min = std::nullopt,
               std::optional<int> max = std::nullopt) {
  return {code, true, min, max};
}
// Builds an issue that only warns. It takes no minimum; for ibanLength the maximum carries the
// exact length expected, such as 22 for DE.
FieldIssue warn(FieldIssueCode code, std::optional<int> max = std::nullopt) {
  return {code, false, std::nullopt, max};
}

TEST(FieldValidation, RaisesTheIssueOfEachKind) {
  using C = FieldIssueCode;
  // A fixed moment in mid-May 2026: card 05/26 still runs and 04/26 has expired, while an expiry
  // date of 14 May has passed and 15 May has not.
  const QDateTime now(QDate(2026, 5, 15), QTime(12, 0));
  // Malformed values block, while well-formed but doubtful ones, such as a failed checksum or an
  // expired card, only warn. Characters are checked before length, so "4111 x" is not reported as
  // too short. A DE IBAN with 21 characters warns and names 22, but 35 characters exceed the
  // overall limit and block. The twenty-digit port does not fit an int and must still be reported
  // as out of range. Only expiryDate looks at the clock; a plain date in the past is fine.
  const std::vector<IssueCase> cases = {
      {F::text, u"anything <>", std::nullopt},
      {F::email, u"me@example.com", std::nullopt},
      {F::email, u"me@example", warn(C::emailFormat)},
      {F::email, u"a@b@c.de", warn(C::emailFormat)},
      {F::email, u"me@x.c", warn(C::emailFormat)},
      {F::url, u"example.com", std::nullopt},
      {F::url, u"example", warn(C::urlFormat)},
      {F::phone, u"+90 (555) 123-4567", std::nullopt},
      {F::phone, u"555 x", err(C::invalidCharacters)},
      {F::phone, u"5+5", err(C::invalidCharacters)},
      {F::cardNumber, u"4111 1111 1111 1111", std::nullopt},
      {F::cardNumber, u"4111 1111 1111 1112", warn(C::cardChecksum)},
      {F::cardNumber, u"4111 11", err(C::lengthOutOfRange, 12, 19)},
      {F::cardNumber, u"4111 x", err(C::invalidCharacters)},
      {F::cardExpiry, u"05/26", std::nullopt},  // the current month has not ended
      {F::cardExpiry, u"04/26", warn(C::cardExpired)},
      {F::cardExpiry, u"13/30", err(C::invalidMonth)},
      {F::cardExpiry, u"00/30", err(C::invalidMonth)},
      {F::cardExpiry, u"05", err(C::incompleteExpiry)},
      {F::cardExpiry, u"05/2", err(C::incompleteExpiry)},
      {F::cardExpiry, u"abc", err(C::incompleteExpiry)},
      {F::cvv, u"12", err(C::lengthOutOfRange, 3, 4)},
      {F::cvv, u"12a", err(C::invalidCharacters)},
      {F::cvv, u"1234", std::nullopt},
      {F::cardPin, u"123456789", err(C::lengthOutOfRange, 4, 8)},
      {F::pin, u"1234567890123", err(C::tooLong, std::nullopt, 12)},
      {F::pin, u"12 34", err(C::invalidCharacters)},
      {F::iban, u"GB82 WEST 1234 5698 7654 32", std::nullopt},
      {F::iban, u"GB82 WEST 1234 5698 7654 33", warn(C::ibanChecksum)},
      {F::iban, u"DE89 3704 0044 0532 0130 0", warn(C::ibanLength, 22)},
      {F::iban, u"XX89 3704", warn(C::ibanUnknownCountry)},
      {F::iban, u"1234", warn(C::ibanStructure)},
      {F::iban, u"DE89-3704", err(C::invalidCharacters)},
      {F::iban, u"DE89 3704 0044 0532 0130 0011 2233 4455 667", err(C::tooLong, std::nullopt, 34)},
      {F::date, u"05/13/2026", std::nullopt},
      {F::date, u"31/31/2026", err(C::invalidDate)},
      {F::date, u"2020-01-01", std::nullopt},
      {F::expiryDate, u"05/14/2026", warn(C::dateExpired)},
      {F::expiryDate, u"05/15/2026", std::nullopt},
      {F::port, u"443", std::nullopt},
      {F::port, u"0", err(C::portOutOfRange, 1, 65535)},
      {F::port, u"65536", err(C::portOutOfRange, 1, 65535)},
      {F::port, u"1234567", err(C::portOutOfRange, 1, 65535)},
      {F::port, u"99999999999999999999", err(C::portOutOfRange, 1, 65535)},
      {F::port, u"80a", err(C::invalidCharacters)},
      {F::totp, u"JBSWY3DP", std::nullopt},
      {F::totp, u"not a secret 1", warn(C::totpUnusable)},
      {F::wifiSecurity, u"???", std::nullopt},
  };
  for (const IssueCase& c : cases) {
    SCOPED_TRACE(typeName(c.kind).toStdString() + " '" + QString::fromUtf16(c.value).toStdString() + "'");
    const FieldValidation v = FieldFormatter::validate(c.kind, c.value, true, u"en", now);
    if (!c.issue) {
      EXPECT_TRUE(v.issues.empty()) << v.toString().toStdString();
      // Skips the checks below, which read the first issue and would fail on an empty list.
      continue;
    }
    ASSERT_EQ(v.issues.size(), 1u) << v.toString().toStdString();
    EXPECT_EQ(v.issues.front(), *c.issue) << v.toString().toStdString();
    // With a single issue, saving is possible exactly when that issue does not block.
    EXPECT_EQ(v.canSave(), !c.issue->blocking);
  }
}

TEST(FieldValidation, GuardsOverlongStructuredValues) {
  using C = FieldIssueCode;
  // 300 digits exceed the parsing limit of 256, so the text itself is not examined.
  const QString junk(300, u'9');
  // Each kind must still give one blocking issue, the one that fits it best, instead of passing or
  // hanging on huge input. The rows match the kinds that isStructured accepts, so a new structured
  // kind needs a row here too.
  const std::pair<FieldFormat, FieldIssue> cases[] = {
      {F::cardNumber, err(C::lengthOutOfRange, 12, 19)},
      {F::cvv, err(C::lengthOutOfRange, 3, 4)},
      {F::cardPin, err(C::lengthOutOfRange, 4, 8)},
      {F::pin, err(C::tooLong, std::nullopt, 12)},
      {F::iban, err(C::tooLong, std::nullopt, 34)},
      {F::port, err(C::portOutOfRange, 1, 65535)},
      {F::cardExpiry, err(C::incompleteExpiry)},
      {F::date, err(C::invalidDate)},
      {F::expiryDate, err(C::invalidDate)},
  };
  for (const auto& [kind, issue] : cases) {
    SCOPED_TRACE(typeName(kind).toStdString());
    const FieldValidation v = FieldFormatter::validate(kind, junk, true);
    ASSERT_EQ(v.issues.size(), 1u);
    EXPECT_EQ(v.issues.front(), issue);
  }
}

TEST(FieldValidation, UnchangedValuesNeverBlockAndBlanksAreFine) {
  const FieldValidation changed = FieldFormatter::validate(F::cvv, u"12", true);
  // The last argument says whether the user changed the value. If not, the same issue is still
  // found but only warns, so a value stored earlier cannot stop a record from being saved.
  const FieldValidation stored = FieldFormatter::validate(F::cvv, u"12", false);
  ASSERT_EQ(stored.issues.size(), 1u);
  EXPECT_TRUE(changed.issues.front().blocking);
  EXPECT_FALSE(stored.issues.front().blocking);
  EXPECT_EQ(stored.issues.front(), changed.issues.front().asWarning());
  EXPECT_FALSE(changed.canSave());
  EXPECT_TRUE(stored.canSave());
  for (FieldFormat kind : field_format::kAll) {
    // Whitespace alone counts as blank, and blank raises nothing for any kind: validation does not
    // decide whether a field is required.
    EXPECT_TRUE(FieldFormatter::validate(kind, u"  \t ", true).issues.empty())
        << typeName(kind).toStdString();
  }
}

TEST(FieldValidation, PrimaryPrefersTheFirstBlockingIssue) {
  const FieldIssue w = warn(FieldIssueCode::cardChecksum);
  const FieldIssue e = err(FieldIssueCode::invalidCharacters);
  // The warning stands first in the list and the blocking issue still wins. Without a blocking one
  // the first issue is used, and an empty list gives nullopt.
  EXPECT_EQ((FieldValidation{{w, e}}).primary(), e);
  EXPECT_EQ((FieldValidation{{w}}).primary(), w);
  EXPECT_EQ((FieldValidation{}).primary(), std::nullopt);
  // The text keeps the list order and marks only blocking issues. It names codes, not the value
  // that was checked.
  EXPECT_EQ(
      (FieldValidation{{w, e}}).toString(),
      QStringLiteral("FieldValidation([FieldIssue(cardChecksum), FieldIssue(invalidCharacters, blocking)])"));
}

TEST(FieldValidation, PlausibleUrlsAndEmails) {
  // A complete address with a scheme is expected: "example.com" fails here, although validate
  // raises no issue for it in a url field. Schemes must start with a letter, and an unlisted one
  // such as otpauth is refused. Web hosts may not start or end with a dot, but localhost and
  // bracketed IPv6 addresses pass. mailto: needs something after the colon.
  const std::pair<const char16_t*, bool> urls[] = {
      {u"https://", false},
      {u"https://localhost", true},
      {u"http://localhost:8080/x", true},
      {u"https://host.", false},
      {u"https://.host", false},
      {u"mailto:", false},
      {u"mailto:me@x.io", true},
      {u"tel:+49", true},
      {u"file:///notes", true},
      {u"otpauth://totp/x", false},
      {u"https://10.0.0.1", true},
      {u"https://[::1]:443", true},
      {u"https://exa mple.com", false},
      {u"example.com", false},
      {u"https://a.b", true},
      {u"", false},
      {u"1http://x.y", false},
      {u"https://host:port", false},
  };
  for (const auto& [url, plausible] : urls) {
    EXPECT_EQ(FieldFormatter::isPlausibleUrl(url), plausible) << QString::fromUtf16(url).toStdString();
  }
  // Outer spaces are ignored, inner ones are not. The domain needs a dot with text before it and
  // at least two characters after the last one, so "example.c", ".com" and a trailing dot all
  // fail.
  const std::pair<const char16_t*, bool> emails[] = {
      {u"me@example.com", true}, {u" me@example.com ", true}, {u"me@ex.ample.org", true},
      {u"me@example", false},    {u"@example.com", false},    {u"me@.com", false},
      {u"me@example.c", false},  {u"m e@example.com", false}, {u"me@example.com.", false},
  };
  for (const auto& [email, plausible] : emails) {
    EXPECT_EQ(FieldFormatter::isPlausibleEmail(email), plausible) << QString::fromUtf16(email).toStdString();
  }
}

// A stand-in catalogue that writes the key and its arguments, so the tests see exactly what was asked.
QString fakeCatalogue(QStringView key, const QList<int>& arguments) {
  QString out = key.toString();
  for (int a : arguments) out += u' ' + QString::number(a);
  return out;
}

TEST(FieldFormatL10n, AsksTheCatalogueForTheRightMessage) {
  using C = FieldIssueCode;
  // Limits missing from a lengthOutOfRange issue are passed as 0, so the message can still be
  // built. portOutOfRange is given no limits here and still asks for 1 and 65535. ibanLength hands
  // over its maximum as the expected length.
  const std::pair<FieldIssue, const char*> cases[] = {
      {err(C::lengthOutOfRange, 3, 4), "fieldFmtErrDigitRange 3 4"},
      {err(C::lengthOutOfRange), "fieldFmtErrDigitRange 0 0"},
      {err(C::portOutOfRange), "fieldFmtErrPortRange 1 65535"},
      {err(C::tooLong, std::nullopt, 12), "fieldFmtErrTooLong 12"},
      {warn(C::ibanLength, 22), "fieldFmtWarnIbanLength 22"},
      {err(C::invalidCharacters), "fieldFmtErrInvalidCharacters"},
      {err(C::invalidMonth), "fieldFmtErrMonth"},
      {err(C::incompleteExpiry), "fieldFmtErrIncompleteExpiry"},
      {err(C::invalidDate), "fieldFmtErrInvalidDate"},
      {warn(C::cardChecksum), "fieldFmtWarnCardChecksum"},
      {warn(C::cardExpired), "fieldFmtWarnCardExpired"},
      {warn(C::ibanStructure), "fieldFmtWarnIbanStructure"},
      {warn(C::ibanUnknownCountry), "fieldFmtWarnIbanUnknownCountry"},
      {warn(C::ibanChecksum), "fieldFmtWarnIbanChecksum"},
      {warn(C::dateExpired), "fieldFmtWarnDateExpired"},
      {warn(C::emailFormat), "fieldFmtWarnEmail"},
      {warn(C::urlFormat), "fieldFmtWarnUrl"},
      {warn(C::totpUnusable), "fieldFmtWarnTotp"},
  };
  for (const auto& [issue, expected] : cases) {
    EXPECT_EQ(FieldFormatL10n::fieldIssueMessage(fakeCatalogue, issue), QString::fromLatin1(expected));
  }
  EXPECT_EQ(FieldFormatL10n::fieldFormatName(fakeCatalogue, F::wifiSecurity),
            QStringLiteral("fieldFmtTypeWifiSecurity"));
  EXPECT_EQ(FieldFormatL10n::fieldFormatName(fakeCatalogue, F::cvv), QStringLiteral("fieldFmtTypeCvv"));
  EXPECT_EQ(FieldFormatL10n::fieldFormatHint(fakeCatalogue, F::cardExpiry),
            QStringLiteral("fieldFmtHintCardExpiry"));
  // Both date kinds share one hint key.
  EXPECT_EQ(FieldFormatL10n::fieldFormatHint(fakeCatalogue, F::expiryDate),
            QStringLiteral("fieldFmtHintDate"));
  // A kind without a hint gives nullopt rather than an empty text, so callers can leave the hint
  // out.
  EXPECT_EQ(FieldFormatL10n::fieldFormatHint(fakeCatalogue, F::iban), std::nullopt);
}

TEST(FieldFormatL10n, TextsComeFromTheMessageCatalogue) {
  using C = FieldIssueCode;
  const AppLocalizations& en = englishAppLocalizations();
  const std::pair<FieldIssue, const char*> cases[] = {
      {err(C::lengthOutOfRange, 3, 4), "Enter 3\u20134 digits."},
      {err(C::portOutOfRange), "Enter a port between 1 and 65535."},
      {err(C::tooLong, std::nullopt, 12), "Enter at most 12 characters."},
      {warn(C::ibanLength, 22), "IBANs from this country have 22 characters."},
      {warn(C::cardExpired), "This card has expired."},
      {err(C::invalidCharacters), "This field doesn\u2019t accept some of these characters."},
  };
  for (const auto& [issue, expected] : cases) {
    // fromUtf8, unlike the fromLatin1 above, because these texts contain a dash and an apostrophe
    // outside ASCII.
    EXPECT_EQ(FieldFormatL10n::fieldIssueMessage(en, issue), QString::fromUtf8(expected));
  }
  // No code and no kind falls through to its bare key.
  for (int code = 0; code <= static_cast<int>(C::totpUnusable); ++code) {
    // Codes are walked by number up to totpUnusable, so it has to remain the last enumerator; one
    // added behind it would go unchecked. The limits are left unset on purpose of the loop, so
    // messages with numbers must cope with that as well.
    const FieldIssue issue{static_cast<C>(code), false, std::nullopt, std::nullopt};
    const QString text = FieldFormatL10n::fieldIssueMessage(en, issue);
    EXPECT_NE(text, FieldFormatL10n::issueMessageKey(issue.code)) << text.toStdString();
    EXPECT_FALSE(text.isEmpty());
  }
  // Relies on the kinds being numbered from 0 without gaps and on kFieldFormatCount matching them.
  for (int kind = 0; kind < kFieldFormatCount; ++kind) {
    const QString name = FieldFormatL10n::fieldFormatName(en, static_cast<F>(kind));
    EXPECT_NE(name, FieldFormatL10n::formatNameKey(static_cast<F>(kind))) << name.toStdString();
    EXPECT_FALSE(name.isEmpty());
  }
  EXPECT_EQ(FieldFormatL10n::fieldFormatName(en, F::iban), QStringLiteral("IBAN"));
  // The hint has to agree with the month-first order in which en dates are parsed and shown.
  EXPECT_EQ(FieldFormatL10n::fieldFormatHint(en, F::date), QStringLiteral("MM/DD/YYYY"));
  EXPECT_EQ(FieldFormatL10n::fieldFormatHint(en, F::cardExpiry), en.fieldFmtHintCardExpiry());
  EXPECT_EQ(FieldFormatL10n::fieldFormatHint(en, F::port), std::nullopt);
}

}  // namespace
}  // namespace kv
