#pragma once

#include "app/models/field_format.h"
#include "platform/json/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace kv {

// One field as a category preset or a template defines it.
struct CustomFieldTemplate {
  QString key;
  QString label;
  FieldType fieldType = FieldType::text;
  bool isRequired = false;
  std::optional<FieldFormat> format;

  // format when given, otherwise the one the input kind implies.
  FieldFormat effectiveFormat() const;

  bool operator==(const CustomFieldTemplate&) const = default;
};

// One user-defined field of an item, an entry of the payload's "customFields" list. Keys it does not know, and
// an unknown type name, are kept and written back unchanged.
class CustomFieldData {
 public:
  QString label;
  QString value;
  bool isObscured = false;
  FieldFormat format = FieldFormat::text;
  // The stored type name exactly as read.
  std::optional<QString> type;
  // Every other key of the stored object, in stored order.
  Json extras = Json::object();

  static CustomFieldData fromJson(const Json& map);

  // Extra keys first, then "label", "value", "isObscured", and "type" when there is one to write.
  Json toJson() const;

  // isObscured defaults to the format's hidden-by-default flag.
  static CustomFieldData create(FieldFormat format, const QString& label, const QString& value,
                                std::optional<bool> isObscured = std::nullopt);

  // A new format drops the kept type name; extras always stay.
  CustomFieldData copyWith(bool isObscured, std::optional<QString> label = std::nullopt,
                           std::optional<QString> value = std::nullopt,
                           std::optional<FieldFormat> format = std::nullopt) const;

  // Every object element of a list, in order; anything else gives the empty list.
  static QList<CustomFieldData> listFromPayload(const Json& value);

  bool operator==(const CustomFieldData&) const = default;

 private:
  std::optional<QString> typeToWrite() const;
};

}  // namespace kv
