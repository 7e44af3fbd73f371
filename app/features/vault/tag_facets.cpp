/*
 * Finds the items that carry all selected tags and counts every tag among them in one pass, so
 * that a caller can tell what adding one more tag would leave.
 */
#include "app/features/vault/tag_facets.h"

namespace kv {

TagFacets TagFacets::compute(const QStringList& itemIds, const QHash<QString, QSet<QString>>& itemTagKeys,
                             const QSet<QString>& selected) {
  TagFacets facets;
  facets.selected_ = selected;
  static const QSet<QString> kNoTags;
  for (const QString& id : itemIds) {
    const auto found = itemTagKeys.constFind(id);
    const QSet<QString>& tags = found == itemTagKeys.constEnd() ? kNoTags : *found;
    bool matches = true;
    for (const QString& key : selected) {
      if (!tags.contains(key)) {
        matches = false;
        break;
      }
    }
    if (!matches) continue;
    facets.matchingIds_.append(id);
    ++facets.matchingCount_;
    // Only matching items get here, and a key not yet counted starts at 0. With a selected and
    // items tagged {a, b}, {a} and {b}, the counts end as a 2 and b 1: the third item adds
    // nothing.
    for (const QString& key : tags) ++facets.counts_[key];
  }
  return facets;
}

TagFacets TagFacets::fromCounts(qsizetype matchingCount, QHash<QString, int> counts, QSet<QString> selected) {
  TagFacets facets;
  facets.matchingCount_ = matchingCount;
  facets.counts_ = std::move(counts);
  facets.selected_ = std::move(selected);
  return facets;
}

bool TagFacets::isEnabled(const QString& tagKey) const {
  return selected_.contains(tagKey) || counts_.value(tagKey, 0) >= 1;
}

int TagFacets::countFor(const QString& tagKey) const {
  if (selected_.contains(tagKey)) return static_cast<int>(matchingCount_);
  return counts_.value(tagKey, 0);
}

}  // namespace kv
