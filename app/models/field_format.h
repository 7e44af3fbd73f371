#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace kv {

// The kinds of field value. The enumerator order is the stored index order; the stored type name of each
// kind equals its enumerator name.
enum class FieldFormat {
  text,
  multiline,
  password,
  number,
  email,
  url,
  phone,
  cardNumber,
  cardExpiry,
  cvv,
  cardPin,
  pin,
  iban,
  date,
  expiryDate,
  port,
  totp,
  wifiSecurity,
  country,
};

inline constexpr int kFieldFormatCount = 19;

// The input kind of a field. obscured and obscuredMultiline are the hidden kinds.
enum class FieldType {
  text,
  obscured,
  multiline,
  obscuredMultiline,
  number,
  email,
  phone,
  url,
};

inline constexpr int kFieldTypeCount = 8;

namespace field_format {

// Every kind in index order.
inline constexpr std::array<FieldFormat, kFieldFormatCount> kAll = {
    FieldFormat::text,       FieldFormat::multiline,  FieldFormat::password,   FieldFormat::number,
    FieldFormat::email,      FieldFormat::url,        FieldFormat::phone,      FieldFormat::cardNumber,
    FieldFormat::cardExpiry, FieldFormat::cvv,        FieldFormat::cardPin,    FieldFormat::pin,
    FieldFormat::iban,       FieldFormat::date,       FieldFormat::expiryDate, FieldFormat::port,
    FieldFormat::totp,       FieldFormat::wifiSecurity, FieldFormat::country,
};

}  // namespace field_format

// The stored type name ("text", "cardNumber", ...).
QString typeName(FieldFormat format);

// Absent, empty or unknown names give text; names are case-sensitive.
FieldFormat fieldFormatFromTypeName(QStringView name);
FieldFormat fieldFormatFromTypeName(const QString& name);
FieldFormat fieldFormatFromTypeName(const std::optional<QString>& name);

// Exact match only; none for an unknown name. For callers that must tell "text" from "unknown".
std::optional<FieldFormat> fieldFormatByName(QStringView name);

// password, cvv, cardPin, pin and totp.
bool isSecureByDefault(FieldFormat format);

// cardNumber, cvv, cardPin, pin and port.
bool isDigitsOnly(FieldFormat format);

// The input kind the editor shows; hidden when isSecure or when the kind is hidden by default.
FieldType renderHint(FieldFormat format, bool isSecure = false);

// The name of an input kind ("text", "obscured", ...).
QString fieldTypeName(FieldType type);
std::optional<FieldType> fieldTypeByName(QStringView name);

// obscured and obscuredMultiline.
bool isHiddenFieldType(FieldType type);

// The format of a fixed payload key of the three older categories ("credential", "creditCard", "identity"),
// and "field_totp_seed" of any category; none for every other pair.
std::optional<FieldFormat> formatForLegacyPayloadKey(QStringView categoryType, QStringView key);

}  // namespace kv
