#pragma once

// The block of tag chips inside an item editor: the owner gives the item's tag names and takes back each
// changed list.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/models/vault_tags.h"

namespace kv {

class TagChip;

// The list an item stores: the names themselves, or "General" alone when there are none.
QStringList tagsToSave(const QStringList& names);

class TagPickerField final : public QWidget {
  Q_OBJECT

 public:
  using OnChanged = std::function<void(QStringList)>;

  // Never changes `chosen`; each change is one call of onChanged with a new list, and the owner calls
  // setChosen (or builds the field again) with it.
  TagPickerField(QStringList chosen, OnChanged onChanged, QWidget* parent = nullptr);
  ~TagPickerField() override;

  void setChosen(QStringList chosen);
  const QStringList& chosen() const { return _chosen; }

  // The entries shown as chips, in order.
  QList<VaultTagEntry> shownEntries() const;
  // A tap on the chip of entry.
  void toggle(const VaultTagEntry& entry);
  // Loads the catalogue again (after the sheet made a tag); failures are logged and change nothing.
  void reloadCatalog();

 signals:
  // A load of the catalogue finished and the chips show it.
  void catalogLoaded();

 protected:
  void changeEvent(QEvent* event) override;
  // The focus given to the field goes on to its first chip.
  void focusInEvent(QFocusEvent* event) override;

 private:
  void rebuild();
  QCoro::Task<> loadCatalog();
  QCoro::Task<> openNewTag();

  QStringList _chosen;
  OnChanged _onChanged;
  VaultTagCatalog _catalog;
  // The field holds the focus itself while its chips are built again.
  bool _holdingFocus = false;
  struct Parts;
  Parts* _parts;
};

}  // namespace kv
