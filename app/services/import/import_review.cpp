#include "app/services/import/import_review.h"

#include "app/services/import/import_identity.h"
#include "app/services/public_suffix.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace kv {
namespace {

struct Known {
  const ExistingLogin* entry;
  QString key;
  QString secret;
  // The normalised host of a login's URL, worked out once.
  QString host;
};

struct RowBuilder {
  ImportCandidate candidate;
  QString secret;
  ImportReviewGroup group = ImportReviewGroup::newItem;
  QList<ImportReviewTarget> targets;
  QList<ImportCandidate> duplicates;
  int position = 0;
  std::optional<int> earlierPosition;
};

ImportIdentityInput inputOf(const ExistingLogin& e) {
  return {e.kind, e.title, e.url, e.username, e.password, e.totp, e.notes, e.fields, e.customFields};
}

// The registrable domain of a normalised host, or none for addresses, single labels and public suffixes.
std::optional<QString> domainOf(const QString& host) {
  if (host.contains(u':')) return std::nullopt;
  const auto d = PublicSuffix::siteKey(host);
  if (!d || !d->contains(u'.') || PublicSuffix::isIpAddress(*d) || PublicSuffix::isPublicSuffix(*d))
    return std::nullopt;
  return d;
}

QList<ImportReviewTarget> targetsOf(const QList<const Known*>& knowns, bool sameMainDomainOnly) {
  QList<ImportReviewTarget> out;
  QSet<QString> seen;
  for (const Known* k : knowns) {
    const ExistingLogin& e = *k->entry;
    if (e.id.isEmpty() || seen.contains(e.id)) continue;
    seen.insert(e.id);
    ImportReviewTarget t;
    t.id = e.id;
    t.title = e.title;
    t.updatedAt = e.updatedAt;
    t.encryptedPayload = e.encryptedPayload;
    t.nonLoginItem = e.nonLoginItem;
    if (e.kind == ImportItemKind::login) {
      t.username = e.username.trimmed();
      t.host = k->host;
    }
    t.sameMainDomainOnly = sameMainDomainOnly;
    out.append(t);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ImportReviewTarget& a, const ImportReviewTarget& b) { return a.updatedAt > b.updatedAt; });
  return out;
}

}  // namespace

QList<ImportRowAction> ImportReviewRow::actions() const {
  const bool replaceable = !replaceTargets().isEmpty();
  switch (group) {
    case ImportReviewGroup::newItem:
      return {ImportRowAction::add, ImportRowAction::skip};
    case ImportReviewGroup::changedPassword:
      if (replaceable) return {ImportRowAction::skip, ImportRowAction::add, ImportRowAction::replace};
      return {ImportRowAction::skip, ImportRowAction::add};
    case ImportReviewGroup::otherAccount:
      if (replaceable) return {ImportRowAction::add, ImportRowAction::replace, ImportRowAction::skip};
      return {ImportRowAction::add, ImportRowAction::skip};
    case ImportReviewGroup::alreadyInVault:
      return {ImportRowAction::skip};
  }
  return {ImportRowAction::skip};
}

QList<ImportReviewTarget> ImportReviewRow::replaceTargets() const {
  QList<ImportReviewTarget> out;
  for (const ImportReviewTarget& t : targets) {
    if (!t.nonLoginItem) out.append(t);
  }
  return out;
}

std::optional<ImportReviewTarget> ImportReviewRow::targetById(const std::optional<QString>& id) const {
  if (!id) return std::nullopt;
  for (const ImportReviewTarget& t : targets) {
    if (t.id == *id) return t;
  }
  return std::nullopt;
}

std::optional<ImportReviewTarget> ImportReviewRow::replaceTargetById(const std::optional<QString>& id) const {
  auto t = targetById(id);
  if (t && t->nonLoginItem) return std::nullopt;
  return t;
}

std::optional<ImportReviewTarget> ImportReviewRow::defaultTarget() const {
  QList<ImportReviewTarget> site;
  for (const ImportReviewTarget& t : targets) {
    if (!t.sameMainDomainOnly) site.append(t);
  }
  if (site.size() == 1 && !site.front().nonLoginItem) return site.front();
  return std::nullopt;
}

ImportReview ImportReview::build(const ImportParseResult& result, const QList<ExistingLogin>& existing) {
  // Phase 1: the vault, indexed once by identity key, site and registrable domain.
  QList<Known> known;
  known.reserve(existing.size());
  for (const ExistingLogin& e : existing) {
    const ImportIdentityInput in = inputOf(e);
    if (ImportIdentity::isEmptyLogin(in)) continue;
    known.append({&e, ImportIdentity::key(in), ImportIdentity::secret(in),
                  e.kind == ImportItemKind::login ? LoginIdentity::normalizeHost(e.url) : QString()});
  }
  QHash<QString, QList<const Known*>> byKey, bySite, byDomain;
  for (const Known& k : known) {
    byKey[k.key].append(&k);
    if (k.entry->kind != ImportItemKind::login) continue;
    bySite[LoginIdentity::siteKey(k.entry->title, k.entry->url)].append(&k);
    if (const auto d = domainOf(k.host)) byDomain[*d].append(&k);
  }

  // Rows of one key, or of one site and domain, get the same targets: each list is made once and shared by all
  // of them, so many rows against many vault items of one site cost one list, not one copy a row.
  struct Matches {
    bool any = false;
    QList<ImportReviewTarget> targets;
    QSet<QString> secrets;
  };
  // By key, and whether seed-only vault logins are left out (a row with a password never meets them).
  QHash<std::pair<QString, bool>, Matches> keyMatches;
  // By site key and registrable domain ("" for none).
  QHash<std::pair<QString, QString>, Matches> otherAccounts;
  const auto matchesOf = [&](const QString& key, const ImportCandidate& c) -> Matches {
    const bool withPassword = c.kind == ImportItemKind::login && !c.password.isEmpty();
    const auto slot = std::pair(key, withPassword);
    auto it = keyMatches.find(slot);
    if (it != keyMatches.end()) return *it;
    QList<const Known*> matches;
    Matches out;
    for (const Known* k : byKey.value(key)) {
      const ExistingLogin& e = *k->entry;
      if (ImportIdentity::passwordMeetsTotpOnly(c.kind, e.kind, e.password, e.totp, c.password)) continue;
      matches.append(k);
      out.secrets.insert(k->secret);
    }
    out.any = !matches.isEmpty();
    out.targets = targetsOf(matches, false);
    return *keyMatches.insert(slot, std::move(out));
  };
  const auto otherAccountsOf = [&](const ImportCandidate& c) -> Matches {
    const QString siteKey = LoginIdentity::siteKey(c.title, c.url);
    const std::optional<QString> domain = domainOf(LoginIdentity::normalizeHost(c.url));
    const auto slot = std::pair(siteKey, domain.value_or(QString()));
    auto it = otherAccounts.find(slot);
    if (it != otherAccounts.end()) return *it;
    const QList<const Known*> site = bySite.value(siteKey);
    QList<const Known*> sameDomain;
    if (domain) {
      QSet<QString> siteIds;
      for (const Known* k : site) siteIds.insert(k->entry->id);
      for (const Known* k : byDomain.value(*domain)) {
        if (!siteIds.contains(k->entry->id)) sameDomain.append(k);
      }
    }
    Matches out;
    out.any = !site.isEmpty() || !sameDomain.isEmpty();
    out.targets = targetsOf(site, false) + targetsOf(sameDomain, true);
    return *otherAccounts.insert(slot, std::move(out));
  };

  // Phase 2: one row per distinct candidate, in effective order.
  QList<ImportCandidate> candidates = result.candidates;
  std::stable_sort(candidates.begin(), candidates.end(), [](const ImportCandidate& a, const ImportCandidate& b) {
    return a.effectiveOrder() < b.effectiveOrder();
  });
  QList<RowBuilder> builders;
  QHash<QString, QList<int>> buildersByKey;
  for (ImportCandidate& c : candidates) {
    const ImportIdentityInput in = ImportIdentityInput::of(c);
    const QString key = ImportIdentity::key(in);
    const QString secret = ImportIdentity::secret(in);

    QList<int> earlier;
    for (int b : buildersByKey.value(key)) {
      const ImportCandidate& other = builders[b].candidate;
      if (ImportIdentity::passwordMeetsTotpOnly(c.kind, other.kind, other.password, other.totp, c.password)) continue;
      earlier.append(b);
    }
    // Only a row that repeats an earlier one as a whole is folded: other notes, seed or fields keep their row.
    const auto same = std::find_if(earlier.begin(), earlier.end(), [&](int b) {
      return builders[b].secret == secret && builders[b].candidate.sameContent(c);
    });
    if (same != earlier.end()) {
      builders[*same].duplicates.append(c);
      continue;
    }

    RowBuilder row;
    const Matches matches = matchesOf(key, c);
    if (matches.any) {
      row.group =
          matches.secrets.contains(secret) ? ImportReviewGroup::alreadyInVault : ImportReviewGroup::changedPassword;
      row.targets = matches.targets;
    } else if (!earlier.isEmpty()) {
      row.group = ImportReviewGroup::changedPassword;
      row.earlierPosition = builders[earlier.front()].position;
    } else if (c.kind == ImportItemKind::login) {
      const Matches others = otherAccountsOf(c);
      if (others.any) {
        row.group = ImportReviewGroup::otherAccount;
        row.targets = others.targets;
      }
    }
    row.candidate = std::move(c);
    row.secret = secret;
    row.position = static_cast<int>(builders.size());
    buildersByKey[key].append(row.position);
    builders.append(std::move(row));
  }

  // Phase 3: freeze.
  ImportReview review;
  review.skipped = result.skipped;
  review.rows.reserve(builders.size());
  for (RowBuilder& b : builders) {
    review.rows.append({b.position, std::move(b.candidate), b.group, std::move(b.targets), std::move(b.duplicates),
                        b.earlierPosition});
  }
  return review;
}

ImportReviewSelection ImportReview::defaults() const {
  QList<std::pair<int, ImportRowChoice>> choices;
  for (const ImportReviewRow& row : rows) choices.append({row.position, {row.actions().front(), std::nullopt}});
  return ImportReviewSelection(choices);
}

QList<ImportReviewRow> ImportReview::inGroup(ImportReviewGroup group) const {
  QList<ImportReviewRow> out;
  for (const ImportReviewRow& row : rows) {
    if (row.group == group) out.append(row);
  }
  return out;
}

ImportPreview ImportPlanner::preview(const ImportParseResult& result, const QList<ExistingLogin>& existing) {
  return {result, ImportReview::build(result, existing)};
}

}  // namespace kv
