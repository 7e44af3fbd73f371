/*
 * Turns a JSON document of accounts and their items into import candidates for logins, cards,
 * Wi-Fi networks and notes. Bytes are decoded in parse, parseText makes sure each import error
 * names this source, and _parse checks the document's shape before walking the items. For each
 * item, readItem sorts the credentials by type and then builds the candidates, which _parse
 * numbers and hands to the collector. One ImportCollector lives for the whole parse and gathers
 * row counts, skips and the kinds of data left behind.
 */
#include "app/services/import/credential_exchange_source.h"

#include "app/models/field_format/field_formatter.h"
#include "app/services/import/import_detector.h"
#include "app/services/import/import_support.h"
#include "platform/crypto/base64.h"

#include <QRegularExpression>
#include <QUrl>

#include <openssl/crypto.h>

namespace kv {
namespace {

using J = ImportJson;

// Only the error kind survives from a caught exception. The source id set here is also what
// parseText tests to let an error through unchanged.
ImportFormatException error(ImportFormatError e) {
  return ImportFormatException(e, std::nullopt, {}, std::nullopt, ImportSourceId::credentialExchange);
}


// A field value: an object stands for its "value" member.
QString fieldValue(const Json& object, const char* key) {
  // Both "username": "ann" and "username": {"value": "ann"} give ann. An absent member gives empty
  // text, so callers cannot tell missing from blank.
  const Json* v = J::member(object, key);
  if (!v) return QString();
  if (v->is_object()) return J::str(*v, "value");
  return J::str(*v);
}

// Accepts null so that a member lookup can be passed straight in. Order and duplicates are kept;
// readItem removes repeated URLs itself.
QStringList strings(const Json* value) {
  QStringList out;
  if (!value) return out;
  for (const Json& e : J::list(*value)) {
    const QString s = J::str(e).trimmed();
    if (!s.isEmpty()) out.append(s);
  }
  return out;
}

// Drops case, hyphens, underscores and spaces, so "Basic-Auth" and "basic_auth" both become
// "basicauth". The names compared in readItem must be written in that reduced form.
QString normalisedType(const Json& credential) {
  QString out;
  for (const QChar c : J::str(credential, "type").trimmed().toLower()) {
    if (c != u'-' && c != u'_' && !c.isSpace()) out.append(c);
  }
  return out;
}

struct Totp {
  QString seed;
  QString account;
};

// An empty result means the credential was refused, which readItem records as a dropped TOTP
// instead of failing the item.
std::optional<Totp> readTotp(const Json& cred) {
  const auto secret = CredentialExchangeSource::totpSecret(J::str(cred, "secret"));
  if (!secret) return std::nullopt;
  const QString alg = J::str(cred, "algorithm").trimmed().toLower();
  QString algorithm;
  if (alg.isEmpty() || alg == u"sha1") algorithm = QStringLiteral("SHA1");
  else if (alg == u"sha256") algorithm = QStringLiteral("SHA256");
  else if (alg == u"sha512") algorithm = QStringLiteral("SHA512");
  else return std::nullopt;
  // These defaults apply only when the member is absent. One that is present but not an integer
  // refuses the credential, since codes made from a guessed setting would be wrong.
  long long digits = 6, period = 30;
  if (const Json* d = J::member(cred, "digits")) {
    const auto v = J::integer(*d);
    if (!v) return std::nullopt;
    digits = *v;
  }
  if (const Json* p = J::member(cred, "period")) {
    const auto v = J::integer(*p);
    if (!v) return std::nullopt;
    period = *v;
  }
  if (digits < 6 || digits > 8 || period < 1 || period > 3600) return std::nullopt;
  const QString issuer = J::str(cred, "issuer").trimmed();
  QString account = J::str(cred, "username").trimmed();
  if (account.isEmpty()) account = J::str(cred, "userName").trimmed();
  QString seedText;
  if (algorithm == u"SHA1" && digits == 6 && period == 30) {
    seedText = *secret;
  } else {
    const auto component = [](const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); };
    const QString label = issuer.isEmpty() ? component(account) : component(issuer) + u':' + component(account);
    seedText = QStringLiteral("otpauth://totp/") + label + QStringLiteral("?secret=") + *secret;
    // A plus sign in the issuer is already %2B at this point, so the plus signs written here can
    // only stand for spaces.
    if (!issuer.isEmpty()) seedText += QStringLiteral("&issuer=") + component(issuer).replace(QStringLiteral("%20"), QStringLiteral("+"));
    seedText += QStringLiteral("&algorithm=") + algorithm + QStringLiteral("&digits=") + QString::number(digits) + QStringLiteral("&period=") +
                QString::number(period);
  }
  const ImportTotp accepted = ImportValues::totp(seedText);
  if (!accepted.seed) return std::nullopt;
  return Totp{*accepted.seed, account};
}

QList<ImportCustomField> customFields(const Json& cred) {
  QList<ImportCustomField> out;
  // The credential's own label serves as the name of any field that has none.
  const QString group = J::str(cred, "label").trimmed();
  for (const Json& f : J::listAt(cred, "fields")) {
    if (!f.is_object()) continue;
    ImportCustomField field;
    field.value = J::str(f, "value");
    field.name = J::str(f, "label").trimmed();
    if (field.name.isEmpty()) field.name = group;
    // A named field is kept even when its value is empty; only one with neither name nor visible
    // value is dropped.
    if (field.name.isEmpty() && field.value.trimmed().isEmpty()) continue;
    const QString type = J::str(f, "fieldType").trimmed();
    if (type == u"concealed-string") {
      field.hidden = true;
      field.format = FieldFormat::password;
    } else if (type == u"email") {
      field.value = field.value.trimmed();
      field.format = FieldFormat::email;
    } else if (type == u"date") {
      field.value = ImportValues::dateText(field.value);
      // Only text in the year-month-day shape gets the date format. Anything else stays as a field
      // without a format, so its value is not lost.
      static const QRegularExpression kIso(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
      if (kIso.match(field.value).hasMatch()) field.format = FieldFormat::date;
    }
    out.append(field);
  }
  return out;
}

ImportCustomField website(const QString& url) { return {QString(), ImportFieldLabel::website, url, false, std::nullopt}; }

// One item can give several candidates: logins first, then cards, then Wi-Fi networks, all built
// from the same title. Two basic credentials and a card give three. A note candidate is made only
// when none of these exist.
QList<ImportCandidate> readItem(int number, const Json& item, ImportCollector& collector, const QString& untitled) {
  const QString title = J::str(item, "title").trimmed();
  QStringList scopeUrls;
  if (const Json* scope = J::member(item, "scope"); scope && scope->is_object()) scopeUrls = strings(J::member(*scope, "urls"));
  if (!J::listAt(item, "tags").empty()) collector.addNotCarried(ImportNotCarried::folders);

  // These point at elements of the credentials list, so that list must stay in place until the
  // loops below have finished.
  QList<const Json*> basics, cards, wifis;
  QStringList generated, notes;
  QList<Totp> totps;
  QList<ImportCustomField> fields;
  bool dropped = false;
  int passkeys = 0, unsupported = 0;
  for (const Json& cred : J::listAt(item, "credentials")) {
    if (!cred.is_object()) {
      ++unsupported;
      continue;
    }
    const QString type = normalisedType(cred);
    if (type == u"basicauth" || type == u"basicauthentication") {
      basics.append(&cred);
    } else if (type == u"generatedpassword") {
      const QString p = fieldValue(cred, "password");
      if (!p.isEmpty()) generated.append(p);
    } else if (type == u"totp") {
      if (auto t = readTotp(cred)) totps.append(*t);
      else dropped = true;
    } else if (type == u"note") {
      const QString content = fieldValue(cred, "content").trimmed();
      if (!content.isEmpty()) notes.append(content);
    } else if (type == u"customfields") {
      fields += customFields(cred);
    } else if (type == u"creditcard") {
      cards.append(&cred);
    } else if (type == u"wifi") {
      wifis.append(&cred);
    } else if (type == u"passkey") {
      ++passkeys;
    } else if (type == u"file") {
      collector.addNotCarried(ImportNotCarried::attachments);
    } else {
      ++unsupported;
    }
  }
  collector.passkeysSkipped += passkeys;
  collector.unsupportedCredentials += unsupported;
  const QString noteText = notes.join(QStringLiteral("\n\n"));

  QList<ImportCandidate> out;
  // Each basic credential makes a login. Without any, all TOTPs and generated passwords share a
  // single login, so three TOTPs alone still give one.
  const qsizetype logins = !basics.isEmpty() ? basics.size() : ((!totps.isEmpty() || !generated.isEmpty()) ? 1 : 0);
  for (qsizetype k = 0; k < logins; ++k) {
    const Json* basic = k < basics.size() ? basics.at(k) : nullptr;
    ImportCandidate c;
    c.kind = ImportItemKind::login;
    if (basic) {
      c.username = fieldValue(*basic, "username").trimmed();
      if (c.username.isEmpty()) c.username = fieldValue(*basic, "userName").trimmed();
      c.password = fieldValue(*basic, "password");
    }
    // The TOTP's account name is used only when there is no basic credential, so it never fills in
    // a basic login's blank username.
    if (c.username.isEmpty() && basics.isEmpty() && k < totps.size()) c.username = totps.at(k).account;
    QList<ImportCustomField> generatedFields, extraTotps;
    // Leftovers go to the first login only, so that they are not repeated. The first generated
    // password fills an empty password; the rest become hidden fields.
    if (k == 0) {
      for (qsizetype g = 0; g < generated.size(); ++g) {
        if (g == 0 && c.password.isEmpty()) c.password = generated.at(g);
        else generatedFields.append({QString(), std::nullopt, generated.at(g), true, FieldFormat::password});
      }
      // TOTPs are paired with logins by position, so the surplus starts at index logins. With two
      // logins and three TOTPs, the third becomes a field on the first login.
      for (qsizetype t = logins; t < totps.size(); ++t)
        extraTotps.append({QString(), std::nullopt, totps.at(t).seed, true, FieldFormat::totp});
    }
    QStringList urls;
    // The item's scope URLs come before the credential's own, so they win the main URL. Scope [a]
    // with credential URLs [a, b] gives a as the URL and b as a website field.
    for (const QString& u : scopeUrls + (basic ? strings(J::member(*basic, "urls")) : QStringList())) {
      if (!urls.contains(u)) urls.append(u);
    }
    c.url = urls.value(0);
    for (qsizetype i = 1; i < urls.size(); ++i) c.customFields.append(website(urls.at(i)));
    if (k < totps.size()) c.totp = totps.at(k).seed;
    c.totpDropped = k == 0 && dropped;
    c.title = ImportValues::title(title, untitled, c.url, c.username);
    c.customFields += generatedFields;
    c.customFields += extraTotps;
    out.append(c);
  }
  for (const Json* card : cards) {
    ImportCandidate c;
    c.kind = ImportItemKind::card;
    c.setField("cardHolder", fieldValue(*card, "fullName").trimmed());
    c.setField("cardNumber", FieldFormatter::toStorage(FieldFormat::cardNumber, fieldValue(*card, "number")));
    c.setField("expiryDate", ImportValues::expiryText(fieldValue(*card, "expiryDate")));
    c.setField("cvv", fieldValue(*card, "verificationNumber").trimmed());
    c.setField("pin", fieldValue(*card, "pin").trimmed());
    const QString brand = fieldValue(*card, "cardType").trimmed();
    if (!brand.isEmpty()) c.customFields.append({QString(), ImportFieldLabel::cardBrand, brand, false, std::nullopt});
    const QString validFrom = fieldValue(*card, "validFrom").trimmed();
    if (!validFrom.isEmpty())
      c.customFields.append({QString(), ImportFieldLabel::validFrom, ImportValues::expiryText(validFrom), false,
                             std::nullopt});
    c.title = ImportValues::title(title, untitled);
    out.append(c);
  }
  for (const Json* wifi : wifis) {
    ImportCandidate c;
    c.kind = ImportItemKind::wifi;
    const QString ssid = fieldValue(*wifi, "ssid").trimmed();
    c.setField("ssid", ssid);
    c.setField("password", fieldValue(*wifi, "passphrase"));
    c.setField("security", CredentialExchangeSource::wifiSecurity(fieldValue(*wifi, "networkSecurityType")));
    // The inner result serves as the outer call's untitled text, which puts the network's ssid
    // ahead of the generic name.
    c.title = ImportValues::title(title, ImportValues::title(ssid, untitled));
    out.append(c);
  }
  // Notes and custom fields belong to the item as a whole, so only the first candidate receives
  // them.
  if (!out.isEmpty()) {
    out.first().notes = noteText;
    out.first().customFields += fields;
  } else if (!noteText.isEmpty() || !fields.isEmpty() || dropped) {
    ImportCandidate c;
    c.kind = ImportItemKind::note;
    c.title = ImportValues::title(title, untitled);
    c.notes = noteText;
    c.customFields = fields;
    c.totpDropped = dropped;
    out.append(c);
  }
  // Only the login loop and the note branch set this flag. An item with just cards or Wi-Fi
  // networks has neither, so its first candidate takes it.
  if (dropped && !out.isEmpty() && std::none_of(out.begin(), out.end(), [](const ImportCandidate& c) { return c.totpDropped; }))
    out.first().totpDropped = true;
  // An item holding only passkeys is not reported as skipped, because passkeysSkipped already
  // counts it. An item without credentials, or with only files, is.
  if (out.isEmpty() && (unsupported > 0 || passkeys == 0))
    collector.skip(number, ImportSkipReason::unsupportedType, ImportRowUnit::item);
  for (ImportCandidate& c : out) {
    c.number = number;
    c.unit = ImportRowUnit::item;
  }
  return out;
}

}  // namespace

// Unknown values come back trimmed with their case kept: "WPA2-Personal" becomes "WPA2", but
// "Custom" stays "Custom".
QString CredentialExchangeSource::wifiSecurity(const QString& text) {
  const QString t = text.trimmed();
  const QString lower = t.toLower();
  if (lower == u"unsecured") return QStringLiteral("None");
  if (lower == u"wep") return QStringLiteral("WEP");
  if (lower == u"wpa2-personal") return QStringLiteral("WPA2");
  if (lower == u"wpa3-personal") return QStringLiteral("WPA3");
  return t;
}

QString CredentialExchangeSource::_base32(QByteArrayView bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  QString out;
  unsigned int buffer = 0;
  int bits = 0;
  for (const char ch : bytes) {
    // At most 4 bits are left over from the previous byte, so bits never passes 12. Older bits
    // shift out of the unsigned buffer harmlessly, and the mask with 31 hides those that remain.
    buffer = (buffer << 8) | static_cast<unsigned char>(ch);
    bits += 8;
    while (bits >= 5) {
      out.append(QLatin1Char(kAlphabet[(buffer >> (bits - 5)) & 31]));
      bits -= 5;
    }
  }
  // Left-over bits are padded with zeros on the right, and no '=' is added. The single byte 0x66
  // gives 01100 (M), then 110 padded to 11000 (Y), so "MY".
  if (bits > 0) out.append(QLatin1Char(kAlphabet[(buffer << (5 - bits)) & 31]));
  return out;
}

// Takes a secret in Base32 or Base64 and returns it as upper-case Base32 without padding, or
// nothing when it fits neither or is too long.
std::optional<QString> CredentialExchangeSource::totpSecret(const QString& text) {
  QString s;
  for (const QChar c : text) {
    if (!c.isSpace()) s.append(c);
  }
  if (s.isEmpty() || s.size() > 512) return std::nullopt;
  while (s.endsWith(u'=')) s.chop(1);
  static const QRegularExpression kBase32(QStringLiteral("^[A-Za-z2-7]+$"));
  static const QRegularExpression kBase64(QStringLiteral("^[A-Za-z0-9+/_-]+$"));
  // Base32 is tried first and must be in one case, because much Base64 text uses the same letters.
  // "abcd2345" is read as Base32, "AbCd2345" as Base64.
  if ((s == s.toUpper() || s == s.toLower()) && kBase32.match(s).hasMatch()) {
    if (s.size() > 256) return std::nullopt;
    return s.toUpper();
  }
  if (!kBase64.match(s).hasMatch()) return std::nullopt;
  // Maps the URL-safe alphabet to the standard one and restores the padding stripped above, so six
  // characters get two '=' signs.
  s.replace(u'-', u'+').replace(u'_', u'/');
  while (s.size() % 4 != 0) s.append(u'=');
  auto decoded = crypto::fromBase64(QStringView(s));
  if (!decoded) return std::nullopt;
  std::optional<QString> result;
  // 160 bytes encode to 160 * 8 / 5 = 256 Base32 characters, the same limit as for a secret given
  // in Base32.
  if (decoded->size() >= 1 && decoded->size() <= 160)
    result = _base32(QByteArrayView(reinterpret_cast<const char*>(decoded->data()),
                                    static_cast<qsizetype>(decoded->size())));
  return result;  // the decoded bytes are wiped with their buffer
}

ImportParseResult CredentialExchangeSource::parse(QByteArrayView bytes, const QString& untitled) const {
  QString text;
  try {
    text = CsvReader::decodeText(bytes);
  } catch (const ImportFormatException& e) {
    throw error(e.error);
  }
  // Wipes the decoded text whether parseText returns or throws, as it may hold passwords.
  WipeOnExit wipeText(text);
  return parseText(text, untitled);
}

ImportParseResult CredentialExchangeSource::parseText(const QString& text, const QString& untitled) const {
  // Every error of this reader names it, so the texts choose its own wording.
  try {
    return _parse(text, untitled);
  } catch (const ImportFormatException& e) {
    if (e.source == ImportSourceId::credentialExchange) throw;
    throw error(e.error);
  }
}

ImportParseResult CredentialExchangeSource::_parse(const QString& text, const QString& untitled) const {
  if (text.trimmed().isEmpty()) throw error(ImportFormatError::empty);
  Json doc;
  try {
    doc = J::decodeText(text);
  } catch (const ImportFormatException& e) {
    throw error(e.error);
  }
  if (!doc.is_object()) throw error(ImportFormatError::invalidStructure);
  // A missing version is accepted. One without an integer major is a structure error, while a
  // well-formed major other than 1 is reported as unsupported; the minor number is not looked at.
  if (const Json* version = J::member(doc, "version")) {
    const Json* major = version->is_object() ? J::member(*version, "major") : nullptr;
    const auto value = major ? J::integer(*major) : std::nullopt;
    if (!value) throw error(ImportFormatError::invalidStructure);
    if (*value != 1) throw error(ImportFormatError::unsupportedVersion);
  }
  const Json* accounts = J::member(doc, "accounts");
  if (!accounts || !accounts->is_array()) throw error(ImportFormatError::invalidStructure);
  ImportCollector collector;
  // The first counts items from 1 across all accounts, including those skipped; the second counts
  // candidates from 0 and so keeps their order over the whole document.
  int number = 0, order = 0;
  for (const Json& account : *accounts) {
    if (!account.is_object()) continue;
    if (!J::listAt(account, "collections").empty()) collector.addNotCarried(ImportNotCarried::folders);
    for (const Json& item : J::listAt(account, "items")) {
      collector.countRow();
      ++number;
      if (!item.is_object()) {
        collector.skip(number, ImportSkipReason::unsupportedType, ImportRowUnit::item);
        continue;
      }
      QList<ImportCandidate> candidates = readItem(number, item, collector, untitled);
      for (qsizetype i = 0; i < candidates.size(); ++i) {
        // The item was already counted once above, so only its further candidates add rows: three
        // candidates make three rows, and an item giving none still makes one.
        if (i > 0) collector.countRow();
        candidates[i].order = order++;
        collector.add(std::move(candidates[i]));
      }
    }
  }
  // When passkeys were found, their count already tells of them; the general notice is added only
  // when there were none.
  if (collector.passkeysSkipped == 0) collector.addNotCarried(ImportNotCarried::passkeys);
  return collector.result();
}

}  // namespace kv
