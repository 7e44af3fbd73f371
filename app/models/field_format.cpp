/*
 * Maps field formats and input kinds to names and back, and derives from a format how its value is
 * treated. Two tables indexed by enumerator value serve the lookups in both directions. The
 * fieldFormatFromTypeName overloads end in fieldFormatByName and turn its empty result into text,
 * so a caller that must notice an unknown name calls fieldFormatByName itself. renderHint asks
 * isSecureByDefault first and looks at the format's own input kind only when nothing has to be
 * hidden.
 */
#include "app/models/field_format.h"

namespace kv {

namespace {

// Each position must equal the enumerator value: typeName indexes by it, and fieldFormatByName
// turns a position back into a format through kAll. The array size is fixed, so a name left out
// would compile and leave a null pointer at the end.
constexpr std::array<const char16_t*, kFieldFormatCount> kTypeNames = {
    u"text",    u"multiline", u"password", u"number",     u"email", u"url",  u"phone",
    u"cardNumber", u"cardExpiry", u"cvv",  u"cardPin",    u"pin",   u"iban", u"date",
    u"expiryDate", u"port",   u"totp",     u"wifiSecurity", u"country",
};

constexpr std::array<const char16_t*, kFieldTypeCount> kFieldTypeNames = {
    u"text", u"obscured", u"multiline", u"obscuredMultiline", u"number", u"email", u"phone", u"url",
};

}  // namespace

QString typeName(FieldFormat format) {
  // A negative value becomes a huge unsigned one, so the single bound check below covers both
  // ends.
  const auto index = static_cast<std::size_t>(format);
  if (index >= kTypeNames.size()) return QStringLiteral("text");
  return QString::fromUtf16(kTypeNames[index]);
}

std::optional<FieldFormat> fieldFormatByName(QStringView name) {
  if (name.isEmpty()) return std::nullopt;
  for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
    if (name == QStringView(kTypeNames[i])) return field_format::kAll[i];
  }
  return std::nullopt;
}

FieldFormat fieldFormatFromTypeName(QStringView name) {
  return fieldFormatByName(name).value_or(FieldFormat::text);
}

// Without this overload a QString would convert equally well to QStringView and to
// std::optional<QString>, and the call would be ambiguous.
FieldFormat fieldFormatFromTypeName(const QString& name) { return fieldFormatFromTypeName(QStringView(name)); }

FieldFormat fieldFormatFromTypeName(const std::optional<QString>& name) {
  if (!name) return FieldFormat::text;
  return fieldFormatFromTypeName(QStringView(*name));
}

bool isSecureByDefault(FieldFormat format) {
  switch (format) {
    case FieldFormat::password:
    case FieldFormat::cvv:
    case FieldFormat::cardPin:
    case FieldFormat::pin:
    case FieldFormat::totp:
      return true;
    // A new format lands here and counts as not secure until it is listed above.
    default:
      return false;
  }
}

bool isDigitsOnly(FieldFormat format) {
  switch (format) {
    case FieldFormat::cardNumber:
    case FieldFormat::cvv:
    case FieldFormat::cardPin:
    case FieldFormat::pin:
    case FieldFormat::port:
      return true;
    default:
      return false;
  }
}

FieldType renderHint(FieldFormat format, bool isSecure) {
  // Hiding wins over the format's own kind: number with isSecure gives obscured, not number.
  // Passing false cannot reveal a password, since the default of the format is checked as well.
  if (isSecure || isSecureByDefault(format)) {
    return format == FieldFormat::multiline ? FieldType::obscuredMultiline : FieldType::obscured;
  }
  switch (format) {
    case FieldFormat::multiline:
      return FieldType::multiline;
    case FieldFormat::number:
    case FieldFormat::cardNumber:
    case FieldFormat::cvv:
    case FieldFormat::cardPin:
    case FieldFormat::pin:
    case FieldFormat::port:
      return FieldType::number;
    case FieldFormat::email:
      return FieldType::email;
    case FieldFormat::phone:
      return FieldType::phone;
    case FieldFormat::url:
      return FieldType::url;
    default:
      return FieldType::text;
  }
}

QString fieldTypeName(FieldType type) {
  const auto index = static_cast<std::size_t>(type);
  if (index >= kFieldTypeNames.size()) return QStringLiteral("text");
  return QString::fromUtf16(kFieldTypeNames[index]);
}

std::optional<FieldType> fieldTypeByName(QStringView name) {
  for (std::size_t i = 0; i < kFieldTypeNames.size(); ++i) {
    if (name == QStringView(kFieldTypeNames[i])) return static_cast<FieldType>(i);
  }
  return std::nullopt;
}

bool isHiddenFieldType(FieldType type) {
  return type == FieldType::obscured || type == FieldType::obscuredMultiline;
}

// Keys are not type names, and their meaning depends on the category: in "creditCard",
// "expiryDate" means cardExpiry and "pin" means cardPin, although formats named expiryDate and pin
// exist too.
std::optional<FieldFormat> formatForLegacyPayloadKey(QStringView categoryType, QStringView key) {
  if (key == u"field_totp_seed") return FieldFormat::totp;
  if (categoryType == u"credential") {
    if (key == u"url") return FieldFormat::url;
  } else if (categoryType == u"creditCard") {
    if (key == u"cardNumber") return FieldFormat::cardNumber;
    if (key == u"expiryDate") return FieldFormat::cardExpiry;
    if (key == u"cvv") return FieldFormat::cvv;
    if (key == u"pin") return FieldFormat::cardPin;
  } else if (categoryType == u"identity") {
    if (key == u"dateOfBirth" || key == u"dateOfIssue") return FieldFormat::date;
    if (key == u"dateOfExpiry") return FieldFormat::expiryDate;
  }
  return std::nullopt;
}

}  // namespace kv
