/*
 * Turns an item's JSON payload into the list of values the item view shows, and each value into
 * its text for the screen or the clipboard. deskDisplayedValues builds that list, and deskWebsites
 * takes it to pick out the addresses and add the template's. History periods, dates, durations and
 * one-time code steps are worked out independently of the list. Input comes in as arguments and is
 * left unchanged; the working state kept between calls is the pair of date formatters in
 * deskDateText.
 */
#include "app/features/desktop_shell/desk_item_fields.h"

#include <QRegularExpression>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/features/editor/add_item_history.h"
#include "app/features/vault/vault_item_fields.h"
#include "app/l10n/app_localizations.h"
#include "app/models/category_presets.h"
#include "app/models/custom_field.h"
#include "app/models/field_format/field_formatter.h"
#include "app/models/json_values.h"
#include "platform/core/display_text.h"

namespace kv {

namespace {

// A missing key and a JSON null both read as empty text, so callers need a single test for blank.
QString storedText(const Json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end() || it->is_null()) return QString();
  return json_values::textForm(*it);
}

bool isSecretType(FieldType type) { return type == FieldType::obscured || type == FieldType::obscuredMultiline; }

// Secrets keep every character as typed; other values lose the blanks around them.
void addValue(QList<DeskField>& out, DeskField field) {
  // The blank test applies to secrets too: a password of three spaces is left out, while " ab " is
  // kept with its spaces.
  if (field.value.trimmed().isEmpty()) return;
  if (!field.secret) field.value = field.value.trimmed();
  out.append(std::move(field));
}

// multiline, link and password stay false here; a caller that needs one sets it before addValue.
DeskField make(const QString& key, const QString& label, const QString& value, FieldFormat format,
               bool secret = false, bool mono = false) {
  DeskField f;
  f.key = key;
  f.label = label;
  f.value = value;
  f.format = format;
  f.secret = secret;
  f.mono = mono;
  return f;
}

QString addressOf(const QString& value) {
  QString a = value.trimmed().toLower();
  while (a.endsWith(u'/')) a.chop(1);
  return a;
}

}  // namespace

// The list is built in screen order: the type's own fields, then the custom fields, then the note.
// Three types have their fields written out here; the others take them from a template or preset.
QList<DeskField> deskDisplayedValues(const VaultItem& item, const Json& payload, const AppLocalizations& t,
                                     const CatalogueLookup& lookup) {
  QList<DeskField> out;
  if (!payload.is_object()) return out;
  const QString type = item.categoryType;
  const auto at = [&](const char* key) { return storedText(payload, key); };
  if (type == u"credential") {
    addValue(out, make(QStringLiteral("username"), t.usernameEmail(), at("username"), FieldFormat::text));
    DeskField password = make(QStringLiteral("password"), t.passwordLabel(), at("password"), FieldFormat::text, true, true);
    password.password = true;
    addValue(out, password);
    DeskField url = make(QStringLiteral("url"), t.websiteUrlApp(), at("url"), FieldFormat::url);
    url.link = true;
    addValue(out, url);
  } else if (type == u"creditCard") {
    addValue(out, make(QStringLiteral("cardHolder"), t.cardholderName(), at("cardHolder"), FieldFormat::text));
    addValue(out, make(QStringLiteral("cardNumber"), t.cardNumber(), at("cardNumber"), FieldFormat::cardNumber, true, true));
    addValue(out, make(QStringLiteral("expiryDate"), t.cardExpiryLabel(), at("expiryDate"), FieldFormat::cardExpiry, false, true));
    addValue(out, make(QStringLiteral("cvv"), QStringLiteral("CVV"), at("cvv"), FieldFormat::cvv, true, true));
    addValue(out, make(QStringLiteral("pin"), t.pinOptional(), at("pin"), FieldFormat::cardPin, true, true));
  } else if (type == u"identity") {
    addValue(out, make(QStringLiteral("fullName"), t.fullNameLabel(), at("fullName"), FieldFormat::text));
    addValue(out, make(QStringLiteral("identityNumber"), t.identityPassportNo(), at("identityNumber"), FieldFormat::text, false, true));
    addValue(out, make(QStringLiteral("dateOfBirth"), t.dateOfBirth(), at("dateOfBirth"), FieldFormat::date));
    addValue(out, make(QStringLiteral("dateOfIssue"), t.dateOfIssue(), at("dateOfIssue"), FieldFormat::date));
    addValue(out, make(QStringLiteral("dateOfExpiry"), t.dateOfExpiry(), at("dateOfExpiry"), FieldFormat::expiryDate));
  } else {
    const std::optional<PasswordTemplate> templ = VaultItemHelpers::_findTemplate(item);
    // The template's fields are used only when the type itself starts with "template_"; an item of
    // another type gets its preset's fields even if a template is found.
    const CategoryPreset preset = templ && type.startsWith(u"template_") ? toCategoryPreset(*templ, lookup)
                                                                          : CategoryPresets::byId(type);
    // At most one field carries the password mark: the first secret in password format that is not
    // blank. If the first such field is empty and the second filled, the second gets it.
    bool passwordMarked = false;
    for (const CustomFieldTemplate& field : preset.fields) {
      // The seed is read through deskTotpSeedOf instead and must not appear among the plain
      // values.
      if (field.key == u"field_totp_seed") continue;
      const FieldFormat format = field.effectiveFormat();
      DeskField f;
      f.key = field.key;
      f.label = lookupFieldLabel(lookup, field.label);
      f.value = storedText(payload, field.key.toUtf8().constData());
      f.secret = isSecretType(field.fieldType);
      f.format = format;
      f.mono = f.secret || isDigitsOnly(format) || format == FieldFormat::iban;
      f.multiline = field.fieldType == FieldType::multiline || field.fieldType == FieldType::obscuredMultiline;
      f.link = format == FieldFormat::url;
      if (!passwordMarked && f.secret && format == FieldFormat::password && !f.value.trimmed().isEmpty()) {
        f.password = true;
        passwordMarked = true;
      }
      addValue(out, f);
    }
  }
  const auto fields = payload.find("customFields");
  if (fields != payload.end() && fields->is_array()) {
    int n = 0;
    for (const Json& entry : *fields) {
      if (!entry.is_object()) continue;
      const CustomFieldData record = CustomFieldData::fromJson(entry);
      DeskField f;
      // The number advances before the blank test below, so a filled, a blank and a filled entry
      // give custom_0 and custom_2. Filling the blank one later does not rename the others.
      f.key = QStringLiteral("custom_") + QString::number(n++);
      f.label = record.label;
      f.value = record.value;
      f.secret = record.isObscured;
      f.mono = record.isObscured;
      f.format = record.format;
      f.multiline = record.format == FieldFormat::multiline || record.value.contains(u'\n');
      // An obscured address is not a link, so deskWebsites passes over it.
      f.link = record.format == FieldFormat::url && !record.isObscured;
      // A custom value is shown as stored, blanks and all.
      if (!f.value.trimmed().isEmpty()) out.append(f);
    }
  }
  // Both note texts show: a template's note field does not hide the item's own note.
  if (type != u"secureNote") {
    QString note = at("notes");
    // "note" is a fallback, read only if "notes" is blank; the two are not joined.
    if (note.trimmed().isEmpty()) note = at("note");
    DeskField notes = make(QStringLiteral("notes"), t.notesLabel(), note, FieldFormat::text);
    notes.multiline = true;
    addValue(out, notes);
  }
  return out;
}

QString deskFieldDisplayText(const DeskField& field, bool revealed, const QString& languageCode) {
  // One fixed row of bullets for hidden secrets, so that their length is not disclosed.
  static const QString bullets = QStringLiteral("••••••••••••");
  if (field.secret && !revealed) {
    // A hidden card number still shows its end: "1234 5678 1234 5678" gives "•••• 5678". Grouping
    // characters are dropped first, and with fewer than four digits the bullets stand alone.
    if (field.format == FieldFormat::cardNumber) {
      QString digits;
      for (QChar c : field.value) {
        if (c.isDigit()) digits.append(c);
      }
      return digits.size() >= 4 ? leftToRightRun(QString(QStringLiteral("•••• ") + digits.right(4))) : bullets;
    }
    return bullets;
  }
  if (field.format == FieldFormat::text || field.format == FieldFormat::password ||
      field.format == FieldFormat::multiline) {
    return field.value;
  }
  return FieldFormatter::display(field.format, field.value, languageCode);
}

QString deskFieldCopyText(const DeskField& field, const QString& languageCode) {
  // The format is tested before secrecy, so a secret card number also loses its grouping.
  if (field.format == FieldFormat::cardNumber || field.format == FieldFormat::iban) {
    return FieldFormatter::toStorage(field.format, field.value, languageCode);
  }
  return field.secret ? field.value : field.value.trimmed();
}

// Three passes share the seen addresses and the running number: the item's own fields, the
// template's addresses, the custom fields. The order settles duplicates: an address in both the
// item and its template is listed once, as the item's.
QList<DeskWebsite> deskWebsites(const VaultItem& item, const QList<DeskField>& values, const AppLocalizations& t) {
  QList<DeskWebsite> out;
  QStringList seen;
  int number = 0;
  for (const DeskField& f : values) {
    if (!f.link || f.key.startsWith(u"custom_")) continue;
    seen.append(addressOf(f.value));
    out.append({f, t.deskUrlN(++number) + QStringLiteral(" · ") + t.deskUrlDomainMatch()});
  }
  if (const std::optional<PasswordTemplate> templ = VaultItemHelpers::_findTemplate(item)) {
    for (const QString& url : templ->urls) {
      if (seen.contains(addressOf(url)) || url.trimmed().isEmpty()) continue;
      seen.append(addressOf(url));
      DeskField f;
      // The key is the row's place in the result: after one address of the item, the first
      // template row is template_url_1.
      f.key = QStringLiteral("template_url_") + QString::number(out.size());
      f.value = url;
      f.link = true;
      f.format = FieldFormat::url;
      out.append({f, t.deskUrlN(++number) + QStringLiteral(" · ") + t.deskUrlTemplate()});
    }
  }
  for (const DeskField& f : values) {
    if (!f.link || !f.key.startsWith(u"custom_") || seen.contains(addressOf(f.value))) continue;
    seen.append(addressOf(f.value));
    // The number advances only when it is used, so a labelled custom field leaves no gap in the
    // numbering.
    const QString caption = f.label.trimmed().isEmpty() ? t.deskUrlN(++number) : f.label;
    out.append({f, caption + QStringLiteral(" · ") + t.deskUrlLinkOnly()});
  }
  return out;
}

std::optional<QUrl> deskWebsiteToOpen(const QString& stored) {
  QString text = stored.trimmed();
  if (text.isEmpty()) return std::nullopt;
  if (!text.contains(QStringLiteral("://"))) {
    // "mailto:a@b" or "javascript:…" name a scheme of their own; "example.org:8443/x" is a host and a port.
    static const QRegularExpression otherScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*:(?!\\d+(/|$))"));
    if (otherScheme.match(text).hasMatch()) return std::nullopt;
    text = QStringLiteral("https://") + text;
  }
  // StrictMode rejects a malformed address instead of repairing it.
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != u"https" && scheme != u"http") return std::nullopt;
  if (url.host().isEmpty()) return std::nullopt;
  return url;
}

QString deskStrengthWord(const AppLocalizations& t, int level) {
  switch (level) {
    case 1:
      return t.passwordStrengthWeak();
    case 2:
      return t.passwordStrengthFair();
    case 3:
      return t.passwordStrengthGood();
    default:
      return t.passwordStrengthStrong();
  }
}

QString deskTotpSeedOf(const Json& payload) { return storedText(payload, "field_totp_seed").trimmed(); }

std::int64_t deskTotpStep(std::int64_t nowMs, std::int64_t period) {
  // The period is in seconds and counts as at least 1, which rules out a division by zero. With
  // 30, the moments 59,999 and 60,000 ms fall in steps 1 and 2.
  const std::int64_t p = std::max<std::int64_t>(1, period) * 1000;
  // Integer division rounds towards zero; the second form rounds down for moments before the
  // epoch, so -1 ms with a period of 30 is step -1, not 0.
  return nowMs >= 0 ? nowMs / p : (nowMs - p + 1) / p;
}

namespace {

// The pattern generator is slow to make: one formatter per locale and form is kept, so a table of dates
// costs a format call per cell.
std::unique_ptr<icu::SimpleDateFormat> makeDateFormat(const QString& localeName, bool withTime) {
  icu::Locale locale(dateFormattingLocale(localeName).toStdString().c_str());
  if (locale.isBogus()) locale = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
  // ICU calls do nothing once status holds a failure, so it is cleared before the second try with
  // the default locale.
  if (U_FAILURE(status) || !generator) {
    status = U_ZERO_ERROR;
    generator.reset(icu::DateTimePatternGenerator::createInstance(icu::Locale::getDefault(), status));
  }
  if (U_FAILURE(status) || !generator) return nullptr;
  // A skeleton names the wanted parts, not their order: the generator supplies the locale's order
  // and separators. H asks for the 24-hour clock.
  const icu::UnicodeString skeleton = withTime ? icu::UnicodeString(u"yMMMdHm") : icu::UnicodeString(u"yMMMd");
  const icu::UnicodeString pattern = generator->getBestPattern(skeleton, status);
  auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  if (U_FAILURE(status)) return nullptr;
  return format;
}

}  // namespace

QString deskDateText(std::int64_t ms, bool withTime) {
  if (ms < 1) return QStringLiteral("—");
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
  struct Cached {
    QString locale;
    bool withTime = false;
    std::unique_ptr<icu::SimpleDateFormat> format;
  };
  // One slot for dates alone and one for dates with time, so a screen using both does not keep
  // rebuilding. The slots are shared without a lock, so calls must come from one thread.
  static Cached cache[2];
  Cached& slot = cache[withTime ? 1 : 0];
  const QString localeName = currentFormattingLocale();
  if (!slot.format || slot.locale != localeName) {
    slot.locale = localeName;
    slot.withTime = withTime;
    slot.format = makeDateFormat(localeName, withTime);
  }
  if (!slot.format) return withTime ? at.toString(Qt::ISODate) : at.date().toString(Qt::ISODate);
  // The zone is read at each call: a change of the system's zone shows at once.
  slot.format->adoptTimeZone(icu::TimeZone::createDefault());
  icu::UnicodeString out;
  slot.format->format(static_cast<UDate>(ms), out);
  // ICU and Qt both hold UTF-16, so the buffer is read as it is. The length is passed because the
  // buffer need not end in a null.
  return inLanguagePunctuation(QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length()), localeName);
}

// An entry's period ends at its own changedAt and begins at the next older change. Changes at 300
// and 200 with creation at 100 give 200 to 300, then 100 to 200.
QList<DeskHistoryPeriod> deskHistoryPeriods(const Json& history, std::int64_t createdAt) {
  struct Entry {
    int index;
    QString password;
    std::int64_t changedAt;
  };
  QList<Entry> dated, undated;
  if (!history.is_array()) return {};
  int index = 0;
  for (const Json& e : history) {
    // Taken before the skip, so index stays the entry's place in the stored array whatever is left
    // out or sorted.
    const int at = index++;
    if (!e.is_object()) continue;
    Entry entry{at, storedText(e, "password"), 0};
    const auto c = e.find("changedAt");
    if (c != e.end()) {
      // The time may be stored as an integer, a fraction or a text of digits. Anything else, such
      // as "12a", leaves 0 and puts the entry among the undated.
      if (c->is_number_integer()) {
        entry.changedAt = c->get<std::int64_t>();
      } else if (c->is_number()) {
        entry.changedAt = static_cast<std::int64_t>(std::trunc(c->get<double>()));
      } else if (c->is_string()) {
        bool ok = false;
        const qint64 v = QString::fromStdString(c->get<std::string>()).toLongLong(&ok);
        entry.changedAt = ok ? v : 0;
      }
    }
    (entry.changedAt > 0 ? dated : undated).append(entry);
  }
  std::stable_sort(dated.begin(), dated.end(), [](const Entry& a, const Entry& b) { return a.changedAt > b.changedAt; });
  QList<DeskHistoryPeriod> out;
  for (qsizetype i = 0; i < dated.size(); ++i) {
    DeskHistoryPeriod p;
    p.index = dated[i].index;
    p.password = dated[i].password;
    p.until = QDateTime::fromMSecsSinceEpoch(dated[i].changedAt).toLocalTime();
    const std::int64_t start = i + 1 < dated.size() ? dated[i + 1].changedAt : createdAt;
    // from stays empty when the start is unknown or lies after the end: creation at 500 with a
    // change at 400 gives a period with an end alone.
    if (start >= 1 && start <= dated[i].changedAt) p.from = QDateTime::fromMSecsSinceEpoch(start).toLocalTime();
    out.append(p);
  }
  for (const Entry& e : undated) out.append({e.index, e.password, std::nullopt, std::nullopt});
  return out;
}

// Days come from elapsed time, months from the calendar. 31 January to 1 March is two month steps,
// less one because day 1 comes before day 31, so one month.
QString deskDurationLabel(const AppLocalizations& t, const QDateTime& from, const QDateTime& until) {
  const std::int64_t days = from.msecsTo(until) / 86'400'000;
  if (days < 1) return t.deskDurUnderDay();
  const QDate a = from.date(), b = until.date();
  int months = (b.year() - a.year()) * 12 + (b.month() - a.month());
  if (b.day() < a.day()) --months;
  months = std::max(0, months);
  if (months < 1) return t.deskDurDays(days);
  if (months < 12) return t.deskDurMonths(months);
  // 26 months give 2 years and 2 months; 24 leave no rest and show the years alone.
  const int years = months / 12, rest = months % 12;
  return rest == 0 ? t.deskDurYears(years) : t.deskDurYears(years) + QLatin1Char(' ') + t.deskDurMonths(rest);
}

}  // namespace kv
