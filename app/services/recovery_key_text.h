#pragma once

// The text form of the recovery key: how a new key is written for the user, how a typed key is normalised, and
// which texts are tried as the key-derivation input when a typed key must open a wrap.
//
// A current key is 16 random bytes written as 26 Crockford base-32 symbols (the 128-bit big-endian value, most
// significant digit first, so the first symbol is "0" to "7"), shown grouped 5-5-5-5-6 with "-". Older vaults
// carry wraps made under 16-character keys; their accepted spellings come after the current form.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "platform/crypto/secure_bytes.h"

namespace kv {

// encode was given a byte list of the wrong length. name() is the argument ("bytes"), message() the rule
// ("must be 16 bytes") and value() the length that was passed.
class RecoveryKeyArgumentError : public std::invalid_argument {
 public:
  RecoveryKeyArgumentError(QString name, QString message, int64_t value);
  const QString& name() const noexcept { return name_; }
  const QString& message() const noexcept { return message_; }
  int64_t value() const noexcept { return value_; }

 private:
  QString name_;
  QString message_;
  int64_t value_;
};

class RecoveryKeyFormat final {
 public:
  RecoveryKeyFormat() = delete;

  // The 32 symbols; a symbol's value is its position. I, L, O and U are not used.
  static constexpr char16_t kAlphabet[] = u"0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  static constexpr int kRawKeyBytes = 16;
  static constexpr int kCompactLength = 26;
  static constexpr int kDisplayLength = 30;

  // The display form (XXXXX-XXXXX-XXXXX-XXXXX-XXXXXX) of exactly 16 bytes; any other length throws
  // RecoveryKeyArgumentError("bytes", "must be 16 bytes", length).
  static QString encode(ByteView bytes);

  // The 26-symbol compact form cut into groups of 5, 5, 5, 5 and 6 joined by "-".
  static QString group(QStringView compact);

  // The text with every separator (white space, no-break and typographic spaces, zero-width space, hyphens and
  // dashes, minus sign, ideographic space, "_", "." and "-") removed, then upper-cased.
  static QString _clean(QStringView text);

  // The compact form of a current key in any accepted spelling (any case, any separators; o, i and l read as
  // 0, 1 and 1), or none.
  static std::optional<QString> currentCompact(QStringView text);

  // True only for 26 upper-case alphabet symbols whose first symbol is "0" to "7".
  static bool isCurrentCompact(QStringView text);

  // The distinct texts to try, in order, as the derivation input for a typed key: the compact form alone for a
  // current key; else the trimmed text, the upper-cased text without spaces and hyphens, and for 16 characters
  // their 4-4-4-4 grouping. Empty for a text of white space only.
  static QStringList kekInputs(QStringView typed);

  // The derivation input of a key that was just made by encode: its compact form. Throws
  // RecoveryKeyArgumentError for a text that yields no input at all.
  static QString kekInputOf(QStringView key);
};

}  // namespace kv
