#pragma once

// The filter state that the narrow list, its filter sheet and the desktop shell share: the selected tag keys,
// the sort key and the refresh counter. Held in memory only.

#include <QString>
#include <QStringList>

#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace kv {

// The selected tag keys, in the order they were chosen, each once; empty at start.
class VaultTagFilterNotifier : public StateNotifier<QStringList> {
 public:
  VaultTagFilterNotifier() : StateNotifier<QStringList>(QStringList()) {}
  void set(QStringList keys) {
    keys.removeDuplicates();
    setState(std::move(keys));
  }
  // The selection with the key removed when present, else added.
  void toggle(const QString& key);
};

// "title_asc" at start, or "title_desc".
class VaultSortNotifier : public StateNotifier<QString> {
 public:
  static inline const QString kTitleAsc = QStringLiteral("title_asc");
  static inline const QString kTitleDesc = QStringLiteral("title_desc");
  VaultSortNotifier() : StateNotifier<QString>(kTitleAsc) {}
  void set(QString key) { setState(std::move(key)); }
};

// Advanced by one whenever the stored vault changed behind the list's back; the list reloads on each change.
class VaultRefreshNotifier : public StateNotifier<int> {
 public:
  VaultRefreshNotifier() : StateNotifier<int>(0) {}
  void bump() { setState(state() + 1); }
};

extern const Provider<VaultTagFilterNotifier> vaultTagFilterProvider;
extern const Provider<VaultSortNotifier> vaultSortProvider;
extern const Provider<VaultRefreshNotifier> vaultRefreshProvider;

}  // namespace kv
