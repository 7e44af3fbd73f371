/*
 * Turns opened vault items into the table facts and health marks of the desktop index without
 * keeping any password. digestDeskItem() reads one payload and, for an item with a password, adds
 * a keyed print of it. DeskIndexBuilder collects the digests, and finish() compares the prints to
 * find shared passwords. This works only if all digests of one load were made with the same
 * DeskPrintKey, as prints under different keys cannot be compared.
 */
#include "app/features/vault/desk_item_digest.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <numeric>

#include "app/features/vault/vault_health_report.h"
#include "app/features/vault/vault_item_fields.h"
#include "app/models/json_values.h"
#include "app/models/password_strength.h"
#include "platform/crypto/hmac_key.h"
#include "platform/crypto/random.h"
#include "platform/crypto/secure_bytes.h"

namespace kv {

struct DeskPrintKeyState {
  explicit DeskPrintKeyState(const SecureBytes& key) : hmac(key.span()) {}
  crypto::HmacSha256Key hmac;
};

DeskPrintKey::DeskPrintKey() {
  const SecureBytes key = crypto::randomBytes(32);
  state_ = std::make_unique<DeskPrintKeyState>(key);
}

// Defined here because the unique_ptr needs the complete DeskPrintKeyState to delete it.
DeskPrintKey::~DeskPrintKey() = default;

// Signs the raw UTF-16 bytes, so 10 units give 20 bytes of input, and keeps the first 16 bytes of
// the result. There is no normalisation: two spellings that look alike but differ in code units
// get different prints.
DeskPasswordPrint DeskPrintKey::print(const QString& password) const {
  std::array<unsigned char, crypto::HmacSha256Key::kSize> full{};
  const auto* units = reinterpret_cast<const uint8_t*>(password.constData());
  state_->hmac.sign(ByteView(units, static_cast<size_t>(password.size()) * sizeof(QChar)), {}, full.data());
  DeskPasswordPrint out{};
  std::copy_n(full.begin(), out.size(), out.begin());
  OPENSSL_cleanse(full.data(), full.size());
  return out;
}

DeskItemDigest digestDeskItem(const VaultItem& item, const Json& payload, const DeskPrintKey& key) {
  DeskItemDigest out;
  QString password;
  try {
    const ExtractedCredentials creds = VaultAutofillImport::_extractCredentials(item, payload);
    password = vaultHealthPasswordOf(item, payload);
    const auto seed = payload.find("field_totp_seed");
    DeskItemFacts facts;
    // A user name equal to the trimmed title is left blank, so the table does not show the same
    // text twice.
    facts.username = creds.username == item.title.trimmed() ? QString() : creds.username;
    facts.url = creds.url;
    if (seed != payload.end() && !seed->is_null()) {
      // Only whether the seed holds more than white space: its text is wiped once looked at.
      QString text = json_values::textForm(*seed);
      facts.hasTotp = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return !c.isSpace(); });
      wipe(text);
    }
    if (!password.isEmpty()) {
      const PasswordStrength rated = PasswordStrengthEstimator::evaluate(password);
      // Shifted by one because 0 means no password. The mark below is a separate verdict: a 9-unit
      // password rated strong has strength 4 and still counts as weak.
      facts.strength = 1 + static_cast<int>(rated);
      // The health analysis's own rule for a weak password.
      out.mark = DeskHealthMark{item.id, item.updatedAt, password.size() < 10 || rated <= PasswordStrength::fair};
      out.print = key.print(password);
    }
    out.facts = std::move(facts);
  } catch (...) {
    // Drops whatever was filled in before the throw, so a digest is never half complete.
    out = DeskItemDigest();
  }
  // Declared outside the try block so that this wipe runs after a failure too.
  wipe(password);
  return out;
}

// Covers a builder dropped before finish(), which otherwise leaves no prints behind.
DeskIndexBuilder::~DeskIndexBuilder() {
  for (DeskPasswordPrint& print : prints_) OPENSSL_cleanse(print.data(), print.size());
}

void DeskIndexBuilder::add(const QString& id, DeskItemDigest digest) {
  if (!digest.facts) return;
  index_.facts.insert(id, std::move(*digest.facts));
  if (digest.mark) {
    // The mark and its print are appended together: prints_[n] belongs to index_.marks[n], and
    // finish() relies on that.
    index_.marks.append(std::move(*digest.mark));
    prints_.push_back(digest.print);
  }
  OPENSSL_cleanse(digest.print.data(), digest.print.size());
}

DeskVaultIndex DeskIndexBuilder::finish() {
  // Equal prints end up next to each other; every run of two or more is one shared password.
  std::vector<qsizetype> order(prints_.size());
  std::iota(order.begin(), order.end(), qsizetype(0));
  // Sorts positions rather than the prints, so marks keep their item order. With prints A, B, A
  // and A below B, positions 0 and 2 end up side by side, and both marks become reused.
  std::sort(order.begin(), order.end(), [this](qsizetype a, qsizetype b) {
    return prints_[static_cast<size_t>(a)] < prints_[static_cast<size_t>(b)];
  });
  for (size_t begin = 0; begin < order.size();) {
    size_t end = begin + 1;
    const DeskPasswordPrint& print = prints_[static_cast<size_t>(order[begin])];
    while (end < order.size() && prints_[static_cast<size_t>(order[end])] == print) ++end;
    if (end - begin > 1) {
      for (size_t i = begin; i < end; ++i) index_.marks[order[i]].reused = true;
    }
    begin = end;
  }
  // Overwritten before clear(), which would only release the elements and leave their bytes in
  // memory.
  for (DeskPasswordPrint& print : prints_) OPENSSL_cleanse(print.data(), print.size());
  prints_.clear();
  DeskVaultIndex done = std::move(index_);
  index_ = DeskVaultIndex();
  return done;
}

}  // namespace kv
