#pragma once

#include "platform/ui/route_result.h"

#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <QCoroTask>

#include <memory>

class QStackedLayout;

namespace kv::ui {

// A stack of pages shown one at a time, the top one visible. The navigator owns its pages: a popped page is
// hidden and deleted later. Each push gets a RouteResult that the page's pop completes (null when the page
// goes without a value, also when the navigator itself is destroyed). Page changes jump; there is no
// transition to turn off for the reduce-motion setting.
class Navigator : public QWidget {
  Q_OBJECT

 public:
  explicit Navigator(QWidget* parent = nullptr);
  ~Navigator() override;

  // The nearest navigator that holds context (context itself included), or null.
  static Navigator* of(const QWidget* context);
  // Whether a navigator that holds context is being destroyed: a flow its closing pages resume has no window left
  // to show anything in.
  static bool closingAround(const QWidget* context);

  // Shows page on top. The returned result completes when the page is popped.
  std::shared_ptr<RouteResult> push(QWidget* page);
  // The same, for a caller that waits: `const QVariant picked = co_await navigator.pushForResult(page);`.
  QCoro::Task<QVariant> pushForResult(QWidget* page);
  // Replaces the top page (its result completes with `result`) by page.
  std::shared_ptr<RouteResult> pushReplacement(QWidget* page, const QVariant& result = {});

  // Removes the top page, completing its result with `result`. The first page is never popped: false then.
  bool pop(const QVariant& result = {});
  // Pops the page that holds context (and every page above it); false when it is not on this stack above
  // the first page.
  bool popPage(const QWidget* context, const QVariant& result = {});
  // Pops every page above the first; their results complete with null, newest first.
  void popToFirst();
  bool canPop() const { return _routes.size() > 1; }
  // Marks a page that only shows or lists things: Escape, when no control inside takes it, closes the page as it
  // closes a sheet. A page that holds the user's input leaves it unmarked and decides itself.
  static void closeOnEscape(QWidget* page);

  // For a navigator nested in a page beside other controls: keyboard focus moved by the arrow keys stops at its
  // edges, while Tab still leaves it.
  void setArrowFocusStopsAtEdges(bool stops);

  int depth() const { return static_cast<int>(_routes.size()); }
  QWidget* currentPage() const;
  QList<QWidget*> pages() const;

 signals:
  void pageChanged(QWidget* page);

 protected:
  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Escape that no control inside took closes a top page marked by closeOnEscape.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Route {
    QPointer<QWidget> page;
    std::shared_ptr<RouteResult> result;
    // The control that held the focus when the page was pushed: it takes the focus back when the page goes.
    QPointer<QWidget> opener;
  };

  void removeTop(const QVariant& result);

  QStackedLayout* _stack;
  QList<Route> _routes;
  bool _closing = false;
  bool _arrowsStop = false;
  // An arrow key is being delivered to a control inside: a focus move now is the arrow's.
  bool _arrowMove = false;
};

}  // namespace kv::ui
