#pragma once

// The table layout's parts: the item table with sortable column headers and a check box per row, the tag cell
// that falls back to dots when its chips do not fit, the header bar, and the bulk bar of the checked items.
// They keep nothing of the vault: the shell passes the items, facts, tags, checks and sort, and the actions.
// Only the rows in view exist as widgets; scrolling binds the ones that come into view.

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/features/desktop_shell/desk_types.h"
#include "app/features/vault/vault_desktop_host.h"

class QLabel;
class QHBoxLayout;
class QStackedWidget;

namespace kv {

class DeskButton;
class DeskCheckBox;

// The item's tags as dense chips when they fit the cell, else dots, the first name and "+N".
class DeskTableTagCell final : public QWidget {
  Q_OBJECT

 public:
  explicit DeskTableTagCell(QList<DeskTag> tags, QWidget* parent = nullptr);
  void setTags(QList<DeskTag> tags);
  // Which form the last layout chose; none without tags.
  bool compactForm() const { return compact_; }
  // The width the full form needs: each label as one line of the cell's style, plus what a chip adds.
  static double fullWidth(const QList<DeskTag>& tags, const QWidget* context);
  // The tooltip's separator for a language code.
  static QString separatorFor(const QString& languageCode);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _arrange();
  QList<DeskTag> tags_;
  QWidget* form_ = nullptr;
  bool compact_ = false;
  int arrangedWidth_ = -1;
};

class DeskTableHeaderBar final : public QWidget {
  Q_OBJECT

 public:
  explicit DeskTableHeaderBar(QWidget* parent = nullptr);
  void setValues(const QString& title, int count);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* title_ = nullptr;
  QLabel* count_ = nullptr;
};

class DeskBulkBar final : public QWidget {
  Q_OBJECT

 public:
  explicit DeskBulkBar(QWidget* parent = nullptr);
  void setValues(int count, bool allSelected);

  std::function<void()> onToggleAll, onAddTag, onRemoveTag, onTrash, onClear;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* count_ = nullptr;
  DeskButton* toggleAll_ = nullptr;
  DeskButton* addTag_ = nullptr;
  DeskButton* removeTag_ = nullptr;
  DeskButton* trash_ = nullptr;
  DeskButton* clear_ = nullptr;
};

struct DeskItemTableInput {
  // The host's list (shared, not copied) and the rows of it shown, in display order.
  QList<VaultItem> source;
  QList<qsizetype> rows;
  QHash<QString, DeskItemFacts> facts;
  std::optional<DeskTags> tags;
  QSet<QString> checkedIds;
  std::optional<QString> openId;
  DeskSortKey sortKey = DeskSortKey::name;
  bool ascending = true;
  bool compact = false;
};

class DeskTableRow;
class DeskTableBody;

class DeskItemTable final : public QWidget {
  Q_OBJECT

 public:
  explicit DeskItemTable(const VaultDesktopHost& host, QWidget* parent = nullptr);
  void setInput(DeskItemTableInput input);
  const DeskItemTableInput& input() const { return input_; }

  std::function<void(DeskSortKey)> onSort;
  std::function<void(const QString& id)> onSelect;
  std::function<void(const QString& id, bool shift)> onToggleCheck;
  std::function<void()> onToggleAll;

  // The row height of the density: 32 compact, 40 comfortable.
  int rowHeight() const { return input_.compact ? 32 : 40; }
  DeskCheckBox* checkAll() const { return checkAll_; }
  QAbstractScrollArea* body() const;
  // The row widget of an id while it is in view, else null.
  DeskTableRow* rowOf(const QString& id) const;
  // Scrolls until the row of the display index is in view.
  void scrollToRow(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class DeskTableRow;
  friend class DeskTableBody;
  void _refreshHeader();
  void _alignHeaderWithRows();

  const VaultDesktopHost& host_;
  DeskItemTableInput input_;
  QWidget* header_ = nullptr;
  QHBoxLayout* headerRow_ = nullptr;
  DeskCheckBox* checkAll_ = nullptr;
  QList<QWidget*> headerCells_;
  QStackedWidget* stack_ = nullptr;
  QLabel* empty_ = nullptr;
  DeskTableBody* body_ = nullptr;
};

// One row of the table; the table binds it to an item while the item is in view.
class DeskTableRow final : public QWidget {
  Q_OBJECT

 public:
  explicit DeskTableRow(DeskItemTable& table, QWidget* parent = nullptr);
  ~DeskTableRow() override;
  // Shows the item of display index `index`; a row already showing the same content keeps its widgets.
  void bind(int index);
  const QString& id() const { return id_; }
  bool checked() const { return checked_; }
  bool selected() const { return selected_; }
  bool hovered() const { return hovered_; }
  DeskCheckBox* checkBox() const { return check_; }
  QWidget* cells() const { return cells_; }
  DeskTableTagCell* tagCell() const { return tagCell_; }
  QLabel* cellLabel(int column) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  DeskItemTable& table_;
  QString id_;
  QString signature_;
  QString shownUsername_;
  bool checked_ = false;
  bool selected_ = false;
  bool hovered_ = false;
  DeskCheckBox* check_ = nullptr;
  QWidget* cells_ = nullptr;
  QWidget* avatarBox_ = nullptr;
  QWidget* avatar_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* username_ = nullptr;
  DeskTableTagCell* tagCell_ = nullptr;
  QWidget* strengthBox_ = nullptr;
  QWidget* strength_ = nullptr;
  QLabel* twoFa_ = nullptr;
  QLabel* changed_ = nullptr;
  Qt::KeyboardModifiers pressModifiers_ = Qt::NoModifier;
};

// The scrolling body: a pool of row widgets placed over the rows in view.
class DeskTableBody final : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit DeskTableBody(DeskItemTable& table, QWidget* parent = nullptr);
  // Places the rows again after new input or a scroll.
  void relayout(bool inputChanged);
  DeskTableRow* rowOf(const QString& id) const { return shown_.value(id, nullptr); }
  int rowWidgets() const { return int(pool_.size()); }
  // The row the keyboard is on while the table holds the focus; none otherwise.
  std::optional<QString> currentId() const;
  // Whether the row of `id` shows the keyboard's ring.
  bool ringsRow(const QString& id) const;
  // A row clicked: the keyboard goes on from there.
  void takeCurrent(const QString& id);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int _indexOf(const std::optional<QString>& id) const;
  void _moveTo(int index);
  void _announceCurrent();
  DeskItemTable& table_;
  std::optional<QString> current_;
  bool ring_ = false;
  std::vector<DeskTableRow*> pool_;
  QHash<QString, DeskTableRow*> shown_;
};

// Lays out cells in the table's columns: the 34-wide check column, then weights 30, 26, 16 and 96, 120, 120.
void deskTableColumns(QHBoxLayout* row, const QList<QWidget*>& cells);

}  // namespace kv
