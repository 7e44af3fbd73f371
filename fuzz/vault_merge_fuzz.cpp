// The merge of two copies of the vault, as sync meets them: the rows of each copy arrive as arbitrary JSON and
// are read with the row reader. The first byte picks the tie rule and the clocks. Nothing may crash, and the
// merge and the sync plan keep their promises below.
#include "app/services/vault_merge.h"
#include "fuzz/fuzz_pair_input.h"

#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The rows of one copy; a row the reader refuses is left out, as sync leaves it out.
QList<kv::VaultItem> rowsOf(const kv::Json& list) {
  QList<kv::VaultItem> rows;
  if (!list.is_array()) return rows;
  for (const kv::Json& row : list) {
    try {
      rows.append(kv::VaultItem::fromMap(row));
    } catch (const kv::FormatException&) {
    }
  }
  return rows;
}

const kv::VaultItem* lastWithId(const QList<kv::VaultItem>& rows, const QString& id) {
  for (qsizetype i = rows.size(); i-- > 0;) {
    if (rows[i].id == id) return &rows[i];
  }
  return nullptr;
}

bool listedIn(const QList<kv::VaultItem>& rows, const kv::VaultItem& item) {
  for (const kv::VaultItem& row : rows) {
    if (row == item) return true;
  }
  return false;
}

void check(bool promise) {
  if (!promise) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<kv::fuzz::PairInput> input = kv::fuzz::pairInput(data, size);
  if (!input) return 0;
  const std::uint8_t mode = input->mode;
  const QList<kv::VaultItem> base = rowsOf(input->first);
  const QList<kv::VaultItem> incoming = rowsOf(input->second);
  const bool incomingWinsTies = mode & 1;
  // A clock near the times the seeds use, or none; the trash clock apart from it or not.
  const std::optional<std::int64_t> now =
      mode & 2 ? std::optional<std::int64_t>(1'700'000'000'000 + std::int64_t(mode >> 4) * 864'000'000)
               : std::nullopt;
  const std::optional<std::int64_t> trashNow =
      mode & 4 ? std::optional<std::int64_t>(1'700'000'000'000 + std::int64_t(mode >> 3) * 86'400'000) : std::nullopt;

  const kv::VaultMergeResult merged = kv::mergeVaultItems(base, incoming, incomingWinsTies, now, trashNow);
  // One entry per id, every id listed once, each merged row one of the rows given for its id.
  check(merged.order.size() == merged.items.size());
  check(QSet<QString>(merged.order.begin(), merged.order.end()).size() == merged.order.size());
  for (const QString& id : merged.order) {
    check(merged.items.contains(id));
    const kv::VaultItem& row = merged.items[id];
    check(row.id == id && (listedIn(base, row) || listedIn(incoming, row)));
  }
  // Without a clock nothing is dropped; with one, only deletion records are.
  for (const QList<kv::VaultItem>* side : {&base, &incoming}) {
    for (const kv::VaultItem& row : *side) {
      if (!merged.items.contains(row.id)) check(now.has_value() && lastWithId(*side, row.id)->deleted);
    }
  }
  // Base rows keep their order, ahead of rows only the incoming copy has.
  qsizetype firstNew = merged.order.size();
  for (qsizetype i = 0; i < merged.order.size(); ++i) {
    const bool inBase = lastWithId(base, merged.order[i]) != nullptr;
    if (!inBase && firstNew == merged.order.size()) firstNew = i;
    check(!inBase || i < firstNew);
  }
  for (const QString& id : merged.fromIncoming) check(merged.items.contains(id) && lastWithId(incoming, id));
  check(QSet<QString>(merged.fromIncoming.begin(), merged.fromIncoming.end()).size() == merged.fromIncoming.size());
  check(merged.mergedItems().size() == merged.order.size());

  // The sync plan over the same copies, with the remote copy present or missing.
  const std::optional<QList<kv::VaultItem>> remote = mode & 8 ? std::nullopt : std::optional(incoming);
  const kv::TwoWaySyncPlan plan = kv::planTwoWaySync(base, remote, now, trashNow);
  const kv::VaultMergeResult planned = kv::mergeVaultItems(base, remote.value_or(QList<kv::VaultItem>()), false, now,
                                                           trashNow);
  check(plan.merged == planned.mergedItems());
  for (const kv::VaultItem& write : plan.localWrites) check(planned.items.value(write.id) == write);
  for (const QString& id : plan.localDeletes) check(lastWithId(base, id) && !planned.items.contains(id));
  if (!remote) check(plan.uploadNeeded == !base.isEmpty());
  return 0;
}
