/*
 * Draws a password from the chosen character sets: one character from each set, the rest from all
 * sets joined, then a shuffle. The working buffer is wiped once the result has been copied out of
 * it.
 */
#include "app/models/password_generator.h"

#include <openssl/crypto.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/crypto/random.h"

namespace kv {

namespace {

char pick(std::string_view set) { return set[crypto::randomBelow(set.size())]; }

}  // namespace

QString PasswordGenerator::generate(int length, bool upperCase, bool digits, bool symbols) {
  if (length < 1) return {};

  std::vector<std::string_view> sets{kLowerCase};
  if (upperCase) sets.emplace_back(kUpperCase);
  if (digits) sets.emplace_back(kDigits);
  if (symbols) sets.emplace_back(kSymbols);
  std::string alphabet;
  for (std::string_view set : sets) alphabet += set;

  // At least 1 after the check above, so n - 1 in the shuffle does not wrap.
  const auto n = static_cast<size_t>(length);
  std::string chars;
  // Keeps the appends from reallocating, which would leave part of the password in freed memory
  // that the wipe below does not reach.
  chars.reserve(n);
  // With four sets and a length of 3 there is no room for one of each, so every character comes
  // from the joined alphabet.
  if (n >= sets.size()) {
    for (std::string_view set : sets) chars += pick(set);
  }
  while (chars.size() < n) chars += pick(alphabet);

  // Fisher-Yates, so the guaranteed characters are not left at the front.
  for (size_t i = n - 1; i >= 1; --i) {
    // The range includes i itself, so a character may stay in place; without that the orders would
    // not be equally likely.
    const size_t j = static_cast<size_t>(crypto::randomBelow(i + 1));
    std::swap(chars[i], chars[j]);
  }

  QString password = QString::fromLatin1(chars.data(), static_cast<qsizetype>(chars.size()));
  OPENSSL_cleanse(chars.data(), chars.size());
  return password;
}

}  // namespace kv
