#pragma once

// Which items carry every selected tag, and how many of those carry each tag: the counts tell which tags can
// still be added without emptying the list. Shared by the filter sheet and the desktop sidebar.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace kv {

class TagFacets {
 public:
  // Never fails. An id that itemTagKeys lacks is an item without tags.
  static TagFacets compute(const QStringList& itemIds, const QHash<QString, QSet<QString>>& itemTagKeys,
                           const QSet<QString>& selected);
  // Facets counted elsewhere (the desktop shell counts over a per-row index of its own); they name no ids.
  static TagFacets fromCounts(qsizetype matchingCount, QHash<QString, int> counts, QSet<QString> selected);

  const QStringList& matchingIds() const { return matchingIds_; }
  const QHash<QString, int>& counts() const { return counts_; }
  const QSet<QString>& selected() const { return selected_; }

  // A selected tag stays enabled even when nothing matches, so it can always be deselected.
  bool isEnabled(const QString& tagKey) const;
  // For a selected tag the number of matching items; for another the number the list would show with it added.
  int countFor(const QString& tagKey) const;

 private:
  TagFacets() = default;
  QStringList matchingIds_;
  qsizetype matchingCount_ = 0;
  QHash<QString, int> counts_;
  QSet<QString> selected_;
};

}  // namespace kv
