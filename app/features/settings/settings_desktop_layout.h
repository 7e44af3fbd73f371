#pragma once

// The settings of a wide window: a column of panes with a search field on the left and, beside it, one page that
// shows every pane as a titled section. Choosing a pane scrolls the page to it; scrolling by hand moves the
// selection (scroll spy); the search filters the column and can point at one row, which is brought into view
// and flashed. The layout keeps no settings: each pane body is built by the settings screen.

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/features/settings/settings_desk_search.h"
#include "platform/ui/navigator.h"

class QAction;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVariantAnimation;
class QVBoxLayout;

namespace kv {

// An interface language as the language lists offer it: its code and its own name.
struct SettingsLanguageChoice {
  QString code;
  QString name;
};
// The languages of this build in the order offered (English, Türkçe, Español, …).
QList<SettingsLanguageChoice> settingsLanguageChoices();

// The appearance pane's body: language, theme and list density as rows of one group.
QWidget* buildDeskAppearancePane(QWidget* parent);

class DeskFlash;
class DeskNavItem;

class SettingsDesktopLayout final : public QWidget {
  Q_OBJECT

 public:
  using BodyBuilder = std::function<QWidget*(SettingsPane pane, QWidget* parent)>;

  // `panes` in the column's order; `selected` is the pane shown first.
  SettingsDesktopLayout(QList<SettingsPane> panes, BodyBuilder body, SettingsPane selected, QWidget* parent);

  const QList<SettingsPane>& panes() const { return _panes; }
  // The panes the column lists for the search text, in pane order.
  QList<SettingsPane> listedPanes() const;
  SettingsPane selectedPane() const { return _selected; }
  // The selected pane when listed, else the first listed one, else none (nothing matches).
  std::optional<SettingsPane> shownSelected() const;
  QString searchText() const { return _search; }
  QLineEdit* searchField() const { return _field; }
  QScrollArea* page() const { return _page; }
  QWidget* section(SettingsPane pane) const;
  // The section's top relative to the page content, or none when it is not laid out.
  std::optional<int> sectionTop(SettingsPane pane) const;
  // The rectangle, in page-content coordinates, of the row of the pane that shows `row`.
  std::optional<QRect> rowRect(SettingsPane pane, const QString& row) const;
  int flashCounter() const { return _flashCounter; }
  bool scrollRunning() const { return _programmatic; }

  // Selects a pane and scrolls to it; ends the search unless keepSearch; flashes `row` when found.
  void showPane(SettingsPane pane, bool animate = true, bool keepSearch = false, std::optional<QString> row = {});
  void scrollToPane(SettingsPane pane, bool animate = true, std::optional<QString> row = {});
  // Focuses the control nearest the top of the pane's section; false when there is none (also while a sub-page
  // is on top).
  bool focusSection(SettingsPane pane);

  // The backup pane's sub-page: a layer over the page that holds its own navigator, kept alive (hidden) while
  // another pane shows. openSub makes a new one and puts it on top; closeSub forgets it and the page shows again.
  ui::Navigator* openSub();
  ui::Navigator* sub() const { return _sub; }
  bool subOnTop() const { return _subOnTop; }
  void closeSub(const ui::Navigator* which);
  // Runs before a pane other than the sub-page's is shown.
  std::function<void()> onLeavingSubPane;

 signals:
  void selectedPaneChanged(SettingsPane pane);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class DeskNavItem;

  void _select(SettingsPane pane);
  void _syncColumn();
  void _retranslate();
  void _restyle();
  void _onSearchChanged(const QString& text);
  void _onSearchSubmitted();
  void _pickEntry(SettingsPane pane, bool byKeyboard);
  void _navMove(SettingsPane from, int key);
  void _navTab(bool forward);
  void _runScroll(int generation, SettingsPane pane, bool animate, std::optional<QString> row);
  void _arrive(int generation, SettingsPane pane, std::optional<QString> row);
  void _onUserScroll();
  void _spy();
  std::optional<SettingsPane> _paneInView() const;
  void _clearFlash();
  void _holdPlaceWhileRebuilding();

  QList<SettingsPane> _panes;
  SettingsPane _selected;
  QString _search;
  QLineEdit* _field = nullptr;
  QAction* _searchIcon = nullptr;
  QScrollArea* _navList = nullptr;
  QWidget* _back = nullptr;
  QStackedWidget* _pageArea = nullptr;
  QScrollArea* _page = nullptr;
  QWidget* _content = nullptr;
  QLabel* _noResults = nullptr;
  QPointer<QWidget> _subLayer;
  QPointer<ui::Navigator> _sub;
  bool _subOnTop = false;
  QMap<SettingsPane, DeskNavItem*> _entries;
  QMap<SettingsPane, QWidget*> _sections;
  QMap<SettingsPane, QLabel*> _titles;
  QMap<SettingsPane, QLabel*> _descriptions;
  QPointer<QVariantAnimation> _scrolling;
  QPointer<DeskFlash> _flash;
  int _generation = 0;
  bool _programmatic = false;
  std::optional<int> _spyHold;
  int _flashCounter = 0;
  bool _placeHeld = false;
};

}  // namespace kv
