#pragma once

#include "app/models/catalogue_lookup.h"
#include "app/models/item_glyph.h"
#include "app/models/password_template.h"
#include "platform/json/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace kv {

// One entry of the symbol catalogue.
struct ItemSymbol {
  QString id;
  ItemGlyph glyph;

  // The catalogue text itemIconSym<Id>; the id itself when the catalogue has no such key.
  QString label(const CatalogueLookup& catalogue) const;
  // "itemIconSym" followed by the id with its first letter upper-cased.
  QString labelKey() const;

  bool operator==(const ItemSymbol&) const = default;
};

struct SymbolIconRef {
  ItemSymbol symbol;
  bool operator==(const SymbolIconRef& other) const { return symbol.id == other.symbol.id; }
};

struct BrandIconRef {
  QString fileName;
  QString assetPath() const { return QStringLiteral("assets/logos/") + fileName; }
  bool operator==(const BrandIconRef&) const = default;
};

// An item's own icon: "sym:<symbol id>" or "brand:<logo file name>".
class ItemIconRef {
 public:
  static inline constexpr qsizetype kMaxLength = 80;

  explicit ItemIconRef(SymbolIconRef symbol) : value_(std::move(symbol)) {}
  explicit ItemIconRef(BrandIconRef brand) : value_(std::move(brand)) {}

  // None for anything that is not a text of 1 to 80 characters naming a known symbol or logo.
  static std::optional<ItemIconRef> parse(const Json& value);
  static std::optional<ItemIconRef> parse(const QString& text);

  const SymbolIconRef* symbol() const { return std::get_if<SymbolIconRef>(&value_); }
  const BrandIconRef* brand() const { return std::get_if<BrandIconRef>(&value_); }

  // The stored text form.
  QString key() const;

  bool operator==(const ItemIconRef&) const = default;

 private:
  std::variant<SymbolIconRef, BrandIconRef> value_;
};

QString symbolIconKey(const QString& id);
QString brandIconKey(const QString& fileName);

// The 78 symbols in display order.
const QList<ItemSymbol>& itemSymbols();
std::optional<ItemSymbol> itemSymbolById(const QString& id);

// The 100 logo files that ship, in order.
const QStringList& brandLogoFiles();
bool isBrandLogoFile(const QString& fileName);
// The name a legacy logo name is kept as; none for a name that is not legacy.
std::optional<QString> legacyBrandLogo(const QString& storedName);

// The stored icon text when it is a text that is not blank (returned as stored).
std::optional<QString> readItemIcon(const Json& payload);
// Sets "icon", or removes it for an absent or blank icon.
void writeItemIcon(Json& payload, const std::optional<QString>& icon);

// Opens an envelope to its payload text; none when the vault is locked or the envelope does not open.
using PayloadOpener = std::function<std::optional<QString>(const QString& envelope)>;
// Never fails: an empty envelope, a locked vault, a damaged envelope or a payload of another kind give none.
std::optional<QString> readItemIconFromCipher(const QString& envelope, const PayloadOpener& open);

// The first template using the logo; the list defaults to the loaded templates.
std::optional<PasswordTemplate> templateForLogo(const QString& fileName,
                                                const std::optional<QList<PasswordTemplate>>& templates = std::nullopt);
QString brandNameForLogo(const QString& fileName,
                         const std::optional<QList<PasswordTemplate>>& templates = std::nullopt);
std::optional<DualColor> brandColorForLogo(const QString& fileName,
                                           const std::optional<QList<PasswordTemplate>>& templates = std::nullopt);

// The template whose logo the editor offers for a new item, from its title and address.
std::optional<PasswordTemplate> suggestBrandTemplate(const QList<PasswordTemplate>& templates, const QString& title,
                                                     const QString& address);

namespace item_icon {

// The bare host of an address or title ("https://user@www.example.com:8443/a?b" gives "example.com").
QString hostOf(const QString& text);
// Lower-cased, only a to z and 0 to 9 kept.
QString normalized(const QString& text);

}  // namespace item_icon

}  // namespace kv
