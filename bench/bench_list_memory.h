#pragma once

// The heap bytes the installed vault list holds, by owner: each text's own block as the allocator sized it (a
// block shared by several owners counts once, for the first), each table's slots, and what the allocator holds
// free in its arenas.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/features/vault/vault_list_state.h"

namespace kv::bench {

class HeapTally {
 public:
  // A block the allocator handed out: its usable size and its chunk header, once per block.
  std::size_t block(const void* p) {
    if (p == nullptr || !seen_.insert(p).second) return 0;
    return malloc_usable_size(const_cast<void*>(p)) + sizeof(std::size_t);
  }
  template <typename T>
  std::size_t ofArray(QArrayDataPointer<T>& d) {
    return d.d_ptr() ? block(d.d_ptr()) : 0;
  }
  std::size_t of(const QString& s) { return ofArray(const_cast<QString&>(s).data_ptr()); }
  std::size_t of(const QByteArray& b) { return ofArray(const_cast<QByteArray&>(b).data_ptr()); }
  // A list's block, from its capacity: its header, then the elements.
  template <typename T>
  std::size_t ofList(const QList<T>& l) {
    if (l.capacity() == 0 || !seen_.insert(l.constData()).second) return 0;
    return chunk(sizeof(QArrayData) + std::size_t(l.capacity()) * sizeof(T));
  }
  std::size_t of(const QStringList& l) {
    std::size_t bytes = ofList(l);
    for (const QString& s : l) bytes += of(s);
    return bytes;
  }
  template <typename T>
  std::size_t ofVector(const std::vector<T>& v) {
    return v.capacity() ? block(v.data()) : 0;
  }
  // What the allocator takes for a request of `bytes`: a header, rounded up to 16, 32 at least.
  static std::size_t chunk(std::size_t bytes) { return std::max<std::size_t>(32, (bytes + 8 + 15) / 16 * 16); }
  // A table's slots and entries, without what its keys and values point to: a span of 128 slots takes one
  // offset byte a slot and a small header, each entry its node.
  template <typename K, typename V>
  static std::size_t tableBytes(const QHash<K, V>& h) {
    return std::size_t(h.capacity()) * 145 / 128 + std::size_t(h.size()) * sizeof(QHashPrivate::Node<K, V>);
  }
  template <typename K>
  static std::size_t tableBytes(const QSet<K>& s) {
    return std::size_t(s.capacity()) * 145 / 128 + std::size_t(s.size()) * sizeof(K);
  }

 private:
  std::unordered_set<const void*> seen_;
};

// Owners: list entries (the items and their texts), sealed texts, search text (lower-cased titles, the blob and
// its spans), index (tags, ids to rows, title order), desk (the wide layout's facts and health marks), and the
// allocator's free bytes ("arena_free") and blocks in use in all ("heap_used").
inline std::map<std::string, double> listMemoryByOwner(const VaultListIndex& index) {
  // Before the tally's own table is made.
  const struct mallinfo2 heap = mallinfo2();
  HeapTally tally;
  std::map<std::string, double> owners;
  std::size_t entries = tally.ofList(index.items);
  for (const VaultItem& item : index.items) {
    entries += tally.of(item.id) + tally.of(item.title) + tally.of(item.categoryType) + tally.of(item.encryptedPayload);
  }
  owners["list_entries"] = double(entries);
  const std::size_t sealed = index.sealedTexts.heapBytes();
  owners["sealed_texts"] = double(sealed);
  std::size_t search = tally.of(index.lowerTitles) + tally.of(index.searchBlob) + tally.of(index.searchBytes) + tally.ofVector(index.searchSpans) +
                       tally.ofVector(index.firstSpanOfRow);
  for (const QString& s : index.searchByRow) search += tally.of(s);
  owners["search_text"] = double(search);
  std::size_t table = HeapTally::tableBytes(index.itemTags) + HeapTally::tableBytes(index.itemTagKeys) +
                      HeapTally::tableBytes(index.rowOfId) + HeapTally::tableBytes(index.passkeyIds) +
                      HeapTally::tableBytes(index.chosenIcons) + tally.ofList(index.titleOrder);
  for (auto it = index.itemTags.cbegin(); it != index.itemTags.cend(); ++it) table += tally.of(it.key()) + tally.of(*it);
  for (auto it = index.itemTagKeys.cbegin(); it != index.itemTagKeys.cend(); ++it) {
    table += tally.of(it.key());
    for (const QString& key : *it) table += tally.of(key);
  }
  for (auto it = index.chosenIcons.cbegin(); it != index.chosenIcons.cend(); ++it) table += tally.of(*it);
  owners["index"] = double(table);
  std::size_t desk = HeapTally::tableBytes(index.desk.facts) + tally.ofList(index.desk.marks);
  for (auto it = index.desk.facts.cbegin(); it != index.desk.facts.cend(); ++it) {
    desk += tally.of(it.key()) + tally.of(it->username) + tally.of(it->url);
  }
  for (const DeskHealthMark& mark : index.desk.marks) desk += tally.of(mark.id);
  owners["desk_index"] = double(desk);
  owners["arena_free"] = double(heap.fordblks);
  owners["heap_used"] = double(heap.uordblks + heap.hblkhd);
  return owners;
}

}  // namespace kv::bench
