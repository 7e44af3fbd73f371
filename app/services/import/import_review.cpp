/*
 * Sorts parsed candidates into review groups by comparing them with the vault and with each other.
 * ImportReviewBuilder first indexes the vault by key, site and domain, then sorts the candidates,
 * then makes the rows, and advance can stop between pieces of this work. A candidate is tried
 * against vault items of its key, then earlier rows of its key, then, for logins, other accounts
 * of the same site or domain. take moves the finished rows out, so it belongs after advance has
 * returned true. The row methods then tell which actions and replacement targets a row offers.
 */
#include "app/services/import/import_review.h"

#include "app/services/import/import_identity.h"
#include "app/services/public_suffix.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <deque>
#include <limits>

namespace kv {
namespace {

struct Known {
  // Points into the caller's list, so that list must not change while the index is in use.
  const ExistingLogin* entry;
  QString key;
  QString secret;
  // The normalised host of a login's URL, worked out once.
  QString host;
};

// A row in the making. Its secret is kept for comparing later candidates and is not passed on to
// the finished row.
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
  // Filled by position, so the order must follow the fields of ImportIdentityInput, which differs
  // from that of ExistingLogin.
  return {e.kind, e.title, e.url, e.username, e.password, e.totp, e.notes, e.fields, e.customFields};
}

// The registrable domain of a normalised host, or none for addresses, single labels and public suffixes.
std::optional<QString> domainOf(const QString& host) {
  if (host.contains(u':')) return std::nullopt;
  const auto d = PublicSuffix::siteKey(host);
  // Without these checks, unrelated hosts that share just a public suffix, or a bare name such as
  // "localhost", would count as one domain.
  if (!d || !d->contains(u'.') || PublicSuffix::isIpAddress(*d) || PublicSuffix::isPublicSuffix(*d))
    return std::nullopt;
  return d;
}

// Lists one target per id, newest first; the stable sort leaves entries of equal age in the order
// given. Entries without an id are left out, so the result can be empty although knowns is not.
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
    // For other kinds username and host stay empty.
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

// The first action is the one ImportReview::defaults picks, so the order matters: a changed
// password starts as skip, another account as add. Replace is offered when at least one target is
// not marked nonLoginItem.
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

// Searches the targets marked nonLoginItem too; replaceTargetById is the variant that refuses
// them.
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

// Answers when exactly one target is of the row's own key or site and may be replaced. Targets
// that share just the main domain are ignored, and two site targets give none, since the choice
// would be arbitrary.
std::optional<ImportReviewTarget> ImportReviewRow::defaultTarget() const {
  QList<ImportReviewTarget> site;
  for (const ImportReviewTarget& t : targets) {
    if (!t.sameMainDomainOnly) site.append(t);
  }
  if (site.size() == 1 && !site.front().nonLoginItem) return site.front();
  return std::nullopt;
}

namespace {

// Rows of one key, or of one site and domain, get the same targets: each list is made once and shared by all of
// them, so many rows against many vault items of one site cost one list, not one copy a row.
struct Matches {
  // Kept apart from targets, because matching entries without an id yield no target but still
  // decide the row's group.
  bool any = false;
  QList<ImportReviewTarget> targets;
  QSet<QString> secrets;
};

}  // namespace

struct ImportReviewBuilder::State {
  State(const ImportParseResult& parsed, const QList<ExistingLogin>& entries) : result(parsed), existing(entries) {}

  const ImportParseResult& result;
  const QList<ExistingLogin>& existing;
  enum class Phase { index, sort, rows, done } phase = Phase::index;
  // The position in the list of the current phase: vault entries while indexing, candidates while
  // making rows. It returns to 0 between the two.
  qsizetype next = 0;

  // Phase 1: the vault, indexed once by identity key, site and registrable domain (a deque keeps the indexed
  // entries where they are while more are added).
  std::deque<Known> known;
  // The pointers lead into known. bySite and byDomain hold logins alone, while byKey holds items
  // of every kind.
  QHash<QString, QList<const Known*>> byKey, bySite, byDomain;
  // By key, and whether seed-only vault logins are left out (a row with a password never meets them).
  QHash<std::pair<QString, bool>, Matches> keyMatches;
  // By site key and registrable domain ("" for none).
  QHash<std::pair<QString, QString>, Matches> otherAccounts;

  // Phase 2: one row per distinct candidate, in effective order.
  QList<ImportCandidate> candidates;
  // A row's position is its index here, and buildersByKey stores these indexes, so rows may be
  // appended but not removed or reordered.
  QList<RowBuilder> builders;
  QHash<QString, QList<int>> buildersByKey;

  void index(const ExistingLogin& e) {
    const ImportIdentityInput in = inputOf(e);
    // A login without username, password and seed has nothing to compare, so it can't turn a row
    // into a changed password or another account.
    if (ImportIdentity::isEmptyLogin(in)) return;
    known.push_back({&e, ImportIdentity::key(in), ImportIdentity::secret(in),
                     e.kind == ImportItemKind::login ? LoginIdentity::normalizeHost(e.url) : QString()});
    // Taken after the push, because the maps must point at the stored element and not at a
    // temporary.
    const Known& k = known.back();
    byKey[k.key].append(&k);
    if (k.entry->kind != ImportItemKind::login) return;
    bySite[LoginIdentity::siteKey(k.entry->title, k.entry->url)].append(&k);
    if (const auto d = domainOf(k.host)) byDomain[*d].append(&k);
  }

  // Collects the vault items of this key with their secrets, and keeps the answer for later rows.
  // Whether the row has a password is the one thing besides the key that changes the result, so
  // the two together form the cache slot.
  Matches matchesOf(const QString& key, const ImportCandidate& c) {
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
  }

  // Finds logins of the same site first, then those that share just the registrable domain. A row
  // for a.example.com meets a vault login for b.example.com in the second way, and its target is
  // marked sameMainDomainOnly.
  Matches otherAccountsOf(const ImportCandidate& c) {
    const QString siteKey = LoginIdentity::siteKey(c.title, c.url);
    const std::optional<QString> domain = domainOf(LoginIdentity::normalizeHost(c.url));
    const auto slot = std::pair(siteKey, domain.value_or(QString()));
    auto it = otherAccounts.find(slot);
    if (it != otherAccounts.end()) return *it;
    const QList<const Known*> site = bySite.value(siteKey);
    QList<const Known*> sameDomain;
    if (domain) {
      QSet<QString> siteIds;
      // A login of the same site usually has the same domain as well; dropping it here keeps it
      // from being listed twice.
      for (const Known* k : site) siteIds.insert(k->entry->id);
      for (const Known* k : byDomain.value(*domain)) {
        if (!siteIds.contains(k->entry->id)) sameDomain.append(k);
      }
    }
    Matches out;
    out.any = !site.isEmpty() || !sameDomain.isEmpty();
    // The two lists are sorted apart, so a site target comes before a domain target even when it
    // is older.
    out.targets = targetsOf(site, false) + targetsOf(sameDomain, true);
    return *otherAccounts.insert(slot, std::move(out));
  }

  // Places one candidate. Suppose three rows share a key the vault lacks, with secrets "a", "b"
  // and "a": the first becomes position 0, the second a changed password pointing at position 0,
  // and the third is added to the duplicates of position 0.
  void row(ImportCandidate& c) {
    const ImportIdentityInput in = ImportIdentityInput::of(c);
    const QString key = ImportIdentity::key(in);
    const QString secret = ImportIdentity::secret(in);

    QList<int> earlier;
    for (int b : buildersByKey.value(key)) {
      const ImportCandidate& other = builders[b].candidate;
      if (ImportIdentity::passwordMeetsTotpOnly(c.kind, other.kind, other.password, other.totp, c.password)) continue;
      earlier.append(b);
    }
    // A row with the key and the secret of an earlier one repeats it, whatever its notes: it is counted there.
    const auto same = std::find_if(earlier.begin(), earlier.end(), [&](int b) { return builders[b].secret == secret; });
    if (same != earlier.end()) {
      builders[*same].duplicates.append(c);
      // A repeat leaves before a position is given out, so positions stay without gaps.
      return;
    }

    RowBuilder row;
    const Matches matches = matchesOf(key, c);
    if (matches.any) {
      // One equal secret among the matching vault items is enough to call the row already present.
      row.group =
          matches.secrets.contains(secret) ? ImportReviewGroup::alreadyInVault : ImportReviewGroup::changedPassword;
      row.targets = matches.targets;
    } else if (!earlier.isEmpty()) {
      row.group = ImportReviewGroup::changedPassword;
      // The row clashes with the file itself, not with the vault, so it names the first earlier
      // row and has no targets to replace.
      row.earlierPosition = builders[earlier.front()].position;
    } else if (c.kind == ImportItemKind::login) {
      const Matches others = otherAccountsOf(c);
      if (others.any) {
        row.group = ImportReviewGroup::otherAccount;
        row.targets = others.targets;
      }
    }
    // Empties the caller's candidate, so the key, secret and matches must be worked out before
    // this.
    row.candidate = std::move(c);
    row.secret = secret;
    row.position = static_cast<int>(builders.size());
    buildersByKey[key].append(row.position);
    builders.append(std::move(row));
  }
};

ImportReviewBuilder::ImportReviewBuilder(const ImportParseResult& result, const QList<ExistingLogin>& existing)
    : _state(std::make_unique<State>(result, existing)) {}

ImportReviewBuilder::~ImportReviewBuilder() = default;

// Spends units phase by phase and keeps its place for the next call. With 5 vault entries and 3
// units a call, the first call indexes three; the second indexes two and has one unit left for the
// sort. Zero or negative units do no work.
bool ImportReviewBuilder::advance(qsizetype units) {
  State& s = *_state;
  while (units > 0) {
    switch (s.phase) {
      case State::Phase::index: {
        const qsizetype end = std::min(s.existing.size(), s.next + units);
        units -= end - s.next;
        for (; s.next < end; ++s.next) s.index(s.existing.at(s.next));
        if (s.next == s.existing.size()) {
          s.phase = State::Phase::sort;
          s.next = 0;
        }
        break;
      }
      case State::Phase::sort:
        // A copy, because the parse result is read through a const reference while row moves the
        // candidates out.
        s.candidates = s.result.candidates;
        std::stable_sort(s.candidates.begin(), s.candidates.end(),
                         [](const ImportCandidate& a, const ImportCandidate& b) {
                           return a.effectiveOrder() < b.effectiveOrder();
                         });
        // The sort can't be split, so it is charged as a whole: 80 candidates cost 10 units, and
        // fewer than 16 cost 1. Units may fall below zero, which simply ends the loop.
        units -= std::max<qsizetype>(1, s.candidates.size() / 8);
        s.phase = State::Phase::rows;
        break;
      case State::Phase::rows: {
        const qsizetype end = std::min(s.candidates.size(), s.next + units);
        units -= end - s.next;
        for (; s.next < end; ++s.next) s.row(s.candidates[s.next]);
        if (s.next == s.candidates.size()) {
          s.candidates.clear();
          s.phase = State::Phase::done;
        }
        break;
      }
      case State::Phase::done:
        return true;
    }
  }
  return s.phase == State::Phase::done;
}

ImportReview ImportReviewBuilder::take() {
  // Phase 3: freeze.
  State& s = *_state;
  ImportReview review;
  review.skipped = s.result.skipped;
  review.rows.reserve(s.builders.size());
  // Builders are in position order, so the rows are too. Their contents are moved out, and a
  // second take would return no rows.
  for (RowBuilder& b : s.builders) {
    // Filled by position, so the order must follow the fields of ImportReviewRow.
    review.rows.append({b.position, std::move(b.candidate), b.group, std::move(b.targets), std::move(b.duplicates),
                        b.earlierPosition});
  }
  s.builders.clear();
  return review;
}

ImportReview ImportReview::build(const ImportParseResult& result, const QList<ExistingLogin>& existing) {
  ImportReviewBuilder builder(result, existing);
  // Half the maximum leaves room for advance to add its current position without overflow.
  while (!builder.advance(std::numeric_limits<qsizetype>::max() / 2)) {
  }
  return builder.take();
}

ImportReviewSelection ImportReview::defaults() const {
  QList<std::pair<int, ImportRowChoice>> choices;
  // No target is stored, even where defaultTarget would name one.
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
  // The preview holds its own copy of the parse result, so it does not depend on the argument
  // afterwards.
  return {result, ImportReview::build(result, existing)};
}

}  // namespace kv
