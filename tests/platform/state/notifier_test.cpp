/*
 * Checks when a StateNotifier tells others about a new state. The two small subclasses expose
 * setState, one for a state that can be compared and one for a state that cannot. The tests count
 * the changed signals, then follow listeners up to the death of the object they are tied to.
 */
#include "platform/state/notifier.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

struct Counter {
  int value = 0;
  QString label;
  // Compares value and label, so a change in either is a change of state.
  bool operator==(const Counter&) const = default;
};

class CounterNotifier final : public StateNotifier<Counter> {
 public:
  CounterNotifier() : StateNotifier<Counter>(Counter{}) {}
  void set(int value, QString label) { setState(Counter{value, std::move(label)}); }
};

// A state without ==: every replacement counts as a change.
struct Opaque {
  int value = 0;
};

class OpaqueNotifier final : public StateNotifier<Opaque> {
 public:
  OpaqueNotifier() : StateNotifier<Opaque>(Opaque{}) {}
  void set(int value) { setState(Opaque{value}); }
};

TEST(StateNotifierTest, EmitsOncePerRealChange) {
  CounterNotifier notifier;
  QSignalSpy spy(&notifier, &NotifierBase::changed);
  struct Step {
    int value;
    const char* label;
    // A running total over all steps so far, so the rows depend on their order.
    int emitsAfter;
  };
  const Step steps[] = {
      {0, "", 0},   // same as the initial state
      {1, "", 1},   // value changed
      {1, "", 1},   // repeated
      {1, "a", 2},  // only the label changed
      {0, "", 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.value) + step.label);
    notifier.set(step.value, QString::fromLatin1(step.label));
    EXPECT_EQ(spy.count(), step.emitsAfter);
    EXPECT_EQ(notifier.state().value, step.value);
  }

  OpaqueNotifier opaque;
  QSignalSpy opaqueSpy(&opaque, &NotifierBase::changed);
  // Equal to the initial state, yet it must emit, as nothing can tell the two apart.
  opaque.set(0);
  opaque.set(0);
  EXPECT_EQ(opaqueSpy.count(), 2);
}

TEST(StateNotifierTest, ListenersSeeTheNewStateWhileTheirContextLives) {
  CounterNotifier notifier;
  std::vector<int> seen;
  int plainCalls = 0;
  auto context = std::make_unique<QObject>();
  notifier.listen(context.get(), [&](const Counter& state) { seen.push_back(state.value); });
  notifier.listen(context.get(), [&] { ++plainCalls; });

  notifier.set(3, {});
  // Repeats the state just set, so neither listener may run: seen gets one 3 and plainCalls ends
  // at 2, not 3.
  notifier.set(3, {});
  notifier.set(4, {});
  // Destroying the context ends both listeners, so the 5 set next reaches neither.
  context.reset();
  notifier.set(5, {});
  EXPECT_EQ(seen, (std::vector<int>{3, 4}));
  EXPECT_EQ(plainCalls, 2);
}

}  // namespace
}  // namespace kv
