/*
 * Rates a password in steps: too short or on the common list is weak at once, otherwise points for
 * length and variety are added and a predictable pattern takes two away. The final score maps to
 * the four ratings.
 */
#include "app/models/password_strength.h"

#include <QSet>

namespace kv {

namespace {

// Matched against the whole lower-cased password, so entries must be in lower case; a longer
// password that contains one is not caught here.
constexpr const char16_t* kCommonPasswords[] = {
    u"12345678",  u"123456789", u"1234567890", u"password",  u"password1",   u"password123",
    u"qwerty",    u"qwertyuiop", u"qwerty123", u"11111111",  u"00000000",    u"iloveyou",
    u"admin123",  u"welcome1",  u"letmein",    u"abc12345",  u"sifre123",    u"parola123",
    u"sifre1234", u"parola",    u"sifre",      u"galatasaray", u"fenerbahce", u"besiktas",
};

constexpr const char16_t* kRuns[] = {u"abcdefghijklmnopqrstuvwxyz", u"0123456789", u"qwertyuiop", u"asdfghjkl",
                                     u"zxcvbnm"};

// At five, "0123456789" yields six windows, from "01234" to "56789".
constexpr qsizetype kRunWindow = 5;

qsizetype codePointCount(QStringView text) {
  qsizetype count = 0;
  for (qsizetype i = 0; i < text.size(); ++i, ++count) {
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
  }
  return count;
}

}  // namespace

PasswordStrength PasswordStrengthEstimator::evaluate(QStringView password) {
  const qsizetype length = codePointCount(password);
  if (length < 8) return PasswordStrength::weak;

  const QString lower = password.toString().toLower();
  for (const char16_t* common : kCommonPasswords) {
    if (lower == QStringView(common)) return PasswordStrength::weak;
  }

  bool hasLower = false, hasUpper = false, hasDigit = false, hasOther = false;
  for (QChar c : password) {
    const char16_t u = c.unicode();
    if (u >= u'a' && u <= u'z') {
      hasLower = true;
    } else if (u >= u'A' && u <= u'Z') {
      hasUpper = true;
    } else if (u >= u'0' && u <= u'9') {
      hasDigit = true;
    } else {
      // Takes in symbols, spaces and letters outside a to z, so "ş" counts as another kind rather
      // than as lower case.
      hasOther = true;
    }
  }
  const int variety = int(hasLower) + int(hasUpper) + int(hasDigit) + int(hasOther);

  // Ranges from -2 to 4. Twelve characters of two kinds score 1 + 1 and are good; eight characters
  // of three kinds score 1 and are fair; eight of two kinds score 0 and are weak.
  int score = 0;
  if (length >= 12) ++score;
  if (length >= 16) ++score;
  if (variety >= 3 && length >= 10) ++score;
  if (variety >= 2 && length >= 10) ++score;
  if (variety >= 3 && length < 10) ++score;
  // Two points do not force a weak rating: sixteen characters of three kinds drop from 4 to 2 and
  // are still good.
  if (_isPredictable(password)) score -= 2;

  if (score <= 0) return PasswordStrength::weak;
  if (score == 1) return PasswordStrength::fair;
  if (score == 2) return PasswordStrength::good;
  return PasswordStrength::strong;
}

bool PasswordStrengthEstimator::_isPredictable(QStringView password) {
  const QString lower = password.toString().toLower();
  QSet<QChar> distinct;
  for (QChar c : lower) {
    distinct.insert(c);
    // A fourth distinct character already settles the test below, so the rest need not be read.
    if (distinct.size() > 3) break;
  }
  if (distinct.size() <= 3) return true;

  for (const char16_t* run : kRuns) {
    const QStringView view(run);
    for (qsizetype start = 0; start + kRunWindow <= view.size(); ++start) {
      // Finds a run anywhere in the text, so "xx45678yy" is predictable through "45678".
      if (lower.contains(view.sliced(start, kRunWindow))) return true;
    }
  }
  return false;
}

}  // namespace kv
