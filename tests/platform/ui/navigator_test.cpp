/*
 * Drives a page stack through push, pop, replacement and destruction, and checks the current page,
 * the depth and the answer given for each page that leaves. A push yields a shared result, which a
 * test reads through a callback, a coroutine or directly. The results complete inside the call
 * that removes the page, so no test runs an event loop to receive one.
 */
#include "platform/ui/navigator.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QPointer>

#include <optional>

namespace kv::ui {
namespace {

class NavigatorTest : public ::testing::Test {
 protected:
  // The member initialisers run before this body, so the page exists when it is pushed and each
  // test starts at depth 1.
  NavigatorTest() { nav.push(first); }
  Navigator nav;
  QWidget* first = new QWidget;
};

TEST_F(NavigatorTest, PopDeliversTheResultToCallbackAndCoroutine) {
  auto* picker = new QWidget;
  QVariant heard;
  nav.push(picker)->onCompleted([&](const QVariant& v) { heard = v; });
  EXPECT_EQ(nav.currentPage(), picker);
  EXPECT_TRUE(nav.pop(QStringLiteral("chosen")));
  EXPECT_EQ(heard, QVariant(QStringLiteral("chosen")));
  EXPECT_EQ(nav.currentPage(), first);

  QVariant awaited;
  bool resumed = false;
  // The coroutine starts at once and runs to its co_await, so the page is already pushed when the
  // call returns. Its captures live in this lambda object, which must therefore outlive the task.
  auto waiter = [&]() -> QCoro::Task<> {
    awaited = co_await nav.pushForResult(new QWidget);
    resumed = true;
  };
  auto task = waiter();
  EXPECT_FALSE(resumed);
  nav.pop(42);
  EXPECT_TRUE(resumed);
  EXPECT_EQ(awaited.toInt(), 42);
}

TEST_F(NavigatorTest, FirstPageIsNeverPopped) {
  EXPECT_FALSE(nav.canPop());
  EXPECT_FALSE(nav.pop());
  EXPECT_EQ(nav.depth(), 1);
  EXPECT_EQ(nav.currentPage(), first);
}

TEST_F(NavigatorTest, PopToFirstCompletesEveryResultWithNullNewestFirst) {
  QStringList order;
  for (const char* name : {"a", "b", "c"}) {
    nav.push(new QWidget)->onCompleted([&order, name](const QVariant& v) {
      order << QString::fromLatin1(name) + (v.isNull() ? QStringLiteral(":null") : QStringLiteral(":value"));
    });
  }
  nav.popToFirst();
  EXPECT_EQ(order, (QStringList{"c:null", "b:null", "a:null"}));
  EXPECT_EQ(nav.depth(), 1);
  EXPECT_EQ(nav.currentPage(), first);
}

// The widget passed in may lie anywhere inside a page: the field leads to the form that holds it.
// The page above is answered null, and only the form gets "saved".
TEST_F(NavigatorTest, PopPageTakesThePagesAboveIt) {
  auto* form = new QWidget;
  auto* field = new QWidget(form);
  auto formResult = nav.push(form);
  auto topResult = nav.push(new QWidget);
  EXPECT_TRUE(nav.popPage(field, QStringLiteral("saved")));
  EXPECT_TRUE(topResult->isCompleted());
  EXPECT_TRUE(topResult->value().isNull());
  EXPECT_EQ(formResult->value(), QVariant(QStringLiteral("saved")));
  EXPECT_EQ(nav.currentPage(), first);
  EXPECT_FALSE(nav.popPage(first));
  EXPECT_EQ(Navigator::of(first), &nav);
}

TEST_F(NavigatorTest, ReplacementCompletesTheOldRouteAndDeletesItsPage) {
  QPointer<QWidget> old = new QWidget;
  auto oldResult = nav.push(old);
  auto* next = new QWidget;
  nav.pushReplacement(next, 7);
  EXPECT_EQ(oldResult->value().toInt(), 7);
  EXPECT_EQ(nav.currentPage(), next);
  EXPECT_EQ(nav.depth(), 2);
  // A delete posted with deleteLater waits for the event loop, so it is delivered by hand before
  // the pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull());
}

TEST(NavigatorLifetimeTest, DestroyedNavigatorAnswersWaitersWithNull) {
  std::shared_ptr<RouteResult> result;
  {
    Navigator nav;
    nav.push(new QWidget);
    result = nav.push(new QWidget);
  }
  EXPECT_TRUE(result->isCompleted());
  EXPECT_TRUE(result->value().isNull());
}

// A flow that its page's null answer resumes while the navigator goes learns that the navigator around it is
// closing; before and elsewhere it is not.
TEST(NavigatorLifetimeTest, AWaiterResumedByTheNavigatorsEndSeesItClosing) {
  QWidget outside;
  std::optional<bool> closingWhenAnswered;
  {
    Navigator nav;
    auto* screen = new QWidget;
    nav.push(screen);
    QPointer<QWidget> inside = new QWidget(screen);
    EXPECT_FALSE(Navigator::closingAround(inside));
    // The top page's callback looks into the page below it, which must still exist at that moment.
    // The guarded pointer turns a page already gone into false, and the optional tells that from a
    // callback that never ran.
    nav.push(new QWidget)->onCompleted([&closingWhenAnswered, inside](const QVariant&) {
      closingWhenAnswered = inside && Navigator::closingAround(inside);
    });
  }
  ASSERT_TRUE(closingWhenAnswered.has_value());
  EXPECT_TRUE(*closingWhenAnswered);
  EXPECT_FALSE(Navigator::closingAround(&outside));
  EXPECT_FALSE(Navigator::closingAround(nullptr));
}

}  // namespace
}  // namespace kv::ui
