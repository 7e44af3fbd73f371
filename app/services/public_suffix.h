#pragma once

// Registrable domains and site keys over the built-in Public Suffix List, extended by the product's own section
// of shared-hosting services. Hosts are passed without scheme, port or path, in their ASCII (punycode) form.

#include <QString>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kv {

enum class PslSections {
  official,  // the list's ICANN and private sections
  matching,  // those and the product's own section
  icann,     // the ICANN section only
};

// One section: plain rules, the bases of the wildcard rules ("*." removed) and the exception names ("!" removed).
struct _PslSet {
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Names = std::unordered_set<std::string, Hash, std::equal_to<>>;

  Names rules;
  Names wildcards;
  Names exceptions;

  // Every entry: the rules, then the wildcards, then the exceptions.
  std::vector<std::string> all() const;

  // Builds the sets from comma-separated chunks; empty entries are skipped.
  static _PslSet _expand(std::span<const char* const> rules, std::span<const char* const> wildcards,
                         std::span<const char* const> exceptions);
};

struct _PslTables {
  _PslSet icann;
  _PslSet private_;
  _PslSet kestravin;

  // The selected sections in their order of lookup.
  struct Selection {
    const _PslSet* sets[3];
    int count;
    const _PslSet* const* begin() const { return sets; }
    const _PslSet* const* end() const { return sets + count; }
  };
  Selection sections(PslSections which) const;
};

class PublicSuffix {
 public:
  // The registrable domain under the matching sections; the cleaned host when it has none or is an IP address.
  static std::optional<QString> siteKey(const QString& host);
  // The public suffix plus one label, or none when the host is itself a public suffix or has no labels.
  static std::optional<QString> registrableDomain(const QString& host, PslSections sections = PslSections::matching);
  static bool isPublicSuffix(const QString& host);
  // The text is already cleaned.
  static bool isIpAddress(const QString& host);

  // The one set of tables of the process, built at first use.
  static const _PslTables& _tables();

  // Number of labels of the public suffix of the cleaned host, whose labels are all non-empty.
  static int _suffixLength(std::string_view host, PslSections sections);

 private:
  static QString _clean(const QString& host);
  static std::optional<QString> _registrableOfCleaned(const QString& cleaned, PslSections sections);
};

}  // namespace kv
