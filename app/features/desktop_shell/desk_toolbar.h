#pragma once

// The 50-px bar under the caption strip: sidebar toggle, search box, layout and mode switches, palette and
// quick access, generator, settings, lock and the new-item button. It keeps nothing; the shell passes values
// and actions. Controls whose flows are not in this program yet are built but stay hidden.

#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/features/desktop_shell/desk_types.h"

namespace kv {

class DeskButton;
class DeskKbd;
class DeskSegmented;
class DeskVSep;

// What a window frame that draws no caption of its own lends the toolbar: room at the start for the window's
// buttons, and the toolbar's free gaps as the window's drag area.
struct DeskChrome {
  int leadingInset = 0;
  bool toolbarIsTitleBar = false;
  std::function<void()> startDrag;
  std::function<void()> titlebarDoubleClick;
};

// A flexible gap of the toolbar; while the toolbar is the title bar a drag in it moves the window.
class DeskToolbarGap final : public QWidget {
  Q_OBJECT

 public:
  explicit DeskToolbarGap(QWidget* parent = nullptr);
  void setChrome(const DeskChrome* chrome);
  bool isDragArea() const { return dragArea_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  bool dragArea_ = false;
  std::function<void()> startDrag_;
  std::function<void()> doubleClick_;
  std::optional<QPoint> pressAt_;
};

struct DeskToolbarInput {
  bool compact = false;
  bool sidebarVisible = true;
  bool settingsOpen = false;
  // The layout switch: offered only while the plain vault shows.
  bool tableLayout = false;
  bool layoutOffered = false;
  DeskMode mode = DeskMode::vault;
  // Off while the vault could not be loaded.
  bool newItemEnabled = true;
  // The quick-access shortcut shown in its button's tooltip; none leaves the tooltip without one.
  QString quickAccessLabel;
};

class DeskToolbar final : public QWidget {
  Q_OBJECT

 public:
  explicit DeskToolbar(QWidget* parent = nullptr);
  void setInput(const DeskToolbarInput& input);
  QLineEdit* searchField() const { return search_; }
  // The toolbar's Tab stops from its start to its end, as the row places them.
  QList<QWidget*> tabStops() const;
  // The frame's chrome scope; none (the default) leaves the gaps as plain space.
  void setChrome(std::optional<DeskChrome> chrome);

  std::function<void()> onToggleSidebar;
  std::function<void(const QString&)> onSearchChanged;
  std::function<void()> onLock;
  std::function<void()> onNewItem;
  std::function<void(bool table)> onLayoutChanged;
  std::function<void()> onGenerator;
  std::function<void()> onSettings;
  std::function<void(DeskMode)> onModeChanged;
  std::function<void()> onPalette;
  std::function<void()> onQuickAccess;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The list and table segments in the words of the language, as glyphs with the words as tooltips when
  // compact.
  void _refreshLayoutSwitch(const DeskToolbarInput& input);
  QString layoutSwitchForm_;
  QWidget* layoutGap_ = nullptr;

  DeskButton* sidebar_ = nullptr;
  QWidget* searchBox_ = nullptr;
  QLineEdit* search_ = nullptr;
  DeskKbd* searchKbd_ = nullptr;
  DeskSegmented* layout_ = nullptr;
  DeskSegmented* mode_ = nullptr;
  DeskButton* palette_ = nullptr;
  DeskButton* quick_ = nullptr;
  DeskVSep* sep_ = nullptr;
  DeskButton* generator_ = nullptr;
  DeskButton* settings_ = nullptr;
  DeskButton* lock_ = nullptr;
  DeskButton* newItem_ = nullptr;
  DeskToolbarGap* gapBefore_ = nullptr;
  DeskToolbarGap* gapAfter_ = nullptr;
  std::optional<DeskChrome> chrome_;
  DeskToolbarInput input_;
};

}  // namespace kv
