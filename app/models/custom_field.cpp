/*
 * Converts custom fields between their stored JSON and memory without losing what this code does
 * not understand. Reading splits an object into its known members and extras; writing merges them
 * again and decides whether a type name is needed at all. The format drives behaviour, while the
 * raw type name is kept beside it only for writing back.
 */
#include "app/models/custom_field.h"

#include "app/models/json_values.h"

namespace kv {

// Both multiline kinds give the same format, so whether the text is hidden cannot be read from the
// result.
FieldFormat CustomFieldTemplate::effectiveFormat() const {
  if (format) return *format;
  switch (fieldType) {
    case FieldType::text:
      return FieldFormat::text;
    case FieldType::obscured:
      return FieldFormat::password;
    case FieldType::multiline:
    case FieldType::obscuredMultiline:
      return FieldFormat::multiline;
    case FieldType::number:
      return FieldFormat::number;
    case FieldType::email:
      return FieldFormat::email;
    case FieldType::phone:
      return FieldFormat::phone;
    case FieldType::url:
      return FieldFormat::url;
  }
  return FieldFormat::text;
}

namespace {

// A missing member and a JSON null both give a null string; other values go through textForm, so a
// label or value need not be stored as a string.
QString textOfMember(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return QString();
  return json_values::textForm(*it);
}

bool isKnownKey(const std::string& key) {
  return key == "label" || key == "value" || key == "isObscured" || key == "type";
}

}  // namespace

CustomFieldData CustomFieldData::fromJson(const Json& map) {
  CustomFieldData field;
  if (!map.is_object()) return field;
  field.label = textOfMember(map, "label");
  field.value = textOfMember(map, "value");
  field.isObscured = jsonBool(map, "isObscured").value_or(false);
  if (const auto type = jsonString(map, "type")) {
    field.format = fieldFormatFromTypeName(QStringView(*type));
    field.type = *type;
  }
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!isKnownKey(it.key())) field.extras[it.key()] = it.value();
  }
  return field;
}

// A format other than text is written under its own name. For text, a stored name such as "x" that
// maps to text without being "text" is written back as read; otherwise the member is left out.
std::optional<QString> CustomFieldData::typeToWrite() const {
  if (format != FieldFormat::text) return typeName(format);
  if (type && fieldFormatFromTypeName(QStringView(*type)) == FieldFormat::text && *type != u"text") return type;
  return std::nullopt;
}

Json CustomFieldData::toJson() const {
  Json out = Json::object();
  if (extras.is_object()) {
    for (auto it = extras.begin(); it != extras.end(); ++it) {
      // extras is public and may have been filled by other code, so known keys are filtered again
      // and cannot compete with the field's own members.
      if (!isKnownKey(it.key())) out[it.key()] = it.value();
    }
  }
  out["label"] = kv::toJson(label);
  out["value"] = kv::toJson(value);
  out["isObscured"] = isObscured;
  if (const auto written = typeToWrite()) out["type"] = kv::toJson(*written);
  return out;
}

CustomFieldData CustomFieldData::create(FieldFormat format, const QString& label, const QString& value,
                                        std::optional<bool> isObscured) {
  CustomFieldData field;
  field.label = label;
  field.value = value;
  field.format = format;
  field.isObscured = isObscured.value_or(isSecureByDefault(format));
  return field;
}

CustomFieldData CustomFieldData::copyWith(bool obscured, std::optional<QString> newLabel,
                                          std::optional<QString> newValue,
                                          std::optional<FieldFormat> newFormat) const {
  CustomFieldData copy = *this;
  copy.isObscured = obscured;
  if (newLabel) copy.label = *newLabel;
  if (newValue) copy.value = *newValue;
  if (newFormat) {
    copy.format = *newFormat;
    // Otherwise a kept unknown name would be written again after a change to text, undoing the
    // choice.
    copy.type.reset();
  }
  return copy;
}

QList<CustomFieldData> CustomFieldData::listFromPayload(const Json& value) {
  QList<CustomFieldData> fields;
  if (!value.is_array()) return fields;
  for (const Json& element : value) {
    // Elements that are not objects are skipped, so a field's position in the result can be lower
    // than in the stored list.
    if (element.is_object()) fields.append(fromJson(element));
  }
  return fields;
}

}  // namespace kv
