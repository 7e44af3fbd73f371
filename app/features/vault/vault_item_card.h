#pragma once

// The cards of the narrow vault list: a list model over the visible items and a delegate that paints one card
// per row (check glyph in selection mode, avatar, title, tag dots, category title, passkey badge, "more"
// button and chevron). Rows are painted, not widgets, so the list stays smooth with thousands of items; each
// row still answers its keys ("vault_row_" + id and the keys of its parts) through the model's roles.

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "app/features/vault/vault_list_state.h"
#include "app/models/catalogue_lookup.h"
#include "app/models/vault_item.h"
#include "app/models/vault_tags.h"

class QListView;

namespace kv {

class AppLocalizations;
class Timer;
class TimerFactory;

// One tag dot of a card.
struct VaultTagDotEntry {
  QString key;
  QString displayName;
  std::uint32_t color = 0;
  bool operator==(const VaultTagDotEntry&) const = default;
};

// The dot candidates of an item in its tag order: every tag but "General", as the catalogue knows it (an
// implicit entry with the fallback colour when it does not). The card shows the first three; its label names
// them all.
QList<VaultTagDotEntry> _buildTagDots(const QStringList& itemTags, const VaultTagCatalog& catalog,
                                      const CatalogueLookup& catalogue);
inline constexpr int kVaultMaxTagDots = 3;

class VaultListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    // "vault_row_" + id, or "vault_trash_entry" for the trash row.
    KeyRole = Qt::UserRole + 1,
    ItemIdRole,
    // "card" or "trash".
    KindRole,
    TitleRole,
    SubtitleRole,
    // Whether the item is in the selection (selection mode only).
    SelectedRole,
    // "vault_row_check_" + id in selection mode, else empty.
    CheckKeyRole,
    // "vault_row_tags_" + id when the card shows dots, else empty.
    TagDotsKeyRole,
    // The display names of every dot candidate joined with ", ".
    TagDotsLabelRole,
    // The colours of the dots shown (at most three), as a list of ARGB integers.
    TagDotColorsRole,
    HasPasskeyRole,
    // "vault_item_icon_" + id.
    AvatarKeyRole,
  };

  struct Row {
    VaultItem item;
    QString subtitle;
    QList<VaultTagDotEntry> dots;
    bool passkey = false;
    std::optional<QString> chosenIcon;
  };

  explicit VaultListModel(QObject* parent = nullptr);

  // Fills in the painted parts of a row from its item.
  using RowBuilder = std::function<void(Row& row)>;

  // Replaces the rows; the trash row follows the cards when asked for.
  void setRows(QList<Row> rows, bool trashEntry);
  // Replaces the rows with these items; a row and its painted parts are made when it is first read, so a long
  // list costs only the rows that are drawn.
  void setItems(QList<VaultItem> items, RowBuilder build, bool trashEntry);
  void setSelection(bool selecting, const QSet<QString>& selectedIds);
  void setLabels(QString passkeyBadge);
  // What the trash row says to a reader: its widget's visible words.
  void setTrashName(QString name);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The row with that key, or an invalid index.
  QModelIndex indexOfKey(const QString& key) const;
  const Row* rowAt(int row) const;
  bool selecting() const { return selecting_; }
  bool hasTrashEntry() const { return trashEntry_; }
  const QString& passkeyBadge() const { return passkeyBadge_; }

 private:
  // The item of every row; a row itself exists once it was read, and is kept until the next change.
  QList<VaultItem> items_;
  mutable std::unordered_map<int, Row> rows_;
  RowBuilder build_;
  // Made at the first look-up by key.
  mutable std::optional<QHash<QString, int>> rowOfId_;
  bool trashEntry_ = false;
  bool selecting_ = false;
  QSet<QString> selectedIds_;
  QString passkeyBadge_;
  QString trashName_;
};

// Paints one card per row, with the list density's metrics. Clicks on the "more" button, taps and long
// presses are reported as signals; a press held for kLongPressMs is a long press.
class VaultItemCardDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr qint64 kLongPressMs = 500;

  struct Metrics {
    double rowGap = 10;
    double rowPaddingV = 13;
    double avatar = 38;
  };

  VaultItemCardDelegate(TimerFactory& timers, QObject* parent = nullptr);
  ~VaultItemCardDelegate() override;

  void setMetrics(const Metrics& metrics);
  const Metrics& metrics() const { return metrics_; }
  // The height of every row (cards and the trash row alike, so the view can use uniform sizes).
  int rowHeight() const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

  // Inside a row's rectangle: the card, the "more" button and the check glyph.
  QRect cardRect(const QRect& rowRect) const;
  QRect moreButtonRect(const QRect& rowRect) const;
  QRect checkRect(const QRect& rowRect) const;

 signals:
  void tapped(const QModelIndex& index);
  void longPressed(const QModelIndex& index);
  void moreClicked(const QModelIndex& index, const QPoint& globalPos);

 private:
  QPixmap avatarFor(const VaultListModel::Row& row, double size, bool dark, qreal dpr) const;

  TimerFactory& timers_;
  Metrics metrics_;
  std::unique_ptr<Timer> pressTimer_;
  QPersistentModelIndex pressed_;
  bool longPressFired_ = false;
  mutable QHash<QString, QPixmap> avatarCache_;
};

// Configures a list view for the cards: uniform sizes, per-pixel scrolling, no selection highlight.
void configureVaultListView(QListView* view, VaultItemCardDelegate* delegate);

}  // namespace kv
