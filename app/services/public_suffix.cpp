/*
 * Counts how many trailing labels of a host form its public suffix, and derives the registrable
 * domain, the site key and the suffix test from that count. These three entry points clean the
 * host first; labelsOf then turns away addresses and hosts with empty labels, and _suffixLength
 * matches the rest against the section tables. The tables are expanded from comma-joined text on
 * first use and only read afterwards.
 */
#include "app/services/public_suffix.h"

#include <QStringList>

#include <algorithm>

#include "app/services/public_suffix_data.h"

namespace kv {

namespace {

void addEntries(_PslSet::Names& into, std::span<const char* const> chunks) {
  for (const char* chunk : chunks) {
    std::string_view rest(chunk);
    while (!rest.empty()) {
      // When no comma is left, npos makes substr take the whole rest as the last entry. Nothing
      // carries over between chunks, so an entry must lie whole within one.
      const size_t comma = rest.find(',');
      const std::string_view entry = rest.substr(0, comma);
      if (!entry.empty()) into.emplace(entry);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
}

bool isAsciiDigits(const QString& part) {
  // Three digits at most keep the caller's toInt far from overflow; leading zeros pass, so "001"
  // reads as 1.
  if (part.isEmpty() || part.size() > 3) return false;
  for (QChar c : part) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// The cleaned host as its labels' text when every label is non-empty; otherwise none.
std::optional<std::string> labelsOf(const QString& cleaned) {
  if (cleaned.isEmpty() || PublicSuffix::isIpAddress(cleaned)) return std::nullopt;
  std::string host = cleaned.toStdString();
  if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string::npos) return std::nullopt;
  return host;
}

int labelCount(std::string_view host) { return 1 + static_cast<int>(std::count(host.begin(), host.end(), '.')); }

}  // namespace

std::vector<std::string> _PslSet::all() const {
  std::vector<std::string> out;
  out.reserve(rules.size() + wildcards.size() + exceptions.size());
  for (const Names* names : {&rules, &wildcards, &exceptions}) out.insert(out.end(), names->begin(), names->end());
  return out;
}

_PslSet _PslSet::_expand(std::span<const char* const> rules, std::span<const char* const> wildcards,
                         std::span<const char* const> exceptions) {
  _PslSet set;
  addEntries(set.rules, rules);
  addEntries(set.wildcards, wildcards);
  addEntries(set.exceptions, exceptions);
  return set;
}

_PslTables::Selection _PslTables::sections(PslSections which) const {
  switch (which) {
    case PslSections::official:
      return {{&icann, &private_, nullptr}, 2};
    case PslSections::matching:
      return {{&icann, &private_, &kestravin}, 3};
    case PslSections::icann:
      break;
  }
  // The unused slots stay null and are not reached, because iteration stops at count.
  return {{&icann, nullptr, nullptr}, 1};
}

const _PslTables& PublicSuffix::_tables() {
  static const _PslTables tables = [] {
    auto expand = [](const psl_data::PslSectionText& text) {
      return _PslSet::_expand(text.rules, text.wildcards, text.exceptions);
    };
    return _PslTables{expand(psl_data::kIcann), expand(psl_data::kPrivate), expand(psl_data::kKestravin)};
  }();
  return tables;
}

QString PublicSuffix::_clean(const QString& host) {
  QString cleaned = host.trimmed().toLower();
  // Just one trailing dot is dropped, so "a.com.." still ends in a dot and labelsOf turns it away.
  if (cleaned.endsWith(u'.')) cleaned.chop(1);
  return cleaned;
}

bool PublicSuffix::isIpAddress(const QString& host) {
  if (host.startsWith(u'[')) return true;
  const QStringList parts = host.split(u'.');
  if (parts.size() != 4) return false;
  for (const QString& part : parts) {
    if (!isAsciiDigits(part) || part.toInt() >= 256) return false;
  }
  return true;
}

int PublicSuffix::_suffixLength(std::string_view host, PslSections which) {
  const _PslTables::Selection sets = _tables().sections(which);
  const int n = labelCount(host);

  // An exception anywhere in the host wins over every rule.
  size_t start = 0;
  for (int i = 0; i < n; ++i) {
    const std::string_view candidate = host.substr(start);
    for (const _PslSet* set : sets) {
      if (set->exceptions.find(candidate) != set->exceptions.end()) return n - i - 1;
    }
    // After the last label npos + 1 wraps to 0, which is harmless because the label count ends the
    // loop.
    start = host.find('.', start) + 1;
  }
  start = 0;
  // Candidates shrink from the left, so the first hit is the longest match. With the wildcard base
  // ck, a.b.ck matches at j = 1, where the parent is ck, giving 2 labels (b.ck).
  for (int j = 0; j < n; ++j) {
    const std::string_view candidate = host.substr(start);
    const size_t dot = host.find('.', start);
    const bool hasParent = dot != std::string_view::npos;
    const std::string_view parent = hasParent ? host.substr(dot + 1) : std::string_view{};
    for (const _PslSet* set : sets) {
      if (set->rules.find(candidate) != set->rules.end()) return n - j;
      if (hasParent && set->wildcards.find(parent) != set->wildcards.end()) return n - j;
    }
    start = dot + 1;
  }
  // With no matching rule the last label alone counts as the suffix.
  return 1;
}

std::optional<QString> PublicSuffix::registrableDomain(const QString& host, PslSections sections) {
  return _registrableOfCleaned(_clean(host), sections);
}

std::optional<QString> PublicSuffix::_registrableOfCleaned(const QString& cleaned, PslSections sections) {
  const std::optional<std::string> labels = labelsOf(cleaned);
  if (!labels) return std::nullopt;
  const int n = labelCount(*labels);
  const int suffix = _suffixLength(*labels, sections);
  if (suffix >= n) return std::nullopt;
  // The last suffix + 1 labels.
  size_t dot = labels->size();
  // Steps back one dot per label: for a.b.co.uk with suffix 2 the dots found are at 6, 3 and 1,
  // leaving b.co.uk. Running out of dots means the whole host is the answer.
  for (int k = 0; k <= suffix && dot != std::string::npos; ++k) dot = labels->rfind('.', dot - 1);
  const size_t from = dot == std::string::npos ? 0 : dot + 1;
  return QString::fromStdString(labels->substr(from));
}

std::optional<QString> PublicSuffix::siteKey(const QString& host) {
  const QString cleaned = _clean(host);
  if (cleaned.isEmpty()) return std::nullopt;
  if (isIpAddress(cleaned)) return cleaned;
  if (std::optional<QString> domain = _registrableOfCleaned(cleaned, PslSections::matching)) return domain;
  // A public suffix or a host with empty labels serves as its own key.
  return cleaned;
}

bool PublicSuffix::isPublicSuffix(const QString& host) {
  const QString cleaned = _clean(host);
  if (cleaned.isEmpty()) return true;
  // Must come before the count, where the lone label localhost would fall to the default of 1 and
  // pass as a suffix.
  if (isIpAddress(cleaned) || cleaned == u"localhost") return false;
  const std::optional<std::string> labels = labelsOf(cleaned);
  if (!labels) return true;
  return _suffixLength(*labels, PslSections::matching) >= labelCount(*labels);
}

}  // namespace kv
