#include "app/features/editor/add_item_type_change.h"

#include <QHash>

#include <optional>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/models/field_format/field_formatter.h"
#include "app/services/item_edit_merge.h"

namespace kv {

namespace {

const QString kTotpKey = QStringLiteral("field_totp_seed");

// Keys that mean the same thing in different types share a role; any other key is its own role.
QString roleOf(const QString& key) {
  static const QHash<QString, QString> kRoles = [] {
    QHash<QString, QString> roles;
    const auto add = [&roles](const char* role, std::initializer_list<const char*> keys) {
      for (const char* k : keys) roles.insert(QString::fromLatin1(k), QString::fromLatin1(role));
    };
    add("login", {"username", "field_username", "field_email_or_username", "field_username_or_email",
                  "field_login_identifier", "field_email_or_phone", "field_phone_or_email"});
    add("email", {"email", "field_email", "field_emailAddress"});
    add("password", {"password", "field_password", "accountPassword", "loginPassword", "field_accountPassword",
                     "field_loginPassword"});
    add("url", {"url", "field_url", "controlPanelUrl", "field_controlPanelUrl"});
    add("notes", {"notes", "note", "field_notes", "field_note"});
    add("name", {"fullName", "cardHolder", "field_fullName", "field_cardholder_name"});
    add("cardNumber", {"cardNumber", "field_card_number"});
    add("cvv", {"cvv", "field_cvv", "field_card_cvc"});
    add("pin", {"pin", "field_pin"});
    add("document", {"identityNumber", "passportNo", "licenseNo", "field_id_number", "field_passportNo",
                     "field_licenseNo"});
    add("birth", {"dateOfBirth", "field_date_of_birth"});
    add("issued", {"dateOfIssue", "issueDate", "field_issueDate"});
    add("expires", {"dateOfExpiry", "expiryDate", "field_expiryDate"});
    return roles;
  }();
  return kRoles.value(key, key);
}

// A second choice where no field of the same role is free: a login name that is an e-mail address and back.
QString relatedRole(const QString& role) {
  if (role == u"login") return QStringLiteral("email");
  if (role == u"email") return QStringLiteral("login");
  return QString();
}

struct Slot {
  QString key;
  QString label;
  std::optional<FieldFormat> format;  // none: plain text
  bool secret = false;
  bool multiline = false;
  TextFieldModel* model = nullptr;  // the value's model (sources only)
};

bool isLegacyFixed(const QString& type) {
  return type == u"credential" || type == u"creditCard" || type == u"identity";
}

std::optional<FieldFormat> formatOf(const QString& type, const CategoryPreset& preset, const QString& key) {
  if (auto legacy = formatForLegacyPayloadKey(type, key)) return legacy;
  for (const CustomFieldTemplate& field : preset.fields) {
    if (field.key != key) continue;
    const FieldFormat f = field.effectiveFormat();
    if (f == FieldFormat::text || f == FieldFormat::multiline || f == FieldFormat::password ||
        f == FieldFormat::number) {
      return std::nullopt;
    }
    return f;
  }
  return std::nullopt;
}

// The fixed fields of the three first types: key, label, secret, multi-line.
QList<Slot> fixedSlots(const QString& type, const AppLocalizations& t) {
  const auto slot = [&type](const char* key, QString label, bool secret = false, bool multiline = false) {
    const QString k = QString::fromLatin1(key);
    return Slot{k, std::move(label), formatForLegacyPayloadKey(type, k), secret, multiline, nullptr};
  };
  if (type == u"credential") {
    return {slot("username", t.usernameEmail()), slot("password", t.passwordLabel(), true),
            slot("url", t.websiteUrlApp()), slot("notes", t.notesLabel(), false, true)};
  }
  if (type == u"creditCard") {
    return {slot("cardHolder", t.cardholderName()), slot("cardNumber", t.cardNumber(), true),
            slot("expiryDate", t.cardExpiryLabel()), slot("cvv", QStringLiteral("CVV"), true),
            slot("pin", t.pinOptional(), true)};
  }
  if (type == u"identity") {
    return {slot("fullName", t.fullNameLabel()), slot("identityNumber", t.identityPassportNo()),
            slot("dateOfBirth", t.dateOfBirth()), slot("dateOfIssue", t.dateOfIssue()),
            slot("dateOfExpiry", t.dateOfExpiry())};
  }
  return {};
}

TextFieldModel* fixedModel(AddItemForm& f, const QString& key) {
  const std::pair<const char*, TextFieldModel*> models[] = {
      {"username", f.usernameController.get()},     {"password", f.passwordController.get()},
      {"url", f.urlController.get()},               {"notes", f.notesController.get()},
      {"cardHolder", f.cardHolderController.get()}, {"cardNumber", f.cardNumberController.get()},
      {"expiryDate", f.expiryDateController.get()}, {"cvv", f.cvvController.get()},
      {"pin", f.pinController.get()},               {"fullName", f.fullNameController.get()},
      {"identityNumber", f.identityNumberController.get()}, {"dateOfBirth", f.dobController.get()},
      {"dateOfIssue", f.doiController.get()},       {"dateOfExpiry", f.doeController.get()}};
  for (const auto& [k, model] : models) {
    if (key == QLatin1String(k)) return model;
  }
  return nullptr;
}

bool isSecretField(const CustomFieldTemplate& field) {
  return isHiddenFieldType(field.fieldType) || passwordFieldKeys().contains(field.key);
}

bool isMultilineField(const CustomFieldTemplate& field) {
  return field.fieldType == FieldType::multiline || field.fieldType == FieldType::obscuredMultiline;
}

// The fields a type shows, in order; the one-time-code seed goes with the login and with every preset type.
QList<Slot> targetSlots(const QString& type, const CategoryPreset& preset, const AppLocalizations& t) {
  QList<Slot> entries = fixedSlots(type, t);
  if (!isLegacyFixed(type)) {
    for (const CustomFieldTemplate& field : preset.fields) {
      entries << Slot{field.key, field.label, formatOf(type, preset, field.key), isSecretField(field),
                    isMultilineField(field), nullptr};
    }
  }
  if (type != u"creditCard" && type != u"identity") {
    entries << Slot{kTotpKey, t.field_totp_seed(), FieldFormat::totp, true, false, nullptr};
  }
  return entries;
}

// The form's filled values with their fields, in the order the editor shows them.
QList<Slot> sourceSlots(AddItemForm& f, const AppLocalizations& t) {
  const QString type = f.selectedCategoryType;
  const CategoryPreset preset = f.activePreset();
  QList<Slot> entries = fixedSlots(type, t);
  for (Slot& s : entries) s.model = fixedModel(f, s.key);
  // Only what the editor shows: the fields of the type and the seed. The payload's own entries (its title,
  // times and the like) come back as entries too, and a prefill leaves copies under other names.
  if (!isLegacyFixed(type)) {
    for (const CustomFieldTemplate& field : preset.fields) {
      if (field.key == kTotpKey) continue;
      entries << Slot{field.key, lookupFieldLabel(f.localizations, field.label), f.formatForKey(field.key),
                      isSecretField(field), isMultilineField(field), f.dynamicController(field.key)};
    }
  }
  entries << Slot{kTotpKey, t.field_totp_seed(), FieldFormat::totp, true, false, f.dynamicController(kTotpKey)};
  QList<Slot> filled;
  for (const Slot& s : entries) {
    if (!s.model) continue;
    const QString text = s.model->text();
    // Blanks are kept only where they are a secret's own characters.
    if (s.secret ? text.isEmpty() : text.trimmed().isEmpty()) continue;
    filled << s;
  }
  return filled;
}

bool fits(const Slot& from, const Slot& to, const QString& languageCode) {
  if (from.secret && !to.secret) return false;  // a secret is never moved into a field shown in the clear
  if (from.format == to.format || !to.format) return true;
  // Into a field of another format only a value that format takes without a word of warning.
  return FieldFormatter::validate(*to.format, from.model->text(), true, languageCode).issues.empty();
}

struct Move {
  Slot from;
  std::optional<Slot> to;  // none: a custom field
};

std::vector<Move> planMoves(AddItemForm& f, const AppLocalizations& t, const QString& newType) {
  const CategoryPreset preset = CategoryPresets::byId(newType);
  const QList<Slot> targets = targetSlots(newType, preset, t);
  std::vector<Move> moves;
  QList<bool> taken(targets.size(), false);
  for (const Slot& from : sourceSlots(f, t)) moves.push_back(Move{from, std::nullopt});
  const auto assign = [&](bool related) {
    for (Move& m : moves) {
      if (m.to) continue;
      const QString role = related ? relatedRole(roleOf(m.from.key)) : roleOf(m.from.key);
      if (role.isEmpty()) continue;
      for (qsizetype i = 0; i < targets.size(); ++i) {
        if (taken[i] || roleOf(targets[i].key) != role || !fits(m.from, targets[i], f.languageCode)) continue;
        taken[i] = true;
        m.to = targets[i];
        break;
      }
    }
  };
  assign(false);
  assign(true);
  return moves;
}

FieldFormat customFormatOf(const Slot& s) {
  if (s.format) return *s.format;
  if (s.multiline) return FieldFormat::multiline;
  return roleOf(s.key) == u"password" ? FieldFormat::password : FieldFormat::text;
}

}  // namespace

AddItemTypeChangePlan planAddItemTypeChange(AddItemForm& form, const AppLocalizations& catalogue,
                                            const QString& newCategoryType) {
  AddItemTypeChangePlan plan{newCategoryType, {}, {}};
  for (const Move& m : planMoves(form, catalogue, newCategoryType)) {
    (m.to ? plan.carried : plan.toCustom) << m.from.label;
  }
  return plan;
}

AddItemForm::Controllers applyAddItemTypeChange(AddItemForm& form, const AppLocalizations& catalogue,
                                                const QString& newCategoryType) {
  struct Kept {
    Move move;
    QString text;
  };
  std::vector<Kept> kept;
  for (Move& m : planMoves(form, catalogue, newCategoryType)) {
    const QString text = m.from.model->text();
    kept.push_back(Kept{std::move(m), text});
  }
  AddItemForm::Controllers former = form.changeCategory(newCategoryType);
  for (const Kept& k : kept) {
    const Slot& from = k.move.from;
    if (const std::optional<Slot>& to = k.move.to) {
      // The stored form of the old field says nothing about the new one: the value is read as typed.
      if (to->key != from.key || to->format != from.format) {
        form.formatLoaded.remove(to->key);
        form.formatStored.remove(to->key);
      }
      if (TextFieldModel* fixed = isLegacyFixed(newCategoryType) ? fixedModel(form, to->key) : nullptr) {
        fixed->setText(k.text);
      } else {
        form.ensureDynamic(to->key).setText(k.text);
      }
      continue;
    }
    form.customFields.push_back(
        std::make_unique<AddItemCustomField>(from.label, k.text, from.secret, customFormatOf(from)));
  }
  return former;
}

}  // namespace kv
