/*
 * Decides whether a password is long enough for the vault or strong enough for a backup, and turns
 * a backup problem into text for the user. The backup check runs from length through the strength
 * estimate to the base words and stops at the first problem.
 */
#include "app/models/password_policy.h"

#include "app/models/password_strength.h"
#include "app/l10n/app_localizations.h"

namespace kv {

namespace {

// Compared with lower-cased text reduced by isBaseLetter, so a new word must be in lower case and
// use letters accepted there, or it cannot match.
constexpr const char16_t* kBaseWords[] = {
    u"password", u"passwort", u"parola",   u"sifre",  u"şifre",   u"qwerty", u"qwertz",
    u"azerty",   u"admin",    u"welcome",  u"letmein", u"iloveyou", u"kestravin", u"backup",
    u"yedek",    u"test",     u"abc",      u"abcdef", u"monkey",  u"dragon",
};

// A surrogate pair counts once, so an emoji outside the basic plane is one character; an unpaired
// surrogate also counts as one.
qsizetype codePointCount(QStringView text) {
  qsizetype count = 0;
  for (qsizetype i = 0; i < text.size(); ++i, ++count) {
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
  }
  return count;
}

bool isBaseLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || c == u'ç' || c == u'ğ' || c == u'ı' || c == u'ö' || c == u'ş' || c == u'ü';
}

}  // namespace

bool MasterPasswordPolicy::isLongEnough(QStringView password) {
  return codePointCount(password) >= kMinimumLength;
}

std::optional<BackupPasswordProblem> BackupPasswordPolicy::check(QStringView password) {
  const QStringView t = password.trimmed();
  if (codePointCount(t) < kMinimumLength) return BackupPasswordProblem::tooShort;
  if (PasswordStrengthEstimator::evaluate(t) == PasswordStrength::weak) return BackupPasswordProblem::weak;

  QString letters;
  for (QChar c : t.toString().toLower()) {
    if (isBaseLetter(c.unicode())) letters += c;
  }
  for (const char16_t* word : kBaseWords) {
    // The letters must equal the word: "Password-2024!" leaves "password" and is weak, while
    // "mypassword2024" leaves "mypassword" and passes this test.
    if (letters == QStringView(word)) return BackupPasswordProblem::weak;
  }
  return std::nullopt;
}

std::optional<QString> backupPasswordProblemText(std::optional<BackupPasswordProblem> problem,
                                                 const AppLocalizations& l10n) {
  if (!problem) return std::nullopt;
  switch (*problem) {
    case BackupPasswordProblem::tooShort:
      return l10n.backupPasswordTooShort(BackupPasswordPolicy::kMinimumLength);
    case BackupPasswordProblem::weak:
      return l10n.backupPasswordTooWeak();
  }
  // A new problem value needs its own case above, or it ends here and looks like no problem.
  return std::nullopt;
}

}  // namespace kv
