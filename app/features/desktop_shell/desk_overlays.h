#pragma once

// The overlays over the desktop shell: the command palette (items and shell commands found by typing) and the
// quick-access overlay (an account's password or user name without leaving the keyboard), and the parts they
// share: the frame with its scrim, the search line, section titles, result rows and the key-hint footer.

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/models/vault_item.h"
#include "app/features/vault/vault_desktop_host.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace kv {

// One command of the palette.
struct DeskCommand {
  QString id;
  QString title;
  // A shortcut text or the name of the place the command leads to; searched too.
  QString hint;
  QString icon;
  std::function<void()> run;
};

// The host's rows in title order (lower-cased, code unit by code unit, then list order), its keys built once
// per item list, so a keystroke costs a partial sort of the matches only.
class DeskTitleOrder {
 public:
  // The first `limit` rows of the host's items that match `query` (all for a blank one), in title order.
  QList<qsizetype> top(const VaultDesktopHost& host, const QString& query, int limit);

 private:
  void _follow(const VaultDesktopHost& host);
  std::optional<std::uint64_t> revision_;
  const QList<VaultItem>* items_ = nullptr;
  std::vector<QString> keys_;
};

// One result of the palette: an item row of the host, or an index into the command list.
struct DeskPaletteEntry {
  std::optional<qsizetype> itemRow;
  int command = -1;
  bool operator==(const DeskPaletteEntry&) const = default;
};

// The palette's results for its field's text: a leading ">" searches commands only.
QList<DeskPaletteEntry> deskPaletteResults(const VaultDesktopHost& host, DeskTitleOrder& order,
                                           const QList<DeskCommand>& commands, const QString& text);
// The quick-access overlay's results: at most six items, with or without a query.
QList<qsizetype> deskQuickAccessResults(const VaultDesktopHost& host, DeskTitleOrder& order, const QString& text);

// Scrim over the whole shell and a floating panel at its top centre; a click on the scrim dismisses.
class DeskOverlayFrame : public QWidget {
  Q_OBJECT

 public:
  DeskOverlayFrame(int maxWidth, QWidget* parent);
  QWidget* panel() const { return panel_; }
  QVBoxLayout* column() const { return column_; }
  std::function<void()> onDismiss;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _placePanel();
  int maxWidth_;
  QWidget* panel_;
  QVBoxLayout* column_;
};

// One selectable row: leading part, title and subtitle, an optional trailing text.
class DeskResultRow : public QWidget {
  Q_OBJECT

 public:
  DeskResultRow(QWidget* leading, const QString& title, const QString& subtitle, QWidget* parent);
  ~DeskResultRow() override;
  void setSelected(bool selected);
  void setTrailing(const QString& text);
  bool isSelected() const { return selected_; }
  std::function<void()> onTap;
  std::function<void()> onHover;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void _announce();
  bool selected_ = false;
  // Copies of their own that the row's labels and its accessible name share: quick access shows a user name.
  QString shownSubtitle_;
  QString name_;
  QLabel* trailing_;
};

// What both overlays share: the frame, the search line and the footer, and the key handling of the field.
class DeskOverlayBase : public QWidget {
  Q_OBJECT

 public:
  QLineEdit* field() const { return field_; }
  int selectedIndex() const { return selectedIndex_; }
  // Builds the rows again when the host holds another item list or new facts than at the last build.
  void followItems();
  std::function<void()> onClose;

 protected:
  DeskOverlayBase(const QString& key, int maxWidth, const QString& glyph, const QString& hint,
                  const QList<std::pair<QString, QString>>& footer, QWidget* parent);
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The key press on the field: true when the overlay handled it.
  virtual bool _onKey(QKeyEvent* event) = 0;
  // Whether _onKey takes this key, so no shortcut of the window gets it first.
  virtual bool _takes(const QKeyEvent& event) const;
  // Builds the rows for the field's text anew.
  virtual void _rebuild() = 0;
  // Starts a build of `count` results: the selection kept among them, and the column of rows in `content`, or
  // the empty text when there are none. A reader hears the results as a list named `name`, what the overlay is.
  QVBoxLayout* _beginRows(QWidget* content, const QString& name, int count, int bottom);
  void _addRow(QVBoxLayout* column, DeskResultRow* row);
  // Escape closes; the arrows move the selection by one within `count` results. False for any other key.
  bool _closeOrStep(int key, int count);
  virtual void _markSelected();
  // Rows of the last build, in result order.
  QList<DeskResultRow*> rows_;
  QVBoxLayout* body_ = nullptr;
  int selectedIndex_ = 0;
  // What the last build read: the host's list revision and a stamp of the facts.
  std::pair<std::uint64_t, qsizetype> built_{0, -1};
  virtual std::pair<std::uint64_t, qsizetype> _sources() const = 0;
  DeskOverlayFrame* frame_ = nullptr;

 private:
  QLineEdit* field_ = nullptr;
};

class DeskCommandPalette final : public DeskOverlayBase {
  Q_OBJECT

 public:
  DeskCommandPalette(VaultDesktopHost& host, DeskTitleOrder& order, QList<DeskCommand> commands, QWidget* parent);
  // The results as the field's text gives them now.
  QList<DeskPaletteEntry> results() const;
  std::function<void(const QString& id)> onReveal;

 protected:
  bool _onKey(QKeyEvent* event) override;
  bool _takes(const QKeyEvent& event) const override;
  void _rebuild() override;
  std::pair<std::uint64_t, qsizetype> _sources() const override { return {host_.itemsRevision(), 0}; }

 private:
  void _markSelected() override;
  void _run(const DeskPaletteEntry& entry);
  void _ensureVisible();
  VaultDesktopHost& host_;
  DeskTitleOrder& order_;
  QList<DeskCommand> commands_;
  QList<DeskPaletteEntry> results_;
  QScrollArea* scroll_ = nullptr;
};

class DeskQuickAccess final : public DeskOverlayBase {
  Q_OBJECT

 public:
  DeskQuickAccess(VaultDesktopHost& host, DeskTitleOrder& order, const QHash<QString, DeskItemFacts>& facts,
                  QWidget* parent);
  QList<qsizetype> results() const { return results_; }
  std::function<void(const QString& id)> onReveal;
  std::function<void(const VaultItem& item)> onCopyPassword;
  std::function<void(const VaultItem& item)> onCopyUsername;
  std::function<void(const VaultItem& item)> onKeepOnScreen;

 protected:
  bool _onKey(QKeyEvent* event) override;
  bool _takes(const QKeyEvent& event) const override;
  void _rebuild() override;
  std::pair<std::uint64_t, qsizetype> _sources() const override {
    return {host_.itemsRevision(), facts_.size()};
  }

 private:
  std::optional<VaultItem> _selected() const;
  VaultDesktopHost& host_;
  DeskTitleOrder& order_;
  const QHash<QString, DeskItemFacts>& facts_;
  QList<qsizetype> results_;
};

}  // namespace kv
