/*
 * Reduces an import candidate or a vault entry to two strings: a key that tells which item it is,
 * and a secret that tells what it holds. Both sides pass through ImportIdentityInput, so equal
 * keys with different secrets mean one item with changed contents. The item kind picks the recipe,
 * and the parts are joined by a NUL. A login's key comes from LoginIdentity, which prefers the
 * normalised host to the title.
 */
#include "app/services/import/import_identity.h"

#include "app/models/field_format/uri_parts.h"

namespace kv {
namespace {

const QChar kNul(u'\0');

QString t(const QString& value) { return value.trimmed().toLower(); }

QString digitsOnly(const QString& value) {
  QString out;
  for (const QChar c : value) {
    if (c >= u'0' && c <= u'9') out.append(c);
  }
  return out;
}

}  // namespace

// The lists are static, so the returned reference stays valid. Logins and notes get the empty
// list, because secret handles them in cases of their own.
const QStringList& importKindFields(ImportItemKind kind) {
  static const QStringList kNone;
  static const QStringList kCard = {"cardHolder", "cardNumber", "expiryDate", "cvv", "pin"};
  static const QStringList kIdentity = {"fullName", "identityNumber", "dateOfBirth", "dateOfIssue", "dateOfExpiry"};
  static const QStringList kBank = {"bankName", "username", "iban", "accountNo", "branch", "accountPassword", "url"};
  static const QStringList kWifi = {"ssid", "password", "security"};
  switch (kind) {
    case ImportItemKind::card: return kCard;
    case ImportItemKind::identity: return kIdentity;
    case ImportItemKind::bankAccount: return kBank;
    case ImportItemKind::wifi: return kWifi;
    default: return kNone;
  }
}

QString LoginIdentity::normalizeHost(const QString& url) {
  QString text = url.trimmed();
  if (text.isEmpty()) return QString();
  // Without a scheme, "example.com/login" would parse as a path and have no host.
  if (!text.contains(u"://")) text.prepend(u"https://");
  const auto parts = UriParts::parse(text);
  if (!parts || !parts->hasAuthority) return QString();
  // A host with blanks or controls is no host: such a text names nothing to match by.
  for (const QChar c : parts->host) {
    if (c.isSpace() || c.category() == QChar::Other_Control) return QString();
  }
  QString host = parts->host.toLower();
  while (host.endsWith(u'.')) host.chop(1);
  if (host.startsWith(u"www.")) host.remove(0, 4);
  return host;
}

QString LoginIdentity::siteKey(const QString& title, const QString& url) {
  const QString host = normalizeHost(url);
  // The prefixes keep an entry titled "example.com" apart from one whose host is example.com.
  return host.isEmpty() ? QStringLiteral("t:") + t(title) : QStringLiteral("h:") + host;
}

QString LoginIdentity::key(const QString& title, const QString& url, const QString& username) {
  return siteKey(title, url) + kNul + QStringLiteral("u:") + t(username);
}

QString ImportIdentityInput::field(const QString& key) const {
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  return QString();
}

ImportIdentityInput ImportIdentityInput::of(const ImportCandidate& c) {
  // Filled by position: the order must follow the fields of ImportIdentityInput, or strings such
  // as url and username swap unnoticed.
  return {c.kind, c.title, c.url, c.username, c.password, c.totp, c.notes, c.fields, c.customFields};
}

QString ImportIdentity::noteContent(const QString& notes, const QList<ImportCustomField>& customFields) {
  // The notes take the first place even when empty, so a custom value can't pass for them.
  QStringList parts{notes.trimmed()};
  for (const ImportCustomField& f : customFields) {
    const QString v = f.value.trimmed();
    if (!v.isEmpty()) parts.append(v);
  }
  return parts.join(kNul);
}

QString ImportIdentity::key(const ImportIdentityInput& in) {
  switch (in.kind) {
    case ImportItemKind::login:
      return LoginIdentity::key(in.title, in.url, in.username);
    case ImportItemKind::card: {
      // "12 34-56" and "123456" give the same key; a number without digits falls back to the
      // title.
      const QString d = digitsOnly(t(in.field("cardNumber")));
      return d.isEmpty() ? QStringLiteral("card") + kNul + QStringLiteral("t:") + t(in.title) : QStringLiteral("card") + kNul + QStringLiteral("n:") + d;
    }
    case ImportItemKind::identity: {
      const QString name = t(in.field("fullName"));
      const QString number = t(in.field("identityNumber"));
      // Without name and number the title tells identities apart, as it does for cards and accounts.
      if (name.isEmpty() && number.isEmpty()) return QStringLiteral("identity") + kNul + QStringLiteral("t:") + t(in.title);
      return QStringLiteral("identity") + kNul + name + kNul + number;
    }
    case ImportItemKind::note:
      // The content is part of the key, so an edited note counts as another item, not as a changed
      // one.
      return QStringLiteral("note") + kNul + t(in.title) + kNul + noteContent(in.notes, in.customFields);
    case ImportItemKind::bankAccount: {
      // The IBAN wins over the account number, which keeps its inner spaces.
      QString b = t(in.field("iban")).remove(u' ');
      if (b.isEmpty()) b = t(in.field("accountNo"));
      return b.isEmpty() ? QStringLiteral("bank") + kNul + QStringLiteral("t:") + t(in.title) : QStringLiteral("bank") + kNul + QStringLiteral("n:") + b;
    }
    case ImportItemKind::wifi: {
      const QString s = t(in.field("ssid"));
      return s.isEmpty() ? QStringLiteral("wifi") + kNul + QStringLiteral("t:") + t(in.title) : QStringLiteral("wifi") + kNul + QStringLiteral("s:") + s;
    }
  }
  return QString();
}

QString ImportIdentity::secret(const ImportIdentityInput& in) {
  switch (in.kind) {
    case ImportItemKind::login: {
      if (!in.password.isEmpty()) return in.password;
      const QString seed = in.totp.value_or(QString()).trimmed();
      // The leading NUL and the prefix keep a seed from equalling a password of the same text.
      return seed.isEmpty() ? QString() : kNul + QStringLiteral("totp:") + seed;
    }
    case ImportItemKind::note:
      return noteContent(in.notes, in.customFields);
    default: {
      QStringList values;
      for (const QString& k : importKindFields(in.kind)) {
        QString v = in.field(k).trimmed();
        if (k == u"cardNumber") v.remove(u' ').remove(u'-');
        if (k == u"iban") v = v.remove(u' ').toUpper();
        // Empty values are added too, so each value holds its place: a cvv of "1" without a pin
        // differs from a pin of "1" without a cvv.
        values.append(v);
      }
      return values.join(kNul);
    }
  }
}

bool ImportIdentity::isEmptyLogin(const ImportIdentityInput& e) {
  // A password made of blanks still counts as one: username and seed are trimmed here, the
  // password is not.
  return e.kind == ImportItemKind::login && e.username.trimmed().isEmpty() && e.password.isEmpty() &&
         e.totp.value_or(QString()).trimmed().isEmpty();
}

// Works one way: the row has a password and the other login has just a TOTP seed. Their secrets
// differ, and the review leaves such pairs out so that they don't read as a changed password.
bool ImportIdentity::passwordMeetsTotpOnly(ImportItemKind kind, ImportItemKind otherKind, const QString& otherPassword,
                                           const std::optional<QString>& otherSeed, const QString& password) {
  return kind == ImportItemKind::login && otherKind == ImportItemKind::login && !password.isEmpty() &&
         otherPassword.isEmpty() && !otherSeed.value_or(QString()).trimmed().isEmpty();
}

}  // namespace kv
